// validate: checks a plug-in of this interface against what the interface promises a host,
// outside any real host. The checks run in worker processes (this program started again with a
// hidden option), so a crash or a hang is a result, not a dead run; the parent never loads the
// plug-in.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/pe_image.h"
#include "host/plugin_module.h"
#include "host/wide_text.h"
#include "files/output_files.h"
#include "files/windows_files.h"
#include "tools/validate/check.h"
#include "tools/validate/checks_determinism.h"
#include "tools/validate/outcome.h"
#include "tools/validate/progress.h"
#include "tools/validate/report.h"
#include "tools/validate/run_check.h"

namespace {

constexpr int Ok = ExitValue(ExitCode::Ok), ChecksFailed = ExitValue(ExitCode::ChecksFailed),
              BadUsage = ExitValue(ExitCode::BadUsage), NotAPlugin = ExitValue(ExitCode::NotAPlugin),
              OutputFailed = ExitValue(ExitCode::OutputFailed), ValidatorFault = ExitValue(ExitCode::ValidatorFault);

constexpr uint64_t DefaultSeed = 20261222;
// A check's time limit, in seconds: below a second a Windows process cannot even start under
// load; above a day the wait is no limit at all.
constexpr double ShortestTimeout = 1, LongestTimeout = 86400;
// The load probe's shortest limit: a plug-in that cannot be loaded and unloaded in this time is
// no plug-in a host can use, however short the --timeout the checks get.
constexpr double LoadProbeSeconds = 10;

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "validate: %s\n", message.c_str());
  return code;
}

std::string SelfPath() {
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return Utf8(std::wstring(path.data(), length));
}

// A file refused as a whole, before any check runs: the check whose finding it is, and why.
struct Refusal {
  const Check* check = nullptr;
  std::string why;
};

const Check& ListedCheck(const char* name) {
  for (const Check& check : AllChecks())
    if (std::string(name) == check.name) return check;
  std::abort();  // a name of this file's own, listed by checks_module.cpp
}

// The parent's own look at the file, without loading it: is it a module of this interface?
bool LooksLikeAPlugin(const std::string& path, Refusal& refusal) {
  std::string& why = refusal.why;
  refusal.check = &ListedCheck("module.pe_image");
  std::string bytes, reason;
  if (!ReadModuleFile(path, bytes, reason)) {
    why = path + ": " + reason;
    return false;
  }
  PeImage image;
  std::string error;
  if (!ParsePeFile(bytes, image, error)) {
    why = path + ": not a 32-bit Windows module (" + error + ")";
    return false;
  }
  if (image.machine != 0x14C) {
    why = path + ": not a 32-bit x86 module (machine 0x" + [&] {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%X", image.machine);
      return std::string(hex);
    }() + ")";
    return false;
  }
  // Windows maps a program as well, but without relocating it or running its start-up: every
  // call into it would fault, and no host loads one.
  if (!(image.characteristics & 0x2000)) {  // IMAGE_FILE_DLL
    why = path + ": not a DLL but a program (the PE header's DLL flag is clear); a host loads only DLLs";
    return false;
  }
  refusal.check = &ListedCheck("module.exports");
  std::string missing;
  for (const char* name : {"Init", "Calculate", "IntrfProcsRec"}) {
    bool found = false;
    for (const PeExport& entry : image.exports) found = found || entry.name == name;
    if (!found) missing += std::string(missing.empty() ? "" : ", ") + name;
  }
  if (!missing.empty()) {
    why = path + ": not a plug-in of this interface, no export named " + missing;
    for (const PeExport& entry : image.exports)
      if (entry.name.find("Calculate@") != std::string::npos || entry.name == "_Calculate") {
        why += " (it exports the decorated " + entry.name + ": export undecorated names, e.g. with a .def file or --kill-at)";
        break;
      }
    return false;
  }
  return true;
}

// The rule a failed load breaks.
const char* LoadRule(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::EntryFailed:
    case LoadFailure::EntryFaulted: return "attach.success";
    case LoadFailure::MissingExports: return "module.exports";
    case LoadFailure::None:
    case LoadFailure::Imports:
    case LoadFailure::NoFile:
    case LoadFailure::NotADll:
    case LoadFailure::Other: break;
  }
  return "module.dll";
}

// The pseudo-check the validator runs first, in a worker: can the plug-in be loaded and
// unloaded at all? A module entry that hangs, faults or ends the process there is named by
// the stage's rule: attach.success while it loads, attach.unload while it unloads.
CheckResult LoadProbe(const CheckContext& context) {
  PluginModule module;
  std::string error;
  LoadFailure failure = LoadFailure::None;
  NoteStageRule("attach.success");
  NoteStage("process attach: LoadLibrary runs the module entry");
  if (!LoadPluginModule(context.plugin, module, error, &failure)) {
    CheckResult result{Status::Failed, error, failure == LoadFailure::EntryFaulted ? "module entry" : "", {}, {}, 0};
    if (failure == LoadFailure::EntryFaulted) result.status = Status::Crashed;
    result.rules = LoadRule(failure);
    return result;
  }
  NoteStageRule("attach.unload");
  NoteStage("process detach: FreeLibrary runs the module entry");
  UnloadPluginModule(module);
  NoteStageRule("");
  NoteStage("");
  return CheckResult{};
}
const Check LoadProbeCheck = {"module.load", "the plug-in loads and unloads, with the interface's exports",
                              "module.dll module.exports attach.success attach.unload", &LoadProbe};

// A seed as the user typed it: decimal digits only, within 64 bits, never wrapped.
bool ParseSeed(const std::string& text, uint64_t& seed, std::string& error) {
  error = "--seed " + text + ": a whole number from 0 to 18446744073709551615";
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  uint64_t value = 0;
  for (char digit : text) {
    const uint64_t d = static_cast<uint64_t>(digit - '0');
    if (value > (UINT64_MAX - d) / 10) return false;
    value = value * 10 + d;
  }
  seed = value;
  return true;
}

// A time limit in seconds, in the range a check can keep to; refused otherwise with the range.
bool ParseTimeout(const std::string& text, double& seconds, std::string& error) {
  char range[96];
  std::snprintf(range, sizeof range, ": seconds from %g to %g", ShortestTimeout, LongestTimeout);
  error = "--timeout " + text + range;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != '\0' || !(value >= ShortestTimeout && value <= LongestTimeout))
    return false;
  seconds = value;
  return true;
}

const Check* FindCheck(const std::string& name) {
  if (name == LoadProbeCheck.name) return &LoadProbeCheck;
  for (const Check& check : AllChecks())
    if (name == check.name) return &check;
  return nullptr;
}

// An output file is tried before the run, so that a wrong path fails at once, not after it,
// and so that both reports are written or neither: the target is no folder, an existing one
// can be replaced, and its folder takes a new file (one of a name no user's file has).
bool CanWrite(const std::string& path, std::string& error) {
  const std::wstring target = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      error = path + ": cannot be written (it is a folder)";
      return false;
    }
    HANDLE existing = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
      error = path + ": cannot be replaced (" + SystemErrorText(GetLastError()) + ")";
      return false;
    }
    CloseHandle(existing);
  }
  const std::wstring folder = target.substr(0, target.find_last_of(L"\\/") + 1);
  DWORD code = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0; attempt < 100 && code == ERROR_FILE_EXISTS; ++attempt) {
    // A short name in the target's folder: the target's own name may already be as long as a
    // name can be, so a probe named after it could not be made.
    const std::wstring trial = folder + L"~vrm-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(attempt) + L".tmp";
    HANDLE file = CreateFileW(trial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return true;
    }
    code = GetLastError();
  }
  error = path + ": cannot be written (" + SystemErrorText(code) + ")";
  return false;
}

// Every result as the reports carry it: whatever bytes the plug-in gave (its names in its own
// code page, control characters), valid UTF-8.
NamedResult Reported(const Check& check, CheckResult result) {
  result.reason = ReportText(result.reason);
  result.entryPoint = ReportText(result.entryPoint);
  return NamedResult{check.name, result, check.rules};
}

// Prints the lines and the closing line and writes both reports, or neither; the exit code
// the run ends with, given the one its results call for.
int Finish(const CheckContext& context, const std::vector<NamedResult>& results, int processes, int code,
           const std::string& json, const std::string& junit) {
  RunFacts facts{context.plugin, FileSha256(context.plugin), context.seed, processes};
  std::vector<OutputFile> reports;
  if (!json.empty()) reports.push_back({{"--json", json}, JsonReport(facts, results)});
  if (!junit.empty()) reports.push_back({{"--junit", junit}, JunitReport(facts, results)});
  std::string error;
  if (!WriteOutputs(reports, error)) return Fail(OutputFailed, error);
  return code;
}

void PrintCrashInProcess(const Check& check, const CheckResult& result) {
  Print(ReportLine(NamedResult{check.name, result}));
  Print("validate: stopped: a check run in the validator's own process crashed");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  InstallCrashReporting();

  std::vector<std::string> arguments;
  for (int i = argc - 1; i >= 1; --i) arguments.push_back(Utf8(argv[i]));  // CLI11 reads them reversed

  CheckContext context;
  context.seed = DefaultSeed;
  std::string error;
  std::vector<std::string> only, skip;
  std::string seedText, timeoutText;
  std::string json, junit, worker, logReplay;
  bool list = false, onlyFailed = false, strict = false;

  CLI::App app{"validate: checks a chart-indicator plug-in DLL against what its host interface promises.\n"
               "The checks run in processes apart from this one; exit 0 nothing failed, 1 some check failed,\n"
               "2 bad usage, 3 not a plug-in of this interface that a host can load and unload,\n"
               "4 an output cannot be written,\n"
               "5 a fault of the validator itself.",
               "validate"};
  // A path may start with a slash (Wine maps Unix paths): never read it as a /option.
  app.allow_windows_style_options(false);
  app.add_option("plugin", context.plugin, "the plug-in DLL to check");
  // One pattern per --only or --skip: the plug-in's path after it is no second pattern.
  app.add_option("--only", only, "run only the checks whose name matches REGEX (repeatable)")
      ->type_name("REGEX")
      ->allow_extra_args(false);
  app.add_option("--skip", skip, "leave out the checks whose name matches REGEX (repeatable)")
      ->type_name("REGEX")
      ->allow_extra_args(false);
  app.add_option("--seed", seedText, "seed of the randomised checks (default " + std::to_string(DefaultSeed) + ")")
      ->type_name("N");
  app.add_option("--timeout", timeoutText, "seconds a check may go without an entry point returning before it is killed, 1 to 86400 (default 30); while they keep returning, up to 8 times as long in all")
      ->type_name("SECONDS");
  app.add_flag("--strict", strict, "exit 1 on warnings too (what lies beyond the interface's contract)");
  app.add_option("--json", json, "write every result as JSON to FILE")->type_name("FILE");
  app.add_option("--junit", junit, "write every result as JUnit XML to FILE")->type_name("FILE");
  app.add_flag("--list", list, "list the checks with what each proves, and stop");
  app.add_flag("--in-process", context.inProcess, "run the checks in this process (for a debugger): the first crash ends the run");
  app.add_flag("--only-failed", onlyFailed, "print only the lines of checks that did not pass");
  app.set_version_flag("--version", std::string("validate ") + VRM_VERSION);
  // A worker's option: the memory and events it shares with the validator that started it.
  app.add_option("--worker", worker)->group("");
  app.add_option("--log-replay", logReplay)->group("");
  // A worker's command line is the validator's own making: an error in it is the validator's.
  const bool isWorker = std::find(arguments.begin(), arguments.end(), "--worker") != arguments.end();
  try {
    app.parse(arguments);
  } catch (const CLI::CallForHelp&) {
    Print(app.help());
    return Ok;
  } catch (const CLI::CallForVersion&) {
    Print(std::string("validate ") + VRM_VERSION);
    return Ok;
  } catch (const CLI::ParseError& error) {
    return Fail(isWorker ? ValidatorFault : BadUsage, std::string(error.what()) + " (validate --help shows the options)");
  }
  // An option given an empty value is a slip (an unset variable in a script), never a choice.
  for (const char* option : {"--only", "--skip", "--seed", "--timeout", "--json", "--junit", "--worker",
                             "--log-replay"}) {
    if (app.count(option) == 0) continue;
    for (const std::string& value : app.get_option(option)->results())
      if (value.empty()) return Fail(BadUsage, std::string(option) + " \"\": an empty value (validate --help shows the options)");
  }
  if (app.count("plugin") > 0 && context.plugin.empty()) return Fail(BadUsage, "an empty plug-in path");
  if (!seedText.empty() && !ParseSeed(seedText, context.seed, error)) return Fail(BadUsage, error);
  if (!timeoutText.empty() && !ParseTimeout(timeoutText, context.timeout, error)) return Fail(BadUsage, error);
  const double timeout = context.timeout;
  context.self = SelfPath();

  if (!worker.empty()) return RunChecksAsWorker(context, worker, &FindCheck);
  if (!logReplay.empty()) return WriteReplayLog(context, logReplay) ? Ok : ValidatorFault;

  if (list) {
    for (const Check& check : AllChecks()) {
      char line[512];
      std::snprintf(line, sizeof line, "%-27s %s [%s]", check.name, check.description, check.rules);
      Print(line);
    }
    return Ok;
  }
  if (context.plugin.empty()) return Fail(BadUsage, "no plug-in given (validate PLUGIN.dll; --help shows the options)");

  std::vector<std::regex> onlyPatterns, skipPatterns;
  try {
    for (const std::string& pattern : only) onlyPatterns.emplace_back(pattern);
    for (const std::string& pattern : skip) skipPatterns.emplace_back(pattern);
  } catch (const std::regex_error& error) {
    return Fail(BadUsage, std::string("bad --only or --skip pattern: ") + error.what());
  }
  std::vector<const Check*> selected;
  for (const Check& check : AllChecks()) {
    bool wanted = onlyPatterns.empty();
    for (const std::regex& pattern : onlyPatterns) wanted = wanted || std::regex_search(check.name, pattern);
    for (const std::regex& pattern : skipPatterns) wanted = wanted && !std::regex_search(check.name, pattern);
    if (wanted) selected.push_back(&check);
  }
  if (selected.empty()) return Fail(BadUsage, "no check selected (validate --list shows their names)");

  // A report never lands on the plug-in or on the other report, whatever the spelling.
  std::vector<NamedPath> outputs;
  if (!json.empty()) outputs.push_back({"--json", json});
  if (!junit.empty()) outputs.push_back({"--junit", junit});
  for (const NamedPath& output : outputs)
    if (output.path == "-")
      return Fail(BadUsage, output.option + " -: standard output carries the report; name a file");
  if (!CheckOutputPaths({{"plug-in", context.plugin}}, outputs, error)) return Fail(BadUsage, error);
  for (const NamedPath& output : outputs)
    if (!CanWrite(output.path, error)) return Fail(OutputFailed, error);

  // A file that is no plug-in a host can load and unload ends the run at once, with the one
  // finding that says why, in both reports too.
  int processes = 0;
  auto refuse = [&](const Check& check, CheckResult result, int code) {
    if (result.status == Status::Passed) result.status = Status::Failed;
    const NamedResult named = Reported(check, result);
    Print(ReportLine(named));
    Fail(code, named.result.reason.empty() ? context.plugin + ": cannot be loaded" : named.result.reason);
    return Finish(context, {named}, processes, code, json, junit);
  };
  Refusal refusal;
  if (!LooksLikeAPlugin(context.plugin, refusal))
    return refuse(*refusal.check, CheckResult{Status::Failed, refusal.why, "", {}, {}, 0, refusal.check->rules}, NotAPlugin);
  if (!context.inProcess) {
    KeepChecksWithThisProcess();
    RemoveStaleTemporaries();
  }
  CheckRunner runner(context);
  const CheckResult loaded = context.inProcess ? RunCheckHere(LoadProbeCheck, context)
                                               : runner.Run(LoadProbeCheck, std::max(timeout, LoadProbeSeconds));
  processes = runner.ProcessesStarted();
  // The validator's own fault is reported as such (ERROR, exit 5), never as the plug-in's.
  if (loaded.status != Status::Passed)
    return refuse(LoadProbeCheck, loaded, loaded.status == Status::Error ? ValidatorFault : NotAPlugin);

  std::vector<NamedResult> results;
  for (const Check* check : selected) {
    CheckResult result = context.inProcess ? RunCheckHere(*check, context, &PrintCrashInProcess)
                                           : runner.Run(*check, timeout);
    const NamedResult named = Reported(*check, KeepToWhatItProves(*check, result));
    if (!onlyFailed || named.result.status != Status::Passed) Print(ReportLine(named));
    results.push_back(named);
  }
  const Summary summary = Summarise(results);
  Print("seed: " + std::to_string(context.seed));
  Print(ClosingLine(summary));
  const int code = summary.errors > 0                                                ? ValidatorFault
                   : summary.FailedInAll() > 0 || (strict && summary.warnings > 0) ? ChecksFailed
                                                                                    : Ok;
  return Finish(context, results, runner.ProcessesStarted(), code, json, junit);
}
