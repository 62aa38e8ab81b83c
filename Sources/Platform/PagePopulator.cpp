// Apart from ResidentMemory.cpp, which the heap settings' probe builds on its own.
#include "Platform/ResidentMemory.h"

namespace korvani::platform {

void PagePopulator::add(void* address, std::size_t bytes) {
  queue_.submit([address, bytes] { populateForWriting(address, bytes, false); });
}

}  // namespace korvani::platform
