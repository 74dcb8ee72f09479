#include "app/Page/History/SubtitleDetailAlertView.h"

#include "app/Page/History/AudioPlayerView.h"
#include "app/Page/View/AiInterviewCellMac.h"
#include "app/Store/HistoryStore.h"
#include "app/Tools/LayerView.h"
#include "platform/log/Log.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/Images.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

SubtitleDetailAlertView::SubtitleDetailAlertView(HistoryStore& store, QString documents, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , documents_(std::move(documents))
{
    contentView_ = new LayerView(this);
    contentView_->setBackgroundColor(QColor(Qt::white));
    contentView_->setCornerRadius(10);
    scrollView_ = makeTable();
    audioView_ = new AudioPlayerView(documents_, contentView_);
    audioView_->setFixedSize(460, 30);
    iconImg_ = new QLabel(contentView_);
    iconImg_->setFixedSize(25, 25);
    iconImg_->setPixmap(qm::Images::pixmap(QStringLiteral("share"), QSize(25, 25)));
    iconImg_->setCursor(Qt::PointingHandCursor);
    QPointer<SubtitleDetailAlertView> self(this);
    qm::ClickRecognizer::attach(iconImg_, [self] {
        if (self && self->didSelectItem)
            self->didSelectItem(1);
    });
    if (parent)
        setGeometry(parent->rect());
}

QScrollArea* SubtitleDetailAlertView::makeTable()
{
    auto* scroll = new QScrollArea(contentView_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget;
    rows->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    scroll->setWidget(rows);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

void SubtitleDetailAlertView::fillTable(QScrollArea* table, const std::function<void(int, AiInterviewCellMac&)>& bind,
                                        int count)
{
    auto* layout = static_cast<QVBoxLayout*>(table->widget()->layout());
    while (layout->count() > 1) {
        QLayoutItem* item = layout->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (int row = 0; row < count; ++row) {
        auto* cell = new AiInterviewCellMac(table->widget());
        bind(row, *cell);
        layout->insertWidget(row, cell);
    }
}

int SubtitleDetailAlertView::transcriptRowCount() const
{
    return scrollView_->widget()->layout()->count() - 1;
}

void SubtitleDetailAlertView::setHistory(const std::optional<HistoryRecord>& history)
{
    if (!history)
        return;
    history_ = history;
    loadRecordDetail();
}

void SubtitleDetailAlertView::loadRecordDetail()
{
    qm::Log::line(QStringLiteral("当时记录 0是自动回答：--")
                  + (history_->antoAnswerType == 0 ? QStringLiteral("true") : QStringLiteral("false")));
    dataArr = store_.fetchTranslations(history_->id.value_or(0));
    fillTable(scrollView_, [this](int row, AiInterviewCellMac& cell) { cell.setRecord(dataArr.at(row)); },
              dataArr.size());
    audioView_->loadAudio(history_->audioFileName);
}

void SubtitleDetailAlertView::close()
{
    audioView_->stopPlayback();
    hide();
    setParent(nullptr);
    deleteLater();
}

void SubtitleDetailAlertView::resizeEvent(QResizeEvent*)
{
    const int w = qRound(width() * 0.85);
    const int h = qRound(height() * 0.85);
    contentView_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    layoutPanel();
}

void SubtitleDetailAlertView::layoutPanel()
{
    const int w = contentView_->width();
    const int h = contentView_->height();
    scrollView_->setGeometry(0, 0, qMax(0, w - 50), qMax(0, h - 50));
    audioView_->move((w - 460) / 2, h - 20 - 30);
    iconImg_->move(w - 10 - 25, 15);
}

void SubtitleDetailAlertView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 51));
}

void SubtitleDetailAlertView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void SubtitleDetailAlertView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && !contentView_->geometry().contains(event->position().toPoint()))
        close();
}
