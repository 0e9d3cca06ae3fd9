#include "tools/replay/replay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "chart_reader/chart_file.h"
#include "chart_reader/host_time.h"
#include "tools/replay/parameter_list.h"
#include "tools/replay/plugin_call.h"
#include "host/plugin_module.h"
#include "console/progress.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bars per timed slice: the progress bar is looked at between slices, never inside the loop
// that is timed, so a terminal costs the summary's figure nothing.
constexpr int32_t SliceBars = 1 << 16;

class Session {
 public:
  Session(ChartHost& host, ReplayReport& report, bool progress)
      : host_(host), report_(report), progress_(progress) {}

  // The host recalculates every bar of the chart, oldest first.
  void CalculateAll(const char* phase) {
    const auto count = static_cast<int32_t>(host_.bars.size());
    Progress progress(progress_, phase, static_cast<uint64_t>(count), "bars");
    CurrentPluginCall.bars = count;
    for (int32_t top = count - 1; top >= 0; top -= SliceBars) {
      const int32_t bottom = std::max(0, top - SliceBars + 1);
      Timed([&] {
        // Nothing of this loop changes MXCSR, and the probe puts back whatever the plug-in
        // did to it: read once a slice, not around every call.
        const uint32_t mxcsr = CurrentMxcsr();
        for (int32_t index = top; index >= bottom; --index) {
          CurrentPluginCall.index = index;
          CurrentPluginCall.time = host_.bars[static_cast<size_t>(count - 1 - index)];
          CallCalculate(host_, index, &mxcsr);
        }
      });
      progress.Update(static_cast<uint64_t>(count - bottom));
    }
    report_.calculateCalls += static_cast<uint64_t>(count);
  }

  void CalculateNewest() {
    CurrentPluginCall.index = 0;
    CurrentPluginCall.bars = static_cast<int32_t>(host_.bars.size());
    CurrentPluginCall.time = host_.bars.back();
    Timed([&] { CallCalculate(host_, 0); });
    ++report_.calculateCalls;
  }

  template <typename Call>
  void Timed(Call call) {
    const auto start = Clock::now();
    call();
    report_.seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  ChartHost& host_;
  ReplayReport& report_;
  bool progress_;
};

// The bar as a host has it after update `tick` of `ticks`: its open first, then prices moving
// evenly towards its close; the last update is the whole bar.
BarPrices PartialBar(const BarPrices& bar, int32_t tick, int32_t ticks) {
  if (tick + 1 >= ticks) return bar;
  const double share = static_cast<double>(tick) / static_cast<double>(ticks - 1);
  BarPrices partial = bar;
  partial.close = bar.open + (bar.close - bar.open) * share;
  partial.high = std::max(bar.open, partial.close);
  partial.low = std::min(bar.open, partial.close);
  partial.volume = static_cast<float>(bar.volume * static_cast<double>(tick + 1) / ticks);
  return partial;
}

std::string Minutes(int64_t seconds) {
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + "-minute";
  return std::to_string(seconds) + "-second";
}

}  // namespace

bool CheckReplay(const Chart& file, ReplayOptions& options, std::vector<std::string>& warnings,
                 std::string& error) {
  const int64_t step = DetectPeriodSeconds(file, options.threads);
  if (options.period > 0) {
    if (step > 0 && step != static_cast<int64_t>(options.period) * 60)
      warnings.push_back("--period " + std::to_string(options.period) +
                         " disagrees with the bar times: most bars are " + Minutes(step) + " apart");
  } else if (step == 0) {
    error = "cannot tell the bar period from a single bar: give --period MINUTES";
    return false;
  } else if (step < 60 || step % 60 != 0) {
    error = "the bars are mostly " + std::to_string(step) + " seconds apart, and a host's bar period is whole "
            "minutes: give --period MINUTES to play them as bars of that period";
    return false;
  } else if (step / 60 > 525600) {
    error = "the bars are more than a year apart: give --period MINUTES";
    return false;
  } else {
    options.period = static_cast<int32_t>(step / 60);
  }
  return ResolveScenario(options.scenario, file, options.period, error);
}

// Days before the first day of the window reach before day 0: the plug-in's prune then
// deletes every line of its prefix, the new one too, and the chart ends without lines.
void CheckWindowReach(const ChartHost& host, const Chart& chart, const Scenario& scenario,
                      std::vector<std::string>& warnings) {
  const char* DaysName = "Days to show";
  if (host.FindParameter(DaysName) == nullptr || chart.empty()) return;
  const int64_t newest = static_cast<int64_t>(std::floor(chart.times.back()));
  std::vector<int64_t> values = {host.Value(DaysName)};
  for (const ScenarioEvent& event : scenario.events) {
    std::string name, unused;
    int64_t value = 0;
    if (event.kind == ScenarioEvent::Set && ParseSetting(host, event.setting, "set", name, value, unused) &&
        name == DaysName)
      values.push_back(value);
  }
  for (int64_t days : values) {
    if (newest - days + 1 >= 0) continue;
    warnings.push_back("\"Days to show\" " + std::to_string(days) + " from the newest day " + FormatDate(chart.times.back()) +
                       " reaches before 1899-12-30, the host's day 0: the plug-in then deletes every line of its"
                       " prefix whenever it draws one, so the chart ends without lines");
    return;
  }
}

namespace {

// The scenario played: the chart holds the file's bars [start_, end_) at the file's period,
// or those bars merged into a longer period (shown_); events run as the bars arrive.
class Player {
 public:
  Player(ChartHost& host, Chart& file, const ReplayOptions& options, const ReplayHooks& hooks, ReplayReport& report)
      : host_(host), file_(file), options_(options), hooks_(hooks), report_(report),
        session_(host, report, options.progress) {}

  void Play() {
    const Scenario& scenario = options_.scenario;
    start_ = scenario.start;
    end_ = scenario.historyEnd;
    period_ = options_.period;
    host_.period = period_;
    Event("history");
    if (start_ == 0)
      LendTimes();
    else
      ShowBars();
    CurrentPluginCall.entry = "Calculate";
    const auto historyStart = Clock::now();
    session_.CalculateAll("history");
    report_.historySeconds = std::chrono::duration<double>(Clock::now() - historyStart).count();
    size_t next = 0;
    RunEventsUpTo(next);
    const auto streamStart = Clock::now();
    // New bars: on the file's period each is a new newest bar; on a longer period a bar either
    // updates the forming newest bar or opens the next one. Either way the host asks for bar 0,
    // once for every price update of the bar.
    const size_t streamed = file_.prices.size() - end_;
    Progress progress(options_.progress && streamed > 0, "stream", streamed, "bars");
    for (size_t i = 0; end_ < file_.prices.size(); ++i) {
      Event("stream");
      StreamBar(scenario.ticks);
      RunEventsUpTo(next);
      progress.Update(i + 1);
    }
    report_.streamSeconds = std::chrono::duration<double>(Clock::now() - streamStart).count();
    CurrentPluginCall.entry = nullptr;
    TakeBackTimes();
    host_.bars.clear();
    if (switched_)
      report_.chart = std::move(shown_);
    else if (start_ > 0)
      report_.chart = Range(start_, end_);
  }

 private:
  void Event(const std::string& label) {
    if (hooks_.event) hooks_.event(label);
  }

  void RunEventsUpTo(size_t& next) {
    const std::vector<ScenarioEvent>& events = options_.scenario.events;
    for (; next < events.size() && events[next].bar <= end_; ++next) {
      Event(EventText(events[next]));
      Run(events[next]);
      ++report_.events;
    }
  }

  // The file's bars [from, to) as a chart of their own.
  Chart Range(size_t from, size_t to) const {
    Chart part;
    part.times.assign(file_.times.begin() + static_cast<long>(from), file_.times.begin() + static_cast<long>(to));
    for (size_t i = from; i < to; ++i) part.prices.push_back(file_.prices[i]);
    return part;
  }

  // While the chart shows the file's bars from the first, the host's bars are the file's times
  // themselves, moved, not copied (decades of minute bars are held once), and the bars still to
  // stream wait in pending_. An event that needs the file's times apart from the chart's takes
  // them back first, and the chart gets a copy from then on.
  void LendTimes() {
    pendingFrom_ = end_;
    pending_.assign(file_.times.begin() + static_cast<long>(end_), file_.times.end());
    host_.bars = std::move(file_.times);
    host_.bars.resize(end_);
    lent_ = true;
  }

  void TakeBackTimes() {
    if (!lent_) return;
    lent_ = false;
    file_.times = std::move(host_.bars);  // the file's bars up to the newest, as the chart holds them
    file_.times.insert(file_.times.end(), pending_.begin() + static_cast<long>(end_ - pendingFrom_), pending_.end());
    std::vector<double>().swap(pending_);
    host_.bars.clear();
  }

  double FileTime(size_t index) const { return lent_ ? pending_[index - pendingFrom_] : file_.times[index]; }

  // The host's bars as the chart shows them now.
  void ShowBars() {
    TakeBackTimes();
    if (!switched_) {
      host_.bars.assign(file_.times.begin() + static_cast<long>(start_), file_.times.begin() + static_cast<long>(end_));
      return;
    }
    shown_ = start_ == 0 ? Aggregate(file_, end_, period_, options_.threads)
                         : Aggregate(Range(start_, end_), end_ - start_, period_, options_.threads);
    host_.bars = shown_.times;
  }

  void Run(const ScenarioEvent& e) {
    switch (e.kind) {
      case ScenarioEvent::Set: {
        // The user edits a value in the dialog: the host writes it, tells the plug-in, and
        // recalculates the chart. The value was checked before the replay.
        std::string unused;
        ApplySetting(host_, e.setting, unused, "set");
        CurrentPluginCall.entry = "OnParamsChange";
        CurrentPluginCall.index = -1;
        session_.Timed([&] { CallOnParamsChange(host_); });
        Recalculate("change");
        return;
      }
      case ScenarioEvent::Period:
        period_ = report_.period = e.period;
        switched_ = e.period != options_.period;
        host_.period = period_;
        ShowBars();
        Recalculate("period");
        return;
      case ScenarioEvent::Older:
        report_.olderBars += start_ - e.olderFrom;
        start_ = e.olderFrom;
        ShowBars();
        Recalculate("older");
        return;
      case ScenarioEvent::Reopen:
        Reopen();
        Recalculate("reopen");
        return;
      case ScenarioEvent::Objects:
      case ScenarioEvent::Svg:
        if (!hooks_.marker) return;
        if (switched_) {
          hooks_.marker(e, shown_, period_);
        } else if (e.kind == ScenarioEvent::Objects) {
          hooks_.marker(e, Chart(), period_);  // the objects alone
        } else {
          TakeBackTimes();
          ShowBars();
          hooks_.marker(e, Range(start_, end_), period_);
        }
        return;
      default:
        UserObject(e);
    }
  }

  void Recalculate(const char* phase) {
    CurrentPluginCall.entry = "Calculate";
    session_.CalculateAll(phase);
  }

  // The chart is saved, closed and opened again: the objects stay in it, the plug-in is
  // unloaded and loaded afresh, declares its parameters again and gets the chart's saved
  // values, then the whole chart is calculated.
  void Reopen() {
    std::vector<std::pair<std::string, int64_t>> values;
    for (const Parameter& parameter : host_.parameters)
      if (parameter.variable != nullptr) values.emplace_back(parameter.name, host_.Value(parameter.name));
    const std::string path = PluginModulePath(host_.Module());
    host_.Unload();
    host_.parameters.clear();
    std::string error;
    if (!host_.Load(path, error)) throw std::runtime_error("reopening the chart: " + error);
    host_.FillAll();
    CurrentPluginCall.entry = "Init";
    CurrentPluginCall.index = -1;
    CallInit(host_);
    for (const auto& value : values) host_.SetValue(value.first, value.second);
    ++report_.reopened;
  }

  // The user draws, moves, restyles or deletes an object of their own, through the chart.
  void UserObject(const ScenarioEvent& e) {
    const int index = host_.IndexOf(e.name);
    if (e.kind == ScenarioEvent::Add && index >= 0) {
      report_.notes.push_back(e.where + ": add \"" + e.name + "\": the chart holds an object of that name already");
      return;
    }
    if (e.kind != ScenarioEvent::Add && index < 0) {
      report_.notes.push_back(e.where + ": " + e.text + ": no object of that name in the chart then");
      return;
    }
    if (e.kind == ScenarioEvent::Delete) {
      host_.objects.erase(host_.objects.begin() + index);
      return;
    }
    if (e.kind == ScenarioEvent::Add) {
      host_.AddObject(e.name, HostTimeFromSeconds(e.seconds));
      host_.objects.back().kind = e.objectKind;
    }
    ChartObject& object = host_.objects[e.kind == ScenarioEvent::Add ? host_.objects.size() - 1 : static_cast<size_t>(index)];
    if (e.kind == ScenarioEvent::Move) object.values[0] = HostTimeFromSeconds(e.seconds);
    if (e.color) object.properties[HostCode::PropColor] = static_cast<double>(*e.color);
    if (e.style) object.properties[HostCode::PropStyle] = static_cast<double>(*e.style);
    if (e.width) object.properties[HostCode::PropWidth] = static_cast<double>(*e.width);
  }

  // The next bar of the file arrives, as `ticks` price updates.
  void StreamBar(int32_t ticks) {
    const size_t at = end_++;
    ++report_.streamedBars;
    const double time = FileTime(at);
    const BarPrices bar = file_.prices[at];
    // The chart's newest bar that this bar forms or updates, and what it held before.
    BarPrices* newest;
    BarPrices before;
    bool opens = true;
    if (!switched_) {  // the chart is the file's
      host_.bars.push_back(time);
      newest = &file_.prices[at];
    } else {
      const int64_t start = PeriodStart(SecondsOfHostTime(time), period_);
      opens = shown_.empty() || SecondsOfHostTime(shown_.times.back()) != start;
      if (opens) {
        shown_.times.push_back(HostTimeFromSeconds(start));
        shown_.prices.push_back(bar);
        host_.bars.push_back(shown_.times.back());
      }
      newest = &shown_.prices.back();
      before = *newest;
    }
    for (int32_t tick = 0; tick < ticks; ++tick) {
      *newest = opens ? PartialBar(bar, tick, ticks) : before;
      if (!opens) Merge(*newest, PartialBar(bar, tick, ticks));
      session_.CalculateNewest();
    }
  }

  ChartHost& host_;
  Chart& file_;
  const ReplayOptions& options_;
  const ReplayHooks& hooks_;
  ReplayReport& report_;
  Session session_;
  size_t start_ = 0, end_ = 0;
  int32_t period_ = 0;
  bool switched_ = false;
  Chart shown_;  // the chart of a switched period
  bool lent_ = false;
  std::vector<double> pending_;  // while lent_: the file's times from pendingFrom_ on
  size_t pendingFrom_ = 0;
};

}  // namespace

void Replay(ChartHost& host, Chart& file, const ReplayOptions& options, const ReplayHooks& hooks,
            ReplayReport& report) {
  report = ReplayReport{};
  report.fileBars = file.size();
  host.ClearLog();  // the summary counts the replay's calls, not Init's
  report.firstPeriod = report.period = options.period;
  report.historyBars = options.scenario.historyEnd - options.scenario.start;
  Player(host, file, options, hooks, report).Play();
}

std::string FormatSummary(const ChartHost& host, const ReplayReport& report) {
  char line[256];
  std::string out;
  std::snprintf(line, sizeof line, "Replayed %zu bars: %zu loaded as history, %zu streamed one by one",
                report.fileBars, report.historyBars, report.streamedBars);
  out += line;
  if (report.olderBars > 0) out += ", " + std::to_string(report.olderBars) + " arrived as older history";
  out += "\n";
  if (report.period != report.firstPeriod)
    std::snprintf(line, sizeof line, "Period: %d minutes, switched to %d minutes (%zu bars)\n",
                  report.firstPeriod, report.period, report.chart.size());
  else
    std::snprintf(line, sizeof line, "Period: %d minutes\n", report.period);
  out += line;
  size_t lines = 0;
  for (const auto& object : host.objects) lines += object.kind == HostCode::ObjectKindVerticalLine;
  std::snprintf(line, sizeof line,
                "Lines: %llu created, %llu deleted; %zu lines among %zu objects at the end\n",
                static_cast<unsigned long long>(host.linesCreated),
                static_cast<unsigned long long>(host.objectsDeleted), lines, host.objects.size());
  out += line;
  uint64_t total = 0;
  std::string byRoutine;
  for (HostRoutine routine : AllRoutines) {
    const uint64_t count = host.callCounts[static_cast<size_t>(routine)];
    total += count;
    if (count == 0) continue;
    std::snprintf(line, sizeof line, "  %-20s %12llu\n", RoutineName(routine),
                  static_cast<unsigned long long>(count));
    byRoutine += line;
  }
  std::snprintf(line, sizeof line, "Host calls: %llu (%.2f per Calculate)\n",
                static_cast<unsigned long long>(total),
                report.calculateCalls ? static_cast<double>(total) / static_cast<double>(report.calculateCalls) : 0.0);
  out += line + byRoutine;
  std::snprintf(line, sizeof line, "Time: %.3f ms in %llu Calculate calls, %.0f ns per call\n",
                report.seconds * 1e3, static_cast<unsigned long long>(report.calculateCalls),
                report.calculateCalls ? report.seconds * 1e9 / static_cast<double>(report.calculateCalls) : 0.0);
  out += line;
  return out;
}
