#include "chart_reader/chart_file.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <windows.h>
#include <zlib.h>

#include "host/chart_host.h"
#include "chart_reader/host_time.h"
#include "chart_reader/thread_pool.h"
#include "chart_reader/thread_sync.h"
#include "console/progress.h"
#include "files/windows_files.h"

namespace {

constexpr size_t PieceBytes = 1 << 20;  // read at a time by each parsing thread
constexpr size_t CompressedBytes = 256 << 10;  // of a compressed file, read at a time

// A chart file, a pipe or standard input ("-", /dev/stdin), read by whole pieces. The first
// bytes can be looked at before the reading starts, to tell plain text from gzip and zip.
class ByteInput {
 public:
  ByteInput() = default;
  ByteInput(const ByteInput&) = delete;
  ByteInput& operator=(const ByteInput&) = delete;
  ~ByteInput() {
    if (handle_ != nullptr && own_) CloseHandle(handle_);
  }
  bool Open(const std::string& path, std::string& why) {
    if (path == "-" || path == "/dev/stdin") {
      // Standard input is the process's own handle: opened again by its name it may be
      // another pipe end, or none.
      handle_ = GetStdHandle(STD_INPUT_HANDLE);
      own_ = false;
      if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        why = "there is no standard input";
        return false;
      }
    } else {
      HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        why = SystemErrorText(GetLastError());
        return false;
      }
      handle_ = file;
    }
    type_ = GetFileType(handle_);
    seekable_ = type_ == FILE_TYPE_DISK;
    LARGE_INTEGER size;
    if (seekable_ && GetFileSizeEx(handle_, &size)) size_ = static_cast<uint64_t>(size.QuadPart);
    return true;
  }
  // Fills `buffer` as far as the input goes (a pipe hands out little at a time); got < size
  // only at the end.
  bool Read(char* buffer, size_t size, size_t& got, std::string& why) {
    got = 0;
    const size_t pending = std::min(size, head_.size() - headAt_);
    std::memcpy(buffer, head_.data() + headAt_, pending);
    headAt_ += pending, got = pending;
    while (got < size && !ended_) {
      DWORD read = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(size - got, 1 << 24));
      if (!ReadFile(handle_, buffer + got, want, &read, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
          ended_ = true;
          break;
        }
        why = SystemErrorText(code);
        return false;
      }
      if (read == 0) ended_ = true;
      got += read;
      consumed_ += read;
    }
    return true;
  }
  // The first bytes, read now and handed out again by Read.
  bool Peek(size_t size, std::string& head, std::string& why) {
    std::string bytes(size, '\0');
    size_t got = 0;
    if (!Read(&bytes[0], size, got, why)) return false;
    bytes.resize(got);
    head_ = head = bytes;
    headAt_ = 0;
    return true;
  }
  bool Seek(uint64_t offset, std::string& why) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) {
      why = SystemErrorText(GetLastError());
      return false;
    }
    head_.clear(), headAt_ = 0, ended_ = false;
    return true;
  }
  bool ReadAt(uint64_t offset, char* buffer, size_t size, std::string& why) {
    size_t got = 0;
    if (!Seek(offset, why) || !Read(buffer, size, got, why)) return false;
    if (got != size) {
      why = "the file ends early";
      return false;
    }
    return true;
  }
  // `size` bytes (fewer where the file ends) from `offset`, before the reading starts: the
  // reading then starts at the file's start again, as if nothing had been read.
  bool Sample(uint64_t offset, std::string& bytes, size_t size, std::string& why) {
    bytes.assign(size, '\0');
    size_t got = 0;
    if (!Seek(offset, why) || !Read(&bytes[0], size, got, why) || !Seek(0, why)) return false;
    bytes.resize(got);
    consumed_ = 0;
    return true;
  }
  bool Seekable() const { return seekable_; }
  bool Device() const { return type_ == FILE_TYPE_CHAR; }  // NUL, CON, COM1: names Windows keeps for devices
  uint64_t Size() const { return size_; }         // 0: not known (a pipe)
  uint64_t Consumed() const { return consumed_; }  // bytes taken from the file so far

 private:
  HANDLE handle_ = nullptr;
  DWORD type_ = FILE_TYPE_UNKNOWN;
  bool own_ = true, seekable_ = false, ended_ = false;
  uint64_t size_ = 0, consumed_ = 0;
  std::string head_;
  size_t headAt_ = 0;
};

// The text of a chart file: as it stands, or decompressed as it is read.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // Fills `buffer` as far as the text goes; got < size only at its end.
  virtual bool Read(char* buffer, size_t size, size_t& got, std::string& why) = 0;
};

class PlainSource : public TextSource {
 public:
  explicit PlainSource(ByteInput& input) : input_(input) {}
  bool Read(char* buffer, size_t size, size_t& got, std::string& why) override {
    return input_.Read(buffer, size, got, why);
  }

 private:
  ByteInput& input_;
};

// Deflate data through zlib: a gzip stream (one member or several one after the other, as
// `cat a.gz b.gz` makes), or the raw deflate data of one zip member of a known length.
class InflateSource : public TextSource {
 public:
  // `inBytes`: the bytes of the file read at a time. A zip member's `length` (packed), `size`
  // (unpacked) and `crc` are checked when its data ends.
  InflateSource(ByteInput& input, bool gzip, size_t inBytes, uint64_t length = 0, uint64_t size = 0, uint32_t crc = 0)
      : input_(input), gzip_(gzip), inBytes_(inBytes), left_(length), size_(size), crc_(crc),
        in_(new unsigned char[inBytes]) {}
  ~InflateSource() override {
    if (started_) inflateEnd(&z_);
  }
  bool Start(std::string& why) {
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit2(&z_, gzip_ ? 15 + 16 : -15) != Z_OK) {
      why = "cannot start decompressing (zlib: out of memory)";
      return false;
    }
    started_ = true;
    return true;
  }
  bool Read(char* buffer, size_t size, size_t& got, std::string& why) override {
    got = 0;
    while (got < size && !done_) {
      if (z_.avail_in == 0 && !inputEnded_) {
        size_t want = inBytes_;
        if (!gzip_) want = static_cast<size_t>(std::min<uint64_t>(want, left_));
        size_t read = 0;
        if (want > 0 && !input_.Read(reinterpret_cast<char*>(in_.get()), want, read, why)) return false;
        if (!gzip_) left_ -= read;
        if (read < want || (!gzip_ && left_ == 0)) inputEnded_ = true;
        z_.next_in = in_.get();
        z_.avail_in = static_cast<uInt>(read);
      }
      z_.next_out = reinterpret_cast<unsigned char*>(buffer + got);
      z_.avail_out = static_cast<uInt>(std::min<size_t>(size - got, 1u << 30));
      const uInt before = z_.avail_out;
      const int result = inflate(&z_, Z_NO_FLUSH);
      const size_t made = before - z_.avail_out;
      if (!gzip_) crcSeen_ = crc32(crcSeen_, reinterpret_cast<unsigned char*>(buffer + got), static_cast<uInt>(made));
      got += made;
      made_ += made;
      if (result == Z_STREAM_END) {
        if (gzip_ && (z_.avail_in > 0 || !inputEnded_) && MoreInput(why)) {
          inflateReset(&z_);  // the next member of a gzip file
          continue;
        }
        if (!why.empty()) return false;
        done_ = true;
        if (!gzip_ && (left_ > 0 || z_.avail_in > 0)) {
          why = "the zip member's compressed data ends before the length its headers state: the file is damaged";
          return false;
        }
        if (!gzip_ && made_ != size_) {
          why = "the zip member unpacks to " + std::to_string(made_) + " bytes, and its headers state " +
                std::to_string(size_) + ": the file is damaged";
          return false;
        }
        if (!gzip_ && crcSeen_ != crc_) {
          why = "the zip member's data is damaged (its checksum does not match)";
          return false;
        }
        break;
      }
      if (result == Z_BUF_ERROR && z_.avail_in == 0 && inputEnded_) {
        why = gzip_ ? "the gzip file ends early: it is cut off" : "the zip member ends early: the file is cut off";
        return false;
      }
      if (result != Z_OK && result != Z_BUF_ERROR) {
        why = std::string(gzip_ ? "the gzip data is damaged" : "the zip member's data is damaged") +
              (z_.msg ? std::string(" (zlib: ") + z_.msg + ")" : std::string());
        return false;
      }
    }
    return true;
  }

 private:
  // After a gzip member: whether another follows (bytes beyond it, not only zero padding).
  bool MoreInput(std::string& why) {
    while (true) {
      while (z_.avail_in > 0 && *z_.next_in == 0) ++z_.next_in, --z_.avail_in;
      if (z_.avail_in > 0) return true;
      if (inputEnded_) return false;
      size_t read = 0;
      if (!input_.Read(reinterpret_cast<char*>(in_.get()), inBytes_, read, why)) return false;
      if (read < inBytes_) inputEnded_ = true;
      z_.next_in = in_.get();
      z_.avail_in = static_cast<uInt>(read);
    }
  }
  ByteInput& input_;
  bool gzip_;
  size_t inBytes_;
  uint64_t left_, size_, made_ = 0;
  uint32_t crc_, crcSeen_ = 0;
  std::unique_ptr<unsigned char[]> in_;
  z_stream z_;
  bool started_ = false, inputEnded_ = false, done_ = false;
};

uint32_t Le16(const unsigned char* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const unsigned char* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

struct ZipMember {
  std::string name;
  uint32_t method = 0, flags = 0, crc = 0;
  uint64_t packed = 0, unpacked = 0, offset = 0;
};

// The members of a zip file from its central directory (zip64 too); folders are left out.
bool ZipMembers(ByteInput& input, std::vector<ZipMember>& members, uint64_t& directoryStart, std::string& why) {
  const uint64_t size = input.Size();
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, 65535 + 22 + 20));
  std::string tail(tailSize, '\0');
  if (tailSize < 22 || !input.ReadAt(size - tailSize, &tail[0], tailSize, why)) {
    if (why.empty() || tailSize < 22) why = "not a zip file: it has no central directory";
    return false;
  }
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  size_t end = std::string::npos;
  for (size_t i = tailSize - 22 + 1; i-- > 0;)
    if (Le32(t + i) == 0x06054b50) {
      end = i;
      break;
    }
  if (end == std::string::npos) {
    why = "not a zip file: it has no central directory (cut off?)";
    return false;
  }
  uint64_t count = Le16(t + end + 10), directorySize = Le32(t + end + 12), directoryAt = Le32(t + end + 16);
  if ((count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryAt == 0xFFFFFFFF) && end >= 20 &&
      Le32(t + end - 20) == 0x07064b50) {
    unsigned char record[56];
    if (!input.ReadAt(Le64(t + end - 20 + 8), reinterpret_cast<char*>(record), sizeof record, why)) return false;
    if (Le32(record) != 0x06064b50) {
      why = "a damaged zip64 directory";
      return false;
    }
    count = Le64(record + 32), directorySize = Le64(record + 40), directoryAt = Le64(record + 48);
  }
  if (directorySize > (64u << 20) || directoryAt + directorySize > size) {
    why = "a damaged zip directory";
    return false;
  }
  directoryStart = directoryAt;
  std::string directory(static_cast<size_t>(directorySize), '\0');
  if (directorySize > 0 && !input.ReadAt(directoryAt, &directory[0], directory.size(), why)) return false;
  const auto* d = reinterpret_cast<const unsigned char*>(directory.data());
  size_t at = 0;
  for (uint64_t n = 0; n < count; ++n) {
    if (at + 46 > directory.size() || Le32(d + at) != 0x02014b50) {
      why = "a damaged zip directory";
      return false;
    }
    ZipMember m;
    m.flags = Le16(d + at + 8), m.method = Le16(d + at + 10), m.crc = Le32(d + at + 16);
    m.packed = Le32(d + at + 20);
    uint64_t& unpacked = m.unpacked;
    unpacked = Le32(d + at + 24);
    const size_t nameSize = Le16(d + at + 28), extraSize = Le16(d + at + 30), commentSize = Le16(d + at + 32);
    m.offset = Le32(d + at + 42);
    if (at + 46 + nameSize + extraSize + commentSize > directory.size()) {
      why = "a damaged zip directory";
      return false;
    }
    m.name.assign(directory, at + 46, nameSize);
    // zip64: the sizes and offset that do not fit 32 bits follow in this order in field 1.
    for (size_t e = at + 46 + nameSize; e + 4 <= at + 46 + nameSize + extraSize;) {
      const uint32_t id = Le16(d + e), length = Le16(d + e + 2);
      size_t v = e + 4;
      if (id == 1) {
        if (unpacked == 0xFFFFFFFF && v + 8 <= e + 4 + length) unpacked = Le64(d + v), v += 8;
        if (m.packed == 0xFFFFFFFF && v + 8 <= e + 4 + length) m.packed = Le64(d + v), v += 8;
        if (m.offset == 0xFFFFFFFF && v + 8 <= e + 4 + length) m.offset = Le64(d + v);
      }
      e += 4 + length;
    }
    at += 46 + nameSize + extraSize + commentSize;
    if (!m.name.empty() && m.name.back() != '/' && m.name.rfind("__MACOSX/", 0) != 0) members.push_back(m);
  }
  return true;
}

std::string BaseName(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Opens the member to read: the one named by --member (its path in the zip, or its name alone
// where that is unique), or the only one.
bool OpenZipMember(ByteInput& input, const std::string& member, size_t inBytes, std::unique_ptr<TextSource>& source,
                   std::string& chosen, std::string& why) {
  if (!input.Seekable()) {
    why = "a zip file is read from its end, so it must be a file, not a pipe: unpack it, or give a .gz";
    return false;
  }
  std::vector<ZipMember> members;
  uint64_t directoryStart = 0;
  if (!ZipMembers(input, members, directoryStart, why)) return false;
  std::string names;
  for (const ZipMember& m : members) names += (names.empty() ? "" : ", ") + m.name;
  const ZipMember* pick = nullptr;
  if (member.empty()) {
    // Files that are no chart of lines (a program, a page, a picture, a workbook) are passed
    // over: the one file left is read, several are to be chosen from.
    auto chartLike = [](const std::string& name) {
      static const char* const others[] = {".js", ".py", ".ipynb", ".html", ".htm", ".md", ".xml", ".png", ".jpg",
                                           ".jpeg", ".gif", ".svg", ".pdf", ".exe", ".dll", ".xls", ".xlsx",
                                           ".doc", ".docx", ".zip", ".7z", ".rar", ".parquet", ".pkl", ".h5", ".rels"};
      std::string lower = BaseName(name);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (const char* other : others) {
        const size_t n = std::strlen(other);
        if (lower.size() > n && lower.compare(lower.size() - n, n, other) == 0) return false;
      }
      return true;
    };
    // An Office document is a zip too: a workbook is no chart file until it is saved as one.
    bool office = false, workbook = false;
    for (const ZipMember& m : members) {
      office = office || m.name == "[Content_Types].xml";
      workbook = workbook || m.name.rfind("xl/", 0) == 0;
    }
    if (office) {
      why = workbook ? "this is an Excel workbook (.xlsx), not a chart file of lines: save its sheet as CSV"
                     : "this is an Office document (a zip of XML), not a chart file of lines";
      return false;
    }
    std::vector<const ZipMember*> charts;
    for (const ZipMember& m : members)
      if (chartLike(m.name)) charts.push_back(&m);
    if (charts.size() != 1) {
      std::string listed;
      for (const ZipMember* m : charts) listed += (listed.empty() ? "" : ", ") + m->name;
      why = members.empty() ? "the zip file holds no file"
            : charts.empty() ? "the zip file holds no chart file: its " + std::to_string(members.size()) +
                                   (members.size() == 1 ? " file (" + names + ") is" : " files (" + names + ") are") +
                                   " no text of lines"
            : charts.size() == members.size()
                ? "the zip file holds " + std::to_string(members.size()) + " files (" + names + "): choose one with --member NAME"
                : "the zip file holds " + std::to_string(charts.size()) + " files that may be charts (" + listed +
                      ") beside others (" + std::to_string(members.size() - charts.size()) + "): choose one with --member NAME";
      return false;
    }
    pick = charts[0];
  } else {
    for (const ZipMember& m : members)
      if (m.name == member) pick = &m;
    size_t same = 0;
    if (pick == nullptr)
      for (const ZipMember& m : members)
        if (BaseName(m.name) == member) pick = &m, ++same;
    if (pick == nullptr || same > 1) {
      why = "--member " + member + (same > 1 ? ": more than one file of that name" : ": no such file") +
            " in the zip file, which holds " + names;
      return false;
    }
  }
  chosen = pick->name;
  if (pick->flags & 1) {
    why = pick->name + " in the zip file is encrypted: unpack it with its password first";
    return false;
  }
  unsigned char local[30];
  if (!input.ReadAt(pick->offset, reinterpret_cast<char*>(local), sizeof local, why)) return false;
  if (Le32(local) != 0x04034b50) {
    why = "a damaged zip file (no entry where the directory puts " + pick->name + ")";
    return false;
  }
  // The header before the member states its method and, unless a descriptor after the data
  // holds them, its checksum and sizes: where they disagree with the directory's, the zip is
  // damaged and neither can be trusted.
  const uint32_t localFlags = Le16(local + 6), localMethod = Le16(local + 8);
  const uint64_t localCrc = Le32(local + 14), localPacked = Le32(local + 18), localUnpacked = Le32(local + 22);
  const uint64_t dataAt = pick->offset + 30 + Le16(local + 26) + Le16(local + 28);
  auto disagree = [&](const char* what, uint64_t directory, uint64_t before) {
    why = "a damaged zip file: its directory and the header before " + pick->name + " disagree on " + what + " (" +
          std::to_string(directory) + " and " + std::to_string(before) + ")";
    return false;
  };
  if (localMethod != pick->method) return disagree("the compression method", pick->method, localMethod);
  if (!(localFlags & 8)) {
    if (localCrc != pick->crc) return disagree("the checksum", pick->crc, localCrc);
    if (localPacked != 0xFFFFFFFF && localPacked != pick->packed)
      return disagree("the compressed size", pick->packed, localPacked);
    if (localUnpacked != 0xFFFFFFFF && localUnpacked != pick->unpacked)
      return disagree("the size", pick->unpacked, localUnpacked);
  }
  if (dataAt + pick->packed > directoryStart) {
    why = "a damaged zip file: " + pick->name + " is stated to be " + std::to_string(pick->packed) +
          " bytes long, and would run into the zip's directory";
    return false;
  }
  if (pick->method == 0 && pick->packed != pick->unpacked)
    return disagree("whether the stored member is as long packed as unpacked", pick->packed, pick->unpacked);
  if (!input.Seek(dataAt, why)) return false;
  if (pick->method == 8) {
    auto inflater = std::make_unique<InflateSource>(input, false, inBytes, pick->packed, pick->unpacked, pick->crc);
    if (!inflater->Start(why)) return false;
    source = std::move(inflater);
    return true;
  }
  if (pick->method == 0) {
    // Stored: the bytes as they are, up to the member's length, checked against its checksum
    // at the end as a deflated member is.
    class Stored : public TextSource {
     public:
      Stored(ByteInput& input, uint64_t left, uint32_t crc) : input_(input), left_(left), crc_(crc) {}
      bool Read(char* buffer, size_t size, size_t& got, std::string& why) override {
        got = 0;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left_));
        if (want > 0 && !input_.Read(buffer, want, got, why)) return false;
        left_ -= got;
        crcSeen_ = crc32(crcSeen_, reinterpret_cast<const unsigned char*>(buffer), static_cast<uInt>(got));
        if (got < want) {
          why = "the zip member ends early: the file is cut off";
          return false;
        }
        if (left_ == 0 && !checked_) {
          checked_ = true;
          if (crcSeen_ != crc_) {
            why = "the zip member's data is damaged (its checksum does not match)";
            return false;
          }
        }
        return true;
      }

     private:
      ByteInput& input_;
      uint64_t left_;
      uint32_t crc_, crcSeen_ = 0;
      bool checked_ = false;
    };
    source = std::make_unique<Stored>(input, pick->packed, pick->crc);
    return true;
  }
  why = pick->name + " in the zip file is compressed by method " + std::to_string(pick->method) +
        "; deflate and stored members are read: unpack it first";
  return false;
}

// A buffer that pieces of the file are read into. Each page is written once before the first
// read into it: under Wine, reading 8 MB into fresh memory took 15 to 36 ms while the parsing
// threads started and made room, where writing the pages first took 3 to 4 ms and the read then
// half a millisecond (the pages of a buffer the system hands to a read are made ready by Wine
// itself, apart from the plain page faults that the program's own writes take).
class PieceBuffer {
 public:
  explicit PieceBuffer(size_t size) : bytes_(new char[size]) {}
  // The first `size` bytes, their pages written.
  char* Ready(size_t size) {
    volatile char* bytes = bytes_.get();
    for (; written_ < size; written_ += 4096) bytes[written_] = 0;
    return bytes_.get();
  }
  const char* Bytes() const { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t written_ = 0;
};

// One thread that does one job at a time for the thread that asks, such as reading the next
// piece while this one is parsed; kept for the whole file.
template <typename Result>
class Ahead {
 public:
  ~Ahead() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<Lock> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Ask(std::function<Result()> job) {
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    {
      std::lock_guard<Lock> lock(mutex_);
      job_ = std::move(job), asked_ = true, done_ = false;
    }
    changed_.notify_all();
  }
  Result Wait() {
    std::unique_lock<Lock> lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    done_ = false;
    return std::move(result_);
  }

 private:
  void Loop() {
    std::unique_lock<Lock> lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return quit_ || asked_; });
      if (quit_) return;
      asked_ = false;
      std::function<Result()> job = std::move(job_);
      lock.unlock();
      Result result = job();
      lock.lock();
      result_ = std::move(result), done_ = true;
      changed_.notify_all();
    }
  }
  std::thread thread_;
  Lock mutex_;
  Signal changed_;
  std::function<Result()> job_;
  Result result_;
  bool asked_ = false, done_ = false, quit_ = false;
};

// A plain file's middle and end, read before its start, for telling the layout (its first
// four bytes, `head`, tell its encoding). A file of less than four samples has none: its first
// lines and the reading itself see it all soon enough.
bool SampleMiddleAndEnd(ByteInput& input, const std::string& head, size_t bytes, ChartReader& reader, std::string& why) {
  const uint64_t size = input.Size();
  // A smaller file's end is read alone, for the lines that may end it after its bars (a
  // footer); its first lines and the reading itself see the rest soon enough.
  const bool small = size < 4 * static_cast<uint64_t>(bytes);
  if (small && size <= 2) return true;
  if (small) bytes = static_cast<size_t>(std::min<uint64_t>(size, bytes));
  const bool utf16 = head.size() >= 2 && (head.compare(0, 2, "\xFF\xFE", 2) == 0 || head.compare(0, 2, "\xFE\xFF", 2) == 0);
  const std::string mark = utf16 ? head.substr(0, 2) : std::string();
  for (const bool middle : {true, false}) {
    if (small && middle) continue;
    uint64_t offset = middle ? size / 2 - bytes / 2 : size - bytes;
    if (utf16) offset &= ~static_cast<uint64_t>(1);  // on a character's first byte
    std::string raw;
    if (!input.Sample(offset, raw, bytes, why)) return false;
    std::string text;
    if (utf16) {
      TextDecoder decoder;
      decoder.Feed(mark.data(), mark.size(), text);
      decoder.Feed(raw.data(), raw.size(), text);
    } else {
      text.swap(raw);
    }
    if (small) reader.AddTail(text.data(), text.size(), offset == 0);
    else reader.AddSample(text.data(), text.size(), false, !middle && offset + bytes >= size, middle);
  }
  return true;
}

bool ReadOne(const std::string& path, const ReaderOptions& options, bool progress, Chart& chart,
             ReadReport& report, std::string& error) {
  report = ReadReport{};
  const auto start = std::chrono::steady_clock::now();
  ByteInput input;
  std::string why;
  if (!input.Open(path, why)) {
    error = path + ": cannot open the chart file: " + why;
    return false;
  }
  std::string head;
  if (!input.Peek(4, head, why)) {
    error = path + ": cannot read the chart file: " + why;
    return false;
  }
  const bool gzip = head.size() >= 2 && head[0] == '\x1f' && head[1] == '\x8b';
  // A zip starts with its first member, or, holding none, with the end of its directory.
  const bool zip = head.size() >= 4 && (head.compare(0, 4, "PK\x03\x04", 4) == 0 || head.compare(0, 4, "PK\x05\x06", 4) == 0);
  std::unique_ptr<TextSource> source;
  std::string name = path, kind;
  const size_t inBytes = options.readBytes ? options.readBytes : CompressedBytes;
  if (!options.member.empty() && !zip) {
    error = "--member " + options.member + ": " + path + " is not a zip file";
    return false;
  }
  if (gzip) {
    auto inflater = std::make_unique<InflateSource>(input, true, inBytes);
    if (!inflater->Start(why)) {
      error = path + ": " + why;
      return false;
    }
    source = std::move(inflater);
    kind = "gzip";
  } else if (zip) {
    std::string member;
    if (!OpenZipMember(input, options.member, inBytes, source, member, why)) {
      error = path + ": " + why;
      return false;
    }
    name = path + ":" + member;  // messages name the member's lines
    kind = "zip member " + member;
  } else {
    source = std::make_unique<PlainSource>(input);
  }
  ReaderOptions sized = options;
  sized.threads = options.threads ? options.threads : ProcessorCount();
  sized.expectedBytes = gzip || zip ? 0 : input.Size();
  const size_t firstPiece = options.readBytes ? options.readBytes : PieceBytes;
  const bool readAhead = !gzip && !zip && input.Seekable();
  if (!readAhead) {
    sized.sampleFirstText = true;
    sized.firstTextName = gzip || zip ? "unpacked (a compressed file is not unpacked ahead)"
                                      : "that came (a pipe is not read ahead)";
  }
  report.threads = sized.threads;
  ChartReader reader(name, sized, chart);
  if (readAhead && !SampleMiddleAndEnd(input, head, SampleBytes(sized, input.Size()), reader, why)) {
    error = path + ": cannot read the chart file: " + why;
    return false;
  }
  // 1 MB a thread, up to 8 MB: more would leave the caches for memory and gain nothing.
  const size_t batch = options.readBytes ? options.readBytes : PieceBytes * std::min(sized.threads, 8u);
  // Two buffers: while the threads parse one, the next piece is read (and decompressed) into
  // the other.
  PieceBuffer pieces[2] = {PieceBuffer(batch), PieceBuffer(batch)};
  Progress bar(progress && input.Size() > 0, "reading", input.Size() >> 20, "MB");
  struct Got {
    bool ok = true;
    size_t size = 0;
    uint64_t consumed = 0;  // of the file, after this piece: the progress and the chart's size
    std::string why;
  };
  TextSource* text = source.get();
  ByteInput* file = &input;
  auto readInto = [text, file](char* buffer, size_t size) {
    Got got;
    got.ok = text->Read(buffer, size, got.size, got.why);
    got.consumed = file->Consumed();
    return got;
  };
  Ahead<Got> reading;
  // The first piece is one thread's: the threads start on the second while it is parsed,
  // instead of waiting for a whole batch to be read.
  size_t asked = firstPiece;
  Got got = readInto(pieces[0].Ready(asked), asked);
  for (int current = 0;; current ^= 1) {
    if (!got.ok) {
      error = name + ": cannot read the chart file: " + got.why;
      return false;
    }
    if (got.size == 0) break;
    const bool last = got.size < asked;
    asked = batch;
    if (!last) reading.Ask([&readInto, &pieces, current, batch] { return readInto(pieces[current ^ 1].Ready(batch), batch); });
    report.bytes += got.size;
    if (gzip || zip) reader.Source(got.consumed, input.Size());
    const uint64_t consumed = got.consumed;
    const bool fed = reader.Feed(pieces[current].Bytes(), got.size);
    if (last) {
      if (!fed) {
        error = reader.Error();
        return false;
      }
      break;
    }
    got = reading.Wait();  // the reading in flight ends before anything returns
    if (!fed) {
      error = reader.Error();
      return false;
    }
    bar.Update(consumed >> 20);
  }
  if (report.bytes == 0 && !gzip && !zip) {
    // Nothing came: say from what, not only that there are no bars.
    error = path + (input.Seekable() ? ": the chart file is empty (0 bytes)"
                    : input.Device() ? ": nothing came from it: Windows takes this name for a device (NUL, CON, "
                                       "AUX, PRN, COM1 to COM9 and LPT1 to LPT9, with any extension), not a file: "
                                       "rename the file"
                                     : ": nothing came from it: it is a pipe or a named pipe (FIFO) that gave no text "
                                       "before it ended (is its writer running? a FIFO cannot be read this way under "
                                       "every Windows layer: save the chart to a file)");
    return false;
  }
  if (!reader.Finish()) {
    error = reader.Error();
    if (reader.UndecidedOrder()) report.dayMonth = 'u';
    return false;
  }
  report.dayMonth = reader.DayMonth();
  report.layout = reader.Describe() + (kind.empty() ? "" : "; " + kind);
  report.builtPeriod = reader.BuiltPeriod();
  report.warnings = reader.Warnings();
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

}  // namespace

unsigned ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  unsigned count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process != 0; process &= process - 1) ++count;
  if (count == 0) count = std::thread::hardware_concurrency();
  return std::max(1u, std::min(count, 64u));
}

bool ReadChartFile(const std::string& path, const ReaderOptions& options, bool progress,
                   Chart& chart, ReadReport& report, std::string& error) {
  return ReadOne(path, options, progress, chart, report, error);
}

bool ReadChartFiles(const std::vector<std::string>& paths, const ReaderOptions& options, bool progress,
                    Chart& chart, ReadReport& report, std::string& error) {
  if (paths.size() == 1) return ReadOne(paths[0], options, progress, chart, report, error);
  report = ReadReport{};
  struct Part {
    std::string path;
    Chart chart;
  };
  std::vector<Part> parts(paths.size());
  size_t total = 0;
  std::string layout;
  bool sameLayout = true;
  std::vector<size_t> undecided;  // files whose dates do not tell day from month
  std::string undecidedError, toldNote;
  char told = 0;                   // how the other files' dates tell it: 'd', 'm', or '?' for both
  std::vector<ReadReport> reports(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    parts[i].path = paths[i];
    if (!ReadOne(paths[i], options, progress, parts[i].chart, reports[i], error)) {
      if (reports[i].dayMonth != 'u' || !options.format.empty()) return false;
      if (undecided.empty()) undecidedError = error;
      undecided.push_back(i);
      continue;
    }
    const char dayMonth = reports[i].dayMonth;
    if (dayMonth != 0) told = told == 0 || told == dayMonth ? dayMonth : '?';
  }
  if (!undecided.empty()) {
    if (told != 'd' && told != 'm') {
      error = undecidedError + (told == '?' ? "; the other files tell both ways" : "; no other file tells it either");
      return false;
    }
    ReaderOptions given = options;
    given.format = told == 'd' ? "dmy" : "mdy";
    for (size_t i : undecided) {
      if (!ReadOne(paths[i], given, progress, parts[i].chart, reports[i], error)) return false;
      const size_t at = reports[i].layout.find(" (--format)");
      if (at != std::string::npos) reports[i].layout.erase(at, 11);
      toldNote += "; " + paths[i] + ": " + (told == 'd' ? "day" : "month") + " first, as the other files' dates tell";
    }
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    const ReadReport& one = reports[i];
    report.bytes += one.bytes, report.seconds += one.seconds, report.threads = one.threads;
    report.builtPeriod = one.builtPeriod;
    report.warnings.insert(report.warnings.end(), one.warnings.begin(), one.warnings.end());
    if (i == 0) layout = one.layout;
    else if (one.layout != layout) sameLayout = false;
    total += parts[i].chart.size();
  }
  const auto start = std::chrono::steady_clock::now();
  // In time order of their first bars (files of one market do not start at one time).
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.chart.times.front() < b.chart.times.front(); });
  chart.clear();
  chart.times.reserve(total);
  for (Part& part : parts) {
    Chart& next = part.chart;
    // The bars of the chart so far from the next file's first time on are merged with it;
    // where both have a time, the next file's bar stands.
    const size_t from = static_cast<size_t>(
        std::lower_bound(chart.times.begin(), chart.times.end(), next.times.front()) - chart.times.begin());
    std::vector<double> tailTimes(chart.times.begin() + static_cast<long>(from), chart.times.end());
    std::vector<BarPrices> tailPrices;
    for (size_t i = from; i < chart.size(); ++i) tailPrices.push_back(chart.prices[i]);
    chart.times.resize(from);
    chart.prices.resize_down(from);
    size_t a = 0, b = 0, repeated = 0;
    std::string first;
    while (a < tailTimes.size() || b < next.size()) {
      if (b == next.size() || (a < tailTimes.size() && tailTimes[a] < next.times[b])) {
        chart.times.push_back(tailTimes[a]), chart.prices.push_back(tailPrices[a]), ++a;
        continue;
      }
      if (a < tailTimes.size() && tailTimes[a] == next.times[b]) {
        if (repeated++ == 0) first = FormatHostTime(next.times[b]);
        ++a;
      }
      chart.times.push_back(next.times[b]), chart.prices.push_back(next.prices[b]), ++b;
    }
    if (repeated > 0)
      report.warnings.push_back(part.path + ": " + std::to_string(repeated) +
                                (repeated == 1 ? " bar repeats a time" : " bars repeat times") +
                                " of the files before it, the first at " + first + "; its bars stand");
    next.clear();
  }
  chart.prices.shrink_to_fit();
  report.layout = (sameLayout ? layout : layout + " (and other layouts)") + "; " + std::to_string(paths.size()) +
                  " files joined in time order" + toldNote;
  report.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

namespace {

// Bars a task is worth: fewer, and sharing out the tasks and their results costs more than
// the bars; as many, and a thread that the machine slows down holds up the rest by a task.
constexpr size_t BarsPerTask = 1 << 18;

// Into how many stretches `count` bars are cut for `threads` threads: a task each, four a
// thread where there are bars enough, so that the threads share the work evenly.
size_t PartsFor(size_t count, unsigned threads) {
  return std::max<size_t>(1, std::min<size_t>(size_t(threads > 0 ? threads : 1) * 4, count / BarsPerTask));
}

// The steps between bars, counted: steps of whole minutes up to a week in a table, the rest
// in a map.
struct StepCounts {
  std::vector<uint32_t> minutes = std::vector<uint32_t>(7 * 1440 + 1, 0);
  std::map<int64_t, uint64_t> others;
  void Add(int64_t step) {
    // Steps of a chart in order are positive: the unsigned test is both bounds at once, and
    // the division by 60 only runs for steps of whole minutes, in 32 bits.
    if (static_cast<uint64_t>(step) < minutes.size() * 60 && static_cast<uint32_t>(step) % 60 == 0)
      ++minutes[static_cast<uint32_t>(step) / 60];
    else
      ++others[step];
  }
};

}  // namespace

int64_t DetectPeriodSeconds(const Chart& chart, unsigned threads) {
  // The steps of each stretch of bars, the one into it from the bar before included, counted
  // on a thread of its own and then added up: the same counts as one pass.
  const size_t count = chart.size();
  std::vector<StepCounts> parts(PartsFor(count, threads));
  OnStretches(count, parts.size(), threads, [&](size_t k, size_t begin, size_t end) {
    if (begin == 0) begin = 1;
    if (begin >= end) return;
    // What the loop reads, held in this thread's own locals: a 32-bit build has too few
    // registers for them, and read again through the references from the frame of the thread
    // that started this one, on a line of memory that thread keeps writing, four threads took
    // longer than one.
    const double* times = chart.times.data();
    StepCounts counts;
    int64_t previous = SecondsOfHostTime(times[begin - 1]);
    for (size_t i = begin; i < end; ++i) {
      const int64_t second = SecondsOfHostTime(times[i]);
      counts.Add(second - previous);
      previous = second;
    }
    parts[k] = std::move(counts);
  });
  StepCounts& all = parts[0];
  for (size_t k = 1; k < parts.size(); ++k) {
    for (size_t m = 0; m < all.minutes.size(); ++m) all.minutes[m] += parts[k].minutes[m];
    for (const auto& [step, n] : parts[k].others) all.others[step] += n;
  }
  int64_t best = 0;
  uint64_t bestCount = 0;
  for (const auto& [step, n] : all.others)
    if (n > bestCount || (n == bestCount && step < best)) best = step, bestCount = n;
  for (size_t m = 1; m < all.minutes.size(); ++m)
    if (all.minutes[m] > bestCount || (all.minutes[m] == bestCount && static_cast<int64_t>(m) * 60 < best))
      best = static_cast<int64_t>(m) * 60, bestCount = all.minutes[m];  // ties: the shorter step
  return best;
}

int64_t PeriodStart(int64_t second, int32_t periodMinutes) {
  const int64_t length = static_cast<int64_t>(periodMinutes) * 60;
  if (periodMinutes <= 1440) {
    const int64_t dayStart = second - ((second % 86400) + 86400) % 86400;
    return dayStart + (second - dayStart) / length * length;
  }
  return second - ((second % length) + length) % length;
}

void Merge(BarPrices& forming, const BarPrices& bar) {
  forming.high = std::max(forming.high, bar.high);
  forming.low = std::min(forming.low, bar.low);
  forming.close = bar.close;
  forming.volume += bar.volume;
}

Chart Aggregate(const Chart& chart, size_t count, int32_t periodMinutes, unsigned threads) {
  // Each thread merges a stretch of bars into bars of the longer period; a stretch begins
  // where a period begins, so that no period is merged on two threads and every volume is
  // added in the order of the bars, as one pass adds them. The stretches are then put end
  // to end.
  struct Part {
    std::vector<double> times;
    std::vector<BarPrices> prices;
  };
  std::vector<Part> results(PartsFor(count, threads));
  // Intraday periods start at midnight: the period of a bar is found from its day and second
  // in 32-bit arithmetic, where a 32-bit processor's 64-bit division would cost more than
  // the rest of the merge.
  const int32_t length = periodMinutes * 60;
  OnStretches(count, results.size(), threads, [&](size_t k, size_t begin, size_t end) {
    // What the loop reads, in this thread's own locals (see DetectPeriodSeconds).
    const double* times = chart.times.data();
    const int32_t minutes = periodMinutes, seconds = length;
    const size_t bars = count;
    auto startOf = [times, minutes, seconds](size_t i) {
      int32_t day, second;
      if (minutes <= 1440 && SplitHostTime(times[i], day, second) && second < 86400)
        return static_cast<int64_t>(day) * 86400 + second / seconds * seconds;
      return PeriodStart(SecondsOfHostTime(times[i]), minutes);
    };
    // The first bar of a period at or after i.
    auto periodAfter = [&startOf, bars](size_t i) {
      if (i == 0 || i >= bars) return std::min(i, bars);
      const int64_t before = startOf(i - 1);
      while (i < bars && startOf(i) == before) ++i;
      return i;
    };
    begin = periodAfter(begin);
    end = periodAfter(end);
    // Built in this thread's own object, not in results[k]: the parts lie side by side, and
    // every push_back writes the vector's ends, on a line of memory its neighbours' threads
    // read and write too.
    Part part;
    // Room for half the bars, the prices' too: grown bar by bar, the prices were copied to
    // larger memory again and again, each thread asking the process's one heap for it.
    const size_t room = end > begin ? (end - begin) / 2 + 1 : 0;
    part.times.reserve(room);
    part.prices.reserve(room);
    int64_t last = 0;
    for (size_t i = begin; i < end; ++i) {
      const int64_t start = startOf(i);
      if (!part.times.empty() && last == start) {
        Merge(part.prices.back(), chart.prices[i]);
        continue;
      }
      part.times.push_back(HostTimeFromSeconds(start));
      part.prices.push_back(chart.prices[i]);
      last = start;
    }
    results[k] = std::move(part);
  });
  // Put end to end on the threads too: each part is copied to its place, and the fresh memory
  // of the prices is first written there, by whichever thread is free.
  std::vector<size_t> offsets(results.size() + 1, 0);
  for (size_t k = 0; k < results.size(); ++k) offsets[k + 1] = offsets[k] + results[k].times.size();
  Chart result;
  result.times.resize(offsets.back());
  result.prices.grow_to(offsets.back());
  OnStretches(results.size(), results.size(), threads, [&](size_t k, size_t, size_t) {
    Part& part = results[k];
    std::copy(part.times.begin(), part.times.end(), result.times.begin() + static_cast<ptrdiff_t>(offsets[k]));
    for (size_t i = 0; i < part.prices.size(); ++i) result.prices[offsets[k] + i] = part.prices[i];
    part = Part{};
  });
  return result;
}

namespace {

// `value` (finite, not zero, under 2^50 in size) in the fewest decimals that read back as the
// same double, as std::to_chars writes it in fixed notation, at `at`; null where that takes
// more digits than this way can tell apart, for to_chars to write. A 32-bit build's to_chars
// costs about 190 ns a number, most of the bars' writing; prices as people write them have a
// few decimals, found here in a few multiplications and divisions.
// Why this is to_chars' text: with d the fewest decimals for which the nearest whole number n
// to value * 10^d gives n / 10^d == value (both exact below 2^53, the division correctly
// rounded), n / 10^d is a text of d decimals that reads back as value. A text of fewer
// decimals that did would lie within half a unit of the last place of value; below 2^50 the
// product value * 10^d' is then within a quarter of that whole number, so it would have been
// found at d'. Of texts of d decimals only n lies that close, so it is also the nearest.
char* WriteFewestDecimals(char* at, double value) {
  static const double Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr double Limit = 1125899906842624.0;  // 2^50
  constexpr double Rounder = 6755399441055744.0;  // 2^52 + 2^51: adding it rounds to whole numbers
  const double size = std::fabs(value);
  int decimals = 0;
  double whole = 0;
  for (;; ++decimals) {
    if (decimals == 23) return nullptr;
    const double scaled = size * Powers[decimals];
    if (!(scaled < Limit)) return nullptr;
    whole = (scaled + Rounder) - Rounder;  // to nearest, ties to even, in SSE2's doubles
    if (whole / Powers[decimals] == size) break;
  }
  // Its digits, the last first: the whole number as two parts of 32 bits (under 2^50 it is
  // below 10^8 * 2^24), since 64-bit division is a library call on a 32-bit processor.
  const uint32_t high = static_cast<uint32_t>(static_cast<int32_t>(whole / 1e8));
  uint32_t low = static_cast<uint32_t>(static_cast<int32_t>(whole - static_cast<double>(high) * 1e8));
  char digits[24];
  int count = 0;
  for (int i = 0; i < 8; ++i) digits[count++] = static_cast<char>('0' + low % 10), low /= 10;
  for (uint32_t rest = high; rest != 0; rest /= 10) digits[count++] = static_cast<char>('0' + rest % 10);
  // No zeros ahead of the first digit but the one before the point.
  while (count > decimals + 1 && digits[count - 1] == '0') --count;
  while (count < decimals + 1) digits[count++] = '0';
  if (value < 0) *at++ = '-';
  for (int i = count - 1; i >= 0; --i) {
    if (i == decimals - 1) *at++ = '.';
    *at++ = digits[i];
  }
  return at;
}

// The lines of bars begin to end, appended to `text`.
void FormatBarLines(const Chart& chart, size_t begin, size_t end, std::string& text) {
  char line[256];
  // The date is written once a day, and the time of day digit by digit: snprintf's cost was
  // most of the writing.
  int64_t cachedDay = INT64_MIN;
  char date[16];
  for (size_t i = begin; i < end; ++i) {
    char* at = line;
    int32_t day, second;
    if (SplitHostTime(chart.times[i], day, second)) {
      int64_t whole = day;
      if (second >= 86400) second -= 86400, ++whole;
      if (whole != cachedDay) {
        const CivilTime c = CivilFromHostTime(static_cast<double>(whole));
        std::snprintf(date, sizeof date, "%04d-%02d-%02d,", c.year, c.month, c.day);
        cachedDay = whole;
      }
      const size_t length = std::strlen(date);
      std::memcpy(at, date, length);
      at += length;
      const int hour = second / 3600, minute = second / 60 % 60, rest = second % 60;
      const char clock[8] = {static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10), ':',
                             static_cast<char>('0' + minute / 10), static_cast<char>('0' + minute % 10), ':',
                             static_cast<char>('0' + rest / 10), static_cast<char>('0' + rest % 10)};
      std::memcpy(at, clock, sizeof clock);
      at += sizeof clock;
    } else {
      const CivilTime c = CivilFromHostTime(chart.times[i]);
      at += std::snprintf(at, 32, "%04d-%02d-%02d,%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    }
    const BarPrices& p = chart.prices[i];
    for (double value : {p.open, p.high, p.low, p.close, p.volume}) {
      *at++ = ',';
      // Prices and volumes as people write them (0.000012345, not 1.2345e-05); only numbers
      // of no sensible size take an exponent. Either way the fewest digits that read back as
      // the same double.
      const double size = std::fabs(value);
      if (value != 0 && !(size >= 1e-7 && size < 1e16)) {
        at = std::to_chars(at, line + sizeof line, value).ptr;
        continue;
      }
      char* quick = value != 0 ? WriteFewestDecimals(at, value) : nullptr;
      at = quick ? quick : std::to_chars(at, line + sizeof line, value, std::chars_format::fixed).ptr;
    }
    *at++ = '\n';
    text.append(line, at);
  }
}

}  // namespace

bool WriteCanonicalBars(const Chart& chart, const std::function<bool(const char*, size_t)>& write,
                        unsigned threads) {
  static const char header[] = "Date,Time,Open,High,Low,Close,Volume\n";
  if (!write(header, sizeof header - 1)) return false;
  // Stretches of bars formatted side by side, a task each, and handed on in order: the
  // numbers, not the writing, are most of the work. A round's texts are written while the
  // next round's are formatted, into the other half of the texts.
  constexpr size_t Stretch = 1 << 14;  // bars, about 0.85 MB of text
  const size_t bars = chart.size();
  const size_t stretches = (bars + Stretch - 1) / Stretch;
  const size_t perRound = std::max<size_t>(1, std::min<size_t>(threads > 0 ? threads : 1, stretches));
  const size_t helpers = perRound - 1;
  std::vector<std::string> texts(2 * perRound);
  bool written = true;
  // The texts of round `round` (its half of `texts`), handed to `write` in order.
  auto writeRound = [&](size_t round) {
    for (size_t k = 0; k < perRound && written; ++k) {
      const std::string& text = texts[(round % 2) * perRound + k];
      if (!text.empty() && !write(text.data(), text.size())) written = false;
    }
  };
  const size_t rounds = (stretches + perRound - 1) / perRound;
  for (size_t round = 0; round < rounds && written; ++round) {
    auto format = [&](size_t k) {
      const size_t begin = std::min(bars, (round * perRound + k) * Stretch), end = std::min(bars, begin + Stretch);
      // Formatted into this thread's own text, then handed over: the texts lie side by side,
      // and each appended line writes its string's size.
      std::string& slot = texts[(round % 2) * perRound + k];
      std::string text;
      text.swap(slot);
      text.clear();
      FormatBarLines(chart, begin, end, text);
      slot.swap(text);
    };
    // The write runs on this thread, the only one that calls `write`, before it formats.
    std::function<void()> before;
    if (round > 0) before = [&] { writeRound(round - 1); };
    SharedThreads().Run(perRound, helpers, format, before);
  }
  if (rounds > 0 && written) writeRound(rounds - 1);
  return written;
}

std::string FormatCanonicalBars(const Chart& chart) {
  std::string text;
  WriteCanonicalBars(chart, [&](const char* data, size_t size) {
    text.append(data, size);
    return true;
  });
  return text;
}
