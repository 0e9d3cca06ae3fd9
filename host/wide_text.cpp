/*
 * Converts text between UTF-8 and UTF-16 by calling the Windows conversion twice: first to
 * measure, then to fill a string of that size.
 */
#include "host/wide_text.h"

#include <windows.h>

std::wstring Wide(const std::string& text) {
  // The conversion call rejects a zero length, so empty text returns before it.
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // With the input length given explicitly, no terminator is counted: the two bytes of "é" make
  // length 1.
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return wide;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  // Sized in bytes: "€", one UTF-16 unit, needs 3.
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], length,
                      nullptr, nullptr);
  return utf8;
}
