#include "files/output_files.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>

#include <windows.h>

#include "files/windows_files.h"

namespace {

// --- Which file a path names -------------------------------------------------------------

// A file that exists is known by its volume and its index there, whatever the spelling that
// reached it (a link, a linked folder, a short name, "\\?\"). A file still to be made is
// known by the identity of its folder and its name, which Windows compares without regard to
// case.
struct FileIdentity {
  bool exists = false;        // the path names an existing file: volume and index are its own
  bool folderKnown = false;   // a new file in an existing folder: volume and index are the folder's
  DWORD volume = 0;
  uint64_t index = 0;
  std::wstring name;          // a new file's name in its folder
  std::wstring path;          // absolute; compared only when neither identity is known
};

bool OpenIdentity(const std::wstring& path, DWORD& volume, uint64_t& index) {
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  if (known) {
    volume = info.dwVolumeSerialNumber;
    index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  CloseHandle(file);
  return known;
}

// The folder part of an absolute path, as the wide routines open it ("C:\" keeps its
// backslash), and the name after it.
void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& name) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    folder.clear(), name = path;
    return;
  }
  folder = path.substr(0, slash);
  if (!folder.empty() && folder.back() == L':') folder += L'\\';
  name = path.substr(slash + 1);
}

FileIdentity Identify(const std::string& path) {
  FileIdentity id;
  id.path = SystemPath(path);
  if (OpenIdentity(id.path, id.volume, id.index)) {
    id.exists = true;
    return id;
  }
  std::wstring folder;
  SplitPath(id.path, folder, id.name);
  id.folderKnown = !folder.empty() && !id.name.empty() && OpenIdentity(folder, id.volume, id.index);
  return id;
}

// Names as Windows compares them: ordinal, case folded by its own table.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool Same(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists || b.exists) return a.exists && b.exists && a.volume == b.volume && a.index == b.index;
  if (a.folderKnown && b.folderKnown) return a.volume == b.volume && a.index == b.index && SameName(a.name, b.name);
  return SameName(a.path, b.path);
}

// --- Temporary files -------------------------------------------------------------------

// Temporaries have short names of their own, whatever the target's name: "~vrm-PID-START-N.tmp",
// the process id and the low 32 bits of its start time in milliseconds, so that a later run
// can tell a temporary of a run that is gone (killed, or its machine lost power) from one of
// a run still writing, and remove only the first.
constexpr wchar_t TemporaryPrefix[] = L"~vrm-";

uint32_t StartStamp(const FILETIME& created) {
  const uint64_t ticks = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return static_cast<uint32_t>(ticks / 10000);
}

uint32_t OwnStartStamp() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return StartStamp(created);
}

std::wstring TemporaryName(unsigned serial) {
  wchar_t name[64];
  std::swprintf(name, 64, L"%ls%lx-%lx-%x.tmp", TemporaryPrefix, static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long>(OwnStartStamp()), serial);
  return name;
}

// Parses a name made by TemporaryName.
bool ParseTemporaryName(const std::wstring& name, DWORD& process, uint32_t& stamp) {
  unsigned long pid = 0, start = 0;
  unsigned serial = 0;
  wchar_t tail[8] = {};
  if (std::swscanf(name.c_str(), L"~vrm-%lx-%lx-%x%7ls", &pid, &start, &serial, tail) != 4) return false;
  if (std::wcscmp(tail, L".tmp") != 0) return false;
  process = static_cast<DWORD>(pid), stamp = static_cast<uint32_t>(start);
  return true;
}

// Whether the run that made a temporary may still be writing it. Unsure counts as yes.
bool RunMayBeAlive(DWORD process, uint32_t stamp) {
  HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  if (handle == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  FILETIME created, exited, kernel, user;
  bool alive = true;
  if (GetExitCodeProcess(handle, &code) && code != STILL_ACTIVE) alive = false;
  else if (GetProcessTimes(handle, &created, &exited, &kernel, &user) && StartStamp(created) != stamp)
    alive = false;  // the process id was given to another process since
  CloseHandle(handle);
  return alive;
}

// A run writes its temporaries and renames them within seconds. One untouched for an hour is
// left over, whatever the process table says; a younger one may be another machine's run
// writing into a shared folder, or a run under another Wine prefix, whose processes this
// one cannot see.
constexpr uint64_t LeftOverAfter = 3600ull * 10000000;  // in 100-ns units

bool LongUntouched(const FILETIME& written) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t at = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  const uint64_t current = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return current > at && current - at >= LeftOverAfter;
}

// Removes the temporaries in `folder` that runs which are gone left behind. Each is a
// complete copy of an output or of an earlier file, never the only copy of anything: the
// targets are replaced in one step each, so a target is always whole.
void RemoveLeftTemporaries(const std::wstring& folder) {
  std::wstring pattern = folder;
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  const std::wstring base = pattern;
  pattern += TemporaryPrefix;
  pattern += L"*.tmp";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    DWORD process = 0;
    uint32_t stamp = 0;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (!ParseTemporaryName(found.cFileName, process, stamp)) continue;
    if (!LongUntouched(found.ftLastWriteTime)) continue;
    if (RunMayBeAlive(process, stamp)) continue;  // this run too: its own are in use
    DeleteFileW(LongForm(base + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// --- Writing ------------------------------------------------------------------------

struct Target {
  const OutputFile* output;
  std::wstring path;       // the target, absolute
  std::wstring folder;
  std::wstring temporary;  // the new content, complete once written
  std::wstring backup;     // a second name (or a copy) of the file it replaces, for putting it back
  bool existed = false;
  bool replaced = false;
};

std::string CannotWrite(const Target& target, const std::string& why) {
  return target.output->target.path + ": cannot write: " + why;
}

// What can be known of a target before anything is written: a folder, a read-only file or a
// missing folder never gets as far as a rename.
bool CheckTarget(const std::string& typed, const std::wstring& path, std::string& error) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;  // a new file
    error = typed + ": cannot write: " + SystemErrorText(code);
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = typed + ": cannot write: this is a folder; name a file in it";
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    error = typed + ": cannot write: the file is read-only; it is left as it is";
    return false;
  }
  return true;
}

bool WriteTemporary(Target& target, unsigned& serial, std::string& error) {
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 1000 && file == INVALID_HANDLE_VALUE; ++attempt) {
    target.temporary = LongForm(target.folder + (target.folder.back() == L'\\' ? L"" : L"\\") + TemporaryName(serial++));
    file = CreateFileW(target.temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = CannotWrite(target, SystemErrorText(GetLastError()));
    target.temporary.clear();
    return false;
  }
  DWORD code = 0;
  auto sink = [&](const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      DWORD written = 0;
      const DWORD piece = static_cast<DWORD>(std::min<size_t>(size - done, 1 << 24));
      if (!WriteFile(file, data + done, piece, &written, nullptr) || written == 0) {
        code = GetLastError();
        if (code == 0) code = ERROR_WRITE_FAULT;
        return false;
      }
      done += written;
    }
    return true;
  };
  const OutputFile& output = *target.output;
  if (!(output.write ? output.write(sink) : sink(output.content.data(), output.content.size())) && code == 0)
    code = ERROR_WRITE_FAULT;
  // On the disk before it replaces anything: a target is never replaced by a file that a
  // power cut would leave empty.
  if (code == 0 && !FlushFileBuffers(file)) code = GetLastError();
  if (!CloseHandle(file) && code == 0) code = GetLastError();
  if (code != 0) {
    error = CannotWrite(target, SystemErrorText(code));
    return false;
  }
  return true;
}

// Keeps the file that a target holds under a second name, so that it can be put back: a hard
// link where the volume has them (nothing is copied), else a copy.
bool KeepEarlier(Target& target, unsigned& serial, std::string& error) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    target.backup = LongForm(target.folder + (target.folder.back() == L'\\' ? L"" : L"\\") + TemporaryName(serial++));
    if (CreateHardLinkW(target.backup.c_str(), target.path.c_str(), nullptr)) return true;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) continue;
    if (CopyFileW(target.path.c_str(), target.backup.c_str(), TRUE)) return true;
    code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) continue;
    error = CannotWrite(target, "cannot keep the earlier file while replacing it: " + SystemErrorText(code));
    break;
  }
  target.backup.clear();
  return false;
}

// Puts back what the replaced targets held, newest replacement first. A target that cannot
// be put back keeps its earlier content in the backup, which is then left in place and named.
void PutBack(std::vector<Target>& targets, std::string& error) {
  for (auto target = targets.rbegin(); target != targets.rend(); ++target) {
    if (!target->replaced) continue;
    bool back;
    if (target->existed)
      back = MoveFileExW(target->backup.c_str(), target->path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    else
      back = DeleteFileW(target->path.c_str()) != 0;
    if (back) {
      target->backup.clear();
      continue;
    }
    error += "; " + target->output->target.path + " could not be put back (" + SystemErrorText(GetLastError()) + ")";
    if (target->existed) {
      error += ", its earlier content is in " + Utf8(target->backup);
      target->backup.clear();  // kept
    }
  }
}

}  // namespace

bool CheckOutputPaths(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs,
                      std::string& error) {
  std::vector<FileIdentity> inputIds, outputIds;
  for (const NamedPath& input : inputs) inputIds.push_back(Identify(input.path));
  for (size_t i = 0; i < outputs.size(); ++i) {
    const NamedPath& output = outputs[i];
    if (output.path == "-") {
      for (size_t j = 0; j < i; ++j)
        if (outputs[j].path == "-") {
          error = output.option + " -: " + outputs[j].option + " writes to standard output already";
          return false;
        }
      outputIds.emplace_back();
      continue;
    }
    const FileIdentity id = Identify(output.path);
    for (size_t j = 0; j < inputs.size(); ++j)
      if (Same(id, inputIds[j])) {
        error = output.option + " " + output.path + ": this is the " + inputs[j].option + " file " +
                inputs[j].path + "; refusing to write over it";
        return false;
      }
    for (size_t j = 0; j < i; ++j)
      if (outputs[j].path != "-" && Same(id, outputIds[j])) {
        error = output.option + " " + output.path + ": the same file as " + outputs[j].option + " " +
                outputs[j].path + "; give each output its own file";
        return false;
      }
    outputIds.push_back(id);
  }
  return true;
}

bool CheckOutputTargets(const std::vector<NamedPath>& outputs, std::string& error) {
  for (const NamedPath& output : outputs)
    if (output.path != "-" && !CheckTarget(output.path, SystemPath(output.path), error)) return false;
  return true;
}

bool WriteOutputs(const std::vector<OutputFile>& outputs, std::string& error, std::FILE* standardOutput) {
  std::vector<Target> targets;
  for (const OutputFile& output : outputs) {
    if (output.target.path == "-") continue;
    Target target;
    target.output = &output;
    target.path = SystemPath(output.target.path);
    std::wstring name;
    SplitPath(target.path, target.folder, name);
    targets.push_back(target);
  }
  // Every target is checked before any temporary is made.
  for (const Target& target : targets)
    if (!CheckTarget(target.output->target.path, target.path, error)) return false;
  for (const Target& target : targets) RemoveLeftTemporaries(target.folder);

  unsigned serial = 0;
  auto removeTemporaries = [&] {
    for (Target& target : targets) {
      if (!target.temporary.empty()) DeleteFileW(target.temporary.c_str());
      if (!target.backup.empty()) DeleteFileW(target.backup.c_str());
      target.temporary.clear(), target.backup.clear();
    }
  };
  // Every output complete beside its target before the first one replaces anything: a full
  // disk or a folder that cannot be written stops the run here, with every target as it was.
  for (Target& target : targets)
    if (!WriteTemporary(target, serial, error)) {
      removeTemporaries();
      return false;
    }
  // Now they replace their targets, one step each. The earlier file of every target but the
  // last is kept under a second name until all are in place, so that a failing step puts back
  // what the steps before it replaced.
  for (size_t i = 0; i < targets.size(); ++i) {
    Target& target = targets[i];
    target.existed = GetFileAttributesW(target.path.c_str()) != INVALID_FILE_ATTRIBUTES;
    bool ok = !(target.existed && i + 1 < targets.size()) || KeepEarlier(target, serial, error);
    if (ok && !MoveFileExW(target.temporary.c_str(), target.path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = CannotWrite(target, SystemErrorText(GetLastError()));
      ok = false;
    }
    if (!ok) {
      bool anyReplaced = false;
      for (const Target& t : targets) anyReplaced = anyReplaced || t.replaced;
      if (anyReplaced) error += "; the outputs written before it are put back as they were";
      PutBack(targets, error);
      removeTemporaries();
      return false;
    }
    target.temporary.clear();
    target.replaced = true;
  }
  removeTemporaries();  // the backups
  for (const OutputFile& output : outputs) {
    if (output.target.path != "-") continue;
    auto sink = [&](const char* data, size_t size) { return std::fwrite(data, 1, size, standardOutput) == size; };
    const bool written = output.write ? output.write(sink) : sink(output.content.data(), output.content.size());
    if (!written || std::fflush(standardOutput) != 0) {
      error = output.target.option + " -: cannot write to standard output";
      return false;
    }
  }
  return true;
}
