#include "Korvani/UI/Theme.h"

#include "Korvani/UI/Symbols.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace korvani::Theme {

Appearance appearance(bool dark, bool contrast) {
  if (contrast) return dark ? Appearance::increasedContrastDark : Appearance::increasedContrastLight;
  return dark ? Appearance::dark : Appearance::light;
}

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

bool increasedContrast() {
  static const bool value = [] {
    const char* theme = std::getenv("GTK_THEME");
    return theme != nullptr && QString::fromUtf8(theme).contains(QLatin1String("HighContrast"), Qt::CaseInsensitive);
  }();
  return value;
}

Appearance appearance(const QPalette& palette) { return appearance(isDark(palette), increasedContrast()); }

namespace {

// Sizes relative to the desktop's body text, in the proportions of the usual type ramp.
double scaleOf(TextStyle style) {
  switch (style) {
    case TextStyle::title2: return 1.31;
    case TextStyle::title3: return 1.15;
    case TextStyle::headline: return 1.0;
    case TextStyle::body: return 1.0;
    case TextStyle::callout: return 0.93;
    case TextStyle::caption: return 0.85;
    case TextStyle::caption2: return 0.8;
  }
  return 1.0;
}

double basePointSize() {
  const double size = QApplication::font().pointSizeF();
  return size > 0 ? size : 10.0;
}

}  // namespace

QFont font(TextStyle style) {
  return font(style, style == TextStyle::headline ? QFont::DemiBold : QFont::Normal);
}

QFont font(TextStyle style, QFont::Weight weight) { return systemFont(basePointSize() * scaleOf(style), weight); }

QFont systemFont(double pointSize, QFont::Weight weight) {
  QFont result = QApplication::font();
  result.setPointSizeF(pointSize);
  result.setWeight(weight);
  return result;
}

void themed(QWidget* widget) {
  if (widget == nullptr) return;
  QPalette palette = widget->palette();
  const QColor accent = Palette::accent.resolve(Appearance::light, palette);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Highlight, accent);
    palette.setColor(group, QPalette::HighlightedText, Palette::onAccent.resolve(Appearance::light, palette));
    palette.setColor(group, QPalette::Link, accent);
  }
  widget->setPalette(palette);
}

// ---- Symbols ----

// The shapes live in Symbols.cpp; here they are fitted to a rect and coloured.
bool hasSymbol(std::string_view name) { return symbols::shape(name).has_value(); }

void drawSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& colour) {
  const std::optional<QPainterPath> shape = symbols::shape(name);
  const double side = std::min(rect.width(), rect.height());
  if (!shape || !(side > 0)) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
  painter.scale(side / 24.0, side / 24.0);
  painter.fillPath(*shape, colour);
  painter.restore();
}

QIcon symbolIcon(std::string_view name, const QColor& colour, int size) {
  QIcon icon;
  for (int scale : {1, 2}) {
    QPixmap pixmap(size * scale, size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    drawSymbol(painter, name, QRectF(0, 0, size, size), colour);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace korvani::Theme
