#pragma once

#include "app/Backend/HttpDatas.h"
#include "app/Main/ShellServices.h"

#include <QColor>
#include <QList>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>

class ChannelButtonView;
class ChannelSelectionGroup;
class QNetworkAccessManager;

// The backend line chooser: fetches the list of lines ("meeting-network.json" on the static-file
// host), shows one card per line, times each line with one HEAD request (5 s at most) and shows
// the time on its card, and makes the picked line the base of every backend call (`apiBaseURL`),
// remembering the pick under "hostChannelSeletctType". It is the only writer of `apiBaseURL`.
// Calls carry the login token, so only an https line is ever used: a line given as "http://…"
// keeps its card but is never probed, ends as unavailable, and picked (or saved), the built-in
// line is used in its place.
//
// Main thread only, probes included (their replies arrive on the main thread). Owned by the page
// that shows it (login page, account page). Every load and every test run gets a new id; results
// of an older run never reach the cards, and nothing arrives once the chooser is gone.
class NetChannelView : public QWidget {
    Q_OBJECT
public:
    // The outcome of one line's probe.
    struct SpeedTestState {
        enum Kind { Success, Pending, Failure } kind = Pending;
        double milliseconds = 0;
    };

    explicit NetChannelView(QWidget* parent = nullptr);
    // `listUrl`: the full address of the line list; `chinaHost`: the built-in line's host.
    NetChannelView(ShellServices services, const QUrl& listUrl, const QString& chinaHost, QWidget* parent = nullptr);
    ~NetChannelView() override;

    // Fetches the list again and restarts the latency test.
    void loadHostList();

    const QList<QVariantMap>& hostArrList() const { return hostArrList_; }
    const QList<ChannelButtonView*>& deviceButtons() const { return deviceButtons_; }
    QUuid currentSpeedTestID() const { return currentSpeedTestID_; }

    // "https://" + host with blanks, trailing slashes and a trailing "/api/v1" removed; none for
    // a missing or blank host.
    static std::optional<QString> normalizedHostBase(const std::optional<QString>& host);
    // The colour a time gets: green below 100 ms, yellow below 300, brown below 800, red otherwise.
    static QColor latencyColor(double ms);
    // A measured time as the card shows it: whole milliseconds, "100ms".
    static QString speedText(double ms);
    // The list with only the built-in line ("自动线路" on the China backend host).
    static QList<QVariantMap> defaultHostList(const QString& chinaHost);
    static QColor systemGray();

    inline static const QString settingsKey = QStringLiteral("hostChannelSeletctType");

    // The width that shows every card; the chooser is narrower when its page is.
    QSize sizeHint() const override;
    // The chooser's width within its page: all cards, or up to 16 short of the page's right edge.
    int fittedWidth() const;
    // Moves the row of cards left by `pixels` (right when negative), within the row's ends.
    void scrollBy(int pixels);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int contentWidth() const;
    void placeCards();
    void ensureCardVisible(int index);
    void handleHostList(ResponseState state, const std::optional<QJsonValue>& reply);
    void rebuildChannelButtons();
    // Cards for the current list, the one at `index` selected.
    void showChannelButtons(int index);
    void layoutChannelButtons();
    void runSpeedTest();
    void deliverSpeedResult(const QUuid& testID, const SpeedTestState& state, int index);
    void finishSpeedTest(const QUuid& testID);
    void showSpeedResult(const SpeedTestState& state, int index);
    void setSpeed(int index, const QString& text, const QColor& color);
    void refreshChannelButton(int index);
    int savedChannelIndex() const;
    void saveChannelIndex(int index);
    void applyChannel(int index);
    void onChannelSelected(int index);
    QString chinaBase() const;

    ShellServices services_;
    QUrl listUrl_;
    QString chinaHost_;
    std::shared_ptr<ChannelSelectionGroup> deviceSelectionGroup_;
    QList<ChannelButtonView*> deviceButtons_;
    QUuid currentSpeedTestID_ = QUuid::createUuid();
    QList<QVariantMap> hostArrList_;
    QNetworkAccessManager* network_;
    // The results of the running test, one per line.
    QList<SpeedTestState> results_;
    // True while the cards show the built-in list in place of a fetched one.
    bool showingDefaultList_ = true;
    // How far the row of cards is scrolled to the left.
    int scrollOffset_ = 0;
};
