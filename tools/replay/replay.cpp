#include "tools/replay/replay.h"

#include <chrono>
#include <cstdio>

#include "tools/replay/parameter_list.h"

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

class Progress {
 public:
  Progress(bool enabled, const char* phase, size_t total)
      : enabled_(enabled && total >= 10000 && isatty(fileno(stderr))), phase_(phase), total_(total) {}
  ~Progress() {
    if (enabled_) std::fprintf(stderr, "\r%*s\r", 72, "");
  }
  void Update(size_t done) {
    if (!enabled_ || done * 100 / total_ == shown_) return;
    shown_ = done * 100 / total_;
    const int filled = static_cast<int>(shown_ * 40 / 100);
    std::fprintf(stderr, "\r%-9s [%.*s%*s] %3zu%% %zu/%zu bars", phase_,
                 filled, "########################################", 40 - filled, "", shown_,
                 done, total_);
    std::fflush(stderr);
  }

 private:
  bool enabled_;
  const char* phase_;
  size_t total_, shown_ = 101;
};

std::vector<double> Times(const std::vector<Bar>& bars) {
  std::vector<double> times;
  times.reserve(bars.size());
  for (const Bar& bar : bars) times.push_back(bar.time);
  return times;
}

class Session {
 public:
  Session(ChartHost& host, ReplayReport& report, bool progress)
      : host_(host), report_(report), progress_(progress) {}

  // The host recalculates every bar of the chart, oldest first.
  // The host recalculates every bar of the chart, oldest first. Timed as a whole: a clock
  // read per call would cost more than most calls.
  void CalculateAll(const char* phase) {
    Progress progress(progress_, phase, host_.bars.size());
    const auto count = static_cast<int32_t>(host_.bars.size());
    Timed([&] {
      for (int32_t index = count - 1; index >= 0; --index) {
        host_.Calculate(index);
        if ((index & 1023) == 0) progress.Update(static_cast<size_t>(count - index));
      }
    });
    report_.calculateCalls += static_cast<uint64_t>(count);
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

}  // namespace

bool Replay(ChartHost& host, const std::vector<Bar>& fileBars, const ReplayOptions& options,
            ReplayReport& report, std::string& error) {
  report = ReplayReport{};
  report.fileBars = fileBars.size();
  host.ClearLog();  // the summary counts the replay's calls, not Init's
  const int32_t filePeriod = options.period > 0 ? options.period : DetectPeriodMinutes(fileBars);
  if (filePeriod <= 0) {
    error = "cannot tell the bar period from a single bar: give --period MINUTES";
    return false;
  }
  if (options.stream > fileBars.size()) {
    error = "--stream " + std::to_string(options.stream) + ": the file has only " +
            std::to_string(fileBars.size()) + " bars";
    return false;
  }
  for (const ScenarioStep& step : options.steps) {
    if (step.kind == ScenarioStep::SwitchPeriod && step.period % filePeriod != 0) {
      error = "--switch-period " + std::to_string(step.period) + ": must be a multiple of the " +
              std::to_string(filePeriod) + "-minute bars of the file";
      return false;
    }
  }
  report.firstPeriod = report.period = filePeriod;
  report.historyBars = fileBars.size() - options.stream;
  report.streamedBars = options.stream;

  Session session(host, report, options.progress);
  std::vector<Bar> received(fileBars.begin(), fileBars.begin() + static_cast<long>(report.historyBars));
  std::vector<Bar>& chart = report.chart;
  chart = received;
  host.period = filePeriod;
  host.bars = Times(chart);
  session.CalculateAll("history");

  for (const ScenarioStep& step : options.steps) {
    if (step.kind == ScenarioStep::ChangeParameter) {
      // The user edits a value in the dialog: the host writes it, tells the plug-in, and
      // recalculates the chart.
      if (!ApplySetting(host, step.setting, error)) return false;
      session.Timed([&] { host.OnParamsChange(); });
    } else {
      report.period = step.period;
      chart = Aggregate(received, step.period);
      host.period = step.period;
      host.bars = Times(chart);
    }
    session.CalculateAll(step.kind == ScenarioStep::ChangeParameter ? "change" : "period");
  }

  // New bars: on the file's period each is a new newest bar; on a longer period a bar either
  // updates the forming newest bar or opens the next one. Either way the host asks for bar 0.
  Progress progress(options.progress, "stream", options.stream);
  const auto streamStart = Clock::now();
  for (size_t i = report.historyBars; i < fileBars.size(); ++i) {
    const Bar& bar = fileBars[i];
    received.push_back(bar);
    const int64_t start = PeriodStart(bar.second, report.period);
    if (report.period != filePeriod && !chart.empty() && chart.back().second == start) {
      Bar& forming = chart.back();
      forming.high = std::max(forming.high, bar.high);
      forming.low = std::min(forming.low, bar.low);
      forming.close = bar.close;
      forming.volume += bar.volume;
    } else {
      std::vector<Bar> opened = Aggregate({bar}, report.period);
      chart.push_back(report.period == filePeriod ? bar : opened.front());
      host.bars.push_back(chart.back().time);
    }
    host.Calculate(0);
    ++report.calculateCalls;
    progress.Update(i - report.historyBars + 1);
  }
  report.seconds += std::chrono::duration<double>(Clock::now() - streamStart).count();
  return true;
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
