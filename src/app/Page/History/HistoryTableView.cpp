#include "app/Page/History/HistoryTableView.h"

#include "app/Page/History/HistoryRowsModel.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>

HistoryTableView::HistoryTableView(std::function<QString(int row)> text, Measure measure, int estimatedRowHeight,
                                   QWidget* parent)
    : QTableView(parent)
    , model_(new HistoryRowsModel(std::move(text), this))
    , measure_(std::move(measure))
{
    setModel(model_);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(std::max(estimatedRowHeight, 1));
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { measureVisibleRows(); });
}

void HistoryTableView::reset(int rows)
{
    // Resetting the model gives every row the estimated height again.
    model_->reset(rows);
    measuredAt_.assign(size_t(std::max(rows, 0)), 0);
    measureVisibleRows();
}

void HistoryTableView::appendRows(int rows)
{
    if (rows <= model_->rowCount())
        return;
    model_->grow(rows);
    measuredAt_.resize(size_t(rows), 0);
    measureVisibleRows();
}

void HistoryTableView::measureVisibleRows()
{
    const int width = viewport()->width();
    const int rows = model_->rowCount();
    if (measuring_ || width <= 0 || rows == 0)
        return;
    measuring_ = true;
    const int first = std::max(rowAt(0), 0);
    const int bottom = viewport()->height();
    // Walks down from the first row on screen, adding up the heights as they are measured, so
    // that rows grown or shrunk above take their place before the next one is looked at.
    int y = rowViewportPosition(first);
    for (int row = first; row < rows && y < bottom; ++row) {
        if (measuredAt_[size_t(row)] != width) {
            measuredAt_[size_t(row)] = width;
            ++measurements_;
            const int height = std::max(measure_(row, width), 1);
            if (height != rowHeight(row))
                setRowHeight(row, height);
        }
        y += rowHeight(row);
    }
    measuring_ = false;
}

QRect HistoryTableView::rowRect(int row)
{
    if (row < 0 || row >= model_->rowCount())
        return {};
    measureVisibleRows();
    return visualRect(model_->index(row, 0));
}

void HistoryTableView::scrollToRow(int row)
{
    if (row < 0 || row >= model_->rowCount())
        return;
    executeDelayedItemsLayout(); // the scroll range of the new rows, now rather than at the next event
    // Rows measured on the way may grow: a second pass keeps the row in view.
    for (int pass = 0; pass < 2; ++pass) {
        scrollTo(model_->index(row, 0));
        measureVisibleRows();
        updateGeometries();
    }
}

void HistoryTableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    measureVisibleRows();
}

bool HistoryTableView::viewportEvent(QEvent* event)
{
    const bool handled = QTableView::viewportEvent(event);
    // The viewport narrows when the scroll bar appears: the rows on screen wrap anew.
    if (event->type() == QEvent::Resize)
        measureVisibleRows();
    return handled;
}
