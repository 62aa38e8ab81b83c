#include "KorvaniKit/Runtime/Threads.h"

#include <pthread.h>

#include <algorithm>

#include "KorvaniKit/Runtime/VectorState.h"

namespace korvani {

ThreadName ThreadName::cut(std::string_view text) {
  if (text.empty()) text = "korvani";
  std::size_t size = std::min(text.size(), maxBytes);
  // Back to the start of a UTF-8 character when the cut falls inside one.
  if (size < text.size()) {
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  }
  ThreadName name;
  text.copy(name.text_, size);
  name.text_[size] = '\0';
  name.size_ = size;
  return name;
}

void detail::prepareThread(const ThreadName& name) noexcept {
  pthread_setname_np(pthread_self(), name.c_str());
  // Before the work: the creator may have left its upper vector halves in use, and the new
  // thread started with a copy of its registers.
  clearUpperVectorState();
}

std::string currentThreadName() {
  char buffer[ThreadName::maxBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace korvani
