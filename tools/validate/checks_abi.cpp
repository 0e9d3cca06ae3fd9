// abi.*: the calling convention as the machine sees it, measured around every call.
#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

// Plays one WideSession and turns the host's list chosen by the member pointer into failures, the
// first in full and the rest counted. If a CheckEnded is thrown on the way, RunGuarded returns its
// result and the breaches gathered so far are not reported.
CheckResult Measured(const CheckContext& context, std::vector<ValidationHost::SlotFinding> ValidationHost::*found,
                     bool forwarded) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    // Set before WideSession, whose first step is Init, so that the routing is in place for Init
    // too.
    if (forwarded) host.RouteThroughForwarders(false);
    WideSession(host);
    Findings findings;
    for (const ValidationHost::SlotFinding& breach : host.*found) {
      // The entry point is the text up to the first bracket or space: "Calculate(0) ..." gives
      // Calculate.
      const std::string entry = breach.text.substr(0, breach.text.find_first_of("( "));
      // Texts that open with "after" or "the" name no entry point there, so it stays empty.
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

CheckResult abi_host_call_state(const CheckContext& context) {
  return Measured(context, &ValidationHost::callStateBreaches, false);
}

// The machine state each entry point hands back, the module entry's attach and detach
// included: the probe measures it and puts it back at once, so one fault is one finding here
// and every other check runs on as if the plug-in had kept it.
CheckResult MachineState(const CheckContext& context,
                         std::vector<ValidationHost::StateFinding> ValidationHost::*found) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    WideSession(host);
    // Unloaded before the list is read, so that findings from the detach are in it as well.
    host.Unload();
    Findings findings;
    for (const ValidationHost::StateFinding& breach : host.*found) findings.Fail(breach.text, breach.entry, breach.bar);
    return findings.Result();
  });
}

// Each of these checks plays the whole session anew with its own host and reads a single list from
// it.
CheckResult abi_x87(const CheckContext& context) { return MachineState(context, &ValidationHost::x87Breaches); }
CheckResult abi_mxcsr(const CheckContext& context) { return MachineState(context, &ValidationHost::mxcsrBreaches); }
CheckResult abi_direction_flag(const CheckContext& context) {
  return MachineState(context, &ValidationHost::directionBreaches);
}

}  // namespace

// The findings above name no rule, so ResultRules answers with the third column of these rows.
// None of them is a robust.* rule, so KeepToWhatItProves leaves a crash or timeout in these checks
// as it is.
void AddAbiChecks(std::vector<Check>& checks) {
  // One 32-bit argument is 4 bytes: Calculate takes a bar index, ReplaceStr two pointers.
  checks.push_back({"abi.export_stack", "each export removes exactly its argument bytes: Init 0, Calculate 4, OnParamsChange 0, ReplaceStr 8", "abi.stack_bytes", &abi_export_stack});
  checks.push_back({"abi.callee_saved", "each export preserves EBX, ESI, EDI and EBP", "abi.callee_saved", &abi_callee_saved});
  checks.push_back({"abi.x87", "each export and the module entry (attach and detach) hand back the x87 control word as found and the x87 register stack empty", "abi.x87", &abi_x87});
  checks.push_back({"abi.mxcsr", "each export and the module entry (attach and detach) hand back MXCSR as found: no flush-to-zero, denormals-are-zero, unmasked exceptions or rounding left behind", "abi.mxcsr", &abi_mxcsr});
  checks.push_back({"abi.direction_flag", "each export and the module entry (attach and detach) return with the direction flag clear, and every host routine is called with it clear", "abi.direction_flag", &abi_direction_flag});
  checks.push_back({"abi.host_call_state", "every host routine is called with the stack pointer a multiple of 4, the x87 control word and MXCSR as the entry point was given them, and the x87 register stack empty", "call.machine_state", &abi_host_call_state});
  checks.push_back({"abi.host_arguments", "each host routine is called with its own argument list and left to remove it", "call.stdcall", &abi_host_arguments});
}
