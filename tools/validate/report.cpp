#include "tools/validate/report.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

#include "host/pe_image.h"

namespace {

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

std::string Number(double value, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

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
  std::snprintf(head, sizeof head, "%-12s %-27s %6.0f ms", StatusName(named.result.status),
                named.check.c_str(), named.result.ms);
  std::string line = head;
  if (!named.result.reason.empty()) line += "  " + named.result.reason;
  return line;
}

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
                     std::to_string(summary.FailedInAll()) + " failed" +
                     (breakdown.empty() ? "" : " (" + breakdown + ")") + ", " +
                     std::to_string(summary.skipped) + " skipped";
  if (summary.errors > 0)
    line += "; " + std::to_string(summary.errors) + " not run for a fault of the validator";
  return line;
}

std::string JsonReport(const RunFacts& facts, const std::vector<NamedResult>& results) {
  std::string json = "{\"validator\": " + JsonText(VRM_VERSION) + ", \"plugin\": " + JsonText(facts.plugin) +
                     ", \"sha256\": " + JsonText(facts.sha256) + ", \"seed\": " + std::to_string(facts.seed) +
                     ",\n \"results\": [";
  for (size_t i = 0; i < results.size(); ++i) {
    const CheckResult& r = results[i].result;
    json += std::string(i == 0 ? "\n" : ",\n") + "  {\"check\": " + JsonText(results[i].check) +
            ", \"status\": " + JsonText(StatusName(r.status)) + ", \"reason\": " + JsonText(r.reason) +
            ", \"entry_point\": " + (r.entryPoint.empty() ? "null" : JsonText(r.entryPoint)) +
            ", \"bar\": " + (r.bar ? std::to_string(*r.bar) : "null") +
            ", \"slot\": " + (r.slot ? std::to_string(*r.slot) : "null") +
            ", \"ms\": " + Number(r.ms, "%.1f") + "}";
  }
  const Summary s = Summarise(results);
  json += "],\n \"summary\": {\"passed\": " + std::to_string(s.passed) + ", \"failed\": " + std::to_string(s.failed) +
          ", \"skipped\": " + std::to_string(s.skipped) + ", \"crashed\": " + std::to_string(s.crashed) +
          ", \"timeout\": " + std::to_string(s.timeout) + ", \"unsupported\": " + std::to_string(s.unsupported) +
          ", \"error\": " + std::to_string(s.errors) + "}}\n";
  return json;
}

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
    const size_t dot = named.check.find('.');
    const std::string group = dot == std::string::npos ? named.check : named.check.substr(0, dot);
    xml += "    <testcase classname=\"" + XmlText(group) + "\" name=\"" + XmlText(named.check) + "\" time=\"" +
           Number(r.ms / 1000.0, "%.3f") + "\"";
    const std::string message = XmlText(r.reason);
    const std::string type = StatusName(r.status);
    switch (r.status) {
      case Status::Passed: xml += "/>\n"; continue;
      case Status::Warning: xml += ">\n      <system-out>" + message + "</system-out>\n"; break;
      case Status::Skipped: xml += ">\n      <skipped message=\"" + message + "\"/>\n"; break;
      case Status::Failed:
      case Status::Unsupported:
        xml += ">\n      <failure type=\"" + type + "\" message=\"" + message + "\">" + message + "</failure>\n";
        break;
      case Status::Crashed:
      case Status::Timeout:
      case Status::Error:
        xml += ">\n      <error type=\"" + type + "\" message=\"" + message + "\">" + message + "</error>\n";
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
  const NTSTATUS status = BCryptHash(algorithm, nullptr, 0,
                                     reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                     static_cast<ULONG>(bytes.size()), digest, sizeof digest);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (status != 0) return "";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}
