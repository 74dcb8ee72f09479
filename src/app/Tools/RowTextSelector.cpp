#include "app/Tools/RowTextSelector.h"

#include "platform/ui/Clipboard.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

namespace {

QTextCharFormat colored(const QColor& color)
{
    QTextCharFormat format;
    format.setForeground(color);
    return format;
}

// The text as the editor holds it: line breaks inside a paragraph stay in it.
QString inParagraph(QString text)
{
    return text.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
}

} // namespace

RowTextSelector::RowTextSelector(QAbstractItemView* view, Provider provider, qm::Clipboard* clipboard)
    : QObject(view)
    , view_(view)
    , provider_(std::move(provider))
    , clipboard_(clipboard)
{
    view_->viewport()->installEventFilter(this);
    // The rows have no current item the user could see: the view's own moves of one (a key the
    // editor passes on, the focus leaving a closed editor, a press on a row without text) must
    // not scroll the table under the reader.
    view_->setAutoScroll(false);
    // Whatever moves or changes the rows moves or changes the editor with them.
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, &RowTextSelector::place);
    if (auto* table = qobject_cast<QTableView*>(view_))
        connect(table->verticalHeader(), &QHeaderView::sectionResized, this, &RowTextSelector::place);
}

RowTextSelector::~RowTextSelector() = default;

void RowTextSelector::setClipboard(qm::Clipboard* clipboard)
{
    clipboard_ = clipboard;
}

bool RowTextSelector::covers(const QAbstractItemView* view, int row)
{
    if (!view)
        return false;
    const auto* selector = view->findChild<const RowTextSelector*>(QString(), Qt::FindDirectChildrenOnly);
    return selector && selector->row() == row;
}

bool RowTextSelector::open(int row)
{
    QAbstractItemModel* model = view_->model();
    if (!model || row < 0 || row >= model->rowCount())
        return false;
    const std::optional<Content> content = provider_ ? provider_(row) : std::nullopt;
    if (!content)
        return false;
    if (editor_ && row_ != row)
        close();
    if (!editor_) {
        // The model's changes are followed only while an editor is open.
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& first, const QModelIndex& last) {
                    if (row_ >= first.row() && row_ <= last.row())
                        sync();
                    else
                        place(); // rows above may have changed their heights
                });
        connect(model, &QAbstractItemModel::rowsInserted, this, &RowTextSelector::sync, Qt::UniqueConnection);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &RowTextSelector::sync, Qt::UniqueConnection);
        connect(model, &QAbstractItemModel::modelReset, this, &RowTextSelector::close, Qt::UniqueConnection);
        connect(model, &QAbstractItemModel::layoutChanged, this, &RowTextSelector::close, Qt::UniqueConnection);
        auto* editor = new QTextEdit(view_->viewport());
        editor->setReadOnly(true);
        editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        editor->setFrameShape(QFrame::NoFrame);
        editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor->setLineWrapMode(QTextEdit::WidgetWidth);
        editor->setContextMenuPolicy(Qt::CustomContextMenu);
        editor->setAutoFillBackground(false);
        editor->viewport()->setAutoFillBackground(false);
        editor->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: 0; }"));
        editor->document()->setDocumentMargin(0);
        editor->installEventFilter(this);
        editor->viewport()->installEventFilter(this);
        connect(editor, &QWidget::customContextMenuRequested, this, &RowTextSelector::showMenu);
        editor_ = editor;
    }
    row_ = row;
    fill(*content);
    place();
    editor_->show();
    editor_->setFocus(Qt::MouseFocusReason);
    view_->viewport()->update(view_->visualRect(model->index(row_, 0)));
    return true;
}

void RowTextSelector::close()
{
    dragging_ = false;
    opening_.reset();
    shown_.reset();
    if (!editor_)
        return;
    QTextEdit* editor = editor_;
    editor_ = nullptr;
    // Hiding the focused editor would hand the focus on along the view's tab chain, which moves
    // the view's current row; the focus just goes.
    editor->clearFocus();
    editor->hide();
    editor->deleteLater();
    if (QAbstractItemModel* model = view_->model()) {
        disconnect(model, nullptr, this, nullptr);
        if (row_ >= 0 && row_ < model->rowCount())
            view_->viewport()->update(view_->visualRect(model->index(row_, 0)));
    }
    row_ = -1;
}

void RowTextSelector::fill(const Content& content)
{
    editor_->setFont(content.font);
    editor_->document()->setDefaultFont(content.font);
    editor_->setWordWrapMode(content.wrap);
    editor_->clear();
    QTextCursor cursor(editor_->document());
    bool first = true;
    for (const Paragraph& paragraph : content.paragraphs) {
        QTextBlockFormat block;
        block.setTopMargin(first ? 0 : paragraph.spacingBefore);
        if (first)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        first = false;
        if (!paragraph.prefix.isEmpty())
            cursor.insertText(inParagraph(paragraph.prefix), colored(paragraph.prefixColor));
        cursor.insertText(inParagraph(paragraph.text), colored(paragraph.color));
    }
    shown_ = content;
}

// Adds what the last paragraph gained at its end, leaving the selection where it is; false when
// the content changed otherwise.
bool RowTextSelector::grow(const Content& content)
{
    if (!shown_ || shown_->paragraphs.size() != content.paragraphs.size() || content.paragraphs.isEmpty()
        || shown_->font != content.font || shown_->margins != content.margins)
        return false;
    const qsizetype last = content.paragraphs.size() - 1;
    for (qsizetype i = 0; i < last; ++i) {
        if (!(shown_->paragraphs[i] == content.paragraphs[i]))
            return false;
    }
    const Paragraph& before = shown_->paragraphs[last];
    const Paragraph& now = content.paragraphs[last];
    if (before.prefix != now.prefix || before.color != now.color || !now.text.startsWith(before.text))
        return false;
    if (now.text.size() > before.text.size()) {
        const QTextCursor user = editor_->textCursor();
        const int anchor = user.anchor();
        const int position = user.position();
        QTextCursor end(editor_->document());
        end.movePosition(QTextCursor::End);
        end.insertText(inParagraph(now.text.mid(before.text.size())), colored(now.color));
        // A selection reaching the end is carried along by the insertion: it keeps what it held.
        QTextCursor kept = editor_->textCursor();
        kept.setPosition(anchor);
        kept.setPosition(position, QTextCursor::KeepAnchor);
        editor_->setTextCursor(kept);
    }
    shown_ = content;
    return true;
}

void RowTextSelector::place()
{
    if (!editor_ || !shown_)
        return;
    QAbstractItemModel* model = view_->model();
    const QRect rect = view_->visualRect(model->index(row_, 0));
    const QMargins& m = shown_->margins;
    const int width = std::max(rect.width() - m.left() - m.right(), 1);
    editor_->document()->setTextWidth(width);
    const int height = std::max(rect.height() - m.top(), int(std::ceil(editor_->document()->size().height())));
    editor_->setGeometry(rect.left() + m.left(), rect.top() + m.top(), width, height);
    editor_->verticalScrollBar()->setValue(0);
}

void RowTextSelector::sync()
{
    if (!editor_)
        return;
    QAbstractItemModel* model = view_->model();
    if (!model || row_ >= model->rowCount()) {
        close();
        return;
    }
    const std::optional<Content> content = provider_ ? provider_(row_) : std::nullopt;
    if (!content) {
        close();
        return;
    }
    if (!grow(*content) && !(shown_ && shown_->paragraphs == content->paragraphs && shown_->font == content->font))
        fill(*content);
    place();
}

QString RowTextSelector::selectedText() const
{
    if (!editor_)
        return {};
    const QTextCursor selection = editor_->textCursor();
    QString text;
    const bool cut = shown_ && std::any_of(shown_->paragraphs.cbegin(), shown_->paragraphs.cend(),
                                           [](const Paragraph& p) { return !p.whole.isEmpty(); });
    if (!cut || !selection.hasSelection()) {
        text = selection.selection().toPlainText();
    } else {
        // Paragraph by paragraph (one block each), the shown text or, for a cut paragraph whose
        // end is selected, the whole text from the selection's start in it.
        const int start = selection.selectionStart();
        const int end = selection.selectionEnd();
        QStringList parts;
        for (QTextBlock block = editor_->document()->findBlock(start); block.isValid() && block.position() <= end;
             block = block.next()) {
            const int blockEnd = block.position() + block.length() - 1; // before the block's separator
            const int from = std::max(start, block.position());
            const int to = std::min(end, blockEnd);
            const int index = block.blockNumber();
            const Paragraph* paragraph = index < shown_->paragraphs.size() ? &shown_->paragraphs[index] : nullptr;
            if (paragraph && !paragraph->whole.isEmpty() && to == blockEnd && from < blockEnd) {
                const int offset = from - block.position();
                const qsizetype prefix = paragraph->prefix.size();
                parts << paragraph->prefix.mid(std::min<qsizetype>(offset, prefix))
                              + QStringView(paragraph->whole).mid(std::max<qsizetype>(offset - prefix, 0)).toString();
                continue;
            }
            QTextCursor part(editor_->document());
            part.setPosition(from);
            part.setPosition(to, QTextCursor::KeepAnchor);
            parts << part.selectedText().replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
        }
        text = parts.join(QLatin1Char('\n'));
    }
    return text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
}

void RowTextSelector::copy()
{
    const QString text = selectedText();
    if (text.isEmpty())
        return;
    (clipboard_ ? *clipboard_ : qm::Clipboard::shared()).setText(text);
}

void RowTextSelector::showMenu(const QPoint& at)
{
    if (!editor_)
        return;
    QMenu menu(editor_);
    QAction* copyAction = menu.addAction(QStringLiteral("复制"));
    copyAction->setEnabled(editor_->textCursor().hasSelection());
    QAction* all = menu.addAction(QStringLiteral("全选"));
    QAction* chosen = menu.exec(editor_->mapToGlobal(at));
    if (chosen == copyAction)
        copy();
    else if (chosen == all && editor_)
        editor_->selectAll();
}

void RowTextSelector::forward(QEvent* event)
{
    auto* mouse = static_cast<QMouseEvent*>(event);
    QWidget* target = editor_->viewport();
    const QPointF local = target->mapFrom(view_->viewport(), mouse->position());
    QMouseEvent copy(mouse->type(), local, mouse->scenePosition(), mouse->globalPosition(), mouse->button(),
                     mouse->buttons(), mouse->modifiers(), mouse->pointingDevice());
    copy.setTimestamp(mouse->timestamp());
    QCoreApplication::sendEvent(target, &copy);
}

bool RowTextSelector::completesDoubleClick(const QMouseEvent* press) const
{
    if (!opening_ || press->button() != opening_->button)
        return false;
    const QStyleHints* hints = QGuiApplication::styleHints();
    return press->timestamp() - opening_->timestamp < quint64(hints->mouseDoubleClickInterval()) &&
           (press->globalPosition() - opening_->global).manhattanLength() <= hints->mouseDoubleClickDistance();
}

bool RowTextSelector::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editor_) {
        if (event->type() == QEvent::FocusOut) {
            // The user went on elsewhere (another row, another table, the question box); a menu
            // of the editor's own or another window keeps it.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
                close();
            return false;
        }
        // Copy through the application's clipboard, before the editor copies on its own.
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::Copy)) {
                key->accept();
                if (event->type() == QEvent::KeyPress)
                    copy();
                return true;
            }
        }
        return false;
    }
    if (editor_ && watched == editor_->viewport()) {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && completesDoubleClick(mouse)) {
            // The second press of the double click that opened the editor: the press as usual,
            // then the double click the window would have made of it on one widget.
            opening_.reset();
            QCoreApplication::sendEvent(watched, event);
            if (editor_) {
                QMouseEvent twice(QEvent::MouseButtonDblClick, mouse->position(), mouse->scenePosition(),
                                  mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers(),
                                  mouse->pointingDevice());
                twice.setTimestamp(mouse->timestamp());
                QCoreApplication::sendEvent(editor_->viewport(), &twice);
            }
            // Only now: the double click made here goes through, one the window makes of the same
            // press after all does not.
            doubled_ = mouse->timestamp();
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress)
            opening_.reset();
        // Had the window made a double click of it after all, it is not made a second time.
        return event->type() == QEvent::MouseButtonDblClick && doubled_ == mouse->timestamp();
    }
    if (watched != view_->viewport())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = view_->indexAt(mouse->position().toPoint());
        if (!index.isValid()) {
            close();
            return false;
        }
        if (mouse->button() == Qt::RightButton && event->type() == QEvent::MouseButtonPress) {
            // The menu that follows is the editor's. On the open row (a press on its text that the
            // editor passed on, or on its margin) it serves what is selected there: the row is not
            // filled again, which would take the selection away.
            if (editor_ && index.row() == row_)
                return true;
            return open(index.row());
        }
        if (mouse->button() != Qt::LeftButton || !open(index.row()))
            return false;
        // The press that opened the editor selects in it, and the drag that follows does too.
        if (!editor_->geometry().contains(mouse->position().toPoint()))
            return true; // in the row's margin: the editor is open, nothing to select yet
        forward(event);
        dragging_ = true;
        if (event->type() == QEvent::MouseButtonPress)
            opening_ = Press{mouse->timestamp(), mouse->globalPosition(), mouse->button()};
        return true;
    }
    case QEvent::ContextMenu: {
        // A right click on a row the editor was opened over by that very press.
        auto* menu = static_cast<QContextMenuEvent*>(event);
        if (!editor_ || menu->reason() != QContextMenuEvent::Mouse || view_->indexAt(menu->pos()).row() != row_)
            return false;
        showMenu(editor_->viewport()->mapFrom(view_->viewport(), menu->pos()));
        return true;
    }
    case QEvent::MouseMove:
        if (!dragging_ || !editor_)
            return false;
        forward(event);
        return true;
    case QEvent::MouseButtonRelease:
        if (!dragging_ || !editor_)
            return false;
        dragging_ = false;
        forward(event);
        return true;
    default:
        return false;
    }
}
