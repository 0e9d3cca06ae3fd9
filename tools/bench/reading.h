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

// Writes `times` as a one-minute chart file in the canonical layout into the temporary folder,
// reads it `repeats` times and deletes it.
bool MeasureReading(const std::vector<double>& times, int repeats, ReadingFigure& figure, std::string& error);
