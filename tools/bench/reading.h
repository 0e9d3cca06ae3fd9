// The reading figure: a generated chart file read by the replay host's reader, in MB/s and
// bars/s, and the memory the bars then hold per bar.
#pragma once

#include <string>
#include <vector>

struct ReadingFigure {
  double megabytes = 0, seconds = 0;  // best of the runs
  size_t bars = 0;
  double bytesPerBar = 0;  // private memory held by the chart after reading, per bar
};

// The ways the same bars are read: plain text on one thread and on `threads`, and gzip.
struct ReadingFigures {
  unsigned threads = 1;  // all the processors the program may use
  ReadingFigure oneThread, allThreads, gzip;
};

// Writes `times` as a one-minute chart file in the canonical layout into the temporary folder,
// and beside it the same file compressed with gzip (`path` + ".gz").
bool WriteBenchCharts(const std::vector<double>& times, std::string& path, std::string& error);
void RemoveBenchCharts(const std::string& path);
// Reads the file at `path` `repeats` times on one thread and on all, and its gzip on all.
bool MeasureReading(const std::string& path, int repeats, ReadingFigures& figures, std::string& error);
