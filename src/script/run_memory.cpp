// The program's malloc: glibc's own allocator, wrapped to keep an exact count of the
// bytes in use, process-wide and per run, and to mark (or, for some blocks, refuse) a
// running script's allocation past its run's memory budget (run_memory.h). glibc
// documents replacing malloc this way: its own code, the engine and every other library
// then allocate through these functions (malloc_usable_size included, which must see
// our headers), and its __libc_* entry points are the allocator underneath.
//
// The wrappers must not allocate, lock or touch anything that is not ready before main:
// they read a few thread-local values, update a few atomic counters and, only for a
// block about to be refused, look its caller up in a fixed array.
#include "run_memory.h"

#include "refusal_policy.h"
#include "safe_sites.h"

#include <errno.h>
#include <js/Interrupt.h>
#include <js/Stack.h>
#include <malloc.h>
#include <string.h>
#include <unistd.h>

#include <new>

#ifndef KESTRELIA_SANITIZED

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// Signed: a block glibc handed out before these wrappers saw it (none is expected) would
// make the count dip below zero rather than wrap.
std::atomic<int64_t> bytesInUse{0};

__attribute__((tls_model(
    "initial-exec"))) constinit thread_local run_memory::TThreadLimit* threadLimit = nullptr;

void Count(int64_t bytes) { bytesInUse.fetch_add(bytes, std::memory_order_relaxed); }

// What glibc's malloc_usable_size (which ours replaces) answers for one of its blocks:
// the word before a block holds its chunk's size, whose low three bits are flags; a
// chunk of its own mapping spends two words on its header, any other one.
size_t GlibcUsable(const void* block) {
  size_t word = static_cast<const size_t*>(block)[-1];
  size_t chunk = word & ~size_t(7);
  return chunk - ((word & 2) ? 2 : 1) * sizeof(size_t);
}

// ---------------------------------------------------------------------------
// Accounts: one per run in progress, in fixed slots so that a block freed long after
// its run ended (by the engine's collector on a helper thread, say) can still look its
// account up safely. A slot's state packs a generation, bumped when its run ends, with
// the bytes its run holds; a block names its slot and the generation it was taken in,
// so that a free of a block of an ended run credits nobody.

constexpr unsigned kSlotBits = 10;
constexpr uint32_t kSlots = uint32_t(1) << kSlotBits;  // slot 0: no account
constexpr unsigned kBytesBits = 42;                    // 4 TiB
constexpr uint64_t kBytesMask = (uint64_t(1) << kBytesBits) - 1;
constexpr uint32_t kGenerationMask = (uint32_t(1) << (32 - kSlotBits)) - 1;
// A slot whose generation has come to this is retired for good rather than wrapped:
// a block of a run that ended some four million generations before would otherwise
// name a run going on, and credit it with bytes it never held.
constexpr uint32_t kLastGeneration = kGenerationMask;

struct alignas(64) TSlot {
  std::atomic<uint64_t> state{0};
  std::atomic<bool> taken{false};
};
TSlot slots[kSlots];
std::atomic<uint32_t> nextSlot{1};

uint32_t SlotOf(uint32_t account) { return account & (kSlots - 1); }
uint32_t GenerationOf(uint32_t account) { return account >> kSlotBits; }
uint32_t StateGeneration(uint64_t state) { return uint32_t(state >> kBytesBits); }

// Only the thread of the account's run charges it, while the run lasts.
void Charge(uint32_t account, size_t bytes) {
  if (account) slots[SlotOf(account)].state.fetch_add(bytes, std::memory_order_relaxed);
}

// Any thread credits, at any time: a block of an ended run finds another generation.
void Credit(uint32_t account, size_t bytes) {
  if (!account) return;
  std::atomic<uint64_t>& state = slots[SlotOf(account)].state;
  uint64_t now = state.load(std::memory_order_relaxed);
  while (StateGeneration(now) == GenerationOf(account)) {
    uint64_t held = now & kBytesMask;
    uint64_t left = held > bytes ? held - bytes : 0;
    if (state.compare_exchange_weak(now, (now & ~kBytesMask) | left, std::memory_order_relaxed))
      return;
  }
}

size_t Held(uint32_t account) {
  if (!account) return 0;
  uint64_t now = slots[SlotOf(account)].state.load(std::memory_order_relaxed);
  return StateGeneration(now) == GenerationOf(account) ? size_t(now & kBytesMask) : 0;
}

// ---------------------------------------------------------------------------
// Blocks taken while a run goes on carry a header naming their account, just before
// the block, where glibc keeps its chunk's size word; that word never has its top bit
// set, so the magic word tells our blocks from those glibc handed out itself (every
// block taken outside a run, which carries no header and costs nothing more).

constexpr uint64_t kMagic = 0xC3A5'17E2'9B4D'6F81;

struct THeader {
  uint32_t offset;   // from the start of glibc's block to ours
  uint32_t account;  // 0: none
  uint64_t magic;
};
static_assert(sizeof(THeader) == 16 && alignof(std::max_align_t) == 16);

THeader* HeaderOf(void* block) {
  THeader* header = static_cast<THeader*>(block) - 1;
  return header->magic == kMagic ? header : nullptr;
}

char* BaseOf(void* block, const THeader* header) {
  return static_cast<char*>(block) - header->offset;
}

// The bytes of a block with a header at offset from glibc's block, as counted: glibc's
// block, header included, less the alignment's padding before the header, which is
// never touched (for a large alignment, glibc maps it and never gives it back).
size_t Counted(const char* base, size_t offset) {
  return GlibcUsable(base) - (offset - sizeof(THeader));
}

// The bytes a block holds, as counted.
size_t Footprint(void* block, const THeader* header) {
  return header ? Counted(BaseOf(block, header), header->offset) : GlibcUsable(block);
}

// The bytes the caller may use.
size_t Usable(void* block) {
  const THeader* header = HeaderOf(block);
  return header ? GlibcUsable(BaseOf(block, header)) - header->offset : GlibcUsable(block);
}

// A block taken outside any run that a run grows up to this size stays outside it.
constexpr size_t kUnchargedGrowthBytes = size_t(64) << 10;

using run_memory::TBlockKind;

// Past its budget the run is marked, once: asked to end at its next interrupt check,
// and its thread's native stack limit is set below where the thread stands, so that
// every recursion check of the engine fails from then on (the run's scope sets it back
// when the run ends). The engine's pattern parser checks at every character and its
// pattern compiler at every node it analyses; their blocks are never refused (they end
// the process when one fails), so these checks are what stops them, with the engine's
// too-much-recursion error, soon after the budget. Both calls only set fields of the
// context: safe inside an allocation.
void Mark(run_memory::TThreadLimit* limit) {
  if (!limit->exceeded || limit->exceeded->exchange(true) || !limit->cx) return;
  JS_SetNativeStackQuota(limit->cx, 1);
  // After the stack limit, which also resets the limit the engine's interrupt uses.
  JS_RequestInterruptCallbackCanWait(limit->cx);
}

// Whether this thread may add bytes to what its run holds, in a block of blockBytes.
// site: the return address of the call to malloc or its kin. Every block is counted;
// past the limit the run is marked, and refusal_policy.h says which blocks are refused.
bool Admit(run_memory::TThreadLimit* limit, size_t bytes, size_t blockBytes, TBlockKind kind,
           const void* site) {
  safe_sites::Note(site, blockBytes, run_memory::Collecting());
  if (!limit || !limit->account) return true;
  size_t after = 0;
  if (__builtin_add_overflow(Held(limit->account), bytes, &after)) after = SIZE_MAX;
  if (after <= limit->limit) return true;
  Mark(limit);
  return !run_memory::RefusePastLimit(after, limit->limit, blockBytes, kind, site);
}

void* Refused() {
  errno = ENOMEM;
  return nullptr;
}

// Takes a block for this thread: alignment 0 for malloc's own. Blocks of a run get
// their header; the others are glibc's as they are.
void* Take(size_t size, size_t alignment, TBlockKind kind, const void* site) {
  run_memory::TThreadLimit* limit = threadLimit;
  if (!Admit(limit, size, size, kind, site)) return Refused();
  uint32_t account = limit ? limit->account : 0;
  if (!account) {
    void* block = kind == TBlockKind::kZeroed   ? __libc_calloc(1, size)
                  : alignment == 0 ? __libc_malloc(size)
                                   : __libc_memalign(alignment, size);
    if (block) Count(int64_t(GlibcUsable(block)));
    return block;
  }
  size_t offset = alignment > sizeof(THeader) ? alignment : sizeof(THeader);
  // Inside a run, alignments past kMaxRunAlignment (no caller of ours asks one) are
  // refused: glibc maps such a block with as much again around it, untouched but
  // counted in its size, which the run would be charged with (and past 4 GiB the
  // header could not name its base).
  if (offset > run_memory::kMaxRunAlignment) return Refused();
  size_t whole = 0;
  if (__builtin_add_overflow(size, offset, &whole)) return Refused();
  char* base = static_cast<char*>(kind == TBlockKind::kZeroed    ? __libc_calloc(1, whole)
                                  : offset == sizeof(THeader) ? __libc_malloc(whole)
                                                              : __libc_memalign(alignment, whole));
  if (!base) return nullptr;
  THeader* header = reinterpret_cast<THeader*>(base + offset) - 1;
  *header = THeader{uint32_t(offset), account, kMagic};
  size_t footprint = Counted(base, offset);
  // The process's count first, the account's next (and the reverse on free): the
  // watchdog, which reads both, then never sees a block in the account alone.
  Count(int64_t(footprint));
  Charge(account, footprint);
  return header + 1;
}

void Release(void* block) {
  THeader* header = HeaderOf(block);
  size_t footprint = Footprint(block, header);
  uint32_t account = header ? header->account : 0;
  __libc_free(header ? BaseOf(block, header) : block);
  // Counted down once glibc has had the block back: a reader of the resident size and
  // then of the count never sees the block gone from the count but still resident.
  Credit(account, footprint);
  Count(-int64_t(footprint));
}

bool ValidAlignment(size_t alignment) {
  return alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment % sizeof(void*) == 0;
}

size_t PageSize() { return size_t(sysconf(_SC_PAGESIZE)); }

// operator new is never refused: code of ours and of the libraries expects it to
// succeed and has no way back from std::bad_alloc inside the engine; past the limit it
// only marks the run.
void* NewBlock(size_t size, size_t alignment) {
  if (size == 0) size = 1;
  for (;;) {
    void* block =
        Take(size, alignment > alignof(std::max_align_t) ? alignment : 0, TBlockKind::kNew, nullptr);
    if (block) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

// glibc moves its thresholds by the blocks it sees freed: after a page-sized text copied
// for one read came back, the parse trees freed after it went back to the system and
// every later parse faulted them in again. Fixed thresholds keep blocks of a page's size
// in the heap, and give back a free top only past 64 MiB, more than the tree of a page
// text of ordinary density takes.
constexpr int kMapThresholdBytes = 32 << 20;
constexpr int kTrimThresholdBytes = 64 << 20;

__attribute__((constructor)) void FixHeapThresholds() {
  mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(size_t size) {
  return Take(size, 0, TBlockKind::kPlain, __builtin_return_address(0));
}

__attribute__((visibility("default"))) void free(void* block) {
  if (block) Release(block);
}

__attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) return Refused();
  return Take(total, 0, TBlockKind::kZeroed, __builtin_return_address(0));
}

__attribute__((visibility("default"))) void* realloc(void* block, size_t size) {
  const void* site = __builtin_return_address(0);
  if (!block) return Take(size, 0, TBlockKind::kPlain, site);
  if (size == 0) {  // glibc's realloc frees the block then
    Release(block);
    return nullptr;
  }
  run_memory::TThreadLimit* limit = threadLimit;
  uint32_t account = limit ? limit->account : 0;
  THeader* header = HeaderOf(block);
  size_t before = Usable(block);
  if (size > before && !Admit(limit, size - before, size, TBlockKind::kPlain, site)) return Refused();
  // A block with a header at its start moves in glibc and changes hands to the
  // current run (or none). One glibc handed out (taken outside any run) goes on without
  // a header while it stays small: engine buffers made between runs grow a little in
  // most runs, and copying them each time made the analysis of a page a seventh
  // slower; grown larger in a run, it is copied into a block of the run. Any other
  // block is copied.
  if (header ? header->offset == sizeof(THeader) : !account || size <= kUnchargedGrowthBytes) {
    size_t whole = size;
    if (header && __builtin_add_overflow(size, sizeof(THeader), &whole)) return Refused();
    char* base = header ? BaseOf(block, header) : static_cast<char*>(block);
    size_t oldFootprint = GlibcUsable(base);
    uint32_t oldAccount = header ? header->account : 0;
    char* moved = static_cast<char*>(__libc_realloc(base, whole));
    if (!moved) return nullptr;
    size_t footprint = GlibcUsable(moved);
    if (footprint > oldFootprint) Count(int64_t(footprint - oldFootprint));
    // Credited before charged, so that a watchdog reading the account between the two
    // never sees the block twice.
    Credit(oldAccount, oldFootprint);
    if (header) Charge(account, footprint);
    if (footprint < oldFootprint) Count(-int64_t(oldFootprint - footprint));
    if (!header) return moved;
    reinterpret_cast<THeader*>(moved)->account = account;
    return moved + sizeof(THeader);
  }
  void* moved = Take(size, 0, TBlockKind::kPlain, site);
  if (!moved) return nullptr;
  memcpy(moved, block, before < size ? before : size);
  Release(block);
  return moved;
}

__attribute__((visibility("default"))) void* reallocarray(void* block, size_t count, size_t size) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) return Refused();
  return realloc(block, total);
}

__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t size) {
  // glibc takes any alignment, rounded up to a power of two.
  size_t power = alignof(std::max_align_t);
  while (power < alignment) {
    if (power > (SIZE_MAX >> 2)) return Refused();
    power <<= 1;
  }
  return Take(size, power > alignof(std::max_align_t) ? power : 0, TBlockKind::kPlain,
              __builtin_return_address(0));
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment,
                                                          size_t size) {
  if (!ValidAlignment(alignment)) return EINVAL;
  int saved = errno;
  void* block = memalign(alignment, size);
  if (!block) return ENOMEM;
  errno = saved;
  *out = block;
  return 0;
}

__attribute__((visibility("default"))) void* valloc(size_t size) {
  return memalign(PageSize(), size);
}

__attribute__((visibility("default"))) void* pvalloc(size_t size) {
  size_t page = PageSize();
  size_t rounded = 0;
  if (__builtin_add_overflow(size, page - 1, &rounded)) return Refused();
  return memalign(page, rounded & ~(page - 1));
}

__attribute__((visibility("default"))) size_t malloc_usable_size(void* block) {
  return block ? Usable(block) : 0;
}

}  // extern "C"

void* operator new(size_t size) { return NewBlock(size, 0); }
void* operator new[](size_t size) { return NewBlock(size, 0); }
void* operator new(size_t size, std::align_val_t alignment) {
  return NewBlock(size, size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return NewBlock(size, size_t(alignment));
}

namespace run_memory {

bool Counting() { return true; }

size_t InUse() {
  int64_t now = bytesInUse.load(std::memory_order_relaxed);
  return now > 0 ? size_t(now) : 0;
}

uint32_t OpenAccount() {
  for (uint32_t tries = 0; tries < kSlots; tries++) {
    uint32_t slot = nextSlot.fetch_add(1, std::memory_order_relaxed) & (kSlots - 1);
    if (slot == 0 || slots[slot].taken.exchange(true, std::memory_order_acquire)) continue;
    return slot | (StateGeneration(slots[slot].state.load()) << kSlotBits);
  }
  return 0;
}

void CloseAccount(uint32_t account) {
  if (!account) return;
  TSlot& slot = slots[SlotOf(account)];
  // Blocks of the run freed from now on find another generation and credit nobody.
  // A slot at its last generation keeps it and stays taken: no run opens it again.
  uint32_t generation = GenerationOf(account);
  if (generation == kLastGeneration) {
    slot.state.store(uint64_t(kLastGeneration) << kBytesBits);
    return;
  }
  slot.state.store(uint64_t(generation + 1) << kBytesBits);
  slot.taken.store(false, std::memory_order_release);
}

void AgeFreeAccountsForTesting(uint32_t generationsLeft) {
  uint32_t generation = generationsLeft > kLastGeneration ? 0 : kLastGeneration - generationsLeft;
  for (uint32_t slot = 1; slot < kSlots; slot++) {
    if (slots[slot].taken.exchange(true, std::memory_order_acquire)) continue;
    if (StateGeneration(slots[slot].state.load()) < generation)
      slots[slot].state.store(uint64_t(generation) << kBytesBits);
    slots[slot].taken.store(false, std::memory_order_release);
  }
}

size_t AccountBytes(uint32_t account) { return Held(account); }

bool PastCeiling(size_t bytes) {
  const TThreadLimit* limit = threadLimit;
  if (!limit || !limit->account) return false;
  size_t after = 0, ceiling = 0;
  if (__builtin_add_overflow(Held(limit->account), bytes, &after)) return true;
  if (__builtin_add_overflow(limit->limit, kCeilingBytes, &ceiling)) return false;
  return after > ceiling;
}

void SetThreadLimit(TThreadLimit* limit) { threadLimit = limit; }

TThreadLimit* ThreadLimit() { return threadLimit; }

}  // namespace run_memory

#else  // KESTRELIA_SANITIZED: the sanitizer's allocator owns malloc

namespace run_memory {

bool Counting() { return false; }
size_t InUse() { return 0; }
uint32_t OpenAccount() { return 0; }
void CloseAccount(uint32_t) {}
void AgeFreeAccountsForTesting(uint32_t) {}
size_t AccountBytes(uint32_t) { return 0; }
bool PastCeiling(size_t) { return false; }
void SetThreadLimit(TThreadLimit*) {}
TThreadLimit* ThreadLimit() { return nullptr; }

}  // namespace run_memory

#endif
