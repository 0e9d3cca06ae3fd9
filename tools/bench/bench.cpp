// bench: the cost of Varnostrelium.dll per bar, against a floor plug-in that makes only the
// host calls every plug-in must make, on the same generated chart in the same process; the
// stack probe's cost around each entry point; and a whole replay phase by phase beside a
// reading of the same file only.
#include <x86intrin.h>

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

// How the history load calls Calculate: directly, as a host that trusts the plug-in; through
// the stack probe, as replay.exe does; or directly with the host's object routines timed.
enum class Calling { Bare, Probed, ObjectsTimed };

struct Run {
  bool heapProbed = false;  // a ReplaceStr before the replay was seen by the heap counter
  double nsPerBar = 0;
  double objectNsPerBar = 0;  // of nsPerBar, inside the host's object routines (ObjectsTimed)
  double callsPerBar = 0;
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

// The time inside the host's object routines, which a plug-in that draws calls and the floor
// does not: the host's cost, not the plug-in's. Timed with the processor's time-stamp counter
// from where the routine counts its call to where it ends it.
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
uint64_t objectTicks = 0, objectCalls = 0, enteredAt = 0;
void EnterRoutine(HostRoutine routine) {
  if (IsObjectRoutine(routine)) enteredAt = __rdtsc();
}
void LeaveRoutine(HostRoutine routine) {
  if (!IsObjectRoutine(routine)) return;
  objectTicks += __rdtsc() - enteredAt;
  ++objectCalls;
}
// The ticks an empty timed stretch counts, taken off every timed call.
double EmptyStretchTicks() {
  uint64_t total = 0;
  for (int i = 0; i < 100000; ++i) {
    const uint64_t a = __rdtsc();
    total += __rdtsc() - a;
  }
  return static_cast<double>(total) / 100000;
}

bool Measure(const std::string& plugin, const Workload& workload, const std::vector<double>& bars,
             Calling calling, Run& run, std::string& error) {
  ChartHost host;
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
  if (!CountModuleHeap(host.Module().handle, error)) return false;
  // Proves the counter sees the module's allocations: ReplaceStr is the one routine that
  // allocates (the floor plug-in's does nothing).
  char* probe = nullptr;
  if (host.Module().ReplaceStr != nullptr) host.Module().ReplaceStr(&probe, "probe");
  run.heapProbed = CountedHeap().allocations == 1;
  std::free(probe);
  ResetHeapCount();
  host.ClearLog();
  objectTicks = objectCalls = 0;
  if (calling == Calling::ObjectsTimed) host.onEnter = EnterRoutine, host.onLeave = LeaveRoutine;
  const uint64_t startTicks = __rdtsc();
  const auto start = std::chrono::steady_clock::now();
  if (calling == Calling::Probed) {
    // As replay.exe's history load: the bar in progress noted for a fault report, then the
    // call through the probe and its checks.
    const auto count = static_cast<int32_t>(host.bars.size());
    CurrentPluginCall.entry = "Calculate";
    CurrentPluginCall.bars = count;
    for (int32_t index = count - 1; index >= 0; --index) {
      CurrentPluginCall.index = index;
      CurrentPluginCall.time = host.bars[static_cast<size_t>(count - 1 - index)];
      CallCalculate(host, index);
    }
    CurrentPluginCall.entry = nullptr;
  } else {
    host.CalculateAll();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (calling == Calling::ObjectsTimed) {
    const double ticksPerSecond = static_cast<double>(__rdtsc() - startTicks) / seconds;
    const double ticks = std::max(0.0, static_cast<double>(objectTicks) -
                                           static_cast<double>(objectCalls) * EmptyStretchTicks());
    run.objectNsPerBar = ticks / ticksPerSecond * 1e9 / static_cast<double>(bars.size());
  }
  uint64_t calls = 0;
  for (uint64_t count : host.callCounts) calls += count;
  run.nsPerBar = seconds * 1e9 / static_cast<double>(bars.size());
  run.callsPerBar = static_cast<double>(calls) / static_cast<double>(bars.size());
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
  Run bare, probed, timed;
};

// The best of a few runs of each plug-in and each way of calling, taken in turns so that all
// see the same machine: the figures least disturbed by the rest of it.
bool BestOfBoth(const std::string& ours, const std::string& floor, const Workload& workload,
                const std::vector<double>& bars, int repeats, Figures& bestOurs, Figures& bestFloor,
                std::string& error) {
  for (int i = 0; i < repeats; ++i) {
    for (Calling calling : {Calling::Bare, Calling::Probed, Calling::ObjectsTimed}) {
      for (auto [plugin, best] : {std::pair<const std::string*, Figures*>{&ours, &bestOurs},
                                  std::pair<const std::string*, Figures*>{&floor, &bestFloor}}) {
        Run run;
        if (!Measure(*plugin, workload, bars, calling, run, error)) return false;
        Run& kept = calling == Calling::Bare ? best->bare : calling == Calling::Probed ? best->probed : best->timed;
        if (i == 0 || run.nsPerBar < kept.nsPerBar) kept = run;
      }
    }
  }
  return true;
}


int Report(const std::string& plugin, const std::string& floor, const std::vector<double>& bars,
           const std::string& chartPath, int repeats) {
  const Workload workloads[] = {
      {"1: default parameters", {}, 0},
      {"2: Days to show 3650, 5000 unrelated objects", {"Days to show=3650"}, 5000},
  };
  ReadingFigures reading;
  std::string error;
  if (!MeasureReading(chartPath, std::min(repeats, 3), reading, error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("\nreading the same bars from a chart file (Date,Time,Open,High,Low,Close,Volume; best of %d;"
              " %u processors)\n", std::min(repeats, 3), reading.threads);
  const struct {
    const char* name;
    const ReadingFigure& figure;
    unsigned threads;
  } rows[] = {{"plain, 1 thread", reading.oneThread, 1},
              {"plain, all threads", reading.allThreads, reading.threads},
              {"gzip, all threads", reading.gzip, reading.threads}};
  for (const auto& row : rows)
    std::printf("  %-19s %2u thread(s): %zu bars, %.1f MB of text in %.3f s: %.0f MB/s, %.2f M bars/s;"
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
    std::printf("  %-18s %8s %14s %13s %10s %10s %7s %11s %13s\n", "plug-in", "ns/bar", "host objects", "without them",
                "probed", "calls/bar", "lines", "heap allocs", "heap growth B");
    for (const auto& [name, f] : {std::pair<const char*, const Figures&>{"Varnostrelium.dll", ours},
                                  std::pair<const char*, const Figures&>{"floor", base}})
      std::printf("  %-18s %8.1f %14.1f %13.1f %10.1f %10.3f %7zu %11lld %13lld\n", name, f.bare.nsPerBar,
                  f.timed.objectNsPerBar, f.bare.nsPerBar - f.timed.objectNsPerBar, f.probed.nsPerBar,
                  f.bare.callsPerBar, f.bare.lines, static_cast<long long>(f.bare.heap.allocations),
                  static_cast<long long>(f.bare.heap.liveBytes));
    std::printf("  ratio Varnostrelium/floor: %.2f; without the host's object routines: %.2f\n",
                ours.bare.nsPerBar / base.bare.nsPerBar,
                (ours.bare.nsPerBar - ours.timed.objectNsPerBar) / (base.bare.nsPerBar - base.timed.objectNsPerBar));
    std::printf("  the stack probe around Calculate (replay.exe's call): +%.1f ns a bar (Varnostrelium.dll),"
                " +%.1f ns (floor)\n", ours.probed.nsPerBar - ours.bare.nsPerBar, base.probed.nsPerBar - base.bare.nsPerBar);
    std::printf("  heap counted through %d imports of the module; a ReplaceStr before the replay %s\n",
                ours.bare.heap.countedImports, ours.bare.heapProbed ? "was counted" : "was NOT counted");
  }
  std::printf("  (ns/bar: Calculate called directly; host objects: of that, inside the host's object routines,"
              " which the floor does not call;\n   without them: the plug-in's own work and the host's bar routines;"
              " probed: through the stack probe, as replay.exe calls it)\n");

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
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--bars") barCount = std::strtoul(argv[i + 1], nullptr, 10);
    else if (arg == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
  }
  if (barCount < 2) {
    std::fprintf(stderr, "bench: --bars must be at least 2\n");
    return 2;
  }
  const std::string folder = Folder(argv[0]);
  const std::string plugin = folder + "Varnostrelium.dll", floor = folder + "vrm_floor.dll";
  const std::vector<double> bars = MinuteBars(barCount);
  std::printf("bench: %zu one-minute bars, weekdays around the clock, %s to %s; best of %d\n",
              bars.size(), FormatHostTime(bars.front(), false).c_str(),
              FormatHostTime(bars.back(), false).c_str(), repeats);
  std::string chartPath, error;
  if (!WriteBenchCharts(bars, chartPath, error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return 1;
  }
  const int code = Report(plugin, floor, bars, chartPath, repeats);
  RemoveBenchCharts(chartPath);
  return code;
}
