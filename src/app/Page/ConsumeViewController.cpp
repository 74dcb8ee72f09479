/*
 * Fills a list with one widget per consumption record. The first polish event starts a one-time
 * load that builds the list and requests the records; the reply is unwrapped and decoded in
 * handleRecords, which stores the models and lets reloadData rebuild the rows. A failed or
 * undecodable reply leaves the list as it was.
 */
#include "app/Page/ConsumeViewController.h"

#include "app/Backend/ConsumeDataModel.h"
#include "app/Backend/JsonText.h"
#include "app/Backend/ModelDecoder.h"
#include "app/Page/ConsumeCellMac.h"

#include <QEvent>
#include <QJsonObject>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// A lower bound: a row whose own hint is taller gets that height.
constexpr int kRowHeight = 60;
}

ConsumeViewController::ConsumeViewController(QWidget* parent) : ConsumeViewController(HttpDatas::shared(), parent) {}

ConsumeViewController::ConsumeViewController(HttpDatas& http, QWidget* parent) : QWidget(parent), http_(http)
{
    resize(600, 400);
}

bool ConsumeViewController::event(QEvent* event)
{
    // Built while being polished, before the first show, so that the views it adds are shown.
    if (event->type() == QEvent::Polish)
        loadIfNeeded();
    return QWidget::event(event);
}

void ConsumeViewController::loadIfNeeded()
{
    if (loaded_)
        return;
    // Set before the work starts, so a further polish event neither builds a second list nor sends
    // a second request.
    loaded_ = true;
    setWindowTitle(QStringLiteral("消费明细"));
    // The list is built before the request goes out, so it exists however soon the reply comes.
    setupTable();
    loadRecords();
}

void ConsumeViewController::setupTable()
{
    tableView_ = new QListWidget(this);
    tableView_->setObjectName(QStringLiteral("ConsumeColumn"));
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setFocusPolicy(Qt::NoFocus);
    tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The list draws no background of its own.
    tableView_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    tableView_->viewport()->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->addWidget(tableView_);
}

void ConsumeViewController::loadRecords()
{
    // Guards against a reply that arrives after this widget was deleted.
    QPointer<ConsumeViewController> self(this);
    // Only the first page is requested, so at most 100 records are asked for.
    http_.request(QStringLiteral("/consume/page"), HttpDatas::Method::Get,
                  QJsonObject{{QStringLiteral("page_num"), 1}, {QStringLiteral("page_size"), 100}}, std::nullopt,
                  [self](ResponseState state, const std::optional<QJsonValue>& json, const std::optional<QString>&) {
                      if (self)
                          self->handleRecords(state, json);
                  });
}

void ConsumeViewController::handleRecords(ResponseState state, const std::optional<QJsonValue>& json)
{
    if (state != ResponseState::Success || !json)
        return;
    const QJsonValue data = json->toObject().value(QStringLiteral("data"));
    if (data.isUndefined())
        return;
    const std::optional<ConsumeDataModel> page
        = ModelDecoder::decode<ConsumeDataModel>(QString::fromUtf8(JsonText::render(data)));
    if (!page || !page->data)
        return;
    // Replaces the earlier records rather than adding to them.
    models_ = *page->data;
    reloadData();
}

void ConsumeViewController::reloadData()
{
    // The list is null until loadIfNeeded has run.
    if (!tableView_)
        return;
    // Removes the old rows together with the widgets set on them.
    tableView_->clear();
    for (const ConsumeModel& model : models_) {
        auto* item = new QListWidgetItem(tableView_);
        // Created without a parent, because setItemWidget hands the cell to the list.
        auto* cell = new ConsumeCellMac();
        cell->setObjectName(QStringLiteral("ConsumeCell"));
        cell->setModel(model);
        // The cell's hint is 46 plus the height of its date line: 18 gives 64, which is used,
        // while 12 gives 58, which is raised to 60.
        item->setSizeHint(QSize(0, qMax(kRowHeight, cell->sizeHint().height())));
        tableView_->setItemWidget(item, cell);
    }
}
