// speed.*: how fast the plug-in runs on a long chart, beside the floor plug-in that makes
// only the host calls every plug-in must make. Reported, never failed: a slow machine is not
// a broken plug-in.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "host/pe_image.h"
#include "host/stack_probe.h"
#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

constexpr size_t Bars = 200000;

constexpr int Runs = 3;

// One history load in nanoseconds per bar. Calculate is called through the bare stack probe,
// which restores the stack and registers like every call of the validator's but notes nothing,
// so that the figure is the plug-in's rather than the validator's bookkeeping.
double NsPerBar(ValidationHost& host, const std::string& path, const std::vector<double>& bars) {
  host.Load(path);
  host.logging = false;
  host.Init();
  PlayChart(host, ChartBars(1, 2000), 1);
  host.objects.clear();
  host.bars = bars;
  uint32_t index = 0;
  ProbeCall call;
  call.routine = reinterpret_cast<const void*>(host.Module().Calculate);
  call.items = &index;
  call.count = 1;
  NoteEntry("Calculate", std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  for (auto bar = static_cast<int32_t>(bars.size()) - 1; bar >= 0; --bar) {
    index = static_cast<uint32_t>(bar);
    if (CallProbed(&call) != 0) {
      EndEntry();
      host.Unload();
      throw CheckEnded{{Status::Unsupported, "called a slot none of the fifteen this interface describes, in Calculate(" +
                                                 std::to_string(bar) + ")", "Calculate", bar, {}, 0}};
    }
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(bars.size());
  EndEntry();
  host.Unload();
  return ns;
}

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

CheckResult speed_ns_per_bar(const CheckContext& context) {
  CheckResult result = RunGuarded([&] {
    const std::vector<double> bars = ChartBars(1, Bars);
    ValidationHost host(context);
    const size_t slash = context.self.find_last_of("\\/");
    const std::string floor = context.self.substr(0, slash + 1) + "vrm_floor.dll";
    const bool haveFloor = !ReadWholeFile(floor).empty();
    // In turns, best of each, so that a machine busy for a moment spoils neither figure alone.
    double plugin = 0, base = 0;
    for (int run = 0; run < Runs; ++run) {
      const double ours = NsPerBar(host, context.plugin, bars);
      plugin = run == 0 ? ours : std::min(plugin, ours);
      if (!haveFloor) continue;
      const double floorNs = NsPerBar(host, floor, bars);
      base = run == 0 ? floorNs : std::min(base, floorNs);
    }
    char text[256];
    if (!haveFloor) {
      std::snprintf(text, sizeof text, "%s: %.0f ns per bar over %zu one-minute bars (no floor plug-in beside the validator)",
                    FileName(context.plugin).c_str(), plugin, Bars);
    } else {
      std::snprintf(text, sizeof text, "%s: %.0f ns per bar, floor plug-in %.0f ns per bar (%.1fx), %zu one-minute bars",
                    FileName(context.plugin).c_str(), plugin, base, base > 0 ? plugin / base : 0.0, Bars);
    }
    Findings findings;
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
  checks.push_back({"speed.ns_per_bar", "nanoseconds per bar against the floor plug-in on the same chart (reported, never failed)", "robust.speed", &speed_ns_per_bar});
}
