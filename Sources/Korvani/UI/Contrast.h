#pragma once

#include <QColor>

namespace korvani::Contrast {

// What text needs against what is behind it (WCAG): 4.5:1, or 3:1 for large text and for
// symbols.
inline constexpr double text = 4.5;
inline constexpr double largeText = 3.0;

// WCAG relative luminance of an sRGB colour (its alpha is ignored).
double luminance(const QColor& colour);
// The contrast ratio of two opaque colours, from 1 to 21.
double ratio(const QColor& a, const QColor& b);
// `top` laid over the opaque `bottom` by its alpha: the opaque colour a reader sees.
QColor over(const QColor& top, const QColor& bottom);

// The colour nearest to `colour`, of its hue and saturation, whose contrast with the
// opaque `other` reaches `needed`: its lightness moved away from `other` by the smallest
// step that does it (darker on a light colour, lighter on a dark one). `colour` itself,
// alpha and all, when it already reaches it laid over `other`. Where no lightness of the
// hue reaches it, the furthest one (black or white).
QColor separated(const QColor& colour, const QColor& other, double needed);

// A colour that has to move goes this far past the level: the smoothed edges of thin
// strokes never quite reach the colour they are drawn in.
inline constexpr double strokeAllowance = 1.05;

// `colour` where it reads at `needed` against `other`, else the nearest of its hue that
// reads a little past it.
inline QColor readableAgainst(const QColor& colour, const QColor& other, double needed) {
  const QColor kept = separated(colour, other, needed);
  return kept == colour ? colour : separated(colour, other, needed * strokeAllowance);
}

// A text tone drawn on `background`: the tone, or the nearest of its hue that reads.
inline QColor readableText(const QColor& tone, const QColor& background, double needed = text) {
  return readableAgainst(tone, background, needed);
}
// A fill behind text in `textColour`: the fill, or the nearest of its hue the text reads on.
inline QColor readableFill(const QColor& fill, const QColor& textColour, double needed = text) {
  return readableAgainst(fill, textColour, needed);
}

}  // namespace korvani::Contrast
