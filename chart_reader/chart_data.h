// A chart's bars in memory, sized for decades of one-minute bars in a 32-bit process: the bar
// times as the host hands them to the plug-in (one double each), and the prices beside them
// in fixed blocks, so that growing the chart never copies it and never needs twice its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// 36 bytes: four prices and the volume. The volume is a float, exact to 16,777,216 and to
// seven digits beyond; nothing but the picture reads it.
#pragma pack(push, 4)
struct BarPrices {
  double open = 0, high = 0, low = 0, close = 0;
  float volume = 0;
};
#pragma pack(pop)
static_assert(sizeof(BarPrices) == 36, "prices of one bar: 36 bytes");

// A list that grows by blocks of 65,536 entries and never moves what it holds.
template <typename T>
class BlockList {
 public:
  static constexpr size_t BlockBits = 16, BlockSize = size_t(1) << BlockBits;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return blocks_[i >> BlockBits][i & (BlockSize - 1)]; }
  const T& operator[](size_t i) const { return blocks_[i >> BlockBits][i & (BlockSize - 1)]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }
  void push_back(const T& value) {
    if ((size_ & (BlockSize - 1)) == 0 && (size_ >> BlockBits) == blocks_.size())
      blocks_.emplace_back(new T[BlockSize]);
    (*this)[size_++] = value;
  }
  void resize_down(size_t size) {
    if (size < size_) size_ = size;
    blocks_.resize((size_ + BlockSize - 1) >> BlockBits);
  }
  void clear() { blocks_.clear(), size_ = 0; }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t size_ = 0;
};

struct Chart {
  std::vector<double> times;  // host times at which the bars open, oldest first
  BlockList<BarPrices> prices;
  size_t size() const { return times.size(); }
  bool empty() const { return times.empty(); }
  void clear() { times.clear(), times.shrink_to_fit(), prices.clear(); }
};

// The whole seconds since day 0 of a bar time made from whole seconds (exact: a double's
// error on any day of the host's range is far below half a second).
int64_t SecondsOfHostTime(double time);
