/*
 * Turns each host call into a JSON line and passes the lines through a memory buffer into a
 * temporary spool file. Start opens the spool and hooks the host; from then on OnCall and Objects
 * build lines, Add buffers them, and WriteTo flushes and hands the spool to its caller. If the
 * plug-in faults, OnFault finds the record through a process-wide pointer and moves the spool
 * itself to the target. The destructor deletes a spool that was not moved.
 */
#include "tools/replay/call_record.h"

#include <cmath>
#include <cstdio>

#include <windows.h>

#include "chart_reader/host_time.h"
#include "files/windows_files.h"
#include "tools/replay/plugin_call.h"

namespace {

// The fault hook is a static function without an object, so it finds the record here. There is one
// slot: a later Start takes it over.
CallRecord* activeRecord = nullptr;  // the record a fault report completes
constexpr size_t SpoolPiece = 1 << 20;

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The top bits of the lead byte give the number of bytes that follow: 0xC3 shifted by 5 is 6,
    // so one; 0xE2 shifted by 4 is 14, so two. The 9 marks a byte that cannot start a character.
    size_t more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    // The second test refuses a character cut off by the end of the text, such as a lone 0xC3 as
    // the last byte.
    if (more == 9 || i + more >= text.size() + (more ? 0 : 1)) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    i += more + 1;
  }
  return true;
}

std::string Int(int64_t value) { return std::to_string(value); }

}  // namespace

std::string JsonText(const std::string& text) {
  const bool utf8 = IsUtf8(text);
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    char escaped[8];
    if (c == '"' || c == '\\') {
      out += '\\', out += ch;
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  if (std::isnan(value)) return "\"nan\"";
  if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
  return FormatDouble(value);
}

bool CallRecord::Start(ChartHost& host, const std::string& target, std::string& error) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  wchar_t name[MAX_PATH + 1];
  // With 0 as the number Windows picks a free name and creates the file at once, so the path is
  // kept before the open below and the destructor can delete it even if that open fails.
  if (length == 0 || GetTempFileNameW(folder, L"vrm", 0, name) == 0) {
    error = "--record " + target + ": no temporary file for the record: " + SystemErrorText(GetLastError());
    return false;
  }
  spool_ = name;
  // Read sharing lets WriteTo open the spool a second time while this handle stays open.
  handle_ = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    // The other methods test for null, not for INVALID_HANDLE_VALUE.
    handle_ = nullptr;
    error = "--record " + target + ": no temporary file for the record: " + SystemErrorText(GetLastError());
    return false;
  }
  target_ = target;
  activeRecord = this;
  BeforeFaultExit = &CallRecord::OnFault;
  // The hook holds this record's address, so the record must stay alive and in place for as long
  // as the host receives calls.
  host.onCall = [this](ChartHost& h, const HostCall& call) { OnCall(h, call); };
  return true;
}

CallRecord::~CallRecord() {
  if (activeRecord == this) activeRecord = nullptr, BeforeFaultExit = nullptr;
  if (handle_ != nullptr) CloseHandle(handle_);
  // The path is empty once OnFault has moved the spool away.
  if (!spool_.empty()) DeleteFileW(spool_.c_str());
}

void CallRecord::Add(const std::string& line) {
  buffer_ += line;
  buffer_ += '\n';
  if (buffer_.size() >= SpoolPiece) Flush();
}

// A failure is permanent: later flushes write nothing and drop the buffer, so memory does not
// grow, and WriteTo then returns false. The loop goes on after a partial write; a write of zero
// bytes counts as a failure, as it would otherwise repeat forever.
bool CallRecord::Flush() {
  size_t done = 0;
  while (!failed_ && done < buffer_.size()) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(buffer_.size() - done, SpoolPiece));
    if (!WriteFile(handle_, buffer_.data() + done, piece, &written, nullptr) || written == 0) failed_ = true;
    done += written;
  }
  buffer_.clear();
  return !failed_;
}

void CallRecord::OnCall(const ChartHost& host, const HostCall& call) {
  const ChartHost::RawCall& raw = host.raw;
  // A null name is recorded as null and an empty one as "", so the two stay distinct.
  const std::string name = raw.name ? JsonText(raw.nameText) : "null";
  // The answer stays null for routines that return nothing; the cases below set it only where the
  // plug-in gets a value back.
  std::string args, answer = "null";
  switch (call.routine) {
    case HostRoutine::DeclareParameter:
      args = name + "," + Int(raw.integer) + "," + (raw.variable ? "true" : "false");
      break;
    case HostRoutine::AddParameterChoice: args = name + "," + JsonText(raw.choiceText); break;
    case HostRoutine::SetParameterBounds: args = name + "," + JsonNumber(raw.values[0]) + "," + JsonNumber(raw.values[1]); break;
    case HostRoutine::SetDisplayName:
    case HostRoutine::DeleteObject: args = name; break;
    case HostRoutine::SetupCall7:
    case HostRoutine::SetupCall11: args = Int(raw.integer); break;
    case HostRoutine::BarTime:
      args = Int(raw.integer);
      answer = JsonNumber(raw.answer);
      break;
    case HostRoutine::BarCount:
    case HostRoutine::TimeframeMinutes: answer = Int(static_cast<int64_t>(raw.answer)); break;
    case HostRoutine::HasObject:
      args = name;
      answer = Int(static_cast<int64_t>(raw.answer));
      break;
    case HostRoutine::CreateObject:
      args = name + "," + Int(raw.integer) + "," + Int(raw.window);
      for (double value : raw.values) args += "," + JsonNumber(value);
      break;
    case HostRoutine::SetObjectProperty: args = name + "," + Int(raw.integer) + "," + JsonNumber(raw.values[0]); break;
    case HostRoutine::ObjectCount: answer = Int(raw.countAnswer); break;
    case HostRoutine::ObjectNameAt:
      args = Int(raw.integer);
      answer = raw.lent ? JsonText(raw.lent) : "null";
      break;
  }
  if (CurrentPluginCall.serial != entrySerial_) {
    // The entry point's part of every line, made once for all its host calls.
    entrySerial_ = CurrentPluginCall.serial;
    // Host calls are numbered anew within each entry call: the second one made during entry call 7
    // gets "entryCall":7 and "inEntry":2.
    inEntry_ = 0;
    entryText_.clear();
    // Outside an entry point, or in one with no bar index, the line carries no index, bars or
    // time.
    if (CurrentPluginCall.entry != nullptr && CurrentPluginCall.index >= 0)
      entryText_ = ",\"index\":" + Int(CurrentPluginCall.index) + ",\"bars\":" + Int(CurrentPluginCall.bars) +
                   ",\"time\":" + JsonText(FormatHostTime(CurrentPluginCall.time));
  }
  std::string line = "{\"call\":" + std::to_string(++calls_) + ",\"event\":" + JsonText(event_) + ",\"entry\":" +
                     JsonText(CurrentPluginCall.entry ? CurrentPluginCall.entry : "") + ",\"entryCall\":" +
                     std::to_string(entrySerial_) + ",\"inEntry\":" + std::to_string(++inEntry_);
  line += entryText_;
  line += ",\"routine\":" + JsonText(RoutineName(call.routine)) + ",\"args\":[" + args + "],\"answer\":" + answer + "}";
  Add(line);
}

void CallRecord::Objects(const ChartHost& host, const std::string& label) {
  std::string line = "{\"marker\":" + JsonText(label) + ",\"objects\":[";
  for (size_t i = 0; i < host.objects.size(); ++i) {
    const ChartObject& object = host.objects[i];
    line += std::string(i ? "," : "") + "{\"name\":" + JsonText(object.name) + ",\"kind\":" + Int(object.kind) +
            ",\"window\":" + Int(object.window) + ",\"time\":" + JsonNumber(object.values[0]);
    for (const auto& property : object.properties) {
      const char* key = property.first == HostCode::PropColor   ? "color"
                        : property.first == HostCode::PropStyle ? "style"
                        : property.first == HostCode::PropWidth ? "width"
                                                                : nullptr;
      // A property code without a name here keeps its number in the key, so it is still recorded.
      line += ",\"" + (key ? std::string(key) : "property " + Int(property.first)) + "\":" + JsonNumber(property.second);
    }
    line += "}";
  }
  Add(line + "]}");
}

bool CallRecord::WriteTo(const std::function<bool(const char*, size_t)>& write) {
  if (!Flush()) return false;
  // Write sharing is required because the spool's own handle is still open for writing.
  HANDLE reader = CreateFileW(spool_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (reader == INVALID_HANDLE_VALUE) return false;
  std::string piece(SpoolPiece, '\0');
  bool ok = true;
  for (DWORD got = 0; ok && ReadFile(reader, &piece[0], static_cast<DWORD>(piece.size()), &got, nullptr) && got > 0;)
    ok = write(piece.data(), got);
  CloseHandle(reader);
  return ok;
}

// The plug-in faulted and the process ends at once: what the record holds goes to the target,
// with the fault as its last line. Only system calls and the buffer already made, in a process
// whose heap the plug-in may have broken.
void CallRecord::OnFault(const std::string& text) {
  CallRecord* record = activeRecord;
  if (record == nullptr || record->handle_ == nullptr) return;
  // Cleared first, so a second fault while this one is handled returns at the check above.
  activeRecord = nullptr;
  std::string last = text;
  while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
  record->buffer_ += "{\"fault\":" + JsonText(last) + "}\n";
  record->Flush();
  CloseHandle(record->handle_);
  record->handle_ = nullptr;
  // The target may be on another volume than the temporary folder, hence the permission to copy.
  // The write-through flag makes the call wait until the move is on disk, as the process is about
  // to end.
  if (!MoveFileExW(record->spool_.c_str(), SystemPath(record->target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    return;
  record->spool_.clear();
}
