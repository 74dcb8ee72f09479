#include "app/Page/AIInterviewPages/LanguageListViewController.h"

#include "app/Backend/HttpDatas.h"
#include "app/Page/AIInterviewPages/LanguageSelectorDelegate.h"
#include "app/Tools/Fonts.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

LanguageListViewController::LanguageListViewController(QWidget* parent)
    : LanguageListViewController(HttpDatas::shared(), parent)
{
}

LanguageListViewController::LanguageListViewController(HttpDatas& http, QWidget* parent)
    : BaseViewController(parent)
    , http_(http)
{
    setFixedSize(viewWidth, viewHeight);
}

void LanguageListViewController::setupUI()
{
    setupSearchField();
    setupTableView();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(10);
    column->addWidget(searchField_);
    column->addWidget(tableView_);
    loadLanguages(source);
}

void LanguageListViewController::setupSearchField()
{
    searchField_ = new QLineEdit(this);
    searchField_->setPlaceholderText(QStringLiteral("搜索国家/地区"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setFixedHeight(30);
    searchField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(searchField_, &QLineEdit::textChanged, this, [this] { filterLanguages(); });
}

void LanguageListViewController::setupTableView()
{
    tableView_ = new QListWidget(this);
    tableView_->setObjectName(QStringLiteral("LanguageColumn"));
    tableView_->setFixedSize(200, 280);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setFont(systemFont(13));
    tableView_->setUniformItemSizes(true);
    connect(tableView_, &QListWidget::itemSelectionChanged, this, [this] { deliverSelectedLanguage(); });
}

void LanguageListViewController::loadLanguages(int side)
{
    QPointer<LanguageListViewController> self(this);
    http_.request(QStringLiteral("/language/list"), HttpDatas::Method::Get, QJsonObject{{QStringLiteral("source"), side}},
                  std::nullopt,
                  [self](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>&) {
                      if (self && reply)
                          self->languagesLoaded(state == ResponseState::Success, *reply);
                  });
}

void LanguageListViewController::languagesLoaded(bool success, const QJsonValue& reply)
{
    if (!success)
        return;
    QList<LanguageListModel> languages;
    const QJsonValue data = reply.toObject().value(QStringLiteral("data"));
    if (data.isArray()) {
        for (const QJsonValue& element : data.toArray())
            languages.append(LanguageListModel::fromJson(element));
    }
    countryModels_ = languages;
    filteredModels_ = languages;
    reloadTable();
}

void LanguageListViewController::filterLanguages()
{
    const QString query = searchField_->text().toLower();
    if (query.isEmpty()) {
        filteredModels_ = countryModels_;
    } else {
        filteredModels_.clear();
        for (const LanguageListModel& language : countryModels_) {
            if (language.name.toLower().contains(query))
                filteredModels_.append(language);
        }
    }
    reloadTable();
}

void LanguageListViewController::reloadTable()
{
    const QSignalBlocker quiet(tableView_); // a reload is not a pick
    tableView_->clear();
    for (const LanguageListModel& language : filteredModels_) {
        auto* row = new QListWidgetItem(language.name, tableView_);
        row->setSizeHint(QSize(0, 30));
    }
}

void LanguageListViewController::deliverSelectedLanguage()
{
    const QList<QListWidgetItem*> selected = tableView_->selectedItems();
    const int row = selected.isEmpty() ? -1 : tableView_->row(selected.first());
    if (row < 0 || row >= filteredModels_.size())
        return;
    const LanguageListModel picked = filteredModels_.at(row);
    if (delegate && delegateAlive)
        delegate->languageSelected(picked);
    if (dismiss)
        dismiss();
}
