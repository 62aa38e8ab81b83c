#pragma once

#include <filesystem>

namespace korvani::testing {

// The programs of this build tree, as the process tests start them.
inline std::filesystem::path korvaniProgram() { return KORVANI_APP_PROGRAM; }
inline std::filesystem::path bridgeProgram() { return KORVANI_BRIDGE_PROGRAM; }

}  // namespace korvani::testing
