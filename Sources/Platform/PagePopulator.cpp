// Apart from ResidentMemory.cpp, which the heap settings' probe builds on its own.
#include "Platform/ResidentMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "Platform/LargePages.h"

namespace korvani::platform {

void PagePopulator::add(void* address, std::size_t bytes) {
  queue_.submit([address, bytes] { populateForWriting(address, bytes, false); });
}

namespace {

// Backs the block (aligned, `hugePageSize` bytes) and writes each page once. A huge page
// is asked for first: made by one fault, it costs the kernel and the host a small part of
// what 512 small ones cost. Where the kernel has none to give, the block is backed in small
// pages in one call and then written page by page.
void makeReady(void* block) {
  auto* bytes = static_cast<volatile unsigned char*>(block);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const bool advised = madvise(block, hugePageSize, MADV_HUGEPAGE) == 0;
  if (advised) {
    bytes[0] = 0;
    unsigned char last = 0;
    // A huge page backs the whole block, its last page too.
    if (mincore(static_cast<unsigned char*>(block) + hugePageSize - page, page, &last) == 0 && (last & 1)) return;
  }
  populateForWriting(block, hugePageSize, false);
  for (std::size_t at = 0; at < hugePageSize; at += page) bytes[at] = 0;
}

}  // namespace

ReadyBlocks::ReadyBlocks(std::size_t count) : count_(count) {
  ready_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    queue_.submit([this] {
      void* block = nullptr;
      try {
        block = mapLarge(hugePageSize);
        makeReady(block);
      } catch (const std::bad_alloc&) {
        // The read maps its own.
      }
      {
        std::lock_guard lock(mutex_);
        ++made_;
        if (block) ready_.push_back(block);
      }
      madeOne_.notify_all();
    });
  }
}

void ReadyBlocks::waitUntilMade() {
  std::unique_lock lock(mutex_);
  madeOne_.wait(lock, [this] { return made_ == count_; });
}

ReadyBlocks::~ReadyBlocks() {
  queue_.stop(WorkQueue::Pending::drop);
  for (void* block : ready_) unmapLarge(block, hugePageSize);
}

void* ReadyBlocks::take() noexcept {
  std::lock_guard lock(mutex_);
  if (ready_.empty()) return nullptr;
  ++taken_;
  void* block = ready_.back();
  ready_.pop_back();
  return block;
}

std::size_t ReadyBlocks::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

}  // namespace korvani::platform
