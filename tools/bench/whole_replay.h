// The whole replay as replay.exe runs it, phase by phase, in this process: the chart file
// read, its period found, the history loaded through Varnostrelium.dll (every entry point
// through the stack probe, as replay.exe calls it), the last bars streamed, and the outputs
// written; beside it the same file only read, so a phase that falls behind the reader shows.
#pragma once

#include <string>

struct ReplayPhases {
  unsigned threads = 1;
  size_t bars = 0, streamed = 0;
  // Seconds, the best of the runs for each phase.
  double read = 0, period = 0, history = 0, stream = 0, outputs = 0, total = 0;
  double readingOnly = 0;  // the same file read and nothing else, best of the runs
};

// Plays the chart file at `path` (one-minute bars) through `plugin` `repeats` times on
// `threads` threads, the last `stream` bars streamed, the objects, a picture and the bars
// written into the temporary folder (and removed); a reading only between the runs.
bool MeasureWholeReplay(const std::string& plugin, const std::string& path, unsigned threads, size_t stream,
                        int repeats, ReplayPhases& phases, std::string& error);
