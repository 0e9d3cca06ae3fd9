// Line names and their removal: the prefix shapes, the walk over the host's object list,
// reading the day after the prefix, and OnParamsChange.
#include <gmock/gmock.h>

#include <climits>

#include "tests/indicator_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// One setting of Hour and Minute with the prefix it must give. The name becomes part of the test's
// name, so it must be unique in the list.
struct PrefixCase {
  const char* name;
  int32_t hour, minute;
  const char* prefix;
};

class Prefix : public IndicatorTest, public ::testing::WithParamInterface<PrefixCase> {};

// The prefix shows in what OnParamsChange removes: a name with the prefix goes, a name that
// lacks its last character stays.
TEST_P(Prefix, IsFormattedAsTwoDigitFields) {
  const PrefixCase& c = GetParam();
  const std::string prefix = c.prefix;
  host.SetValue("Hour", c.hour);
  host.SetValue("Minute", c.minute);
  // For 9:00 the names are VRM_09_00_46377, VRM_09_0046377 and the bare VRM_09_00_. Only the
  // second, which lacks the closing underscore, may stay; the bare prefix goes too, so a match
  // needs no day after it.
  host.AddObject(prefix + "46377");
  host.AddObject(prefix.substr(0, prefix.size() - 1) + "46377");
  host.AddObject(prefix);
  host.OnParamsChange();
  EXPECT_THAT(host.ObjectNames(), ElementsAre(prefix.substr(0, prefix.size() - 1) + "46377"));
}

// Fields are padded with zeros to two characters but not cut: 5 gives 05, 100 stays 100. A minus
// sign counts toward the width, so -1 gets no zero. The lowest values give the longest prefix, 4 +
// 11 + 1 + 11 + 1 = 28 characters, which must arrive whole.
INSTANTIATE_TEST_SUITE_P(
    Names, Prefix,
    ::testing::Values(PrefixCase{"default_0900", 9, 0, "VRM_09_00_"},
                      PrefixCase{"last_minute_2359", 23, 59, "VRM_23_59_"},
                      PrefixCase{"leading_zero_0005", 0, 5, "VRM_00_05_"},
                      PrefixCase{"hour_100", 100, 0, "VRM_100_00_"},
                      PrefixCase{"hour_minus_1", -1, 0, "VRM_-1_00_"},
                      PrefixCase{"minute_minus_12", 7, -12, "VRM_07_-12_"},
                      PrefixCase{"both_most_negative", INT_MIN, INT_MIN,
                                 "VRM_-2147483648_-2147483648_"},
                      PrefixCase{"both_largest", INT_MAX, INT_MAX, "VRM_2147483647_2147483647_"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndicatorTest, LineNameIsThePrefixAndTheDay) {
  host.bars = {At(D, 9, 0)};
  host.Calculate(0);
  // A time before day 0: -3 + 9/24 = -2.625. The name takes the day rounded down, -3; cutting off
  // the fraction would give -2.
  host.bars = {At(-3, 9, 0)};
  host.Calculate(0);
  EXPECT_THAT(Created(), ElementsAre("CreateObject(\"VRM_09_00_46377\", 1, 0, 46377.375, 0, 0, 0, 0, 0)",
                                     "CreateObject(\"VRM_09_00_-3\", 1, 0, -2.625, 0, 0, 0, 0, 0)"));
}

// A window that starts before day 0 makes the prune's first day negative, which asks for
// every line of the prefix to go: on charts that old, each new line removes all, itself too.
TEST_F(IndicatorTest, WindowStartingBeforeDayZeroRemovesEveryLine) {
  // The first day to keep becomes 100 - 3650 + 1 = -3549.
  host.SetValue("Days to show", 3650);
  host.bars = {At(100, 9, 0)};
  host.AddObject("VRM_09_00_99");
  // Uses up the first call's clearing pass and draws nothing, so the line added again below can
  // only go through the prune.
  host.Calculate(-1);
  host.AddObject("VRM_09_00_99");
  host.Calculate(0);
  // The new line was made, so the empty list means that the prune took it as well.
  EXPECT_EQ(host.linesCreated, 1u);
  EXPECT_THAT(host.ObjectNames(), IsEmpty());
}

struct SuffixCase {
  const char* name;
  const char* suffix;
  bool deleted;  // with keepFromDay 8: days up to 7 go
};

class DaySuffix : public IndicatorTest, public ::testing::WithParamInterface<SuffixCase> {};

// The prune after a new line: newest day 10 and 3 days to show keep days 8, 9 and 10.
TEST_P(DaySuffix, IsReadAsASaturatingDecimal) {
  const SuffixCase& c = GetParam();
  host.SetValue("Days to show", 3);
  host.bars = {At(10, 9, 0)};
  host.Calculate(-1);  // the first call's clearing pass is behind us
  host.AddObject(std::string("VRM_09_00_") + c.suffix);
  host.Calculate(0);
  EXPECT_EQ(host.Find(std::string("VRM_09_00_") + c.suffix) == nullptr, c.deleted) << c.suffix;
  // Proves that the new line was drawn, which is what sets off the prune; without it the cases
  // that expect a kept line would pass for nothing.
  EXPECT_NE(host.Find("VRM_09_00_10"), nullptr);
}

// Leading whitespace is skipped, one sign is accepted, and digits count up to the first other
// character. No digits give day 0, which lies before day 8 and goes. Values beyond 32 bits stop at
// the nearest limit: 99999999999 counts as 2147483647 and stays, -99999999999 as -2147483648 and
// goes.
INSTANTIATE_TEST_SUITE_P(
    Suffixes, DaySuffix,
    ::testing::Values(SuffixCase{"day_before_window", "7", true},
                      SuffixCase{"first_day_of_window", "8", false},
                      SuffixCase{"leading_zeros_keep", "0008", false},
                      SuffixCase{"leading_zeros_go", "007", true},
                      SuffixCase{"leading_space", " 7", true},
                      SuffixCase{"leading_whitespace_mix", "\t\n\v\f\r 9", false},
                      SuffixCase{"plus_sign", "+9", false},
                      SuffixCase{"minus_sign", "-9", true},
                      SuffixCase{"digits_then_letters_keep", "9abc", false},
                      SuffixCase{"digits_then_letters_go", "7abc", true},
                      SuffixCase{"no_suffix_is_day_0", "", true},
                      SuffixCase{"letters_are_day_0", "abc", true},
                      SuffixCase{"overflow_saturates_high", "99999999999", false},
                      SuffixCase{"underflow_saturates_low", "-99999999999", true},
                      SuffixCase{"largest_day", "2147483647", false},
                      // Just past 32 bits: read by wrapping these would become the lowest day
                      // and day 0, and go.
                      SuffixCase{"one_past_largest_saturates", "2147483648", false},
                      SuffixCase{"two_to_the_32_saturates", "4294967296", false},
                      SuffixCase{"one_below_lowest_saturates", "-2147483649", true},
                      SuffixCase{"two_signs_are_day_0", "+-9", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndicatorTest, WindowStartingAtDayZeroKeepsTheBarePrefix) {
  host.SetValue("Days to show", 3);
  // The first day to keep is 2 - 3 + 1 = 0, which is still an ordinary bound and not the request
  // to remove everything. The bare prefix reads as day 0, is not below the bound and stays, while
  // -1 goes.
  host.bars = {At(2, 9, 0)};
  host.Calculate(-1);
  host.AddObject("VRM_09_00_");
  host.AddObject("VRM_09_00_-1");
  host.Calculate(0);
  EXPECT_THAT(host.ObjectNames(), ElementsAre("VRM_09_00_", "VRM_09_00_2"));
}

TEST_F(IndicatorTest, PruneKeepsTheWindowsEdge) {
  host.SetValue("Days to show", 3);
  // The first day to keep is 46377 - 3 + 1 = 46375, so of the four days added below 46373 and
  // 46374 go, and 46375 and 46376 stay beside the new line.
  host.bars = {At(D, 9, 0)};
  host.Calculate(-1);
  for (int32_t day : {D - 4, D - 3, D - 2, D - 1}) host.AddObject(Name("VRM_09_00_", day));
  host.AddObject(Name("VRM_10_00_", D - 10));  // another time of day: never ours to prune
  host.AddObject("vrm_09_00_1");               // letter case differs: not a line of ours
  host.Calculate(0);
  EXPECT_THAT(host.ObjectNames(),
              UnorderedElementsAre("VRM_10_00_46367", "vrm_09_00_1", "VRM_09_00_46375",
                                   "VRM_09_00_46376", "VRM_09_00_46377"));
}

TEST_F(IndicatorTest, DeleteEverythingWalksDownAndSparesOthers) {
  host.AddObject("VRM_09_00_1");
  host.AddObject("another object");
  host.AddObject("VRM_09_00_zz");
  host.OnParamsChange();
  // The walk runs from count - 1 down to 0 because a deletion moves the later names down one
  // place. Going up, deleting index 0 would put the next name at 0 and the walk would pass it
  // over. Going down, one reading of the count is enough. The suffix zz does not matter here:
  // whatever follows the prefix, the line goes.
  EXPECT_THAT(host.CallTexts(),
              ElementsAre("ObjectCount()", "ObjectNameAt(2)", "DeleteObject(\"VRM_09_00_zz\")",
                          "ObjectNameAt(1)", "ObjectNameAt(0)", "DeleteObject(\"VRM_09_00_1\")"));
  EXPECT_THAT(host.ObjectNames(), ElementsAre("another object"));
}

TEST_F(IndicatorTest, ObjectListRoutinesMissingOrOdd) {
  for (int i = 0; i < 3; ++i) host.AddObject(Name("VRM_09_00_", i));

  // Each block disturbs one routine and then restores it, so the next block starts with a whole
  // host. The three lines survive until the last block.
  host.Empty(HostRoutine::ObjectCount);
  host.OnParamsChange();
  EXPECT_THAT(host.CallTexts(), IsEmpty()) << "no count, no walk";
  host.Fill(HostRoutine::ObjectCount);

  host.Empty(HostRoutine::ObjectNameAt);
  host.OnParamsChange();
  EXPECT_THAT(host.CallTexts(), ElementsAre("ObjectCount()")) << "every index passed over";
  host.Fill(HostRoutine::ObjectNameAt);

  host.ClearLog();
  // Without a way to delete, the names are still read down to index 0, but nothing is called for
  // the matches.
  host.Empty(HostRoutine::DeleteObject);
  host.OnParamsChange();
  EXPECT_THAT(host.CallTexts(),
              ElementsAre("ObjectCount()", "ObjectNameAt(2)", "ObjectNameAt(1)", "ObjectNameAt(0)"));
  EXPECT_EQ(host.objects.size(), 3u);
  host.Fill(HostRoutine::DeleteObject);

  // A count of zero or less ends the pass before an index is asked for.
  for (int32_t count : {0, -5}) {
    host.objectCountAnswer = count;
    host.ClearLog();
    host.OnParamsChange();
    EXPECT_THAT(host.CallTexts(), ElementsAre("ObjectCount()")) << count;
  }
  host.objectCountAnswer.reset();

  // A null name is passed over and does not end the walk: index 2 goes before it, index 0 after
  // it.
  host.nullNameAt = {1};
  host.ClearLog();
  host.OnParamsChange();
  EXPECT_THAT(host.ObjectNames(), ElementsAre("VRM_09_00_1"));
  EXPECT_EQ(host.CallTexts(HostRoutine::ObjectNameAt).size(), 3u);
}

TEST_F(IndicatorTest, OnParamsChangeRemovesThePreviousAndTheNewTimeOfDay) {
  host.bars = {At(D, 9, 0), At(D, 14, 0)};
  // Draws the 9:00 line and leaves that prefix remembered, so OnParamsChange can still find the
  // line once Hour says 14.
  host.CalculateAll();
  host.AddObject(Name("VRM_14_00_", D - 1));  // e.g. left from an earlier session at 14:00
  host.AddObject(Name("VRM_11_00_", D - 1));  // neither previous nor new: stays
  host.SetValue("Hour", 14);
  host.ClearLog();
  host.OnParamsChange();
  // The previous prefix is cleared first, then the new one, each in a walk of its own with its own
  // count.
  EXPECT_THAT(Deleted(), ElementsAre("DeleteObject(\"VRM_09_00_46377\")",
                                     "DeleteObject(\"VRM_14_00_46376\")"));
  EXPECT_EQ(host.CallTexts(HostRoutine::ObjectCount).size(), 2u);
  EXPECT_THAT(host.ObjectNames(), ElementsAre(Name("VRM_11_00_", D - 1)));

  // Forgotten period and prefix: the next Calculate clears its prefix first, and a second
  // OnParamsChange without a Calculate makes only the current prefix's pass.
  host.ClearLog();
  host.OnParamsChange();
  EXPECT_EQ(host.CallTexts(HostRoutine::ObjectCount).size(), 1u);
  host.ClearLog();
  host.Calculate(0);
  // The first ObjectCount and ObjectNameAt(0) are the clearing walk over the one object left, the
  // 11:00 line. The last three calls are the prune, by then over two objects. The line's time is
  // 46377 + 14/24.
  EXPECT_THAT(host.CallTexts(),
              ElementsAre("TimeframeMinutes()", "ObjectCount()", "ObjectNameAt(0)", "BarCount()",
                          "BarTime(0)", "BarTime(0)", "HasObject(\"VRM_14_00_46377\")",
                          "CreateObject(\"VRM_14_00_46377\", 1, 0, 46377.583333333336, 0, 0, 0, 0, 0)",
                          "SetObjectProperty(\"VRM_14_00_46377\", 6, 16748574)",
                          "SetObjectProperty(\"VRM_14_00_46377\", 7, 1)",
                          "SetObjectProperty(\"VRM_14_00_46377\", 8, 1)", "ObjectCount()",
                          "ObjectNameAt(1)", "ObjectNameAt(0)"));
}

TEST_F(IndicatorTest, OnParamsChangeRightAfterLoadMakesOnlyTheCurrentPass) {
  // No Calculate has run since the load, so no previous prefix is remembered, and a line already
  // on the chart goes through the current prefix alone.
  host.AddObject(Name("VRM_09_00_", D));
  host.OnParamsChange();
  EXPECT_THAT(host.CallTexts(), ElementsAre("ObjectCount()", "ObjectNameAt(0)",
                                            "DeleteObject(\"VRM_09_00_46377\")"));
}

TEST_F(IndicatorTest, UnchangedTimeOfDayIsLookedForTwice) {
  host.bars = {At(D, 9, 0)};
  host.Calculate(0);
  host.ClearLog();
  host.OnParamsChange();
  // The previous and current prefixes are equal, yet both walks are made. The first empties the
  // list, so the second gets a count of 0 and asks for no name.
  EXPECT_THAT(host.CallTexts(), ElementsAre("ObjectCount()", "ObjectNameAt(0)",
                                            "DeleteObject(\"VRM_09_00_46377\")", "ObjectCount()"));
}

TEST_F(IndicatorTest, PeriodChangeClearsAndRedraws) {
  // At 15 and at 60 minutes there is a 9:00 bar on both days, so both periods give the same two
  // line names.
  host.bars = Bars(At(D - 1, 8, 0), At(D, 10, 0), 15);
  host.CalculateAll();
  EXPECT_EQ(host.linesCreated, 2u);
  host.period = 60;
  host.bars = Bars(At(D - 1, 8, 0), At(D, 10, 0), 60);
  host.ClearLog();
  host.CalculateAll();
  // The names alone could not tell new lines from old ones; two deletions and two creations show
  // that the lines were replaced.
  EXPECT_EQ(host.objectsDeleted, 2u);
  EXPECT_EQ(host.linesCreated, 2u);
  EXPECT_THAT(host.ObjectNames(), ElementsAre(Name("VRM_09_00_", D - 1), Name("VRM_09_00_", D)));
}

}  // namespace
