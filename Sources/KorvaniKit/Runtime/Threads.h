#pragma once

// The one way the program starts a thread: startThread names it and clears the vector
// state it inherited from its creator before the work begins (VectorState.h), and hands
// back a std::jthread, which asks the work to stop and joins it when it goes. Threads that
// take jobs one after another are a WorkQueue (WorkQueue.h) or a SerialExecutor.

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace korvani {

// The name a thread shows in `top -H`, `ps -L`, /proc and a debugger. Linux keeps 15 bytes
// of it, so a name is short and says which kind of thread it is ("mcp-close", "list-facts");
// a literal longer than that does not compile.
class ThreadName {
 public:
  static constexpr std::size_t maxBytes = 15;

  template <std::size_t N>
  consteval ThreadName(const char (&text)[N]) {  // NOLINT: literals convert on purpose
    static_assert(N >= 2 && N - 1 <= maxBytes, "a thread name is 1 to 15 bytes");
    for (std::size_t i = 0; i + 1 < N; ++i) text_[i] = text[i];
    size_ = N - 1;
  }

  // A name made at run time: the first 15 bytes of `text` (a name cut inside a UTF-8
  // character keeps only its whole characters), or "korvani" when it is empty.
  static ThreadName cut(std::string_view text);

  std::string_view view() const { return {text_, size_}; }
  const char* c_str() const { return text_; }

 private:
  ThreadName() = default;
  char text_[maxBytes + 1] = {};
  std::size_t size_ = 0;
};

namespace detail {
// Names the calling thread and clears its upper vector state; the first thing a thread
// made by startThread does.
void prepareThread(const ThreadName& name) noexcept;
}  // namespace detail

// Starts `work` on a new thread called `name`. `work` may take a std::stop_token: the
// returned thread requests a stop before it joins (when it is destroyed or assigned to).
template <typename F>
std::jthread startThread(ThreadName name, F&& work) {
  return std::jthread([name, work = std::forward<F>(work)](std::stop_token stop) mutable {
    detail::prepareThread(name);
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
      work(std::move(stop));
    } else {
      work();
    }
  });
}

// The calling thread's name as the kernel keeps it.
std::string currentThreadName();

}  // namespace korvani
