// bench: the cost of Varnostrelium.dll per bar, against a floor plug-in that makes only the
// host calls every plug-in must make, on the same generated chart in the same process; the
// stack probe's cost around each entry point; and a whole replay phase by phase beside a
// reading of the same file only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/chart_host.h"
#include "host/module_heap.h"
#include "tools/bench/reading.h"
#include "tools/bench/whole_replay.h"
#include "chart_reader/host_time.h"
#include "tools/replay/parameter_list.h"
#include "tools/replay/plugin_call.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

struct Workload {
  const char* name;
  std::vector<std::string> settings;
  int unrelatedObjects;
};

// How the history load calls Calculate: directly, as a host that trusts the plug-in, or
// through the stack probe, as replay.exe does.
enum class Calling { Bare, Probed };

struct Run {
  bool heapProbed = false;  // a ReplaceStr before the replay was seen by the heap counter
  double nsPerBar = 0;
  double callsPerBar = 0;
  double objectCallsPerBar = 0;  // of callsPerBar, to the host's object routines
  double nameAtCallNs = 0;  // one ObjectNameAt through its slot, from a walk of the host's own
  size_t lines = 0, objects = 0;
  ModuleHeap heap;
};

// `count` one-minute bars around the clock on weekdays, ending on Friday 2026-12-18.
std::vector<double> MinuteBars(size_t count) {
  std::vector<double> bars(count);
  int64_t day = DayNumber(2026, 12, 18);
  int minute = 1439;
  for (size_t i = count; i-- > 0;) {
    bars[i] = HostTimeFromSeconds(day * 86400 + minute * 60);
    if (--minute < 0) {
      minute = 1439;
      do --day; while (Weekday(day) >= 5);
    }
  }
  return bars;
}

std::string Folder(const char* self) {
  std::string path = self;
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The host's object routines: the ones a plug-in that draws calls and the floor does not.
bool IsObjectRoutine(HostRoutine routine) {
  switch (routine) {
    case HostRoutine::CreateObject:
    case HostRoutine::DeleteObject:
    case HostRoutine::HasObject:
    case HostRoutine::SetObjectProperty:
    case HostRoutine::ObjectCount:
    case HostRoutine::ObjectNameAt: return true;
    default: return false;
  }
}

// What one ObjectNameAt costs by itself: walks over the chart's whole list as a plug-in's
// prune makes them (through the slot, downwards, the first byte of each name read), from a
// loop of the host's own, with the same host as the replay and nothing watching. Workload 2's
// extra calls are nearly all of this kind, and all of them must stay.
double NameAtCallNs(ChartHost& host) {
  using NameAt = const char*(__attribute__((stdcall)) *)(uint32_t, int32_t);
  const auto routine = reinterpret_cast<NameAt>(static_cast<uintptr_t>(host.RoutineHalf(static_cast<int>(HostRoutine::ObjectNameAt))));
  const uint32_t context = host.ContextHalf(static_cast<int>(HostRoutine::ObjectNameAt));
  const auto count = static_cast<int32_t>(host.objects.size());
  if (routine == nullptr || count == 0) return 0;
  const int walks = std::max(1, 2000000 / count);
  volatile char sink = 0;
  const uint64_t before = host.callCounts[static_cast<size_t>(HostRoutine::ObjectNameAt)];
  const auto start = std::chrono::steady_clock::now();
  for (int walk = 0; walk < walks; ++walk)
    for (int32_t i = count - 1; i >= 0; --i) sink = static_cast<char>(sink ^ routine(context, i)[0]);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  host.callCounts[static_cast<size_t>(HostRoutine::ObjectNameAt)] = before;
  return seconds * 1e9 / (static_cast<double>(walks) * count);
}

// The plug-in loaded into a host of its own with the workload's chart, nothing watching.
bool Prepare(ChartHost& host, const std::string& plugin, const Workload& workload, const std::vector<double>& bars,
             std::string& error) {
  if (!host.Load(plugin, error)) return false;
  host.FillAll();
  host.logging = false;
  host.poisonLentNames = false;
  host.Init();
  for (const std::string& setting : workload.settings)
    if (host.FindParameter(setting.substr(0, setting.find('='))) != nullptr &&
        !ApplySetting(host, setting, error))
      return false;
  for (int i = 0; i < workload.unrelatedObjects; ++i)
    host.AddObject("user object " + std::to_string(i), bars[static_cast<size_t>(i) % bars.size()]);
  host.period = 1;
  host.bars = bars;
  return true;
}

// As replay.exe's history load: the bar in progress noted for a fault report, then the call
// through the probe and its checks.
void CalculateAllProbed(ChartHost& host) {
  const auto count = static_cast<int32_t>(host.bars.size());
  CurrentPluginCall.entry = "Calculate";
  CurrentPluginCall.bars = count;
  const uint32_t mxcsr = CurrentMxcsr();
  for (int32_t index = count - 1; index >= 0; --index) {
    CurrentPluginCall.index = index;
    CurrentPluginCall.time = host.bars[static_cast<size_t>(count - 1 - index)];
    CallCalculate(host, index, &mxcsr);
  }
  CurrentPluginCall.entry = nullptr;
}

// The middle of the values (of the two middle ones, their mean).
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The stack probe's cost around Calculate, in ns a bar: passes over the whole chart called
// directly and through the probe, in turns (ABBA) in one host, after a first pass that drew
// the lines; the median of the paired differences, so that a slow stretch of the machine
// falls on both of a pair and a noisy pair on neither side of the median.
bool ProbeCost(const std::string& plugin, const Workload& workload, const std::vector<double>& bars, int pairs,
               double& nsPerBar, std::string& error) {
  ChartHost host;
  if (!Prepare(host, plugin, workload, bars, error)) return false;
  host.CalculateAll();
  auto timed = [&](bool probed) {
    const auto start = std::chrono::steady_clock::now();
    if (probed) CalculateAllProbed(host);
    else host.CalculateAll();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e9 /
           static_cast<double>(bars.size());
  };
  std::vector<double> differences;
  for (int pair = 0; pair < pairs; ++pair) {
    const bool probedFirst = pair % 2 == 1;
    const double first = timed(probedFirst), second = timed(!probedFirst);
    differences.push_back(probedFirst ? first - second : second - first);
  }
  nsPerBar = Median(differences);
  if (!host.contractBreaches.empty()) {
    error = plugin + " broke the host's contract: " + host.contractBreaches.front();
    return false;
  }
  return true;
}

bool Measure(const std::string& plugin, const Workload& workload, const std::vector<double>& bars,
             Calling calling, Run& run, std::string& error) {
  ChartHost host;
  if (!Prepare(host, plugin, workload, bars, error)) return false;
  if (!CountModuleHeap(host.Module().handle, error)) return false;
  // Proves the counter sees the module's allocations: ReplaceStr is the one routine that
  // allocates (the floor plug-in's does nothing).
  char* probe = nullptr;
  if (host.Module().ReplaceStr != nullptr) host.Module().ReplaceStr(&probe, "probe");
  run.heapProbed = CountedHeap().allocations == 1;
  std::free(probe);
  ResetHeapCount();
  host.ClearLog();
  const auto start = std::chrono::steady_clock::now();
  if (calling == Calling::Probed) {
    CalculateAllProbed(host);
  } else {
    host.CalculateAll();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t calls = 0, objectCalls = 0;
  for (HostRoutine routine : AllRoutines) {
    calls += host.callCounts[static_cast<size_t>(routine)];
    if (IsObjectRoutine(routine)) objectCalls += host.callCounts[static_cast<size_t>(routine)];
  }
  if (calling == Calling::Bare) run.nameAtCallNs = NameAtCallNs(host);
  run.nsPerBar = seconds * 1e9 / static_cast<double>(bars.size());
  run.callsPerBar = static_cast<double>(calls) / static_cast<double>(bars.size());
  run.objectCallsPerBar = static_cast<double>(objectCalls) / static_cast<double>(bars.size());
  run.objects = host.objects.size();
  run.lines = static_cast<size_t>(std::count_if(host.objects.begin(), host.objects.end(),
      [](const ChartObject& o) { return o.name.rfind("user object", 0) != 0; }));
  run.heap = CountedHeap();
  if (!host.contractBreaches.empty()) {
    error = plugin + " broke the host's contract: " + host.contractBreaches.front();
    return false;
  }
  return true;
}

// The figures of one plug-in: the best of a few runs of each way of calling.
struct Figures {
  Run bare, probed;
  // Of the plug-in measured against the floor: its time over the floor's in each pair of bare
  // runs taken one after the other, the median of them; a slow stretch of the machine then
  // falls on both runs of a pair, where the two bests may come from different stretches.
  double pairedRatio = 0;
  // The object calls a bar at what one costs by itself: nearly all are ObjectNameAt of the
  // prunes' walks (the few others are counted at that cost too).
  double ObjectCallsNs() const { return bare.objectCallsPerBar * bare.nameAtCallNs; }
};

// The best of a few runs of each plug-in and each way of calling, taken in turns so that all
// see the same machine: the figures least disturbed by the rest of it.
bool BestOfBoth(const std::string& ours, const std::string& floor, const Workload& workload,
                const std::vector<double>& bars, int repeats, Figures& bestOurs, Figures& bestFloor,
                std::string& error) {
  std::vector<double> ratios;
  for (int i = 0; i < repeats; ++i) {
    for (Calling calling : {Calling::Bare, Calling::Probed}) {
      // Which of the two runs first alternates (ABBA), so that neither always meets a machine
      // just warmed by the other.
      const std::pair<const std::string*, Figures*> both[2] = {{&ours, &bestOurs}, {&floor, &bestFloor}};
      double ns[2] = {0, 0};
      for (int k = 0; k < 2; ++k) {
        const int which = i % 2 == 0 ? k : 1 - k;
        const auto [plugin, best] = both[which];
        Run run;
        if (!Measure(*plugin, workload, bars, calling, run, error)) return false;
        Run& kept = calling == Calling::Bare ? best->bare : best->probed;
        if (i == 0 || run.nsPerBar < kept.nsPerBar) kept = run;
        ns[which] = run.nsPerBar;
      }
      if (calling == Calling::Bare) ratios.push_back(ns[0] / ns[1]);
    }
  }
  bestOurs.pairedRatio = Median(ratios);
  return true;
}


int Report(const std::string& plugin, const std::string& floor, const std::vector<double>& bars,
           const std::string& chartPath, int repeats, bool pluginsOnly) {
  const Workload workloads[] = {
      {"1: default parameters", {}, 0},
      {"2: Days to show 3650, 5000 unrelated objects", {"Days to show=3650"}, 5000},
  };
  ReadingFigures reading;
  std::string error;
  if (!pluginsOnly && !MeasureReading(chartPath, std::min(repeats, 3), reading, error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return 1;
  }
  if (!pluginsOnly) std::printf("\nreading the same bars from a chart file (Date,Time,Open,High,Low,Close,Volume; best of %d;"
              " %u processors)\n", std::min(repeats, 3), reading.threads);
  const struct {
    const char* name;
    const ReadingFigure& figure;
    unsigned threads;
  } rows[] = {{"plain, 1 thread", reading.oneThread, 1},
              {"plain, all threads", reading.allThreads, reading.threads},
              {"gzip, all threads", reading.gzip, reading.threads}};
  for (const auto& row : rows)
    if (!pluginsOnly) std::printf("  %-19s %2u thread(s): %zu bars, %.1f MB of text in %.3f s: %.0f MB/s, %.2f M bars/s;"
                " the bars hold %.1f bytes each\n",
                row.name, row.threads, row.figure.bars, row.figure.megabytes, row.figure.seconds,
                row.figure.megabytes / row.figure.seconds,
                static_cast<double>(row.figure.bars) / row.figure.seconds / 1e6, row.figure.bytesPerBar);
  for (const Workload& workload : workloads) {
    Figures ours, base;
    if (!BestOfBoth(plugin, floor, workload, bars, repeats, ours, base, error)) {
      std::fprintf(stderr, "bench: %s\n", error.c_str());
      return 1;
    }
    std::printf("\nworkload %s\n", workload.name);
    std::printf("  %-18s %8s %14s %13s %10s %10s %7s %11s %13s\n", "plug-in", "ns/bar", "object calls", "without them",
                "probed", "calls/bar", "lines", "heap allocs", "heap growth B");
    for (const auto& [name, f] : {std::pair<const char*, const Figures&>{"Varnostrelium.dll", ours},
                                  std::pair<const char*, const Figures&>{"floor", base}})
      std::printf("  %-18s %8.1f %14.1f %13.1f %10.1f %10.3f %7zu %11lld %13lld\n", name, f.bare.nsPerBar,
                  f.ObjectCallsNs(), f.bare.nsPerBar - f.ObjectCallsNs(), f.probed.nsPerBar,
                  f.bare.callsPerBar, f.bare.lines, static_cast<long long>(f.bare.heap.allocations),
                  static_cast<long long>(f.bare.heap.liveBytes));
    std::printf("  ratio Varnostrelium/floor: %.2f; without the object calls: %.2f; the median of %d pairs of runs: %.2f\n",
                ours.bare.nsPerBar / base.bare.nsPerBar,
                (ours.bare.nsPerBar - ours.ObjectCallsNs()) / (base.bare.nsPerBar - base.ObjectCallsNs()), repeats,
                ours.pairedRatio);
    // The calls a bar beyond the floor's, nearly all ObjectNameAt of the prunes' walks: what
    // they cost by themselves, and the ratio that they alone would give.
    const double extraCalls = ours.bare.callsPerBar - base.bare.callsPerBar;
    if (extraCalls > 0.5 && ours.bare.nameAtCallNs > 0)
      std::printf("  the %.2f calls a bar beyond the floor's, at %.1f ns an ObjectNameAt from a walk of the host's own:"
                  " %.1f ns a bar by themselves; the floor with them alone: %.2f times the floor\n",
                  extraCalls, ours.bare.nameAtCallNs, extraCalls * ours.bare.nameAtCallNs,
                  (base.bare.nsPerBar + extraCalls * ours.bare.nameAtCallNs) / base.bare.nsPerBar);
    double probeOurs = 0, probeFloor = 0;
    const int pairs = 2 * repeats + 1;
    if (!ProbeCost(plugin, workload, bars, pairs, probeOurs, error) ||
        !ProbeCost(floor, workload, bars, pairs, probeFloor, error)) {
      std::fprintf(stderr, "bench: %s\n", error.c_str());
      return 1;
    }
    std::printf("  the stack probe around Calculate (replay.exe's call): +%.1f ns a bar (Varnostrelium.dll),"
                " +%.1f ns (floor); medians of %d passes called directly beside %d through the probe\n",
                probeOurs, probeFloor, pairs, pairs);
    std::printf("  heap counted through %d imports of the module; a ReplaceStr before the replay %s\n",
                ours.bare.heap.countedImports, ours.bare.heapProbed ? "was counted" : "was NOT counted");
  }
  std::printf("  (ns/bar: Calculate called directly; object calls: the calls a bar to the host's object routines, which"
              " the floor does not make,\n   each at what an ObjectNameAt costs by itself in a walk of the host's own"
              " after the run; without them: the plug-in's own work\n   and its bar calls; probed: through the stack"
              " probe, as replay.exe calls it)\n");

  if (pluginsOnly) return 0;
  const size_t stream = std::min<size_t>(1000, bars.size() / 10);
  std::printf("\nwhole replay of the same file through Varnostrelium.dll, as replay.exe plays it (--stream %zu and"
              " --objects, --svg, --write-bars); ns a bar of the file, best of %d, a reading only in turns\n",
              stream, std::min(repeats, 3));
  std::printf("  %7s %7s %7s %8s %8s %8s %8s %13s %8s %14s\n", "threads", "read", "period", "history", "stream",
              "outputs", "total", "reading only", "ratio", "stream/streamed");
  std::vector<unsigned> threadCounts = {1u};
  if (reading.threads > 4) threadCounts.push_back(4);
  if (reading.threads > 1) threadCounts.push_back(reading.threads);
  for (unsigned threads : threadCounts) {
    ReplayPhases phases;
    if (!MeasureWholeReplay(plugin, chartPath, threads, stream, std::min(repeats, 3), phases, error)) {
      std::fprintf(stderr, "bench: %s\n", error.c_str());
      return 1;
    }
    const double n = static_cast<double>(phases.bars) / 1e9;
    std::printf("  %7u %7.1f %7.1f %8.1f %8.2f %8.1f %8.1f %13.1f %8.2f %14.1f\n", threads, phases.read / n,
                phases.period / n, phases.history / n, phases.stream / n, phases.outputs / n, phases.total / n,
                phases.readingOnly / n, phases.total / phases.readingOnly,
                phases.streamed ? phases.stream * 1e9 / static_cast<double>(phases.streamed) : 0.0);
  }
  std::printf("  (ratio: total / reading only; the outputs are the objects, a picture and every bar written back;"
              " stream/streamed: ns a streamed bar)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  size_t barCount = 1000000;
  int repeats = 5;
  bool pluginsOnly = false;
  const std::string folder = Folder(argv[0]);
  // Another module in either place measures two builds of a plug-in side by side, in turns in
  // one process: the ratio is then the one against the other.
  std::string plugin = folder + "Varnostrelium.dll", floor = folder + "vrm_floor.dll";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--plug-ins-only") {
      pluginsOnly = true;
      continue;
    }
    if (i + 1 >= argc || (arg != "--bars" && arg != "--repeats" && arg != "--plugin" && arg != "--floor")) {
      std::fprintf(stderr, "bench: unknown option %s (--bars N, --repeats N, --plugin DLL, --floor DLL, --plug-ins-only)\n",
                   arg.c_str());
      return 2;
    }
    const char* value = argv[++i];
    if (arg == "--bars") barCount = std::strtoul(value, nullptr, 10);
    else if (arg == "--repeats") repeats = std::max(1, std::atoi(value));
    else if (arg == "--plugin") plugin = value;
    else floor = value;
  }
  if (barCount < 2) {
    std::fprintf(stderr, "bench: --bars must be at least 2\n");
    return 2;
  }
  const std::vector<double> bars = MinuteBars(barCount);
  std::printf("bench: %zu one-minute bars, weekdays around the clock, %s to %s; best of %d\n",
              bars.size(), FormatHostTime(bars.front(), false).c_str(),
              FormatHostTime(bars.back(), false).c_str(), repeats);
  if (plugin != folder + "Varnostrelium.dll" || floor != folder + "vrm_floor.dll")
    std::printf("  the plug-in measured: %s; in the floor's place: %s\n", plugin.c_str(), floor.c_str());
  std::string chartPath, error;
  if (!WriteBenchCharts(bars, chartPath, error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return 1;
  }
  const int code = Report(plugin, floor, bars, chartPath, repeats, pluginsOnly);
  RemoveBenchCharts(chartPath);
  return code;
}
