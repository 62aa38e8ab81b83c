#include "Korvani/UI/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <QApplication>
#include <QPainter>
#include <QPainterPathStroker>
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

namespace {

QPainterPath stroked(const QPainterPath& outline, double width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(outline);
}

QPainterPath circle(double x, double y, double radius) {
  QPainterPath path;
  path.addEllipse(QPointF(x, y), radius, radius);
  return path;
}

QPainterPath polyline(std::initializer_list<QPointF> points) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& point : points) {
    if (first) path.moveTo(point);
    else path.lineTo(point);
    first = false;
  }
  return path;
}

// Each symbol as a filled shape in a 24 × 24 box.
std::optional<QPainterPath> symbolShape(std::string_view name) {
  QPainterPath shape;
  shape.setFillRule(Qt::WindingFill);
  if (name == "magnifyingglass") {
    shape.addPath(stroked(circle(10, 10, 6), 2));
    shape.addPath(stroked(polyline({{14.6, 14.6}, {20.5, 20.5}}), 2.4));
  } else if (name == "person.text.rectangle") {
    QPainterPath frame;
    frame.addRoundedRect(QRectF(2.5, 4.5, 19, 15), 2.5, 2.5);
    shape.addPath(stroked(frame, 1.6));
    shape.addPath(circle(8, 10.3, 2.2));
    QPainterPath shoulders;
    shoulders.moveTo(4.6, 16.6);
    shoulders.arcTo(QRectF(4.6, 13.4, 6.8, 6.4), 180, -180);
    shoulders.closeSubpath();
    shape.addPath(shoulders);
    shape.addPath(stroked(polyline({{13.5, 9.5}, {18.5, 9.5}}), 1.6));
    shape.addPath(stroked(polyline({{13.5, 12.5}, {18.5, 12.5}}), 1.6));
    shape.addPath(stroked(polyline({{13.5, 15.5}, {16.5, 15.5}}), 1.6));
  } else if (name == "circle") {
    shape.addPath(stroked(circle(12, 12, 9), 1.8));
  } else if (name == "checkmark.circle.fill") {
    QPainterPath disc = circle(12, 12, 10);
    disc.setFillRule(Qt::WindingFill);
    QPainterPath tick = stroked(polyline({{7.4, 12.4}, {10.6, 15.4}, {16.6, 8.8}}), 2.2);
    tick.setFillRule(Qt::WindingFill);
    shape = disc.subtracted(tick);
  } else if (name == "checkmark") {
    shape.addPath(stroked(polyline({{5, 12.6}, {9.8, 17.2}, {19, 7}}), 2.4));
  } else if (name == "minus") {
    shape.addPath(stroked(polyline({{5, 12}, {19, 12}}), 2.4));
  } else if (name == "xmark") {
    shape.addPath(stroked(polyline({{6, 6}, {18, 18}}), 2.2));
    shape.addPath(stroked(polyline({{18, 6}, {6, 18}}), 2.2));
  } else {
    return std::nullopt;
  }
  return shape;
}

}  // namespace

bool hasSymbol(std::string_view name) { return symbolShape(name).has_value(); }

void drawSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& colour) {
  const std::optional<QPainterPath> shape = symbolShape(name);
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
