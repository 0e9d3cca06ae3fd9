// bench: the cost of Varnostrelium.dll per bar, against a floor plug-in that makes only the
// host calls every plug-in must make, on the same generated chart in the same process.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/chart_host.h"
#include "host/module_heap.h"
#include "tools/bench/reading.h"
#include "chart_reader/host_time.h"
#include "tools/replay/parameter_list.h"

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

struct Run {
  bool heapProbed = false;  // a ReplaceStr before the replay was seen by the heap counter
  double nsPerBar = 0;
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

bool Measure(const std::string& plugin, const Workload& workload, const std::vector<double>& bars,
             Run& run, std::string& error) {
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
  const auto start = std::chrono::steady_clock::now();
  host.CalculateAll();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// The best of a few runs of each, taken in turns so that both see the same machine: the
// figures least disturbed by the rest of it.
bool BestOfBoth(const std::string& ours, const std::string& floor, const Workload& workload,
                const std::vector<double>& bars, int repeats, Run& bestOurs, Run& bestFloor,
                std::string& error) {
  for (int i = 0; i < repeats; ++i) {
    Run run;
    if (!Measure(ours, workload, bars, run, error)) return false;
    if (i == 0 || run.nsPerBar < bestOurs.nsPerBar) bestOurs = run;
    if (!Measure(floor, workload, bars, run, error)) return false;
    if (i == 0 || run.nsPerBar < bestFloor.nsPerBar) bestFloor = run;
  }
  return true;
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
  const Workload workloads[] = {
      {"1: default parameters", {}, 0},
      {"2: Days to show 3650, 5000 unrelated objects", {"Days to show=3650"}, 5000},
  };
  std::printf("bench: %zu one-minute bars, weekdays around the clock, %s to %s; best of %d\n",
              bars.size(), FormatHostTime(bars.front(), false).c_str(),
              FormatHostTime(bars.back(), false).c_str(), repeats);
  ReadingFigures reading;
  std::string readingError;
  if (!MeasureReading(bars, std::min(repeats, 3), reading, readingError)) {
    std::fprintf(stderr, "bench: %s\n", readingError.c_str());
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
    Run ours, base;
    std::string error;
    if (!BestOfBoth(plugin, floor, workload, bars, repeats, ours, base, error)) {
      std::fprintf(stderr, "bench: %s\n", error.c_str());
      return 1;
    }
    std::printf("\nworkload %s\n", workload.name);
    std::printf("  %-18s %10s %12s %8s %10s %14s\n", "plug-in", "ns/bar", "calls/bar", "lines",
                "heap allocs", "heap growth B");
    for (const auto& [name, run] : {std::pair<const char*, const Run&>{"Varnostrelium.dll", ours},
                                    std::pair<const char*, const Run&>{"floor", base}})
      std::printf("  %-18s %10.1f %12.3f %8zu %10lld %14lld\n", name, run.nsPerBar,
                  run.callsPerBar, run.lines, static_cast<long long>(run.heap.allocations),
                  static_cast<long long>(run.heap.liveBytes));
    std::printf("  ratio Varnostrelium/floor: %.2f\n", ours.nsPerBar / base.nsPerBar);
    std::printf("  heap counted through %d imports of the module; a ReplaceStr before the replay %s\n",
                ours.heap.countedImports, ours.heapProbed ? "was counted" : "was NOT counted");
  }
  return 0;
}
