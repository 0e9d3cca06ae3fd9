// Files by their Unicode names on Windows: paths arrive as UTF-8 (from a UTF-16 command
// line) and reach Windows as UTF-16, long ones with the \\?\ prefix, and every failure says
// Windows' own reason.
#pragma once

#include <cstdint>
#include <string>

#include "host/wide_text.h"  // Wide and Utf8, for the paths

// The absolute path, with \\?\ when it is too long for the ordinary routines.
std::wstring SystemPath(const std::string& utf8);
// An absolute path as the wide routines take it at any length: with \\?\ once it is too long
// for the ordinary form.
std::wstring LongForm(const std::wstring& absolute);
// "Access is denied. (Windows error 5)" for an error code of GetLastError.
std::string SystemErrorText(unsigned long code);

// One file opened for reading, whole pieces at a time.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  bool Open(const std::string& path, std::string& why);
  // Reads up to `size` bytes; 0 at the end. False with the reason on an error.
  bool Read(char* buffer, size_t size, size_t& got, std::string& why);
  uint64_t Size() const { return size_; }

 private:
  void* handle_ = nullptr;
  uint64_t size_ = 0;
};
