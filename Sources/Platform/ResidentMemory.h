#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "KorvaniKit/Runtime/WorkQueue.h"

namespace korvani::platform {

// Lets every thread's heap begin with a step of a few MiB (past it, glibc grows a thread's
// heap by what each new block needs: see prepareHeapForFilling), and keeps blocks of up to
// that size in the heaps rather than in mappings of their own. Each new mapping, and each step a heap
// grows by, changes the process's memory map; meanwhile the other threads' page faults in
// that part of the map wait, and on a virtual machine whose host preempts the thread making
// the change they wait milliseconds: threads that fill fresh memory at once, as the parts of
// the match list's read do at start-up, otherwise made a few dozen such changes between them.
// Call it first in main, before there is a second thread.
void growHeapsInLargeSteps() noexcept;

// Readies the heap the calling thread allocates from for `bytes` of small blocks made at
// once: it grows to hold them now, in one step, instead of a page at a time once past its
// first step, and where they go it is offered for huge pages, so filling it meets one page
// fault per 2 MiB instead of one per 4 KiB. No page is backed before the filling writes it. Nothing
// for less than 1 MiB; at most 32 MiB.
void prepareHeapForFilling(std::size_t bytes) noexcept;

// Backs the next `bytes` (4 MiB at most) of the heap the calling thread allocates from with
// memory now, so small blocks made there later meet no page fault: for a thread with time
// to spare before a fill it knows will come. The head of a heap, before its first 2 MiB
// boundary, takes no huge page, and on a virtual machine each of its 4 KiB pages costs
// microseconds at its first write. The room stays with the heap, backed, until it is used.
void readyHeapForFilling(std::size_t bytes) noexcept;

// Has the kernel back the pages of [address, address + bytes) with memory now, in one call,
// instead of one page fault per 4 KiB page at their first write (on a virtual machine a
// fault costs microseconds, and a few thousand of them show). Whole 2 MiB blocks inside the
// range are offered for huge pages first. The contents stay as they are; only the pages
// wholly inside the range are touched. Returns false, leaving the pages to fault in as
// usual, where the kernel cannot do it (Linux before 5.14) or the range holds no whole page.
// With `offerHugePages` false the range is backed in small pages only.
bool populateForWriting(void* address, std::size_t bytes, bool offerHugePages = true) noexcept;

// Backs ranges with memory on a thread of its own (in small pages, as populateForWriting),
// one after another, while their owner goes on: a reader that fills a fresh block from its
// start then meets few page faults, as the kernel clears the pages ahead of it on another
// processor. The owner must not unmap a range it handed over before this object is gone:
// the destructor waits for the range in progress and drops the rest.
class PagePopulator {
 public:
  PagePopulator() = default;
  ~PagePopulator() { queue_.stop(WorkQueue::Pending::drop); }
  PagePopulator(const PagePopulator&) = delete;
  PagePopulator& operator=(const PagePopulator&) = delete;

  // Queues the range; the thread starts with the first one.
  void add(void* address, std::size_t bytes);

 private:
  WorkQueue queue_{"page-populator"};
};

// Blocks of `hugePageSize` bytes (each from mapLarge) made ready for writing on a thread of
// its own before anyone asks for them: the memory of a large read that is known to come,
// prepared while the process does something else. Each block is offered for a huge page
// (each is aligned to one), and where the kernel gives none its small pages are backed and
// then written once (left zero): on a virtual machine the first write to a page costs far
// more than the writes after it, even when the kernel has backed the page already. Only
// blocks a read takes are kept, and those it fills whole but for the last of each part.
class ReadyBlocks {
 public:
  // Starts making `count` blocks at once.
  explicit ReadyBlocks(std::size_t count);
  // Waits for the block in progress, and gives back the blocks never taken.
  ~ReadyBlocks();
  ReadyBlocks(const ReadyBlocks&) = delete;
  ReadyBlocks& operator=(const ReadyBlocks&) = delete;

  // A block ready for writing, now the caller's (freed with unmapLarge(block, hugePageSize)),
  // or null while none is ready. Any thread.
  void* take() noexcept;
  // How many were taken.
  std::size_t taken() const;
  // Returns once every block has been made, or could not be.
  void waitUntilMade();

 private:
  const std::size_t count_;
  mutable std::mutex mutex_;
  std::condition_variable madeOne_;
  std::size_t made_ = 0;  // or failed
  std::vector<void*> ready_;
  std::size_t taken_ = 0;
  WorkQueue queue_{"page-populator"};
};

}  // namespace korvani::platform
