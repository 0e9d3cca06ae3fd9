// ReplaceStr as a host uses it: a text pointer of the host's, managed by the plug-in.
#include <cstdlib>
#include <cstring>
#include <deque>

#include "tests/plugin_fixture.h"

#if defined(_WIN32)
#include <malloc.h>
// The size of a block of the C runtime's heap, which the module shares with this program.
size_t BlockSize(void* block) { return _msize(block); }
// Whether the heap holds a block in use at this address.
bool IsLiveBlock(void* block) {
  _HEAPINFO entry{};
  while (_heapwalk(&entry) == _HEAPOK)
    if (entry._pentry == block) return entry._useflag == _USEDENTRY;
  return false;
}
#endif

namespace {

class ReplaceStr : public PluginTest {
 protected:
  void Replace(char** target, const char* text) { host.Module().ReplaceStr(target, text); }
  // A text pointer of the host's, starting as null. The module never releases the last block
  // it stores there; the test does, so that leak checks stay quiet.
  char*& NewTarget() { return targets.emplace_back(nullptr); }
  void TearDown() override {
    for (char* block : targets) std::free(block);
    PluginTest::TearDown();
  }
  std::deque<char*> targets;
};

TEST_F(ReplaceStr, NullPointerGetsAFreshCopy) {
  char*& text = NewTarget();
  const char source[] = "hello";
  Replace(&text, source);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text, source);
  EXPECT_STREQ(text, "hello");
}

TEST_F(ReplaceStr, EmptyTextIsAOneByteBlock) {
  char*& text = NewTarget();
  Replace(&text, "");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], '\0');
#if defined(_WIN32)
  EXPECT_EQ(BlockSize(text), 1u);
#endif
}

TEST_F(ReplaceStr, BlockHoldsExactlyTheTextAndItsTerminator) {
  for (const char* source : {"a", "VRM_09_00_46377", "with spaces and\ttabs"}) {
    char*& text = NewTarget();
    Replace(&text, source);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::memcmp(text, source, std::strlen(source) + 1), 0) << source;
#if defined(_WIN32)
    // msvcrt reports the size asked for, so this is the block's exact length.
    EXPECT_EQ(BlockSize(text), std::strlen(source) + 1) << source;
#endif
  }
}

TEST_F(ReplaceStr, SecondCallReplacesTheEarlierBlock) {
  char*& text = NewTarget();
  Replace(&text, "first text, quite long");
  char* first = text;
#if defined(_WIN32)
  ASSERT_TRUE(IsLiveBlock(first));
#endif
  Replace(&text, "second");
  EXPECT_STREQ(text, "second");
#if defined(_WIN32)
  // At most one block per pointer is outstanding: the first went back to the heap.
  if (text != first) EXPECT_FALSE(IsLiveBlock(first));
  EXPECT_TRUE(IsLiveBlock(text));
  EXPECT_EQ(_heapchk(), _HEAPOK);
#endif
}

TEST_F(ReplaceStr, TextThatIsTheCurrentBlockIsCopiedIntact) {
  char*& text = NewTarget();
  Replace(&text, "the same block");
  Replace(&text, text);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "the same block");
}

TEST_F(ReplaceStr, TextInsideTheCurrentBlockIsCopiedIntact) {
  char*& text = NewTarget();
  Replace(&text, "prefix:tail of the block");
  Replace(&text, text + 7);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "tail of the block");
}

TEST_F(ReplaceStr, NullTextLeavesAnEmptyText) {
  char*& text = NewTarget();
  Replace(&text, "old");
  Replace(&text, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
}

TEST_F(ReplaceStr, NullTargetIsIgnored) {
  Replace(nullptr, "text");  // nowhere to store it: nothing happens, nothing crashes
}

TEST_F(ReplaceStr, ManyReplacementsKeepTheHeapSound) {
  char*& text = NewTarget();
  std::string source;
  for (int i = 0; i < 2000; ++i) {
    source.assign(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26));
    Replace(&text, source.c_str());
    ASSERT_EQ(source, text);
  }
#if defined(_WIN32)
  EXPECT_EQ(_heapchk(), _HEAPOK);
#endif
}

}  // namespace
