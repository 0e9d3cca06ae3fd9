// Bars read from a CSV chart file: a header line, then one bar per line with its opening date
// and time (one column "YYYY-MM-DD HH:MM[:SS]", or a date and a time column; dates also as
// YYYY.MM.DD), open, high, low, close and an optional volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Bar {
  double time = 0;      // host time at which the bar opens
  int64_t second = 0;   // the same, in whole seconds since day 0, for exact arithmetic
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

// Reads the file; on failure returns false with a message naming the file, the line and the
// field, e.g. "bars.csv:14: field 'time': '25:00' is not a time of day".
bool ReadChartFile(const std::string& path, std::vector<Bar>& bars, std::string& error);
// The same from text already in memory; `name` is what messages call it.
bool ParseChart(const std::string& text, const std::string& name, std::vector<Bar>& bars,
                std::string& error);

// The most frequent step between bars, in whole minutes; 0 when there is no step to go by.
int32_t DetectPeriodMinutes(const std::vector<Bar>& bars);

// The bars of a longer period, as a chart shows them when the user switches its timeframe:
// intraday periods start at midnight, each bar opens at the start of its period, and open,
// high, low, close and volume are merged.
std::vector<Bar> Aggregate(const std::vector<Bar>& bars, int32_t periodMinutes);
// The start (in seconds) of the period that holds a bar opening at `second`.
int64_t PeriodStart(int64_t second, int32_t periodMinutes);
