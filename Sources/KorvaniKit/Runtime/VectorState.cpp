#include "KorvaniKit/Runtime/VectorState.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace korvani {

#if defined(__x86_64__) || defined(__i386__)

namespace {

__attribute__((target("avx"))) void zeroUpper() { _mm256_zeroupper(); }

}  // namespace

void clearUpperVectorState() noexcept {
  // The instruction exists only with AVX; without it there are no upper halves either.
  static const bool hasAVX = __builtin_cpu_supports("avx");
  if (hasAVX) zeroUpper();
}

#else

void clearUpperVectorState() noexcept {}

#endif

}  // namespace korvani
