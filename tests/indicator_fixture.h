// Scenarios for the indicator, written as a chart: "bars at 08:45 and 09:00 of day D on a
// 15-minute chart", with Init done and the first Calculate's clearing pass behind us.
#pragma once

#include <cmath>

#include "tests/plugin_fixture.h"

using namespace HostCode;

// 2026-12-21, a Monday, in the host's day numbers (day 0 is 1899-12-30).
constexpr int32_t D = 46377;

// The host time of hh:mm (and seconds) on a day, as a host would store it.
inline double At(int32_t day, int hour, int minute, double seconds = 0.0) {
  return static_cast<double>(day) + (hour * 60 + minute) / 1440.0 + seconds / 86400.0;
}

// The time at which the plug-in puts the line for a target minute on a day.
inline double LineAt(int32_t day, int64_t targetMinute) {
  return static_cast<double>(targetMinute) / 1440.0 + static_cast<double>(day);
}

inline std::string Name(const std::string& prefix, int64_t day) {
  return prefix + std::to_string(day);
}

class IndicatorTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    host.Init();
    host.period = 15;
    host.ClearLog();
  }
  // Bars of one period from `first` up to and including `last`, oldest first.
  static std::vector<double> Bars(double first, double last, int periodMinutes) {
    std::vector<double> bars;
    const int64_t from = std::llround(first * 1440.0), to = std::llround(last * 1440.0);
    for (int64_t minute = from; minute <= to; minute += periodMinutes) {
      const auto day = static_cast<int32_t>(minute / 1440);
      const auto ofDay = static_cast<int>(minute % 1440);
      bars.push_back(At(day, ofDay / 60, ofDay % 60));
    }
    return bars;
  }
  std::vector<std::string> Created() const { return host.CallTexts(HostRoutine::CreateObject); }
  std::vector<std::string> Deleted() const { return host.CallTexts(HostRoutine::DeleteObject); }
};
