// Plays a chart through a plug-in as a host does: history load from the oldest bar to the
// newest, then what the user does (changing a parameter, switching the timeframe), then new
// bars arriving one at a time, each as one or more price updates.
#pragma once

#include <cstdint>
#include <string>
#include <functional>
#include <vector>

#include "host/chart_host.h"
#include "chart_reader/chart_data.h"
#include "tools/replay/scenario.h"

struct ReplayOptions {
  int32_t period = 0;   // the file's bar period in minutes (CheckReplay fills it in)
  // What happens while the chart loads and streams (--scenario, or the one-line scenarios of
  // --change, --switch-period, --stream and --ticks); CheckReplay resolves it against the chart.
  Scenario scenario;
  bool progress = false;  // a progress bar on a terminal
  unsigned threads = 1;   // that find the period and aggregate the bars
};

// What the tool does at a scenario's markers and around its events: the objects or the
// picture at that point, and the record's event label.
struct ReplayHooks {
  // An objects or svg event: the chart's bars shown now (oldest first) in `period` minutes.
  std::function<void(const ScenarioEvent&, const Chart& shown, int32_t period)> marker;
  // The calls from now on belong to this event ("history", "stream", or the event's text).
  std::function<void(const std::string&)> event;
};

struct ReplayReport {
  size_t fileBars = 0, historyBars = 0, streamedBars = 0, olderBars = 0;
  uint64_t calculateCalls = 0;
  int32_t firstPeriod = 0, period = 0;
  size_t events = 0, reopened = 0;
  double seconds = 0;  // spent in the plug-in's entry points, host routines included
  std::vector<std::string> notes;  // user events that found nothing to act on
  // Wall-clock time of the history load and of the stream (events between them included:
  // a stream's own), the host's own work included.
  double historySeconds = 0, streamSeconds = 0;
  Chart chart;         // the chart's bars at the end, in its final period
};

// Checks the options against the chart before anything runs: tells the period from the bars
// unless --period gave it, and adds a warning where --period disagrees with them. On a bad
// option returns false with a message naming it.
bool CheckReplay(const Chart& file, ReplayOptions& options, std::vector<std::string>& warnings,
                 std::string& error);

// A warning when a window of "Days to show" (as set, or as a scenario's set event sets it)
// reaches before day 0: the plug-in then deletes every line of its prefix whenever it draws one.
void CheckWindowReach(const ChartHost& host, const Chart& chart, const Scenario& scenario,
                      std::vector<std::string>& warnings);

// Plays `file` through the plug-in in `host` as the scenario says; `file` is left as read.
// The scenario's settings have been checked before.
void Replay(ChartHost& host, Chart& file, const ReplayOptions& options, const ReplayHooks& hooks,
            ReplayReport& report);

std::string FormatSummary(const ChartHost& host, const ReplayReport& report);
