/*
 * Builds charts as lists of bar times and plays them through a ValidationHost, so that a plug-in's
 * entry points meet many periods, lengths and parameter values. ExerciseEntryPoints is the basic
 * session and WideSession extends it; both need a loaded host and call Init themselves. Breaches
 * gather in the host until ReportContractBreaches sorts them by rule into Findings and clears
 * them.
 */
#include "tools/validate/chart_play.h"

#include <algorithm>
#include <cmath>

namespace {

bool IsWeekday(int64_t day) {
  // The + 7 is for negative days, whose remainder C++ makes negative: day -1 gives -1 + 12 = 11,
  // and 11 % 7 = 4, a Friday.
  const int64_t weekday = ((day % 7) + 7 + 5) % 7;  // day 0 (1899-12-30) was a Saturday: 0 is Monday
  return weekday < 5;
}

}  // namespace

const std::vector<ChartPeriod>& ChartPeriods() {
  static const std::vector<ChartPeriod> periods = {
      {"1 min", 1},    {"5 min", 5},   {"15 min", 15},           {"60 min", 60},
      {"240 min", 240}, {"daily", MinutesPerDay}, {"weekly", MinutesPerWeek}};
  return periods;
}

std::vector<double> ChartBars(int32_t minutes, size_t count, int64_t lastDay) {
  std::vector<double> newestFirst;
  constexpr int32_t SessionStart = 8 * 60, SessionEnd = 22 * 60;
  // Walked backwards because the newest day is the fixed end; a day without a bar only moves the
  // walk on. The default lastDay, 46377, is a Monday, so it has a bar at every period.
  for (int64_t day = lastDay; newestFirst.size() < count; --day) {
    if (minutes >= MinutesPerWeek) {
      if (((day % 7) + 7 + 5) % 7 == 0) newestFirst.push_back(static_cast<double>(day));
      continue;
    }
    if (!IsWeekday(day)) continue;
    if (minutes >= MinutesPerDay) {
      newestFirst.push_back(static_cast<double>(day));
      continue;
    }
    // The session's bars from its last one back; a 240-minute chart starts its bars at
    // midnight-aligned times like its host would.
    const int32_t first = minutes >= 60 ? 0 : SessionStart;
    // From 60 minutes up the bars fill the whole day, 24 of 60 minutes or 6 of 240; below that
    // they fill the 14-hour session, 56 of 15 minutes. Callers size their charts by these figures.
    const int32_t last = minutes >= 60 ? MinutesPerDay : SessionEnd;
    // The count is tested here too, because one day can hold more bars than are wanted: 840 of 1
    // minute when 600 are asked for.
    for (int32_t minute = last - minutes; minute >= first && newestFirst.size() < count; minute -= minutes)
      newestFirst.push_back(static_cast<double>(minute) / 1440.0 + static_cast<double>(day));
  }
  return std::vector<double>(newestFirst.rbegin(), newestFirst.rend());
}

void PlayChart(ValidationHost& host, const std::vector<double>& bars, int32_t minutes,
               size_t streamed, int ticks) {
  host.period = minutes;
  // Guards the unsigned subtraction: with streamed at or above the bar count there is no history,
  // and CalculateAll runs on an empty chart.
  const size_t history = bars.size() > streamed ? bars.size() - streamed : 0;
  host.bars.assign(bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(history));
  host.CalculateAll();
  for (size_t i = history; i < bars.size(); ++i) {
    host.AppendBar(bars[i]);
    for (int tick = 0; tick < ticks; ++tick) host.Calculate(0);
  }
}

// The first match wins, so the order matters: a text that starts with "SetParameterBounds(" and
// contains " called outside Init" gives call.init_only, not param.declare. Rewording a breach can
// change its rule.
const char* BreachRule(const std::string& text) {
  const auto starts = [&](const char* beginning) { return text.rfind(beginning, 0) == 0; };
  if (starts("BarTime(")) return "call.bar_index";
  if (starts("ObjectNameAt(")) return "call.object_index";
  if (starts("undeclared parameter") || starts("no variable declared")) return "param.declare";
  if (text.find(" received context ") != std::string::npos) return "record.context";
  if (text.find(" called outside Init") != std::string::npos) return "call.init_only";
  if (starts("AddParameterChoice(") || starts("SetParameterBounds(")) return "param.declare";
  if (starts("CreateObject(")) return "object.unique_names";
  if (starts("DeleteObject of a missing object")) return "robust.absent_objects";
  return "call.arguments";
}

void ReportBreach(Findings& findings, const ValidationHost::Breach& breach, const std::string& text) {
  const char* rule = BreachRule(breach.text);
  // What lies beyond the contract is a warning, never a failure.
  if (std::string(rule).rfind("robust.", 0) == 0)
    findings.Warn(Rule{rule}, text, EntryName(breach.entry), breach.bar);
  else
    findings.Fail(Rule{rule}, text, EntryName(breach.entry), breach.bar);
}

void ReportContractBreaches(ValidationHost& host, Findings& findings, const std::string& during) {
  for (const ValidationHost::Breach& breach : host.breaches)
    ReportBreach(findings, breach, breach.text + (during.empty() ? "" : " " + during));
  host.breaches.clear();
}

void LoadAndInit(ValidationHost& host) {
  host.Load();
  host.Init();
  host.ClearLog();
}

void ExerciseEntryPoints(ValidationHost& host) {
  host.Init();
  host.AddObject("My trend line", 46370.5);
  const std::vector<double> bars = ChartBars(15, 6 * 56);
  PlayChart(host, bars, 15, 8, 2);
  host.OnParamsChange();
  host.CalculateAll();
  if (host.HasReplaceStr()) {
    char* text = nullptr;  // the plug-in's block; released by the process's end
    host.ReplaceStr(&text, "a text the host hands over");
    // Gets the pointer the first call left in text, where that call started from null.
    host.ReplaceStr(&text, "");
  }
}

void WideSession(ValidationHost& host) {
  ExerciseEntryPoints(host);
  const std::vector<Parameter> declared = host.parameters;
  // A crash with values within their bounds is the values' doing.
  NoteStageRule("param.host_owned");
  for (const ValueSet& set : EdgeValueSets(declared)) {
    NoteStage(set.name);
    ApplyValues(host, set);
    host.OnParamsChange();
    PlayChart(host, ChartBars(15, 56 * 4), 15, 2, 1);
  }
  // Nothing here puts the defaults back, so these charts start with the highest values applied and
  // param.host_owned still noted.
  for (const ChartPeriod& period : ChartPeriods()) {
    NoteStage(std::string(period.name) + " chart");
    host.objects.clear();
    PlayChart(host, ChartBars(period.minutes, 600), period.minutes, 3, 1);
    host.OnParamsChange();
  }
  NoteStage("a chart of one bar");
  PlayChart(host, ChartBars(15, 1), 15);
  NoteStageRule("");
  // And Init again, as a host may, with a replay after it.
  NoteStage("a second Init");
  host.Init();
  PlayChart(host, ChartBars(15, 56 * 2), 15, 1, 1);
  host.OnParamsChange();
  NoteStage("");
}

std::vector<ValueSet> EdgeValueSets(const std::vector<Parameter>& parameters) {
  ValueSet low{"every parameter at its lowest", {}}, high{"every parameter at its highest", {}};
  for (const Parameter& p : parameters) {
    if (p.variable == nullptr || p.kind == HostCode::ParamKindGroup) continue;
    // Also serves a parameter whose bounds are reversed, as it fails the low <= high test below.
    int64_t lowest = 0, highest = 1000;
    if (p.kind == HostCode::ParamKindColor) highest = 0xFFFFFFFFll;
    else if (p.kind == HostCode::ParamKindChoice) highest = p.choices.empty() ? 0 : static_cast<int64_t>(p.choices.size()) - 1;
    else if (p.bounded && p.low <= p.high) {
      // Rounded inwards for fractional bounds, 0.5 to 9.5 giving 1 to 9, and clamped to 32 bits
      // before the cast, because casting a double too large for int64_t is undefined.
      lowest = static_cast<int64_t>(std::max(std::ceil(p.low), -2147483648.0));
      highest = static_cast<int64_t>(std::min(std::floor(p.high), 2147483647.0));
    }
    low.values.push_back({p.name, lowest});
    high.values.push_back({p.name, highest});
  }
  return {low, high};
}

std::string ApplyValues(ValidationHost& host, const ValueSet& set) {
  std::string text;
  for (const auto& [name, value] : set.values) {
    host.SetValue(name, value);
    // Reads the variable back, so the text shows what it holds after the write. OnParamsChange is
    // left to the caller.
    text += (text.empty() ? "" : ", ") + ("\"" + name + "\"=" + std::to_string(host.Value(name)));
  }
  return text;
}

void PlayEdgeValueSessions(ValidationHost& host) {
  // A crash with these values, within their bounds, is the values' doing.
  NoteStageRule("param.host_owned");
  for (const ValueSet& set : EdgeValueSets(host.parameters)) {
    ApplyValues(host, set);
    host.OnParamsChange();
    PlayChart(host, ChartBars(60, 24 * 10), 60, 3, 1);
  }
  NoteStageRule("");
}

std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b,
                            const std::string& aName, const std::string& bName) {
  // The longer log sets the count, so a surplus call is reported against "no call": logs X and X,
  // Y differ at host call 2.
  const size_t count = std::max(a.size(), b.size());
  for (size_t i = 0; i < count; ++i) {
    const std::string left = i < a.size() ? a[i] : "no call", right = i < b.size() ? b[i] : "no call";
    if (left != right)
      return "host call " + std::to_string(i + 1) + " differs: " + left + " " + aName + ", " + right + " " + bName;
  }
  return "";
}
