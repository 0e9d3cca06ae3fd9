// A chart file read into memory, and what a host does with a chart's bars: tell their period,
// and merge them into a longer one when the user switches the timeframe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chart_reader/chart_data.h"
#include "chart_reader/chart_reader.h"

struct ReadReport {
  std::string layout;                 // what was understood, for the summary
  std::vector<std::string> warnings;  // accepted, but probably not meant
  uint64_t bytes = 0;                 // of text read (after decompression)
  double seconds = 0;
  unsigned threads = 1;               // that parsed the text
  int32_t builtPeriod = 0;            // minutes, where the reader built the bars (ticks, merged rows)
  // Slashed dates: 'd' or 'm' where the file told day or month first, 'u' where the reading
  // failed for want of a date that tells; 0 otherwise.
  char dayMonth = 0;
};

// Reads the file at `path` (UTF-8, as typed; "-" is standard input) in one pass, with progress
// on a terminal, on options.threads threads (0: one per processor). A gzip file or a .zip is read as it is decompressed, never unpacked whole;
// a pipe or standard input as it comes. On failure returns false with a message naming the
// file as typed, the line and the value, or Windows' reason when it cannot be read.
bool ReadChartFile(const std::string& path, const ReaderOptions& options, bool progress,
                   Chart& chart, ReadReport& report, std::string& error);

// Several files of one market (monthly files, say) read one after the other and joined in time
// order into one chart; where they overlap, a time in both is a repeated time and the bar of
// the file that starts later stands. A file whose slashed dates cannot tell day from month is
// read the way the others' dates tell, where they all tell the same.
bool ReadChartFiles(const std::vector<std::string>& paths, const ReaderOptions& options, bool progress,
                    Chart& chart, ReadReport& report, std::string& error);

// The processors this program may run on: the default number of reading threads.
unsigned ProcessorCount();

// The most frequent step between bars, in seconds; 0 when there is no step to go by. Counted on
// `threads` threads.
int64_t DetectPeriodSeconds(const Chart& chart, unsigned threads = 1);

// The bars of a longer period, as a chart shows them when the user switches its timeframe:
// intraday periods start at midnight, each bar opens at the start of its period, and open,
// high, low, close and volume are merged. Merged on `threads` threads, with the same result.
Chart Aggregate(const Chart& chart, size_t count, int32_t periodMinutes, unsigned threads = 1);
// The start (in seconds) of the period that holds a bar opening at `second`.
int64_t PeriodStart(int64_t second, int32_t periodMinutes);
// Merges a bar into the forming bar of a longer period.
void Merge(BarPrices& forming, const BarPrices& bar);
// The bars in the canonical layout (Date,Time,Open,High,Low,Close,Volume), shortest numbers
// that read back as the same doubles, handed to `write` a piece of about 1 MB at a time, so a
// chart of any size is written without its text in memory. False when `write` fails.
// Formatted on `threads` threads, with the same text.
bool WriteCanonicalBars(const Chart& chart, const std::function<bool(const char*, size_t)>& write,
                        unsigned threads = 1);
// The same as one text, for small charts.
std::string FormatCanonicalBars(const Chart& chart);
