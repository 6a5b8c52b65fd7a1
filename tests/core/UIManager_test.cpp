/*
 * Checks how numbers are grouped for a locale and how the labels that show a run's earnings change
 * over time. The grouping rows call the formatter directly, while the label tests drive a whole
 * engine one 1/60 s frame at a time and read the text from the labels. The three components share
 * one object and the labels are wired to the manager by the fixture, so a test sets the currency
 * first, then refreshes a label or starts the count-up, then compares strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CapacityModel.h"
#include "core/CurrencyModel.h"
#include "core/UIManager.h"
#include "platform/base/NumberFormat.h"
#include "platform/engine/Engine.h"
#include "platform/ui/Text.h"
#include "tests/support/CaseName.h"

using namespace engine;

struct N0Case {
    const char* name;
    const char* locale;
    int64_t value;
    const char* text;
};
using casename::PrintTo;

class NumberFormatN0 : public ::testing::TestWithParam<N0Case> {};

TEST_P(NumberFormatN0, GroupsDigitsAsTheLocaleSays) {
    EXPECT_EQ(NumberFormat::ForLocale(GetParam().locale).N0(GetParam().value), GetParam().text);
}

// The unknown locale must still group by threes with commas. The smallest int64 is written as a
// subtraction because 9223372036854775808 does not fit a signed 64-bit literal before the minus
// sign is applied.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberFormatN0,
    ::testing::Values(N0Case{"Millions", "C", 1234567, "1,234,567"}, N0Case{"Posix", "POSIX", 1234, "1,234"},
                      N0Case{"NoLocale", "", 999, "999"}, N0Case{"Utf8", "C.UTF-8", 1000, "1,000"},
                      N0Case{"UnknownLocale", "xx_NOWHERE.UTF-8", 1000000, "1,000,000"},
                      N0Case{"Zero", "C", 0, "0"}, N0Case{"Negative", "C", -1234, "-1,234"},
                      N0Case{"Int64Min", "C", -9223372036854775807LL - 1, "-9,223,372,036,854,775,808"}),
    casename::ByName{});

namespace {
struct HudTest : ::testing::Test {
    // Declared first, so the engine exists before the constructor body creates objects in its
    // scene. The pointers below own nothing and are usable only while the engine lives.
    Engine e{[] {
        EngineOptions o;
        o.audio = AudioMode::None;
        return o;
    }()};
    UIManager* ui = nullptr;
    CurrencyModel* currency = nullptr;
    Text* earned = nullptr;
    Text* gameOver = nullptr;
    Text* capacity = nullptr;
    HudTest() {
        GameObject& obj = e.scene().CreateObject("Managers");
        ui = &obj.AddComponent<UIManager>();
        currency = &obj.AddComponent<CurrencyModel>();
        obj.AddComponent<CapacityModel>();
        earned = &e.scene().CreateObject("Earned").AddComponent<Text>();
        gameOver = &e.scene().CreateObject("GameOverEarned").AddComponent<Text>();
        capacity = &e.scene().CreateObject("Capacity").AddComponent<Text>();
        ui->duringEarned = earned;
        ui->gameOverEarned = gameOver;
        ui->remainingCapacity = capacity;
    }
    // The count-up's labels, one per frame, as the player sees them.
    std::vector<std::string> CountUp(int frames) {
        std::vector<std::string> seen;
        e.Frame(1.0 / 60); // started from inside a frame, as the game over does
        (void)obj().StartRoutine(ui->RefreshGameOver());
        // Sampled before another frame runs, so index 0 is what starting the routine left and
        // index i is the label after i frames; the result holds frames + 1 entries.
        seen.push_back(gameOver->text());
        for (int i = 0; i < frames; ++i) {
            e.Frame(1.0 / 60);
            seen.push_back(gameOver->text());
        }
        return seen;
    }
    Component& obj() { return *ui; }
};
} // namespace

TEST_F(HudTest, CountUpShowsFiftyOneAtAQuarterSecondTowardsOneHundredOne) {
    currency->SetProtectedDuringCurrency(101);
    auto seen = CountUp(40);
    EXPECT_EQ(seen.front(), "0");
    // A quarter second is the halfway point of this count, hence half of 101, rounded up.
    EXPECT_EQ(seen[15], "51"); // 15 frames of 1/60 s: ceiling of 50.5
    EXPECT_EQ(seen.back(), "101");
}

TEST_F(HudTest, CountUpOfARunThatEarnedNothingShowsZeroThroughout) {
    currency->SetProtectedDuringCurrency(0);
    // Covers all 41 samples, so even a brief nonzero label would fail.
    for (auto& s : CountUp(40))
        EXPECT_EQ(s, "0");
}

TEST_F(HudTest, CountUpRunsOnRealTimeAndEndsOnThePlainNumberWhileTheRunCounterGroups) {
    // The expected "1,234" is a fixed string, so the test makes sense only where the system format
    // uses a comma and groups of three.
    if (NumberFormat::System().separator != "," || NumberFormat::System().groupSize != 3)
        GTEST_SKIP() << "the run counter's grouping follows this machine's locale";
    currency->SetProtectedDuringCurrency(1234);
    ui->RefreshDuringEarnedDisplay();
    EXPECT_EQ(earned->text(), "1,234");
    Time::SetTimeScale(0); // the banking's overlay freezes game time, not the count-up
    auto seen = CountUp(40);
    // The same amount that the run counter showed as "1,234" must end here without a separator.
    EXPECT_EQ(seen.back(), "1234");
}
