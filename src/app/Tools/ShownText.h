#pragma once

#include <QString>

// How much of a text a painted row shows. Texts are kept at any length (an answer may stream
// megabytes, a line may come without a single break), but laying a text out costs the main thread
// its length, and more than its length for a run without a break. A row therefore shows at most
// `limit` characters of a text: a longer one is cut there and ends with "…". The whole text stays
// where it is kept: in the store, in an export, and in a copy from the row (the row editor is
// given the whole text beside the shown one).
class ShownText {
public:
    // Far above a long answer; a cut text is laid out, drawn and selected within a frame or two.
    static constexpr qsizetype limit = 5000;

    // `text` as a row shows it. A cut text that ends with `ending` (the mark of an answer cut off)
    // shows that ending after its "…", so that the mark is seen however long the text.
    static QString of(const QString& text, QStringView ending = {});
    // True when a row shows `text` cut.
    static bool cuts(const QString& text) { return text.size() > limit; }
};
