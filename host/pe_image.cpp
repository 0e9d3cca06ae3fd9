#include "host/pe_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "host/wide_text.h"
#else
#include <sys/stat.h>
#endif

namespace {

constexpr size_t MaxNameBytes = 4096;
// Resources a module may carry before its resource directory counts as malformed: a real
// module has a handful, a directory that refers back to itself has them without end.
constexpr size_t MaxResources = 4096;

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool ok = true;
  template <typename T>
  T At(uint32_t offset) {
    T value{};
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
      ok = false;
      return value;
    }
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  // A zero-terminated text; one longer than `limit` is cut there (no name a host looks for is
  // that long), so that many names pointing at one long text cost no more than short ones.
  std::string Text(uint32_t offset, size_t limit = MaxNameBytes) {
    if (offset >= bytes_.size()) {
      ok = false;
      return {};
    }
    const char* start = bytes_.data() + offset;
    const size_t room = std::min(bytes_.size() - offset, limit);
    const void* end = std::memchr(start, '\0', room);
    if (end == nullptr && room == bytes_.size() - offset) ok = false;  // runs off the file's end
    return std::string(start, end != nullptr ? static_cast<const char*>(end) - start : room);
  }
  size_t Size() const { return bytes_.size(); }
  std::string Bytes(uint32_t offset, uint32_t size) {
    if (offset > bytes_.size() || bytes_.size() - offset < size) {
      ok = false;
      return {};
    }
    return bytes_.substr(offset, size);
  }

 private:
  const std::string& bytes_;
};

}  // namespace

const PeSection* PeImage::SectionOf(uint32_t rva) const {
  for (const auto& section : sections) {
    const uint32_t size = section.virtualSize > section.fileSize ? section.virtualSize
                                                                : section.fileSize;
    if (rva >= section.rva && rva < section.rva + size) return &section;
  }
  return nullptr;
}

uint32_t PeImage::FileOffset(uint32_t rva) const {
  const PeSection* section = SectionOf(rva);
  if (section == nullptr || rva - section->rva >= section->fileSize) return 0;
  return section->fileOffset + (rva - section->rva);
}

bool ReadModuleFile(const std::string& path, std::string& bytes, std::string& error) {
  bytes.clear();
#if defined(_WIN32)
  // A folder opens as no file at all ("permission denied"): said as what it is.
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = "a folder, not a module file";
    return false;
  }
  FILE* file = _wfopen(Wide(path).c_str(), L"rb");
#else
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    error = "a folder, not a module file";
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "rb");
#endif
  if (file == nullptr) {
    error = "cannot read the file (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  // Read in pieces up to the limit and one byte more, so that a device without end
  // (/dev/zero) or a huge file is refused without reading it whole or trusting its size.
  std::vector<char> buffer(65536);
  bool tooLarge = false, failed = false;
  for (;;) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    if (got == 0) {
      failed = std::ferror(file) != 0;
      break;
    }
    if (bytes.size() + got > MaxModuleFileBytes) {
      tooLarge = true;
      break;
    }
    bytes.append(buffer.data(), got);
  }
  std::fclose(file);
  if (tooLarge) {
    error = "the file is larger than " + std::to_string(MaxModuleFileBytes >> 20) +
            " MB, far more than any plug-in module (a device or not a module at all?)";
  } else if (failed) {
    error = "cannot read the file";
  } else if (bytes.empty()) {
    error = "the file is empty";
  } else {
    return true;
  }
  bytes.clear();
  return false;
}

std::string ReadWholeFile(const std::string& path) {
  std::string bytes, error;
  ReadModuleFile(path, bytes, error);
  return bytes;
}

namespace {

// The digits of a long section name's "/offset"; false for anything else (a flipped bit).
bool StringTableOffset(const std::string& name, uint32_t& offset) {
  if (name.size() < 2 || name.size() > 8) return false;
  uint64_t value = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  if (value > UINT32_MAX) return false;
  offset = static_cast<uint32_t>(value);
  return true;
}

bool Parse(const std::string& bytes, PeImage& image, std::string& error);

}  // namespace

bool ParsePeFile(const std::string& bytes, PeImage& image, std::string& error) {
  image = PeImage{};
  try {
    if (Parse(bytes, image, error)) return true;
  } catch (const std::bad_alloc&) {
    error = "malformed PE file: its tables claim more than memory holds";
  } catch (const std::exception& e) {
    error = std::string("malformed PE file (") + e.what() + ")";
  }
  image = PeImage{};
  return false;
}

namespace {

bool Parse(const std::string& bytes, PeImage& image, std::string& error) {
  Reader r(bytes);
  if (r.At<uint16_t>(0) != 0x5A4D) {
    error = "no MZ header";
    return false;
  }
  const uint32_t pe = r.At<uint32_t>(0x3C);
  if (r.At<uint32_t>(pe) != 0x00004550) {
    error = "no PE signature";
    return false;
  }
  image.machine = r.At<uint16_t>(pe + 4);
  const uint16_t sectionCount = r.At<uint16_t>(pe + 6);
  image.timeDateStamp = r.At<uint32_t>(pe + 8);
  // Section names longer than 8 characters (".gnu_debuglink") are "/offset" into the string
  // table, which follows the symbol table's 18-byte records.
  const uint32_t stringTable = r.At<uint32_t>(pe + 12) + 18u * r.At<uint32_t>(pe + 16);
  const uint16_t optionalSize = r.At<uint16_t>(pe + 20);
  image.characteristics = r.At<uint16_t>(pe + 22);
  const uint32_t optional = pe + 24;
  if (r.At<uint16_t>(optional) != 0x10B) {
    error = "not a PE32 (32-bit) optional header";
    return false;
  }
  image.entryPoint = r.At<uint32_t>(optional + 16);
  image.imageBase = r.At<uint32_t>(optional + 28);
  image.sizeOfImage = r.At<uint32_t>(optional + 56);
  const uint32_t directories = optional + 96;
  auto directory = [&](int index, uint32_t& rva, uint32_t& size) {
    rva = r.At<uint32_t>(directories + 8 * index);
    size = r.At<uint32_t>(directories + 8 * index + 4);
  };
  const uint32_t sectionTable = optional + optionalSize;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint32_t at = sectionTable + 40u * i;
    PeSection section;
    section.name = r.Bytes(at, 8).c_str();
    uint32_t offset;
    if (section.name.size() > 1 && section.name[0] == '/' && r.At<uint32_t>(pe + 12) != 0 &&
        StringTableOffset(section.name, offset)) {
      // A long name whose offset leads outside the file keeps its "/offset" form: the name
      // is only shown, never relied upon.
      Reader names(bytes);
      std::string longName = names.Text(stringTable + offset);
      if (names.ok && stringTable + offset >= stringTable) section.name = longName;
    }
    section.virtualSize = r.At<uint32_t>(at + 8);
    section.rva = r.At<uint32_t>(at + 12);
    section.fileSize = r.At<uint32_t>(at + 16);
    section.fileOffset = r.At<uint32_t>(at + 20);
    section.characteristics = r.At<uint32_t>(at + 36);
    if (!r.ok) {
      error = "truncated: the file ends inside its section table";
      return false;
    }
    // Windows maps every section's bytes from the file: a file cut short lacks them.
    if (section.fileSize != 0 && (section.fileOffset > bytes.size() || bytes.size() - section.fileOffset < section.fileSize)) {
      error = "truncated: section " + section.name + " ends at byte " +
              std::to_string(uint64_t{section.fileOffset} + section.fileSize) + ", the file at byte " +
              std::to_string(bytes.size());
      return false;
    }
    image.sections.push_back(section);
  }

  uint32_t exportRva, exportSize;
  directory(0, exportRva, exportSize);
  if (exportRva != 0) {
    const uint32_t at = image.FileOffset(exportRva);
    if (at == 0) {
      char rva[16];
      std::snprintf(rva, sizeof rva, "0x%X", static_cast<unsigned>(exportRva));
      error = std::string("the export directory (RVA ") + rva + ") lies outside the file's sections";
      return false;
    }
    image.exportModuleName = r.Text(image.FileOffset(r.At<uint32_t>(at + 12)));
    image.ordinalBase = r.At<uint32_t>(at + 16);
    const uint32_t functionCount = r.At<uint32_t>(at + 20);
    const uint32_t nameCount = r.At<uint32_t>(at + 24);
    const uint32_t functions = image.FileOffset(r.At<uint32_t>(at + 28));
    const uint32_t names = image.FileOffset(r.At<uint32_t>(at + 32));
    const uint32_t ordinals = image.FileOffset(r.At<uint32_t>(at + 36));
    // Every count is held to what the file can hold: 4 bytes per address, 4 per name and 2 per
    // ordinal, and the ordinal table's 16-bit indices reach no further than 65536 entries.
    if (functionCount > 65536 || functionCount > r.Size() / 4) {
      error = "the export directory claims " + std::to_string(functionCount) +
              " exported addresses, more than the file can hold";
      return false;
    }
    if (nameCount > functionCount || nameCount > r.Size() / 6) {
      error = "the export directory claims " + std::to_string(nameCount) + " export names for " +
              std::to_string(functionCount) + " addresses, more than the file can hold";
      return false;
    }
    // The names by the index of their address, in one pass.
    std::map<uint32_t, std::string> nameOf;
    for (uint32_t n = 0; n < nameCount && r.ok; ++n) {
      const uint16_t index = r.At<uint16_t>(ordinals + 2 * n);
      const std::string name = r.Text(image.FileOffset(r.At<uint32_t>(names + 4 * n)));
      if (index < functionCount && nameOf.count(index) == 0) nameOf[index] = name;
    }
    for (uint32_t i = 0; i < functionCount && r.ok; ++i) {
      PeExport entry{image.ordinalBase + i, "", r.At<uint32_t>(functions + 4 * i), false};
      if (entry.rva == 0 && nameOf.count(i) == 0) continue;  // a gap in the ordinals
      entry.forwarded = entry.rva >= exportRva && entry.rva - exportRva < exportSize;
      const auto named = nameOf.find(i);
      if (named != nameOf.end()) entry.name = named->second;
      image.exports.push_back(entry);
    }
  }

  uint32_t relocRva, relocSize;
  directory(5, relocRva, relocSize);
  image.relocatable = relocRva != 0 && relocSize != 0;

  uint32_t importRva, importSize;
  directory(1, importRva, importSize);
  const uint32_t imports = importRva != 0 ? image.FileOffset(importRva) : 0;
  for (uint32_t at = imports; imports != 0 && r.ok; at += 20) {
    const uint32_t nameRva = r.At<uint32_t>(at + 12);
    if (nameRva == 0) break;
    image.importedModules.push_back(r.Text(image.FileOffset(nameRva)));
  }

  uint32_t resourceRva, resourceSize;
  directory(2, resourceRva, resourceSize);
  const uint32_t root = resourceRva != 0 ? image.FileOffset(resourceRva) : 0;
  if (root != 0) {
    // Three levels: type, id, language; ids only (named entries are listed with id 0). A
    // directory met twice is a loop.
    std::set<uint32_t> seen;
    bool looped = false;
    auto entries = [&](uint32_t dir) {
      std::vector<std::pair<uint32_t, uint32_t>> list;
      if (!seen.insert(dir).second) {
        looped = true;
        return list;
      }
      const uint32_t count = static_cast<uint32_t>(r.At<uint16_t>(dir + 12)) + r.At<uint16_t>(dir + 14);
      for (uint32_t i = 0; i < count && r.ok; ++i) {
        const uint32_t id = r.At<uint32_t>(dir + 16 + 8u * i);
        const uint32_t target = r.At<uint32_t>(dir + 20 + 8u * i);
        list.emplace_back((id & 0x80000000u) ? 0u : id, target);
      }
      return list;
    };
    uint64_t resourceBytes = 0;
    for (auto [type, typeDir] : entries(root)) {
      for (auto [id, idDir] : entries(root + (typeDir & 0x7FFFFFFFu))) {
        for (auto [language, leaf] : entries(root + (idDir & 0x7FFFFFFFu))) {
          const uint32_t dataEntry = root + leaf;
          const uint32_t dataRva = r.At<uint32_t>(dataEntry);
          const uint32_t dataSize = r.At<uint32_t>(dataEntry + 4);
          resourceBytes += dataSize;
          if (image.resources.size() >= MaxResources || resourceBytes > r.Size()) {
            error = "the resource directory lists more resources than the file can hold";
            return false;
          }
          image.resources.push_back(
              PeResource{type, id, language, r.Bytes(image.FileOffset(dataRva), dataSize)});
          if (!r.ok) break;
        }
        if (!r.ok || looped) break;
      }
      if (!r.ok || looped) break;
    }
    if (looped) {
      error = "the resource directory refers back to itself";
      return false;
    }
  }
  if (!r.ok) {
    error = "truncated or malformed PE file";
    return false;
  }
  return true;
}

}  // namespace
