#pragma once

#include <QTableView>
#include <functional>
#include <vector>

class HistoryRowsModel;

// A table of self-sizing rows for long lists (the interviews of the history list, the lines of an
// interview): one column, rows painted by a delegate, nothing selectable. Only the rows on screen
// are measured: a row that has not been seen yet stands at the estimated height, and is measured
// when it scrolls into view or the width changes. Opening or resetting a table of 10,000 rows
// therefore costs what its first screenful costs.
//
// Main thread only. A child of its panel; owns its model. The delegate belongs to the caller.
class HistoryTableView final : public QTableView {
    Q_OBJECT
public:
    // The height of `row` laid out at `width`.
    using Measure = std::function<int(int row, int width)>;

    HistoryTableView(std::function<QString(int row)> text, Measure measure, int estimatedRowHeight,
                     QWidget* parent = nullptr);

    HistoryRowsModel* rowsModel() const { return model_; }
    // Shows `rows` rows from the owner's list, all of them measured anew.
    void reset(int rows);
    // The owner's list grew to `rows` at its end; the rows before keep their heights.
    void appendRows(int rows);
    // Measures the rows on screen that are not measured at the current width.
    void measureVisibleRows();
    // How many rows were measured so far (for the tests of what is measured when).
    int measurements() const { return measurements_; }
    // The area of `row` in the viewport's coordinates, measured first; empty when out of range.
    QRect rowRect(int row);
    // Scrolls until `row` is wholly on screen (as far as the viewport allows).
    void scrollToRow(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    HistoryRowsModel* model_;
    Measure measure_;
    std::vector<int> measuredAt_; // the width each row was measured at; 0 when never
    int measurements_ = 0;
    bool measuring_ = false;
};
