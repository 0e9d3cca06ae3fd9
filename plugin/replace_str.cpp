#include <cstdlib>
#include <cstring>

#include "plugin/entry_points.h"

// The block a text pointer holds always comes from this module's malloc, so that only this
// module ever releases it.
void VRM_STDCALL ReplaceStr(char** target, const char* text) {
  if (target == nullptr) return;  // nowhere to store anything; the host gets no answer anyway
  char* old = *target;
  // A null text is stored as an empty one: the pointer then holds a valid 1-byte text rather
  // than null or a stale block.
  const char* source = text != nullptr ? text : "";
  const size_t size = std::strlen(source) + 1;
  // Copy before releasing: the new text may be the old block itself, or lie inside it.
  char* block = static_cast<char*>(std::malloc(size));
  if (block != nullptr) std::memcpy(block, source, size);
  std::free(old);
  // Out of memory: the old text is gone and the pointer holds null, the one trace the host can
  // see of the failure.
  *target = block;
}
