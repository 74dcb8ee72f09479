#pragma once

#include <QFont>
#include <QString>
#include <QTextLayout>

class QPainter;
class QStyleOptionViewItem;

// One block of wrapped plain text laid out once at a width and then only drawn: the rows of the
// history tables keep one per text, so painting a row never lays its text out again. Lines fall
// where a word-wrapping label would put them (lines on whole pixels, the font's leading between
// them), so a painted row looks like the label it stands for.
//
// Main thread only; a value owned by the row cache that holds it.
class WrappedTextLayout {
public:
    WrappedTextLayout() = default;
    // Lays `text` out in `font` at `width` (word wrap, breaking inside a word only where it must).
    WrappedTextLayout(const QString& text, const QFont& font, int width);
    WrappedTextLayout(const WrappedTextLayout&) = delete;
    WrappedTextLayout& operator=(const WrappedTextLayout&) = delete;

    // The height of all lines together, in whole pixels (one line's height for an empty text).
    int height() const { return height_; }
    // The same before rounding up: a label centres its text on this height.
    qreal exactHeight() const { return exactHeight_; }
    int width() const { return width_; }
    QString text() const;
    int lineCount() const { return layout_.lineCount(); }

    // Draws the lines in `color` with their top-left at `topLeft`; only those that meet `exposed`
    // (in the painter's coordinates) when it is given.
    void draw(QPainter* painter, const QPointF& topLeft, const QColor& color, const QRectF& exposed = {}) const;

    // The part of the row `option` describes that a delegate's paint on `painter` exposes: the
    // row within the view's viewport and the painter's clip. Lines outside it need no drawing.
    static QRectF exposedPart(const QPainter* painter, const QStyleOptionViewItem& option);

    // How many characters all layouts of this kind laid out so far in the process: what measuring
    // and painting rows cost, for the tests that hold it to the rows' shown texts.
    static qint64 charactersLaidOut();

private:
    QTextLayout layout_;
    qreal exactHeight_ = 0;
    int height_ = 0;
    int width_ = 0;
};
