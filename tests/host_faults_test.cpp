// What no host should pass, and the plug-in must survive inside the host's process: bar times
// that are not numbers or lie beyond the 32-bit days, and parameter values whose arithmetic
// would overflow 32 bits. Such a call draws, styles and prunes nothing.
#include <gmock/gmock.h>

#include <climits>
#include <limits>

#include "tests/indicator_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct TimeCase {
  const char* name;
  double barTime, newestTime;
};

class BadBarTime : public IndicatorTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(BadBarTime, DrawsNothing) {
  const TimeCase& c = GetParam();
  host.bars = {c.barTime, c.newestTime};
  host.AddObject(Name("VRM_09_00_", 1));
  host.Calculate(-1);  // the first call's clearing pass
  host.AddObject(Name("VRM_09_00_", 1));
  host.ClearLog();
  host.Calculate(1);
  for (const auto& call : host.calls)
    EXPECT_THAT(call.routine, ::testing::AnyOf(HostRoutine::TimeframeMinutes, HostRoutine::BarCount,
                                               HostRoutine::BarTime))
        << RoutineName(call.routine) << "(" << call.text << ")";
  EXPECT_LE(host.CallTexts(HostRoutine::BarTime).size(), 2u);
  EXPECT_EQ(host.objects.size(), 1u);
}

constexpr double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Times, BadBarTime,
    ::testing::Values(TimeCase{"bar_nan", NaN, At(D, 9, 0)},
                      TimeCase{"bar_plus_infinity", Inf, At(D, 9, 0)},
                      TimeCase{"bar_minus_infinity", -Inf, At(D, 9, 0)},
                      TimeCase{"bar_beyond_int32_days", 2147483648.375, At(D, 9, 0)},
                      TimeCase{"bar_below_int32_days", -2147483649.0 + 0.375, At(D, 9, 0)},
                      TimeCase{"bar_huge", 1e300, At(D, 9, 0)},
                      TimeCase{"newest_nan", At(D, 9, 0), NaN},
                      TimeCase{"newest_infinity", At(D, 9, 0), Inf},
                      TimeCase{"newest_beyond_int32_days", At(D, 9, 0), 4e9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndicatorTest, LargestAndSmallestDaysStillDraw) {
  host.SetValue("Days to show", 3650);
  host.bars = {2147483647.375};
  host.Calculate(0);
  EXPECT_THAT(host.ObjectNames(), ElementsAre("VRM_09_00_2147483647"));
  host.objects.clear();
  host.bars = {-2147483648.0 + 0.375};
  host.ClearLog();
  host.Calculate(0);
  ASSERT_THAT(Created(), ElementsAre("CreateObject(\"VRM_09_00_-2147483648\", 1, 0, " +
                                     FormatDouble(LineAt(INT_MIN, 540)) + ", 0, 0, 0, 0, 0)"));
}

// The lowest day's midnight itself: the one time within the 32-bit days whose truncation is
// the lowest 32-bit number, which is also what the processor answers for a time it cannot
// convert.
TEST_F(IndicatorTest, TheLowestDaysMidnightStillDraws) {
  host.SetValue("Hour", 0);
  host.SetValue("Minute", 0);
  host.period = 1;
  host.bars = {-2147483648.0};
  host.Calculate(0);
  // Created, then pruned at once: its window reaches below the 32-bit days.
  EXPECT_THAT(Created(), ElementsAre("CreateObject(\"VRM_00_00_-2147483648\", 1, 0, -2147483648, 0, 0, 0, 0, 0)"));
}

// Hour x 60 + Minute beyond 32 bits: 71582788 x 60 + 556 wraps around to 540, 09:00, in
// 32-bit arithmetic; the true target lies far outside the day, and no bar holds it.
TEST_F(IndicatorTest, TargetMinuteOverflowDrawsNothing) {
  struct Values {
    int32_t hour, minute;
  };
  host.period = 1;
  host.bars = {At(D, 9, 0)};
  for (Values v : {Values{71582788, 556}, Values{INT_MAX, INT_MAX}, Values{INT_MIN, INT_MIN},
                   Values{INT_MIN, 540}, Values{-35791394, 1320}}) {
    host.SetValue("Hour", v.hour);
    host.SetValue("Minute", v.minute);
    host.Calculate(0);
    EXPECT_THAT(Created(), IsEmpty()) << v.hour << ":" << v.minute;
  }
  // A value out of its bounds but without overflow lands where the arithmetic says.
  host.SetValue("Hour", 0);
  host.SetValue("Minute", 540);  // minute 540 is 09:00
  host.Calculate(0);
  EXPECT_THAT(host.ObjectNames(), ElementsAre("VRM_00_540_46377"));
}

// A window whose first day would overflow 32 bits: Days to show as large or as negative as
// the variable holds.
TEST_F(IndicatorTest, ExtremeDaysToShow) {
  host.bars = {At(D - 5, 9, 0), At(D, 9, 0)};
  host.SetValue("Days to show", INT_MIN);  // the first day lies past every 32-bit day
  host.CalculateAll();
  EXPECT_THAT(Created(), IsEmpty());

  host.SetValue("Days to show", 0);  // the window starts after the newest day
  host.CalculateAll();
  EXPECT_THAT(Created(), IsEmpty());

  // Every day lies in the window, which starts before day 0: each new line is drawn and then
  // pruned with all others of the prefix, as any window starting below day 0 does.
  host.SetValue("Days to show", INT_MAX);
  host.CalculateAll();
  EXPECT_EQ(Created().size(), 2u);
  EXPECT_THAT(host.objects, IsEmpty());

  // Newest day far below zero: the first day would fall below the 32-bit days. It reads as the
  // lowest day, so the prune removes every line of the prefix, as any negative first day does.
  host.bars = {-2000000000.0 + 0.375};
  host.ClearLog();
  host.Calculate(0);
  EXPECT_EQ(host.linesCreated, 1u);
  EXPECT_THAT(host.objects, IsEmpty());
}

}  // namespace
