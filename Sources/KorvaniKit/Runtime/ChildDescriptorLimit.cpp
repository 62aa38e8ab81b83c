#include "KorvaniKit/Runtime/ChildDescriptorLimit.h"

#include <algorithm>
#include <atomic>

namespace korvani::ChildDescriptorLimit {

namespace {

// Set once at start, before any child; 0 while nothing is saved.
std::atomic<rlim_t>& saved() noexcept {
  static std::atomic<rlim_t> limit{0};
  return limit;
}

}  // namespace

void remember(std::size_t softLimit) noexcept { saved().store(static_cast<rlim_t>(softLimit)); }

std::optional<rlimit> forChild() noexcept {
  const rlim_t soft = saved().load();
  rlimit limits{};
  if (soft == 0 || ::getrlimit(RLIMIT_NOFILE, &limits) != 0) return std::nullopt;
  limits.rlim_cur = limits.rlim_max == RLIM_INFINITY ? soft : std::min(soft, limits.rlim_max);
  return limits;
}

}  // namespace korvani::ChildDescriptorLimit
