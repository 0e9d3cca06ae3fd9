/*
 * Replaces a file by writing the new content to a .partial file beside it and renaming that over
 * the target once both the write and the close have succeeded. A failure before the rename leaves
 * the target untouched.
 */
#include "tools/replay/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include "host/wide_text.h"
#endif

namespace {

// Paths in UTF-8; on Windows they may hold any character, so they go to the wide routines.
FILE* OpenForWriting(const std::string& path) {
#if defined(_WIN32)
  return _wfopen(Wide(path).c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

bool ReplaceFile(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  // Without this flag the move fails whenever the target already exists.
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

void RemoveFile(const std::string& path) {
#if defined(_WIN32)
  DeleteFileW(Wide(path).c_str());
#else
  std::remove(path.c_str());
#endif
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error) {
  const std::string temporary = path + ".partial";
  FILE* file = OpenForWriting(temporary);
  if (file == nullptr) {
    error = path + ": cannot write (" + std::strerror(errno) + ")";
    return false;
  }
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // The file is closed even after a short write, since it must not be open when it is renamed or
  // removed. Buffered bytes may reach the disk only here, so a failed close counts as a failed
  // write.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || !ReplaceFile(temporary, path)) {
    error = path + ": cannot write (" + std::strerror(errno) + ")";
    RemoveFile(temporary);
    return false;
  }
  return true;
}
