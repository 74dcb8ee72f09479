/*
 * Turns stored records into table rows of wrapped text. The view asks `sizeHint` for a height and
 * `paint` for the drawing; both go through `row`, which fetches the content from the callback,
 * lays its lines out and keeps the result, so measuring and painting share one layout.
 * `shownTexts` and `selectableContent` read the content afresh and bypass that cache. The cache
 * knows only row number and width, so `invalidate` has to run when the records behind the rows
 * change.
 */
#include "app/Page/History/SubtitleDetailCell.h"

#include "app/Engine/StreamingClient.h"
#include "app/Page/History/WrappedTextLayout.h"
#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "app/Tools/ShownText.h"

#include <QAbstractItemView>
#include <QPainter>
#include <memory>

namespace {

constexpr int kTop = 4;
constexpr int kSpacing = 4;
constexpr int kSide = 11;

const QString kQuestionPrefix = QStringLiteral("问题：");
const QString kAnswerPrefix = QStringLiteral("回答：");

} // namespace

// What it takes to measure and draw one row at one width. The content stays beside the layouts
// because `paint` takes the colours and `thirdShown` from it.
struct SubtitleDetailCell::Row {
    Row(const Content& content, int width)
        : width(width)
        , content(content)
    {
        // A table 400 wide leaves 378 for the text; the floor of 1 keeps the line width positive
        // when the table is 22 wide or less.
        const int textWidth = std::max(width - 2 * kSide, 1);
        const QFont& font = systemFont15();
        first = std::make_unique<WrappedTextLayout>(content.first.shown(), font, textWidth);
        if (content.second)
            second = std::make_unique<WrappedTextLayout>(content.second->shown(), font, textWidth);
        // Laid out even when `thirdShown` is false, as its height holds the place of the missing
        // answer.
        third = std::make_unique<WrappedTextLayout>(content.third.shown(), font, textWidth);
        // Three lines of 18 with an answer give 4 + 18 + 4 + 18 + 4 + 18 + 11 = 77; no second line
        // and no answer give 4 + 18 + 4 + 18 + 1 = 45. `paint` has to step down by the same
        // amounts.
        height = kTop + first->height() + (second ? kSpacing + second->height() : 0) + kSpacing + third->height()
            + content.bottomGap;
    }
    int width;
    Content content;
    std::unique_ptr<WrappedTextLayout> first;
    std::unique_ptr<WrappedTextLayout> second;
    std::unique_ptr<WrappedTextLayout> third;
    int height = 0;
};

QString SubtitleDetailCell::Line::shown() const
{
    return prefix + ShownText::of(text, StreamingClient::cutOffMarker);
}

SubtitleDetailCell::Content SubtitleDetailCell::ofRecord(const TranslationDetailRecord& record)
{
    const bool answered = !record.aiResultText.isEmpty();
    Content c;
    c.first = {answered ? kQuestionPrefix : QString(), record.sourceText};
    c.firstColor = Qt::black;
    if (!record.resultText.isEmpty())
        c.second = Line{QString(), record.resultText};
    c.secondColor = Qt::black;
    c.third = {kAnswerPrefix, record.aiResultText};
    c.thirdColor = themeColor();
    c.thirdShown = answered;
    c.bottomGap = answered ? 11 : 1;
    return c;
}

SubtitleDetailCell::Content SubtitleDetailCell::ofResponse(const AIResponseDetailRecord& response)
{
    Content c;
    c.first = {kQuestionPrefix, response.aiQuestionText};
    c.firstColor = Qt::black;
    if (!response.aiResultText.isEmpty())
        c.second = Line{kAnswerPrefix, response.aiResultText};
    c.secondColor = themeColor();
    // The third line stays empty here, yet `Row` still counts it and its spacing in the height.
    c.thirdShown = false;
    c.bottomGap = 1;
    return c;
}

SubtitleDetailCell::SubtitleDetailCell(std::function<Content(int row)> content, QObject* parent)
    : QStyledItemDelegate(parent)
    , content_(std::move(content))
    , rows_(1000) // a few screenfuls; rows scrolled far away are laid out again when they return
{
}

SubtitleDetailCell::~SubtitleDetailCell() = default;

// The reference belongs to the cache: it holds until a later call lays out another row, which may
// evict this one, or until `invalidate`. A row has one entry, so asking for it at two widths in
// turn lays it out again each time.
const SubtitleDetailCell::Row& SubtitleDetailCell::row(int row, int width) const
{
    if (const Row* cached = rows_.object(row); cached && cached->width == width)
        return *cached;
    auto* made = new Row(content_(row), width);
    // `QCache` takes ownership and deletes an older layout of the same row. An entry costs 1
    // against the limit of 1000, so the new one survives its own insertion and can be returned.
    rows_.insert(row, made);
    return *made;
}

int SubtitleDetailCell::measure(int row, int width) const
{
    return this->row(row, width).height;
}

void SubtitleDetailCell::invalidate()
{
    rows_.clear();
}

QStringList SubtitleDetailCell::shownTexts(int row) const
{
    const Content c = content_(row);
    QStringList texts{c.first.shown()};
    if (c.second)
        texts << c.second->shown();
    if (c.thirdShown)
        texts << c.third.shown();
    return texts;
}

RowTextSelector::Content SubtitleDetailCell::selectableContent(int row) const
{
    const Content c = content_(row);
    RowTextSelector::Content content;
    content.font = systemFont15();
    content.wrap = QTextOption::WrapAtWordBoundaryOrAnywhere;
    content.margins = QMargins(kSide, kTop, kSide, 0);
    // The prefix in the line's own colour: one run of text, as painted.
    const auto paragraph = [](const Line& line, const QColor& color, int spacing) {
        return RowTextSelector::Paragraph{line.prefix, color, ShownText::of(line.text, StreamingClient::cutOffMarker), color, spacing,
                                          ShownText::cuts(line.text) ? line.text : QString()};
    };
    // No spacing above the first paragraph, since the top margin already places it; the later ones
    // repeat the steps of `paint`.
    content.paragraphs.append(paragraph(c.first, c.firstColor, 0));
    if (c.second)
        content.paragraphs.append(paragraph(*c.second, c.secondColor, kSpacing));
    if (c.thirdShown)
        content.paragraphs.append(paragraph(c.third, c.thirdColor, kSpacing));
    return content;
}

void SubtitleDetailCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (RowTextSelector::covers(qobject_cast<const QAbstractItemView*>(option.widget), index.row()))
        return; // the editor over the row shows its text
    const Row& r = row(index.row(), option.rect.width());
    const QRectF exposed = WrappedTextLayout::exposedPart(painter, option);
    // A null rectangle would reach the text layout as "no clip" and draw all lines, so a row with
    // nothing exposed has to stop here.
    if (exposed.isEmpty())
        return;
    const int x = option.rect.left() + kSide;
    int y = option.rect.top() + kTop;
    r.first->draw(painter, QPointF(x, y), r.content.firstColor, exposed);
    y += r.first->height() + kSpacing;
    if (r.second) {
        r.second->draw(painter, QPointF(x, y), r.content.secondColor, exposed);
        y += r.second->height() + kSpacing;
    }
    if (r.content.thirdShown)
        r.third->draw(painter, QPointF(x, y), r.content.thirdColor, exposed);
}

QSize SubtitleDetailCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {option.rect.width(), measure(index.row(), option.rect.width())};
}
