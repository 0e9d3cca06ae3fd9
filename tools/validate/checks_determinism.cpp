// determinism.*: the same chart gives the same host calls in two fresh processes.
#include <windows.h>

#include "host/pe_image.h"
#include "host/wide_text.h"
#include "files/atomic_file.h"
#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"
#include "tools/validate/checks_determinism.h"
#include "tools/validate/run_check.h"

namespace {

// The check starts this same program twice through RunSelf with --log-replay, reads the log each
// run left in its temporary file and compares the two line by line. WriteReplayLog produces such a
// file. It takes one of two forms: one host call per line after a passed replay, or a single line
// that starts with "!" and holds tab-separated fields when the replay ended otherwise. Writer and
// reader share this format by agreement alone, so a change to one needs the same change in the
// other.
constexpr double ReplaySeconds = 60;

// Only text closed by a newline counts: "a\nb" gives just "a", and an empty text gives no lines.
// WriteReplayLog ends every call with a newline, so a complete log loses nothing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

CheckResult determinism_two_processes(const CheckContext& context) {
  Findings findings;
  std::vector<std::vector<std::string>> logs;
  for (int run = 1; run <= 2; ++run) {
    const std::string path = Utf8(TemporaryPath(L"-log.txt"));
    unsigned long exitCode = 0;
    std::string error;
    const ChildEnd end = RunSelf(context.self, {"--log-replay", path, "--", context.plugin}, ReplaySeconds, exitCode, error);
    if (end == ChildEnd::NotStarted) return CheckResult{Status::Error, "the validator failed: " + error, "", {}, {}, 0};
    const bool finished = end == ChildEnd::Answered;
    const std::string text = ReadWholeFile(path);
    // Deleted ahead of the returns below, so that none of them leaves the log behind.
    DeleteFileW(Wide(path).c_str());
    // A replay that ended early (a trap reached, say) says so in the log's first line.
    // Its fields: status, entry point, bar, slot, reason.
    if (text.rfind("!", 0) == 0) {
      std::vector<std::string> fields;
      size_t start = 1;
      // Stops after four fields with start just past the fourth tab, so the reason may itself hold
      // tabs. "!X\tInit\t12\t\tbad" gives X, Init, 12 and an empty slot, and start lies at "bad".
      for (size_t tab; fields.size() < 4 && (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(text.substr(start, tab - start));
      if (fields.size() < 4) return CheckResult{Status::Error, "a replay log without its fields: " + text, "", {}, {}, 0};
      CheckResult result;
      result.status = fields[0] == "UNSUPPORTED" ? Status::Unsupported : Status::Failed;
      result.entryPoint = fields[1];
      // An empty field means no bar was known; std::stoi would throw on it.
      if (!fields[2].empty()) result.bar = std::stoi(fields[2]);
      if (!fields[3].empty()) result.slot = std::stoi(fields[3]);
      result.reason = text.substr(start, text.find('\n', start) - start);
      return result;
    }
    if (!finished || exitCode != 0) {
      CheckResult result;
      // Reached only without a "!" line, which would have told more than an exit code. The 60 s in
      // the text below is written out and must follow ReplaySeconds.
      result.status = finished ? Status::Crashed : Status::Timeout;
      result.reason = "the replay in process " + std::to_string(run) +
                      (finished ? ": " + EndedText(exitCode) : " gave no answer within 60 s");
      return result;
    }
    logs.push_back(Lines(text));
  }
  const std::string difference = FirstDifference(logs[0], logs[1], "in the first process", "in the second");
  if (!difference.empty()) findings.Warn(Rule{"robust.determinism"}, difference);
  findings.Note(std::to_string(logs[0].size()) + " host calls each");
  return findings.Result();
}

}  // namespace

bool WriteReplayLog(const CheckContext& context, const std::string& path) {
  std::string error;
  const CheckResult result = RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    ExerciseEntryPoints(host);
    std::string text;
    for (const std::string& call : host.Log()) text += call + "\n";
    return WriteFileAtomically(path, text, error) ? CheckResult{} : CheckResult{Status::Error, error, "", {}, {}, 0};
  });
  // A passed replay has its log already, and an error gets no "!" line. A missing bar or slot
  // still writes its tab, so the reader always finds four.
  if (result.status != Status::Passed && result.status != Status::Error)
    WriteFileAtomically(path, std::string("!") + StatusName(result.status) + "\t" + result.entryPoint + "\t" +
                                  (result.bar ? std::to_string(*result.bar) : "") + "\t" +
                                  (result.slot ? std::to_string(*result.slot) : "") + "\t" + result.reason + "\n",
                        error);
  return result.status == Status::Passed;
}

void AddDeterminismChecks(std::vector<Check>& checks) {
  checks.push_back({"determinism.two_processes", "two replays of the same chart in two fresh processes give the same host calls", "robust.determinism", &determinism_two_processes});
}
