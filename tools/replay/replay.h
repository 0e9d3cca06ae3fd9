// Plays a chart through a plug-in as a host does: history load from the oldest bar to the
// newest, then what the user does (changing a parameter, switching the timeframe), then new
// bars arriving one at a time, each as one or more price updates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/chart_host.h"
#include "chart_reader/chart_data.h"

struct ScenarioStep {
  enum Kind { ChangeParameter, SwitchPeriod } kind;
  std::string setting;  // "Name=Value" for ChangeParameter
  int32_t period = 0;   // minutes for SwitchPeriod
};

struct ReplayOptions {
  int32_t period = 0;   // the file's bar period in minutes (CheckReplay fills it in)
  size_t stream = 0;    // the last N bars of the file arrive one at a time
  int32_t ticks = 1;    // price updates per streamed bar, each followed by Calculate(0)
  std::vector<ScenarioStep> steps;  // between the history load and the stream
  bool progress = false;            // a progress bar on a terminal
  unsigned threads = 1;             // that find the period and aggregate the bars
};

struct ReplayReport {
  size_t fileBars = 0, historyBars = 0, streamedBars = 0;
  uint64_t calculateCalls = 0;
  int32_t firstPeriod = 0, period = 0;
  double seconds = 0;  // spent in the plug-in's entry points, host routines included
  // Wall-clock time of the history load and of the stream, the host's own work included.
  double historySeconds = 0, streamSeconds = 0;
  Chart chart;         // the chart's bars at the end, in its final period
};

// Checks the options against the chart before anything runs: tells the period from the bars
// unless --period gave it, and adds a warning where --period disagrees with them. On a bad
// option returns false with a message naming it.
bool CheckReplay(const Chart& file, ReplayOptions& options, std::vector<std::string>& warnings,
                 std::string& error);

// A warning when a window of "Days to show" (as set, or as a --change sets it) reaches before
// day 0: the plug-in then deletes every line of its prefix whenever it draws one.
void CheckWindowReach(const ChartHost& host, const Chart& chart, const std::vector<std::string>& changes,
                      std::vector<std::string>& warnings);

// Plays `file` (which it takes apart: its bars become the host's). The settings of --change
// have been checked before.
void Replay(ChartHost& host, Chart& file, const ReplayOptions& options, ReplayReport& report);

std::string FormatSummary(const ChartHost& host, const ReplayReport& report);
