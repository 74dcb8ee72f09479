/*
 * Lets the user narrow a list of languages by typing and turns a selected row into one call to the
 * delegate. The reply to the request fills countryModels_, the full list; filterLanguages derives
 * filteredModels_ from it, and reloadTable rebuilds the rows from that. A row number is used
 * directly as an index into filteredModels_, so a change to that list has to be followed by
 * reloadTable before the next pick. setupUI starts the request with the value `source` has at that
 * moment.
 */
#include "app/Page/AIInterviewPages/LanguageListViewController.h"

#include "app/Backend/HttpDatas.h"
#include "app/Page/AIInterviewPages/LanguageSelectorDelegate.h"
#include "app/Tools/Fonts.h"
#include "platform/ui/PlainText.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace {
const QString kNoNetwork = QStringLiteral("语言列表加载失败，请检查网络后重试");
const QString kNoLanguages = QStringLiteral("暂无可选语言");
} // namespace

LanguageListViewController::LanguageListViewController(QWidget* parent)
    : LanguageListViewController(HttpDatas::shared(), parent)
{
}

// `http` is kept by reference and has to outlive the picker.
LanguageListViewController::LanguageListViewController(HttpDatas& http, QWidget* parent)
    : BaseViewController(parent)
    , http_(http)
{
    // The size is the sum of the parts laid out in setupUI: 10 + 30 + 10 + 280 + 10 = 340 high and
    // 10 + 200 + 10 = 220 wide. A change to a margin or to the field or list size needs the
    // constants changed too.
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
    // The label is a child of the list, so it comes after setupTableView. The request goes last
    // because languagesLoaded writes to both.
    setupMessageLabel();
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
    // Any change of selection counts as a pick, so an arrow key that selects a row picks it just
    // as a click does.
    connect(tableView_, &QListWidget::itemSelectionChanged, this, [this] { deliverSelectedLanguage(); });
}

void LanguageListViewController::setupMessageLabel()
{
    // Said in place of the list when there is nothing to pick from, so the pop-up never stands empty.
    // It may say what the backend said.
    messageLabel_ = qm::PlainText::apply(new QLabel(tableView_));
    messageLabel_->setObjectName(QStringLiteral("LanguageMessage"));
    messageLabel_->setAlignment(Qt::AlignCenter);
    messageLabel_->setWordWrap(true);
    messageLabel_->setFont(systemFont(13));
    // The label is in no layout; its place is set once from the list's fixed size, 200 by 280 less
    // 10 on each side, which leaves 180 by 260.
    messageLabel_->setGeometry(tableView_->rect().adjusted(10, 10, -10, -10));
    messageLabel_->hide();
}

void LanguageListViewController::showMessage(const QString& text)
{
    messageLabel_->setText(text);
    messageLabel_->setVisible(!text.isEmpty());
}

void LanguageListViewController::loadLanguages(int side)
{
    QPointer<LanguageListViewController> self(this);
    http_.request(QStringLiteral("/language/list"), HttpDatas::Method::Get, QJsonObject{{QStringLiteral("source"), side}},
                  std::nullopt,
                  [self](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>&) {
                      if (self)
                          self->languagesLoaded(state, reply);
                  });
}

void LanguageListViewController::languagesLoaded(ResponseState state, const std::optional<QJsonValue>& reply)
{
    // Read before the state is judged, since a refusal may carry a text too. A missing or
    // non-string message reads as empty.
    const QString backendMessage = reply ? reply->toObject().value(QStringLiteral("message")).toString() : QString();
    if (state != ResponseState::Success || !reply) {
        // Only a refusal shows the backend's own words; other failures, and a success without a
        // reply, show the network text.
        showMessage(state == ResponseState::Refused && !backendMessage.isEmpty() ? backendMessage : kNoNetwork);
        return;
    }
    QList<LanguageListModel> languages;
    const QJsonValue data = reply->toObject().value(QStringLiteral("data"));
    // Data that is no array counts as an empty list and ends in a message, not in an error.
    if (data.isArray()) {
        for (const QJsonValue& element : data.toArray())
            languages.append(LanguageListModel::fromJson(element));
    }
    countryModels_ = languages;
    filteredModels_ = languages;
    reloadTable();
    showMessage(languages.isEmpty() ? (backendMessage.isEmpty() ? kNoLanguages : backendMessage) : QString());
}

void LanguageListViewController::filterLanguages()
{
    // Filtering starts from the full list each time, so deleting letters brings rows back. Both
    // sides are lowercased: "EN" keeps "English" and "French".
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
        // Constructing the item with the list as its parent appends it and gives the list
        // ownership, which keeps row i on filteredModels_[i].
        auto* row = new QListWidgetItem(language.name, tableView_);
        row->setSizeHint(QSize(0, 30));
    }
}

void LanguageListViewController::deliverSelectedLanguage()
{
    const QList<QListWidgetItem*> selected = tableView_->selectedItems();
    // A cleared selection gives -1 and ends at the range check.
    const int row = selected.isEmpty() ? -1 : tableView_->row(selected.first());
    if (row < 0 || row >= filteredModels_.size())
        return;
    // A copy, so the delegate's reference stays valid whatever happens to filteredModels_ during
    // the call.
    const LanguageListModel picked = filteredModels_.at(row);
    if (delegate && delegateAlive)
        delegate->languageSelected(picked);
    // Last, because it may close the pop-up that owns this picker; no member is touched
    // afterwards.
    if (dismiss)
        dismiss();
}
