#include "files/output_files.h"

#include <cstdio>
#include <cwctype>

#include <windows.h>

#include "files/windows_files.h"

namespace {

struct FileIdentity {
  bool exists = false;
  DWORD volume = 0;
  uint64_t index = 0;
  std::wstring path;  // absolute, folded to lower case: Windows names ignore case
};

FileIdentity Identify(const std::string& path) {
  FileIdentity id;
  id.path = SystemPath(path);
  for (wchar_t& c : id.path) c = static_cast<wchar_t>(std::towlower(c));
  HANDLE file = CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info)) {
    id.exists = true;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  CloseHandle(file);
  return id;
}

bool Same(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists && b.exists) return a.volume == b.volume && a.index == b.index;
  return a.path == b.path;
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

bool WriteOutputs(const std::vector<OutputFile>& outputs, std::string& error) {
  std::vector<std::wstring> temporaries(outputs.size());
  auto removeTemporaries = [&] {
    for (const std::wstring& temporary : temporaries)
      if (!temporary.empty()) DeleteFileW(temporary.c_str());
  };
  for (size_t i = 0; i < outputs.size(); ++i) {
    const OutputFile& output = outputs[i];
    if (output.target.path == "-") continue;
    const std::wstring target = SystemPath(output.target.path);
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
      temporaries[i] = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(attempt) + L".tmp";
      file = CreateFileW(temporaries[i].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
      error = output.target.path + ": cannot write: " + SystemErrorText(GetLastError());
      temporaries[i].clear();
      removeTemporaries();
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
    if (output.write) output.write(sink);
    else sink(output.content.data(), output.content.size());
    if (!CloseHandle(file) && code == 0) code = GetLastError();
    if (code != 0) {
      error = output.target.path + ": cannot write: " + SystemErrorText(code);
      removeTemporaries();
      return false;
    }
  }
  // Every output is complete: now they replace their targets.
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].target.path == "-") continue;
    if (!MoveFileExW(temporaries[i].c_str(), SystemPath(outputs[i].target.path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = outputs[i].target.path + ": cannot write: " + SystemErrorText(GetLastError());
      removeTemporaries();
      return false;
    }
    temporaries[i].clear();
  }
  for (const OutputFile& output : outputs) {
    if (output.target.path != "-") continue;
    auto sink = [](const char* data, size_t size) { return std::fwrite(data, 1, size, stdout) == size; };
    const bool written = output.write ? output.write(sink) : sink(output.content.data(), output.content.size());
    if (!written || std::fflush(stdout) != 0) {
      error = output.target.option + " -: cannot write to standard output";
      return false;
    }
  }
  return true;
}
