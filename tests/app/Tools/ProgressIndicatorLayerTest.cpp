// ctest-labels: ui
#include "ToolsFixture.h"
#include "app/Tools/ProgressHUD/ProgressIndicatorLayer.h"

class SpinnerTest : public ToolsFixture {
protected:
    std::unique_ptr<ProgressIndicatorLayer> make(int fins = 12)
    {
        auto spinner = std::make_unique<ProgressIndicatorLayer>(Qt::white, clock);
        spinner->numFins = fins;
        spinner->resize(60, 60);
        spinner->setupFins();
        return spinner;
    }
};

TEST_F(SpinnerTest, TheFirstStepLightsTheTopFinAndLaterStepsGoClockwiseWhileEarlierFinsFade)
{
    auto spinner = make();
    ASSERT_EQ(spinner->finCount(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(spinner->finOpacity(i), 0); // invisible before the first step
    spinner->fposition = 11;
    spinner->startAnimationTimer();
    clock.runPending();
    EXPECT_EQ(spinner->fposition, 0);
    EXPECT_EQ(spinner->finOpacity(0), 1);

    clock.advance(0.05);
    EXPECT_EQ(spinner->fposition, 1);
    EXPECT_EQ(spinner->finOpacity(1), 1);
    EXPECT_NEAR(spinner->finOpacity(0), 1 - 0.05 / 0.7, 1e-9);

    clock.advance(0.7); // 14 more steps: sixteen in all, the last one lit fin 3
    EXPECT_EQ(spinner->fposition, 3);
    EXPECT_EQ(spinner->finOpacity(3), 1);
    EXPECT_NEAR(spinner->finOpacity(1), 1 - 0.1 / 0.7, 1e-9); // lit again on the fourteenth step
    EXPECT_NEAR(spinner->finOpacity(4), 1 - (0.05 * 11) / 0.7, 1e-9);
    EXPECT_NEAR(spinner->finOpacity(5), 1 - 0.5 / 0.7, 1e-9); // lit on the sixth step
}

TEST_F(SpinnerTest, StartingTwiceLeavesExactlyOneTimerAndStoppingEndsIt)
{
    auto spinner = make();
    spinner->fposition = 11;
    spinner->startAnimationTimer();
    spinner->startAnimationTimer();
    clock.advance(0.5); // steps at 0, 0.05, ..., 0.5: eleven
    EXPECT_EQ(spinner->fposition, 10);

    spinner->stopAnimationTimer();
    clock.advance(1);
    EXPECT_EQ(spinner->fposition, 10);
    EXPECT_FALSE(spinner->hasTimer());
}

TEST_F(SpinnerTest, FinsTakeTheirSizeFromTheBoundsAtEveryChange)
{
    auto spinner = make();
    QRectF fin = spinner->finRect();
    EXPECT_NEAR(fin.width(), 5.7, 1e-9);
    EXPECT_NEAR(fin.height(), 18, 1e-9);
    EXPECT_NEAR(-fin.bottom(), 11.34, 1e-9); // inner end from the centre
    EXPECT_NEAR(-fin.top(), 29.34, 1e-9);    // outer end

    spinner->resize(100, 40); // the smaller side counts
    fin = spinner->finRect();
    EXPECT_NEAR(fin.height(), 12, 1e-9);
}

TEST_F(SpinnerTest, NoFinsBuildNothingAndStepsDoNoHarm)
{
    auto spinner = make(0);
    EXPECT_EQ(spinner->finCount(), 0);
    spinner->startAnimationTimer();
    clock.advance(0.2);
    EXPECT_FALSE(spinner->grab().isNull());
}

TEST_F(SpinnerTest, ADestroyedSpinnersTimerDoesNothing)
{
    auto spinner = make();
    spinner->startAnimationTimer();
    clock.runPending();
    ASSERT_GT(clock.pendingCount(), 0u) << "the running spinner has a step scheduled";
    spinner.reset();
    // The step scheduled before the destruction finds no spinner and schedules no next one.
    clock.advance(1);
    EXPECT_EQ(clock.pendingCount(), 0u);
}
