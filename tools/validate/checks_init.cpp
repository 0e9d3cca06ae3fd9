// init.*: Init and the parameter list it declares.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

constexpr size_t LongestName = 255;  // beyond this a host's dialog cannot show a name

bool KnownKind(int32_t kind) {
  return kind == HostCode::ParamKindInteger || kind == HostCode::ParamKindChoice ||
         kind == HostCode::ParamKindGroup || kind == HostCode::ParamKindColor;
}

// Whether [address, address + 4) lies in writable data of the loaded module.
bool InModuleData(const ValidationHost& host, const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module) ||
      module != static_cast<HMODULE>(host.Module().handle))
    return false;
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof info) == 0) return false;
  return (info.Protect & (PAGE_READWRITE | PAGE_WRITECOPY)) != 0;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// What Init declared, for comparing two Inits.
std::string Describe(const Parameter& p) {
  std::string text = Quoted(p.name) + " kind " + std::to_string(p.kind);
  if (p.bounded) text += " bounds " + FormatDouble(p.low) + ".." + FormatDouble(p.high);
  for (const std::string& choice : p.choices) text += " choice " + Quoted(choice);
  return text;
}

void CheckParameters(ValidationHost& host, Findings& findings) {
  std::set<std::string> names;
  std::set<const void*> variables;
  for (const Parameter& p : host.parameters) {
    const std::string name = Quoted(p.name);
    if (p.name.empty()) findings.Fail(Rule{"param.declare"}, "a parameter declared with an empty or null name", "Init");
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
    if (!InModuleData(host, p.variable))
      findings.Fail(Rule{"param.variable"}, "the variable of " + name + " does not lie in the module's writable data", "Init");
    else if (!variables.insert(p.variable).second)
      findings.Fail(Rule{"param.declare"}, "parameter " + name + " shares its variable with another parameter", "Init");
    if (!InModuleData(host, p.variable)) continue;
    const int64_t value = host.Value(p.name);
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
    host.Init();
    Findings findings;
    CheckParameters(host, findings);
    ReportContractBreaches(host, findings, "in Init");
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
        findings.Fail("the second Init declared " + after + " where the first declared " + before, "Init");
        break;
      }
    }
    for (size_t i = 0; i < first.size() && i < host.parameters.size(); ++i) {
      const Parameter& p = first[i];
      if (p.variable == nullptr || p.kind == HostCode::ParamKindGroup) continue;
      if (host.Value(p.name) != defaults[i])
        findings.Fail("the second Init left " + Quoted(p.name) + " at " + std::to_string(host.Value(p.name)) +
                      " instead of writing its default " + std::to_string(defaults[i]) + " again", "Init");
    }
    return findings.Result();
  });
}

}  // namespace

void AddInitChecks(std::vector<Check>& checks) {
  checks.push_back({"init.parameters", "Init completes; every parameter has a unique name, a known kind, its own aligned variable in the module's data, bounds and choices that hold its default", "param.declare param.default param.variable call.arguments", &init_parameters});
  checks.push_back({"init.repeatable", "a second Init declares the same list and writes every default again", "param.init_again", &init_repeatable});
}
