// A chart's bars in memory, sized for decades of one-minute bars in a 32-bit process: the bar
// times as the host hands them to the plug-in (one double each), and the prices beside them
// in fixed blocks, so that growing the chart never copies it and never needs twice its size.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <memory>
#include <utility>
#include <vector>

// 40 bytes: four prices and the volume, each the double nearest to the number as written, so
// that the canonical bars written back give the same numbers (a volume of 123456789 stays
// 123456789; a float would make it 123456792). With the time, 48 bytes a bar.
#pragma pack(push, 4)
struct BarPrices {
  double open = 0, high = 0, low = 0, close = 0;
  double volume = 0;
};
#pragma pack(pop)
static_assert(sizeof(BarPrices) == 40, "prices of one bar: 40 bytes");

// Memory for a block of a BlockList, of whole pages straight from the system where there is
// one (Windows): a block of 65,536 bars is 640 pages exactly, where the heap's own header on it
// would take a 641st. Null when there is no memory.
void* AllocateBlock(size_t bytes);
void FreeBlock(void* block);

// A list that grows by blocks of 65,536 entries and never moves what it holds. Its entries
// are plain data (copied as bytes), and a new block is not cleared first: every entry is
// written before it is read, and a chart of millions of bars is then written once, not twice.
template <typename T>
class BlockList {
  static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                "blocks hold plain data");
  struct Free {
    void operator()(T* block) const { FreeBlock(block); }
  };
  using Block = std::unique_ptr<T, Free>;
  static Block NewBlock(size_t entries) {
    T* block = static_cast<T*>(AllocateBlock(entries * sizeof(T)));
    if (block == nullptr) throw std::bad_alloc();
    return Block(block);
  }

 public:
  static constexpr size_t BlockBits = 16, BlockSize = size_t(1) << BlockBits;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return blocks_[i >> BlockBits].get()[i & (BlockSize - 1)]; }
  const T& operator[](size_t i) const { return blocks_[i >> BlockBits].get()[i & (BlockSize - 1)]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }
  void push_back(const T& value) {
    if ((size_ & (BlockSize - 1)) == 0 && (size_ >> BlockBits) == blocks_.size())
      blocks_.push_back(NewBlock(BlockSize));
    else if (trimmed_)
      Regrow();
    std::memcpy(&(*this)[size_++], &value, sizeof(T));
  }
  // Room for `size` entries, the new ones not yet written: they are written by index, by
  // several threads at once if need be, before anything reads them.
  void grow_to(size_t size) {
    if (trimmed_) Regrow();
    while ((blocks_.size() << BlockBits) < size) blocks_.push_back(NewBlock(BlockSize));
    if (size > size_) size_ = size;
  }
  // Blocks for `size` entries, without holding the entries yet. The new blocks' memory is not
  // yet mapped by the system: see map_block.
  void reserve(size_t size) {
    if (trimmed_) Regrow();
    while ((blocks_.size() << BlockBits) < size) blocks_.push_back(NewBlock(BlockSize));
  }
  size_t blocks() const { return blocks_.size(); }
  // Writes a byte of every page of block `b` (it holds no entry yet), so that the system maps
  // its memory now, on the thread that calls, rather than in whatever writes the entries later:
  // the first write to each fresh page waits for the system, several microseconds a page, and
  // done on one thread for a whole chart that is a fifth of a second.
  void map_block(size_t b) {
    volatile char* bytes = reinterpret_cast<char*>(blocks_[b].get());
    for (size_t at = 0; at < BlockSize * sizeof(T); at += 4096) bytes[at] = 0;
  }
  void resize_down(size_t size) {
    if (size < size_) size_ = size;
    blocks_.resize((size_ + BlockSize - 1) >> BlockBits);
    if (trimmed_) Regrow();
  }
  void clear() { blocks_.clear(), size_ = 0, trimmed_ = false; }
  // The last block cut to what it holds, once the list is complete: a chart then holds no
  // room for bars it does not have.
  void shrink_to_fit() {
    blocks_.resize((size_ + BlockSize - 1) >> BlockBits);  // blocks reserved beyond the entries go
    const size_t used = size_ & (BlockSize - 1);
    if (used == 0 || blocks_.empty() || trimmed_) return;
    Block last = NewBlock(used);
    std::memcpy(last.get(), blocks_.back().get(), used * sizeof(T));
    blocks_.back() = std::move(last);
    trimmed_ = true;
  }

 private:
  // After shrink_to_fit the last block is short: it gets its full size again before it grows.
  void Regrow() {
    trimmed_ = false;
    if (blocks_.empty()) return;
    Block full = NewBlock(BlockSize);
    const size_t used = std::min(BlockSize, size_ - ((blocks_.size() - 1) << BlockBits));
    std::memcpy(full.get(), blocks_.back().get(), used * sizeof(T));
    blocks_.back() = std::move(full);
  }
  std::vector<Block> blocks_;
  size_t size_ = 0;
  bool trimmed_ = false;
};

struct Chart {
  std::vector<double> times;  // host times at which the bars open, oldest first
  BlockList<BarPrices> prices;
  size_t size() const { return times.size(); }
  bool empty() const { return times.empty(); }
  void clear() { times.clear(), times.shrink_to_fit(), prices.clear(); }
  // Newest first becomes oldest first, in place.
  void reverse() {
    for (size_t i = 0, j = size(); i + 1 < j; ++i, --j) {
      std::swap(times[i], times[j - 1]);
      std::swap(prices[i], prices[j - 1]);
    }
  }
};

// The whole seconds since day 0 of a bar time made from whole seconds (exact: a double's
// error on any day of the host's range is far below half a second).
int64_t SecondsOfHostTime(double time);
