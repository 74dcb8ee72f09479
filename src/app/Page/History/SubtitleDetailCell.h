#pragma once

#include "app/Store/AIResponseDetailRecord.h"
#include "app/Store/TranslationDetailRecord.h"
#include "app/Tools/RowTextSelector.h"

#include <QCache>
#include <QColor>
#include <QStyledItemDelegate>
#include <functional>

// Draws the rows of the detail pop-ups' tables: a stored transcript line (its text, its
// translation and the answer generated for it) or a question sent with its answer, line under
// line in the way the transcript cells show them (4 from the top, 4 between lines, 11 from the
// sides, 11 below the last line or 1 when there is no answer; a missing answer keeps its line's
// place). The lines of a row are laid out once per width and kept. A text longer than a row shows
// (see `ShownText`) is laid out cut; the row's editor gets the whole text beside the cut one, so
// that a copy holds all of it.
//
// Main thread only; owned by the pop-up whose table it draws.
class SubtitleDetailCell final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // One line of a row: a prefix ("问题：", "回答：" or none) and the stored text after it, which
    // is kept as stored (shared, not copied) and cut only where it is shown.
    struct Line {
        QString prefix;
        QString text;
        // The line as the row shows it.
        QString shown() const;
    };
    // What one row shows, top to bottom.
    struct Content {
        Line first;
        QColor firstColor;
        std::optional<Line> second; // none: the second line is left out
        QColor secondColor;
        Line third;
        QColor thirdColor;
        bool thirdShown = false; // a hidden third line keeps its place
        int bottomGap = 11;
    };
    static Content ofRecord(const TranslationDetailRecord& record);
    static Content ofResponse(const AIResponseDetailRecord& response);

    explicit SubtitleDetailCell(std::function<Content(int row)> content, QObject* parent = nullptr);
    ~SubtitleDetailCell() override;

    // The height of `row` at the table width `width`.
    int measure(int row, int width) const;
    // Forgets every laid-out row (the rows were replaced).
    void invalidate();
    // The texts of `row` as drawn (hidden lines left out, long ones cut), for the tests of what a
    // row shows.
    QStringList shownTexts(int row) const;
    // What the editor that lets the user select a row's text shows: the row's shown texts where
    // this cell paints them.
    RowTextSelector::Content selectableContent(int row) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    struct Row;
    const Row& row(int row, int width) const;

    std::function<Content(int)> content_;
    mutable QCache<int, Row> rows_;
};
