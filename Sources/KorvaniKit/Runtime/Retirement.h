#pragma once

#include <functional>

namespace korvani {

// Some things cannot be freed where their last owner lets go: a worker released by its own
// last job cannot join itself. retireLater hands such a free to one process-wide thread
// ("korvani-retire") that runs them in order. The thread ends, once the frees handed to it
// are done, when the program's static objects are destroyed at its end, so no thread the
// program made is still inside a library while the process tears it down. A free handed
// over after that is left to the process's end, unrun: it may be the join of the very
// thread that hands it over.
void retireLater(std::function<void()> release);

// Returns once every free handed over before the call has run (tests).
void waitForRetirements();

}  // namespace korvani
