#include "fakes/ui/UiTestApp.h"
#include "platform/ui/MessageBoxAlertPresenter.h"
#include "platform/ui/WindowRegistry.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

namespace {

QList<QMessageBox*> visibleBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

qm::Alert alert(const QString& text)
{
    return qm::Alert{text, QStringLiteral("https://backend.invalid/api/v1/user/info"), {QStringLiteral("确定")},
                     QStringLiteral("logo"), true};
}

TEST(MessageBoxAlertPresenter, SeveralFailuresShowTheirAlertsOneAfterAnotherInOrder)
{
    uiTestApp();
    qm::MessageBoxAlertPresenter presenter;
    const QStringList texts{QStringLiteral("无法连接到服务器，请稍后再试"), QStringLiteral("余额不足"),
                            QStringLiteral("请求超时，请重试")};
    for (const QString& text : texts)
        presenter.present(alert(text));

    QStringList shown;
    for (int i = 0; i < texts.size(); ++i) {
        const auto boxes = visibleBoxes();
        ASSERT_EQ(boxes.size(), 1) << "one alert at a time";
        shown.append(boxes[0]->text());
        ASSERT_EQ(boxes[0]->buttons().size(), 1);
        QTest::mouseClick(boxes[0]->buttons()[0], Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(shown, texts);
    EXPECT_TRUE(visibleBoxes().isEmpty());

    // A box closed another way (a forced logout closes every window) lets the next one through
    // too, and a new alert with none on screen shows at once.
    presenter.present(alert(QStringLiteral("first")));
    presenter.present(alert(QStringLiteral("second")));
    ASSERT_EQ(visibleBoxes().size(), 1);
    visibleBoxes()[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(visibleBoxes().size(), 1);
    EXPECT_EQ(visibleBoxes()[0]->text(), QStringLiteral("second"));
    QTest::mouseClick(visibleBoxes()[0]->buttons()[0], Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(visibleBoxes().isEmpty());
}

// An alert opens above the window it concerns, with the focus: over the pinned live window while
// the main window is hidden behind it, over the main window when that is the one in use.
TEST(MessageBoxAlertPresenter, AnAlertOpensAboveTheWindowTheUserIsLookingAtAndTakesTheFocus)
{
    uiTestApp();
    struct Case {
        const char* what;
        bool interview;
    } cases[] = {{"the pinned live window, the main window hidden", true}, {"the main window in use", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qm::WindowRegistry windows;
        QWidget main;
        main.resize(750, 500);
        main.show();
        windows.setMainWindow(&main);
        QWidget live;
        live.setWindowFlag(Qt::WindowStaysOnTopHint);
        live.setGeometry(100, 50, 600, 500);
        if (c.interview) {
            live.show();
            main.hide();
            live.activateWindow();
        } else {
            main.activateWindow();
        }
        QWidget* concerned = c.interview ? &live : &main;
        ASSERT_TRUE(QTest::qWaitForWindowActive(concerned));

        qm::MessageBoxAlertPresenter presenter(windows);
        presenter.present(alert(QStringLiteral("余额不足")));
        ASSERT_EQ(visibleBoxes().size(), 1);
        QMessageBox* box = visibleBoxes()[0];
        ASSERT_NE(box->windowHandle(), nullptr);
        EXPECT_EQ(box->windowHandle()->transientParent(), concerned->windowHandle()) << "kept above its window";
        EXPECT_EQ(bool(box->windowFlags() & Qt::WindowStaysOnTopHint), c.interview)
            << "above a window that stays on top";
        EXPECT_TRUE(QTest::qWaitForWindowActive(box)) << "the alert has the focus";
        EXPECT_TRUE(concerned->frameGeometry().contains(box->frameGeometry().center())) << "centred on its window";
        QTest::mouseClick(box->buttons()[0], Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// While the live interview window is up no alert blocks it: one that opens over it belongs to the
// interview's alerts (not modal, gone with them); one that opens over the main window in use
// blocks the main window only. Once the interview window is hidden, alerts are modal as before.
TEST(MessageBoxAlertPresenter, NoAlertBlocksTheInterviewWindow)
{
    uiTestApp();
    struct Case {
        const char* what;
        bool liveShown;
        bool overLive;
        bool modal;
        bool goesWithTheInterview;
    } cases[] = {
        {"over the live window", true, true, false, true},
        {"over the main window, the live window up", true, false, true, false},
        {"over the main window, the live window gone", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qm::WindowRegistry windows;
        QWidget main;
        main.resize(750, 500);
        main.show();
        windows.setMainWindow(&main);
        QWidget live;
        live.setWindowFlag(Qt::WindowStaysOnTopHint);
        live.setGeometry(100, 50, 600, 500);
        auto* interviewAlerts = new QObject(&live);
        windows.setInterviewWindow(&live, [interviewAlerts] { return interviewAlerts; });
        if (c.liveShown)
            live.show();
        if (c.overLive) {
            main.hide();
            live.activateWindow();
        } else {
            main.activateWindow();
        }
        QWidget* concerned = c.overLive ? &live : &main;
        ASSERT_TRUE(QTest::qWaitForWindowActive(concerned));

        qm::MessageBoxAlertPresenter presenter(windows);
        presenter.present(alert(QStringLiteral("无法连接到服务器，请稍后再试")));
        ASSERT_EQ(visibleBoxes().size(), 1);
        QMessageBox* box = visibleBoxes()[0];
        EXPECT_EQ(box->isModal(), c.modal);
        ASSERT_NE(box->windowHandle(), nullptr);
        EXPECT_EQ(box->windowHandle()->transientParent(), concerned->windowHandle());
        if (c.liveShown) {
            EXPECT_NE(box->windowModality(), Qt::ApplicationModal) << "an application-modal alert blocks the live window";
        }
        delete interviewAlerts;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(visibleBoxes().isEmpty(), c.goesWithTheInterview);
        for (QMessageBox* left : visibleBoxes()) {
            QTest::mouseClick(left->buttons()[0], Qt::LeftButton);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

// An alert about the interview that is still waiting behind another when the live window closes
// is never shown: the interview it speaks of has gone. Alerts about nothing in particular that
// wait with it still follow, in order.
TEST(MessageBoxAlertPresenter, AnInterviewAlertStillWaitingWhenItsWindowClosesIsNeverShown)
{
    uiTestApp();
    qm::WindowRegistry windows;
    QWidget main;
    main.resize(750, 500);
    main.show();
    windows.setMainWindow(&main);
    auto live = std::make_unique<QWidget>();
    live->setGeometry(100, 50, 600, 500);
    auto* interviewAlerts = new QObject(live.get());
    windows.setInterviewWindow(live.get(), [interviewAlerts] { return interviewAlerts; });
    live->show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));

    qm::MessageBoxAlertPresenter presenter(windows);
    presenter.present(alert(QStringLiteral("余额不足")));
    qm::Alert aboutTheInterview = alert(QStringLiteral("识别服务已断开"));
    aboutTheInterview.owner = interviewAlerts;
    presenter.present(aboutTheInterview);
    presenter.present(alert(QStringLiteral("请求超时，请重试")));
    ASSERT_EQ(visibleBoxes().size(), 1);
    EXPECT_EQ(visibleBoxes()[0]->text(), QStringLiteral("余额不足"));

    live.reset(); // the interview ends while the first alert is still up
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QStringList shown;
    for (int i = 0; i < 3 && !visibleBoxes().isEmpty(); ++i) {
        ASSERT_EQ(visibleBoxes().size(), 1);
        QMessageBox* box = visibleBoxes()[0];
        shown.append(box->text());
        QTest::mouseClick(box->buttons()[0], Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(shown, (QStringList{QStringLiteral("余额不足"), QStringLiteral("请求超时，请重试")}))
        << shown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(visibleBoxes().isEmpty());
}

} // namespace
