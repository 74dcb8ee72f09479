#pragma once

#include "app/Backend/ConsumeModel.h"
#include "app/Backend/HttpDatas.h"

#include <QList>
#include <QWidget>

class QListWidget;

// The consumption records page, the content of the "消费明细" window that the account page opens:
// the user's consumption records from GET "/consume/page" (the first page of at most 100), one
// row per record in the backend's order. It asks once, when it is first shown (or loaded
// explicitly), and never refreshes; until the reply arrives, and after a failed request, the list
// is empty. The backend client reports failures itself.
//
// Main thread only. Owned by its window; a reply that arrives after the page is gone is dropped.
class ConsumeViewController : public QWidget {
    Q_OBJECT
public:
    explicit ConsumeViewController(QWidget* parent = nullptr);
    explicit ConsumeViewController(HttpDatas& http, QWidget* parent = nullptr);

    // Builds the table and sends the request, once.
    void loadIfNeeded();
    bool isLoaded() const { return loaded_; }

    const QList<ConsumeModel>& models() const { return models_; }
    QListWidget* tableView() const { return tableView_; }

    void loadRecords();
    void handleRecords(ResponseState state, const std::optional<QJsonValue>& json);

protected:
    bool event(QEvent* event) override;

private:
    void setupTable();
    void reloadData();

    HttpDatas& http_;
    QList<ConsumeModel> models_;
    QListWidget* tableView_ = nullptr;
    bool loaded_ = false;
};
