#include "Platform/DescriptorLimit.h"

#include <sys/resource.h>

namespace korvani::platform {

std::size_t raiseDescriptorLimit() noexcept {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return 0;
  if (limits.rlim_cur < limits.rlim_max) {
    const rlim_t before = limits.rlim_cur;
    limits.rlim_cur = limits.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limits) != 0) limits.rlim_cur = before;
  }
  return static_cast<std::size_t>(limits.rlim_cur);
}

}  // namespace korvani::platform
