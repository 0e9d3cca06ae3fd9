// Formats the names with std::to_chars rather than snprintf, which takes the runtime's locale
// and its whole formatting machinery for two numbers. The texts are exactly "VRM_%02d_%02d_"
// and "%s%d".
#include "indicator/line_names.h"

#include <charconv>
#include <cstring>

namespace {

// "%02d": at least two characters, a single digit gets a leading zero; a negative number
// already has two characters with its sign, so it gets none.
char* AppendTwoDigits(char* out, char* end, int32_t value) {
  if (value >= 0 && value <= 9) {
    *out++ = '0';
    *out++ = static_cast<char>('0' + value);
    return out;
  }
  return std::to_chars(out, end, value).ptr;
}

}  // namespace

int FormatLinePrefix(char (&prefix)[LinePrefixSize], int32_t hour, int32_t minute) {
  char* end = prefix + LinePrefixSize - 1;  // room for the terminator
  char* out = prefix;
  std::memcpy(out, "VRM_", 4);
  out = AppendTwoDigits(out + 4, end, hour);
  *out++ = '_';
  out = AppendTwoDigits(out, end, minute);
  *out++ = '_';
  *out = '\0';
  return static_cast<int>(out - prefix);
}

void FormatLineName(char (&name)[LineNameSize], const char* prefix, int32_t day) {
  char* end = name + LineNameSize - 1;
  const size_t length = strnlen(prefix, LinePrefixSize - 1);
  std::memcpy(name, prefix, length);
  char* out = std::to_chars(name + length, end, day).ptr;
  *out = '\0';
}
