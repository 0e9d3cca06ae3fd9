// Reads what a host and Windows see of a module from its PE file: machine, entry point,
// sections, export table, imports and resources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PeSection {
  std::string name;  // long names resolved through the string table
  uint32_t rva, virtualSize, fileOffset, fileSize, characteristics;
};

struct PeExport {
  uint32_t ordinal;
  std::string name;  // empty when exported by ordinal alone
  uint32_t rva;
  bool forwarded;
};

struct PeResource {
  uint32_t type, id, language;
  std::string data;
};

struct PeImage {
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint32_t entryPoint = 0;
  uint32_t imageBase = 0, sizeOfImage = 0;
  bool relocatable = false;  // a base-relocation table: Windows can load it at another base
  std::vector<PeSection> sections;
  std::string exportModuleName;
  uint32_t ordinalBase = 0;
  std::vector<PeExport> exports;
  std::vector<std::string> importedModules;
  std::vector<PeResource> resources;
  uint32_t timeDateStamp = 0;  // the link time, 0 in a reproducible build

  const PeSection* SectionOf(uint32_t rva) const;
  // The file offset of an RVA, or 0 when it has no bytes in the file.
  uint32_t FileOffset(uint32_t rva) const;
};

// Parses a PE file's bytes; on failure returns false with the reason. Any bytes at all: every
// count is held to the file's size, and nothing throws.
bool ParsePeFile(const std::string& bytes, PeImage& image, std::string& error);

// No plug-in module comes near this; a file larger is refused unread.
constexpr size_t MaxModuleFileBytes = size_t{256} << 20;
// The file's bytes (path in UTF-8); false with the reason when it cannot be opened or read,
// is empty, or is larger than MaxModuleFileBytes (a device without end among them).
bool ReadModuleFile(const std::string& path, std::string& bytes, std::string& error);
// The same, empty on any failure.
std::string ReadWholeFile(const std::string& path);
