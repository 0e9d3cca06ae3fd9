// Calculate on charts a host would show: which bar gets its day's line, where the line
// stands, how it is styled, and what each call asks of the host.
#include <gmock/gmock.h>

#include <limits>

#include "tests/indicator_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const std::string P0900 = "VRM_09_00_";

class Placement : public IndicatorTest {};

// The road of one event: bar i opens at 09:00 of day D on a 15-minute chart whose period has
// been seen before; it draws the day's line at the target time, styles it, and prunes.
TEST_F(Placement, RoadOfOneEvent) {
  host.bars = {At(D, 8, 45), At(D, 9, 0), At(D, 9, 15)};
  host.Calculate(2);  // the first call after load clears the prefix; not what we look at
  host.ClearLog();
  host.Calculate(1);
  const std::string name = Name(P0900, D);
  EXPECT_THAT(host.CallTexts(),
              ElementsAre("TimeframeMinutes()", "BarCount()", "BarTime(1)", "BarTime(0)",
                          "HasObject(\"" + name + "\")",
                          "CreateObject(\"" + name + "\", 1, 0, 46377.375, 0, 0, 0, 0, 0)",
                          "SetObjectProperty(\"" + name + "\", 6, 16748574)",
                          "SetObjectProperty(\"" + name + "\", 7, 1)",
                          "SetObjectProperty(\"" + name + "\", 8, 1)", "ObjectCount()",
                          "ObjectNameAt(0)"));
  const ChartObject* line = host.Find(name);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->values[0], D + 0.375);
  EXPECT_EQ(line->properties.at(PropColor), 16748574.0);
}

TEST_F(Placement, FirstCallClearsThePrefixBeforeAnythingElse) {
  host.AddObject(Name(P0900, D - 1));
  host.AddObject("user drawing");
  host.bars = {At(D, 8, 45)};
  host.Calculate(-1);  // out of range: the clearing and the prefix still happen
  EXPECT_THAT(host.CallTexts(),
              ElementsAre("TimeframeMinutes()", "ObjectCount()", "ObjectNameAt(1)",
                          "ObjectNameAt(0)", "DeleteObject(\"VRM_09_00_46376\")"));
  EXPECT_THAT(host.ObjectNames(), ElementsAre("user drawing"));
  // The period is now recorded: the next call deletes nothing.
  host.ClearLog();
  host.Calculate(0);
  EXPECT_THAT(host.CallTexts(HostRoutine::ObjectCount), IsEmpty());
}

struct ContainmentCase {
  const char* name;
  int32_t period;
  double barTime;
  int hour, minute;
  bool draws;
};

class Containment : public IndicatorTest,
                    public ::testing::WithParamInterface<ContainmentCase> {};

TEST_P(Containment, BarHoldsTheTargetMinuteOrNot) {
  const ContainmentCase& c = GetParam();
  host.period = c.period;
  host.SetValue("Hour", c.hour);
  host.SetValue("Minute", c.minute);
  host.bars = {c.barTime, At(D, 23, 59) + 1e-9};
  host.Calculate(1);
  const int64_t target = c.hour * 60 + c.minute;
  const int32_t day = static_cast<int32_t>(std::floor(c.barTime));
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "VRM_%02d_%02d_", c.hour, c.minute);
  if (c.draws) {
    EXPECT_THAT(Created(), ElementsAre("CreateObject(\"" + Name(prefix, day) + "\", 1, 0, " +
                                       FormatDouble(LineAt(day, target)) + ", 0, 0, 0, 0, 0)"));
  } else {
    EXPECT_THAT(Created(), IsEmpty());
    EXPECT_THAT(host.CallTexts(HostRoutine::HasObject), IsEmpty());
  }
}

// A bar time a hair (less than a millionth of a minute) below a whole minute.
double JustBelow(int32_t day, int hour, int minute) {
  return day + ((hour * 60 + minute) - 0.4e-6) / 1440.0;
}

INSTANTIATE_TEST_SUITE_P(
    Charts, Containment,
    ::testing::Values(
        ContainmentCase{"m15_0845_misses_0900", 15, At(D, 8, 45), 9, 0, false},
        ContainmentCase{"m15_0900_holds_0900", 15, At(D, 9, 0), 9, 0, true},
        ContainmentCase{"m15_0900_misses_boundary_0915", 15, At(D, 9, 0), 9, 15, false},
        ContainmentCase{"m15_0915_holds_0915", 15, At(D, 9, 15), 9, 15, true},
        ContainmentCase{"m15_0900_holds_0914_inside", 15, At(D, 9, 0), 9, 14, true},
        ContainmentCase{"h4_0800_holds_0900", 240, At(D, 8, 0), 9, 0, true},
        ContainmentCase{"h4_1200_misses_0900", 240, At(D, 12, 0), 9, 0, false},
        ContainmentCase{"h4_2200_misses_0030_next_day", 240, At(D, 22, 0), 0, 30, false},
        ContainmentCase{"h4_0200_misses_0030", 240, At(D, 2, 0), 0, 30, false},
        ContainmentCase{"m1_just_below_0900_counts_as_0900", 1, JustBelow(D, 9, 0), 9, 0, true},
        ContainmentCase{"m1_085959_is_0859", 1, At(D, 8, 59, 59), 9, 0, false},
        ContainmentCase{"m1_0901_nearest_double", 1, D + 541 / 1440.0, 9, 1, true},
        ContainmentCase{"m1_090030_is_0900", 1, At(D, 9, 0, 30), 9, 0, true},
        ContainmentCase{"m1_hair_before_midnight_is_2359", 1, JustBelow(D + 1, 0, 0) , 23, 59, true},
        ContainmentCase{"period_zero_holds_nothing", 0, At(D, 9, 0), 9, 0, false},
        ContainmentCase{"negative_period_holds_nothing", -15, At(D, 9, 0), 9, 0, false},
        ContainmentCase{"hour_out_of_bounds_30", 15, At(D, 9, 0), 30, 0, false},
        ContainmentCase{"target_beyond_midnight_not_next_day", 60, At(D, 23, 0), 24, 10, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Placement, BarJustBeforeMidnightBelongsToItsOwnDay) {
  host.period = 1;
  host.SetValue("Hour", 23);
  host.SetValue("Minute", 59);
  const double time = JustBelow(D + 1, 0, 0);
  ASSERT_LT(time, D + 1.0);
  host.bars = {time};
  host.Calculate(0);
  EXPECT_NE(host.Find(Name("VRM_23_59_", D)), nullptr);
}

TEST_F(Placement, MinuteTargetsStandAtTheExactDouble) {
  host.period = 1;
  for (int minute : {1, 7, 13, 59}) {
    host.SetValue("Minute", minute);
    host.OnParamsChange();
    host.bars = {At(D, 9, minute)};
    host.ClearLog();
    host.Calculate(0);
    const double expected = (540.0 + minute) / 1440.0 + D;
    const ChartObject* line = host.objects.empty() ? nullptr : &host.objects.back();
    ASSERT_NE(line, nullptr) << minute;
    EXPECT_EQ(line->values[0], expected) << minute;
    for (int i = 1; i < 6; ++i) EXPECT_EQ(line->values[static_cast<size_t>(i)], 0.0);
  }
}

TEST_F(Placement, DailyChartsGetNoLinesButStillClearAndRemember) {
  host.bars = {At(D - 1, 9, 0), At(D, 9, 0)};
  host.CalculateAll();
  ASSERT_EQ(host.objects.size(), 2u);
  host.period = 1440;
  host.ClearLog();
  host.CalculateAll();
  EXPECT_THAT(host.CallTexts(HostRoutine::BarCount), IsEmpty());
  EXPECT_THAT(host.CallTexts(HostRoutine::BarTime), IsEmpty());
  EXPECT_THAT(host.objects, IsEmpty()) << "the change to daily bars clears the lines";
  EXPECT_EQ(host.callCounts[static_cast<size_t>(HostRoutine::ObjectCount)], 1u);
  // The prefix was remembered: OnParamsChange clears both passes of it.
  host.AddObject(Name(P0900, D));
  host.ClearLog();
  host.OnParamsChange();
  EXPECT_THAT(Deleted(), ElementsAre("DeleteObject(\"VRM_09_00_46377\")"));
}

// The prefix of a daily call is remembered too: when the user then changes the time of day,
// OnParamsChange removes the lines of the time the daily call used, not of an older one.
TEST_F(Placement, DailyCallRemembersItsPrefixForTheNextTimeOfDay) {
  host.bars = {At(D, 10, 0)};
  host.SetValue("Hour", 10);
  host.Calculate(0);  // an intraday call remembers VRM_10_00_
  host.period = 1440;
  host.SetValue("Hour", 9);  // written by the host, seen by the next call
  host.Calculate(0);         // the daily call: VRM_09_00_
  host.AddObject(Name("VRM_10_00_", D - 1));
  host.AddObject(Name(P0900, D - 1));
  host.SetValue("Hour", 14);
  host.ClearLog();
  host.OnParamsChange();
  EXPECT_THAT(Deleted(), ElementsAre("DeleteObject(\"VRM_09_00_46376\")"));
  // The 10:00 lines belong to neither the remembered nor the new time of day: they stay.
  EXPECT_THAT(host.ObjectNames(), ElementsAre(Name("VRM_10_00_", D), Name("VRM_10_00_", D - 1)));
}

// Every call leaves its own prefix remembered, whatever the calls before it remembered: after
// an OnParamsChange forgot the same time of day, after a prefix of values outside the hours,
// after a change of the minute alone. Each row plays its times of day through one Calculate
// each, then moves to 14:45 and asks OnParamsChange, which must remove the lines of the last
// call's prefix and of 14:45 alone.
TEST_F(Placement, EveryCallRemembersItsOwnPrefix) {
  struct Row {
    const char* what;
    std::vector<std::pair<int, int>> calls;  // hour, minute; {-99, 0}: an OnParamsChange
    const char* last;
  };
  const Row rows[] = {
      {"the same time after OnParamsChange", {{9, 0}, {-99, 0}, {9, 0}}, "VRM_09_00_"},
      {"back from a long prefix", {{9, 0}, {100, 0}, {9, 0}}, "VRM_09_00_"},
      {"a long prefix after a short one", {{9, 0}, {100, 0}}, "VRM_100_00_"},
      {"the minute alone changed", {{9, 0}, {9, 30}}, "VRM_09_30_"},
      {"the minute alone changed back", {{9, 30}, {9, 0}}, "VRM_09_00_"},
      {"the hour alone changed", {{9, 30}, {10, 30}}, "VRM_10_30_"},
      {"the hour -1 after OnParamsChange, at the minute before it", {{9, 30}, {-99, 0}, {-1, 30}}, "VRM_-1_30_"},
      {"the hour -1 twice", {{-1, 30}, {-1, 30}}, "VRM_-1_30_"},
  };
  for (const Row& row : rows) {
    host.objects.clear();
    host.OnParamsChange();  // nothing remembered
    host.period = 1440;     // no line of its own, only the prefix remembered
    host.bars = {At(D, 9, 0)};
    for (const auto& [hour, minute] : row.calls) {
      if (hour == -99) {
        host.OnParamsChange();
        continue;
      }
      host.SetValue("Hour", hour);
      host.SetValue("Minute", minute);
      host.Calculate(0);
    }
    for (const char* prefix : {"VRM_09_00_", "VRM_09_30_", "VRM_10_30_", "VRM_100_00_", "VRM_-1_30_", "VRM_14_45_"})
      host.AddObject(Name(prefix, D - 1));
    host.SetValue("Hour", 14);
    host.SetValue("Minute", 45);
    host.ClearLog();
    host.OnParamsChange();
    EXPECT_THAT(Deleted(), ElementsAre("DeleteObject(\"" + Name(row.last, D - 1) + "\")",
                                       "DeleteObject(\"" + Name("VRM_14_45_", D - 1) + "\")"))
        << row.what;
  }
}

// Each bar's day and the newest day are those of its own time, whatever the bar before had:
// a bar at midnight exactly opens the next day, and a new newest bar on the next day moves the
// window of one day with it.
TEST_F(Placement, EachBarsDayAndTheNewestDayAreItsOwn) {
  host.SetValue("Hour", 0);
  host.period = 1;
  host.bars = {At(D, 23, 59), At(D + 1, 0, 0)};
  host.CalculateAll();
  EXPECT_THAT(host.ObjectNames(), ElementsAre(Name("VRM_00_00_", D + 1)));

  host.objects.clear();
  host.OnParamsChange();
  host.SetValue("Hour", 9);
  host.SetValue("Days to show", 1);
  host.period = 15;
  host.bars = {At(D, 9, 0)};
  host.CalculateAll();
  host.AppendBar(At(D + 1, 9, 0));
  EXPECT_THAT(host.ObjectNames(), ElementsAre(Name(P0900, D + 1))) << "the line of the day before left the window";
}

TEST_F(Placement, ExistingLineIsLeftAsItIs) {
  host.bars = {At(D, 9, 0)};
  host.Calculate(0);
  host.objects.back().values[0] = D + 0.5;  // moved by hand
  host.objects.back().properties[PropColor] = 255;
  host.AddObject(Name(P0900, D - 100));  // long out of the window, yet not pruned here
  host.ClearLog();
  host.Calculate(0);
  EXPECT_THAT(host.CallTexts(),
              ElementsAre("TimeframeMinutes()", "BarCount()", "BarTime(0)", "BarTime(0)",
                          "HasObject(\"VRM_09_00_46377\")"));
  EXPECT_EQ(host.Find(Name(P0900, D))->values[0], D + 0.5);
  EXPECT_NE(host.Find(Name(P0900, D - 100)), nullptr);
}

TEST_F(Placement, TwoBarsOfOneDayHoldingTheTargetMakeOneLine) {
  host.period = 60;
  host.bars = {At(D, 8, 30), At(D, 9, 0)};  // an irregular chart: both hold 09:00
  host.CalculateAll();
  EXPECT_EQ(Created().size(), 1u);
}

TEST_F(Placement, HasObjectWithOnlyHighBitsCountsAsAbsent) {
  host.bars = {At(D, 9, 0)};
  host.Calculate(0);
  host.hasObjectAnswer = [](bool exists) { return exists ? 256u : 0u; };
  host.ClearLog();
  host.Calculate(0);
  EXPECT_EQ(Created().size(), 1u) << "a result of 256 means no such object";
}

TEST_F(Placement, BoundsOfTheIndex) {
  host.bars = {At(D, 9, 0), At(D, 9, 15)};
  host.Calculate(0);
  host.ClearLog();
  host.Calculate(-1);
  EXPECT_THAT(host.CallTexts(), ElementsAre("TimeframeMinutes()"));
  host.ClearLog();
  host.Calculate(2);
  EXPECT_THAT(host.CallTexts(), ElementsAre("TimeframeMinutes()", "BarCount()"));
  host.ClearLog();
  host.Calculate(std::numeric_limits<int32_t>::min());
  EXPECT_THAT(host.CallTexts(), ElementsAre("TimeframeMinutes()"));
}

struct StyleCase {
  const char* name;
  int64_t style, color, width;
  double styleSent, colorSent, widthSent;
};

class Styling : public IndicatorTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(Styling, PropertiesAreSentAsTheHostReadsThem) {
  const StyleCase& c = GetParam();
  host.SetValue("Line style", c.style);
  host.SetValue("Line color", c.color);
  host.SetValue("Line width", c.width);
  host.bars = {At(D, 9, 0)};
  host.Calculate(0);
  const std::string name = "\"" + Name(P0900, D) + "\"";
  EXPECT_THAT(host.CallTexts(HostRoutine::SetObjectProperty),
              ElementsAre("SetObjectProperty(" + name + ", 6, " + FormatDouble(c.colorSent) + ")",
                          "SetObjectProperty(" + name + ", 7, " + FormatDouble(c.styleSent) + ")",
                          "SetObjectProperty(" + name + ", 8, " + FormatDouble(c.widthSent) + ")"));
}

INSTANTIATE_TEST_SUITE_P(
    Values, Styling,
    ::testing::Values(StyleCase{"solid", 0, 0x0000FF, 2, 0, 255, 2},
                      StyleCase{"dash_dot_dot", 4, 0x00FF901E, 10, 4, 16748574, 10},
                      StyleCase{"style_7_is_solid", 7, 1, 1, 0, 1, 1},
                      StyleCase{"style_minus_1_is_solid", -1, 1, 1, 0, 1, 1},
                      StyleCase{"colour_top_bit_stays_positive", 2, 0xFF000001u, 1, 2,
                                4278190081.0, 1},
                      StyleCase{"colour_all_bits", 3, 0xFFFFFFFFu, 1, 3, 4294967295.0, 1},
                      StyleCase{"width_signed", 1, 0, -3, 1, 0, -3},
                      StyleCase{"width_unbounded", 1, 0, 2147483647, 1, 0, 2147483647.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Placement, PropertySlotEmptiedFromInsideStopsTheRest) {
  host.Calculate(-1);
  for (int emptiedDuring : {6, 7}) {
    host.Fill(HostRoutine::SetObjectProperty);
    host.onCall = [&](ChartHost& h, const HostCall& call) {
      if (call.routine == HostRoutine::SetObjectProperty &&
          call.text.find(", " + std::to_string(emptiedDuring) + ", ") != std::string::npos)
        h.ContextHalf(static_cast<int>(HostRoutine::SetObjectProperty)) = 0;
    };
    host.objects.clear();
    host.bars = {At(D, 9, 0)};
    host.ClearLog();
    host.Calculate(0);
    EXPECT_EQ(host.CallTexts(HostRoutine::SetObjectProperty).size(),
              static_cast<size_t>(emptiedDuring - 5))
        << "emptied during property " << emptiedDuring;
    // The prune still follows.
    EXPECT_EQ(host.CallTexts(HostRoutine::ObjectCount).size(), 1u);
  }
}

TEST_F(Placement, WithoutCreateObjectTheStylingAndPruneStillRun) {
  host.Empty(HostRoutine::CreateObject);
  host.bars = {At(D, 9, 0)};
  host.Calculate(0);
  host.ClearLog();
  host.Calculate(0);
  EXPECT_THAT(Created(), IsEmpty());
  EXPECT_EQ(host.CallTexts(HostRoutine::SetObjectProperty).size(), 3u);
  EXPECT_EQ(host.CallTexts(HostRoutine::ObjectCount).size(), 1u);
}

TEST_F(Placement, WithoutTimeframeTheBarsAreOneMinute) {
  host.FillRoutineOnly(HostRoutine::TimeframeMinutes);  // Context 0: not offered
  host.bars = {At(D, 8, 59), At(D, 9, 0), At(D, 9, 1)};
  host.CalculateAll();
  EXPECT_THAT(host.CallTexts(HostRoutine::TimeframeMinutes), IsEmpty());
  EXPECT_THAT(host.ObjectNames(), ElementsAre(Name(P0900, D)));
  host.objects.clear();
  host.period = 15;
  host.bars = {At(D + 1, 8, 59, 30)};  // a 15-minute bar would hold 09:00; a 1-minute one not
  host.Calculate(0);
  EXPECT_THAT(host.objects, IsEmpty());
}

// A host offering only the slots that are called without a test.
TEST(OnlyUntestedSlots, DeclaresEverythingAndTouchesNoObject) {
  ChartHost host;
  LoadPlugin(host);
  for (HostRoutine routine :
       {HostRoutine::DeclareParameter, HostRoutine::AddParameterChoice,
        HostRoutine::SetParameterBounds, HostRoutine::SetDisplayName, HostRoutine::SetupCall7,
        HostRoutine::SetupCall11, HostRoutine::BarTime, HostRoutine::BarCount})
    host.Fill(routine);
  host.Init();
  EXPECT_EQ(host.parameters.size(), 9u);
  host.bars = {At(D, 8, 59), At(D, 9, 0), At(D, 9, 1)};
  host.CalculateAll();
  host.OnParamsChange();
  host.CalculateAll();
  for (const auto& call : host.calls) {
    EXPECT_NE(call.routine, HostRoutine::TimeframeMinutes);
    EXPECT_TRUE(call.routine != HostRoutine::CreateObject &&
                call.routine != HostRoutine::DeleteObject &&
                call.routine != HostRoutine::SetObjectProperty);
  }
  EXPECT_TRUE(host.contractBreaches.empty());
}

// A host may offer a slot, withdraw it and offer it again within one load of the module:
// every call tests its slot anew, never from what an earlier call found. The slot is withdrawn
// by emptying the half that its presence test reads, so that a plug-in that still calls it
// shows in the log (or, for a Routine of 0, by crashing).
struct PresenceCase {
  HostRoutine routine;
  bool testedOnRoutine;  // else on Context
};

class SlotPresence : public IndicatorTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(SlotPresence, IsTestedAfreshAtEveryCall) {
  const PresenceCase& c = GetParam();
  host.Calculate(-1);  // the first call's clearing pass is behind us
  // Each round is a new day whose 09:00 bar draws a line and prunes an old one, so that one
  // Calculate reaches every slot that is tested for presence.
  int32_t day = D;
  auto round = [&]() {
    host.AddObject(Name(P0900, day - 100));
    host.bars = {At(day, 9, 0)};
    host.ClearLog();
    host.Calculate(0);
    ++day;
    return host.CallTexts(c.routine).size();
  };
  auto withdraw = [&]() {
    if (c.testedOnRoutine)
      host.FillContextOnly(c.routine);
    else
      host.FillRoutineOnly(c.routine);
  };
  EXPECT_GT(round(), 0u) << "offered";
  withdraw();
  EXPECT_EQ(round(), 0u) << "withdrawn";
  host.Fill(c.routine);
  EXPECT_GT(round(), 0u) << "offered again";
  withdraw();
  EXPECT_EQ(round(), 0u) << "withdrawn again";
  host.contractBreaches.clear();  // a call with Context 0 is what the rounds look for
}

INSTANTIATE_TEST_SUITE_P(
    Slots, SlotPresence,
    ::testing::Values(PresenceCase{HostRoutine::TimeframeMinutes, false},
                      PresenceCase{HostRoutine::CreateObject, false},
                      PresenceCase{HostRoutine::DeleteObject, false},
                      PresenceCase{HostRoutine::HasObject, false},
                      PresenceCase{HostRoutine::SetObjectProperty, false},
                      PresenceCase{HostRoutine::ObjectCount, true},
                      PresenceCase{HostRoutine::ObjectNameAt, true}),
    [](const auto& info) { return std::string(RoutineName(info.param.routine)); });

// Slots a host fills only halfway. A Context without a Routine lies outside what any host
// should do; the plug-in skips such a slot rather than call address 0.
TEST_F(Placement, HalfFilledSlotsAreSkippedOrCalledAsTheirTestSays) {
  for (HostRoutine routine : {HostRoutine::TimeframeMinutes, HostRoutine::CreateObject,
                              HostRoutine::DeleteObject, HostRoutine::HasObject,
                              HostRoutine::SetObjectProperty})
    host.FillContextOnly(routine);
  host.AddObject(Name(P0900, D - 1));
  host.bars = {At(D, 8, 59), At(D, 9, 0)};
  host.CalculateAll();
  host.OnParamsChange();
  EXPECT_THAT(host.ObjectNames(), ElementsAre(Name(P0900, D - 1)));
  EXPECT_THAT(Created(), IsEmpty());

  // ObjectCount and ObjectNameAt are tested on Routine: with Context 0 they are still called,
  // with 0 as their context.
  host.Fill(HostRoutine::DeleteObject);
  host.FillRoutineOnly(HostRoutine::ObjectCount);
  host.FillRoutineOnly(HostRoutine::ObjectNameAt);
  host.ClearLog();
  host.OnParamsChange();
  EXPECT_THAT(host.ObjectNames(), IsEmpty());
  for (const auto& call : host.calls)
    if (call.routine == HostRoutine::ObjectCount || call.routine == HostRoutine::ObjectNameAt)
      EXPECT_EQ(call.context, 0u);
  EXPECT_FALSE(host.CallTexts(HostRoutine::ObjectNameAt).empty());
}

}  // namespace
