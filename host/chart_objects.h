// The chart's object list: objects in the order a host lists them (ObjectNameAt's index), and
// an index by name, so that HasObject, CreateObject, SetObjectProperty and DeleteObject find an
// object in a step or two on a chart holding thousands of the user's objects, where a walk
// over the list would cost thousands of name comparisons a call.
//
// It reads like the vector it wraps; every change of the list (adding, erasing, clearing) goes
// through it and keeps the index up to date. An object's other fields may be changed through a
// reference; its name is fixed once the object is in the list.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct ChartObject {
  std::string name;
  int32_t kind = 0;
  int32_t window = 0;
  std::array<double, 6> values{};
  std::map<int32_t, double> properties;  // property index -> last value set
};

class ChartObjects {
 public:
  using iterator = std::vector<ChartObject>::iterator;
  using const_iterator = std::vector<ChartObject>::const_iterator;

  // The position of the object of exactly this name, or -1.
  int IndexOf(std::string_view name) const;

  // Adds an object at the end of the list; the caller makes sure its name is not taken.
  void push_back(ChartObject object);
  // Removes one object; the objects before it keep their positions, those after it move down
  // by one, as a host's list does.
  iterator erase(const_iterator at);
  void clear();

  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  ChartObject& operator[](size_t i) { return list_[i]; }
  const ChartObject& operator[](size_t i) const { return list_[i]; }
  ChartObject& back() { return list_.back(); }
  const ChartObject& back() const { return list_.back(); }
  iterator begin() { return list_.begin(); }
  iterator end() { return list_.end(); }
  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  operator const std::vector<ChartObject>&() const { return list_; }

 private:
  // Open addressing with linear probing, kept at most half full so that a miss ends within a
  // step or two. A slot holds a position in list_ (Free when empty) and its name's hash, which
  // spares a name comparison for nearly every other name met on the way.
  struct Slot {
    int32_t position;
    uint32_t hash;
  };
  static constexpr int32_t Free = -1;
  static uint32_t Hash(std::string_view name);
  size_t Mask() const { return slots_.size() - 1; }
  void Place(int32_t position, uint32_t hash);
  void Grow();

  std::vector<ChartObject> list_;
  std::vector<Slot> slots_;
};
