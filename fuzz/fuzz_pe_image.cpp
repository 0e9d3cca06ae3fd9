// libFuzzer target over the PE reader that the validator and the tests use on any file a user
// names: any bytes must give an image or a reason, never an exception, a fault, a read outside
// the input or work beyond the input's size. Of an accepted image it checks that every list is
// bounded by the bytes that could hold it, and that each export's name and each resource came
// from within the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/pe_image.h"

namespace {

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  PeImage image;
  std::string error;
  bool ok = false;
  try {
    ok = ParsePeFile(bytes, image, error);
  } catch (...) {
    Broken("ParsePeFile threw");
  }
  if (!ok) {
    if (error.empty()) Broken("refused without a reason");
    if (!image.exports.empty() || !image.sections.empty()) Broken("a refused image keeps parts of itself");
    return 0;
  }
  if (image.sections.size() * 40 > size) Broken("more sections than the file holds");
  if (image.exports.size() > 65536 || image.exports.size() * 4 > size) Broken("more exports than the file holds");
  if (image.importedModules.size() * 20 > size) Broken("more imports than the file holds");
  size_t resourceBytes = 0;
  for (const PeResource& resource : image.resources) resourceBytes += resource.data.size();
  if (resourceBytes > size) Broken("more resource bytes than the file holds");
  for (const PeExport& entry : image.exports)
    if (entry.name.size() > size) Broken("an export name longer than the file");
  for (const PeSection& section : image.sections) (void)image.FileOffset(section.rva);
  return 0;
}
