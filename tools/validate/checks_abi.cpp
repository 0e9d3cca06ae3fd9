// abi.*: the calling convention as the machine sees it, measured around every call.
#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

CheckResult Measured(const CheckContext& context, std::vector<ValidationHost::SlotFinding> ValidationHost::*found,
                     bool forwarded) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    if (forwarded) host.RouteThroughForwarders(false);
    ExerciseEntryPoints(host);
    Findings findings;
    for (const ValidationHost::SlotFinding& breach : host.*found) {
      const std::string entry = breach.text.substr(0, breach.text.find_first_of("( "));
      findings.Fail(breach.text, entry == "after" || entry == "the" ? "" : entry, std::nullopt, breach.slot);
    }
    return findings.Result();
  });
}

CheckResult abi_export_stack(const CheckContext& context) {
  return Measured(context, &ValidationHost::stackBreaches, false);
}

CheckResult abi_callee_saved(const CheckContext& context) {
  return Measured(context, &ValidationHost::registerBreaches, false);
}

CheckResult abi_host_arguments(const CheckContext& context) {
  return Measured(context, &ValidationHost::cleanupBreaches, true);
}

}  // namespace

void AddAbiChecks(std::vector<Check>& checks) {
  checks.push_back({"abi.export_stack", "each export removes exactly its argument bytes: Init 0, Calculate 4, OnParamsChange 0, ReplaceStr 8", "abi.stack_bytes", &abi_export_stack});
  checks.push_back({"abi.callee_saved", "each export preserves EBX, ESI, EDI and EBP", "abi.callee_saved", &abi_callee_saved});
  checks.push_back({"abi.host_arguments", "each host routine is called with its own argument list and left to remove it", "call.stdcall", &abi_host_arguments});
}
