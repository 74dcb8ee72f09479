#include "app/Page/AIInterviewPages/RowTextLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace {

qint64 laidOut = 0; // main thread only, as the layouts

// The labels keep line breaks as line separators inside one paragraph; so does the layout.
QString laidOutChars(QStringView text)
{
    QString out = text.toString();
    out.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
    return out;
}

} // namespace

// A run of whole lines. Only the last chunk (the tail) is ever laid out again for appended text.
struct RowTextLayout::Chunk {
    QString text;          // the laid-out characters; the first chunk starts with the prefix
    int prefixLength = 0;  // characters of the prefix at the start of `text`
    int lines = 0;
    int advance = 0;       // from the chunk's top to the top of the line after its last one
    int lastAdvance = 0;   // the last line's advance
    qreal lastHeight = 0;  // the last line's own height
    mutable std::unique_ptr<QTextLayout> layout; // null while not needed
    mutable unsigned long long lastDrawn = 0;
};

struct RowTextLayout::Metrics {
    std::vector<int> advances; // per line
    std::vector<int> starts;   // text position of each line
    qreal lastHeight = 0;
};

RowTextLayout::RowTextLayout(const QFont& font, Spacing spacing) : font_(font), spacing_(spacing) {}

RowTextLayout::~RowTextLayout() = default;

std::unique_ptr<QTextLayout> RowTextLayout::layOut(const QString& text, int prefixLength, Metrics* metrics) const
{
    auto layout = std::make_unique<QTextLayout>(text, font_);
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    laidOut += text.size();
    if (prefixLength > 0) {
        QTextLayout::FormatRange range;
        range.start = 0;
        range.length = prefixLength;
        range.format.setForeground(prefixColor_);
        layout->setFormats({range});
    }
    // A rich-text label gives every line its font's whole line spacing, rounded up; a plain one
    // puts the font's leading between lines only and starts each line on a whole pixel.
    const qreal leading = QFontMetricsF(font_).leading();
    layout->beginLayout();
    int y = 0;
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        if (spacing_ == Spacing::RichLabel)
            line.setLeadingIncluded(true);
        line.setLineWidth(std::max(width_, 0));
        line.setPosition(QPointF(0, y));
        const qreal own = line.ascent() + line.descent();
        const int advance = spacing_ == Spacing::RichLabel ? int(std::ceil(own + line.leading()))
                                                           : int(std::ceil(own + leading));
        if (metrics) {
            metrics->advances.push_back(advance);
            metrics->starts.push_back(line.textStart());
            metrics->lastHeight = spacing_ == Spacing::RichLabel ? advance : own;
        }
        y += advance;
    }
    layout->endLayout();
    return layout;
}

void RowTextLayout::setText(const QString& prefix, const QColor& prefixColor, QStringView text)
{
    prefix_ = prefix;
    prefixColor_ = prefixColor;
    length_ = text.size();
    rebuild(laidOutChars(prefix) + laidOutChars(text));
}

void RowTextLayout::rebuild(const QString& all)
{
    chunks_.clear();
    auto tail = std::make_unique<Chunk>();
    tail->text = all;
    tail->prefixLength = int(prefix_.size());
    chunks_.push_back(std::move(tail));
    relayoutTail();
}

void RowTextLayout::append(QStringView more)
{
    if (chunks_.empty()) {
        setText(QString(), prefixColor_, more);
        return;
    }
    if (more.isEmpty())
        return;
    chunks_.back()->text += laidOutChars(more);
    length_ += more.size();
    relayoutTail();
}

// Lays the tail out again; when it has grown past `tailLines` lines, all but its last two lines
// become chunks of their own (laid out again only when painted), so the next piece lays out
// little. Wrapping is greedy, so the lines before a line start stay the same whatever follows.
void RowTextLayout::relayoutTail()
{
    Chunk& tail = *chunks_.back();
    Metrics m;
    tail.layout = layOut(tail.text, tail.prefixLength, &m);
    const int lines = int(m.advances.size());
    if (lines <= tailLines) {
        tail.lines = lines;
        tail.advance = 0;
        for (int a : m.advances)
            tail.advance += a;
        tail.lastAdvance = m.advances.empty() ? 0 : m.advances.back();
        tail.lastHeight = m.advances.empty() ? 0 : m.lastHeight;
        return;
    }
    std::unique_ptr<Chunk> old = std::move(chunks_.back());
    chunks_.pop_back();
    const int keep = 2;
    const int frozenLines = lines - keep;
    for (int first = 0; first < frozenLines; first += tailLines) {
        const int last = std::min(first + tailLines, frozenLines); // one past
        auto chunk = std::make_unique<Chunk>();
        const int start = m.starts[std::size_t(first)];
        const int end = m.starts[std::size_t(last)];
        chunk->text = old->text.mid(start, end - start);
        chunk->prefixLength = std::clamp(old->prefixLength - start, 0, end - start);
        chunk->lines = last - first;
        for (int i = first; i < last; ++i)
            chunk->advance += m.advances[std::size_t(i)];
        chunk->lastAdvance = m.advances[std::size_t(last - 1)];
        chunk->lastHeight = chunk->lastAdvance;
        chunks_.push_back(std::move(chunk));
    }
    auto rest = std::make_unique<Chunk>();
    const int start = m.starts[std::size_t(frozenLines)];
    rest->text = old->text.mid(start);
    rest->prefixLength = std::clamp(old->prefixLength - start, 0, int(rest->text.size()));
    chunks_.push_back(std::move(rest));
    relayoutTail();
}

bool RowTextLayout::grewFrom(QStringView text) const
{
    if (chunks_.empty() || text.size() < length_)
        return false;
    // The tail's characters must be where they were; the chunks before it never change.
    const Chunk& tail = *chunks_.back();
    const qsizetype tailText = tail.text.size() - tail.prefixLength;
    const qsizetype from = length_ - tailText;
    if (from < 0)
        return false;
    for (qsizetype i = 0; i < tailText; ++i) {
        QChar c = text[from + i];
        if (c == QLatin1Char('\n'))
            c = QChar(QChar::LineSeparator);
        if (c != tail.text[tail.prefixLength + i])
            return false;
    }
    return true;
}

void RowTextLayout::setWidth(int width)
{
    if (width == width_)
        return;
    width_ = width;
    if (chunks_.empty())
        return;
    QString all;
    for (const auto& chunk : chunks_)
        all += chunk->text;
    rebuild(all);
}

QString RowTextLayout::text() const
{
    QString all;
    for (const auto& chunk : chunks_)
        all += QStringView(chunk->text).mid(chunk->prefixLength);
    all.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    return all;
}

int RowTextLayout::height() const
{
    if (chunks_.empty())
        return 0;
    qreal h = 0;
    for (const auto& chunk : chunks_)
        h += chunk->advance;
    // The last line counts with its own height: the spacing after it belongs to no line.
    const Chunk& tail = *chunks_.back();
    h += tail.lastHeight - tail.lastAdvance;
    return int(std::ceil(h));
}

int RowTextLayout::lineCount() const
{
    int n = 0;
    for (const auto& chunk : chunks_)
        n += chunk->lines;
    return n;
}

QTextLayout& RowTextLayout::realise(const Chunk& chunk) const
{
    if (!chunk.layout)
        chunk.layout = layOut(chunk.text, chunk.prefixLength, nullptr);
    return *chunk.layout;
}

void RowTextLayout::draw(QPainter* painter, const QPointF& topLeft, const QRectF& exposed) const
{
    ++drawTick_;
    qreal top = topLeft.y();
    for (const auto& chunk : chunks_) {
        const qreal bottom = top + chunk->advance;
        if (bottom >= exposed.top() && top <= exposed.bottom()) {
            realise(*chunk).draw(painter, QPointF(topLeft.x(), top), {}, exposed);
            chunk->lastDrawn = drawTick_;
        }
        top = bottom;
        if (top > exposed.bottom())
            break;
    }
    // Chunks out of sight give their glyphs back; the tail keeps its own for the next piece.
    for (std::size_t i = 0; i + 1 < chunks_.size(); ++i) {
        const Chunk& chunk = *chunks_[i];
        if (chunk.layout && chunk.lastDrawn + 2 < drawTick_)
            chunk.layout.reset();
    }
}

qint64 RowTextLayout::charactersLaidOut()
{
    return laidOut;
}
