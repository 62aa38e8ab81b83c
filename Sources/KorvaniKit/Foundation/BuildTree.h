#pragma once

#include <filesystem>
#include <optional>

// Whether a program runs from the build tree it was compiled in. Only such a program may
// use the checkout's own tools folder (.tools: bun, the city table); an installed copy
// never reaches into the tree it was built from.
namespace korvani::BuildTree {

// The running program's file, links resolved; empty when it cannot be told.
std::filesystem::path runningProgram();

// Whether `program` lies inside the build folder this code was compiled for.
bool contains(const std::filesystem::path& program);

// The checkout's tools folder when `program` runs from the build tree; none otherwise.
std::optional<std::filesystem::path> toolsFolder(const std::filesystem::path& program);
// The same for the running program.
std::optional<std::filesystem::path> toolsFolder();

}  // namespace korvani::BuildTree
