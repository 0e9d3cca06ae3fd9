// speed.*: how fast the plug-in runs on a long chart, beside the floor plug-in that makes
// only the host calls every plug-in must make. Never failed and never timed out: the chart is
// sized to the plug-in's speed so that the figure comes within the check's time, and only a
// plug-in far slower than a host would like gets a warning.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <chrono>
#include <cstdio>
#include <thread>

#include "chart_reader/thread_sync.h"
#include "host/pe_image.h"
#include "host/stack_probe.h"
#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

constexpr size_t MostBars = 200000, ProbeBars = 200, WarmBars = 2000;
constexpr int Runs = 3;
// The share of --timeout the measured replays may take; the rest is the process's start, the
// loads and the floor plug-in's turns.
constexpr double BudgetShare = 0.25;
// Slower than this, a host recalculating a history of 100,000 bars waits 25 s: a warning.
constexpr double SlowNsPerBar = 250000;
// A replay of the long chart cut short at its deadline, slower per bar than this many times the
// short chart's figure (the floor plug-in's own slowing allowed for): a plug-in that grows slower
// with the chart's length, as a host loading years of bars would find it.
constexpr double LongChartFactor = 10;

using Clock = std::chrono::steady_clock;

// One history load: nanoseconds per bar over the bars it got through before `deadline`.
struct Replay {
  double ns = 0;
  size_t bars = 0;  // replayed
  bool complete = true;
};

// Calculate is called through the bare stack probe, which restores the stack and registers like
// every call of the validator's but notes nothing, so that the figure is the plug-in's rather
// than the validator's bookkeeping. The clock is read every 64 bars, so that a replay slower
// than foretold stops at its deadline with a figure instead of running into the check's limit.
Replay NsPerBar(ValidationHost& host, const std::string& path, const std::vector<double>& bars, size_t warmBars,
                Clock::time_point deadline = Clock::time_point::max()) {
  host.Load(path);
  host.logging = false;
  host.Init();
  PlayChart(host, ChartBars(1, warmBars), 1);
  host.objects.clear();
  host.bars = bars;
  uint32_t index = 0;
  ProbeCall call;
  call.routine = reinterpret_cast<const void*>(host.Module().Calculate);
  call.items = &index;
  call.count = 1;
  NoteEntry("Calculate", std::nullopt);
  Replay replay;
  const auto start = Clock::now();
  for (auto bar = static_cast<int32_t>(bars.size()) - 1; bar >= 0; --bar) {
    index = static_cast<uint32_t>(bar);
    if (CallProbed(&call) != 0) {
      EndEntry();
      host.Unload();
      throw CheckEnded{{Status::Unsupported, "called a slot none of the fifteen this interface describes, in Calculate(" +
                                                 std::to_string(bar) + ")", "Calculate", bar, {}, 0}};
    }
    ++replay.bars;
    if ((replay.bars & 63) == 0 && bar > 0 && Clock::now() > deadline) {
      replay.complete = false;
      break;
    }
  }
  replay.ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(replay.bars);
  EndEntry();
  host.Unload();
  return replay;
}

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The short chart's figure, once known, for the watchdog to report.
std::atomic<double> probeFigure{0};

// A plug-in so slow, or so uneven, that its replays do not come back within the check's time:
// the watchdog gives the check's result itself and ends the process, so that the check never
// times out. Called off when the check ends in time, so that nothing of it runs on in a process
// that runs further checks.
class Watchdog {
 public:
  explicit Watchdog(double seconds) : thread_([this, seconds] { Watch(seconds); }) {}
  ~Watchdog() {
    {
      std::lock_guard<Lock> lock(mutex_);
      over_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }

 private:
  void Watch(double seconds) {
    std::unique_lock<Lock> lock(mutex_);
    if (woken_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return over_; })) return;
    char text[300];
    const double probe = probeFigure.load();
    if (probe > 0)
      std::snprintf(text, sizeof text,
                    "slower than a host would like: %.0f ns per bar over %zu one-minute bars, and the longer "
                    "replays did not finish within %.0f s",
                    probe, ProbeBars, seconds);
    else
      std::snprintf(text, sizeof text,
                    "slower than a host would like: a chart of %zu one-minute bars did not finish within %.0f s "
                    "(more than %.0f ms per bar)",
                    ProbeBars, seconds, seconds * 1000.0 / static_cast<double>(ProbeBars));
    CheckResult result{Status::Warning, text, "Calculate", {}, {}, seconds * 1000.0};
    result.rules = "robust.speed";
    WriteResult(result);
    TerminateProcess(GetCurrentProcess(), 0);
  }

  // The system's slim lock and condition variable, not the runtime's: those wait on kernel
  // objects, which Wine's server serves, and the check's end would wait for a request to it.
  Lock mutex_;
  Signal woken_;
  bool over_ = false;
  std::thread thread_;
};

CheckResult speed_ns_per_bar(const CheckContext& context) {
  const double budgetSeconds = context.timeout * BudgetShare;
  // In the validator's own process (--in-process) nothing may end the process.
  std::optional<Watchdog> watchdog;
  if (!context.inProcess) watchdog.emplace(context.timeout * 0.7);
  CheckResult result = RunGuarded([&] {
    ValidationHost host(context);
    const size_t slash = context.self.find_last_of("\\/");
    const std::string floor = context.self.substr(0, slash + 1) + "vrm_floor.dll";
    const bool haveFloor = !ReadWholeFile(floor).empty();
    // A short chart first, to size the long one: as many bars as the budget holds for every
    // run of both, up to 200,000.
    const Replay probe = NsPerBar(host, context.plugin, ChartBars(1, ProbeBars), ProbeBars);
    probeFigure = probe.ns;
    const Replay floorProbe = haveFloor ? NsPerBar(host, floor, ChartBars(1, ProbeBars), ProbeBars) : Replay{};
    const double fits = budgetSeconds * 1e9 / (Runs * std::max(probe.ns + floorProbe.ns, 1.0));
    const size_t bars = static_cast<size_t>(std::clamp(fits, static_cast<double>(ProbeBars), static_cast<double>(MostBars)));
    const size_t warm = std::min(WarmBars, bars / 10 + 1);
    // Each replay may take twice its share of the budget before it stops with the figure so far.
    const auto runShare = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(2 * budgetSeconds / Runs));
    std::vector<Replay> ours, floors;
    const std::vector<double> chart = ChartBars(1, bars);
    const bool longRuns = bars > ProbeBars;
    // In turns, the floor plug-in first, so that each of our figures has the machine's pace of
    // that moment beside it: a machine busy for a moment slows both alike.
    double plugin = 0, base = 0;
    int slowRuns = 0, cutRuns = 0;
    // The best figures so far, and how many of the runs so far were slow: over the threshold
    // even after the machine's slowness of the moment (the floor plug-in's pace in that run
    // against its best), or, cut short at its deadline, far slower per bar on the long chart than
    // on the short one while the floor plug-in kept its pace. Warned only when a second run
    // confirms the first.
    auto judge = [&] {
      plugin = ours[0].ns;
      for (const Replay& replay : ours) plugin = std::min(plugin, replay.ns);
      if (haveFloor) {
        base = floors[0].ns;
        for (const Replay& replay : floors) base = std::min(base, replay.ns);
      }
      slowRuns = cutRuns = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        const double busy = haveFloor && base > 0 ? std::max(1.0, floors[i].ns / base) : 1.0;
        const double floorPace = haveFloor && floorProbe.ns > 0 ? std::max(1.0, floors[i].ns / floorProbe.ns) : 1.0;
        const bool overThreshold = ours[i].ns > SlowNsPerBar * busy;
        const bool slowerOnLong = !ours[i].complete && ours[i].ns > LongChartFactor * floorPace * probe.ns;
        if (overThreshold || slowerOnLong) ++slowRuns;
        if (!ours[i].complete) ++cutRuns;
      }
    };
    for (int run = 0; run < (longRuns ? Runs : 2); ++run) {
      const std::vector<double>& replayed = longRuns ? chart : ChartBars(1, ProbeBars);
      if (haveFloor) floors.push_back(NsPerBar(host, floor, replayed, warm, Clock::now() + runShare));
      ours.push_back(NsPerBar(host, context.plugin, replayed, warm, Clock::now() + runShare));
      // A plug-in far under the threshold needs no more than one run to show it is.
      if (!longRuns && ours.back().ns <= SlowNsPerBar) break;
      // Two fast runs decide the verdict: a third could add one slow run at most, and a better
      // floor figure from it only allows the first two more. Two slow ones still get their third,
      // which may show that the machine, not the plug-in, was slow in them.
      judge();
      if (longRuns && ours.size() == 2 && slowRuns == 0) break;
    }
    judge();
    const int runs = static_cast<int>(ours.size());
    char text[400];
    char best[40];
    std::snprintf(best, sizeof best, runs > 1 ? "best of %d" : "one run", runs);
    if (!haveFloor) {
      std::snprintf(text, sizeof text, "%s: %.0f ns per bar over %zu one-minute bars, %s (no floor plug-in beside the validator)",
                    FileName(context.plugin).c_str(), plugin, longRuns ? bars : ProbeBars, best);
    } else {
      std::snprintf(text, sizeof text, "%s: %.0f ns per bar, floor plug-in %.0f ns per bar (%.1fx), over %zu one-minute bars, %s",
                    FileName(context.plugin).c_str(), plugin, base, base > 0 ? plugin / base : 0.0,
                    longRuns ? bars : ProbeBars, best);
    }
    Findings findings;
    if (slowRuns >= 2 && cutRuns > 0) {
      char slow[600];
      std::snprintf(slow, sizeof slow,
                    "slower than a host would like on a long chart: in %d of %d runs a replay of %zu one-minute bars did "
                    "not finish within its %.1f s, at %.0f ns per bar over the bars it got through, against %.0f on %zu "
                    "bars, while the floor plug-in kept its pace: %s",
                    slowRuns, runs, bars, 2 * budgetSeconds / Runs, plugin, probe.ns, ProbeBars, text);
      findings.Warn(Rule{"robust.speed"}, slow, "Calculate");
    } else if (slowRuns >= 2) {
      char slow[600];
      std::snprintf(slow, sizeof slow, "slower than a host would like (%.0f µs per bar, more than %.0f, in %d of %d runs): %s",
                    plugin / 1000.0, SlowNsPerBar / 1000.0, slowRuns, runs, text);
      findings.Warn(Rule{"robust.speed"}, slow, "Calculate");
    }
    findings.Note(text);
    return findings.Result();
  });
  // A figure, never a failure: a plug-in that reaches a slot the validator cannot answer is
  // reported by the checks that replay; here it only cannot be timed.
  if (result.status == Status::Unsupported) {
    result.status = Status::Skipped;
    result.reason = "not timed: the plug-in " + result.reason;
  }
  return result;
}

}  // namespace

void AddSpeedChecks(std::vector<Check>& checks) {
  checks.push_back({"speed.ns_per_bar", "nanoseconds per bar against the floor plug-in on a chart sized to the plug-in's speed (a warning only when far slower than a host would like; never failed, never timed out)", "robust.speed", &speed_ns_per_bar});
}
