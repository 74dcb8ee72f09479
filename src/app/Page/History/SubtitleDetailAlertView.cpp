/*
 * Covers its parent with a dimmed overlay whose panel holds a transcript table, a player for the
 * recording and a share icon. `setHistory` stores the record and starts a load, which fills the
 * table and hands the recording's name to the player. Rows are read on one executor and shown on
 * the other, or read on the spot when either is missing. `loads_` ties each queued result to its
 * load, so late rows of an earlier one are dropped. A subclass adds tables through `makeTable` and
 * `loadRows`.
 */
#include "app/Page/History/SubtitleDetailAlertView.h"

#include "app/Page/History/AudioPlayerView.h"
#include "app/Page/History/HistoryRowsModel.h"
#include "app/Page/History/HistoryTableView.h"
#include "app/Page/History/SubtitleDetailCell.h"
#include "app/Store/HistoryStore.h"
#include "platform/dispatch/Executor.h"
#include "app/Tools/LayerView.h"
#include "app/Tools/RowTextSelector.h"
#include "platform/log/Log.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/Images.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

SubtitleDetailAlertView::SubtitleDetailAlertView(HistoryStore& store, QString documents, QWidget* parent,
                                                 qm::Executor* reads, qm::Executor* main)
    : QWidget(parent)
    , store_(store)
    , documents_(std::move(documents))
    , reads_(reads)
    , main_(main)
{
    contentView_ = new LayerView(this);
    contentView_->setBackgroundColor(QColor(Qt::white));
    contentView_->setCornerRadius(10);
    // The cell looks its rows up in `dataArr` by index when asked, so the list must hold at least
    // as many rows as the table has been told of.
    transcriptCell_ = new SubtitleDetailCell(
        [this](int row) { return SubtitleDetailCell::ofRecord(dataArr.at(row)); }, this);
    scrollView_ = makeTable(transcriptCell_);
    audioView_ = new AudioPlayerView(documents_, contentView_);
    audioView_->setFixedSize(460, 30);
    iconImg_ = new QLabel(contentView_);
    iconImg_->setFixedSize(25, 25);
    iconImg_->setPixmap(qm::Images::pixmap(QStringLiteral("share"), QSize(25, 25)));
    iconImg_->setCursor(Qt::PointingHandCursor);
    QPointer<SubtitleDetailAlertView> self(this);
    // The icon only reports the click; what follows is up to whoever set `didSelectItem`.
    qm::ClickRecognizer::attach(iconImg_, [self] {
        if (self && self->didSelectItem)
            self->didSelectItem(1);
    });
    if (parent)
        setGeometry(parent->rect());
}

// The table's callbacks keep `cell` by pointer, so the cell must live as long as the table does.
HistoryTableView* SubtitleDetailAlertView::makeTable(SubtitleDetailCell* cell)
{
    // A full row of the transcript cells: the first and the third line, 4 + 18 + 4 + 18 + 11.
    constexpr int estimatedRowHeight = 55;
    auto* table = new HistoryTableView(
        [cell](int row) { return cell->shownTexts(row).join(u'\n'); },
        [cell](int row, int width) { return cell->measure(row, width); }, estimatedRowHeight, contentView_);
    table->setItemDelegate(cell);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Kept in a list so that `setClipboard` reaches the selector of every table made here, a
    // subclass's included.
    selectors_.append(new RowTextSelector(table, [cell](int row) { return std::optional(cell->selectableContent(row)); }));
    return table;
}

// Fills `rows` and `table` through `fetch`, whose second argument limits the rows, -1 asking for
// the whole list. `history_` must be set; a record without an id is read as id 0. With executors,
// the store must outlive the queued reads: `self` is checked only on the main executor, before
// `target`, `table` or `cell` is touched.
template <typename Record>
void SubtitleDetailAlertView::loadRows(QList<Record>& rows, HistoryTableView* table, SubtitleDetailCell* cell,
                                       QList<Record> (HistoryStore::*fetch)(qint64, qint64))
{
    const qint64 id = history_->id.value_or(0);
    if (!reads_ || !main_) {
        rows = (store_.*fetch)(id, -1);
        cell->invalidate();
        table->reset(int(rows.size()));
        return;
    }
    // Read off the main thread, as a line may hold megabytes: the first page is shown as soon as
    // it is read; for a long interview the whole list follows, and the table grows under the
    // reader without moving what is shown.
    rows.clear();
    cell->invalidate();
    table->reset(0);
    QPointer<SubtitleDetailAlertView> self(this);
    HistoryStore* store = &store_;
    QList<Record>* target = &rows;
    const quint64 load = loads_;
    qm::Executor* reads = reads_;
    qm::Executor* main = main_;
    reads->async([self, store, target, table, cell, load, id, fetch, reads, main] {
        QList<Record> first = (store->*fetch)(id, firstPageRows);
        main->async([self, store, target, table, cell, load, id, fetch, reads, main, first = std::move(first)] {
            // The overlay may have gone, or another load may have begun, while the read was
            // waiting.
            if (!self || self->loads_ != load)
                return;
            *target = first;
            cell->invalidate();
            table->reset(int(first.size()));
            // Fewer rows than asked for mean that the list is complete. Exactly `firstPageRows`
            // rows leave that open, so the whole list is read then too.
            if (first.size() < firstPageRows)
                return;
            reads->async([self, store, target, table, cell, load, id, fetch, main] {
                QList<Record> all = (store->*fetch)(id, -1);
                main->async([self, target, table, cell, load, all = std::move(all)] {
                    if (!self || self->loads_ != load)
                        return;
                    // Counted before the list is replaced. `appendRows` is given the new total,
                    // not the difference: with 100 rows shown and 250 read, it gets 250. When the
                    // second read returns fewer rows than are shown, the table starts over
                    // instead.
                    const qsizetype shown = target->size();
                    *target = all;
                    if (all.size() >= shown) {
                        table->appendRows(int(all.size()));
                    } else {
                        cell->invalidate();
                        table->reset(int(all.size()));
                    }
                });
            });
        });
    });
}

// The template's body is in this file, so the record types must be instantiated here for a
// subclass in another file to link.
template void SubtitleDetailAlertView::loadRows(QList<TranslationDetailRecord>&, HistoryTableView*, SubtitleDetailCell*,
                                                QList<TranslationDetailRecord> (HistoryStore::*)(qint64, qint64));
template void SubtitleDetailAlertView::loadRows(QList<AIResponseDetailRecord>&, HistoryTableView*, SubtitleDetailCell*,
                                                QList<AIResponseDetailRecord> (HistoryStore::*)(qint64, qint64));

int SubtitleDetailAlertView::transcriptRowCount() const
{
    return scrollView_->rowsModel()->rowCount();
}

void SubtitleDetailAlertView::setHistory(const std::optional<HistoryRecord>& history)
{
    // No record leaves the present interview and its rows as they are.
    if (!history)
        return;
    history_ = history;
    loadRecordDetail();
}

void SubtitleDetailAlertView::loadRecordDetail()
{
    qm::Log::line(QStringLiteral("当时记录 0是自动回答：--")
                  + (history_->antoAnswerType == 0 ? QStringLiteral("true") : QStringLiteral("false")));
    // Advanced once per load and before any read is queued, so that a subclass's further tables,
    // loaded after this, share the same count.
    ++loads_;
    loadRows(dataArr, scrollView_, transcriptCell_, &HistoryStore::fetchTranslations);
    audioView_->loadAudio(history_->audioFileName);
}

void SubtitleDetailAlertView::setClipboard(qm::Clipboard* clipboard)
{
    for (RowTextSelector* selector : std::as_const(selectors_))
        selector->setClipboard(clipboard);
}

void SubtitleDetailAlertView::close()
{
    // The overlay lives on until the event loop deletes it, so playback is stopped here and not
    // left to the destructor.
    audioView_->stopPlayback();
    hide();
    setParent(nullptr);
    deleteLater();
}

void SubtitleDetailAlertView::resizeEvent(QResizeEvent*)
{
    // An overlay of 1000 × 700 gives a panel of 850 × 595 at (75, 53), the halves being cut to
    // whole pixels.
    const int w = qRound(width() * 0.85);
    const int h = qRound(height() * 0.85);
    contentView_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    layoutPanel();
}

void SubtitleDetailAlertView::layoutPanel()
{
    const int w = contentView_->width();
    const int h = contentView_->height();
    // The strips of 50 on the right and at the bottom are for the icon and the player. At a panel
    // height of 595 the table ends at 545, just where the player begins.
    scrollView_->setGeometry(0, 0, qMax(0, w - 50), qMax(0, h - 50));
    audioView_->move((w - 460) / 2, h - 20 - 30);
    iconImg_->move(w - 10 - 25, 15);
}

void SubtitleDetailAlertView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 51));
}

void SubtitleDetailAlertView::mousePressEvent(QMouseEvent* event)
{
    // An ignored press would pass on to the parent, and the views beneath would react to it.
    event->accept();
}

void SubtitleDetailAlertView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Clicks that the panel's children leave unhandled arrive here as well, so the position
    // decides whether the backdrop was hit.
    if (event->button() == Qt::LeftButton && !contentView_->geometry().contains(event->position().toPoint()))
        close();
}
