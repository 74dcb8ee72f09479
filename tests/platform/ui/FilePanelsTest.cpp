/*
 * Checks the two kinds of file panel, one that answers from a prepared list and one that opens a
 * real dialog, and then the desktop clipboard. Both panels report through a completion that
 * receives a path, or nullopt for a cancel.
 */
#include "fakes/ui/UiTestApp.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/FilePanels.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QTest>
#include <gtest/gtest.h>

TEST(FilePanels, TheAnsweringPanelsKeepRequestsAndAnswerInOrderThenCancel)
{
    qm::AnsweringFilePanels panels;
    panels.answers.push_back(QStringLiteral("/tmp/面试记录.txt"));
    std::vector<std::optional<QString>> got;
    const qm::FilePanelRequest request{QString(), QStringLiteral("面试记录.txt"), {QStringLiteral("txt")}};
    panels.save(nullptr, request, [&](const std::optional<QString>& p) { got.push_back(p); });
    panels.open(nullptr, request, [&](const std::optional<QString>& p) { got.push_back(p); });

    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], QStringLiteral("/tmp/面试记录.txt"));
    // Only one answer was queued: save used it up, so open found none left and reports a cancel.
    EXPECT_EQ(got[1], std::nullopt);
    EXPECT_EQ(panels.requests.size(), 2u);
}

TEST(FilePanels, TheDesktopSavePanelReportsOnceThroughItsCompletion)
{
    uiTestApp();
    std::vector<std::optional<QString>> got;
    qm::FilePanels::shared().save(nullptr, {QStringLiteral("导出"), QStringLiteral("a.txt"), {QStringLiteral("txt")}},
                                  [&](const std::optional<QString>& p) { got.push_back(p); });
    QFileDialog* dialog = nullptr;
    // save hands back no dialog, so the test looks for a visible QFileDialog among the top-level
    // widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(got.empty()); // not a modal loop: the call returned before an answer
    dialog->reject();
    // No events are processed after reject(), so the completion has to run before that call
    // returns.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::nullopt);
}

TEST(Clipboard, TheDesktopClipboardHoldsTheLastText)
{
    uiTestApp();
    qm::Clipboard::shared().setText(QStringLiteral("first"));
    qm::Clipboard::shared().setText(QStringLiteral("用户 12345"));
    EXPECT_EQ(qm::Clipboard::shared().text(), QStringLiteral("用户 12345"));
}
