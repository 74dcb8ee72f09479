#pragma once

#include "app/Page/AIInterviewPages/TranscriptCellDelegate.h"

#include <QPointer>
#include <QTableView>
#include <optional>

class QAbstractButton;
class RowTextSelector;
class TranscriptTableModel;
namespace qm {
class Clipboard;
}

// One table of the live window (the transcript or the answers): one column of self-sizing rows
// that keeps up with text arriving while the user reads. Each update measures the distance of
// the visible bottom from the end first: within the follow tolerance the table follows the
// newest text to the end; further up it keeps the first visible row where it was and offers the
// scroll-to-bottom button. Row heights are measured once per width change and once per changed
// row; a refresh of the growing row touches that row only. A press on a row opens a selectable
// editor over it, so its text can be selected and copied.
//
// Main thread only. A child of its pane; owns its model and delegate; the button belongs to the
// window.
class TranscriptTableView final : public QTableView {
    Q_OBJECT
public:
    static constexpr int followTolerance = 16;

    // `rows` answers how many rows the table has now; `binder` tells what one row shows.
    TranscriptTableView(std::function<int()> rows, TranscriptCellDelegate::Binder binder, QWidget* parent = nullptr);

    // Where a row's copied text goes (the desktop's clipboard by default).
    void setClipboard(qm::Clipboard* clipboard);
    RowTextSelector* textSelector() const { return selector_; }

    // The button that scrolls to the end; shown and hidden by the table.
    void setScrollToBottomButton(QAbstractButton* button);
    // Once frozen (the window is closing) the table neither reloads nor scrolls.
    void setFrozen(bool frozen) { frozen_ = frozen; }

    // Rows were added or removed, and rows from `firstChanged` on show something else: measures
    // those rows, then follows or keeps the reader's place.
    void reload(int firstChanged);
    // Only `row` changed: measures it alone, then follows or keeps the reader's place.
    void refreshRow(int row);
    // Re-fits every row when the width moved by more than half a point.
    void viewportWidthChanged();
    // Scrolls to the end and hides the button.
    void scrollTableToBottom();
    void updateScrollToBottomButton();

    // How far the bottom of the visible area lies above the end of the content (never negative).
    int distanceFromBottom() const;
    int lastViewportWidth() const { return lastWidth_; }
    TranscriptTableModel* transcriptModel() const { return model_; }
    TranscriptCellDelegate* cellDelegate() const { return delegate_; }
    // How many row measurements were made so far (for the tests of what is measured when).
    int measurements() const { return measurements_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Anchor {
        int row;
        int offset;
    };
    std::optional<Anchor> takeAnchor() const;
    void measureRows(int first, int last);
    // Follows the end when `distance` was within the tolerance, else restores `anchor`.
    void followOrKeep(int distance, const std::optional<Anchor>& anchor);

    std::function<int()> rows_;
    TranscriptTableModel* model_;
    TranscriptCellDelegate* delegate_;
    RowTextSelector* selector_;
    QPointer<QAbstractButton> button_;
    int lastWidth_ = 0;
    int measurements_ = 0;
    bool frozen_ = false;
};
