/*
 * Shows the saved interviews in a panel over the parent widget and carries out what the user picks
 * on them: search, rename, delete, details and export. Lists are read on the `reads` executor and
 * come back through the main one, where `listGeneration_` decides whether a result is still
 * wanted. A delete shows the list the store hands back, while a rename starts a new read. An
 * export goes from the detail pop-up through the options panel to a save panel, and ends with the
 * file's address on the clipboard and a delayed tip. Callbacks that may outlive the view hold it
 * through a `QPointer` and test it first.
 */
#include "app/Page/History/HistoryView.h"

#include "app/Page/AIInterviewPages/AIInterviewDetailController.h"
#include "app/Page/AIInterviewPages/InterviewSession.h"
#include "app/Page/History/RenamePrompt.h"
#include "app/Page/History/SubtitleDetail2AlertView.h"
#include "app/Page/History/SubtitleDetailAlertShareView.h"
#include "app/Page/History/SubtitleDetailAlertView.h"
#include "app/Page/History/SubtitleExportCell.h"
#include "app/Page/History/SubtitleExportView.h"
#include "app/Store/HistoryStore.h"
#include "app/Tools/Colors.h"
#include "app/Tools/LayerView.h"
#include "app/Tools/PopView/TipAlertView.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/DelayedCalls.h"
#include "platform/ui/FilePanels.h"
#include "platform/ui/PinToParent.h"
#include "platform/ui/Images.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>
#include <memory>

namespace {

const QString kExportSuccess = QStringLiteral("导出成功，地址已复制，粘贴即可查看");

// The saved file's address as the pasteboard takes it: a file URL, non-ASCII percent-encoded.
QString fileAddress(const QString& path)
{
    return QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded());
}

} // namespace

HistoryView::Collaborators HistoryView::sharedCollaborators()
{
    // The values are matched by position, so their order has to follow the declaration of
    // `Collaborators`.
    return Collaborators{
        HistoryStore::shared(),
        qm::FilePanels::shared(),
        qm::Clipboard::shared(),
        qm::AlertPresenter::shared(),
        qm::DelayedCalls::shared(),
        qm::GlobalQueue::shared(),
        qm::Paths::shared().documents(),
        []() -> std::optional<qint64> {
            if (AIInterviewDetailController* live = AIInterviewDetailController::running())
                return live->session().historyId();
            // No interview is running; `deleteRecord` then lets every id through.
            return std::nullopt;
        },
        [](QWidget* parent, const QString& currentName) -> std::optional<QString> {
            RenamePrompt prompt(currentName, parent ? parent->window() : nullptr);
            // A cancelled prompt gives no value, which `renameRecord` tells apart from a name
            // typed as empty.
            if (prompt.exec() != QDialog::Accepted)
                return std::nullopt;
            return prompt.typedName();
        },
        [](QWidget* anchor, const QString& text) {
            TipAlertView::shared().showSuccessTip(anchor, text, QStringLiteral("确定"));
        },
    };
}

HistoryView::HistoryView(Collaborators collaborators, QWidget* parent)
    : QWidget(parent)
    , c_(std::move(collaborators))
{
    bgView_ = new LayerView(this);
    bgView_->setBackgroundColor(backgroundLightGrayColor());
    bgView_->setCornerRadius(10);

    bgImg_ = new QLabel(bgView_);
    bgImg_->setPixmap(qm::Images::pixmap(QStringLiteral("tip_bg")));
    bgImg_->setScaledContents(true);
    // The picture lies over much of the panel, so clicks have to pass through it.
    bgImg_->setAttribute(Qt::WA_TransparentForMouseEvents);

    closeImg_ = new QLabel(bgView_);
    closeImg_->setPixmap(qm::Images::pixmap(QStringLiteral("close"), QSize(20, 20)));
    closeImg_->setFixedSize(20, 20);
    closeImg_->setCursor(Qt::PointingHandCursor);
    qm::ClickRecognizer::attach(closeImg_, [this] { close(); });

    tip1Lab_ = new QLabel(QStringLiteral("面试记录"), bgView_);
    QFont titleFont = tip1Lab_->font();
    titleFont.setPixelSize(15);
    tip1Lab_->setFont(titleFont);
    tip1Lab_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(styleColor(textDarkColor())));
    tip1Lab_->adjustSize();

    contentView_ = new SubtitleExportView(bgView_);
    QPointer<HistoryView> self(this);
    contentView_->didSelectItem = [self](int row, int tag, qint64 id) {
        if (self)
            self->handleRecordAction(row, tag, id);
    };

    searchBox_ = new QWidget(bgView_);
    searchBox_->setObjectName(QStringLiteral("searchBox"));
    searchBox_->setAttribute(Qt::WA_StyledBackground);
    // The selector keeps the white rounded box to this widget; a bare rule would spread to the
    // text field inside.
    searchBox_->setStyleSheet(QStringLiteral("#searchBox { background: white; border-radius: 8px; }"));
    searchBox_->setFixedSize(300, 30);
    searchTextField_ = new QLineEdit(searchBox_);
    searchTextField_->setPlaceholderText(QStringLiteral("请输入搜索的面试记录名称"));
    searchTextField_->setFrame(false);
    searchTextField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    searchTextField_->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    searchTextField_->setGeometry(5, 5, 290, 20);
    connect(searchTextField_, &QLineEdit::textChanged, this, &HistoryView::controlTextDidChange);

    if (parent)
        setGeometry(parent->rect());
    // Last, because the result lands in `contentView_`. The read is queued, so the list starts out
    // empty and fills when the reply arrives.
    reloadRecords();
}

HistoryView::~HistoryView() = default;

void HistoryView::resizeEvent(QResizeEvent*)
{
    // The panel takes 85 % of each side, centred: in a 1000 by 700 view it is 850 by 595, placed
    // at (75, 52).
    const int w = qRound(width() * 0.85);
    const int h = qRound(height() * 0.85);
    bgView_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    bgImg_->setGeometry((w - 600) / 2, 0, 600, qMax(0, h - 100));
    closeImg_->move(w - 10 - 20, 20);
    tip1Lab_->move(20, 20);
    // Centred on the title's height, so the title has to be moved first.
    searchBox_->move((w - 300) / 2, tip1Lab_->geometry().center().y() - 15);
    // `bottom()` is the last pixel row inside the label, hence the 1: a title 20 high at y 20 ends
    // at 39, and the list starts at 60.
    const int top = tip1Lab_->geometry().bottom() + 1 + 20;
    contentView_->setGeometry(20, top, qMax(0, w - 30), qMax(0, h - 20 - top));
}

void HistoryView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // An alpha of 51 out of 255 dims what lies behind by 20 %.
    painter.setBrush(QColor(0, 0, 0, 51));
    painter.drawRoundedRect(rect(), 10, 10);
}

void HistoryView::mousePressEvent(QMouseEvent* event)
{
    // An ignored press would travel on to the parent, and a click on the dimmed margin would act
    // on the page below.
    event->accept();
}

void HistoryView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // The dimmed margin closes the list; a click inside the panel does nothing.
    if (event->button() == Qt::LeftButton && !bgView_->geometry().contains(event->position().toPoint()))
        close();
}

void HistoryView::close()
{
    hide();
    // Detached, not deleted: the former parent no longer destroys the view. From here on
    // `parentWidget()` is null, so a tip still waiting is not shown.
    setParent(nullptr);
}

void HistoryView::setRecords(const QList<HistoryRecord>& records)
{
    // Drops the reads still under way. A search begun before a delete would otherwise finish later
    // and bring the deleted row back.
    ++listGeneration_;
    contentView_->dataArr = records;
    contentView_->reloadData();
}

void HistoryView::showRead(const QList<HistoryRecord>& records, bool rest)
{
    // A reference to the list itself, so the comparison has to be done before `dataArr` is
    // overwritten below. With ids 9, 8, 7 on screen, a full read of 9, 8, 7, 6 is appended; 9, 7,
    // 6 differs at the second place and reloads the table.
    const QList<HistoryRecord>& shown = contentView_->dataArr;
    // The whole list begins with the page already shown, unless the store changed in between.
    const bool extends = rest && records.size() >= shown.size()
        && std::equal(shown.begin(), shown.end(), records.begin(),
                      [](const HistoryRecord& a, const HistoryRecord& b) { return a.id == b.id; });
    contentView_->dataArr = records;
    // Appending leaves the rows already shown in place; a reload starts the table over.
    if (extends)
        contentView_->appendData();
    else
        contentView_->reloadData();
}

// Reads in two steps, so that the first page shows without waiting for the whole list. Both steps
// carry the same generation, so a newer call cancels whichever of them has not been shown yet.
// `failed` is the log line for a read that gives no list; when it is empty the failure passes
// silently. In either case the rows on screen stay.
void HistoryView::readRecords(const QString& keyword, QString failed)
{
    const quint64 generation = ++listGeneration_;
    QPointer<HistoryView> self(this);
    HistoryStore* store = &c_.store;
    qm::Executor* main = &c_.delayed.executor();
    // Only the newest read shows: keystrokes may finish out of order, and a delete or a rename
    // shows its own list.
    auto show = [main, self, generation, failed](std::optional<QList<HistoryRecord>> rows, bool rest) {
        // The view is touched only inside this call on the main executor; the reading side merely
        // passes the pointer along.
        main->async([self, generation, failed, rows = std::move(rows), rest] {
            if (!self || generation != self->listGeneration_)
                return;
            if (!rows) {
                if (!failed.isEmpty())
                    qm::Log::line(failed);
                return;
            }
            self->showRead(*rows, rest);
        });
    };
    // Captures the store and not the view, so a queued read runs even when the view has gone. The
    // store therefore has to outlive the reads.
    c_.reads.async([store, keyword, show] {
        std::optional<QList<HistoryRecord>> page = store->newestHistory(keyword, firstPageRows);
        // A full page only hints at more rows. If the store holds exactly `firstPageRows`, the
        // second read returns the same rows and adds nothing.
        const bool more = page && page->size() >= firstPageRows;
        show(std::move(page), false);
        if (!more)
            return;
        // An empty keyword means no filter, so the full read takes the whole history instead of a
        // search.
        show(keyword.isEmpty() ? std::optional(store->fetchAllHistory()) : store->searchHistory(keyword), true);
    });
}

void HistoryView::reloadRecords()
{
    readRecords(QString(), QString());
}

void HistoryView::controlTextDidChange(const QString& typed)
{
    // The keyword is lowered before it reaches the store, and the log line shows it in that form.
    // Clearing the field gives an empty keyword and so brings back the full list.
    const QString text = typed.toLower();
    readRecords(text, QStringLiteral("查询失败: ") + text);
}

// Returns a copy, so an action can go on with its record after `dataArr` has been replaced. A
// record without an id counts as id 0.
std::optional<HistoryRecord> HistoryView::recordWithId(qint64 id) const
{
    for (const HistoryRecord& record : std::as_const(contentView_->dataArr)) {
        if (record.id.value_or(0) == id)
            return record;
    }
    return std::nullopt;
}

void HistoryView::handleRecordAction(int /*row*/, int tag, qint64 id)
{
    // The id, not the row: the list may have changed since the row was drawn.
    if (tag == SubtitleExportCell::deleteTag) {
        // Handled before the lookup because a delete needs only the id; it works even if the
        // record has left the shown list.
        deleteRecord(id);
        return;
    }
    const std::optional<HistoryRecord> record = recordWithId(id);
    if (!record)
        return;
    switch (tag) {
    case SubtitleExportCell::renameTag:
        renameRecord(*record);
        break;
    case SubtitleExportCell::lookTag:
    // Export opens the details as well; the export options are reached from that pop-up through
    // its `didSelectItem`.
    case SubtitleExportCell::exportTag:
        openDetail(*record);
        break;
    default:
        break;
    }
}

void HistoryView::renameRecord(const HistoryRecord& record)
{
    const std::optional<QString> name = c_.askNewName(this, record.historyFileName.value_or(QString()));
    if (!name) {
        qm::Log::line(QStringLiteral("用户取消了输入"));
        return;
    }
    // The shown row is not edited in place. The store is changed first and the list is then read
    // back from it.
    c_.store.renameHistory(record.id.value_or(0), cleanName(*name));
    reloadRecords();
}

void HistoryView::deleteRecord(qint64 id)
{
    // The running interview keeps storing lines under its id: deleting it would make them fail.
    const std::optional<qint64> running = c_.runningInterviewId ? c_.runningInterviewId() : std::nullopt;
    if (running && *running == id) {
        qm::Alert alert;
        alert.messageText = QStringLiteral("无法删除");
        alert.informativeText = QStringLiteral("该面试正在进行中，请结束面试后再删除");
        alert.iconName = QStringLiteral("logo");
        c_.alerts.present(alert);
        return;
    }
    // The store answers with the list that is left, so no second read is needed. No value means
    // that the delete failed, and the rows on screen then stay as they are.
    const std::optional<QList<HistoryRecord>> remaining = c_.store.deleteHistory(id);
    if (!remaining) {
        qm::Log::line(QStringLiteral("删除失败：") + QString::number(id));
        return;
    }
    setRecords(*remaining);
    tipLater(QStringLiteral("删除成功"));
}

void HistoryView::tipLater(const QString& text)
{
    QPointer<HistoryView> self(this);
    // The parent is looked up when the quarter second is over, not now, so a view closed in the
    // meantime shows no tip.
    c_.delayed.perform(this, 0.25, [self, text] {
        // The tip belongs over the window the list was in; with the list gone there is no anchor.
        if (self && self->parentWidget() && self->c_.showSuccessTip)
            self->c_.showSuccessTip(self->parentWidget(), text);
    });
}

// Type 0 gets the first pop-up, every other value the second. Without a parent the pop-up is
// neither pinned nor shown but is still filled and returned, and then it belongs to the caller.
QWidget* HistoryView::openDetail(const HistoryRecord& record)
{
    QWidget* container = parentWidget();
    SubtitleDetailAlertView* detail = record.antoAnswerType == 0
        ? new SubtitleDetailAlertView(c_.store, c_.documents, container, &c_.reads, &c_.delayed.executor())
        : new SubtitleDetail2AlertView(c_.store, c_.documents, container, &c_.reads, &c_.delayed.executor());
    detail->setClipboard(&c_.clipboard);
    if (container) {
        qm::PinToParent::pin(detail, container);
        detail->show();
        detail->raise();
    }
    detail->setHistory(record);
    QPointer<HistoryView> self(this);
    // The record is captured by value, since the list may be replaced while the pop-up is open.
    // Whatever number the pop-up passes, the options open.
    detail->didSelectItem = [self, record](int) {
        if (self)
            self->showExportOptions(record);
    };
    return detail;
}

SubtitleDetailAlertShareView* HistoryView::showExportOptions(const HistoryRecord& record)
{
    auto* options = new SubtitleDetailAlertShareView(parentWidget());
    const bool automatic = record.antoAnswerType == 0;
    options->isAntoAnswerType = automatic;
    // Type 0 has no separate transcript on offer: its question-and-answer file already carries
    // each line's source and translation.
    options->setTranscriptOffered(!automatic);
    if (parentWidget()) {
        qm::PinToParent::pin(options, parentWidget());
        options->show();
        options->raise();
    }
    QPointer<HistoryView> self(this);
    QPointer<SubtitleDetailAlertShareView> panel(options);
    // The panel closes before the choice is acted on, so the save panel does not open on top of
    // it. Choice 3 is tested against the type again, so it does nothing for type 0 even if it is
    // sent.
    options->didSelectItem = [self, panel, record, automatic](int choice) {
        if (panel)
            panel->close();
        if (!self)
            return;
        if (choice == 1)
            self->exportQuestionAnswers(record);
        else if (choice == 2)
            self->exportAudio(record);
        else if (choice == 3 && !automatic)
            self->exportTranscript(record);
    };
    return options;
}

QString HistoryView::cleanName(const QString& typed)
{
    // Control characters (C0 and C1 alike) and the line and paragraph separators would hide or
    // break the name in the lists and the file names, or be drawn as boxes; the invisible marks (zero-width space, direction marks, word
    // joiner, the bidirectional embeddings, overrides and isolates, the byte-order mark) would make
    // two names that look alike differ, or show a name reversed or spoofed. The zero-width
    // non-joiner and joiner stay: some scripts and emoji need them.
    const auto invisible = [](char16_t u) {
        return u == 0x061C || u == 0x200B || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E)
            || (u >= 0x2060 && u <= 0x2069) || u == 0xFEFF;
    };
    QString clean;
    clean.reserve(typed.size());
    const auto dropped = [](QChar::Category c) {
        return c == QChar::Other_Control || c == QChar::Separator_Line || c == QChar::Separator_Paragraph;
    };
    // The loop sees UTF-16 units. A character beyond the basic plane arrives as two surrogates,
    // which belong to none of the dropped categories, so it comes through whole. Dropped units
    // leave no gap: "a", tab, "b" becomes "ab".
    for (const QChar ch : typed) {
        if (!dropped(ch.category()) && !invisible(ch.unicode()))
            clean += ch;
    }
    return clean;
}

// Turns a record's name into a suggestion for the save panel: "A/B.txt" becomes "A_B.txt" and ".x"
// becomes "_x". The line separators are removed and the other characters replaced by an
// underscore.
QString HistoryView::safeFileName(const QString& name)
{
    // Names saved before a rename dropped the line and paragraph separators may still hold them.
    QString safe = name;
    safe.removeIf([](QChar ch) {
        return ch.category() == QChar::Separator_Line || ch.category() == QChar::Separator_Paragraph;
    });
    for (QChar& ch : safe) {
        if (ch == QLatin1Char('/') || ch.category() == QChar::Other_Control)
            ch = QLatin1Char('_');
    }
    // Tested last, because removing a leading separator can bring a dot to the front. A leading
    // dot would make the file hidden on Unix systems.
    if (safe.startsWith(QLatin1Char('.')))
        safe[0] = QLatin1Char('_');
    return safe;
}

// Works on the store and the record alone, without the view, because `saveText` runs it on the
// `reads` executor. Type 0 takes its questions and answers from the translation lines, every other
// type from the AI responses. With nothing stored the result is empty.
QString HistoryView::questionAnswersText(HistoryStore& store, const HistoryRecord& record)
{
    const qint64 id = record.id.value_or(0);
    QStringList entries;
    if (record.antoAnswerType == 0) {
        for (const TranslationDetailRecord& line : store.fetchTranslations(id))
            entries << line.time + u'\n' + QStringLiteral("问题：") + line.sourceText + u'\n' + line.resultText + u'\n'
                    + QStringLiteral("答案：") + line.aiResultText + u'\n';
    } else {
        for (const AIResponseDetailRecord& row : store.fetchAIResponses(id))
            entries << row.time + u'\n' + QStringLiteral("问题：") + row.aiQuestionText + u'\n' + QStringLiteral("答案：")
                    + row.aiResultText + u'\n';
    }
    // Each entry already ends in a line break, so the one added by the join leaves a blank line
    // between entries.
    return entries.join(u'\n');
}

QString HistoryView::transcriptText(HistoryStore& store, const HistoryRecord& record)
{
    QStringList entries;
    for (const TranslationDetailRecord& line : store.fetchTranslations(record.id.value_or(0)))
        entries << line.time + u'\n' + line.sourceText + u'\n' + line.resultText + u'\n';
    return entries.join(u'\n');
}

void HistoryView::exportQuestionAnswers(const HistoryRecord& record)
{
    HistoryStore* store = &c_.store;
    // The builder runs later on another executor, hence the record by value and a pointer to the
    // store. A record without a name gives a file named by the suffix alone.
    saveText(record.historyFileName.value_or(QString()) + QStringLiteral("问题答案.txt"),
             [store, record] { return questionAnswersText(*store, record); });
}

void HistoryView::exportTranscript(const HistoryRecord& record)
{
    HistoryStore* store = &c_.store;
    saveText(record.historyFileName.value_or(QString()) + QStringLiteral("同传.txt"),
             [store, record] { return transcriptText(*store, record); });
}

void HistoryView::writeFailed(const QString& reason)
{
    qm::Alert alert;
    alert.messageText = QStringLiteral("导出失败");
    alert.informativeText = reason;
    alert.iconName = QStringLiteral("logo");
    c_.alerts.present(alert);
}

void HistoryView::saveText(const QString& defaultName, std::function<QString()> build)
{
    // An interview's texts may run to megabytes: they are read, joined and encoded on the reads
    // executor, and written there too, so that the window never waits on them. The read is queued
    // now, so the text is fixed when the export starts: lines stored while the panel is open are
    // not in the file. The panel, the pasteboard and the tip stay on the main thread.
    QPointer<HistoryView> self(this);
    qm::Executor* main = &c_.delayed.executor();
    qm::Executor* work = &c_.reads;
    work->async([self, main, work, defaultName, build = std::move(build)] {
        // The text is built once. The encoded bytes are then shared by the steps that follow, so
        // they stay alive while the save panel is open, however long that takes.
        auto bytes = std::make_shared<const QByteArray>(build().toUtf8());
        main->async([self, main, work, defaultName, bytes] {
            if (!self)
                return;
            self->c_.panels.save(
                self->window(), qm::FilePanelRequest{QString(), safeFileName(defaultName), {QStringLiteral("txt")}},
                [self, main, work, bytes](const std::optional<QString>& path) {
                    // No path means that the user cancelled: nothing has been written, and no
                    // message appears.
                    if (!self || !path)
                        return;
                    work->async([self, main, bytes, path = *path] {
                        // `QSaveFile` writes to a temporary file and replaces the target only on
                        // `commit`, so a failed export leaves an existing file of that name as it
                        // was.
                        QSaveFile file(path);
                        std::optional<QString> failure;
                        // The steps run in this order and stop at the first failure. A short write
                        // counts as one, so a cut-off file is not committed.
                        if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit())
                            failure = file.errorString();
                        main->async([self, path, failure] {
                            if (!self)
                                return;
                            if (failure) {
                                self->writeFailed(*failure);
                                return;
                            }
                            // Reached only after the commit, so the copied address points to a
                            // finished file.
                            self->c_.clipboard.setText(fileAddress(path));
                            self->tipLater(kExportSuccess);
                        });
                    });
                });
        });
    });
}

void HistoryView::exportAudio(const HistoryRecord& record)
{
    const QString name = record.audioFileName;
    // Only a plain file name inside the Documents folder is read: a name that climbs out of it
    // would export some other file.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name == QLatin1String("..")
        || c_.documents.isEmpty()) {
        writeFailed(QStringLiteral("录音文件名无效"));
        return;
    }
    // Shared with the callback below, which never reads it but has to keep it: the mapping ends
    // when the `QFile` is destroyed, and the save panel may answer much later.
    auto source = std::make_shared<QFile>(c_.documents + u'/' + name + QStringLiteral(".wav"));
    if (!source->open(QIODevice::ReadOnly)) {
        writeFailed(source->errorString());
        return;
    }
    // Mapped rather than copied into memory; written from the mapping.
    const qint64 size = source->size();
    // Zero bytes cannot be mapped, so an empty recording skips this step and is exported as an
    // empty file.
    uchar* mapped = size > 0 ? source->map(0, size) : nullptr;
    if (size > 0 && !mapped) {
        writeFailed(source->errorString());
        return;
    }
    QPointer<HistoryView> self(this);
    c_.panels.save(window(),
                   qm::FilePanelRequest{QString(), safeFileName(name + QStringLiteral(".wav")), {QStringLiteral("wav")}},
                   [self, source, mapped, size](const std::optional<QString>& path) {
                       if (!self || !path)
                           return;
                       QSaveFile file(*path);
                       // The size guard keeps the null mapping of an empty recording away from
                       // `write`; open and commit still run and create the file.
                       if (!file.open(QIODevice::WriteOnly)
                           || (size > 0 && file.write(reinterpret_cast<const char*>(mapped), size) != size)
                           || !file.commit()) {
                           self->writeFailed(file.errorString());
                           return;
                       }
                       self->c_.clipboard.setText(fileAddress(*path));
                       self->tipLater(QStringLiteral("导出成功"));
                   });
}
