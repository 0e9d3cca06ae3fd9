// replay: a host of our own for plug-ins of this interface, on the command line. It loads a
// plug-in, shows its parameters, plays a chart file through it as a host does, and writes
// what the chart holds at the end as an object list and a picture.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/chart_host.h"
#include "tools/replay/atomic_file.h"
#include "tools/replay/chart_file.h"
#include "tools/replay/chart_svg.h"
#include "tools/replay/object_list.h"
#include "tools/replay/parameter_list.h"
#include "tools/replay/replay.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Exit codes: what went wrong, for scripts.
enum Exit { Ok = 0, BadInput = 1, BadUsage = 2, BadPlugin = 3, WriteFailed = 4 };

const char* Usage =
    "usage: replay [options]\n"
    "  --plugin DLL          the plug-in to load (default: Varnostrelium.dll beside replay)\n"
    "  --bars CSV            the chart to play: date[,time],open,high,low,close[,volume]\n"
    "  --period MINUTES      the bar period (default: the most frequent step between bars)\n"
    "  --set NAME=VALUE      a parameter value applied after Init, e.g. --set \"Hour=14\"\n"
    "  --change NAME=VALUE   after the history load: the user changes a value (OnParamsChange)\n"
    "  --switch-period MIN   after the history load: the chart is switched to a longer period\n"
    "  --stream N            the last N bars arrive one at a time after the history load\n"
    "  --objects FILE        write the chart's objects as CSV\n"
    "  --svg FILE            write a picture of the last days with the lines\n"
    "  --svg-days N          days in the picture (default 5)\n"
    "  --quiet               no parameter list\n"
    "Without --bars, replay loads the plug-in and shows its parameters.\n";

std::string DefaultPluginPath(const char* self) {
  std::string path = self;
  const size_t slash = path.find_last_of("/\\");
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
         "Varnostrelium.dll";
}

bool ParseCount(const std::string& text, long long low, long long high, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && end == text.c_str() + text.size() && value >= low && value <= high;
}

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "replay: %s\n", message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Plain line feeds, as on the Linux side of Wine.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::string plugin = DefaultPluginPath(argv[0]), barsFile, objectsFile, svgFile;
  std::vector<std::string> settings;
  ReplayOptions options;
  options.progress = true;
  SvgOptions svg;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    long long number = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage, stdout);
      return Ok;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--plugin" && value(plugin)) {
    } else if (arg == "--bars" && value(barsFile)) {
    } else if (arg == "--objects" && value(objectsFile)) {
    } else if (arg == "--svg" && value(svgFile)) {
    } else if (arg == "--set" && value(text)) {
      settings.push_back(text);
    } else if (arg == "--change" && value(text)) {
      options.steps.push_back({ScenarioStep::ChangeParameter, text, 0});
    } else if ((arg == "--period" || arg == "--switch-period" || arg == "--stream" ||
                arg == "--svg-days") && value(text)) {
      const bool isCount = arg == "--stream";
      if (!ParseCount(text, isCount ? 0 : 1, isCount ? 100000000 : 525600, number))
        return Fail(BadUsage, arg + " " + text + ": expected a whole number" +
                                  (isCount ? "" : " of at least 1"));
      if (arg == "--period") options.period = static_cast<int32_t>(number);
      if (arg == "--stream") options.stream = static_cast<size_t>(number);
      if (arg == "--svg-days") svg.days = static_cast<int>(number);
      if (arg == "--switch-period")
        options.steps.push_back({ScenarioStep::SwitchPeriod, "", static_cast<int32_t>(number)});
    } else {
      return Fail(BadUsage, "unknown or incomplete option '" + arg + "'\n" + Usage);
    }
  }

  ChartHost host;
  host.logging = false;
  host.poisonLentNames = false;
  std::string error;
  if (!host.Load(plugin, error)) return Fail(BadPlugin, error);
  host.FillAll();
  host.Init();
  for (const std::string& setting : settings)
    if (!ApplySetting(host, setting, error)) return Fail(BadUsage, error);
  if (!quiet)
    std::printf("Indicator \"%s\" (%s)\n%s", host.displayName.c_str(), plugin.c_str(),
                FormatParameterList(host).c_str());
  if (barsFile.empty()) return Ok;

  std::vector<Bar> bars;
  if (!ReadChartFile(barsFile, bars, error)) return Fail(BadInput, error);
  ReplayReport report;
  if (!Replay(host, bars, options, report, error)) return Fail(BadUsage, error);
  std::printf("\nChart %s\n%s", barsFile.c_str(), FormatSummary(host, report).c_str());

  if (!objectsFile.empty()) {
    if (!WriteFileAtomically(objectsFile, FormatObjectList(host), error))
      return Fail(WriteFailed, error);
    std::printf("Wrote %s\n", objectsFile.c_str());
  }
  if (!svgFile.empty()) {
    svg.title = host.displayName + ": " + barsFile + ", last " + std::to_string(svg.days) +
                " days of " + std::to_string(report.period) + "-minute bars";
    if (!WriteFileAtomically(svgFile, RenderChartSvg(report.chart, report.period, host.objects, svg),
                             error))
      return Fail(WriteFailed, error);
    std::printf("Wrote %s\n", svgFile.c_str());
  }
  if (!host.contractBreaches.empty()) {
    std::fprintf(stderr, "replay: the plug-in broke the host's contract %zu times, first: %s\n",
                 host.contractBreaches.size(), host.contractBreaches.front().c_str());
    return BadPlugin;
  }
  return Ok;
}
