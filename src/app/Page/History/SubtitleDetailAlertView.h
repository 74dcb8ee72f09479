#pragma once

#include "app/Store/HistoryRecord.h"
#include "app/Store/TranslationDetailRecord.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class AudioPlayerView;
class HistoryStore;
class HistoryTableView;
namespace qm {
class Clipboard;
class Executor;
}
class LayerView;
class QLabel;
class RowTextSelector;
class SubtitleDetailCell;

// The detail pop-up of an interview run with automatic answers: one table of its stored
// transcript lines, each with the answer generated for it, a player for its recording and a share
// icon that raises `didSelectItem` with 1 (the owner offers the export options). A click on the
// dimmed backdrop stops playback and closes it; no click reaches the views beneath.
// The tables paint their rows and lay out only the rows on screen, and the rows are read off the
// main thread, so a long interview, or one with very long lines, opens as fast as a short one.
// Main thread only; a child of the view it covers, deleted when it closes.
class SubtitleDetailAlertView : public QWidget {
    Q_OBJECT
public:
    // Lines are read on `reads` and shown at a later turn of `main`, the first page first;
    // without the two executors every line is read at once.
    SubtitleDetailAlertView(HistoryStore& store, QString documents, QWidget* parent = nullptr,
                            qm::Executor* reads = nullptr, qm::Executor* main = nullptr);
    // How many lines of a table are read before the pop-up shows: a few screenfuls.
    static constexpr int firstPageRows = 100;

    // Loads the interview's rows and recording; none changes nothing.
    void setHistory(const std::optional<HistoryRecord>& history);
    const std::optional<HistoryRecord>& history() const { return history_; }

    std::function<void(int)> didSelectItem;
    QList<TranslationDetailRecord> dataArr;

    void close();
    // Where the text the user copies from a row goes (the desktop's clipboard by default).
    void setClipboard(qm::Clipboard* clipboard);

    LayerView* contentView() const { return contentView_; }
    AudioPlayerView* audioView() const { return audioView_; }
    QLabel* iconImg() const { return iconImg_; }
    HistoryTableView* scrollView() const { return scrollView_; }
    SubtitleDetailCell* transcriptCell() const { return transcriptCell_; }
    int transcriptRowCount() const;

protected:
    // The manual-answer pop-up adds its question/answer table.
    virtual void loadRecordDetail();
    virtual void layoutPanel();
    // A table in the panel whose rows `cell` draws; a press on a row lets the user select its text.
    HistoryTableView* makeTable(SubtitleDetailCell* cell);
    // Fills `rows` (shown by `table` through `cell`) with the interview's rows from `fetch`: the
    // first page when the reads executor has read it, then the rest.
    template <typename Record>
    void loadRows(QList<Record>& rows, HistoryTableView* table, SubtitleDetailCell* cell,
                  QList<Record> (HistoryStore::*fetch)(qint64 historyId, qint64 limit));

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    HistoryStore& store_;
    QString documents_;
    qm::Executor* reads_ = nullptr;
    qm::Executor* main_ = nullptr;
    quint64 loads_ = 0; // counts loads, so that the rest of an earlier load is dropped
    std::optional<HistoryRecord> history_;
    LayerView* contentView_ = nullptr;
    AudioPlayerView* audioView_ = nullptr;
    QLabel* iconImg_ = nullptr;
    SubtitleDetailCell* transcriptCell_ = nullptr;
    HistoryTableView* scrollView_ = nullptr;
    QList<RowTextSelector*> selectors_;
};
