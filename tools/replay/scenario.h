// A scenario: what happens to the chart while it loads and streams, one event a line, each at
// a chart time or a bar of the file. The format (the user's guide to it is docs' replay page):
//
//   # '#' begins a comment; blank lines are ignored
//   start from 2026-12-18 00:00        the chart opens with the bars from here on (default: all)
//   stream from 2026-12-21 08:00 ticks 4   these bars and the later ones arrive one at a time
//   stream last 9                      the same, counted from the end
//   at 2026-12-21 09:30 set Hour=10    the user changes a parameter
//   at bar 22 period 60                the chart is switched to 60-minute bars
//   at end add "My line" 2026-12-21 09:10   the user draws, moves, restyles, deletes a line
//   at end move "My line" 2026-12-21 09:20
//   at end restyle "My line" color=#FF0000 style=Dot width=3
//   at end delete "My line"
//   at end reopen                      the chart closed and opened again: the plug-in reloaded
//   at end older                       the bars before `start from` arrive (older from TIME: some)
//   at end objects out/end.csv         the chart's objects written as they are then
//   at end svg out/end.svg days 3      a picture of the chart then
//
// Positions: `open` (once the history has loaded), `end` (after the last bar), `bar N` (bar N
// of the file, 1 the oldest) or a chart time YYYY-MM-DD[ HH:MM[:SS]]. An event at a time runs
// once the chart's clock has reached it: after the newest bar opening at or before it; `start
// from` and `stream from` a time take the first bar opening at or after it. Events run in the
// order of the file, so their positions never go back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chart_reader/chart_data.h"

struct ScenarioPosition {
  enum Kind { Open, End, Bar, Time } kind = Open;
  int64_t bar = 0;      // Bar: 1-based, as written
  int64_t seconds = 0;  // Time: seconds since the start of day 0
  std::string text;     // as written, for messages
};

struct ScenarioEvent {
  enum Kind { Set, Period, Add, Move, Restyle, Delete, Reopen, Older, Objects, Svg } kind = Set;
  std::string where;  // "run.scenario:3", or the option of a shorthand ("--change")
  std::string text;   // the event as written, without the position
  ScenarioPosition at;
  std::string setting;  // Set: NAME=VALUE
  int32_t period = 0;   // Period: minutes
  std::string name;     // Add, Move, Restyle, Delete: the object's name
  int64_t seconds = 0;  // Add, Move: the line's time
  int32_t objectKind = 1;                    // Add
  std::optional<uint32_t> color;             // Restyle (Add too): a COLORREF
  std::optional<int32_t> style, width;       // Restyle (Add too)
  std::optional<ScenarioPosition> from;      // Older: the first bar to arrive; none: all
  std::string path;                          // Objects, Svg
  int svgDays = 0;                           // Svg: 0 for the --svg-days of the run
  // Resolved against the chart: the event runs once file bar `bar` (0-based) has arrived and
  // been calculated; `olderFrom` is Older's first bar.
  size_t bar = 0, olderFrom = 0;
};

struct Scenario {
  std::string name;  // the file as typed; empty for shorthands alone
  std::optional<ScenarioPosition> startFrom, streamFrom;
  std::optional<int64_t> streamLast;
  std::string startWhere, streamWhere;
  int32_t ticks = 1;
  std::vector<ScenarioEvent> events;
  // Resolved: the chart opens with the file's bars [start, historyEnd) and the later ones
  // stream; every event's bar is historyEnd - 1 or later.
  size_t start = 0, historyEnd = 0;
  bool streamImplied = false;  // no stream line, so the bars after the first event stream
};

// Reads the scenario's text; on a mistake false with a message naming the file, the line, the
// word and what was expected.
bool ParseScenario(const std::string& text, const std::string& name, Scenario& scenario, std::string& error);
// Reads the scenario file (UTF-8 path) and parses it; a file that cannot be read names
// Windows' reason.
bool ReadScenarioFile(const std::string& path, Scenario& scenario, std::string& error);

// The events' positions as bars of `file`, whose bars are `periodMinutes` long: the history
// ends where the stream begins (or, without a stream line, at the first event's bar), and no
// event may lie before the end of the history. False with a message naming the line.
bool ResolveScenario(Scenario& scenario, const Chart& file, int32_t periodMinutes, std::string& error);

// "line 3: at 2026-12-21 09:30 set Hour=10" style text of an event, for reports.
std::string EventText(const ScenarioEvent& event);

// What the resolved scenario does with the chart, for the summary: which bars load as history,
// which stream, and how many events run.
std::string FormatScenarioPlan(const Scenario& scenario, const Chart& file);
