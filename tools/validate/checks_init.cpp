// init.*: Init and the parameter list it declares.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

constexpr size_t LongestName = 255;  // beyond this a host's dialog cannot show a name

bool KnownKind(int32_t kind) {
  return kind == HostCode::ParamKindInteger || kind == HostCode::ParamKindChoice ||
         kind == HostCode::ParamKindGroup || kind == HostCode::ParamKindColor;
}

// Whether [address, address + 4) is committed memory that may be written: the module's data,
// or a heap block that lives as long as the module, are both a variable's home.
bool WritableWord(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return false;
  if ((info.Protect & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) == 0 ||
      (info.Protect & PAGE_GUARD) != 0)
    return false;
  return static_cast<const char*>(address) + 4 <= static_cast<const char*>(info.BaseAddress) + info.RegionSize;
}

// The bytes of a text at `pointer`, read only where its pages are readable, up to `length`
// bytes; nullopt when some of them are not.
std::optional<std::string> ReadableText(const char* pointer, size_t length) {
  for (size_t done = 0; done < length;) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(pointer + done, &info, sizeof info) == 0 || info.State != MEM_COMMIT ||
        (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0 || info.Protect == 0)
      return std::nullopt;
    done = static_cast<size_t>(static_cast<const char*>(info.BaseAddress) + info.RegionSize - pointer);
  }
  return std::string(pointer, length);
}

// A text for a report: printable ASCII as it is, other bytes as \xNN, cut after 40 characters.
std::string Shown(const std::string& text) {
  std::string shown = "\"";
  for (size_t i = 0; i < text.size() && i < 40; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    shown += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : (c == 0 ? std::string("\\0") : hex);
  }
  return shown + (text.size() > 40 ? "...\"" : "\"");
}

// Overwrites the dead stack below the caller's frame, where the frames of the entry point
// just returned lay: a text the plug-in built there no longer reads as it did by chance.
__attribute__((noinline)) void ScrubDeadStack() {
  volatile char area[64 * 1024];
  for (size_t i = 0; i < sizeof area; ++i) area[i] = static_cast<char>(0xA5);
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// What Init declared, for comparing two Inits.
std::string Describe(const Parameter& p) {
  std::string text = Quoted(p.name) + " kind " + std::to_string(p.kind);
  if (p.bounded) text += " bounds " + FormatDouble(p.low) + ".." + FormatDouble(p.high);
  for (const std::string& choice : p.choices) text += " choice " + Quoted(choice);
  return text;
}

// What the host writes into a variable the moment it is declared, as a host that restores
// stored values early may: a default written before the declaration is then lost, and shows
// as this value left after Init.
constexpr uint32_t DeclarationValue = 0x5EED1E55u;

void WriteAtDeclaration(ValidationHost& host) {
  host.onCall = [](ChartHost& h, const HostCall& call) {
    if (call.routine != HostRoutine::DeclareParameter || h.parameters.empty()) return;
    const Parameter& p = h.parameters.back();
    if (p.variable != nullptr && p.kind != HostCode::ParamKindGroup && WritableWord(p.variable) && !OnThisStack(p.variable))
      std::memcpy(p.variable, &DeclarationValue, sizeof DeclarationValue);
  };
}

void CheckParameters(ValidationHost& host, Findings& findings) {
  std::set<std::string> names;
  std::set<const void*> variables;
  for (const Parameter& p : host.parameters) {
    const std::string name = Quoted(p.name);
    // A heading's text may be empty (a blank line between groups); a parameter needs a name.
    if (p.namePointer == nullptr || (p.name.empty() && p.kind != HostCode::ParamKindGroup))
      findings.Fail(Rule{"param.declare"}, "a parameter declared with an empty or null name", "Init");
    if (p.name.size() > LongestName)
      findings.Fail(Rule{"param.declare"}, "parameter name of " + std::to_string(p.name.size()) + " characters, more than " +
                    std::to_string(LongestName) + ": " + Quoted(p.name.substr(0, 40)) + "...", "Init");
    if (!KnownKind(p.kind)) findings.Fail(Rule{"param.declare"}, "parameter " + name + " declared with kind " + std::to_string(p.kind) +
                                          ", none of 1, 5, 9, 11", "Init");
    if (p.kind == HostCode::ParamKindGroup) {
      // Headings are no parameters: two may share a text, a line of dashes as a separator.
      if (p.variable != nullptr) findings.Fail(Rule{"call.arguments"}, "group heading " + name + " declared with a variable", "Init");
      continue;
    }
    if (!names.insert(p.name).second) findings.Fail(Rule{"param.declare"}, "parameter " + name + " declared twice", "Init");
    if (p.variable == nullptr) {
      findings.Fail(Rule{"param.declare"}, "parameter " + name + " declared without a variable", "Init");
      continue;
    }
    if (reinterpret_cast<uintptr_t>(p.variable) % 4 != 0)
      findings.Fail(Rule{"param.variable"}, "the variable of " + name + " is not 4-byte aligned", "Init");
    if (!WritableWord(p.variable)) {
      findings.Fail(Rule{"param.variable"}, "the variable of " + name + " does not lie in writable memory", "Init");
      continue;
    }
    if (OnThisStack(p.variable)) {
      findings.Fail(Rule{"param.variable"}, "the variable of " + name +
                        " lies on the stack of the thread that called Init, which the next call reuses: a variable lives until the unload",
                    "Init");
      continue;
    }
    if (!variables.insert(p.variable).second)
      findings.Fail(Rule{"param.declare"}, "parameter " + name + " shares its variable with another parameter", "Init");
    const int64_t value = host.Value(p.name);
    uint32_t bits;
    std::memcpy(&bits, p.variable, sizeof bits);
    if (bits == DeclarationValue) {
      findings.Fail(Rule{"param.default"}, "the variable of " + name + " still holds " + Hex(DeclarationValue) +
                        ", which the host wrote into it at its declaration: the default is written after DeclareParameter, not before",
                    "Init");
      continue;
    }
    if (p.bounded) {
      if (!(p.low <= p.high))
        findings.Fail(Rule{"param.declare"}, "parameter " + name + " has bounds " + FormatDouble(p.low) + " > " + FormatDouble(p.high), "Init");
      else if (static_cast<double>(value) < p.low || static_cast<double>(value) > p.high)
        findings.Fail(Rule{"param.default"}, "the default of " + name + ", " + std::to_string(value) + ", lies outside its bounds " +
                      FormatDouble(p.low) + " to " + FormatDouble(p.high), "Init");
    }
    if (p.kind == HostCode::ParamKindChoice) {
      if (p.choices.empty()) findings.Fail(Rule{"param.declare"}, "choice parameter " + name + " has no choices", "Init");
      else if (value < 0 || value >= static_cast<int64_t>(p.choices.size()))
        findings.Fail(Rule{"param.default"}, "the default of " + name + ", " + std::to_string(value) + ", is none of its " +
                      std::to_string(p.choices.size()) + " choices", "Init");
    }
  }
}

CheckResult init_parameters(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    WriteAtDeclaration(host);
    host.Init();
    host.onCall = nullptr;
    Findings findings;
    CheckParameters(host, findings);
    ReportContractBreaches(host, findings, "");
    size_t declared = 0;
    for (const Parameter& p : host.parameters) declared += p.kind != HostCode::ParamKindGroup;
    findings.Note(std::to_string(declared) + " parameters, " +
                  std::to_string(host.parameters.size() - declared) + " group headings");
    return findings.Result();
  });
}

CheckResult init_repeatable(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    host.Init();
    const std::vector<Parameter> first = host.parameters;
    std::vector<int64_t> defaults;
    for (const Parameter& p : first) defaults.push_back(host.Value(p.name));
    // The user's values, as a host's dialog writes them, then Init again: the same list, and
    // every default written again.
    for (const Parameter& p : first)
      if (p.variable != nullptr && p.kind != HostCode::ParamKindGroup) host.SetValue(p.name, host.Value(p.name) + 1);
    host.parameters.clear();
    host.Init();
    Findings findings;
    const size_t count = std::max(first.size(), host.parameters.size());
    for (size_t i = 0; i < count; ++i) {
      const std::string before = i < first.size() ? Describe(first[i]) : "nothing";
      const std::string after = i < host.parameters.size() ? Describe(host.parameters[i]) : "nothing";
      if (before != after) {
        findings.Fail(Rule{"param.init_again"}, "the second Init declared " + after + " where the first declared " + before, "Init");
        break;
      }
    }
    for (size_t i = 0; i < first.size() && i < host.parameters.size(); ++i) {
      const Parameter& p = first[i];
      // A variable on the stack is init.parameters' finding: its value means nothing here.
      if (p.variable == nullptr || p.kind == HostCode::ParamKindGroup || OnThisStack(p.variable)) continue;
      if (host.parameters[i].variable != p.variable) {
        findings.Fail(Rule{"param.variable"}, "the second Init declared " + Quoted(p.name) + " with another variable (" +
                          Hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host.parameters[i].variable))) + ", the first " +
                          Hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p.variable))) +
                          "): the host keeps the first address until the unload",
                      "Init");
        continue;
      }
      if (host.Value(p.name) != defaults[i])
        findings.Fail(Rule{"param.init_again"}, "the second Init left " + Quoted(p.name) + " at " + std::to_string(host.Value(p.name)) +
                      " instead of writing its default " + std::to_string(defaults[i]) + " again", "Init");
    }
    return findings.Result();
  });
}

// A value within the parameter's bounds or choices other than `current`, as a user picks one.
int64_t OtherValue(const Parameter& p, int64_t current) {
  if (p.kind == HostCode::ParamKindColor) return static_cast<int64_t>(static_cast<uint32_t>(current) ^ 0x00FFFFFFu);
  if (p.kind == HostCode::ParamKindChoice)
    return p.choices.size() > 1 ? (current + 1) % static_cast<int64_t>(p.choices.size()) : current;
  if (p.bounded) {
    const auto low = static_cast<int64_t>(std::ceil(p.low)), high = static_cast<int64_t>(std::floor(p.high));
    return current < high ? current + 1 : (current != low ? low : current);
  }
  return current + 1;
}

// A text Init passed, with what it read then.
struct KeptText {
  const char* pointer;
  std::string text;
  std::string what;  // "the parameter name \"Hour\""
};

void ExpectKeptTexts(const std::vector<KeptText>& kept, Findings& findings, const std::string& when) {
  for (const KeptText& k : kept) {
    if (k.pointer == nullptr) continue;  // init.parameters' finding
    const std::optional<std::string> now = ReadableText(k.pointer, k.text.size() + 1);
    if (!now) {
      findings.Fail(k.what + " that Init passed is no longer readable " + when +
                        ": Init's texts stay valid while the module is loaded (the host keeps the pointers)",
                    "Init");
      return;
    }
    if (*now != k.text + std::string(1, '\0')) {
      findings.Fail(k.what + " that Init passed reads " + Shown(*now) + " " + when +
                        ": Init's texts stay valid and unchanged while the module is loaded (the host keeps the pointers)",
                    "Init");
      return;
    }
  }
}

CheckResult init_texts(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    host.Init();
    std::vector<KeptText> kept;
    kept.push_back({host.displayNamePointer, host.displayName, "the display name " + Quoted(host.displayName)});
    for (const Parameter& p : host.parameters) {
      kept.push_back({p.namePointer, p.name,
                      std::string(p.kind == HostCode::ParamKindGroup ? "the group heading " : "the parameter name ") +
                          Quoted(p.name)});
      for (size_t i = 0; i < p.choices.size() && i < p.choicePointers.size(); ++i)
        kept.push_back({p.choicePointers[i], p.choices[i], "the choice " + Quoted(p.choices[i]) + " of " + Quoted(p.name)});
    }
    Findings findings;
    ScrubDeadStack();
    ExpectKeptTexts(kept, findings, "after Init returned");
    if (!findings.Failed()) {
      ExerciseEntryPoints(host);
      ScrubDeadStack();
      ExpectKeptTexts(kept, findings, "at the end of a session");
    }
    // And after sessions in which everything a plug-in may react to changed: every value, the
    // chart's period, the chart itself, texts handed over.
    for (int round = 0; round < 3 && !findings.Failed(); ++round) {
      for (const Parameter& p : std::vector<Parameter>(host.parameters))
        if (p.variable != nullptr && p.kind != HostCode::ParamKindGroup && WritableWord(p.variable) && !OnThisStack(p.variable))
          host.SetValue(p.name, OtherValue(p, host.Value(p.name)));
      host.OnParamsChange();
      const ChartPeriod& period = ChartPeriods()[static_cast<size_t>(round * 2) % ChartPeriods().size()];
      PlayChart(host, ChartBars(period.minutes, 300, 46377 - 400 * round), period.minutes, 3, 1);
      if (host.HasReplaceStr()) {
        char* text = nullptr;  // the plug-in's block; released by the process's end
        host.ReplaceStr(&text, "another text of the host's");
      }
      ScrubDeadStack();
      ExpectKeptTexts(kept, findings, "after a session with other values, period " + std::string(period.name));
    }
    findings.Note(std::to_string(kept.size()) + " texts kept by pointer");
    return findings.Result();
  });
}

CheckResult init_host_owned(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    host.Init();
    // The user's values, as a host's dialog writes them; then a session in which the
    // plug-in's variables are compared after every entry point with what the host wrote.
    for (const Parameter& p : std::vector<Parameter>(host.parameters))
      if (p.variable != nullptr && p.kind != HostCode::ParamKindGroup && WritableWord(p.variable))
        host.SetValue(p.name, OtherValue(p, host.Value(p.name)));
    host.OnParamsChange();
    host.AddObject("My trend line", 46370.5);
    PlayChart(host, ChartBars(15, 6 * 56), 15, 8, 2);
    host.OnParamsChange();
    host.CalculateAll();
    if (host.HasReplaceStr()) {
      char* text = nullptr;  // the plug-in's block; released by the process's end
      host.ReplaceStr(&text, "a text the host hands over");
    }
    Findings findings;
    for (const ValidationHost::StateFinding& write : host.variableWrites) findings.Fail(Rule{"param.host_owned"}, write.text, write.entry, write.bar);
    // And the variables still where Init put them, to be written until the unload.
    for (const Parameter& p : host.parameters)
      if (p.variable != nullptr && p.kind != HostCode::ParamKindGroup && !WritableWord(p.variable))
        findings.Fail(Rule{"param.variable"}, "the variable of " + Quoted(p.name) + " is no longer writable memory at the end of a session: it lives until the unload");
    return findings.Result();
  });
}

CheckResult init_no_bars(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    // A chart to answer from: the calls are counted, not refused.
    host.bars = ChartBars(15, 56);
    host.Init();
    Findings findings;
    for (HostRoutine routine : {HostRoutine::BarCount, HostRoutine::BarTime}) {
      const uint64_t calls = host.callCounts[static_cast<size_t>(routine)];
      if (calls > 0)
        findings.Warn("Init called " + std::string(RoutineName(routine)) + " (slot " +
                          std::to_string(static_cast<int>(routine)) + ") " + std::to_string(calls) +
                          " times: a host need fill the bar slots only before the first Calculate, and one that "
                          "has not would crash there",
                      "Init", std::nullopt, static_cast<int>(routine));
    }
    return findings.Result();
  });
}

}  // namespace

void AddInitChecks(std::vector<Check>& checks) {
  checks.push_back({"init.parameters", "Init completes; every parameter has a unique name, a known kind, its own aligned variable in writable memory that outlives the call, bounds and choices that hold its default", "param.declare param.default param.variable call.arguments", &init_parameters});
  checks.push_back({"init.repeatable", "a second Init declares the same list with the same variables and writes every default again", "param.init_again param.variable", &init_repeatable});
  checks.push_back({"init.texts", "the display name, parameter names and choices Init passed read the same after Init and at the end of a session: the host keeps the pointers", "text.init", &init_texts});
  checks.push_back({"init.host_owned", "after Init the plug-in writes none of the four bytes of any parameter variable: each holds what the host wrote after every entry point", "param.host_owned param.variable", &init_host_owned});
  checks.push_back({"init.no_bars", "Init calls neither BarTime nor BarCount, which a host need fill only before the first Calculate (WARNING)", "robust.init_bars", &init_no_bars});
}
