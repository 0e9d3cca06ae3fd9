#include "indicator/line_removal.h"

#include <cstdlib>
#include <cstring>

#include "indicator/parameters.h"
#include "plugin/entry_points.h"
#include "plugin/host_calls.h"

// Initial data, not set by code: the load itself is what starts it at -1.
int32_t LastTimeframe = -1;
char LastPrefix[LinePrefixSize];
int32_t LastPrefixHour = -1, LastPrefixMinute = -1;

static_assert(sizeof(long) == 4, "strtol must saturate at the 32-bit limits");

namespace {

// The day number after the prefix, as the standard conversion (strtol) reads it: white space,
// a sign, digits up to the first non-digit, 0 when there are none, saturating at the 32-bit
// limits. Done here rather than through the runtime: a prune reads it for every line.
int32_t DaySuffix(const char* suffix) {
  const char* at = suffix;
  while (*at == ' ' || (*at >= '\t' && *at <= '\r')) ++at;
  const bool negative = *at == '-';
  if (*at == '-' || *at == '+') ++at;
  // The magnitude up to 2^31, where either limit is reached; digits beyond change nothing.
  const uint32_t limit = negative ? 2147483648u : 2147483647u;
  uint32_t value = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    const uint32_t digit = static_cast<uint32_t>(*at - '0');
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  return negative ? static_cast<int32_t>(0u - value) : static_cast<int32_t>(value);
}

// Whether `name` begins with the `length` characters of `prefix`, byte for byte; a name that
// ends first does not. Most names differ at their first byte.
bool BeginsWith(const char* name, const char* prefix, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (name[i] != prefix[i]) return false;
  return true;
}

// A name that begins as the prefix does: deleted if it has the whole prefix, unless the prune
// form keeps its day. Out of the walk's own code, which runs for every object of the chart,
// the user's too, and so keeps to the call and a first byte that nearly always differs.
[[gnu::noinline]] void DeleteIfLineOf(const char* name, const char* prefix, size_t length, int32_t keepFromDay) {
  if (!BeginsWith(name, prefix, length)) return;
  if (keepFromDay >= 0 && DaySuffix(name + length) >= keepFromDay) return;
  // The very text the host lent us: it is valid until this call, and no copy is needed.
  HostDeleteObject(name);
}

}  // namespace

void DeleteLinesByPrefix(const char* prefix, int32_t keepFromDay) {
  const size_t length = std::strlen(prefix);
  if (length == 0) return;
  int32_t count = 0;
  if (!HostObjectCount(count)) return;
  // Downwards, because deleting the object at index i leaves every lower index in place, so
  // the walk neither skips nor revisits an object while it deletes.
  for (int32_t i = count - 1; i >= 0; --i) {
    const char* name = HostObjectNameAt(i);
    if (name == nullptr || name[0] != prefix[0]) continue;
    DeleteIfLineOf(name, prefix, length, keepFromDay);
  }
}

[[gnu::noinline]] void RememberPrefix(int32_t hour, int32_t minute) {
  char prefix[LinePrefixSize];
  const int length = FormatLinePrefix(prefix, hour, minute);
  std::memcpy(LastPrefix, prefix, static_cast<size_t>(length) + 1);
  LastPrefixHour = hour;
  LastPrefixMinute = minute;
}

// After the user changed parameters: remove the lines of the time of day the last Calculate
// drew, then those of the new time of day, and forget the period so that the next Calculate
// starts afresh. The lines for the new values come from the next Calculate calls.
void VRM_STDCALL OnParamsChange() {
  DeleteLinesByPrefix(LastPrefix, DeleteEverything);
  char prefix[LinePrefixSize];
  FormatLinePrefix(prefix, Hour, Minute);
  DeleteLinesByPrefix(prefix, DeleteEverything);
  LastTimeframe = -1;
  LastPrefix[0] = '\0';
  LastPrefixHour = -1;
}
