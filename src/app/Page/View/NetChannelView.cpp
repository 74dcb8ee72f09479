/*
 * Drives the line chooser from the fetched list to the saved pick. handleHostList fills
 * hostArrList_, then rebuilds the cards, lays them out and starts a speed test, in that order,
 * since each step uses what the one before left. Lines and cards run in parallel: one index names
 * the same line in hostArrList_, deviceButtons_ and, during a test, results_, and the saved pick
 * is such an index too. A probe's reply is written into the line's map and copied from there to
 * its card, while finishSpeedTest settles the lines that got no time. currentSpeedTestID_ decides
 * whether a reply still counts.
 */
#include "app/Page/View/NetChannelView.h"

#include "app/Backend/HttpDatas.h"
#include "app/Backend/JsonText.h"
#include "app/Backend/NetChannelList.h"
#include "app/Page/View/ChannelButtonView.h"
#include "app/Page/View/ChannelSelectionGroup.h"
#include "app/Tools/Colors.h"
#include "platform/defaults/AppConfig.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/ui/Images.h"
#include "platform/ui/OnScreen.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace {

const QString kSpeed = QStringLiteral("speed");
const QString kColor = QStringLiteral("color");
const QString kHost = QStringLiteral("host");
const QString kName = QStringLiteral("name");

// Only a value stored as a string counts. QVariant's own conversion would also turn a number into
// text, so a host given as 5 would pass for the host "5".
std::optional<QString> stringOf(const QVariantMap& line, const QString& key)
{
    const QVariant v = line.value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<QColor> colourOf(const QVariantMap& line)
{
    const QVariant v = line.value(kColor);
    if (v.typeId() == QMetaType::QColor)
        return v.value<QColor>();
    return std::nullopt;
}

} // namespace

NetChannelView::NetChannelView(QWidget* parent)
    : NetChannelView(ShellServices::shared(),
                     QUrl(QStringLiteral("https://") + qm::AppConfig::shared().staticFileHost
                          + QStringLiteral("/meeting-network.json")),
                     qm::AppConfig::shared().chinaBackendHost, parent)
{
}

// Only the cards are set up here; `apiBaseURL` stays untouched until the list request has been
// answered and rebuildChannelButtons applies a line.
NetChannelView::NetChannelView(ShellServices services, const QUrl& listUrl, const QString& chinaHost, QWidget* parent)
    : QWidget(parent)
    , services_(services)
    , listUrl_(listUrl)
    , chinaHost_(chinaHost)
    , hostArrList_(defaultHostList(chinaHost))
    , network_(new QNetworkAccessManager(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The built-in line stands in, waiting for its test, until the list arrives: the page shows
    // its chooser from its first frame instead of an empty strip that fills in later.
    for (QVariantMap& line : hostArrList_)
        line.insert(kSpeed, QStringLiteral("测速中"));
    // The list holds just the built-in line at this point, so a saved index of 2 reads as 0 here.
    // Nothing is written back, and the 2 is found again once a longer list arrives.
    showChannelButtons(savedChannelIndex());
    // Asked once a window is on screen: the first request brings up the network stack (its TLS
    // library), which the window this view is built for need not wait for.
    qm::OnScreen::whenAWindowIsShown(this, [this] { loadHostList(); });
}

NetChannelView::~NetChannelView() = default;

QColor NetChannelView::systemGray()
{
    return QColor(142, 142, 147);
}

QList<QVariantMap> NetChannelView::defaultHostList(const QString& chinaHost)
{
    return {QVariantMap{{QStringLiteral("type"), 1},
                        {kName, QStringLiteral("自动线路")},
                        {kHost, QStringLiteral("https://") + chinaHost},
                        {QStringLiteral("sort"), 1},
                        {kSpeed, QString()},
                        {kColor, systemGray()}}};
}

std::optional<QString> NetChannelView::normalizedHostBase(const std::optional<QString>& host)
{
    return NetChannelList::normalizedHostBase(host);
}

// The unusable values are sorted out first; a negative time would otherwise pass the test for
// below 100 and look fast. Each limit belongs to the slower band: 99.9 is green, 100 yellow, 300
// brown and 800 red.
QColor NetChannelView::latencyColor(double ms)
{
    if (std::isnan(ms) || ms < 0 || ms >= 800)
        return colorFromHex(0xFF4B44);
    if (ms < 100)
        return colorFromHex(0x81DD52);
    if (ms < 300)
        return colorFromHex(0xFFCC66);
    return colorFromHex(0xAA5200);
}

QString NetChannelView::speedText(double ms)
{
    return QString::asprintf("%.0fms", ms);
}

QString NetChannelView::chinaBase() const
{
    return QStringLiteral("https://") + chinaHost_;
}

void NetChannelView::loadHostList()
{
    // A new id at once, before the reply is in, cuts off a test still running: its late results
    // would otherwise land on cards that are about to be replaced.
    currentSpeedTestID_ = QUuid::createUuid();
    // The request may outlive the chooser, so the callback holds a guarded pointer that turns null
    // when the widget is destroyed.
    QPointer<NetChannelView> self(this);
    services_.http.request(listUrl_.toString(), HttpDatas::Method::Get, std::nullopt,
                           [self](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>&) {
                               if (self)
                                   self->handleHostList(state, reply);
                           });
}

void NetChannelView::handleHostList(ResponseState state, const std::optional<QJsonValue>& reply)
{
    // A failed request keeps the lines already held, so a reload without network does not throw
    // away a list fetched earlier; showingDefaultList_ then keeps its value as well.
    if (state != ResponseState::Success) {
        if (hostArrList_.isEmpty()) {
            hostArrList_ = defaultHostList(chinaHost_);
            showingDefaultList_ = true;
        }
    } else {
        const QList<QVariantMap> lines = NetChannelList::linesFrom(reply);
        // A successful reply without a usable line counts as no list: the built-in line is shown
        // and the flag keeps the saved pick from being overwritten.
        showingDefaultList_ = lines.isEmpty();
        hostArrList_ = showingDefaultList_ ? defaultHostList(chinaHost_) : lines;
    }
    // Both entries are overwritten on every line, so a time or colour left from an earlier run, or
    // sent along with the list, never shows as a measurement.
    for (QVariantMap& line : hostArrList_) {
        line.insert(kSpeed, QStringLiteral("测速中"));
        line.insert(kColor, systemGray());
    }
    rebuildChannelButtons();
    layoutChannelButtons();
    runSpeedTest();
}

void NetChannelView::rebuildChannelButtons()
{
    if (hostArrList_.isEmpty())
        return;
    // Already limited to the current list: a saved 5 with three lines gives 0, and for a fetched
    // list that 0 is then saved in its place.
    const int index = savedChannelIndex();
    // The built-in list stands in for a list that could not be had: clamping the saved choice to
    // it and writing that back would lose the user's line on every start without network.
    if (!showingDefaultList_)
        saveChannelIndex(index);
    applyChannel(index);
    showChannelButtons(index);
}

void NetChannelView::showChannelButtons(int index)
{
    // The old group lets go of its cards before they are deleted, and the new group is built for
    // the new cards only.
    if (deviceSelectionGroup_)
        deviceSelectionGroup_->removeAll();
    for (ChannelButtonView* card : deviceButtons_) {
        // deleteLater waits for the event loop, so the old card is hidden right away; until then
        // it would still be drawn among the new ones.
        card->hide();
        card->deleteLater();
    }
    deviceButtons_.clear();

    auto group = std::make_shared<ChannelSelectionGroup>(index);
    for (const QVariantMap& line : hostArrList_) {
        auto* card = new ChannelButtonView(this);
        card->title = stringOf(line, kName).value_or(QStringLiteral("线路"));
        card->titleLabel()->setText(card->title);
        card->image = qm::Images::pixmap(QStringLiteral("ai_select"), QSize(16, 16), devicePixelRatioF());
        card->imageView()->setPixmap(card->image);
        card->updateSubtitle(stringOf(line, kSpeed).value_or(QString()), colourOf(line).value_or(systemGray()));
        deviceButtons_ << card;
    }
    group->setup(deviceButtons_);
    QPointer<NetChannelView> self(this);
    group->seletIndexTapAction = [self](int i) {
        if (self)
            self->onChannelSelected(i);
    };
    // Qt keeps a child hidden when it is added to a parent that is already visible, so cards made
    // after the first showing need an explicit show.
    for (ChannelButtonView* card : deviceButtons_)
        card->show();
    deviceSelectionGroup_ = group;
}

void NetChannelView::layoutChannelButtons()
{
    if (deviceButtons_.isEmpty())
        return;
    // The size hint depends on the number of cards, so a surrounding layout has to be told that it
    // changed.
    updateGeometry();
    resize(fittedWidth(), height());
    // resize sends no resize event when the size stays the same, so the new cards are placed here
    // as well.
    placeCards();
    ensureCardVisible(savedChannelIndex());
}

// Scrolls just far enough to bring the whole card into view. With three cards in a width of 300,
// card 2 starts at 272 and ends at 392, so an offset of 0 becomes 92; a card already in full view
// leaves the offset alone.
void NetChannelView::ensureCardVisible(int index)
{
    if (index < 0 || index >= deviceButtons_.size())
        return;
    const int left = index * (120 + 16);
    if (left < scrollOffset_)
        scrollOffset_ = left;
    else if (left + 120 > scrollOffset_ + width())
        scrollOffset_ = left + 120 - width();
    placeCards();
}

int NetChannelView::contentWidth() const
{
    // Cards 120 wide, 16 apart, the chooser 2 wider than its cards.
    const int n = deviceButtons_.size();
    // Three cards give 360 + 32 + 2 = 394. An empty list still gets the width of one card.
    return n >= 2 ? 120 * n + 16 * (n - 1) + 2 : 120;
}

int NetChannelView::fittedWidth() const
{
    // A long list stops at its page's right edge (16 short of it); the rest is reached by scrolling.
    const QWidget* page = parentWidget();
    if (!page)
        return contentWidth();
    // On a page 400 wide with the chooser at x 20, 364 is left, so a row of 394 is cut to 364 and
    // scrolls. However narrow the page, one card's width is kept.
    return qMax(120, qMin(contentWidth(), page->width() - x() - 16));
}

QSize NetChannelView::sizeHint() const
{
    return QSize(contentWidth(), 33);
}

void NetChannelView::placeCards()
{
    // Every placement limits the offset first, so callers may overshoot: a row of 394 in a width
    // of 300 scrolls by 94 at most, and a row that fits goes back to 0.
    scrollOffset_ = qBound(0, scrollOffset_, qMax(0, contentWidth() - width()));
    for (int i = 0; i < deviceButtons_.size(); ++i)
        deviceButtons_.at(i)->setGeometry(i * (120 + 16) - scrollOffset_, 0, 120, height());
}

void NetChannelView::scrollBy(int pixels)
{
    scrollOffset_ += pixels;
    placeCards();
}

void NetChannelView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCards();
}

void NetChannelView::wheelEvent(QWheelEvent* event)
{
    // Either wheel direction moves along the row of cards.
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    int step = 0;
    if (!pixels.isNull())
        step = pixels.x() != 0 ? pixels.x() : pixels.y();
    else
        step = (angle.x() != 0 ? angle.x() : angle.y()) * (120 + 16) / 120;
    // An ignored event travels on to the parent widget, so the page can still use the wheel when
    // the row has nothing to scroll.
    if (contentWidth() <= width() || step == 0) {
        event->ignore();
        return;
    }
    // One usual wheel notch is an angle of 120, which gives 136 pixels, exactly one card and its
    // gap. Turning the wheel up gives a positive step and moves back towards the first card.
    scrollBy(-step);
    event->accept();
}

// Starts one probe per usable line, all at the same time. The results list and the counter are
// shared by the reply handlers of this run alone, so a newer run starts with its own and cannot be
// mixed up with it.
void NetChannelView::runSpeedTest()
{
    const QUuid testID = QUuid::createUuid();
    currentSpeedTestID_ = testID;
    const QList<QVariantMap> snapshot = hostArrList_;
    auto results = std::make_shared<QList<SpeedTestState>>(snapshot.size());
    auto inFlight = std::make_shared<int>(0);
    QPointer<NetChannelView> self(this);

    // Called once per finished probe; the one that brings the counter to zero closes the run.
    // finishSpeedTest checks the id again, so an outdated run ends without effect.
    const auto leave = [self, testID, results, inFlight] {
        if (--*inFlight == 0 && self)
            self->finishSpeedTest(testID);
    };
    // One entry per line, all still Pending. Lines skipped below stay that way, which is how
    // finishSpeedTest recognises them.
    results_ = *results;

    for (int i = 0; i < snapshot.size(); ++i) {
        const std::optional<QString> base = normalizedHostBase(stringOf(snapshot.at(i), kHost));
        const QUrl url(base.value_or(QString()));
        if (!base || !url.isValid() || url.host().isEmpty())
            continue;
        if (!NetChannelList::isEncryptedBase(*base)) {
            // Never probed: the test run ends it as unavailable.
            qm::Log::line(QStringLiteral("⚠️ 线路未加密，不可用: ") + url.host());
            continue;
        }
        ++*inFlight;
        QNetworkRequest request(url);
        // Cache reading and writing are both off, since an answer from the cache would time the
        // local disk instead of the line.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // A probe that stalls is aborted, which also emits finished, without a status code. It
        // therefore counts as a failure and still reaches leave; without the limit a silent host
        // could hold up the end of the run.
        request.setTransferTimeout(5000);
        QElapsedTimer clock;
        // Started right before the request, so name lookup and connection setup count towards the
        // time. The handler gets a copy that keeps this starting point.
        clock.start();
        QNetworkReply* reply = network_->head(request);
        connect(reply, &QNetworkReply::finished, this, [this, reply, clock, i, testID, results, leave] {
            // Qt leaves the reply for the caller to free, and it must not be deleted directly
            // inside its own signal.
            reply->deleteLater();
            const double ms = clock.nsecsElapsed() / 1e6;
            // Any HTTP answer counts, whatever its status; only no answer at all is a failure.
            const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
            SpeedTestState state;
            state.kind = answered ? SpeedTestState::Success : SpeedTestState::Failure;
            state.milliseconds = ms;
            (*results)[i] = state;
            if (testID == currentSpeedTestID_)
                results_ = *results;
            // Delivered before leave, so the last card has its own result when the run is closed.
            deliverSpeedResult(testID, state, i);
            leave();
        });
    }
    // With no probe started, no reply would ever call leave, so the run is closed here. Started
    // probes report through the event loop, after this method has returned, so the run is not
    // closed twice.
    if (*inFlight == 0)
        finishSpeedTest(testID);
}

void NetChannelView::deliverSpeedResult(const QUuid& testID, const SpeedTestState& state, int index)
{
    if (testID != currentSpeedTestID_)
        return;
    showSpeedResult(state, index);
}

void NetChannelView::showSpeedResult(const SpeedTestState& state, int index)
{
    if (index < 0 || index >= hostArrList_.size())
        return;
    switch (state.kind) {
    case SpeedTestState::Success:
        setSpeed(index, speedText(state.milliseconds), latencyColor(state.milliseconds));
        break;
    case SpeedTestState::Failure:
        setSpeed(index, QStringLiteral("不可用"), colorFromHex(0xFF4B44));
        break;
    case SpeedTestState::Pending:
        setSpeed(index, QStringLiteral("测速中"), systemGray());
        break;
    }
    refreshChannelButton(index);
}

void NetChannelView::finishSpeedTest(const QUuid& testID)
{
    if (testID != currentSpeedTestID_)
        return;
    // Pending entries are lines that were skipped, and they end up looking like failed ones.
    // Measured lines keep their time.
    for (int i = 0; i < results_.size(); ++i) {
        if (results_.at(i).kind == SpeedTestState::Success || i >= hostArrList_.size())
            continue;
        setSpeed(i, QStringLiteral("不可用"), QColor(255, 75, 68));
        refreshChannelButton(i);
    }
}

void NetChannelView::setSpeed(int index, const QString& text, const QColor& color)
{
    if (index < 0 || index >= hostArrList_.size())
        return;
    hostArrList_[index].insert(kSpeed, text);
    hostArrList_[index].insert(kColor, color);
}

// Takes text and colour from the line's map, so setSpeed has to come first. The index is checked
// against both lists, as a line may have no card.
void NetChannelView::refreshChannelButton(int index)
{
    if (index < 0 || index >= hostArrList_.size() || index >= deviceButtons_.size())
        return;
    const QVariantMap& line = hostArrList_.at(index);
    deviceButtons_.at(index)->updateSubtitle(stringOf(line, kSpeed).value_or(QString()),
                                             colourOf(line).value_or(systemGray()));
}

// Anything unusable leads to the first line: no entry, broken JSON, a value that is no number, a
// fraction such as 1.5 (toInt gives the -1) or an index beyond the list.
int NetChannelView::savedChannelIndex() const
{
    int index = 0;
    if (const std::optional<QByteArray> data = services_.defaults.data(settingsKey)) {
        if (const std::optional<QJsonValue> value = JsonText::parse(*data); value && value->isDouble())
            index = value->toInt(-1);
    }
    return index >= 0 && index < hostArrList_.size() ? index : 0;
}

void NetChannelView::saveChannelIndex(int index)
{
    services_.defaults.setData(settingsKey, JsonText::render(QJsonValue(index)));
}

// Starts from the built-in base, so an index out of range, a line without a host and an
// unencrypted one all end there. The pick itself is not changed by this.
void NetChannelView::applyChannel(int index)
{
    QString base = chinaBase();
    if (index >= 0 && index < hostArrList_.size()) {
        // A line without encryption would hand the login token to anyone on the way: the
        // built-in line stands in for it.
        const std::optional<QString> host = normalizedHostBase(stringOf(hostArrList_.at(index), kHost));
        if (host && NetChannelList::isEncryptedBase(*host))
            base = *host;
    }
    apiBaseURL() = base + QStringLiteral("/api/v1");
}

void NetChannelView::onChannelSelected(int index)
{
    if (index < 0 || index >= hostArrList_.size())
        return;
    qm::Log::line(QStringLiteral("====选中了设备: ") + QString::number(index));
    applyChannel(index);
    saveChannelIndex(index);
    // A card that was only partly in view when clicked is scrolled fully into view.
    ensureCardVisible(index);
}
