/*
 * Turns check results into text: a console line per check, a closing count, a JSON document and a
 * JUnit XML document, each returned as a string for the caller to write. The formats take their
 * rule ids from BrokenRules and their totals from Summarise, so they agree on what a result breaks
 * and how it counts. The JSON and XML builders escape only what their syntax needs and pass bytes
 * from 0x80 up unchanged, so texts must already be valid UTF-8, which is what ReportText produces.
 * No state is kept between calls.
 */
#include "tools/validate/report.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

#include "host/pe_image.h"

namespace {

// Returns the text with its surrounding quotes. The loop reads unsigned chars because a signed
// byte of 0x80 or more would be negative, pass the `c < 0x20` test and break up UTF-8 sequences.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The separator goes before each item but the first, so an empty list gives [] and there is no
// trailing comma, which JSON forbids.
std::string JsonList(const std::vector<std::string>& items) {
  std::string list = "[";
  for (size_t i = 0; i < items.size(); ++i) list += (i == 0 ? "" : ", ") + JsonText(items[i]);
  return list + "]";
}

// Escapes both kinds of quote as well, so the result fits an attribute value and element text
// alike; JunitReport uses one escaped message for both.
std::string XmlText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // XML 1.0 allows no other control characters, not even as references.
        if (c < 0x20 && c != '\n' && c != '\t' && c != '\r') out += '?';
        else out += static_cast<char>(c);
    }
  }
  return out;
}

// `format` must take exactly one double; the text is cut at 31 characters.
std::string Number(double value, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The length of the valid UTF-8 sequence at `at`, 0 when there is none: no overlong forms,
// no surrogates, nothing above U+10FFFF.
size_t Utf8Sequence(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length;
  uint32_t code;
  // C0 and C1 are left out because they could only begin overlong two-byte forms, and leads above
  // F4 because they would exceed U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
  else return 0;
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC, the
    // euro sign.
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // The range of lead bytes does not settle these cases: E0 80 80 would decode to 0, an overlong
  // form, and F4 90 80 80 to 0x110000. U+FFFE and U+FFFF are well-formed UTF-8, but XML 1.0 does
  // not allow them.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
    return 0;
  return length;
}

// Reads one byte in the ANSI code page and returns it as UTF-8: under Windows-1252, E9 becomes C3
// A9. What has no printable reading comes back as an escape such as \x81.
std::string AnsiByte(unsigned char byte) {
  const char in = static_cast<char>(byte);
  wchar_t wide[2] = {};
  char out[8] = {};
  // With MB_ERR_INVALID_CHARS a byte that is no character by itself, such as the lead byte of a
  // double-byte code page, fails here rather than turning into a substitute character.
  const int got = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &in, 1, wide, 2);
  const int made = got == 1 ? WideCharToMultiByte(CP_UTF8, 0, wide, 1, out, sizeof out, nullptr, nullptr) : 0;
  if (made <= 0 || wide[0] < 0x20 || (wide[0] >= 0x7F && wide[0] < 0xA0)) {
    std::snprintf(out, sizeof out, "\\x%02X", byte);
    return out;
  }
  return std::string(out, static_cast<size_t>(made));
}

}  // namespace

// Works through the bytes in order: control characters first, then valid UTF-8, then the ANSI
// reading for what is left. Line breaks and tabs are escaped too, so a text stays on one line:
// "a", 0x0A, "b" becomes a\x0Ab.
std::string ReportText(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
      ++i;
      continue;
    }
    const size_t length = Utf8Sequence(bytes, i);
    // Only one byte is consumed, so a valid sequence right after a stray byte is still recognised.
    if (length == 0) {
      out += AnsiByte(c);
      ++i;
      continue;
    }
    // C1 control characters are valid UTF-8 but no text: shown like the others.
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes[i + 1]));
      out += escaped;
    } else {
      out.append(bytes, i, length);
    }
    i += length;
  }
  return out;
}

// The order matters: rules the result names itself win over the unknown-slot rule, and that wins
// over the rules of the check. Status::Error gives nothing, as it reports a fault of the validator
// and not a broken rule.
std::string BrokenRules(const NamedResult& named) {
  const Status status = named.result.status;
  if (status == Status::Passed || status == Status::Skipped || status == Status::Error) return "";
  if (!named.result.rules.empty()) return named.result.rules;
  // A call into one of the slots the interface does not describe, whatever the check.
  if (status == Status::Unsupported) return "record.unknown_slots";
  return named.proves;
}

// Each result adds to exactly one counter, so the counters together equal the number of results. A
// new Status needs a case here, or its results vanish from the totals.
Summary Summarise(const std::vector<NamedResult>& results) {
  Summary summary;
  for (const NamedResult& named : results) {
    switch (named.result.status) {
      case Status::Passed: ++summary.passed; break;
      case Status::Warning: ++summary.warnings; break;
      case Status::Failed: ++summary.failed; break;
      case Status::Skipped: ++summary.skipped; break;
      case Status::Crashed: ++summary.crashed; break;
      case Status::Timeout: ++summary.timeout; break;
      case Status::Unsupported: ++summary.unsupported; break;
      case Status::Error: ++summary.errors; break;
    }
  }
  return summary;
}

std::string ReportLine(const NamedResult& named) {
  char head[128];
  // Pads status and check name to fixed widths so that the lines align in columns; a longer name
  // pushes the rest to the right.
  std::snprintf(head, sizeof head, "%-12s %-27s %6.0f ms", StatusName(named.result.status),
                named.check.c_str(), named.result.ms);
  std::string line = head;
  const std::string rules = BrokenRules(named);
  if (!rules.empty()) line += "  [" + rules + "]";
  if (!named.result.reason.empty()) line += (rules.empty() ? "  " : " ") + named.result.reason;
  return line;
}

// The brackets explain part of the failed total and leave out plain failures: failed 2, crashed 1
// and timeout 1 give "4 failed (1 crashed, 1 timed out)".
std::string ClosingLine(const Summary& summary) {
  std::string breakdown;
  auto add = [&](int count, const char* what) {
    if (count == 0) return;
    breakdown += (breakdown.empty() ? "" : ", ") + std::to_string(count) + " " + what;
  };
  add(summary.crashed, "crashed");
  add(summary.timeout, "timed out");
  add(summary.unsupported, "unsupported");
  std::string line = "validate: " + std::to_string(summary.passed) + " passed, " +
                     (summary.warnings > 0 ? std::to_string(summary.warnings) +
                                                 (summary.warnings == 1 ? " warning, " : " warnings, ")
                                           : std::string()) +
                     std::to_string(summary.FailedInAll()) + " failed" +
                     (breakdown.empty() ? "" : " (" + breakdown + ")") + ", " +
                     std::to_string(summary.skipped) + " skipped";
  // Validator faults stay outside the failed count, which speaks of the plug-in only.
  if (summary.errors > 0)
    line += "; " + std::to_string(summary.errors) + " not run for a fault of the validator";
  return line;
}

std::string JsonReport(const RunFacts& facts, const std::vector<NamedResult>& results) {
  std::string json = "{\"validator\": " + JsonText(VRM_VERSION) + ", \"plugin\": " + JsonText(facts.plugin) +
                     ", \"sha256\": " + JsonText(facts.sha256) + ", \"seed\": " + std::to_string(facts.seed) +
                     ", \"processes\": " + std::to_string(facts.processes) + ",\n \"results\": [";
  for (size_t i = 0; i < results.size(); ++i) {
    // `bar` and `slot` are tested for holding a value, not for being non-zero, so bar 0 is written
    // as 0 and only an absent one as null.
    const CheckResult& r = results[i].result;
    json += std::string(i == 0 ? "\n" : ",\n") + "  {\"check\": " + JsonText(results[i].check) +
            ", \"status\": " + JsonText(StatusName(r.status)) + ", \"reason\": " + JsonText(r.reason) +
            ", \"rules\": " + JsonList(RuleIds(BrokenRules(results[i]))) +
            ", \"proves\": " + JsonList(RuleIds(results[i].proves)) +
            ", \"entry_point\": " + (r.entryPoint.empty() ? "null" : JsonText(r.entryPoint)) +
            ", \"bar\": " + (r.bar ? std::to_string(*r.bar) : "null") +
            ", \"slot\": " + (r.slot ? std::to_string(*r.slot) : "null") +
            ", \"ms\": " + Number(r.ms, "%.1f") + "}";
  }
  const Summary s = Summarise(results);
  json += "],\n \"summary\": {\"passed\": " + std::to_string(s.passed) + ", \"warning\": " + std::to_string(s.warnings) +
          ", \"failed\": " + std::to_string(s.failed) +
          ", \"skipped\": " + std::to_string(s.skipped) + ", \"crashed\": " + std::to_string(s.crashed) +
          ", \"timeout\": " + std::to_string(s.timeout) + ", \"unsupported\": " + std::to_string(s.unsupported) +
          ", \"error\": " + std::to_string(s.errors) + "}}\n";
  return json;
}

// The suite's counts must match the elements written per test case below: FAILED and UNSUPPORTED
// become failures; CRASHED, TIMEOUT and ERROR become errors. A warning is in neither count, only
// in `tests`.
std::string JunitReport(const RunFacts& facts, const std::vector<NamedResult>& results) {
  const Summary s = Summarise(results);
  double seconds = 0;
  for (const NamedResult& named : results) seconds += named.result.ms / 1000.0;
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  xml += "  <testsuite name=\"validate " + XmlText(facts.plugin) + "\" tests=\"" + std::to_string(results.size()) +
         "\" failures=\"" + std::to_string(s.failed + s.unsupported) + "\" errors=\"" +
         std::to_string(s.crashed + s.timeout + s.errors) + "\" skipped=\"" + std::to_string(s.skipped) +
         "\" time=\"" + Number(seconds, "%.3f") + "\">\n";
  xml += "    <properties>\n      <property name=\"validator\" value=\"" + XmlText(VRM_VERSION) +
         "\"/>\n      <property name=\"sha256\" value=\"" + XmlText(facts.sha256) +
         "\"/>\n      <property name=\"seed\" value=\"" + std::to_string(facts.seed) + "\"/>\n    </properties>\n";
  for (const NamedResult& named : results) {
    const CheckResult& r = named.result;
    // The part before the first dot groups the test cases: abi.export_stack goes under abi. A name
    // without a dot is its own group.
    const size_t dot = named.check.find('.');
    const std::string group = dot == std::string::npos ? named.check : named.check.substr(0, dot);
    xml += "    <testcase classname=\"" + XmlText(group) + "\" name=\"" + XmlText(named.check) + "\" time=\"" +
           Number(r.ms / 1000.0, "%.3f") + "\"";
    const std::string rules = BrokenRules(named);
    // Escaped once here, so it must go into the elements below as it is; a second XmlText would
    // turn &lt; into &amp;lt;.
    const std::string message = XmlText((rules.empty() ? "" : "[" + rules + "] ") + r.reason);
    const std::string type = StatusName(r.status);
    // A passed check has no child elements, so its tag closes itself and the rest of the loop is
    // skipped.
    if (r.status == Status::Passed) {
      xml += "/>\n";
      continue;
    }
    xml += ">\n";
    if (!rules.empty())
      xml += "      <properties>\n        <property name=\"rules\" value=\"" + XmlText(rules) +
             "\"/>\n      </properties>\n";
    switch (r.status) {
      case Status::Passed: break;
      // Beyond the contract: shown, never counted as a failure.
      case Status::Warning: xml += "      <system-out>WARNING " + message + "</system-out>\n"; break;
      case Status::Skipped: xml += "      <skipped message=\"" + message + "\"/>\n"; break;
      case Status::Failed:
      case Status::Unsupported:
        xml += "      <failure type=\"" + type + "\" message=\"" + message + "\">" + message + "</failure>\n";
        break;
      case Status::Crashed:
      case Status::Timeout:
      case Status::Error:
        xml += "      <error type=\"" + type + "\" message=\"" + message + "\">" + message + "</error>\n";
        break;
    }
    xml += "    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

std::string FileSha256(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return "";
  unsigned char digest[32] = {};
  // The null key and zero length ask for a plain hash rather than a keyed one. The const_cast is
  // there because the parameter is not const, though the input is only read.
  const NTSTATUS status = BCryptHash(algorithm, nullptr, 0,
                                     reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                     static_cast<ULONG>(bytes.size()), digest, sizeof digest);
  // Closed before the status is looked at, so that the failure path releases the provider too.
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (status != 0) return "";
  std::string hex;
  // High half first, which keeps leading zeros: byte 0x0A gives "0a", and 32 bytes make 64 digits.
  for (unsigned char byte : digest) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}
