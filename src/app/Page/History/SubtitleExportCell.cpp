/*
 * Paints interview rows and turns mouse events on them into button clicks. `row` lays out a
 * record's two texts once at fixed column widths, and `sizeHint` and `paint` both work from that
 * cached result. The buttons are no widgets: `buttonRect` derives their areas from the row's
 * rectangle, and painting and hit testing both use it, so what is drawn is what can be clicked. A
 * click is put together in `editorEvent` from a press remembered in the delegate and the release
 * that follows.
 */
#include "app/Page/History/SubtitleExportCell.h"

#include "app/Page/History/WrappedTextLayout.h"
#include "app/Tools/ShownText.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <array>

namespace {

constexpr int kTimeWidth = 170;
constexpr int kNameWidth = 220;
constexpr int kVerticalInset = 15;
constexpr int kButtonHeight = 25;

// One button's place is given from the right edge of the row, so the group stays at that edge when
// the table widens.
struct Button {
    int tag;
    const char16_t* title;
    int rightInset; // distance of the button's right edge from the row's right edge
    int width;
    bool destructive;
};

// The four text buttons, left to right.
constexpr std::array<Button, 4> kButtons{{
    {SubtitleExportCell::lookTag, u"查看", 180, 45, false},
    {SubtitleExportCell::renameTag, u"重命名", 120, 55, false},
    {SubtitleExportCell::exportTag, u"导出", 70, 45, false},
    {SubtitleExportCell::deleteTag, u"删除", 20, 45, true},
}};

QFont pixelFont(int size)
{
    QFont font = QApplication::font();
    font.setPixelSize(size);
    return font;
}

const QFont& textFont()
{
    // Built at first use and then kept, so a later change of the application font does not reach
    // the rows.
    static const QFont font = pixelFont(14);
    return font;
}

const QFont& buttonFont()
{
    static const QFont font = pixelFont(13);
    return font;
}

} // namespace

// The texts of one record, laid out. The widths are constants, so unlike the detail rows these
// need no new layout when the table is resized.
struct SubtitleExportCell::Row {
    Row(const HistoryRecord& record)
        : time(ShownText::of(record.time), textFont(), kTimeWidth)
        , name(ShownText::of(record.historyFileName.value_or(QString())), textFont(), kNameWidth)
    {
    }
    WrappedTextLayout time;
    WrappedTextLayout name;
    // The button height is the floor: texts 17 high give 25 + 30 = 55, while a name wrapped to 50
    // gives 80.
    int height() const { return std::max({time.height(), name.height(), kButtonHeight}) + 2 * kVerticalInset; }
};

SubtitleExportCell::SubtitleExportCell(std::function<const HistoryRecord&(int row)> record, QObject* parent)
    : QStyledItemDelegate(parent)
    , record_(std::move(record))
    , rows_(2000) // a few screenfuls; rows scrolled far away are laid out again when they return
{
}

SubtitleExportCell::~SubtitleExportCell() = default;

// The cache owns the result, so the reference holds only until a later insertion evicts it or
// `invalidate` clears it. The cache is not told when a record changes.
const SubtitleExportCell::Row& SubtitleExportCell::row(int row) const
{
    if (const Row* cached = rows_.object(row))
        return *cached;
    auto* made = new Row(record_(row));
    rows_.insert(row, made);
    return *made;
}

int SubtitleExportCell::measure(int row) const
{
    return this->row(row).height();
}

void SubtitleExportCell::invalidate()
{
    rows_.clear();
    // A press made before the list was replaced must not pair with a release after it, when the
    // same row number may show another interview.
    pressedRow_ = -1;
    pressedTag_ = -1;
}

QStringList SubtitleExportCell::shownTexts(int row) const
{
    const Row& r = this->row(row);
    return {r.time.text(), r.name.text()};
}

QRect SubtitleExportCell::buttonRect(const QRect& rowRect, int tag)
{
    for (const Button& button : kButtons) {
        if (button.tag != tag)
            continue;
        // Centres the button between the insets: a row 55 high puts it 15 below the row's top, one
        // 85 high puts it 15 + (85 - 30 - 25) / 2 = 30 below.
        const int top = rowRect.top() + kVerticalInset + (rowRect.height() - 2 * kVerticalInset - kButtonHeight) / 2;
        // `QRect::right()` is one less than left plus width, hence the 1. In a row from 0 to 800
        // the button with inset 180 and width 45 starts at 575, and the next one at 625.
        return QRect(rowRect.right() + 1 - button.rightInset - button.width, top, button.width, kButtonHeight);
    }
    return {};
}

int SubtitleExportCell::buttonAt(const QRect& rowRect, const QPoint& pos)
{
    for (const Button& button : kButtons) {
        if (buttonRect(rowRect, button.tag).contains(pos))
            return button.tag;
    }
    return -1;
}

void SubtitleExportCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Row& r = row(index.row());
    const QRect rect = option.rect;
    // The texts are centred on the space between the insets, as wrapping labels centre them.
    const qreal inner = rect.height() - 2 * kVerticalInset;
    // A text 17 high in a row 55 high has 25 between the insets and so starts 15 + 4 = 19 below
    // the top.
    const qreal top = rect.top() + kVerticalInset;
    const QRectF exposed = WrappedTextLayout::exposedPart(painter, option);
    r.time.draw(painter, QPointF(rect.left(), top + (inner - r.time.exactHeight()) / 2), Qt::black, exposed);
    r.name.draw(painter, QPointF(rect.left() + kTimeWidth, top + (inner - r.name.exactHeight()) / 2), Qt::black,
                exposed);

    painter->save();
    painter->setFont(buttonFont());
    for (const Button& button : kButtons) {
        painter->setPen(button.destructive ? QColor(236, 39, 39) : QColor(15, 227, 189));
        painter->drawText(buttonRect(rect, button.tag), Qt::AlignCenter, QString::fromUtf16(button.title));
    }
    // The separator under the row.
    painter->fillRect(rect.left(), rect.bottom(), rect.width(), 1, QColor(0xE8, 0xE8, 0xE8));
    painter->restore();
}

QSize SubtitleExportCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {option.rect.width(), measure(index.row())};
}

bool SubtitleExportCell::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                     const QModelIndex& index)
{
    // Qt sends a double-click event in place of the second press, so it has to count as a press or
    // the second of two quick clicks would be lost.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        pressedRow_ = index.row();
        pressedTag_ = mouse->button() == Qt::LeftButton ? buttonAt(option.rect, mouse->position().toPoint()) : -1;
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const int tag = mouse->button() == Qt::LeftButton ? buttonAt(option.rect, mouse->position().toPoint()) : -1;
        // The tag is compared with 0 because `deleteTag` is 0 and a valid button; without that
        // test a press and release on empty space would match as -1 and -1.
        const bool click = tag >= 0 && tag == pressedTag_ && index.row() == pressedRow_;
        // Cleared before the callback runs, so the owner may replace the list from inside it
        // without finding a half-finished click.
        pressedRow_ = -1;
        pressedTag_ = -1;
        if (click && didSelectItem)
            didSelectItem(index.row(), tag);
        return true;
    }
    return false;
}
