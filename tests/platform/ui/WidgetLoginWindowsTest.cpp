/*
 * Opens the login window while other windows exist and checks that each of them is told, closed
 * and then deleted or hidden, whatever it answers to the close. A second test checks that an alert
 * appears only when a reason is given. The windows write what they hear into one shared list, from
 * which the order of events is read.
 */
#include "fakes/ui/UiTestApp.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ForcedCloseEvent.h"
#include "platform/ui/WidgetLoginWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A top-level window as a screen makes one: it may guard its close, and it notes what it hears.
class Window final : public QWidget {
public:
    // Refuses ignores every close, so only force gets past it. RefusesUntilTold gives way once a
    // ForcedCloseEvent has arrived, which is why that event must come before the close.
    enum class Close { Accepts, Refuses, RefusesUntilTold };
    Window(QString name, Close close, QStringList& heard) : name_(std::move(name)), close_(close), heard_(heard) {}

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == qm::ForcedCloseEvent::type()) {
            heard_.append(name_ + ": told");
            told_ = true;
        }
        // The base class must still get the event, as it is what dispatches to closeEvent.
        return QWidget::event(e);
    }
    void closeEvent(QCloseEvent* e) override
    {
        heard_.append(name_ + ": close");
        const bool refuse = close_ == Close::Refuses || (close_ == Close::RefusesUntilTold && !told_);
        if (refuse)
            e->ignore();
        else
            e->accept();
    }

private:
    QString name_;
    Close close_;
    // Owned by the test and shared by its windows, so it must outlive them.
    QStringList& heard_;
    bool told_ = false;
};

TEST(WidgetLoginWindows, AForcedLogoutClosesEveryOtherWindowHiddenOrNotAndNoneCanRefuse)
{
    uiTestApp();
    using Close = Window::Close;
    const struct {
        const char* name;
        bool shown;
        Close close;
        bool deleteOnClose;
    } cases[] = {
        {"main", true, Close::Accepts, true},
        {"hidden", false, Close::Accepts, true},
        {"refusing", true, Close::Refuses, true},
        {"hidden refusing", false, Close::Refuses, false},
        {"live", true, Close::RefusesUntilTold, true},
    };
    QStringList heard;
    // A QPointer turns null when its widget is deleted, which tells a deleted window from one that
    // is merely hidden.
    std::vector<QPointer<QWidget>> windows;
    for (const auto& c : cases) {
        auto* w = new Window(QString::fromUtf8(c.name), c.close, heard);
        w->setAttribute(Qt::WA_DeleteOnClose, c.deleteOnClose);
        if (c.shown)
            w->show();
        windows.emplace_back(w);
    }

    qm::WidgetLoginWindows().showLoginClosingOthers();
    // WA_DeleteOnClose deletes through deleteLater, and no event loop runs here, so the deferred
    // deletions are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QWidget* login = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            login = w;
    }
    ASSERT_TRUE(login) << "the login window is the one left open";
    EXPECT_EQ(login->windowTitle(), QStringLiteral("登录"));
    EXPECT_EQ(login->size(), QSize(510, 480));

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        // Told first, then closed, whether it was shown or not.
        EXPECT_EQ(heard.filter(QRegularExpression("^" + name + ": ")), (QStringList{name + ": told", name + ": close"}));
        // Holds for "refusing" too: it ignores the close, yet it has to be gone. "hidden refusing"
        // lacks the attribute, so it has to survive, hidden.
        EXPECT_EQ(windows[i].isNull(), c.deleteOnClose);
        if (windows[i]) {
            EXPECT_TRUE(windows[i]->isHidden());
        }
    }
    // Deletes the survivors; for the others data() is null, and deleting null does nothing.
    for (const auto& w : windows)
        delete w.data();
    delete login;
}

TEST(WidgetLoginWindows, SaysWhyTheUserHasToLogInAgainWhenThereIsAReason)
{
    uiTestApp();
    for (const QString& reason : {QString(), QStringLiteral("登录已失效，请重新登录")}) {
        SCOPED_TRACE(reason.toStdString());
        qm::RecordingAlertPresenter alerts;
        qm::WidgetLoginWindows(&alerts).showLoginClosingOthers(reason);
        const auto shown = alerts.alerts();
        // An assertion rather than an expectation, because shown[0] is read below when there is a
        // reason.
        ASSERT_EQ(shown.size(), reason.isEmpty() ? 0u : 1u) << "a sign-out of the user's own says nothing";
        if (!reason.isEmpty()) {
            EXPECT_EQ(shown[0].messageText, reason);
        }
        // The login window is still open, so it is removed before the next reason is tried.
        for (QWidget* w : QApplication::topLevelWidgets())
            delete w;
    }
}

} // namespace
