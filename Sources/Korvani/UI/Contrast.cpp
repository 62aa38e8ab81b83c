#include "Korvani/UI/Contrast.h"

#include <algorithm>
#include <cmath>

namespace korvani::Contrast {

namespace {

double channel(int value) {
  const double c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

QColor opaque(const QColor& colour) {
  QColor result = colour.toRgb();
  result.setAlpha(255);
  return result;
}

QColor withLightness(double hue, double saturation, double lightness) {
  return QColor::fromHslF(static_cast<float>(hue), static_cast<float>(saturation),
                          static_cast<float>(std::clamp(lightness, 0.0, 1.0)))
      .toRgb();
}

}  // namespace

double luminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * channel(rgb.red()) + 0.7152 * channel(rgb.green()) + 0.0722 * channel(rgb.blue());
}

double ratio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& bottom) {
  const QColor t = top.toRgb(), b = bottom.toRgb();
  const double a = t.alphaF();
  auto mix = [a](int front, int back) { return static_cast<int>(std::lround(front * a + back * (1 - a))); };
  return QColor(mix(t.red(), b.red()), mix(t.green(), b.green()), mix(t.blue(), b.blue()));
}

QColor separated(const QColor& colour, const QColor& other, double needed) {
  const QColor seen = over(colour, other);
  if (ratio(seen, other) >= needed) return colour;
  const QColor start = opaque(seen).toHsl();
  const double hue = std::max(0.0, static_cast<double>(start.hslHueF()));
  const double saturation = start.hslSaturationF();
  // Away from the other colour: towards black on a light one, towards white on a dark one.
  // Which way gives more room decides, so a mid-grey background still gets readable text.
  const bool darker = ratio(QColor(Qt::black), other) >= ratio(QColor(Qt::white), other);
  double near = start.lightnessF(), far = darker ? 0.0 : 1.0;
  const QColor furthest = withLightness(hue, saturation, far);
  if (ratio(furthest, other) < needed) return furthest;
  // Luminance moves one way with lightness for a fixed hue and saturation: halve the gap
  // until the step is below what 8-bit channels show, keeping the side that reads.
  for (int step = 0; step < 24; ++step) {
    const double middle = (near + far) / 2;
    if (ratio(withLightness(hue, saturation, middle), other) >= needed) {
      far = middle;
    } else {
      near = middle;
    }
  }
  return withLightness(hue, saturation, far);
}

}  // namespace korvani::Contrast
