// A realistic chart, played as a host plays it: months of 15-minute bars with the weekends
// missing, loaded oldest first, then new bars arriving one at a time; then the user changes
// the time of day, and later the chart's period.
#include <gmock/gmock.h>

#include "tests/indicator_fixture.h"

namespace {

using ::testing::ElementsAreArray;

bool IsWeekend(int32_t day) { return day % 7 == 0 || day % 7 == 1; }  // day 0 was a Saturday

// Bars of `period` minutes around the clock on weekdays from `firstDay` to `lastDay`.
std::vector<double> WeekdayBars(int32_t firstDay, int32_t lastDay, int period) {
  std::vector<double> bars;
  for (int32_t day = firstDay; day <= lastDay; ++day) {
    if (IsWeekend(day)) continue;
    for (int minute = 0; minute < 1440; minute += period)
      bars.push_back(At(day, minute / 60, minute % 60));
  }
  return bars;
}

class ChartReplay : public IndicatorTest {
 protected:
  // The lines a host should show: one for each weekday of the window, at the target time.
  std::vector<std::string> ExpectedLines(const std::string& prefix, int32_t newestDay,
                                         int32_t firstBarDay) const {
    std::vector<std::string> names;
    for (int32_t day = std::max(newestDay - 59, firstBarDay); day <= newestDay; ++day)
      if (!IsWeekend(day)) names.push_back(Name(prefix, day));
    return names;
  }
  std::vector<std::string> SortedNames() const {
    std::vector<std::string> names = host.ObjectNames();
    names.erase(std::remove(names.begin(), names.end(), "trend line"), names.end());
    std::sort(names.begin(), names.end());
    return names;
  }
  void ExpectStyledLines(int64_t targetMinute) const {
    for (const auto& object : host.objects) {
      if (object.name == "trend line") continue;
      const int32_t day = std::stoi(object.name.substr(10));
      EXPECT_EQ(object.kind, 1) << object.name;
      EXPECT_EQ(object.values[0], LineAt(day, targetMinute)) << object.name;
      EXPECT_EQ(object.properties.at(PropColor), 16748574.0) << object.name;
      EXPECT_EQ(object.properties.at(PropStyle), 1.0) << object.name;
      EXPECT_EQ(object.properties.at(PropWidth), 1.0) << object.name;
    }
  }
};

TEST_F(ChartReplay, HistoryThenStreamingThenANewTimeOfDay) {
  host.logging = false;  // thousands of bars: counts only
  const int32_t first = D - 120, last = D - 3;  // ends on a Friday
  host.bars = WeekdayBars(first, last, 15);
  host.AddObject("trend line");  // the user's own drawing stays through everything
  host.CalculateAll();
  EXPECT_THAT(SortedNames(), ElementsAreArray(ExpectedLines("VRM_09_00_", last, first)));

  // Monday and Tuesday arrive bar by bar; each new newest bar is Calculate(0).
  for (double time : WeekdayBars(D, D + 1, 15)) host.AppendBar(time);
  EXPECT_THAT(SortedNames(), ElementsAreArray(ExpectedLines("VRM_09_00_", D + 1, first)));
  ExpectStyledLines(540);
  EXPECT_TRUE(host.contractBreaches.empty());

  // The user moves the lines to 14:30; the host writes the values, then tells the plug-in,
  // then recalculates every bar.
  host.SetValue("Hour", 14);
  host.SetValue("Minute", 30);
  host.OnParamsChange();
  EXPECT_THAT(SortedNames(), ::testing::IsEmpty());
  host.CalculateAll();
  EXPECT_THAT(SortedNames(), ElementsAreArray(ExpectedLines("VRM_14_30_", D + 1, first)));
  ExpectStyledLines(870);
  EXPECT_NE(host.Find("trend line"), nullptr);
}

TEST_F(ChartReplay, SwitchingFromFifteenMinutesToAnHourMidway) {
  host.logging = false;
  const int32_t first = D - 90, last = D - 3;
  std::vector<double> fifteen = WeekdayBars(first, last, 15);
  host.bars.assign(fifteen.begin(), fifteen.end() - 96 * 5);  // the last week comes later
  host.CalculateAll();
  for (auto time = fifteen.end() - 96 * 5; time != fifteen.end(); ++time) host.AppendBar(*time);
  const uint64_t createdOnFifteen = host.linesCreated;

  // The same chart shown hourly: the host aggregates and recalculates every bar.
  host.period = 60;
  host.bars = WeekdayBars(first, last, 60);
  host.CalculateAll();
  EXPECT_THAT(SortedNames(), ElementsAreArray(ExpectedLines("VRM_09_00_", last, first)));
  EXPECT_EQ(host.linesCreated - createdOnFifteen, ExpectedLines("VRM_09_00_", last, first).size());
  ExpectStyledLines(540);
  EXPECT_TRUE(host.contractBreaches.empty());
}

}  // namespace
