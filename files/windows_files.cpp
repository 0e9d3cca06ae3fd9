/*
 * Turns UTF-8 paths into wide ones and Windows error codes into text, and reads a file through a
 * raw handle. InputFile::Open passes its path through SystemPath, which makes it absolute and
 * leaves the question of length to LongForm. Open must succeed before Read is called, and both
 * report a failure through SystemErrorText.
 */
#include "files/windows_files.h"

#include <windows.h>

#include "host/wide_text.h"

std::wstring SystemPath(const std::string& utf8) {
  const std::wstring wide = Wide(utf8);
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  // The first call's size counts the ending null and the second call's does not, so the resize
  // drops it.
  std::wstring full(size, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
  full.resize(written);
  return LongForm(full);
}

std::wstring LongForm(const std::wstring& absolute) {
  if (absolute.size() < MAX_PATH || absolute.rfind(L"\\\\?\\", 0) == 0) return absolute;
  // A network path swaps its two leading backslashes for the prefix: \\server\share becomes
  // \\?\UNC\server\share.
  if (absolute.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = size ? Utf8(std::wstring(text, size)) : std::string();
  if (text) LocalFree(text);
  // System messages usually end in a full stop and a line break; trimmed, code 5 gives "Access is
  // denied (Windows error 5)".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "error";
  return message + " (Windows error " + std::to_string(code) + ")";
}

InputFile::~InputFile() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool InputFile::Open(const std::string& path, std::string& why) {
  HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = SystemErrorText(GetLastError());
    return false;
  }
  handle_ = file;
  LARGE_INTEGER size;
  // When the size cannot be read, size_ stays 0 and Open still succeeds.
  if (GetFileSizeEx(file, &size)) size_ = static_cast<uint64_t>(size.QuadPart);
  return true;
}

bool InputFile::Read(char* buffer, size_t size, size_t& got, std::string& why) {
  DWORD read = 0;
  if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &read, nullptr)) {
    why = SystemErrorText(GetLastError());
    return false;
  }
  got = read;
  return true;
}
