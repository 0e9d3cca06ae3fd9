#include "tools/replay/replay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "chart_reader/chart_file.h"
#include "chart_reader/host_time.h"
#include "tools/replay/parameter_list.h"
#include "tools/replay/plugin_call.h"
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
        for (int32_t index = top; index >= bottom; --index) {
          CurrentPluginCall.index = index;
          CurrentPluginCall.time = host_.bars[static_cast<size_t>(count - 1 - index)];
          CallCalculate(host_, index);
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
  if (options.stream > file.size()) {
    error = "--stream " + std::to_string(options.stream) + ": the file has only " +
            std::to_string(file.size()) + " bars";
    return false;
  }
  for (const ScenarioStep& s : options.steps) {
    if (s.kind == ScenarioStep::SwitchPeriod && s.period % options.period != 0) {
      error = "--switch-period " + std::to_string(s.period) + ": must be a multiple of the " +
              std::to_string(options.period) + "-minute bars of the file";
      return false;
    }
  }
  return true;
}

// Days before the first day of the window reach before day 0: the plug-in's prune then
// deletes every line of its prefix, the new one too, and the chart ends without lines.
void CheckWindowReach(const ChartHost& host, const Chart& chart, const std::vector<std::string>& changes,
                 std::vector<std::string>& warnings) {
  const char* DaysName = "Days to show";
  if (host.FindParameter(DaysName) == nullptr || chart.empty()) return;
  const int64_t newest = static_cast<int64_t>(std::floor(chart.times.back()));
  std::vector<int64_t> values = {host.Value(DaysName)};
  for (const std::string& change : changes) {
    std::string name, unused;
    int64_t value = 0;
    if (ParseSetting(host, change, "--change", name, value, unused) && name == DaysName) values.push_back(value);
  }
  for (int64_t days : values) {
    if (newest - days + 1 >= 0) continue;
    warnings.push_back("\"Days to show\" " + std::to_string(days) + " from the newest day " + FormatDate(chart.times.back()) +
                       " reaches before 1899-12-30, the host's day 0: the plug-in then deletes every line of its"
                       " prefix whenever it draws one, so the chart ends without lines");
    return;
  }
}

void Replay(ChartHost& host, Chart& file, const ReplayOptions& options, ReplayReport& report) {
  report = ReplayReport{};
  report.fileBars = file.size();
  host.ClearLog();  // the summary counts the replay's calls, not Init's
  report.firstPeriod = report.period = options.period;
  report.historyBars = file.size() - options.stream;
  report.streamedBars = options.stream;

  Session session(host, report, options.progress);
  // The file's times become the host's bars; the streamed ones are held back and come in
  // later into the room they leave, so the times are never held twice.
  std::vector<double> streamTimes(file.times.end() - static_cast<long>(options.stream), file.times.end());
  host.period = options.period;
  host.bars = std::move(file.times);
  host.bars.resize(report.historyBars);
  Chart shown;  // the chart of a switched period; without a switch the file's bars are shown
  bool switched = false;  // shown is the chart (it may have no bars yet: every bar streamed)
  CurrentPluginCall.entry = "Calculate";
  const auto historyStart = Clock::now();
  session.CalculateAll("history");
  report.historySeconds = std::chrono::duration<double>(Clock::now() - historyStart).count();

  for (const ScenarioStep& step : options.steps) {
    if (step.kind == ScenarioStep::ChangeParameter) {
      // The user edits a value in the dialog: the host writes it, tells the plug-in, and
      // recalculates the chart. The value was checked before the replay.
      std::string unused;
      ApplySetting(host, step.setting, unused, "--change");
      CurrentPluginCall.entry = "OnParamsChange";
      CurrentPluginCall.index = -1;
      session.Timed([&] { CallOnParamsChange(host); });
    } else {
      report.period = step.period;
      if (!switched) file.times = std::move(host.bars);  // the file's bars, kept for later switches
      switched = true;
      shown = Aggregate(file, report.historyBars, step.period, options.threads);
      host.period = step.period;
      host.bars = shown.times;
    }
    CurrentPluginCall.entry = "Calculate";
    session.CalculateAll(step.kind == ScenarioStep::ChangeParameter ? "change" : "period");
  }

  // New bars: on the file's period each is a new newest bar; on a longer period a bar either
  // updates the forming newest bar or opens the next one. Either way the host asks for bar 0,
  // once for every price update of the bar.
  Progress progress(options.progress, "stream", options.stream, "bars");
  CurrentPluginCall.entry = "Calculate";
  const auto streamStart = Clock::now();
  for (size_t i = 0; i < options.stream; ++i) {
    const size_t at = report.historyBars + i;
    const double time = streamTimes[i];
    const BarPrices bar = file.prices[at];
    // The chart's newest bar that this bar forms or updates, and what it held before.
    BarPrices* newest;
    BarPrices before;
    bool opens = true;
    if (!switched) {  // the chart is still the file's
      host.bars.push_back(time);
      newest = &file.prices[at];
    } else {
      const int64_t start = PeriodStart(SecondsOfHostTime(time), report.period);
      opens = shown.empty() || SecondsOfHostTime(shown.times.back()) != start;
      if (opens) {
        shown.times.push_back(HostTimeFromSeconds(start));
        shown.prices.push_back(bar);
        host.bars.push_back(shown.times.back());
      }
      newest = &shown.prices.back();
      before = *newest;
    }
    for (int32_t tick = 0; tick < options.ticks; ++tick) {
      *newest = opens ? PartialBar(bar, tick, options.ticks) : before;
      if (!opens) Merge(*newest, PartialBar(bar, tick, options.ticks));
      session.CalculateNewest();
    }
    progress.Update(i + 1);
  }
  report.streamSeconds = std::chrono::duration<double>(Clock::now() - streamStart).count();
  CurrentPluginCall.entry = nullptr;
  if (switched) {
    report.chart = std::move(shown);
  } else {
    report.chart.times = std::move(host.bars);
    report.chart.prices = std::move(file.prices);
    host.bars.clear();
  }
}

std::string FormatSummary(const ChartHost& host, const ReplayReport& report) {
  char line[256];
  std::string out;
  std::snprintf(line, sizeof line, "Replayed %zu bars: %zu loaded as history, %zu streamed one by one\n",
                report.fileBars, report.historyBars, report.streamedBars);
  out += line;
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
