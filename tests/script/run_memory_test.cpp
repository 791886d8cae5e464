// The program's malloc: blocks taken while a run goes on carry its account in front
// of them, and must still behave as glibc's own to every caller.
#include "run_memory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// One way of taking a block, the alignment the caller may rely on, and the way to give
// back one that realloc cannot take (none: free).
struct TTake {
  const char* name;
  size_t alignment;
  void* (*take)(size_t size);
  void (*release)(void* block) = nullptr;
};

const TTake kTakes[] = {
    {"malloc", 16, [](size_t size) { return malloc(size); }},
    {"calloc", 16, [](size_t size) { return calloc(size, 1); }},
    {"memalign 64", 64, [](size_t size) { return memalign(64, size); }},
    {"aligned_alloc 256", 256, [](size_t size) { return aligned_alloc(256, size); }},
    {"posix_memalign 4096", 4096,
     [](size_t size) {
       void* block = nullptr;
       return posix_memalign(&block, 4096, size) == 0 ? block : nullptr;
     }},
    {"valloc", 4096, [](size_t size) { return valloc(size); }},
    {"operator new aligned 128", 128,
     [](size_t size) { return operator new(size, std::align_val_t(128)); },
     [](void* block) { operator delete(block, std::align_val_t(128)); }},
};

constexpr size_t kSizes[] = {1, 24, 1000, 200000};

// Takes, fills, grows and frees one block of each kind and size, inside a run or not;
// returns what the run's account held after all had been taken.
size_t TakeGrowAndFree(uint32_t account) {
  run_memory::TThreadLimit limit;
  limit.account = account;
  limit.limit = SIZE_MAX;
  if (account) run_memory::SetThreadLimit(&limit);
  void* blocks[std::size(kTakes)][std::size(kSizes)] = {};
  for (size_t t = 0; t < std::size(kTakes); t++) {
    for (size_t s = 0; s < std::size(kSizes); s++) {
      void* block = kTakes[t].take(kSizes[s]);
      blocks[t][s] = block;
      EXPECT_NE(block, nullptr);
      if (!block) continue;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kTakes[t].alignment, 0u) << kTakes[t].name;
      EXPECT_GE(malloc_usable_size(block), kSizes[s]) << kTakes[t].name;
      // The whole usable size is the caller's: writing it spoils nothing of ours.
      std::memset(block, 0x5a, malloc_usable_size(block));
    }
  }
  size_t held = run_memory::AccountBytes(account);
  for (size_t t = 0; t < std::size(kTakes); t++) {
    for (size_t s = 0; s < std::size(kSizes); s++) {
      if (kTakes[t].release) {
        kTakes[t].release(blocks[t][s]);
        continue;
      }
      // Grown and shrunk by realloc, the contents stay.
      auto* grown = static_cast<unsigned char*>(realloc(blocks[t][s], kSizes[s] * 3 + 100000));
      EXPECT_NE(grown, nullptr);
      if (!grown) continue;
      EXPECT_EQ(grown[kSizes[s] - 1], 0x5a) << kTakes[t].name;
      auto* shrunk = static_cast<unsigned char*>(realloc(grown, kSizes[s]));
      EXPECT_EQ(shrunk[0], 0x5a) << kTakes[t].name;
      free(shrunk);
    }
  }
  if (account) run_memory::SetThreadLimit(nullptr);
  return held;
}

TEST(RunMemory, BlocksOfARunBehaveAsGlibcsAndAreCreditedBack) {
  if (!run_memory::Counting()) GTEST_SKIP() << "a sanitizer's allocator owns malloc";
  const uint32_t account = run_memory::OpenAccount();
  ASSERT_NE(account, 0u);
  const size_t held = TakeGrowAndFree(account);
  EXPECT_GE(held, std::size(kTakes) * (1 + 24 + 1000 + 200000));
  EXPECT_EQ(run_memory::AccountBytes(account), 0u);
  run_memory::CloseAccount(account);
  // Blocks taken outside any run are glibc's as they are.
  EXPECT_EQ(TakeGrowAndFree(0), 0u);
}

TEST(RunMemory, BlockSizesAreGlibcsOutsideARun) {
  if (!run_memory::Counting()) GTEST_SKIP() << "a sanitizer's allocator owns malloc";
  using TUsable = size_t (*)(void*);
  auto glibcUsable = reinterpret_cast<TUsable>(dlsym(RTLD_NEXT, "malloc_usable_size"));
  ASSERT_NE(glibcUsable, nullptr);
  ASSERT_NE(glibcUsable, &malloc_usable_size);
  for (size_t size : {size_t(0), size_t(24), size_t(1000), size_t(200000), size_t(4) << 20}) {
    void* block = malloc(size);
    EXPECT_EQ(malloc_usable_size(block), glibcUsable(block)) << size;
    free(block);
    void* aligned = memalign(4096, size);
    EXPECT_EQ(malloc_usable_size(aligned), glibcUsable(aligned)) << size;
    free(aligned);
  }
}

}  // namespace
