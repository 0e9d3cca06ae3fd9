// Generated charts and the ways a host plays them through a plug-in, shared by the checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/validate/check.h"
#include "tools/validate/progress.h"
#include "tools/validate/validation_host.h"

constexpr int32_t MinutesPerDay = 1440, MinutesPerWeek = 10080;

struct ChartPeriod {
  const char* name;  // "15 min", "daily"
  int32_t minutes;
};
// 1, 5, 15, 60 and 240 minutes, daily and weekly.
const std::vector<ChartPeriod>& ChartPeriods();

// Bar times, oldest first, as a chart of `minutes` per bar holds them: intraday bars in a
// session of 08:00 to 22:00 on weekdays, daily bars on weekdays, weekly bars on Mondays;
// `count` bars ending at the session end of day `lastDay`.
std::vector<double> ChartBars(int32_t minutes, size_t count, int64_t lastDay = 46377);

// A host's whole life with a chart: the history from the oldest bar to the newest, then
// `streamed` new bars one at a time, each followed by `ticks` recalculations of bar 0 as the
// price moves. The chart passed holds the history and the streamed bars.
void PlayChart(ValidationHost& host, const std::vector<double>& bars, int32_t minutes,
               size_t streamed = 0, int ticks = 0);

// Everything a plug-in did that breaks the host's contract (ValidationHost::breaches), as
// findings naming the entry point and bar. Clears them.
// The rule a breach of ValidationHost::breaches breaks, from its text.
const char* BreachRule(const std::string& text);
void ReportContractBreaches(ValidationHost& host, Findings& findings, const std::string& during);
// One breach as a finding worded `text`: a failure, or a warning where its rule is a robust.* one.
void ReportBreach(Findings& findings, const ValidationHost::Breach& breach, const std::string& text);

// Loads the plug-in into `host`, calls Init and leaves the log clear; the common start.
void LoadAndInit(ValidationHost& host);

// Runs a check's body and turns a CheckEnded into its result.
template <typename Body>
CheckResult RunGuarded(Body&& body) {
  try {
    return body();
  } catch (const CheckEnded& ended) {
    return ended.result;
  }
}

// Every entry point once or more, as a host's session calls them: Init, a short history of
// 15-minute bars with a few streamed bars and ticks, OnParamsChange and a replay after it, and
// ReplaceStr, each where exported. The chart holds an object a user drew.
void ExerciseEntryPoints(ValidationHost& host);

// The value sets a host's user may choose beside the defaults, each within the declared bounds
// and choices: every parameter at its lowest, and every one at its highest (a colour at 0 and
// at 0xFFFFFFFF, an unbounded integer at 0 and 1000). Parameters without a variable are left out.
struct ValueSet {
  std::string name;  // "every parameter at its highest"
  std::vector<std::pair<std::string, int64_t>> values;
};
std::vector<ValueSet> EdgeValueSets(const std::vector<Parameter>& parameters);
// Writes the set as a host's dialog does; "\"Days\"=100, ..." for a report.
std::string ApplyValues(ValidationHost& host, const ValueSet& set);

// Every edge value set in turn, as a user sets the values, each with OnParamsChange and a chart
// of 60-minute bars of ten days with a few streamed bars: what the host watches before or after
// every entry point (moved slots, changed contexts) then meets the paths these values take.
void PlayEdgeValueSessions(ValidationHost& host);

// The widest session a host gives: ExerciseEntryPoints, then every parameter at its lowest and
// at its highest with OnParamsChange and a replay, then every period's chart, then a chart of
// one bar. What the host watches after every entry point (the machine state, the record, the
// variables, the process) is then seen on every path these take, not only the defaults'.
void WideSession(ValidationHost& host);

// Where two call logs first differ, e.g. `call 12: CreateObject(...) at the preferred base,
// CreateObject(...) when relocated`; empty when they are the same.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b,
                            const std::string& aName, const std::string& bName);
