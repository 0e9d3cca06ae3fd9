#include "host/chart_objects.h"

#include <functional>

uint32_t ChartObjects::Hash(std::string_view name) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(name));
}

int ChartObjects::IndexOf(std::string_view name) const {
  if (slots_.empty()) return -1;
  const uint32_t hash = Hash(name);
  for (size_t at = hash & Mask();; at = (at + 1) & Mask()) {
    const Slot& slot = slots_[at];
    if (slot.position == Free) return -1;
    if (slot.hash == hash && list_[static_cast<size_t>(slot.position)].name == name) return slot.position;
  }
}

void ChartObjects::Place(int32_t position, uint32_t hash) {
  size_t at = hash & Mask();
  while (slots_[at].position != Free) at = (at + 1) & Mask();
  slots_[at] = Slot{position, hash};
}

void ChartObjects::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{Free, 0});
  for (const Slot& slot : old)
    if (slot.position != Free) Place(slot.position, slot.hash);
}

void ChartObjects::push_back(ChartObject object) {
  if (2 * (list_.size() + 1) > slots_.size()) Grow();
  const uint32_t hash = Hash(object.name);
  list_.push_back(std::move(object));
  Place(static_cast<int32_t>(list_.size() - 1), hash);
}

ChartObjects::iterator ChartObjects::erase(const_iterator at) {
  const auto position = static_cast<int32_t>(at - list_.begin());
  // The slot of this position, emptied by moving back the later slots of its run that may
  // stand there (the deletion of linear probing that leaves no marker behind).
  size_t hole = Hash(at->name) & Mask();
  while (slots_[hole].position != position) hole = (hole + 1) & Mask();
  for (size_t next = (hole + 1) & Mask(); slots_[next].position != Free; next = (next + 1) & Mask()) {
    const size_t home = slots_[next].hash & Mask();
    // The entry at `next` may move into the hole unless its home lies cyclically in (hole, next].
    const bool staysPut = hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (staysPut) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole] = Slot{Free, 0};
  for (Slot& slot : slots_)
    if (slot.position > position) --slot.position;
  return list_.erase(at);
}

void ChartObjects::clear() {
  list_.clear();
  slots_.clear();
}
