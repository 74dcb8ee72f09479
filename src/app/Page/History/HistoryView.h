#pragma once

#include "app/Store/HistoryRecord.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class HistoryStore;
class LayerView;
class QLabel;
class QLineEdit;
class SubtitleDetailAlertShareView;
class SubtitleExportView;

namespace qm {
class AlertPresenter;
class Executor;
class Clipboard;
class DelayedCalls;
class FilePanels;
} // namespace qm

// The overlay of past interviews, titled "面试记录", laid over the whole content of the main
// window by the account page: every stored interview newest first, filtered by name as the user
// types, renamed, deleted, opened in its detail pop-up and exported from there (questions and
// answers, transcript, recording) through a save panel.
//
// Main thread only, but for the store reads of the list, which run on the reads executor so that a
// keystroke in the search field never waits on the database, and the reading, building and writing
// of an exported text, which run there too so that a long interview never freezes the window. The account page creates it once and
// keeps it; closing only takes it out of its parent. Pop-ups it opens are siblings in the same parent and outlive a close of the list.
class HistoryView : public QWidget {
    Q_OBJECT
public:
    struct Collaborators {
        HistoryStore& store;
        qm::FilePanels& panels;
        qm::Clipboard& clipboard;
        qm::AlertPresenter& alerts;
        qm::DelayedCalls& delayed; // the main queue's later turns and the tip's delay
        qm::Executor& reads;       // where the list's store reads and the text exports run, off the main thread
        QString documents;         // the folder the recordings are in
        // The id of the interview the live window is running, if any.
        std::function<std::optional<qint64>()> runningInterviewId;
        // Asks for a new name, showing the current one; none when the user cancelled.
        std::function<std::optional<QString>(QWidget* parent, const QString& currentName)> askNewName;
        // The shared success tip with the button "确定", anchored at `anchor`.
        std::function<void(QWidget* anchor, const QString& text)> showSuccessTip;
    };

    // The application's store, panels, clipboard, alerts, main queue and live window.
    static Collaborators sharedCollaborators();

    explicit HistoryView(Collaborators collaborators, QWidget* parent = nullptr);
    ~HistoryView() override;

    // Lists every interview again, newest first, at the next turn of the main queue.
    void reloadRecords();
    void renameRecord(const HistoryRecord& record);
    void deleteRecord(qint64 id);
    // A button of the records table: acts on the interview with `id`, wherever it now stands.
    void handleRecordAction(int row, int tag, qint64 id);
    // Shows the export options over the detail pop-up for `record`.
    SubtitleDetailAlertShareView* showExportOptions(const HistoryRecord& record);
    // Opens the detail pop-up that fits the interview's answer mode.
    QWidget* openDetail(const HistoryRecord& record);

    void exportQuestionAnswers(const HistoryRecord& record);
    void exportTranscript(const HistoryRecord& record);
    void exportAudio(const HistoryRecord& record);

    // The export texts and default names.
    static QString questionAnswersText(HistoryStore& store, const HistoryRecord& record);
    static QString transcriptText(HistoryStore& store, const HistoryRecord& record);
    // A typed name as it is stored: without control characters (C0, DEL, C1) and without the
    // invisible marks (zero-width space, direction marks, word joiner, bidirectional embeddings,
    // overrides and isolates, byte-order mark); everything else, the zero-width joiners included,
    // as typed.
    static QString cleanName(const QString& typed);
    // `name` made fit to stand as a file name in a save panel: "/", control characters and a
    // leading dot become "_".
    static QString safeFileName(const QString& name);

    void close();
    // How many interviews a read shows before the whole list is read: a few screenfuls.
    static constexpr int firstPageRows = 100;

    QLineEdit* searchTextField() const { return searchTextField_; }
    QLabel* tip1Lab() const { return tip1Lab_; }
    QLabel* closeImg() const { return closeImg_; }
    LayerView* bgView() const { return bgView_; }
    SubtitleExportView* contentView() const { return contentView_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void controlTextDidChange(const QString& text);
    void setRecords(const QList<HistoryRecord>& records);
    // Rows of a read: the first page replaces the list, the rest (the whole list) extends it.
    void showRead(const QList<HistoryRecord>& records, bool rest);
    // Reads the interviews named by `keyword` (all for an empty one) on the reads executor: the
    // first page, then the whole list; each is shown at a later turn of the main queue unless the
    // list was replaced since (a newer read, a delete). A failed read logs `failed`.
    void readRecords(const QString& keyword, QString failed);
    std::optional<HistoryRecord> recordWithId(qint64 id) const;
    // Builds the text with `build` off the main thread, then asks where to save it (offering
    // `defaultName`) and writes it there, off the main thread too.
    void saveText(const QString& defaultName, std::function<QString()> build);
    void writeFailed(const QString& reason);
    void tipLater(const QString& text);

    Collaborators c_;
    quint64 listGeneration_ = 0; // counts replacements of the list, so that a late read is dropped
    LayerView* bgView_ = nullptr;
    QLabel* bgImg_ = nullptr;
    QLabel* closeImg_ = nullptr;
    QLabel* tip1Lab_ = nullptr;
    SubtitleExportView* contentView_ = nullptr;
    QWidget* searchBox_ = nullptr;
    QLineEdit* searchTextField_ = nullptr;
};
