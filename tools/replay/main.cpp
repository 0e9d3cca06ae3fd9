// replay: a host of our own for plug-ins of this interface, on the command line. It loads a
// plug-in, shows its parameters, plays a chart file through it as a host does, and writes
// what the chart holds at the end as an object list and a picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <windows.h>
#include <psapi.h>
#include <fcntl.h>
#include <io.h>

#include "host/chart_host.h"
#include "chart_reader/chart_file.h"
#include "tools/replay/chart_svg.h"
#include "chart_reader/host_time.h"
#include "tools/replay/object_list.h"
#include "files/output_files.h"
#include "tools/replay/parameter_list.h"
#include "tools/replay/plugin_call.h"
#include "tools/replay/replay.h"
#include "tools/replay/call_record.h"
#include "tools/replay/compare.h"
#include "tools/replay/scenario.h"
#include "files/windows_files.h"

namespace {

// Exit codes: what went wrong, for scripts.
// OwnFault: a failure of the replay host itself, never to be taken for the plug-in's (3).
enum Exit { Ok = 0, BadInput = 1, BadUsage = 2, BadPlugin = 3, WriteFailed = 4, OwnFault = 5 };

const char* Description =
    "Plays a chart file through a plug-in of this interface, as a host charting program does: the\n"
    "history first, then --change and --switch-period in the order given, then --stream; or what\n"
    "a --scenario file says, at chart times. Without --bars it loads the plug-in and shows its\n"
    "parameters. --compare OTHER.dll plays the same chart through both and names the first host\n"
    "call where they part.\n"
    "Exit codes: 0 done (with --compare: the plug-ins agree); 1 a bad chart file (or a warning under\n"
    "--strict, or a chart too large for memory; with --compare: the plug-ins differ, and a bad chart\n"
    "file is 2); 2 a bad option, or no plug-in given; 3 the plug-in cannot be loaded, is not of this\n"
    "interface, failed to initialise, faulted or broke the calling convention; 4 an output cannot be\n"
    "written; 5 a failure of the replay host itself, never the plug-in's.";

struct Arguments {
  std::string plugin, bars, objects, svg, writeBars, format, shift, columns, decimal, member;
  std::string scenario, record, compare;
  bool listParameters = false, json = false, compareObjects = false, compareChild = false;
  std::vector<std::string> barsFiles, settings, changes;  // bars: the --bars files, for messages
  std::vector<int32_t> switches;
  std::vector<bool> stepIsChange;  // the order of --change and --switch-period on the line
  int32_t period = 0, ticks = 1;
  unsigned threads = 0;
  size_t stream = 0;
  size_t readBytes = 0;
  int svgDays = 5;
  bool quiet = false, strict = false;
};

FILE* toolOutput = stdout;  // the tool's standard output (see SeparatePluginOutput)
FILE* out = stdout;         // the human-readable text: stderr when an output goes to stdout

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "replay: %s\n", message.c_str());
  return code;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string SelfPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
  return Utf8(path);
}

// A plug-in shares the process's standard output, and what it prints would land in the middle
// of an object list or a picture written to "-". From before it is loaded to the end of the
// run the process's standard output is its standard error, both the C runtime's descriptor
// and Windows' handle (which a plug-in's own runtime copies when it starts); the tool writes
// to the real one through a stream of its own.
void SeparatePluginOutput() {
  std::fflush(stdout);
  const int saved = _dup(_fileno(stdout));
  if (saved < 0) return;  // no standard output to keep apart
  _setmode(saved, _O_BINARY);
  FILE* own = _fdopen(saved, "wb");
  if (own == nullptr) {
    _close(saved);
    return;
  }
  if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    std::fclose(own);
    return;
  }
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  if (out == stdout) out = own;
  toolOutput = own;
}

// The chart holds days 0001-01-01 to 9999-12-31 only: a --shift may not move a bar beyond.
bool CheckShiftedRange(const Chart& chart, int64_t shift, std::string& error) {
  if (chart.empty()) return true;
  const int64_t first = DayNumber(1, 1, 1) * 86400, end = (DayNumber(9999, 12, 31) + 1) * 86400;
  for (size_t i : {size_t(0), chart.size() - 1}) {
    const int64_t second = SecondsOfHostTime(chart.times[i]);
    if (second >= first && second < end) continue;
    const std::string bar = "bar " + std::to_string(i + 1) + " of " + std::to_string(chart.size());
    if (shift == 0) {
      error = bar + " lies outside 0001-01-01 to 9999-12-31, the days a chart holds";
    } else {
      error = "--shift " + FormatShift(shift) + " moves " + bar + " (" +
              FormatHostTime(HostTimeFromSeconds(second - shift)) + " in the file) " +
              (second < first ? "before 0001-01-01" : "past 9999-12-31") + ", outside the days a chart holds";
    }
    return false;
  }
  return true;
}

double PeakMegabytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<double>(counters.PeakPagefileUsage) / (1 << 20);
}

// --change, --switch-period, --stream and --ticks as the one-line scenarios they stand for:
// the changes and switches at the end of the history, in the order given, then the stream.
Scenario ShorthandScenario(const Arguments& a) {
  Scenario scenario;
  for (size_t i = 0, c = 0, s = 0; i < a.stepIsChange.size(); ++i) {
    ScenarioEvent event;
    event.at.kind = ScenarioPosition::Open;
    event.at.text = "open";
    if (a.stepIsChange[i] && c < a.changes.size()) {
      event.kind = ScenarioEvent::Set;
      event.where = "--change";
      event.setting = a.changes[c++];
      event.text = "set " + event.setting;
    } else if (!a.stepIsChange[i] && s < a.switches.size()) {
      event.kind = ScenarioEvent::Period;
      event.where = "--switch-period";
      event.period = a.switches[s++];
      event.text = "period " + std::to_string(event.period);
    } else {
      continue;
    }
    scenario.events.push_back(event);
  }
  if (a.stream > 0) {
    scenario.streamLast = static_cast<int64_t>(a.stream);
    scenario.streamWhere = "--stream";
  }
  scenario.ticks = a.ticks;
  return scenario;
}

int Run(const std::vector<std::string>& argv) {
  Arguments a;
  // Without --plugin, the plug-in beside the program, as where a release puts both; in the tools
  // zip there is none, and the run asks for --plugin rather than failing to load a file.
  const std::string besideSelf = Folder(SelfPath()) + "Varnostrelium.dll";
  CLI::App app(Description, "replay");
  // An empty value is a mistake (an unset variable in a script), never a request to do nothing.
  const CLI::Validator NonEmpty(
      [](std::string& value) { return value.empty() ? std::string("an empty value; give one") : std::string(); },
      "", "non-empty");
  app.set_version_flag("--version", std::string("replay ") + VRM_VERSION);
  app.add_option("--plugin", a.plugin, "PLUGIN.dll: the plug-in to load (default: Varnostrelium.dll beside replay, if there is one)")
      ->check(NonEmpty);
  app.add_option("--bars", a.barsFiles, "the chart file to play (its layout is told from the file; .gz and .zip are read "
                 "as they are; '-' is standard input); given several times, the files are joined in time order")
      ->allow_extra_args(false)
      ->check(NonEmpty);
  app.add_option("--member", a.member, "NAME: the file to read in a .zip that holds several")->check(NonEmpty);
  app.add_option("--threads", a.threads, "N: threads that read the chart file, find its period, merge and write its bars (default: one per processor)")
      ->check(CLI::Range(1, 64));
  app.add_option("--format", a.format, "how the file writes dates, where the values cannot tell: ymd, dmy, mdy, compact, unix, unix-ms")
      ->check(CLI::IsMember({"ymd", "dmy", "mdy", "compact", "unix", "unix-ms"}));
  app.add_option("--columns", a.columns, "time=NAME,open=NAME,high=NAME,low=NAME,close=NAME[,volume=NAME]: "
                 "the columns by name or 1-based number, where the names are not known ones (date=NAME,time=NAME "
                 "for two columns; bid=NAME,ask=NAME for ticks; price=NAME,size=NAME for trades)")
      ->check(NonEmpty);
  app.add_option("--decimal", a.decimal, "the decimal mark, where the numbers cannot tell: . or ,")
      ->check(CLI::IsMember({".", ","}));
  app.add_option("--shift", a.shift, "[-]HH:MM added to every bar time: data stored in UTC, a chart shown in exchange time")
      ->check(NonEmpty);
  app.add_option("--period", a.period, "the bar period in minutes (default: the most frequent step between bars; "
                                       "a tick file is built into bars of this period, default 1)")
      ->check(NonEmpty)
      ->check(CLI::Range(1, 525600));
  // One value to each occurrence: the order of --change and --switch-period is the scenario's.
  app.add_option("--set", a.settings, "NAME=VALUE: a parameter value applied after Init, e.g. --set \"Hour=14\"")
      ->allow_extra_args(false)
      ->check(NonEmpty);
  app.add_option("--change", a.changes, "NAME=VALUE: after the history load the user changes a value (OnParamsChange)")
      ->allow_extra_args(false)
      ->check(NonEmpty);
  app.add_option("--switch-period", a.switches, "MINUTES: after the history load the chart is switched to a longer period")
      ->allow_extra_args(false)
      ->check(NonEmpty)
      ->check(CLI::Range(1, 525600));
  app.add_option("--stream", a.stream, "N: the last N bars arrive one at a time after the history load")
      ->check(NonEmpty)
      ->check(CLI::Range(0, 2147483647));
  app.add_option("--ticks", a.ticks, "K: each streamed bar arrives as K price updates, each followed by Calculate(0)")
      ->check(NonEmpty)
      ->check(CLI::Range(1, 1000000));
  app.add_option("--objects", a.objects, "FILE: write the chart's objects as CSV ('-': standard output)")
      ->check(NonEmpty);
  app.add_option("--svg", a.svg, "FILE: write a picture of the last days with the lines ('-': standard output)")
      ->check(NonEmpty);
  app.add_option("--svg-days", a.svgDays, "N: days in the picture (default 5)")
      ->check(NonEmpty)
      ->check(CLI::Range(1, 3650));
  app.add_option("--write-bars", a.writeBars, "FILE: write the bars as read, in the canonical layout")
      ->check(NonEmpty);
  app.add_option("--scenario", a.scenario, "FILE: what happens while the chart loads and streams, one event a line "
                 "at chart times or bars (parameters set, period switches, streaming, objects the user draws, the chart "
                 "reopened, older history, markers that write the objects or a picture)")
      ->check(NonEmpty);
  app.add_option("--record", a.record, "FILE: every host call as one JSON line (event, entry point, bar, routine, "
                 "arguments, answer), and the objects at every marker")
      ->check(NonEmpty);
  app.add_option("--compare", a.compare, "OTHER.dll: plays the same chart and scenario through --plugin and OTHER.dll, "
                 "each in its own process, and reports the first host call that differs and the objects each ends with; "
                 "exit 0 when they agree, 1 when they differ")
      ->check(NonEmpty);
  app.add_flag("--compare-objects", a.compareObjects, "with --compare: compare only the objects at every marker and "
               "at the end, not the calls");
  app.add_flag("--list-parameters", a.listParameters, "show the plug-in's parameters and stop (no chart)");
  app.add_flag("--json", a.json, "with --list-parameters: the parameters as JSON");
  app.add_flag("--compare-child", a.compareChild, "")->group("");  // one side of --compare
  app.add_flag("--strict", a.strict, "warnings are errors (exit 1)");
  // Not for users: the ends of reads put at every place in a file, for the reader's tests.
  app.add_option("--read-bytes", a.readBytes, "")->check(CLI::Range(1, 1 << 26))->group("");
  app.add_flag("--quiet", a.quiet, "no parameter list");
  try {
    std::vector<std::string> reversed(argv.rbegin(), argv.rend() - 1);
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return Ok;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return Ok;
  } catch (const CLI::ParseError& e) {
    return Fail(BadUsage, std::string(e.what()) + "\nrun replay --help for the options");
  }
  if (a.plugin.empty()) {
    if (GetFileAttributesW(Wide(besideSelf).c_str()) == INVALID_FILE_ATTRIBUTES)
      return Fail(BadUsage, "no plug-in given: name one with --plugin PLUGIN.dll (no Varnostrelium.dll lies beside "
                            "replay.exe to take instead)\nrun replay --help for the options");
    a.plugin = besideSelf;
  }
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--change" || arg.rfind("--change=", 0) == 0) a.stepIsChange.push_back(true);
    if (arg == "--switch-period" || arg.rfind("--switch-period=", 0) == 0) a.stepIsChange.push_back(false);
  }
  for (const std::string& bars : a.barsFiles) a.bars += (a.bars.empty() ? "" : " + ") + bars;
  ReaderOptions readerOptions;
  readerOptions.format = a.format;
  readerOptions.member = a.member;
  readerOptions.readBytes = a.readBytes;
  readerOptions.threads = a.threads;
  readerOptions.columns = a.columns;
  readerOptions.decimal = a.decimal.empty() ? 0 : a.decimal[0];
  readerOptions.tickMinutes = a.period > 0 ? a.period : 1;
  readerOptions.mergeMinutes = a.period;
  {
    std::string why;
    if (!CheckColumnsOption(a.columns, why)) return Fail(BadUsage, why);
  }
  if (!a.shift.empty() && !ParseShift(a.shift, readerOptions.shiftSeconds))
    return Fail(BadUsage, "--shift " + a.shift + ": expected HH:MM or -HH:MM, e.g. --shift 02:00");
  if (a.json && !a.listParameters) return Fail(BadUsage, "--json goes with --list-parameters");
  if (a.compareObjects && a.compare.empty()) return Fail(BadUsage, "--compare-objects goes with --compare OTHER.dll");
  if (a.listParameters && !a.barsFiles.empty())
    return Fail(BadUsage, "--list-parameters shows the parameters without a chart: leave out --bars");

  // The scenario: a file, or the one-line scenarios of the shorthands, never both.
  Scenario scenario;
  std::string error;
  const bool shorthands = app.count("--change") + app.count("--switch-period") + app.count("--stream") +
                          app.count("--ticks") > 0;
  if (!a.scenario.empty()) {
    if (shorthands)
      return Fail(BadUsage, "--change, --switch-period, --stream and --ticks are one-line scenarios: with --scenario "
                            "write them into its file (at open set NAME=VALUE, at open period MINUTES, stream last N ticks K)");
    if (!ReadScenarioFile(a.scenario, scenario, error)) return Fail(BadUsage, error);
  } else {
    scenario = ShorthandScenario(a);
  }

  // Nothing runs before every output is known to be no input and no other output.
  std::vector<NamedPath> inputs = {{"--plugin", a.plugin}}, outputs, markers;
  for (const std::string& bars : a.barsFiles) inputs.push_back({"--bars", bars});
  if (!a.scenario.empty()) inputs.push_back({"--scenario", a.scenario});
  if (!a.compare.empty()) inputs.push_back({"--compare", a.compare});
  if (!a.objects.empty()) outputs.push_back({"--objects", a.objects});
  if (!a.svg.empty()) outputs.push_back({"--svg", a.svg});
  if (!a.writeBars.empty()) outputs.push_back({"--write-bars", a.writeBars});
  if (!a.record.empty()) outputs.push_back({"--record", a.record});
  if (!a.compare.empty() && !a.compareChild && !outputs.empty())
    return Fail(BadUsage, outputs.front().option + " with --compare: the comparison writes no outputs (its report "
                          "names the first call and the objects that differ)");
  if (!a.compareChild)
    for (const ScenarioEvent& event : scenario.events)
      if (event.kind == ScenarioEvent::Objects || event.kind == ScenarioEvent::Svg)
        markers.push_back({event.where + ": " + (event.kind == ScenarioEvent::Svg ? "svg" : "objects"), event.path});
  if (!a.compare.empty()) markers.clear();  // each side's objects are compared instead
  outputs.insert(outputs.end(), markers.begin(), markers.end());
  if (!CheckOutputPaths(inputs, outputs, error)) return Fail(BadUsage, error);
  if (!outputs.empty() && a.bars.empty()) return Fail(BadUsage, outputs.front().option + " needs --bars");
  if (!a.scenario.empty() && a.bars.empty() && !a.listParameters) return Fail(BadUsage, "--scenario needs --bars");
  if (!a.compare.empty() && a.bars.empty()) return Fail(BadUsage, "--compare needs --bars");
  for (const std::string& bars : a.barsFiles)
    if (!a.compare.empty() && (bars == "-" || bars == "/dev/stdin"))
      return Fail(BadUsage, "--compare reads the chart once for each plug-in, and standard input can be read only "
                            "once: give --bars a file");
  // A target that can plainly not be replaced (a folder, a read-only file, no such folder)
  // fails now rather than after the replay.
  if (!CheckOutputTargets(outputs, error)) return Fail(WriteFailed, error);
  if (!a.compare.empty() && !a.compareChild) {
    CompareRun compare;
    compare.self = SelfPath();
    compare.arguments = argv;
    compare.plugins[0] = a.plugin;
    compare.plugins[1] = a.compare;
    compare.objectsOnly = a.compareObjects;
    return RunCompare(compare, out);
  }
  for (const NamedPath& output : outputs)
    if (output.path == "-") out = stderr;
  SeparatePluginOutput();

  ReportPluginFaults(BadPlugin);
  ChartHost host;
  host.logging = false;
  host.poisonLentNames = false;
  if (!host.Load(a.plugin, error)) return Fail(BadPlugin, error);
  host.FillAll();
  CallRecord record;
  if (!a.record.empty() && !record.Start(host, a.record, error)) return Fail(WriteFailed, error);
  CurrentPluginCall.entry = "Init";
  CallInit(host);
  CurrentPluginCall.entry = nullptr;
  for (const std::string& setting : a.settings)
    if (!ApplySetting(host, setting, error, "--set")) return Fail(BadUsage, error);
  for (const ScenarioEvent& event : scenario.events) {
    if (event.kind != ScenarioEvent::Set) continue;
    std::string name;
    int64_t value = 0;
    const std::string option = event.where.rfind("--", 0) == 0 ? event.where : event.where + ": set";
    if (!ParseSetting(host, event.setting, option.c_str(), name, value, error)) return Fail(BadUsage, error);
  }
  if (a.listParameters) {
    std::fprintf(out, "%s", a.json ? FormatParameterJson(host).c_str()
                                   : ("Indicator \"" + PluginText(host.displayName) + "\" (" + a.plugin + ")\n" +
                                      FormatParameterList(host)).c_str());
    std::fflush(out);
    return Ok;
  }
  if (!a.quiet)
    std::fprintf(out, "Indicator \"%s\" (%s)\n%s", PluginText(host.displayName).c_str(), a.plugin.c_str(),
                 FormatParameterList(host).c_str());
  std::fflush(out);
  if (a.bars.empty()) return Ok;

  ReplayOptions options;
  options.period = a.period;
  options.scenario = std::move(scenario);
  options.progress = !a.compareChild;
  options.threads = a.threads ? a.threads : ProcessorCount();

  Chart file;
  ReadReport read;
  if (!ReadChartFiles(a.barsFiles, readerOptions, true, file, read, error)) return Fail(BadInput, error);
  if (!CheckShiftedRange(file, readerOptions.shiftSeconds, error)) return Fail(BadInput, a.bars + ": " + error);
  std::vector<std::string> warnings = read.warnings;
  // Bars the reader built (from ticks, or rows merged) have the period it built them of.
  if (options.period == 0 && read.builtPeriod > 0) options.period = read.builtPeriod;
  if (!CheckReplay(file, options, warnings, error)) {
    // Where lines that repeat one time left a single bar, what the reading noted is the reason
    // and comes first; otherwise the refusal does (rows a few seconds apart, whose times of one
    // second repeat only because a bar's time has no fraction of a second).
    const bool explained = file.size() < 2;
    if (explained)
      for (const std::string& warning : warnings) std::fprintf(stderr, "replay: warning: %s\n", warning.c_str());
    const int code = Fail(BadUsage, error);
    if (!explained)
      for (const std::string& warning : warnings) std::fprintf(stderr, "replay: warning: %s\n", warning.c_str());
    return code;
  }
  CheckWindowReach(host, file, options.scenario, warnings);
  for (const std::string& warning : warnings) std::fprintf(stderr, "replay: warning: %s\n", warning.c_str());
  if (a.strict && !warnings.empty())
    return Fail(BadInput, "--strict: " + std::to_string(warnings.size()) + " warning(s); nothing replayed or written");

  const double megabytes = static_cast<double>(read.bytes) / 1e6;
  std::fprintf(out, "\nChart %s\nRead: %zu bars, %.1f MB in %.3f s (%.0f MB/s, %.2f M bars/s); layout: %s\n",
               a.bars.c_str(), file.size(), megabytes, read.seconds,
               read.seconds > 0 ? megabytes / read.seconds : 0.0,
               read.seconds > 0 ? static_cast<double>(file.size()) / read.seconds / 1e6 : 0.0, read.layout.c_str());
  if (readerOptions.shiftSeconds != 0)
    std::fprintf(out, "Shift: %s applied to every bar time (chart time)\n", FormatShift(readerOptions.shiftSeconds).c_str());
  if (!a.scenario.empty()) std::fprintf(out, "%s", FormatScenarioPlan(options.scenario, file).c_str());

  std::fflush(out);  // what is known so far stays on the screen should the plug-in fault
  std::vector<OutputFile> files;
  ReplayHooks hooks;
  auto picture = [&](const Chart& chart, int32_t period, int days, const std::string& when) {
    SvgOptions svg;
    svg.days = days;
    svg.title = host.displayName + ": " + a.bars + ", last " + std::to_string(svg.days) + " days of " +
                std::to_string(period) + "-minute bars" + when;
    if (readerOptions.shiftSeconds != 0)
      svg.subtitle = "bar times shifted by " + FormatShift(readerOptions.shiftSeconds) + " into chart time";
    return RenderChartSvg(chart, period, host.objects, svg);
  };
  size_t marker = 0;
  hooks.marker = [&](const ScenarioEvent& event, const Chart& shown, int32_t period) {
    if (record.active()) record.Objects(host, EventText(event));
    if (a.compareChild) return;
    OutputFile made{markers[marker++], ""};
    if (event.kind == ScenarioEvent::Objects)
      made.content = FormatObjectList(host);
    else
      made.content = picture(shown, period, event.svgDays ? event.svgDays : a.svgDays, ", at " + event.at.text);
    files.push_back(std::move(made));
  };
  if (record.active()) hooks.event = [&](const std::string& event) { record.SetEvent(event); };
  ReplayReport report;
  Replay(host, file, options, hooks, report);
  if (record.active()) record.Objects(host, "end");
  for (const std::string& note : report.notes) std::fprintf(stderr, "replay: note: %s\n", note.c_str());
  std::fprintf(out, "%s", FormatSummary(host, report).c_str());
  std::fprintf(out, "Memory: peak %.1f MB\n", PeakMegabytes());
  if (!host.contractBreaches.empty())
    return Fail(BadPlugin, "the plug-in broke the host's contract " + std::to_string(host.contractBreaches.size()) +
                               " times, first: " + host.contractBreaches.front());

  // The chart as it ends: a switched period's bars, or the file's (the replay leaves them as read).
  const Chart& shownAtEnd = report.chart.empty() ? file : report.chart;
  for (const NamedPath& output : outputs) {
    OutputFile made{output, ""};
    if (output.option == "--objects") {
      made.content = FormatObjectList(host);
    } else if (output.option == "--svg") {
      made.content = picture(shownAtEnd, report.period, a.svgDays, "");
    } else if (output.option == "--write-bars") {
      made.write = [&](const std::function<bool(const char*, size_t)>& write) {
        return WriteCanonicalBars(file, write, options.threads);
      };
    } else if (output.option == "--record") {
      made.write = [&](const std::function<bool(const char*, size_t)>& write) { return record.WriteTo(write); };
    } else {
      continue;  // a marker's, made as it was reached
    }
    files.push_back(std::move(made));
  }
  if (!WriteOutputs(files, error, toolOutput)) return Fail(WriteFailed, error);
  for (const OutputFile& written : files)
    if (written.target.path != "-") std::fprintf(out, "Wrote %s\n", written.target.path.c_str());
  std::fflush(out);
  return Ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Plain line feeds, as on the Linux side of Wine; texts are UTF-8.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
  try {
    const int code = Run(arguments);
    std::fflush(nullptr);
    return code;
  } catch (const std::bad_alloc&) {
    return Fail(BadInput, "the chart is too large for this program's memory");
  } catch (const std::exception& e) {
    return Fail(OwnFault, std::string("the replay host failed (its own fault, not the plug-in's): ") + e.what());
  }
}
