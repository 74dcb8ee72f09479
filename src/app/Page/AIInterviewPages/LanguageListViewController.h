#pragma once

#include "app/Backend/LanguageListModel.h"
#include "app/Backend/HttpDatas.h"
#include "app/Main/BaseViewController.h"

#include <QList>
#include <QPointer>
#include <functional>

class HttpDatas;
class LanguageSelectorDelegate;
class QLabel;
class QLineEdit;
class QListWidget;

// The small list from which the user picks one language: a search field over a one-column list
// of the languages that the backend gives for one side ("/language/list" with `source` 1 for the
// source or recognition language, 2 for the target). Typing narrows the list by name; a pick is
// handed to the delegate, then the picker asks to be dismissed. It stores nothing itself.
//
// Main thread only. Shown by the start page inside its pop-up (which owns it); a new picker is
// made for every opening. The reply's completion holds the picker through a QPointer, so a reply
// that comes after the picker is gone changes nothing. The delegate is held weakly: a pick after
// the start page is gone only dismisses.
class LanguageListViewController : public BaseViewController {
    Q_OBJECT
public:
    explicit LanguageListViewController(QWidget* parent = nullptr);
    explicit LanguageListViewController(HttpDatas& http, QWidget* parent = nullptr);

    // Set before the picker is first shown.
    int source = 1;
    // The start page; checked through `delegateAlive` before each call.
    LanguageSelectorDelegate* delegate = nullptr;
    QPointer<QObject> delegateAlive;
    // Asked to close the pop-up after a pick.
    std::function<void()> dismiss;

    const QList<LanguageListModel>& countryModels() const { return countryModels_; }
    const QList<LanguageListModel>& filteredModels() const { return filteredModels_; }
    QLineEdit* searchField() const { return searchField_; }
    QListWidget* tableView() const { return tableView_; }
    // What the picker says in place of the list when there is nothing to pick (hidden otherwise).
    QLabel* messageLabel() const { return messageLabel_; }

    static constexpr int viewWidth = 220;
    static constexpr int viewHeight = 340;

protected:
    void setupUI() override;

private:
    void setupSearchField();
    void setupTableView();
    void loadLanguages(int source);
    void setupMessageLabel();
    void showMessage(const QString& text);
    void languagesLoaded(ResponseState state, const std::optional<QJsonValue>& reply);
    void filterLanguages();
    void reloadTable();
    void deliverSelectedLanguage();

    HttpDatas& http_;
    QList<LanguageListModel> countryModels_;
    QList<LanguageListModel> filteredModels_;
    QLineEdit* searchField_ = nullptr;
    QListWidget* tableView_ = nullptr;
    QLabel* messageLabel_ = nullptr;
};
