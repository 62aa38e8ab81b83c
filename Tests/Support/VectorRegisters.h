#pragma once

// Whether this thread's upper vector register halves are in use, as the processor reports
// it (XGETBV with ECX = 1, bit 2), and a way to leave them so. x86-64 only.

#include <cpuid.h>

#include <cstdint>
#include <optional>

namespace korvani::testing {

// Nothing where the processor cannot say (no AVX, or no XGETBV with ECX = 1).
inline std::optional<bool> upperVectorHalvesInUse() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_AVX) || !(c & bit_OSXSAVE)) return std::nullopt;
  if (!__get_cpuid_count(0x0D, 1, &a, &b, &c, &d) || !(a & (1u << 2))) return std::nullopt;
  std::uint32_t low = 0, high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
  return (low & (1u << 2)) != 0;
}

// Writes all 256 bits of ymm0 and leaves without VZEROUPPER, as code built for AVX may (in
// plain assembly: the compiler, knowing of AVX, would clear them on the way out). Only where
// upperVectorHalvesInUse() can tell, which means AVX is there.
inline void useUpperVectorHalves() {
  asm volatile("vpcmpeqd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
}

}  // namespace korvani::testing
