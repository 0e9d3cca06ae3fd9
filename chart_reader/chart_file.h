// A chart file read into memory, and what a host does with a chart's bars: tell their period,
// and merge them into a longer one when the user switches the timeframe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chart_reader/chart_data.h"
#include "chart_reader/chart_reader.h"

struct ReadReport {
  std::string layout;                 // what was understood, for the summary
  std::vector<std::string> warnings;  // accepted, but probably not meant
  uint64_t bytes = 0;
  double seconds = 0;
};

// Reads the file at `path` (UTF-8, as typed) in one pass, with progress on a terminal. On
// failure returns false with a message naming the file as typed, the line and the value, or
// Windows' reason when it cannot be read.
bool ReadChartFile(const std::string& path, const ReaderOptions& options, bool progress,
                   Chart& chart, ReadReport& report, std::string& error);

// The most frequent step between bars, in seconds; 0 when there is no step to go by.
int64_t DetectPeriodSeconds(const Chart& chart);

// The bars of a longer period, as a chart shows them when the user switches its timeframe:
// intraday periods start at midnight, each bar opens at the start of its period, and open,
// high, low, close and volume are merged.
Chart Aggregate(const Chart& chart, size_t count, int32_t periodMinutes);
// The start (in seconds) of the period that holds a bar opening at `second`.
int64_t PeriodStart(int64_t second, int32_t periodMinutes);
// Merges a bar into the forming bar of a longer period.
void Merge(BarPrices& forming, const BarPrices& bar);
// The bars in the canonical layout (Date,Time,Open,High,Low,Close,Volume), shortest exact numbers.
std::string FormatCanonicalBars(const Chart& chart);
