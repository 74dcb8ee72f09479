/*
 * Shows a searchable list of countries and reports the picked one to a delegate. `setupUI` builds
 * the widgets and requests the list; a usable reply fills `countryModels_`, the full list, and
 * `filteredModels_`, the part on show. Typing in the search field recomputes the second from the
 * first, and `reloadData` turns it into row texts. A selected row is looked up by its index in
 * `filteredModels_`, so that list and the rows must change together.
 */
#include "app/Login/CountryListViewController.h"

#include "app/Backend/HttpDatas.h"
#include "app/Login/CountrySelectorDelegate.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QStringListModel>
#include <QVBoxLayout>

CountryListViewController::CountryListViewController(QWidget* parent)
    : CountryListViewController(ShellServices::shared(), parent)
{
}

CountryListViewController::CountryListViewController(ShellServices services, QWidget* parent)
    : BaseViewController(services.main, parent)
    , services_(services)
{
}

// A delegate that is not a QObject leaves `delegateObject_` null, and `confirmSelection` then does
// not call it.
void CountryListViewController::setDelegate(CountrySelectorDelegate* delegate)
{
    delegate_ = delegate;
    delegateObject_ = dynamic_cast<QObject*>(delegate);
}

// Name "中国" with code "86" gives "中国 +86"; a missing field counts as empty text.
QString CountryListViewController::rowText(const CountryListModel& model)
{
    return model.name_zn.value_or(QString()) + QStringLiteral(" +") + model.country_code.value_or(QString());
}

void CountryListViewController::setupUI()
{
    searchField_ = new QLineEdit(this);
    searchField_->setPlaceholderText(QStringLiteral("搜索国家/地区"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(searchField_, &QLineEdit::textChanged, this, [this] { filterCountries(); });

    rows_ = new QStringListModel(this);
    tableView_ = new QListView(this);
    tableView_->setModel(rows_);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setUniformItemSizes(true);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tableView_->setStyleSheet(QStringLiteral("QListView { font-size: 13px; } QListView::item { height: 30px; }"));
    // Connected after `setModel`, which gives the view a new selection model.
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { confirmSelection(); });

    // The reply may come after this widget is gone; the guarded pointer is then null and the reply
    // is dropped.
    QPointer<CountryListViewController> self(this);
    services_.http.request(QStringLiteral("/country/list"), HttpDatas::Method::Get, std::nullopt,
                           [self](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>&) {
                               if (self && state == ResponseState::Success && reply)
                                   self->onCountryListLoaded(*reply);
                           });
}

// Needs the widgets that `setupUI` creates, so it must run after it.
void CountryListViewController::setupConstraints()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    searchField_->setFixedHeight(30);
    tableView_->setFixedSize(200, 280);
    layout->addWidget(searchField_);
    layout->addWidget(tableView_);
}

void CountryListViewController::onCountryListLoaded(const QJsonValue& reply)
{
    const QJsonValue data = reply.toObject().value(QStringLiteral("data"));
    if (!data.isArray())
        return;
    QList<CountryListModel> models;
    for (const QJsonValue& element : data.toArray()) {
        std::optional<CountryListModel> model = CountryListModel::fromJson(element);
        if (!model)
            return; // the list counts only when every row reads
        models << *model;
    }
    countryModels_ = models;
    filteredModels_ = models;
    reloadData();
}

// Case-insensitive substring match on name or code: "86" keeps both code 86 and code 886. An empty
// query restores the full list.
void CountryListViewController::filterCountries()
{
    const QString query = searchField_->text().toLower();
    if (query.isEmpty()) {
        filteredModels_ = countryModels_;
    } else {
        filteredModels_.clear();
        for (const CountryListModel& model : countryModels_) {
            const QString name = model.name_zn.value_or(QString()).toLower();
            const QString code = model.country_code.value_or(QString()).toLower();
            if (name.contains(query) || code.contains(query))
                filteredModels_ << model;
        }
    }
    reloadData();
}

void CountryListViewController::reloadData()
{
    QStringList texts;
    for (const CountryListModel& model : filteredModels_)
        texts << rowText(model);
    // Replacing the rows must not reach `confirmSelection` as if the user had picked one.
    const QSignalBlocker block(tableView_->selectionModel());
    rows_->setStringList(texts);
}

void CountryListViewController::confirmSelection()
{
    const QModelIndexList selected = tableView_->selectionModel()->selectedRows();
    // The signal also comes when a selection is cleared, which picks nothing.
    if (selected.isEmpty())
        return;
    const int row = selected.first().row();
    if (row < 0 || row >= filteredModels_.size())
        return;
    if (delegateObject_ && delegate_)
        delegate_->didSelectCountry(filteredModels_.at(row));
}
