// loading.*: the module loaded and called as Windows and real hosts load and call it: loaded
// again, relocated, entered with a stack aligned only to 4, called from other threads. Each
// must give the same host calls as the plain case.
#include <windows.h>

#include <cstdio>

#include "host/pe_image.h"
#include "host/plugin_module.h"
#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

// Each check here takes one session's host calls as a baseline, changes a single condition (a
// reload, the base address, the stack alignment, the calling thread) and compares a second session
// with the first; an empty FirstDifference means they agree. SessionLog clears the host's log,
// objects and parameters before it runs the entry points, so that nothing of an earlier session
// shows up in the next. The module's own state is renewed separately: the checks call Unload and
// Load between sessions, and set the changed condition after that Load.
std::vector<std::string> SessionLog(ValidationHost& host) {
  host.ClearLog();
  host.objects.clear();
  host.parameters.clear();
  ExerciseEntryPoints(host);
  return host.Log();
}

// Eight hex digits, zero-padded; unsigned long has 32 bits on Windows, so the text takes 11 of the
// 16 bytes with its terminator.
std::string AddressText(uintptr_t value) {  // "0x013E0000"
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

CheckResult loading_reload(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    const std::vector<std::string> first = SessionLog(host);
    // A copy of words 1 to 144 of the record, taken while the module is still loaded; word 0 is
    // left out. written[0] is therefore Record[1], and written[143] is Record[144].
    const std::vector<uint32_t> written(host.Module().Record + 1, host.Module().Record + 145);
    host.Unload();
    Findings findings;
    // Loaded again, before this host writes anything: the slots as the load left them. A
    // module that stayed in memory (pinned) still holds what this host wrote the first time.
    {
      PluginModule module;
      std::string error;
      if (!LoadPluginModule(context.plugin, module, error)) {
        findings.Fail("loaded again: " + error);
        return findings.Result();
      }
      int kept = 0;
      // A word the host left at zero proves nothing, since a fresh record may hold zero there too;
      // only nonzero words that came back unchanged are counted.
      for (size_t word = 0; word < written.size(); ++word)
        kept += written[word] != 0 && module.Record[1 + word] == written[word];
      if (kept > 0)
        findings.Fail("unloaded and loaded again, " + std::to_string(kept) +
                      " halves of the record's slots still hold what the host wrote before: the module stayed "
                      "in memory instead of starting fresh");
      // Released before the host loads the module once more, so that the session below starts from
      // a new load and not from this one.
      UnloadPluginModule(module);
    }
    host.Load();
    const std::string difference = FirstDifference(first, SessionLog(host), "at the first load", "after a reload");
    if (!difference.empty()) findings.Fail("loaded again, the module did not start fresh: " + difference);
    return findings.Result();
  });
}

CheckResult loading_relocated(const CheckContext& context) {
  return RunGuarded([&] {
    PeImage image;
    std::string error;
    Findings findings;
    // The file is parsed before anything is loaded, so that a module without relocations gets that
    // reason and not a mere load error.
    if (!ParsePeFile(ReadWholeFile(context.plugin), image, error)) {
      findings.Fail(error);
      return findings.Result();
    }
    if (!image.relocatable) {
      findings.Fail("the module has no base relocations: Windows cannot load it when its preferred base " +
                    AddressText(image.imageBase) + " is taken, as address-space layout randomisation often leaves it");
      return findings.Result();
    }
    ValidationHost host(context);
    host.Load();
    // Read before Unload. The first load need not be at the preferred base either, so the report
    // names both actual addresses.
    const uintptr_t firstBase = host.Base();
    const std::vector<std::string> plain = SessionLog(host);
    host.Unload();
    host.Load(true);
    const uintptr_t movedBase = host.Base();
    const std::string difference = FirstDifference(plain, SessionLog(host), "at " + AddressText(firstBase), "at " + AddressText(movedBase));
    if (!difference.empty()) findings.Fail("relocated, the module behaves differently: " + difference);
    // Landing on the preferred base is no failure, but the note tells the reader that this run did
    // not test relocation.
    if (movedBase == host.PreferredBase())
      findings.Note("Windows loaded it at its preferred base " + AddressText(movedBase) + " all the same");
    else
      findings.Note("preferred base " + AddressText(host.PreferredBase()) + ", loaded at " + AddressText(movedBase));
    return findings.Result();
  });
}

CheckResult loading_stack_alignment(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    const std::vector<std::string> aligned = SessionLog(host);
    Findings findings;
    // The baseline stands at 0 modulo 16, so these are the three other positions a stack aligned
    // to 4 can have.
    for (uint32_t alignment : {4u, 8u, 12u}) {
      NoteStage("stack at " + std::to_string(alignment) + " modulo 16");
      // A new load for each alignment, so that state left by the session at 4 cannot show up as a
      // difference at 8.
      host.Unload();
      host.Load();
      host.alignment = alignment;
      const std::string difference = FirstDifference(aligned, SessionLog(host), "with the stack aligned to 16",
                                                     "at " + std::to_string(alignment) + " modulo 16");
      // No early return: a difference at one alignment does not keep the others from being tried
      // and reported.
      if (!difference.empty()) findings.Fail(difference);
    }
    NoteStage("");
    return findings.Result();
  });
}

CheckResult loading_threads(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    const std::vector<std::string> sameThread = SessionLog(host);
    host.Unload();
    host.Load();
    // Set after Load, so both sessions start from a module loaded in the same way and only the
    // calls into it change threads.
    host.onOtherThread = true;
    Findings findings;
    const std::string difference = FirstDifference(sameThread, SessionLog(host), "on the loading thread",
                                                   "each call on a thread of its own");
    if (!difference.empty()) findings.Fail(difference);
    return findings.Result();
  });
}

}  // namespace

void AddLoadingChecks(std::vector<Check>& checks) {
  checks.push_back({"loading.reload", "unloaded and loaded again, the module starts fresh: the same host calls", "attach.reset attach.unload", &loading_reload});
  checks.push_back({"loading.relocated", "loaded away from its preferred base: the same host calls", "module.dll", &loading_relocated});
  checks.push_back({"loading.stack_alignment", "entry points entered with the stack at 4, 8 and 12 modulo 16: the same host calls", "abi.stack_alignment", &loading_stack_alignment});
  checks.push_back({"loading.threads", "entry points called from other threads, with threads starting and ending around them: the same host calls", "entry.order", &loading_threads});
}
