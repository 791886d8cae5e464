// The program's malloc: glibc's own allocator, wrapped to keep an exact count of the
// bytes in use and to refuse a running script's allocation that would cross its run's
// memory budget (run_memory.h says which ones). glibc documents replacing malloc this
// way: its own code, the engine and every other library then allocate through these
// functions, and its __libc_* entry points are the allocator underneath.
//
// The wrappers must not allocate, lock or touch anything that is not ready before main:
// they read one thread-local pointer and update one atomic counter.
#include "run_memory.h"

#include <errno.h>
#include <js/Interrupt.h>
#include <malloc.h>

#include <new>

#ifndef KESTRELIA_SANITIZED

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* block);
}

namespace {

// Signed: a block glibc handed out before these wrappers saw it (none is expected) would
// make the count dip below zero rather than wrap.
std::atomic<int64_t> bytesInUse{0};

__attribute__((tls_model(
    "initial-exec"))) constinit thread_local run_memory::TThreadLimit* threadLimit = nullptr;

void Count(int64_t bytes) { bytesInUse.fetch_add(bytes, std::memory_order_relaxed); }

enum TBlock { kUnrefusable, kPlain, kZeroed };

// Whether this thread may have size more bytes now.
bool Admit(size_t size, TBlock block) {
  run_memory::TThreadLimit* limit = threadLimit;
  if (!limit) return true;
  int64_t now = bytesInUse.load(std::memory_order_relaxed);
  size_t after = 0;
  bool overflows = __builtin_add_overflow(size_t(now > 0 ? now : 0), size, &after);
  if (!overflows && after <= limit->limit) return true;
  // Only sets two atomic fields of the context: safe inside an allocation.
  if (limit->exceeded && !limit->exceeded->exchange(true) && limit->cx)
    JS_RequestInterruptCallbackCanWait(limit->cx);
  if (block == kUnrefusable) return true;
  if (overflows) return false;
  const size_t refusable =
      block == kZeroed ? run_memory::kRefusableZeroedBytes : limit->refusableBytes;
  return size < refusable;
}

void* Refused() {
  errno = ENOMEM;
  return nullptr;
}

void* Counted(void* block) {
  if (block) Count(int64_t(malloc_usable_size(block)));
  return block;
}

bool ValidAlignment(size_t alignment) {
  return alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment % sizeof(void*) == 0;
}

// operator new is never refused: code of ours and of the libraries expects it to
// succeed and has no way back from std::bad_alloc inside the engine; past the limit it
// only marks the run.
void* NewBlock(size_t size, size_t alignment) {
  if (size == 0) size = 1;
  for (;;) {
    Admit(size, kUnrefusable);
    void* block = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size)
                                                        : __libc_malloc(size);
    if (block) return Counted(block);
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(size_t size) {
  if (!Admit(size, kPlain)) return Refused();
  return Counted(__libc_malloc(size));
}

__attribute__((visibility("default"))) void free(void* block) {
  if (!block) return;
  Count(-int64_t(malloc_usable_size(block)));
  __libc_free(block);
}

__attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) return Refused();
  if (!Admit(total, kZeroed)) return Refused();
  return Counted(__libc_calloc(count, size));
}

__attribute__((visibility("default"))) void* realloc(void* block, size_t size) {
  if (!block) return malloc(size);
  size_t before = malloc_usable_size(block);
  if (size > before && !Admit(size - before, kPlain)) return Refused();
  void* moved = __libc_realloc(block, size);
  if (moved)
    Count(int64_t(malloc_usable_size(moved)) - int64_t(before));
  else if (size == 0)
    Count(-int64_t(before));  // glibc freed it
  return moved;
}

__attribute__((visibility("default"))) void* reallocarray(void* block, size_t count, size_t size) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) return Refused();
  return realloc(block, total);
}

__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t size) {
  if (!Admit(size, kPlain)) return Refused();
  return Counted(__libc_memalign(alignment, size));
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment,
                                                          size_t size) {
  if (!ValidAlignment(alignment)) return EINVAL;
  if (!Admit(size, kPlain)) return ENOMEM;
  void* block = Counted(__libc_memalign(alignment, size));
  if (!block) return ENOMEM;
  *out = block;
  return 0;
}

__attribute__((visibility("default"))) void* valloc(size_t size) {
  if (!Admit(size, kPlain)) return Refused();
  return Counted(__libc_valloc(size));
}

__attribute__((visibility("default"))) void* pvalloc(size_t size) {
  if (!Admit(size, kPlain)) return Refused();
  return Counted(__libc_pvalloc(size));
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

void SetThreadLimit(TThreadLimit* limit) { threadLimit = limit; }

TThreadLimit* ThreadLimit() { return threadLimit; }

}  // namespace run_memory

#else  // KESTRELIA_SANITIZED: the sanitizer's allocator owns malloc

namespace run_memory {

bool Counting() { return false; }
size_t InUse() { return 0; }
void SetThreadLimit(TThreadLimit*) {}
TThreadLimit* ThreadLimit() { return nullptr; }

}  // namespace run_memory

#endif
