// attach.*: what the module's attach handler leaves in the record, before any host wrote it.
#include <windows.h>

#include <cstdio>

#include "host/chart_host.h"
#include "host/pe_image.h"
#include "host/plugin_module.h"
#include "host/wide_text.h"
#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"
#include "tools/validate/run_check.h"

namespace {

constexpr uint32_t RecordSize = 580;
constexpr int SlotWords = 144;

// Loads `path` as it is and reports what the record holds right after the load.
void ExpectFreshRecord(const std::string& path, Findings& findings, const std::string& which) {
  PluginModule module;
  std::string error;
  if (!LoadPluginModule(path, module, error)) {
    findings.Fail(error);
    return;
  }
  const uint32_t* record = module.Record;
  if (record[0] != RecordSize)
    findings.Fail(which + ": Size reads " + std::to_string(record[0]) + " after the load, expected 580");
  for (int word = 1; word <= SlotWords; ++word) {
    if (record[word] == 0) continue;
    const int slot = (word - 1) / 2;
    findings.Fail(which + ": the " + ((word - 1) % 2 == 0 ? "Routine" : "Context") + " of slot " +
                      std::to_string(slot) + " reads " + Hex(record[word]) + " after the load, expected 0",
                  "", {}, slot);
    break;
  }
  UnloadPluginModule(module);
}

CheckResult attach_reset(const CheckContext& context) {
  Findings findings;
  ExpectFreshRecord(context.plugin, findings, "the file as it is");
  return findings.Result();
}

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

CheckResult attach_reset_patched(const CheckContext& context) {
  const std::string bytes = ReadWholeFile(context.plugin);
  PeImage image;
  std::string error;
  Findings findings;
  if (!ParsePeFile(bytes, image, error)) {
    findings.Fail(error);
    return findings.Result();
  }
  uint32_t recordRva = 0;
  for (const PeExport& entry : image.exports)
    if (entry.name == "IntrfProcsRec") recordRva = entry.rva;
  const uint32_t offset = image.FileOffset(recordRva);
  const PeSection* section = image.SectionOf(recordRva);
  if (recordRva == 0 || offset == 0 || section == nullptr ||
      recordRva - section->rva + RecordSize > section->fileSize)
    return Findings::Skip("the record has no initial data in the file (it is zero-filled data), nothing to patch");
  std::string patched = bytes;
  for (uint32_t i = 0; i < RecordSize; ++i) patched[offset + i] = static_cast<char>(0xA5);

  // Under the same file name, in a folder of its own, so that nothing else changes.
  const std::wstring folder = TemporaryPath(L"-patched");
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::string copy = Utf8(folder) + "\\" + FileName(context.plugin);
  HANDLE file = CreateFileW(Wide(copy).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  const bool ok = file != INVALID_HANDLE_VALUE &&
                  WriteFile(file, patched.data(), static_cast<DWORD>(patched.size()), &written, nullptr) &&
                  written == patched.size();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!ok) {
    RemoveDirectoryW(folder.c_str());
    return CheckResult{Status::Error, "the validator cannot write its patched copy " + copy, "", {}, {}, 0};
  }
  ExpectFreshRecord(copy, findings, "a copy whose record starts as 0xA5 bytes");
  DeleteFileW(Wide(copy).c_str());
  RemoveDirectoryW(folder.c_str());
  return findings.Result();
}

CheckResult attach_unload(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    // Unloaded at once, after Init alone, and after a session: a host unloads at any of them.
    host.Load();
    host.Unload();
    host.Load();
    host.Init();
    host.Unload();
    host.Load();
    ExerciseEntryPoints(host);
    host.Unload();
    Findings findings;
    for (const std::string& fault : host.unloadFaults) findings.Fail(fault, "module entry");
    return findings.Result();
  });
}

// Threads of the host's started and ended around a session, and the unload: the loader calls
// the module entry for each through the host's wrapper, which notes what it returns, removes
// and keeps; the record after each thread's notifications is compared with what the host
// wrote; a fault meanwhile, which the loader swallows, is noted.
CheckResult attach_notifications(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    host.StartAndEndThread();
    host.Init();
    host.StartAndEndThread();
    ExerciseEntryPoints(host);
    host.StartAndEndThread();
    host.Unload();
    Findings findings;
    for (const ValidationHost::EntryBreach& breach : host.entryBreaches)
      findings.Fail(Rule{breach.rule.c_str()}, breach.text, "module entry");
    for (const std::string& fault : host.threadNotificationFaults) findings.Fail(Rule{"attach.no_fault"}, fault, "module entry");
    return findings.Result();
  });
}

}  // namespace

void AddAttachChecks(std::vector<Check>& checks) {
  checks.push_back({"attach.reset", "after the load, Size is 580 and every slot is 0", "attach.reset", &attach_reset});
  checks.push_back({"attach.reset_patched", "the same from a copy of the file whose record's initial data is not zero", "attach.reset", &attach_reset_patched});
  checks.push_back({"attach.notifications", "threads of the host's started and ended, and the unload: the module entry returns 1 for every reason, removes its 12 bytes, keeps EBX, ESI, EDI and EBP, leaves the record as it is and does not fault (its TLS callbacks neither)", "attach.success attach.no_fault abi.stack_bytes abi.callee_saved", &attach_notifications});
  checks.push_back({"attach.unload", "right after the load, after Init alone and after a session, the module unloads without a fault in its detach handler (which the loader would swallow)", "attach.unload", &attach_unload});
}
