#!/usr/bin/env python3
"""The validator on plug-ins broken on purpose: validate.exe --json on each plug-in of
bin/faulty/ under Wine. Each row of FAULTS names the checks that must report its fault, with the
status and a word the reason must contain (the slot, parameter or call to blame); every other
check must pass, so a check that fires for the wrong reason shows. The correct baseline and the
benchmark's floor plug-in pass every check. Run by ctest, which passes the build folder."""
import concurrent.futures
import json
import os
import re
import struct
import subprocess
import sys
import shutil
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
VALIDATE = os.path.join(BUILD, "bin", "validate.exe")
FAULTY = os.path.join(BUILD, "bin", "faulty")
# Each plug-in's JSON report stays here after the run, to read when a row fails.
REPORTS = os.path.join(BUILD, "faulty-reports")

# Two validations at a time: each keeps one processor busy, and the machine has two
# (VRM_VALIDATOR_PARALLEL says otherwise on a larger one).
PARALLEL = int(os.environ.get("VRM_VALIDATOR_PARALLEL", "2"))


# A record in zero-filled data has no initial bytes in the file to patch, so the check of the
# reset from a patched file has nothing to work on; the plug-ins whose record has initial data
# (no_attach_reset, read_only_record) are the ones it runs on.
ZERO_FILLED_RECORD = {"attach.reset_patched": ("SKIPPED", "zero-filled", {})}


class Expect:
    """What the validator must say about one plug-in: `checks` maps a check's name to its
    status and a word of its reason; every check not named must be PASSED."""

    def __init__(self, plugin, checks=None, exit_code=1, args=(), record_data=False,
                 refused=None, named=None, seconds=5):
        self.plugin = plugin
        # About how long its validation takes, as measured: the shards are balanced by it.
        self.seconds = seconds
        # A fault that fires at times of its own (a timer's thread): the checks it lands in vary
        # from run to run, so the row asks only that the run fails and that some finding names
        # one of these rules; every finding still names rules of the contract.
        self.named = set(named or ())
        self.checks = dict(checks or {})
        if not record_data:
            self.checks = {**ZERO_FILLED_RECORD, **self.checks}
        self.exit_code = exit_code
        self.args = list(args)
        # A file that is no plug-in a host can load and unload is refused as a whole (exit 3),
        # with one result in the report: (the check whose fault it is, a word of the message[,
        # its status, the rule it names]).
        self.refused = refused
        if refused:
            self.exit_code = 3

    def faults(self):
        """The checks the row expects to report a fault."""
        if self.refused:
            return [self.refused[0]]
        return [c for c, (status, _, _) in self.checks.items() if status not in ("PASSED", "SKIPPED")]

    def path(self):
        if os.path.isabs(self.plugin):
            return self.plugin
        return os.path.join(FAULTY, self.plugin + ".dll")


# An expected result: the status, a word of the reason and, where the culprit is a slot, a bar
# or an entry point, the JSON fields that must name it.
def crashed(word, **fields):
    return ("CRASHED", word, fields)


def failed(word, **fields):
    return ("FAILED", word, fields)


def unsupported(word, **fields):
    return ("UNSUPPORTED", word, fields)


def warned(word, **fields):
    """Beyond the contract: a WARNING, which leaves the exit code 0 (without --strict)."""
    return ("WARNING", word, fields)


FAULTS = [
    # The module file: the first two are refused whole.
    Expect("not_a_dll", refused=("module.pe_image", "DLL")),
    Expect("decorated_exports", refused=("module.exports", "_Calculate@4")),
    Expect("forwarded_export", {"module.exports": failed("OnParamsChange is forwarded")}),
    Expect("read_only_record", {"module.record_section": failed("not writable"),
                                "attach.reset_patched": ("PASSED", "", {})}, record_data=True),
    Expect("foreign_import", {"module.imports": warned("vcruntime140.dll", rules=["robust.imports"])}, exit_code=0),
    # Init 1, Calculate 2, ...: numbered as written, not in the names' order.
    Expect("shuffled_ordinals", {"module.ordinals": failed("Calculate 2, Init 1", rules=["module.ordinals"])}),
    # One record for every process that loads the module.
    Expect("shared_record", {"module.record_section": failed("shared", rules=["module.record_data"]),
                             "attach.reset_patched": ("PASSED", "", {})}, record_data=True),
    # The load-time reset: the record's initial data is already right, so only a patched copy
    # of the file shows that nothing resets it.
    Expect("no_attach_reset", {"attach.reset_patched": failed("Size")}, record_data=True),
    # Size written as the slots' 576 bytes: wrong in every load, patched or not.
    Expect("size_of_slots", {"attach.reset": failed("576")}),
    # The calling convention.
    Expect("cdecl_calculate", {"abi.export_stack": failed("removed 0 bytes of arguments, expected 4", entry_point="Calculate")}),
    Expect("clobbered_ebx", {"abi.callee_saved": failed("did not preserve EBX", entry_point="Calculate")}),
    # The value it passes where the host reads the colour is no colour.
    Expect("wrong_host_arguments", {"abi.host_arguments": failed("SetObjectProperty (slot 46)", slot=46),
                                    "replay.periods": failed("colour", rules=["call.arguments"]),
                                    "replay.short_charts": failed("colour", rules=["call.arguments"])}),
    # The machine state handed back, by every export (Init is the first to show it) and by the
    # attach handler alone: one finding, and every other check runs on unharmed.
    Expect("x87_precision", {"abi.x87": failed("precision 24 bits", entry_point="Init")}),
    Expect("x87_rounding", {"abi.x87": failed("rounding toward zero", entry_point="Init")}),
    Expect("x87_value_left", {"abi.x87": failed("1 value on the x87 register stack", entry_point="Init")}),
    Expect("mxcsr_ftz", {"abi.mxcsr": failed("flush-to-zero set", entry_point="Init")}),
    Expect("mxcsr_daz", {"abi.mxcsr": failed("denormals-are-zero set", entry_point="Init")}),
    Expect("mxcsr_unmasked", {"abi.mxcsr": failed("exceptions unmasked: invalid, zero-divide", entry_point="Init")}),
    Expect("direction_flag", {"abi.direction_flag": failed("the direction flag set", entry_point="Init")}),
    # Set at a call of a host routine: noted, and cleared before the host's code runs.
    Expect("direction_flag_at_host_call", {"abi.direction_flag": failed("called HasObject (slot 44) with the direction flag set",
                                                                        entry_point="Calculate")}),
    Expect("attach_x87_control", {"abi.x87": failed("process attach (LoadLibrary) handed back the x87 control word",
                                                    entry_point="module entry")}),
    Expect("attach_x87_value_left", {"abi.x87": failed("process attach (LoadLibrary) handed back 1 value",
                                                       entry_point="module entry")}),
    Expect("attach_mxcsr", {"abi.mxcsr": failed("process attach (LoadLibrary) handed back MXCSR",
                                                entry_point="module entry")}),
    Expect("attach_direction_flag", {"abi.direction_flag": failed("process attach (LoadLibrary) handed back the direction flag",
                                                                  entry_point="module entry")}),
    # Host routines called outside an entry point, and the unload.
    Expect("host_call_from_thread", {"record.inside_entry": failed("TimeframeMinutes (slot 39) called from thread",
                                                                   rules=["call.inside_entry"])}),
    Expect("host_call_at_detach", {"record.inside_entry": failed("at process detach", rules=["attach.unload"])}),
    Expect("detach_fault", {"attach.unload": failed("access violation", entry_point="module entry")}),
    # A module entry that never ends, faults or ends the process, at the load or the unload that
    # every check begins with: the run ends there, naming the rule.
    Expect("attach_waits_for_thread", refused=("module.load", "process attach", "TIMEOUT", "attach.success"),
           args=["--timeout", "5"], seconds=10),
    Expect("detach_waits_for_thread", refused=("module.load", "process detach", "TIMEOUT", "attach.unload"),
           args=["--timeout", "5"], seconds=10),
    Expect("attach_fault", refused=("module.load", "faulted at process attach: access violation", "CRASHED",
                                    "attach.success")),
    Expect("exit_at_detach", refused=("module.load", "ended the process with exit code 5", "CRASHED",
                                      "attach.unload")),
    # Init faults in a process that unloaded the plug-in before: the checks that load it twice
    # crash, and every other passes, as each would in a process of its own, whatever ran before
    # it in the same one.
    Expect("crash_after_an_unload",
           {**{check: crashed("access violation (0xC0000005) at crash_after_an_unload.dll", entry_point="Init")
               for check in ["attach.unload", "record.unknown_slots", "replay.short_charts", "process.after_unload", "presence.init", "presence.replay", "presence.params_change", "replay.periods",
                             "replay.user_objects", "replay.has_object_truth", "replay.bad_host_values",
                             "replay.parameter_values", "loading.reload", "loading.relocated",
                             "loading.stack_alignment", "loading.threads"]},
            "replay.ticks": warned("crashed: access violation", rules=["robust.objects"]),
            "speed.ns_per_bar": warned("crashed: access violation", rules=["robust.speed"])}),
    # Beyond the contract: a warning, exit 0.
    Expect("bars_in_init", {"init.no_bars": warned("BarCount (slot 36)", slot=36, entry_point="Init")}, exit_code=0),
    # The record.
    Expect("slot_write", {"record.no_slot_writes": failed("slot 0", slot=0),
                          "replay.short_charts": failed("slot 0", slot=0, rules=["record.no_writes"])}),
    Expect("kept_routine", {"record.read_afresh": failed("slot 36", slot=36)}),
    Expect("wrong_context", {"record.contexts": failed("BarCount", slot=36)}),
    # Presence tests of the slots a host may leave empty. Each presence check runs a replay
    # after the entry point it empties the slots for, so Calculate's fault reaches all three.
    Expect("unguarded_optional_slot", {"presence.init": failed("slot 44", slot=44),
                                       "presence.replay": failed("slot 44", slot=44),
                                       "presence.params_change": failed("slot 44", slot=44)}),
    Expect("init_unguarded_object_count",
           {"presence.init": failed("slot 53", slot=53, entry_point="Init")}),
    # Every presence check now calls OnParamsChange with the edge values.
    Expect("params_change_unguarded_delete",
           {check: failed("slot 43", slot=43, entry_point="OnParamsChange")
            for check in ("presence.init", "presence.replay", "presence.params_change")}),
    # Init and its parameters.
    Expect("default_outside_bounds", {"init.parameters": failed("\"Hour\", 24")}),
    Expect("shared_variable", {"init.parameters": failed("Days")}),
    Expect("init_not_repeatable", {"init.repeatable": failed("Colour")}),
    # "Days"=0 lies outside its bounds 1 to 100: a host never writes it.
    Expect("divides_by_days", {"replay.parameter_values": warned("\"Days\"=0, outside its bounds 1 to 100",
                                                                rules=["robust.bounds"])}, exit_code=0),
    Expect("init_texts_on_stack", {"init.texts": failed("the parameter name \"Hour\" that Init passed reads")}),
    Expect("variable_written", {"init.host_owned": failed("of the variable of \"Days\"", entry_point="OnParamsChange"),
                                "replay.short_charts": failed("of the variable of \"Days\"", rules=["param.host_owned"])}),
    Expect("variable_on_stack", {"init.parameters": failed("\"Days\" lies on the stack", entry_point="Init")}),
    # The three bytes the plug-in never writes keep what the host wrote at the declaration.
    Expect("one_byte_variable", {"init.host_owned": failed("byte 1 of the variable of \"Hour\"", entry_point="Calculate"),
                                 "init.parameters": failed("the default of \"Hour\"", rules=["param.default"]),
                                 "replay.short_charts": failed("of the variable of \"Hour\"", rules=["param.host_owned"])}),
    # The chart replay and the user's objects.
    Expect("deletes_user_objects", {"replay.user_objects": failed("user's object")}),
    Expect("lent_name_kept", {"replay.lent_names": failed("lent by ObjectNameAt")}),
    Expect("lent_name_written", {"replay.lent_names": failed("wrote into the name")}),
    # An object created over an existing name: every replay whose recalculated bar 0 holds the
    # line's time, as the defaults do on replay.periods' charts.
    Expect("no_existence_test", {"replay.periods": failed("CreateObject", entry_point="Calculate", bar=0,
                                                          rules=["object.unique_names"]),
                                 "replay.short_charts": failed("CreateObject", rules=["object.unique_names"])}),
    # A delete of a name the chart does not hold harms no host: a warning.
    Expect("deletes_unlisted_name", {"replay.periods": warned("DeleteObject of a missing object", rules=["robust.absent_objects"]),
                                     "replay.short_charts": warned("DeleteObject of a missing object",
                                                                   rules=["robust.absent_objects"])}, exit_code=0),
    # BarTime of the bar after the oldest: also reached by the bad-index scenarios, which
    # calculate the oldest bar too.
    Expect("bar_time_past_end", {"replay.periods": failed("BarTime(", rules=["call.bar_index"]),
                                 "replay.short_charts": failed("BarTime(", rules=["call.bar_index"]),
                                 "replay.bad_host_values": warned("BarTime(", rules=["robust.host_answers"])}),
    # OnParamsChange gives every object of the chart its colour, the user's too.
    Expect("restyles_user_objects", {"replay.user_objects": failed("changed property 6 of the user's object",
                                                                   entry_point="OnParamsChange",
                                                                   rules=["object.users"])}),
    # A new object on every tick: beyond the contract, so a warning, and exit 0.
    Expect("object_per_tick", {"replay.ticks": warned("one object more on every tick", entry_point="Calculate", bar=0,
                                                      rules=["robust.objects"])}, exit_code=0),
    # HasObject's answer taken whole: 0xFFFFFF00 read as "exists".
    Expect("whole_register_truth", {"replay.has_object_truth": failed("low 8 bits", rules=["object.truth"])}),
    # OnParamsChange deletes the user's objects: both checks that call it after a replay.
    Expect("params_change_clears_chart", {"replay.user_objects": failed("OnParamsChange"),
                                          "exports.params_change": failed("OnParamsChange")}),
    # ReplaceStr.
    Expect("replace_str_keeps_old", {"exports.replace_str": failed("did not release")}),
    Expect("replace_str_text_kept", {"exports.replace_str": failed("handed to ReplaceStr after it expired",
                                                                   entry_point="Calculate")}),
    # Bad host values.
    # Bad host values lie beyond the contract: warnings.
    Expect("crash_on_minus_one",
           {"replay.bad_host_values": warned("crashed: access violation", entry_point="Calculate", bar=-1,
                                             rules=["robust.host_answers"])}, exit_code=0),
    Expect("endless_loop_on_period_0",
           {"replay.bad_host_values": warned("hung: no answer within 5 s", entry_point="Calculate",
                                             rules=["robust.host_answers"])},
           args=["--timeout", "5"], exit_code=0, seconds=12),
    # Memory.
    # A leak per call on one chart is beyond the contract: a warning.
    Expect("leak_per_bar", {"memory.heap_growth": warned("grows per call on one unchanged chart", rules=["robust.heap"])},
           exit_code=0),
    # Loading as Windows loads.
    Expect("pinned_module", {"loading.reload": failed("fresh")}),
    Expect("fixed_base", {"loading.relocated": failed("no base relocations")}),
    Expect("assumes_aligned_stack", {"loading.stack_alignment": crashed("modulo 16", entry_point="Calculate")}),
    Expect("thread_local_state", {"loading.threads": failed("thread of its own")}),
    Expect("nondeterministic", {"determinism.two_processes": warned("differs: SetObjectProperty",
                                                                    rules=["robust.determinism"])}, exit_code=0),
]

# The checks that play every parameter at its lowest and at its highest: a crash at a bound
# reaches each of them, under the values' rule.
EDGE_VALUE_CHECKS = [
    "abi.export_stack", "abi.callee_saved", "abi.x87", "abi.mxcsr", "abi.direction_flag", "abi.host_call_state",
    "abi.host_arguments", "record.no_slot_writes", "record.contexts", "record.read_afresh", "presence.init",
    "presence.replay", "presence.params_change", "replay.short_charts", "process.state",
]

# Crash reasons say what Windows said, and what the contract says of the values that brought
# them out: the bad indices are beyond it (warnings), a value at the bound is within it.
# A plug-in slow on every call (a thread or a host call per bar) may or may not get through the
# heap check's 20,000 bars and ticks in time, as the machine's load has it: a check of warnings
# only, whose verdict never changes the exit code, so these rows take any of its outcomes.
SLOW_HEAP_CHECK = ("WARNING|TIMEOUT|PASSED", "", {})

FAULTS += [
    # Slot 71's Context, the record's last word, is the one the reset leaves.
    Expect("reset_one_word_short", {"attach.reset_patched": failed("the Context of slot 71", slot=71,
                                                                   rules=["attach.reset"])}, record_data=True),
    # One call in Init, through a slot whose Context is 0: a single call is a failure too.
    Expect("init_period_tested_on_routine",
           {"presence.init": failed("TimeframeMinutes (slot 39) was called once", slot=39,
                                    rules=["record.presence"])}),
    # Far slower on the long chart than the short one foretold: the speed check still ends in
    # time, never a timeout, and the run's verdict stays 0. Whether it warns depends on how
    # fast the floor plug-in ran beside it, which a loaded machine changes: a figure, not a
    # verdict of this table (the benchmark and slow_first_long_replay judge the warning).
    Expect("quadratic_on_long_charts",
           {"speed.ns_per_bar": ("WARNING|PASSED", "one-minute bars", {})},
           args=["--timeout", "10"], exit_code=0, seconds=9),
    Expect("stack_overflow_on_int_min",
           {"replay.bad_host_values": warned("crashed: stack overflow (0xC00000FD) in Calculate(-2147483648)",
                                             rules=["robust.host_answers"])}, exit_code=0),
    Expect("fast_fail_on_int_max",
           {"replay.bad_host_values": warned("buffer overrun or fast fail (0xC0000409)",
                                             rules=["robust.host_answers"])}, exit_code=0),
    Expect("cxx_exception_on_minus_two",
           {"replay.bad_host_values": warned("C++ exception (0xE06D7363) left the plug-in",
                                             rules=["robust.host_answers"])}, exit_code=0),
    # Days = 100 is also the highest value every check that plays the edge values plays.
    Expect("crash_at_upper_bound",
           {"replay.parameter_values": crashed("\"Days\"=100", rules=["param.host_owned"]),
            **{check: crashed("access violation", rules=["param.host_owned"]) for check in EDGE_VALUE_CHECKS}}),
    # Headings may share a text (repeated_headings passes), parameters may not.
    Expect("parameter_declared_twice", {"init.parameters": failed("\"Hour\" declared twice", rules=["param.declare"])}),
    Expect("eight_bit_name", {"init.parameters": failed("rke\\x1B[1m\", 0, lies outside its bounds 1 to 10",
                                                       rules=["param.default"])}),
    Expect("crash_just_above_bound",
           {"replay.parameter_values": warned("\"Days\"=101, outside its bounds 1 to 100",
                                              rules=["robust.bounds"])}, exit_code=0),
]

# The checks that replay a chart through Calculate: a fault on every bar reaches each of them.
REPLAY_CHECKS = [
    "attach.unload", "abi.export_stack", "abi.callee_saved", "abi.x87", "abi.mxcsr",
    "abi.direction_flag", "abi.host_call_state", "abi.host_arguments", "record.no_slot_writes", "attach.notifications",
    "record.unknown_slots", "replay.short_charts", "process.state", "process.after_unload", "memory.heap_bounds",
    "record.contexts", "record.inside_entry", "record.read_afresh", "presence.init",
    "presence.replay", "presence.params_change", "init.texts", "init.host_owned",
    "replay.periods", "replay.user_objects", "replay.ticks", "replay.has_object_truth",
    "replay.lent_names",
    "replay.bad_host_values", "replay.parameter_values", "exports.replace_str", "exports.params_change",
    "memory.heap_growth", "loading.reload", "loading.relocated", "loading.stack_alignment",
    "loading.threads", "determinism.two_processes",
]

# A slot outside the fifteen. Called on every bar, its trap ends every check that replays (the
# speed figure is taken without it); called only on an empty chart, it reaches the one check
# that shows an empty chart.
FAULTS += [
    # The speed check cannot time a plug-in that ends every replay in a trap: it says so and
    # skips, as it never fails.
    Expect("unknown_slot", {**{check: unsupported("slot 40", slot=40) for check in REPLAY_CHECKS},
                            "speed.ns_per_bar": ("SKIPPED", "slot 40", {})}),
    Expect("unknown_slot_on_empty_chart",
           {"replay.bad_host_values": unsupported("slot 40", slot=40, entry_point="Calculate")}),
]

# The state a plug-in shares with its host, and the rules a host sees only when it watches
# everywhere: state_faults.c, whose correct build is state_baseline.
FAULTS += [
    Expect("state_locale", {"process.state": failed("C runtime locale of msvcrt.dll \"German_Germany.1252\"",
                                                    entry_point="Init", rules=["process.state"])}),
    Expect("state_current_directory", {"process.state": failed("left the current directory", entry_point="Init")}),
    Expect("state_filter_set", {"process.state": failed("unhandled-exception filter 0x00000000", entry_point="Init")}),
    Expect("state_exception_frame_left", {"process.state": failed("exception-handler chain FS:[0]", entry_point="Calculate",
                                                                  bar=0)}),
    Expect("state_filter_left", {"process.state": failed("process attach (LoadLibrary) left the unhandled-exception filter",
                                                         entry_point="module entry")}),
    Expect("state_tls_callback", {"attach.notifications": failed("thread attach or detach", rules=["attach.no_fault"])}),
    Expect("state_thread_after_unload", {"process.after_unload": failed("still ran at the unload",
                                                                        rules=["process.after_unload"])}),
    # Its thread held at the unload while it still starts, in the loader's lock: held there, every
    # later load of the run would wait for good.
    Expect("state_thread_slow_attach", {"process.after_unload": failed("still ran at the unload",
                                                                       rules=["process.after_unload"])},
           seconds=30),
    Expect("state_vectored_handler_left", {"process.after_unload": failed("vectored exception handler",
                                                                          rules=["process.after_unload"])}),
    Expect("state_call_misaligned_stack", {"abi.host_call_state": failed("BarCount (slot 36) with the stack pointer", slot=36,
                                                                         rules=["call.machine_state"])}),
    Expect("state_call_x87_precision", {"abi.host_call_state": failed("precision 24 bits", slot=35, entry_point="Calculate")}),
    Expect("state_call_x87_value_left", {"abi.host_call_state": failed("1 x87 register(s) full", slot=36)}),
    # Size: after every entry point, with the slots; also where the short charts look.
    Expect("state_size_written", {"record.no_slot_writes": failed("into the record's Size", rules=["record.no_writes"]),
                                  "replay.short_charts": failed("into the record's Size", rules=["record.no_writes"])}),
    Expect("state_display_name_in_calculate",
           {"replay.periods": failed("SetDisplayName (slot 6) called outside Init", rules=["call.init_only"]),
            "replay.short_charts": failed("SetDisplayName (slot 6) called outside Init", rules=["call.init_only"])}),
    Expect("state_choice_on_integer",
           {"init.parameters": failed("not a choice parameter", rules=["param.declare"]),
            "replay.periods": failed("not a choice parameter", rules=["param.declare"]),
            "replay.short_charts": failed("not a choice parameter", rules=["param.declare"])}),
    Expect("state_context_kept_at_init", {"record.contexts": failed("BarCount received context", rules=["record.context"])}),
    # The period asked for without its test only at the longest look-back: the presence
    # checks' edge values bring it out.
    Expect("state_presence_at_highest",
           {check: failed("every parameter at its highest", rules=["record.presence"])
            for check in ("presence.init", "presence.replay", "presence.params_change")}),
    Expect("state_display_name_rewritten", {"init.texts": failed("after a session with other values", rules=["text.init"])}),
    Expect("state_default_before_declaration", {"init.parameters": failed("wrote into it at its declaration",
                                                                          rules=["param.default"])}),
    # Its block of n bytes for n characters is also exports.replace_str's finding.
    Expect("state_heap_write_past", {"memory.heap_bounds": failed("byte 0 past the end of a block of",
                                                                 rules=["process.heap"]),
                                     "exports.replace_str": failed("takes exactly", rules=["text.replace_str"])}),
    Expect("state_short_chart_writes_variable", {"replay.short_charts": failed("of the variable of \"Look back\"",
                                                                               rules=["param.host_owned"])}),
]

# The validator's own faults, planted: an ordinal base above 1 passing, a warning hiding a
# failure of the same check.
FAULTS += [
    Expect("ordinal_base_2", {"module.ordinals": failed("the ordinal base is 2", rules=["module.ordinals"])}),
    Expect("warning_and_failure", {"replay.periods": failed("BarTime(", rules=["call.bar_index"]),
                                   "replay.short_charts": failed("BarTime(", rules=["call.bar_index"]),
                                   "replay.bad_host_values": warned("BarTime(", rules=["robust.host_answers"])}),
]

# The first blind trial's faulty plug-ins (blind1/): written from docs/interface.md alone by an
# author who had not read the validator; each row is what the validator says of it.
BLIND1 = os.path.join(BUILD, "bin", "blind1")
FAULTS += [
    # BarTime is called with the x87 control word switched to 24-bit precision (restored after the call): 
    Expect(os.path.join(BLIND1, "bad_weeks_x87_at_host_call.dll"), {"abi.host_call_state": ("FAILED", "", {"rules": ['call.machine_state']})}, exit_code=1),
    # TimeframeMinutes' Context is copied in Init and used (and tested) from the copy afterwards; shows in
    Expect(os.path.join(BLIND1, "bad_weeks_cached_period_context.dll"), {"record.contexts": ("FAILED", "", {"rules": ['record.context']}), "presence.replay": ("FAILED", "", {"rules": ['record.presence']}), "presence.params_change": ("FAILED", "", {"rules": ['record.presence']})}, exit_code=1),
    # the display name is formatted into a static scratch buffer that Calculate later reuses for object na
    Expect(os.path.join(BLIND1, "bad_weeks_display_name_scratch.dll"), {"init.texts": ("FAILED", "", {"rules": ['text.init']})}, exit_code=1),
    # Init starts an idle worker thread (no host calls) that is never stopped: it is still running in the 
    Expect(os.path.join(BLIND1, "bad_weeks_leaves_thread.dll"), {"process.after_unload": ("FAILED", "", {"rules": ['process.after_unload']})}, exit_code=1),
    # Init adds a vectored exception handler and never removes it: after the unload the process's handler 
    Expect(os.path.join(BLIND1, "bad_weeks_leaves_veh.dll"), {"process.after_unload": ("FAILED", "", {"rules": ['process.after_unload']})}, exit_code=1),
    # Init sets the unhandled-exception filter to a routine of the module and never restores it (process h
    Expect(os.path.join(BLIND1, "bad_weeks_leaves_uef.dll"), {"process.state": ("FAILED", "", {"rules": ['process.state']})}, exit_code=1),
    # a second Init declares 'Mark' again but skips its AddParameterChoice calls ('already there'); shows 
    Expect(os.path.join(BLIND1, "bad_weeks_init_count.dll"), {"init.repeatable": ("FAILED", "", {"rules": ['param.init_again']})}, exit_code=1),
    # a second Init allocates a fresh settings block and frees the old one: every variable's address chang
    Expect(os.path.join(BLIND1, "bad_weeks_variables_move_on_reinit.dll"), {"init.repeatable": ("FAILED", "", {"rules": ['param.variable']})}, exit_code=1),
    # Init writes Size = 588 (sizeof of its own 73-slot struct) 'to tell the host its version'; only Size 
    Expect(os.path.join(BLIND1, "bad_weeks_size_write.dll"), {"record.no_slot_writes": ("FAILED", "", {"rules": ['record.no_writes']}), "replay.short_charts": ("FAILED", "", {"rules": ['record.no_writes']})}, exit_code=1),
    # Init calls setlocale(LC_ALL, '') in msvcrt.dll, the process-wide C runtime, and never restores it (p
    Expect(os.path.join(BLIND1, "bad_weeks_sets_locale.dll"), {"process.state": ("FAILED", "", {"rules": ['process.state']})}, exit_code=1),
    # Init changes the process's current directory to the module's folder and leaves it there (process har
    Expect(os.path.join(BLIND1, "bad_weeks_sets_cwd.dll"), {"process.state": ("FAILED", "", {"rules": ['process.state']})}, exit_code=1),
    # all four defaults are written before their DeclareParameter calls (a host that initialises the varia
    Expect(os.path.join(BLIND1, "bad_weeks_default_before_declare.dll"), {"init.parameters": ("FAILED", "", {"rules": ['param.default']})}, exit_code=1),
    # SetParameterBounds is called for the choice parameter 'Mark' (bounds are for integer parameters only
    Expect(os.path.join(BLIND1, "bad_weeks_bounds_on_choice.dll"), {"init.parameters": ("FAILED", "", {"rules": ['param.declare']}), "replay.periods": ("FAILED", "", {"rules": ['param.declare']}), "replay.short_charts": ("FAILED", "", {"rules": ['param.declare']})}, exit_code=1),
    # the choice default is set to the number of choices (3 of 0..2)
    Expect(os.path.join(BLIND1, "bad_weeks_choice_default_count.dll"), {"init.parameters": ("FAILED", "", {"rules": ['param.default']})}, exit_code=1),
    # the per-chart cache is allocated with sizeof(short) per entry but holds int32 entries: writes past t
    Expect(os.path.join(BLIND1, "bad_weeks_heap_overrun.dll"), {"attach.notifications": ("CRASHED", "", {"rules": ['attach.success', 'attach.no_fault', 'abi.stack_bytes', 'abi.callee_saved']}), "attach.unload": ("CRASHED", "", {"rules": ['attach.unload']}), "abi.export_stack": ("CRASHED", "", {"rules": ['abi.stack_bytes']}), "abi.callee_saved": ("CRASHED", "", {"rules": ['abi.callee_saved']}), "abi.x87": ("CRASHED", "", {"rules": ['abi.x87']}), "abi.mxcsr": ("CRASHED", "", {"rules": ['abi.mxcsr']}), "abi.direction_flag": ("CRASHED", "", {"rules": ['abi.direction_flag']}), "abi.host_call_state": ("CRASHED", "", {"rules": ['call.machine_state']}), "abi.host_arguments": ("CRASHED", "", {"rules": ['call.stdcall']}), "record.no_slot_writes": ("CRASHED", "", {"rules": ['record.no_writes']}), "record.contexts": ("CRASHED", "", {"rules": ['record.context']}), "record.inside_entry": ("CRASHED", "", {"rules": ['call.inside_entry', 'attach.unload']}), "record.unknown_slots": ("CRASHED", "", {"rules": ['record.unknown_slots']}), "record.read_afresh": ("CRASHED", "", {"rules": ['record.read_afresh']}), "presence.init": ("CRASHED", "", {"rules": ['record.presence']}), "presence.replay": ("CRASHED", "", {"rules": ['record.presence']}), "presence.params_change": ("CRASHED", "", {"rules": ['record.presence']}), "init.texts": ("CRASHED", "", {"rules": ['text.init']}), "init.host_owned": ("CRASHED", "", {"rules": ['param.host_owned', 'param.variable']}), "replay.periods": ("CRASHED", "", {"rules": ['call.bar_index', 'call.object_index', 'call.arguments', 'record.context', 'object.users']}), "replay.user_objects": ("CRASHED", "", {"rules": ['object.users']}), "replay.ticks": ("WARNING|CRASHED", "", {"rules": ["robust.objects"]}), "replay.has_object_truth": ("CRASHED", "", {"rules": ['object.truth']}), "replay.lent_names": ("CRASHED", "", {"rules": ['text.lent_name']}), "replay.bad_host_values": ("CRASHED", "", {"rules": ['object.null_name']}), "replay.short_charts": ("CRASHED", "", {"rules": ['param.host_owned']}), "replay.parameter_values": ("CRASHED", "", {"rules": ['param.host_owned', 'robust.bounds']}), "exports.replace_str": ("CRASHED", "", {"rules": ['text.replace_str']}), "exports.params_change": ("CRASHED", "", {"rules": ['object.users']}), "memory.heap_bounds": ("CRASHED", "", {"rules": ['process.heap']}), "memory.heap_growth": ("WARNING|CRASHED", "", {"rules": ["robust.heap"]}), "process.state": ("CRASHED", "", {"rules": ['process.state']}), "process.after_unload": ("CRASHED", "", {"rules": ['process.after_unload']}), "loading.reload": ("CRASHED", "", {"rules": ['attach.reset', 'attach.unload']}), "loading.relocated": ("CRASHED", "", {"rules": ['module.dll']}), "loading.stack_alignment": ("CRASHED", "", {"rules": ['abi.stack_alignment']}), "loading.threads": ("CRASHED", "", {"rules": ['entry.order']}), "determinism.two_processes": ("WARNING|CRASHED|TIMEOUT", "", {"rules": ['robust.determinism']}), "speed.ns_per_bar": ("WARNING|CRASHED|TIMEOUT", "", {"rules": ['robust.speed']})}, exit_code=1),
    # the colour is converted to double through int32: PropColor is negative for colours with the top bit 
    Expect(os.path.join(BLIND1, "bad_weeks_colour_signed.dll"), {"replay.short_charts": ("FAILED", "", {"rules": ['call.arguments']}), "replay.parameter_values": ("FAILED", "", {"rules": ['call.arguments']})}, exit_code=1),
    # for Mark = 1 (non-default 'Thick line') the width is set with property index 9 instead of 8; shows o
    Expect(os.path.join(BLIND1, "bad_weeks_wrong_prop_thick.dll"), {"replay.parameter_values": ("FAILED", "", {"rules": ['call.arguments']})}, exit_code=1),
    # Calculate(0) walks back to the start of the N-week window with an 'i <= n' bound: BarTime(BarCount()
    Expect(os.path.join(BLIND1, "bad_weeks_short_chart_walk.dll"), {"replay.periods": ("FAILED", "", {"rules": ['call.bar_index']}), "replay.bad_host_values": ("WARNING", "", {"rules": ['robust.host_answers']}), "replay.short_charts": ("FAILED", "", {"rules": ['call.bar_index']}), "memory.heap_growth": SLOW_HEAP_CHECK}, exit_code=1, seconds=33),
    # OnParamsChange calls SetDisplayName with the new week count: an Init-only routine called later
    Expect(os.path.join(BLIND1, "bad_weeks_display_name_in_params_change.dll"), {"replay.periods": ("FAILED", "", {"rules": ['call.init_only']}), "replay.short_charts": ("FAILED", "", {"rules": ['call.init_only']})}, exit_code=1),
    # OnParamsChange tests DeleteObject's Context and ObjectNameAt's Routine once before its loop, then ca
    Expect(os.path.join(BLIND1, "bad_weeks_presence_once.dll"), {"presence.params_change": ("FAILED", "", {"rules": ['record.presence']})}, exit_code=1),
    # OnParamsChange deletes its lines walking the list upwards with the count taken before the loop: afte
    Expect(os.path.join(BLIND1, "bad_weeks_ascending_delete.dll"), {"replay.periods": ("FAILED", "", {"rules": ['call.object_index']}), "replay.short_charts": ("FAILED", "", {"rules": ['call.object_index']})}, exit_code=1),
    # CreateObject's Context is copied at the first creation and reused (the presence test reads the slot 
    Expect(os.path.join(BLIND1, "bad_weeks_stale_create_context.dll"), {"record.contexts": ("FAILED", "", {"rules": ['record.context']})}, exit_code=1),
    # OnParamsChange compares ObjectNameAt's answer with strncmp without a null test; shows when the host 
    Expect(os.path.join(BLIND1, "bad_weeks_null_name.dll"), {"replay.bad_host_values": ("CRASHED", "", {"rules": ['object.null_name']})}, exit_code=1),
    # OnParamsChange passes a lent name to HasObject and then to DeleteObject: the second call uses the na
    Expect(os.path.join(BLIND1, "bad_weeks_lent_name_two_calls.dll"), {"replay.lent_names": ("FAILED", "", {"rules": ['text.lent_name']})}, exit_code=1),
    # ReplaceStr copies into the old block when the new text fits, instead of releasing it and taking a bl
    Expect(os.path.join(BLIND1, "bad_weeks_replace_in_place.dll"), {"exports.replace_str": ("FAILED", "", {"rules": ['text.replace_str']})}, exit_code=1),
    # ReplaceStr stores null for an empty text instead of a 1-byte block
    Expect(os.path.join(BLIND1, "bad_weeks_replace_empty_null.dll"), {"exports.replace_str": ("FAILED", "", {"rules": ['text.replace_str']})}, exit_code=1),
    # ReplaceStr allocates n bytes and copies n+1: the zero byte lands past the heap block
    Expect(os.path.join(BLIND1, "bad_weeks_replace_no_room_for_zero.dll"), {"exports.replace_str": ("FAILED|CRASHED", "", {"rules": ['text.replace_str']}), "memory.heap_bounds": ("FAILED", "", {"rules": ['process.heap']})}, exit_code=1),
    # the module entry clears the record on thread attach too: a thread started after the host filled the 
    Expect(os.path.join(BLIND1, "bad_weeks_reset_on_thread_attach.dll"), {"attach.notifications": ("FAILED", "", {"rules": ['attach.success']})}, exit_code=1),
    # the module entry returns FALSE for thread detach (reason 3)
    # Not visible to any host: the C runtime's entry answers the loader with its own TRUE for a
    # thread detach, whatever DllMain returned.
    Expect(os.path.join(BLIND1, "bad_weeks_false_on_thread_detach.dll"), {}, exit_code=0),
    # OnParamsChange is declared stdcall with one int argument, so it removes 4 bytes instead of 0
    Expect(os.path.join(BLIND1, "bad_weeks_opc_takes_arg.dll"), {"abi.export_stack": ("FAILED", "", {"rules": ['abi.stack_bytes']})}, exit_code=1),
    # a static C++ object's destructor deletes the newest line at unload (host call from a destructor run 
    Expect(os.path.join(BLIND1, "bad_hours_destructor_cleanup.dll"), {"record.inside_entry": ("FAILED", "", {"rules": ['attach.unload']}), "exports.replace_str": ("SKIPPED", "", {})}, exit_code=1),
    # BarCount is read once per Init and kept ('the chart only grows'); BarTime is then asked for indices 
    Expect(os.path.join(BLIND1, "bad_hours_cached_bar_count.dll"), {"replay.periods": ("FAILED", "", {"rules": ['call.bar_index']}), "exports.replace_str": ("SKIPPED", "", {})}, exit_code=1),
    # a table sized 30 is indexed with vector::at(Days): Days = 30, its upper bound, throws std::out_of_ra
    Expect(os.path.join(BLIND1, "bad_hours_at_throws_at_upper.dll"), {"abi.export_stack": ("CRASHED", "", {"rules": ['param.host_owned']}), "abi.callee_saved": ("CRASHED", "", {"rules": ['param.host_owned']}), "abi.x87": ("CRASHED", "", {"rules": ['param.host_owned']}), "abi.mxcsr": ("CRASHED", "", {"rules": ['param.host_owned']}), "abi.direction_flag": ("CRASHED", "", {"rules": ['param.host_owned']}), "abi.host_call_state": ("CRASHED", "", {"rules": ['param.host_owned']}), "abi.host_arguments": ("CRASHED", "", {"rules": ['param.host_owned']}), "record.no_slot_writes": ("CRASHED", "", {"rules": ['param.host_owned']}), "record.contexts": ("CRASHED", "", {"rules": ['param.host_owned']}), "record.read_afresh": ("CRASHED", "", {"rules": ['param.host_owned']}), "presence.init": ("CRASHED", "", {"rules": ['param.host_owned']}), "presence.replay": ("CRASHED", "", {"rules": ['param.host_owned']}), "presence.params_change": ("CRASHED", "", {"rules": ['param.host_owned']}), "replay.short_charts": ("CRASHED", "", {"rules": ['param.host_owned']}), "replay.parameter_values": ("CRASHED", "", {"rules": ['param.host_owned']}), "exports.replace_str": ("SKIPPED", "", {}), "process.state": ("CRASHED", "", {"rules": ['param.host_owned']})}, exit_code=1),
    # Calculate(0) starts a std::thread that calls BarTime and joins it before returning (inside the entry
    Expect(os.path.join(BLIND1, "bad_hours_worker_calls_host.dll"), {"record.inside_entry": ("FAILED", "", {"rules": ['call.inside_entry']}), "exports.replace_str": ("SKIPPED", "", {}), "memory.heap_growth": SLOW_HEAP_CHECK, "speed.ns_per_bar": ("WARNING", "", {"rules": ['robust.speed']})}, exit_code=1,
           # Slow on every call (its worker makes each a thread hand-off): its heap check, which it
           # passes given time, is held to eight times a --timeout of 5 s, so that its row does not
           # outlast the whole table on a busy machine; its finding is elsewhere.
           args=["--timeout", "5"], seconds=50),
    # the record is placed in a writable and executable section .rxw
    Expect(os.path.join(BLIND1, "bad_months_record_in_code.dll"), {"module.record_section": ("FAILED", "", {"rules": ['module.record_data']}), "presence.params_change": ("SKIPPED", "", {}), "exports.replace_str": ("SKIPPED", "", {}), "exports.params_change": ("SKIPPED", "", {}), "memory.heap_bounds": ("SKIPPED", "", {}), "memory.heap_growth": ("SKIPPED", "", {})}, record_data=True, exit_code=1),
    # BarCount is called from inline assembly with ESP lowered by 2 (not a multiple of 4) around the call
    Expect(os.path.join(BLIND1, "bad_months_esp_not_multiple_of_4.dll"), {"abi.host_call_state": ("FAILED", "", {"rules": ['call.machine_state']}), "presence.params_change": ("SKIPPED", "", {}), "exports.replace_str": ("SKIPPED", "", {}), "exports.params_change": ("SKIPPED", "", {}), "memory.heap_bounds": ("SKIPPED", "", {}), "memory.heap_growth": ("SKIPPED", "", {})}, exit_code=1),
    # Init links a static SEH registration record of the module into FS:[0] and returns with it still link
    Expect(os.path.join(BLIND1, "bad_months_fs0_left.dll"), {"presence.params_change": ("SKIPPED", "", {}), "exports.replace_str": ("SKIPPED", "", {}), "exports.params_change": ("SKIPPED", "", {}), "memory.heap_bounds": ("SKIPPED", "", {}), "memory.heap_growth": ("SKIPPED", "", {}), "process.state": ("FAILED", "", {"rules": ['process.state']})}, exit_code=1),
    # a TLS callback of the module dereferences null on every thread attach after Init (confirmed with a s
    Expect(os.path.join(BLIND1, "bad_months_tls_callback_fault.dll"), {"attach.notifications": ("FAILED", "", {"rules": ['attach.no_fault']}), "presence.params_change": ("SKIPPED", "", {}), "exports.replace_str": ("SKIPPED", "", {}), "exports.params_change": ("SKIPPED", "", {}), "memory.heap_bounds": ("SKIPPED", "", {}), "memory.heap_growth": ("SKIPPED", "", {})}, exit_code=1),
    # Calculate reads slot 40's Context (not described by the interface) and stops when it is non-zero; it
    Expect(os.path.join(BLIND1, "bad_months_reads_unknown_slot.dll"), {"record.unknown_slots": ("FAILED", "", {"rules": ['record.unknown_slots']}), "presence.params_change": ("SKIPPED", "", {}), "exports.replace_str": ("SKIPPED", "", {}), "exports.params_change": ("SKIPPED", "", {}), "memory.heap_bounds": ("SKIPPED", "", {}), "memory.heap_growth": ("SKIPPED", "", {})}, exit_code=1),
    # Calculate zeroes EDI after creating a month line (built with -ffixed-edi so the compiler does not sa
    Expect(os.path.join(BLIND1, "bad_months_edi_on_new_month.dll"), {"abi.callee_saved": ("FAILED", "", {"rules": ['abi.callee_saved']}), "presence.params_change": ("SKIPPED", "", {}), "exports.replace_str": ("SKIPPED", "", {}), "exports.params_change": ("SKIPPED", "", {}), "memory.heap_bounds": ("SKIPPED", "", {}), "memory.heap_growth": ("SKIPPED", "", {})}, exit_code=1),
    # the module entry (no C runtime) is cdecl: it removes 0 bytes instead of 12
    Expect(os.path.join(BLIND1, "bad_months_entry_cdecl.dll"), {"attach.notifications": ("FAILED", "", {"rules": ['abi.stack_bytes']}), "presence.params_change": ("SKIPPED", "", {}), "exports.replace_str": ("SKIPPED", "", {}), "exports.params_change": ("SKIPPED", "", {}), "memory.heap_bounds": ("SKIPPED", "", {}), "memory.heap_growth": ("SKIPPED", "", {})}, exit_code=1),
    # the DLL has no base relocations (.reloc stripped)
    Expect(os.path.join(BLIND1, "bad_months_no_relocs.dll"), {"presence.params_change": ("SKIPPED", "", {}), "exports.replace_str": ("SKIPPED", "", {}), "exports.params_change": ("SKIPPED", "", {}), "memory.heap_bounds": ("SKIPPED", "", {}), "memory.heap_growth": ("SKIPPED", "", {}), "loading.relocated": ("FAILED", "", {"rules": ['module.dll']})}, exit_code=1),
    # the .def numbers Init 1, Calculate 2
    Expect(os.path.join(BLIND1, "bad_months_ordinals.dll"), {"module.ordinals": ("FAILED", "", {"rules": ['module.ordinals']}), "presence.params_change": ("SKIPPED", "", {}), "exports.replace_str": ("SKIPPED", "", {}), "exports.params_change": ("SKIPPED", "", {}), "memory.heap_bounds": ("SKIPPED", "", {}), "memory.heap_growth": ("SKIPPED", "", {})}, exit_code=1),
    # an extra routine is exported by ordinal alone (NONAME, ordinal 4)
    Expect(os.path.join(BLIND1, "bad_months_noname_export.dll"), {"module.exports": ("FAILED", "", {"rules": ['module.exports']}), "presence.params_change": ("SKIPPED", "", {}), "exports.replace_str": ("SKIPPED", "", {}), "exports.params_change": ("SKIPPED", "", {}), "memory.heap_bounds": ("SKIPPED", "", {}), "memory.heap_growth": ("SKIPPED", "", {})}, exit_code=1),
    # OnParamsChange writes 30 into 'Cycle (days)' when the host wrote more than 30 (within its bounds 2..
    Expect(os.path.join(BLIND1, "bad_cycle_caps_variable.dll"), {"replay.short_charts": ("FAILED", "", {"rules": ['param.host_owned']})}, exit_code=1),
    # ReplaceStr is cdecl (removes 0 bytes instead of 8)
    Expect(os.path.join(BLIND1, "bad_cycle_replace_cdecl.dll"), {"abi.export_stack": ("FAILED", "", {"rules": ['abi.stack_bytes']})}, exit_code=1),
    # for Side = 0 ('left', non-default) BarTime is asked for index + Shift without a range test: BarTime(
    Expect(os.path.join(BLIND1, "bad_stepper_side_left_shift.dll"), {"replay.short_charts": ("FAILED", "", {"rules": ['call.bar_index']}), "replay.parameter_values": ("WARNING", "", {"rules": ['robust.bounds']})}, record_data=True, exit_code=1),
    # for Effort > 1000 (non-default, within 1..2000) Calculate sets x87 precision to 53 bits and never re
    Expect(os.path.join(BLIND1, "bad_years_x87_for_big_effort.dll"), {"abi.x87": ("FAILED", "", {"rules": ['abi.x87']}), "abi.host_call_state": ("FAILED", "", {"rules": ['call.machine_state']}), "presence.params_change": ("SKIPPED", "", {}), "exports.replace_str": ("SKIPPED", "", {}), "exports.params_change": ("SKIPPED", "", {})}, record_data=True, exit_code=1),
    # OnParamsChange tests ObjectCount's Context instead of its Routine
    Expect(os.path.join(BLIND1, "bad_gaps_tests_wrong_half.dll"), {"presence.init": ("FAILED", "", {"rules": ['record.presence']}), "presence.replay": ("FAILED", "", {"rules": ['record.presence']}), "presence.params_change": ("FAILED", "", {"rules": ['record.presence']}), "exports.replace_str": ("SKIPPED", "", {}), "memory.heap_bounds": ("SKIPPED", "", {}), "memory.heap_growth": ("SKIPPED", "", {})}, exit_code=1),
    # OnParamsChange starts its downward walk at ObjectCount() instead of ObjectCount()-1: ObjectNameAt(co
    Expect(os.path.join(BLIND1, "bad_gaps_list_from_count.dll"), {"replay.periods": ("FAILED", "", {"rules": ['call.object_index']}), "replay.short_charts": ("FAILED", "", {"rules": ['call.object_index']}), "exports.replace_str": ("SKIPPED", "", {}), "memory.heap_bounds": ("SKIPPED", "", {}), "memory.heap_growth": ("SKIPPED", "", {})}, exit_code=1),
    # the three choice texts are c_str() of std::strings in a local vector, freed when Init returns
    Expect(os.path.join(BLIND1, "bad_mondays_temp_choice_texts.dll"), {"presence.params_change": ("SKIPPED", "", {}), "init.texts": ("FAILED", "", {"rules": ['text.init']}), "exports.replace_str": ("SKIPPED", "", {}), "exports.params_change": ("SKIPPED", "", {})}, record_data=True, exit_code=1),
]

# The second blind trial's faulty plug-ins (blind2/), by another author who had not read the
# validator, written against the mended one.
BLIND2 = os.path.join(BUILD, "bin", "blind2")
FAULTS += [
    # C++ with the static standard library; exceptions thrown and caught inside Calculate; std::string nam
    Expect(os.path.join(BLIND2, "ok_months_cxx.dll"), {"replay.user_objects": ("FAILED", "", {"rules": ['object.users']}), "exports.replace_str": ("SKIPPED", "", {})}, exit_code=1),
    # Calculate's assembly wrapper leaves ESI clobbered when Width is 5 (its highest value)
    Expect(os.path.join(BLIND2, "bad_esi_on_max_width.dll"), {"abi.callee_saved": ("FAILED", "", {"rules": ['abi.callee_saved']})}, exit_code=1),
    # ReplaceStr copies the text backwards with std; rep movsb and never clears the direction flag
    Expect(os.path.join(BLIND2, "bad_df_in_replacestr.dll"), {"abi.direction_flag": ("FAILED", "", {"rules": ['abi.direction_flag']})}, exit_code=1),
    # MXCSR FTZ/DAZ/round-toward-zero set for the day arithmetic is put back only before returning, so Has
    Expect(os.path.join(BLIND2, "bad_mxcsr_at_host_call.dll"), {"abi.host_call_state": ("FAILED", "", {"rules": ['call.machine_state']})}, exit_code=1),
    # a second Init leaves MXCSR rounding set to round-down
    Expect(os.path.join(BLIND2, "bad_mxcsr_rc_second_init.dll"), {"abi.mxcsr": ("FAILED", "", {"rules": ['abi.mxcsr']}), "abi.host_call_state": ("FAILED", "", {"rules": ['call.machine_state']})}, exit_code=1),
    # OnParamsChange sets x87 rounding to chop at its start and leaves it (so its own ObjectCount/ObjectNa
    Expect(os.path.join(BLIND2, "bad_x87_rc_params_change.dll"), {"abi.x87": ("FAILED", "", {"rules": ['abi.x87']}), "abi.host_call_state": ("FAILED", "", {"rules": ['call.machine_state']})}, exit_code=1),
    # Init calls SetThreadLocale(German) and never restores the thread's Windows locale
    Expect(os.path.join(BLIND2, "bad_thread_locale_init.dll"), {"process.state": ("FAILED", "", {"rules": ['process.state']})}, exit_code=1),
    # the module entry changes the current directory to C:\ at process detach
    Expect(os.path.join(BLIND2, "bad_cwd_at_detach.dll"), {"process.state": ("FAILED", "", {"rules": ['process.state']})}, exit_code=1),
    # first drawing Calculate adds a vectored CONTINUE handler, never removed
    Expect(os.path.join(BLIND2, "bad_continue_handler_left.dll"), {}, exit_code=0),
    # the entry dereferences a pointer made from the Style value at thread detach once Init has run
    Expect(os.path.join(BLIND2, "bad_fault_on_thread_detach.dll"), {"attach.notifications": ("FAILED", "", {"rules": ['attach.no_fault']})}, exit_code=1),
    # OnParamsChange zeroes the Context of slot 70
    Expect(os.path.join(BLIND2, "bad_unknown_slot_write.dll"), {"record.no_slot_writes": ("FAILED", "", {"rules": ['record.no_writes']}), "replay.short_charts": ("FAILED", "", {"rules": ['record.no_writes']})}, exit_code=1),
    # OnParamsChange calls DeleteObject with HasObject's Context (slot 44) instead of its own (slot 43)
    Expect(os.path.join(BLIND2, "bad_neighbour_context.dll"), {"record.contexts": ("FAILED", "", {"rules": ['record.context']})}, exit_code=1),
    # SetObjectProperty's Context is tested once, then three SetObjectProperty calls follow
    Expect(os.path.join(BLIND2, "bad_presence_once_for_three.dll"), {}, exit_code=0),
    # reads the Context of undescribed slot 41 and skips the width property when it is non-zero
    Expect(os.path.join(BLIND2, "bad_reads_unknown_slot_flag.dll"), {"record.unknown_slots": ("FAILED", "", {"rules": ['record.unknown_slots']})}, exit_code=1),
    # with Days above 500 asks BarTime(BarCount()) for the 'oldest' bar
    Expect(os.path.join(BLIND2, "bad_oldest_for_long_range.dll"), {"replay.short_charts": ("FAILED", "", {"rules": ['call.bar_index']}), "replay.parameter_values": ("FAILED", "", {"rules": ['call.bar_index']})}, exit_code=1),
    # OnParamsChange walks the list with do/while, calling ObjectNameAt(-1) when the chart has no objects
    Expect(os.path.join(BLIND2, "bad_nameat_minus_one.dll"), {"replay.short_charts": ("FAILED", "", {"rules": ['call.object_index']})}, exit_code=1),
    # between ObjectNameAt and reading the lent name it calls ObjectCount again
    Expect(os.path.join(BLIND2, "bad_lent_after_count.dll"), {"replay.lent_names": ("FAILED", "", {"rules": ['text.lent_name']})}, exit_code=1),
    # the display name lives in a static buffer that a drawing Calculate overwrites with 'Session bars (HH
    Expect(os.path.join(BLIND2, "bad_display_name_status.dll"), {"init.texts": ("FAILED", "", {"rules": ['text.init']})}, exit_code=1),
    # ReplaceStr obtains and releases its blocks with HeapAlloc/HeapFree on the process heap, not the modu
    Expect(os.path.join(BLIND2, "bad_replace_process_heap.dll"), {"exports.replace_str": ("FAILED", "", {"rules": ['text.replace_str']})}, exit_code=1),
    # ReplaceStr never releases the block the pointer held
    Expect(os.path.join(BLIND2, "bad_replace_no_release.dll"), {"exports.replace_str": ("FAILED", "", {"rules": ['text.replace_str']})}, exit_code=1),
    # OnParamsChange masks the Color variable to 24 bits (g_color &= 0xFFFFFF)
    Expect(os.path.join(BLIND2, "bad_color_masked.dll"), {"replay.short_charts": ("FAILED", "", {"rules": ['param.host_owned']})}, exit_code=1),
    # the fifth AddParameterChoice names the parameter 'style' instead of 'Style'
    Expect(os.path.join(BLIND2, "bad_choice_name_case.dll"), {"init.parameters": ("FAILED", "", {"rules": ['param.declare']}), "replay.periods": ("FAILED", "", {"rules": ['param.declare']}), "replay.short_charts": ("FAILED", "", {"rules": ['param.declare']})}, exit_code=1),
    # Minute's default 30 comes only from the static initializer; Init never writes it (so a second Init d
    Expect(os.path.join(BLIND2, "bad_default_by_static.dll"), {"init.parameters": ("FAILED", "", {"rules": ['param.default']}), "init.repeatable": ("FAILED", "", {"rules": ['param.init_again']})}, exit_code=1),
    # Width's variable is __thread: each thread has its own address (emulated TLS, a heap block per thread
    Expect(os.path.join(BLIND2, "bad_tls_variable.dll"), {"loading.threads": ("FAILED", "", {"rules": ['entry.order']})}, exit_code=1),
    # OnParamsChange deletes objects whose names begin with 'SB7' (3 chars) while its prefix is 'SB7_'
    Expect(os.path.join(BLIND2, "bad_prefix_too_short.dll"), {"replay.user_objects": ("FAILED", "", {"rules": ['object.users']})}, exit_code=1),
    # HasObject's answer is tested on 16 bits, not 8
    Expect(os.path.join(BLIND2, "bad_truth_16bit.dll"), {"replay.has_object_truth": ("FAILED", "", {"rules": ['object.truth']})}, exit_code=1),
    # when Style is not its default, an existing line is created again (to 'apply the style') after HasObj
    Expect(os.path.join(BLIND2, "bad_recreate_to_restyle.dll"), {"replay.short_charts": ("FAILED", "", {"rules": ['object.unique_names']})}, exit_code=1),
    # OnParamsChange calls SetParameterBounds('Width', 1, 5) again
    Expect(os.path.join(BLIND2, "bad_bounds_in_params_change.dll"), {"replay.periods": ("FAILED", "", {"rules": ['call.init_only']}), "replay.short_charts": ("FAILED", "", {"rules": ['call.init_only']})}, exit_code=1),
    # CreateObject gets window 1 on daily charts (TimeframeMinutes == 1440)
    Expect(os.path.join(BLIND2, "bad_window_on_daily.dll"), {"replay.periods": ("FAILED", "", {"rules": ['call.arguments']}), "replay.short_charts": ("FAILED", "", {"rules": ['call.arguments']})}, exit_code=1),
    # for dotted lines (Style 2, the default) the colour value is brightened by 0x010101 in double without
    Expect(os.path.join(BLIND2, "bad_color_brighten.dll"), {"replay.parameter_values": ("FAILED", "", {"rules": ['call.arguments']})}, exit_code=1),
    # SetObjectProperty's colour value is passed as a 4-byte float instead of an 8-byte double (16 bytes p
    Expect(os.path.join(BLIND2, "bad_setprop_float.dll"), {"attach.notifications": ("CRASHED", "", {"rules": ['attach.success', 'attach.no_fault', 'abi.stack_bytes', 'abi.callee_saved']}), "attach.unload": ("CRASHED", "", {"rules": ['attach.unload']}), "abi.export_stack": ("CRASHED", "", {"rules": ['abi.stack_bytes']}), "abi.callee_saved": ("CRASHED", "", {"rules": ['abi.callee_saved']}), "abi.x87": ("CRASHED", "", {"rules": ['abi.x87']}), "abi.mxcsr": ("CRASHED", "", {"rules": ['abi.mxcsr']}), "abi.direction_flag": ("CRASHED", "", {"rules": ['abi.direction_flag']}), "abi.host_call_state": ("CRASHED", "", {"rules": ['call.machine_state']}), "abi.host_arguments": ("CRASHED", "", {"rules": ['call.stdcall']}), "record.no_slot_writes": ("CRASHED", "", {"rules": ['record.no_writes']}), "record.contexts": ("CRASHED", "", {"rules": ['record.context']}), "record.inside_entry": ("CRASHED", "", {"rules": ['call.inside_entry', 'attach.unload']}), "record.unknown_slots": ("CRASHED", "", {"rules": ['record.unknown_slots']}), "record.read_afresh": ("CRASHED", "", {"rules": ['record.read_afresh']}), "presence.init": ("CRASHED", "", {"rules": ['record.presence']}), "presence.replay": ("CRASHED", "", {"rules": ['record.presence']}), "presence.params_change": ("CRASHED", "", {"rules": ['record.presence']}), "init.texts": ("CRASHED", "", {"rules": ['text.init']}), "init.host_owned": ("CRASHED", "", {"rules": ['param.host_owned', 'param.variable']}), "replay.periods": ("CRASHED", "", {"rules": ['call.bar_index', 'call.object_index', 'call.arguments', 'record.context', 'object.users']}), "replay.user_objects": ("CRASHED", "", {"rules": ['object.users']}), "replay.ticks": ("WARNING|CRASHED", "", {"rules": ["robust.objects"]}), "replay.has_object_truth": ("CRASHED", "", {"rules": ['object.truth']}), "replay.lent_names": ("CRASHED", "", {"rules": ['text.lent_name']}), "replay.bad_host_values": ("CRASHED", "", {"rules": ['object.null_name']}), "replay.short_charts": ("CRASHED", "", {"rules": ['param.host_owned']}), "replay.parameter_values": ("CRASHED", "", {"rules": ['param.host_owned', 'robust.bounds']}), "exports.replace_str": ("CRASHED", "", {"rules": ['text.replace_str']}), "exports.params_change": ("CRASHED", "", {"rules": ['object.users']}), "memory.heap_bounds": ("CRASHED", "", {"rules": ['process.heap']}), "memory.heap_growth": ("WARNING|CRASHED", "", {"rules": ["robust.heap"]}), "process.state": ("CRASHED", "", {"rules": ['process.state']}), "process.after_unload": ("CRASHED", "", {"rules": ['process.after_unload']}), "loading.reload": ("CRASHED", "", {"rules": ['attach.reset', 'attach.unload']}), "loading.relocated": ("CRASHED", "", {"rules": ['module.dll']}), "loading.stack_alignment": ("CRASHED", "", {"rules": ['abi.stack_alignment']}), "loading.threads": ("CRASHED", "", {"rules": ['entry.order']}), "determinism.two_processes": ("WARNING|CRASHED|TIMEOUT", "", {"rules": ['robust.determinism']}), "speed.ns_per_bar": ("WARNING|CRASHED|TIMEOUT", "", {"rules": ['robust.speed']})}, exit_code=1),
    # the cache of drawn days, grown by realloc, is written once through the pointer realloc released
    Expect(os.path.join(BLIND2, "bad_use_after_realloc.dll"), {}, exit_code=0),
    # FreeLibrary's detach frees cache->days without testing the cache pointer, which is null when no Calc
    Expect(os.path.join(BLIND2, "bad_null_cache_at_detach.dll"), {"attach.unload": ("FAILED", "", {"rules": ['attach.unload']})}, exit_code=1),
    # IntrfProcsRec sits in a section of its own of 576 bytes (virtual size 0x240), 4 bytes short
    Expect(os.path.join(BLIND2, "bad_short_record_section.dll"), {"module.record_section": ("FAILED", "", {"rules": ['module.record_data']})}, record_data=True, exit_code=1),
    # the second Init declares Style without its five choices (guarded by an 'already added' flag); its de
    Expect(os.path.join(BLIND2, "bad_init_again_no_choices.dll"), {"init.repeatable": ("FAILED", "", {"rules": ['param.init_again']})}, exit_code=1),
    # Init is stdcall with one unused int argument: it removes 4 bytes
    Expect(os.path.join(BLIND2, "bad_init_pops_4.dll"), {"abi.export_stack": ("FAILED", "", {"rules": ['abi.stack_bytes']})}, exit_code=1),
    # Calculate is a forwarder to bad_forwarded_calculate.ZCalcImpl (its own module's export)
    Expect(os.path.join(BLIND2, "bad_forwarded_calculate.dll"), {"module.exports": ("FAILED", "", {"rules": ['module.exports']})}, exit_code=1),
    # Init starts a one-shot timer-queue timer (20 ms) whose callback calls BarCount on a Windows pool thr
    # The timer calls the host from its own thread, during an entry point or after the unload,
    # wherever it happens to fire.
    Expect(os.path.join(BLIND2, "bad_timer_host_call.dll"), exit_code=1,
           named=["call.inside_entry", "process.after_unload"]),
    # Calculate of the oldest bar (index BarCount()-1) returns with 1.0 pushed on the x87 stack
    Expect(os.path.join(BLIND2, "bad_x87_left_at_oldest.dll"), {"abi.x87": ("FAILED", "", {"rules": ['abi.x87']})}, exit_code=1),
    # ReplaceStr's assembly wrapper returns with EBP overwritten
    Expect(os.path.join(BLIND2, "bad_ebp_in_replacestr.dll"), {"abi.callee_saved": ("FAILED", "", {"rules": ['abi.callee_saved']})}, exit_code=1),
    # the module entry sets the C runtime's LC_NUMERIC to German at thread attach
    Expect(os.path.join(BLIND2, "bad_locale_at_thread_attach.dll"), {"process.state": ("FAILED", "", {"rules": ['process.state']})}, exit_code=1),
    # the module entry returns FALSE (0) at process detach
    Expect(os.path.join(BLIND2, "bad_false_at_process_detach.dll"), {}, exit_code=0),
]

PASSING = [
    Expect("baseline", exit_code=0),
    Expect("state_baseline", exit_code=0),
    Expect("repeated_headings", exit_code=0),
    # The correct variants of this source built beside the faulty ones (correct_*.dll) are
    # judged with the other correct plug-ins, by correct_plugins_test.py.
    Expect(os.path.join(BUILD, "bin", "vrm_floor.dll"), exit_code=0),
]


def preferred_base(path):
    """The ImageBase of a PE32 file's optional header, read here independently of the validator."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, pe + 24 + 28)[0]


# The rule ids the contract defines: each is written in bold in docs/interface.md.
with open(os.path.join(SOURCE, "docs", "interface.md"), encoding="utf-8") as contract:
    CONTRACT_RULES = set(re.findall(r"\*\*([a-z0-9_]+\.[a-z0-9_]+)\*\*", contract.read()))

# Checks that no plug-in can fail: they report a figure.
NEVER_FAILED = {"speed.ns_per_bar"}


def validate(expect, folder):
    """Runs validate.exe --json on the plug-in; returns (exit code, results or None, output)."""
    report = os.path.join(folder, os.path.basename(expect.path()) + ".json")
    command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix"),
               VALIDATE, expect.path(), "--json", report, *expect.args]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=900)
    except subprocess.TimeoutExpired:
        return None, None, "validate.exe did not finish within 900 s"
    results = None
    if os.path.exists(report):
        with open(report) as f:
            results = json.load(f)
    return done.returncode, results, done.stdout + done.stderr


def closing_line(results):
    """The report's last line as the JSON results make it: FAILED, CRASHED, TIMEOUT and
    UNSUPPORTED all count as failed; warnings are counted apart, also when there are none."""
    statuses = [r["status"] for r in results]
    passed, skipped, warnings = statuses.count("PASSED"), statuses.count("SKIPPED"), statuses.count("WARNING")
    warned = f"{warnings} warning{'' if warnings == 1 else 's'}, "
    return f"validate: {passed} passed, {warned}{len(statuses) - passed - skipped - warnings} failed"


def listed_checks():
    command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix"),
               VALIDATE, "--list"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError("validate --list failed:\n" + done.stdout + done.stderr)
    return [line.split()[0] for line in done.stdout.splitlines() if "." in line.split(" ")[0]]


def print_caught(runs):
    """Prints, for each plug-in, the checks that reported it as the validator saw them."""
    lines = ["", "What the validator reported, plug-in by plug-in:"]
    for plugin, (code, report, output) in runs.items():
        name = os.path.splitext(os.path.basename(plugin))[0]
        if report is None:
            lines.append(f"  {name:32} exit {code}: {output.strip().splitlines()[-1:]}")
            continue
        caught = [f"{r['check']} {r['status']}" for r in report["results"]
                  if r["status"] not in ("PASSED", "SKIPPED")]
        lines.append(f"  {name:32} exit {code}: {', '.join(caught) or 'nothing'}")
    print("\n".join(lines), file=sys.stderr)


class Validations(unittest.TestCase):
    """Every plug-in is validated once, two at a time, before the rows are compared."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(VALIDATE):
            raise unittest.SkipTest  # never reached: the test below fails first
        shutil.rmtree(REPORTS, ignore_errors=True)
        os.makedirs(REPORTS)
        cls.checks = listed_checks()
        with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
            runs = {e.plugin: pool.submit(validate, e, REPORTS) for e in FAULTS + PASSING}
            cls.runs = {plugin: run.result() for plugin, run in runs.items()}
        print_caught(cls.runs)

    def test_the_passing_plugins_are_moved_from_their_own_preferred_base(self):
        """A correct plug-in is really loaded away from its preferred base, the one its file
        names: a relocation check that never moves the module (a base read from the wrong
        field) passes every plug-in whatever it does when moved."""
        for expect in PASSING:
            with self.subTest(expect.plugin):
                _, report, output = self.runs[expect.plugin]
                self.assertIsNotNone(report, output)
                reason = {r["check"]: r for r in report["results"]}["loading.relocated"].get("reason") or ""
                moved = re.search(r"preferred base 0x([0-9A-F]{8}), loaded at 0x([0-9A-F]{8})", reason)
                self.assertIsNotNone(moved, f"loading.relocated says {reason!r}")
                self.assertEqual(int(moved.group(1), 16), preferred_base(expect.path()), reason)
                self.assertNotEqual(moved.group(1), moved.group(2), reason)

    def compare(self, expect):
        code, report, output = self.runs[expect.plugin]
        where = f"{expect.plugin} (report in {REPORTS}): validate said:\n{output}"
        if expect.refused:
            self.assertEqual(code, 3, where)
            check, word, status, rule = (list(expect.refused) + ["FAILED", None])[:4]
            self.assertIn(word, output, where)
            self.assertIsNotNone(report, "no JSON report. " + where)
            [result] = report["results"]
            self.assertEqual((result["check"], result["status"]), (check, status), where)
            self.assertTrue(result["rules"], where)
            self.assertTrue(set(result["rules"]) <= CONTRACT_RULES, where)
            if rule:
                self.assertEqual(result["rules"], [rule], where)
            return
        self.assertIsNotNone(report, "no JSON report. " + where)
        if expect.named:
            self.assertEqual(code, expect.exit_code, where)
            found = set()
            for result in report["results"]:
                if result["status"] not in ("PASSED", "SKIPPED"):
                    self.assertTrue(result.get("rules"), f"{result['check']} names no rule. " + where)
                    self.assertTrue(set(result["rules"]) <= CONTRACT_RULES, where)
                    found |= set(result["rules"])
            self.assertTrue(found & expect.named, f"no finding names {sorted(expect.named)}. " + where)
            return
        results = {r["check"]: r for r in report["results"]}
        for check in expect.checks:
            self.assertIn(check, self.checks, f"{check} is not a check of the validator")
        wrong = []
        for check in self.checks:
            result = results.get(check)
            if result is None:
                wrong.append(f"{check}: not reported")
                continue
            status, reason = result["status"], result.get("reason") or ""
            want_status, word, fields = expect.checks.get(check, ("PASSED", "", {}))
            # "FAILED|CRASHED": a heap the plug-in broke faults where its layout has it.
            if status not in want_status.split("|") or word not in reason:
                wrong.append(f"{check}: {status} {reason!r}, expected {want_status}"
                             + (f" naming {word!r}" if word else ""))
            for field, value in fields.items():
                if result.get(field) != value:
                    wrong.append(f"{check}: \"{field}\": {result.get(field)!r} in the JSON, "
                                 f"expected {value!r}")
            # A finding names the rules it breaks, each one written down in the contract.
            if status not in ("PASSED", "SKIPPED"):
                if not result.get("rules"):
                    wrong.append(f"{check}: {status} names no rule")
                for rule in result.get("rules") or []:
                    if rule not in CONTRACT_RULES:
                        wrong.append(f"{check}: rule {rule!r} is not in docs/interface.md")
        self.assertEqual(wrong, [], where)
        self.assertEqual(code, expect.exit_code, where)
        self.assertIn(closing_line(report["results"]), output, where)


def add_row_test(expect):
    name = os.path.splitext(os.path.basename(expect.plugin))[0]
    setattr(Validations, "test_" + name, lambda self: self.compare(expect))


# Every fault the table shows, before a run picks its rows: the table as a whole must reach every
# check that can fail.
ALL_FAULTS = list(FAULTS)

# VRM_SHARD=K/N runs the K-th of N shares of the rows, so that ctest spreads the table over the
# processors as N tests; each keeps its reports in a folder of its own.
SHARD = os.environ.get("VRM_SHARD", "")
def shard_of_each(rows, shards):
    """The shard (0 to shards - 1) of each row: the longest first, each to the shard with the
    fewest seconds so far (the first of those that tie), so that no shard waits on two of the
    long ones. Every shard works it out alike from the table alone."""
    load, shard_of = [0] * shards, {}
    for i in sorted(range(len(rows)), key=lambda i: (-rows[i].seconds, i)):
        least = min(range(shards), key=lambda k: (load[k], k))
        shard_of[i] = least
        load[least] += rows[i].seconds
    return [shard_of[i] for i in range(len(rows))]


def rows_of_shard(faults, passing, shard, shards):
    """The rows of FAULTS and of PASSING that shard K of N (from 1) validates."""
    rows = faults + passing
    mine = {i for i, k in enumerate(shard_of_each(rows, shards)) if k == shard - 1}
    return ([e for i, e in enumerate(faults) if i in mine],
            [e for i, e in enumerate(passing) if i + len(faults) in mine])


ALL_PASSING = list(PASSING)

if SHARD:
    shard, shards = (int(part) for part in SHARD.split("/"))
    assert 1 <= shard <= shards, f"VRM_SHARD={SHARD}: expected K/N with 1 <= K <= N"
    FAULTS, PASSING = rows_of_shard(FAULTS, PASSING, shard, shards)
    REPORTS = os.path.join(REPORTS, f"shard-{shard}-of-{shards}")

# VRM_FAULTY_ROWS=name,name runs those rows alone (when trying a fault planted in the validator).
if os.environ.get("VRM_FAULTY_ROWS"):
    chosen = set(os.environ["VRM_FAULTY_ROWS"].split(","))
    FAULTS = [e for e in FAULTS if os.path.splitext(os.path.basename(e.plugin))[0] in chosen]
    PASSING = [e for e in PASSING if os.path.splitext(os.path.basename(e.plugin))[0] in chosen]

for row in FAULTS + PASSING:
    add_row_test(row)


class Table(unittest.TestCase):
    def test_validator_is_built(self):
        self.assertTrue(os.path.exists(VALIDATE), f"{VALIDATE} is missing: build the validator")

    def test_the_shards_together_validate_every_row_once(self):
        # A row that no shard takes would never be validated, and nothing else would say so.
        for shards in (1, 2, 7, 16, len(ALL_FAULTS) + len(ALL_PASSING) + 1):
            with self.subTest(shards=shards):
                taken = []
                for shard in range(1, shards + 1):
                    faults, passing = rows_of_shard(ALL_FAULTS, ALL_PASSING, shard, shards)
                    taken += [e.plugin for e in faults + passing]
                self.assertEqual(sorted(taken), sorted(e.plugin for e in ALL_FAULTS + ALL_PASSING))
                self.assertEqual(len(taken), len(set(taken)))

    def test_every_check_that_can_fail_is_reached_by_a_fault(self):
        if not os.path.exists(VALIDATE):
            self.skipTest("no validator")
        if os.environ.get("VRM_FAULTY_ROWS"):
            self.skipTest("rows chosen by VRM_FAULTY_ROWS")
        if SHARD and not SHARD.startswith("1/"):
            self.skipTest(f"the whole table is judged by the first shard (VRM_SHARD={SHARD})")
        reached = {check for e in ALL_FAULTS for check in e.faults()}
        unreached = [c for c in listed_checks() if c not in reached and c not in NEVER_FAILED]
        self.assertEqual(unreached, [], "checks that no faulty plug-in shows failing")


if __name__ == "__main__":
    unittest.main(verbosity=2)
