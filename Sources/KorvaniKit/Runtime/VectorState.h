#pragma once

namespace korvani {

// Clears the upper halves of the processor's wide vector registers (VZEROUPPER) where it
// has them; nothing elsewhere. A new thread starts with a copy of its creator's registers,
// and when the creator had left those halves in use, every SSE instruction of the new
// thread is slowed by them until something clears them, which the C library's AVX-512
// string functions never do (a SQLite scan of the match list on a worker made at start-up
// was markedly slower). startThread calls it before the work, and workers before each job.
void clearUpperVectorState() noexcept;

}  // namespace korvani
