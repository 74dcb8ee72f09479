// ctest-labels: ui
#include "app/Main/ScreenFixture.h"
#include "app/Page/View/ChannelButtonView.h"
#include "app/Page/View/ChannelSelectionGroup.h"

#include <QLabel>
#include <QTest>

namespace {

// Checks how a ChannelSelectionGroup keeps at most one of three cards selected and reports clicks.
// The host widget owns the cards, and each group test hands them to a new group through setup().
// selectedLooks() then reads the selection and also checks that each card's image and border agree
// with its flag.
class LineCardsTest : public ScreenFixture {
protected:
    LineCardsTest()
    {
        host.resize(500, 40);
        for (int i = 0; i < 3; ++i) {
            auto* card = new ChannelButtonView(&host);
            card->title = QStringLiteral("线路%1").arg(i);
            // A step of 136 is a card of 120 and a gap of 16, so the last card ends at 392, inside
            // the host.
            card->setGeometry(i * 136, 0, 120, 33);
            cards << card;
        }
        host.show();
    }

    QList<bool> selectedLooks() const
    {
        QList<bool> out;
        for (ChannelButtonView* c : cards) {
            const bool selected = c->isSelected;
            EXPECT_EQ(!c->imageView()->isHidden(), selected);
            EXPECT_EQ(c->borderWidth(), selected ? 0 : 1);
            out << selected;
        }
        return out;
    }

    QWidget host;
    QList<ChannelButtonView*> cards;
};

TEST_F(LineCardsTest, setupMarksOnlyAValidInitialIndex)
{
    struct Row {
        std::optional<int> initial;
        QList<bool> looks;
    };
    const Row rows[] = {
        {1, {false, true, false}},
        {std::nullopt, {false, false, false}},
        {3, {false, false, false}},
        {-1, {false, false, false}},
    };
    for (const Row& row : rows) {
        // The cards outlive each row's group; without this reset, card 1 would still look selected
        // in the rows that expect none.
        for (ChannelButtonView* c : cards)
            c->setSelectedLook(false);
        auto group = std::make_shared<ChannelSelectionGroup>(row.initial);
        group->setup(cards);
        EXPECT_EQ(selectedLooks(), row.looks) << row.initial.value_or(99);
    }
}

TEST_F(LineCardsTest, aClickSelectsThatCardAloneAndReportsItsTitleAndPosition)
{
    auto group = std::make_shared<ChannelSelectionGroup>(0);
    QStringList titles;
    QList<int> indexes;
    group->seletRowTapAction = [&](const QString& t) { titles << t; };
    group->seletIndexTapAction = [&](int i) { indexes << i; };
    group->setup(cards);

    QTest::mouseClick(cards[2], Qt::LeftButton);
    EXPECT_EQ(selectedLooks(), (QList<bool>{false, false, true}));
    // Clicking the selected card again changes no look but is reported again, hence two entries in
    // each list.
    QTest::mouseClick(cards[2], Qt::LeftButton);
    EXPECT_EQ(titles, (QStringList{"线路2", "线路2"}));
    EXPECT_EQ(indexes, (QList<int>{2, 2}));

    // The cards must not keep the group alive: once it is dropped, a click selects nothing and
    // card 2 keeps its look.
    group.reset();
    QTest::mouseClick(cards[0], Qt::LeftButton);
    EXPECT_EQ(selectedLooks(), (QList<bool>{false, false, true}));
}

TEST_F(LineCardsTest, theSubtitleTakesTextAndColourTogetherAndAFreshCardIsCalledButton)
{
    cards[0]->updateSubtitle(QStringLiteral("42ms"), QColor(0x81, 0xDD, 0x52));
    EXPECT_EQ(cards[0]->subLabel()->text(), QStringLiteral("42ms"));
    EXPECT_EQ(cards[0]->subLabel()->palette().color(QPalette::WindowText), QColor(0x81, 0xDD, 0x52));

    ChannelButtonView fresh;
    EXPECT_EQ(fresh.titleLabel()->text(), QStringLiteral("Button"));
    EXPECT_FALSE(fresh.isSelected);
}

} // namespace
