#pragma once

#include "app/Backend/CountryListModel.h"
#include "app/Main/BaseViewController.h"
#include "app/Main/ShellServices.h"

#include <QList>
#include <QPointer>

class CountrySelectorDelegate;
class QLineEdit;
class QListView;
class QStringListModel;

// The country picker shown under the login page's country label: a search field over the list of
// countries from GET "/country/list", each row "name_zn +country_code". Typing filters by the
// Chinese name or the calling code (case-insensitive substrings); choosing a row hands the
// country to the delegate, which closes the picker.
//
// Main thread only. Owned by the login page's pop-up; each opening makes a new picker and fetches
// the list again. The delegate is held weakly; the backend completion does nothing once the
// picker is gone.
class CountryListViewController : public BaseViewController {
    Q_OBJECT
public:
    explicit CountryListViewController(QWidget* parent = nullptr);
    explicit CountryListViewController(ShellServices services, QWidget* parent = nullptr);

    // `delegate` must be a QObject.
    void setDelegate(CountrySelectorDelegate* delegate);

    const QList<CountryListModel>& countryModels() const { return countryModels_; }
    const QList<CountryListModel>& filteredModels() const { return filteredModels_; }
    QLineEdit* searchField() const { return searchField_; }
    QListView* tableView() const { return tableView_; }

    // The text of a row: name_zn + " +" + country_code (missing values as empty text).
    static QString rowText(const CountryListModel& model);

protected:
    void setupUI() override;
    void setupConstraints() override;

private:
    void onCountryListLoaded(const QJsonValue& reply);
    void filterCountries();
    void confirmSelection();
    void reloadData();

    ShellServices services_;
    QPointer<QObject> delegateObject_;
    CountrySelectorDelegate* delegate_ = nullptr;
    QList<CountryListModel> countryModels_;
    QList<CountryListModel> filteredModels_;
    QLineEdit* searchField_ = nullptr;
    QListView* tableView_ = nullptr;
    QStringListModel* rows_ = nullptr;
};
