// The program's malloc: blocks taken while a run goes on carry its account in front
// of them, and must still behave as glibc's own to every caller.
#include "run_memory.h"

#include "safe_sites.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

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

// A run's thread armed with an account and a limit for the length of a test.
struct TArmedRun {
  explicit TArmedRun(size_t limitBytes) {
    limit.account = run_memory::OpenAccount();
    limit.limit = limitBytes;
    limit.exceeded = &exceeded;
    run_memory::SetThreadLimit(&limit);
  }
  ~TArmedRun() {
    run_memory::SetThreadLimit(nullptr);
    run_memory::CloseAccount(limit.account);
  }
  run_memory::TThreadLimit limit;
  std::atomic<bool> exceeded{false};
};

constexpr size_t kMiB = size_t(1) << 20;

// Places that take blocks as the engine's known safe places do (safe_sites.h): their
// own calls to malloc and its kin, never tail calls, so that each is a place of its own.
__attribute__((noinline)) void* SafeMalloc(size_t size) {
  void* block = malloc(size);
  asm volatile("" : : "r"(block) : "memory");
  return block;
}
__attribute__((noinline)) void* SafeCalloc(size_t size) {
  void* block = calloc(1, size);
  asm volatile("" : : "r"(block) : "memory");
  return block;
}
__attribute__((noinline)) void* SafeRealloc(void* block, size_t size) {
  void* grown = realloc(block, size);
  asm volatile("" : : "r"(grown) : "memory");
  return grown;
}

void KnowTheSafePlaces() {
  static bool known = false;
  if (known) return;
  known = true;
  safe_sites::LearnKnownForTesting(
      [](void*) {
        free(SafeMalloc(safe_sites::kLearntBytes));
        free(SafeCalloc(safe_sites::kLearntBytes));
        free(SafeRealloc(nullptr, safe_sites::kLearntBytes));
      },
      nullptr);
}

TEST(RunMemory, PastTheBudgetAndItsMarginOnlyBlocksAtSafePlacesAreRefused) {
  if (!run_memory::Counting()) GTEST_SKIP() << "a sanitizer's allocator owns malloc";
  KnowTheSafePlaces();
  TArmedRun run(kMiB);
  ASSERT_NE(run.limit.account, 0u);
  // Past the budget, within the margin: taken, and the run is marked.
  void* within = SafeMalloc(8 * kMiB);
  EXPECT_NE(within, nullptr);
  EXPECT_TRUE(run.exceeded);
  // Past the margin: refused at a safe place, as zeroed blocks there are past the
  // budget already.
  errno = 0;
  EXPECT_EQ(SafeMalloc(run_memory::kCeilingBytes), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(SafeCalloc(128 << 10), nullptr);
  // A block grown past the margin at a safe place stays as it was.
  static_cast<char*>(within)[0] = 7;
  void* grown = SafeRealloc(within, 2 * run_memory::kCeilingBytes);
  EXPECT_EQ(grown, nullptr);
  if (grown)
    within = grown;
  else
    EXPECT_EQ(static_cast<char*>(within)[0], 7);
  // Never refused, only counted: a place not known safe, operator new, and whatever a
  // collection of the engine takes.
  for (void* block : {malloc(run_memory::kCeilingBytes), calloc(1, 128 << 10),
                      realloc(nullptr, run_memory::kCeilingBytes)}) {
    EXPECT_NE(block, nullptr);
    free(block);
  }
  void* fromNew = operator new(run_memory::kCeilingBytes);
  EXPECT_NE(fromNew, nullptr);
  operator delete(fromNew);
  run_memory::EnterCollection();
  void* whileCollecting = SafeMalloc(run_memory::kCeilingBytes);
  run_memory::LeaveCollection();
  EXPECT_NE(whileCollecting, nullptr);
  free(whileCollecting);
  free(within);
  EXPECT_EQ(run_memory::AccountBytes(run.limit.account), 0u);
}

// Alignments past kMaxRunAlignment are refused inside a run: glibc maps such a block
// with as much again around it, untouched, and the run would be charged with all of it
// (past 4 GiB, the header could not even name where the block begins).
TEST(RunMemory, LargeAlignmentsAreRefusedInsideARun) {
  if (!run_memory::Counting()) GTEST_SKIP() << "a sanitizer's allocator owns malloc";
  TArmedRun run(SIZE_MAX);
  ASSERT_NE(run.limit.account, 0u);
  for (size_t alignment :
       {size_t(1) << 33, size_t(1) << 32, size_t(1) << 31, run_memory::kMaxRunAlignment * 2}) {
    errno = 0;
    EXPECT_EQ(memalign(alignment, 64), nullptr) << alignment;
    EXPECT_EQ(errno, ENOMEM) << alignment;
    EXPECT_EQ(aligned_alloc(alignment, 64), nullptr) << alignment;
    void* refused = nullptr;
    EXPECT_EQ(posix_memalign(&refused, alignment, 64), ENOMEM) << alignment;
  }
  EXPECT_EQ(run_memory::AccountBytes(run.limit.account), 0u);
  void* block = nullptr;
  const int taken = posix_memalign(&block, run_memory::kMaxRunAlignment, 64);
  const size_t held = run_memory::AccountBytes(run.limit.account);
  ASSERT_EQ(taken, 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % run_memory::kMaxRunAlignment, 0u);
  EXPECT_GE(malloc_usable_size(block), 64u);
  EXPECT_LE(held, 3 * run_memory::kMaxRunAlignment);
  std::memset(block, 1, malloc_usable_size(block));
  const size_t before = run_memory::AccountBytes(run.limit.account);
  free(block);
  EXPECT_EQ(before - run_memory::AccountBytes(run.limit.account), held);
}

// A slot's generation never wraps into a run going on: a slot at its last generation is
// retired, so a block freed long after its run ended credits no later run. In a child
// process: the child uses up every slot.
void RetireAndFree() {
  run_memory::AgeFreeAccountsForTesting(0);
  void* old = nullptr;
  uint32_t retired = 0;
  {
    TArmedRun run(SIZE_MAX);
    retired = run.limit.account;
    old = malloc(kMiB);
  }
  std::vector<uint32_t> accounts;
  std::vector<void*> blocks;
  run_memory::TThreadLimit limit;
  limit.limit = SIZE_MAX;
  for (uint32_t account; (account = run_memory::OpenAccount()) != 0;) {
    accounts.push_back(account);
    limit.account = account;
    run_memory::SetThreadLimit(&limit);
    blocks.push_back(malloc(4 * kMiB));
    run_memory::SetThreadLimit(nullptr);
  }
  size_t inRetiredSlot = 0, heldBefore = 0, heldAfter = 0;
  for (uint32_t account : accounts) {
    if ((account ^ retired) % 1024 == 0) ++inRetiredSlot;
    heldBefore += run_memory::AccountBytes(account);
  }
  free(old);
  for (uint32_t account : accounts) heldAfter += run_memory::AccountBytes(account);
  std::fprintf(stderr, "opened %zu, in the retired slot %zu, %s\n", accounts.size(), inRetiredSlot,
               retired != 0 && heldAfter == heldBefore ? "none credited" : "credited");
  std::_Exit(0);
}

TEST(RunMemoryDeathTest, AGenerationNeverWrapsIntoARunGoingOn) {
  if (!run_memory::Counting()) GTEST_SKIP() << "a sanitizer's allocator owns malloc";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RetireAndFree(), testing::ExitedWithCode(0),
              "opened 1022, in the retired slot 0, none credited");
}

}  // namespace
