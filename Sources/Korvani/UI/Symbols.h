#pragma once

#include <optional>
#include <string_view>

#include <QPainterPath>

namespace korvani::symbols {

// The symbol of that name as one filled shape in a 24 × 24 box (outlines are already
// stroked), or nothing for a name the app does not draw. Theme scales and colours it.
std::optional<QPainterPath> shape(std::string_view name);
// Whether the app draws a symbol of that name, without building its shape.
bool has(std::string_view name);

}  // namespace korvani::symbols
