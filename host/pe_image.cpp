#include "host/pe_image.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include "host/wide_text.h"
#endif

namespace {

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
  std::string Text(uint32_t offset) {
    std::string text;
    while (offset < bytes_.size() && bytes_[offset] != '\0') text += bytes_[offset++];
    if (offset >= bytes_.size()) ok = false;
    return text;
  }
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

std::string ReadWholeFile(const std::string& path) {
#if defined(_WIN32)
  FILE* file = _wfopen(Wide(path).c_str(), L"rb");
#else
  FILE* file = std::fopen(path.c_str(), "rb");
#endif
  std::string content;
  if (file == nullptr) return content;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
  std::fclose(file);
  return content;
}

bool ParsePeFile(const std::string& bytes, PeImage& image, std::string& error) {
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
    section.virtualSize = r.At<uint32_t>(at + 8);
    section.rva = r.At<uint32_t>(at + 12);
    section.fileSize = r.At<uint32_t>(at + 16);
    section.fileOffset = r.At<uint32_t>(at + 20);
    section.characteristics = r.At<uint32_t>(at + 36);
    image.sections.push_back(section);
  }

  uint32_t exportRva, exportSize;
  directory(0, exportRva, exportSize);
  if (exportRva != 0) {
    const uint32_t at = image.FileOffset(exportRva);
    image.exportModuleName = r.Text(image.FileOffset(r.At<uint32_t>(at + 12)));
    image.ordinalBase = r.At<uint32_t>(at + 16);
    const uint32_t functionCount = r.At<uint32_t>(at + 20);
    const uint32_t nameCount = r.At<uint32_t>(at + 24);
    const uint32_t functions = image.FileOffset(r.At<uint32_t>(at + 28));
    const uint32_t names = image.FileOffset(r.At<uint32_t>(at + 32));
    const uint32_t ordinals = image.FileOffset(r.At<uint32_t>(at + 36));
    for (uint32_t i = 0; i < functionCount && r.ok; ++i) {
      PeExport entry{image.ordinalBase + i, "", r.At<uint32_t>(functions + 4 * i), false};
      entry.forwarded = entry.rva >= exportRva && entry.rva < exportRva + exportSize;
      for (uint32_t n = 0; n < nameCount; ++n)
        if (r.At<uint16_t>(ordinals + 2 * n) == i)
          entry.name = r.Text(image.FileOffset(r.At<uint32_t>(names + 4 * n)));
      image.exports.push_back(entry);
    }
  }

  uint32_t relocRva, relocSize;
  directory(5, relocRva, relocSize);
  image.relocatable = relocRva != 0 && relocSize != 0;

  uint32_t importRva, importSize;
  directory(1, importRva, importSize);
  for (uint32_t at = image.FileOffset(importRva); importRva != 0 && r.ok; at += 20) {
    const uint32_t nameRva = r.At<uint32_t>(at + 12);
    if (nameRva == 0) break;
    image.importedModules.push_back(r.Text(image.FileOffset(nameRva)));
  }

  uint32_t resourceRva, resourceSize;
  directory(2, resourceRva, resourceSize);
  if (resourceRva != 0) {
    const uint32_t root = image.FileOffset(resourceRva);
    // Three levels: type, id, language; ids only (named entries are listed with id 0).
    auto entries = [&](uint32_t dir) {
      std::vector<std::pair<uint32_t, uint32_t>> list;
      const uint16_t count = static_cast<uint16_t>(r.At<uint16_t>(dir + 12) + r.At<uint16_t>(dir + 14));
      for (uint16_t i = 0; i < count && r.ok; ++i) {
        const uint32_t id = r.At<uint32_t>(dir + 16 + 8u * i);
        const uint32_t target = r.At<uint32_t>(dir + 20 + 8u * i);
        list.emplace_back((id & 0x80000000u) ? 0u : id, target);
      }
      return list;
    };
    for (auto [type, typeDir] : entries(root)) {
      for (auto [id, idDir] : entries(root + (typeDir & 0x7FFFFFFFu))) {
        for (auto [language, leaf] : entries(root + (idDir & 0x7FFFFFFFu))) {
          const uint32_t dataEntry = root + leaf;
          const uint32_t dataRva = r.At<uint32_t>(dataEntry);
          const uint32_t dataSize = r.At<uint32_t>(dataEntry + 4);
          image.resources.push_back(
              PeResource{type, id, language, r.Bytes(image.FileOffset(dataRva), dataSize)});
        }
      }
    }
  }
  if (!r.ok) {
    error = "truncated or malformed PE file";
    return false;
  }
  return true;
}
