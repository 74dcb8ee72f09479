#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringView>
#include <memory>
#include <vector>

class QPainter;
class QRectF;
class QTextLayout;
class QPointF;

// One wrapping text of a live-window row, laid out at one width in one font exactly as the
// window's labels lay it out (an optional coloured prefix, line breaks kept, runs of spaces kept),
// except that a word wider than a whole line breaks where the line ends rather than running out
// of the row.
// The text is kept in chunks of whole lines: text appended at the end lays out only the last few
// lines again, so a text that keeps growing costs the length of each new piece, not of the whole.
// Only the chunks that were painted last keep their glyphs; the others keep their text and height.
//
// Main thread only (it lays out with the GUI's fonts).
class RowTextLayout {
public:
    // How the lines follow each other: as in a rich-text label (each line as high as its font's
    // full line spacing) or as in a plain-text label (the leading only between lines).
    enum class Spacing { RichLabel, PlainLabel };

    RowTextLayout(const QFont& font, Spacing spacing);
    ~RowTextLayout();
    RowTextLayout(const RowTextLayout&) = delete;
    RowTextLayout& operator=(const RowTextLayout&) = delete;

    // Replaces the whole text; `prefix` is drawn in `prefixColor`, the rest in the painter's pen.
    void setText(const QString& prefix, const QColor& prefixColor, QStringView text);
    // Adds `more` at the end of the text.
    void append(QStringView more);
    // True when `text` is the current text with something (or nothing) added at its end, judged
    // by the last lines only: for texts that only ever grow at their end.
    bool grewFrom(QStringView text) const;
    // Lays everything out again when the width differs.
    void setWidth(int width);

    int width() const { return width_; }
    // The text without the prefix.
    qsizetype length() const { return length_; }
    const QString& prefix() const { return prefix_; }
    QString text() const;
    // The height in whole pixels, as the label reports it for this width (0 for no text at all).
    int height() const;
    int lineCount() const;

    // Draws the lines that meet `exposed` (in the painter's coordinates) with the text's top left
    // corner at `topLeft`.
    void draw(QPainter* painter, const QPointF& topLeft, const QRectF& exposed) const;

    // How many characters all layouts of this kind laid out so far in the process: what measuring
    // and painting rows cost, for the tests that hold it to the rows' shown texts.
    static qint64 charactersLaidOut();

    // At most this many lines are laid out again for a piece added at the end (plus the piece).
    static constexpr int tailLines = 16;

private:
    struct Chunk;
    struct Metrics;
    std::unique_ptr<QTextLayout> layOut(const QString& text, int prefixLength, Metrics* metrics) const;
    void relayoutTail();
    void rebuild(const QString& all);
    QTextLayout& realise(const Chunk& chunk) const;

    QFont font_;
    Spacing spacing_;
    QString prefix_;
    QColor prefixColor_;
    int width_ = 0;
    qsizetype length_ = 0;
    std::vector<std::unique_ptr<Chunk>> chunks_; // never empty once a text was set
    mutable unsigned long long drawTick_ = 0;
};
