// Plays a chart through a plug-in as a host does: history load from the oldest bar to the
// newest, then what the user does (changing a parameter, switching the timeframe), then new
// bars arriving one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/chart_host.h"
#include "tools/replay/chart_file.h"

struct ScenarioStep {
  enum Kind { ChangeParameter, SwitchPeriod } kind;
  std::string setting;  // "Name=Value" for ChangeParameter
  int32_t period = 0;   // minutes for SwitchPeriod
};

struct ReplayOptions {
  int32_t period = 0;   // 0: the most frequent step between the bars
  size_t stream = 0;    // the last N bars of the file arrive one at a time
  std::vector<ScenarioStep> steps;  // between the history load and the stream
  bool progress = false;            // a progress bar on standard error
};

struct ReplayReport {
  size_t fileBars = 0, historyBars = 0, streamedBars = 0;
  uint64_t calculateCalls = 0;
  int32_t firstPeriod = 0, period = 0;
  double seconds = 0;  // spent replaying: the plug-in's entry points, host routines included
  std::vector<Bar> chart;       // the chart's bars at the end, in its final period
};

// On a bad option (a setting, a period) returns false with a message.
bool Replay(ChartHost& host, const std::vector<Bar>& fileBars, const ReplayOptions& options,
            ReplayReport& report, std::string& error);

std::string FormatSummary(const ChartHost& host, const ReplayReport& report);
