/*
 * Shows a growing list of rows and keeps the reader's place while row heights change under it.
 * Each update runs in the same order: note the distance from the end and, if the reader is further
 * up, an anchor row; then measure; then follow the end or restore the anchor. Heights come from
 * the delegate at the current viewport width, and the model only announces which rows exist or
 * changed. The scroll bar's signals drive the scroll-to-bottom button.
 */
#include "app/Page/AIInterviewPages/TranscriptTableView.h"

#include "app/Page/AIInterviewPages/TranscriptTableModel.h"
#include "app/Tools/RowTextSelector.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QScrollBar>

TranscriptTableView::TranscriptTableView(std::function<int()> rows, TranscriptCellDelegate::Binder binder, QWidget* parent)
    : QTableView(parent),
      rows_(std::move(rows)),
      model_(new TranscriptTableModel(this)),
      delegate_(new TranscriptCellDelegate(binder, this)),
      selector_(new RowTextSelector(this, [binder](int row) -> std::optional<RowTextSelector::Content> {
          // The binder is asked on each call, so the editor's text comes from the same source as
          // the painted row.
          const std::optional<TranscriptRow> shown = binder ? binder(row) : std::nullopt;
          if (!shown)
              return std::nullopt;
          return TranscriptCellDelegate::selectableContent(*shown);
      }))
{
    setModel(model_);
    setItemDelegate(delegate_);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    // Row heights are set by measureRows alone; the low minimum below keeps the header's default
    // from stretching short rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Scroll values must be pixels, because distanceFromBottom and the anchor arithmetic mix them
    // with row positions.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setAlternatingRowColors(false);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateScrollToBottomButton(); });
    // Growing content moves the maximum while the value stays put, so the value signal alone would
    // miss it.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateScrollToBottomButton(); });
}

void TranscriptTableView::setClipboard(qm::Clipboard* clipboard)
{
    selector_->setClipboard(clipboard);
}

void TranscriptTableView::setScrollToBottomButton(QAbstractButton* button)
{
    button_ = button;
    if (button_) {
        button_->hide();
        connect(button_, &QAbstractButton::clicked, this, [this] { scrollTableToBottom(); });
    }
}

int TranscriptTableView::distanceFromBottom() const
{
    const QScrollBar* bar = verticalScrollBar();
    return std::max(bar->maximum() - bar->value(), 0);
}

std::optional<TranscriptTableView::Anchor> TranscriptTableView::takeAnchor() const
{
    const int row = rowAt(0);
    // No row lies at the top edge, as in an empty table, so there is no place to keep.
    if (row < 0)
        return std::nullopt;
    // The offset is how much of the row is hidden above the edge: a row at viewport position -20
    // gives 20.
    return Anchor{row, -rowViewportPosition(row)};
}

void TranscriptTableView::measureRows(int first, int last)
{
    const int width = viewport()->width();
    for (int row = std::max(first, 0); row <= last; ++row) {
        setRowHeight(row, delegate_->measure(row, width));
        ++measurements_;
    }
}

void TranscriptTableView::followOrKeep(int distance, const std::optional<Anchor>& anchor)
{
    updateGeometries(); // the scroll range of the new heights, now rather than at the next event
    // The distance was taken before the update: with 10 left to the end the table follows, with 40
    // it holds its place.
    if (distance <= followTolerance) {
        scrollTableToBottom();
        return;
    }
    const int rows = model_->rowCount();
    if (anchor && rows > 0) {
        // Rows may have been removed since, so the anchor falls back to the last one. If the
        // anchor row now starts at 340 with offset 20, the scroll value becomes 360.
        const int row = std::min(anchor->row, rows - 1);
        verticalScrollBar()->setValue(verticalHeader()->sectionPosition(row) + anchor->offset);
    }
    updateScrollToBottomButton();
}

void TranscriptTableView::reload(int firstChanged)
{
    if (frozen_)
        return;
    // Taken before any row is added or measured, otherwise the new content itself would count as
    // distance from the end.
    const int distance = distanceFromBottom();
    const auto anchor = distance > followTolerance ? takeAnchor() : std::nullopt;
    const int rows = rows_ ? rows_() : 0;
    // The rows must exist in the model before their heights can be set.
    model_->resize(rows);
    // When rows were only removed, say firstChanged 10 with 7 left, this still drops the layouts
    // from row 7 on.
    delegate_->forgetRowsFrom(std::min(std::max(firstChanged, 0), rows));
    if (firstChanged < rows) {
        measureRows(firstChanged, rows - 1);
        model_->changed(std::max(firstChanged, 0), rows - 1);
    }
    followOrKeep(distance, anchor);
}

void TranscriptTableView::refreshRow(int row)
{
    if (frozen_ || row < 0 || row >= model_->rowCount())
        return;
    const int distance = distanceFromBottom();
    const auto anchor = distance > followTolerance ? takeAnchor() : std::nullopt;
    // Unlike reload, this leaves the kept layout in place, so a row growing at its end can build
    // on it.
    measureRows(row, row);
    model_->changed(row, row);
    followOrKeep(distance, anchor);
}

void TranscriptTableView::viewportWidthChanged()
{
    const int width = viewport()->width();
    // A change of height alone stops here; lastWidth_ starts at 0, so the first real width gets
    // through.
    if (width <= 0 || std::abs(width - lastWidth_) <= 0)
        return; // widths are whole pixels here: any move is more than half a point
    lastWidth_ = width;
    if (frozen_)
        return;
    const int distance = distanceFromBottom();
    const auto anchor = distance > followTolerance ? takeAnchor() : std::nullopt;
    measureRows(0, model_->rowCount() - 1);
    followOrKeep(distance, anchor);
}

void TranscriptTableView::scrollTableToBottom()
{
    if (frozen_)
        return;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    // Hidden directly, since setValue emits nothing when the bar is already at its maximum.
    if (button_)
        button_->hide();
}

void TranscriptTableView::updateScrollToBottomButton()
{
    if (!button_)
        return;
    const bool taller = verticalScrollBar()->maximum() > 0;
    button_->setVisible(distanceFromBottom() > followTolerance && taller);
}

void TranscriptTableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    viewportWidthChanged();
}
