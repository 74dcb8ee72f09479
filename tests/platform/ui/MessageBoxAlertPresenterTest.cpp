#include "fakes/ui/UiTestApp.h"
#include "platform/ui/MessageBoxAlertPresenter.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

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

} // namespace
