/*
 * Maps symbol names to vector outlines and paints them at a requested size, or renders them into
 * icons. Each outline is laid out in a 24-unit box with y pointing down, and its lines are already
 * widened into areas, so draw() needs only one scaled fill. Names that shape() does not know are
 * passed on to Theme by both has() and draw(), which means that an outline defined here wins over
 * a Theme symbol of the same name. icon() goes through draw() and so follows the same order.
 */
#include "Korvani/Views/ProfileSymbols.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>

#include "Korvani/UI/Theme.h"

namespace korvani::ProfileSymbols {

namespace {

// Turns a line into the area its stroke would cover. Strokes and solid parts can then share one
// path and one fillPath() call, and line widths scale with the symbol.
QPainterPath stroked(const QPainterPath& outline, double width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(outline);
}

QPainterPath line(std::initializer_list<QPointF> points) {
  QPainterPath path;
  bool first = true;
  // The first point only moves the pen; each later one adds a segment. An empty list gives an
  // empty path.
  for (const QPointF& point : points) {
    if (first) path.moveTo(point);
    else path.lineTo(point);
    first = false;
  }
  return path;
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

QPainterPath disc(double x, double y, double radius) {
  QPainterPath path;
  path.addEllipse(QPointF(x, y), radius, radius);
  return path;
}

// A four-pointed sparkle centred on (x, y).
QPainterPath sparkle(double x, double y, double reach) {
  // The control points lie close to the centre on the diagonals and pull the four sides inwards. A
  // reach of 7.5 gives a waist of 1.65.
  const double waist = reach * 0.22;
  QPainterPath path;
  path.moveTo(x, y - reach);
  path.quadTo(x + waist, y - waist, x + reach, y);
  path.quadTo(x + waist, y + waist, x, y + reach);
  path.quadTo(x - waist, y + waist, x - reach, y);
  path.quadTo(x - waist, y - waist, x, y - reach);
  path.closeSubpath();
  return path;
}

// Returns no value for an unknown name, which callers take as the sign to ask Theme.
std::optional<QPainterPath> shape(std::string_view name) {
  QPainterPath s;
  // Strokes overlap, as the two bars of "plus" do around (12, 12). Winding fill keeps the overlap
  // solid, where the default odd-even rule would leave a hole.
  s.setFillRule(Qt::WindingFill);
  if (name == "plus") {
    s.addPath(stroked(line({{12, 5}, {12, 19}}), 2.2));
    s.addPath(stroked(line({{5, 12}, {19, 12}}), 2.2));
  } else if (name == "doc.text") {
    QPainterPath page;
    page.moveTo(6, 3);
    page.lineTo(14, 3);
    page.lineTo(19, 8);
    page.lineTo(19, 21);
    page.lineTo(6, 21);
    page.closeSubpath();
    s.addPath(stroked(page, 1.6));
    s.addPath(stroked(line({{14, 3}, {14, 8}, {19, 8}}), 1.6));
    for (double y : {12.0, 15.0, 18.0}) s.addPath(stroked(line({{9, y}, {16, y}}), 1.4));
  } else if (name == "doc.on.doc") {
    s.addPath(stroked(roundedRect(QRectF(8, 7, 11, 14), 2), 1.6));
    s.addPath(stroked(line({{5, 16}, {5, 5}, {7, 3}, {15, 3}}), 1.6));
  } else if (name == "square.and.arrow.down") {
    s.addPath(stroked(line({{8, 9}, {5, 9}, {5, 21}, {19, 21}, {19, 9}, {16, 9}}), 1.6));
    s.addPath(stroked(line({{12, 3}, {12, 15}}), 1.8));
    s.addPath(stroked(line({{8, 11.5}, {12, 15.5}, {16, 11.5}}), 1.8));
  } else if (name == "sparkles") {
    s.addPath(sparkle(10, 13, 7.5));
    s.addPath(sparkle(18.5, 5.5, 3.5));
  } else if (name == "mappin.and.ellipse") {
    QPainterPath pin;
    pin.moveTo(12, 17);
    pin.cubicTo(8, 12, 6.5, 10, 6.5, 7.5);
    // The negative sweep runs clockwise, from the left point (6.5, 7.5) over the top to (17.5,
    // 7.5), where the second curve takes over.
    pin.arcTo(QRectF(6.5, 2, 11, 11), 180, -180);
    pin.cubicTo(17.5, 10, 16, 12, 12, 17);
    pin.closeSubpath();
    // The hole is subtracted from the shape because a disc merely added to a winding-filled path
    // could be filled in.
    s.addPath(pin.subtracted(disc(12, 7.5, 2)));
    QPainterPath ring;
    ring.addEllipse(QRectF(4, 16, 16, 5));
    s.addPath(stroked(ring, 1.3));
  } else if (name == "arrow.right") {
    s.addPath(stroked(line({{4, 12}, {19, 12}}), 2));
    s.addPath(stroked(line({{13, 6}, {19, 12}, {13, 18}}), 2));
  } else if (name == "arrow.clockwise") {
    QPainterPath arc;
    // arcMoveTo() starts the arc on the circle; arcTo() alone would first draw a line from the
    // origin. The sweep of 300 degrees leaves a gap of 60 at the top, and the arrow head sits on
    // the starting end, near (15.75, 5.5).
    arc.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 60);
    arc.arcTo(QRectF(4.5, 4.5, 15, 15), 60, -300);
    s.addPath(stroked(arc, 1.9));
    QPainterPath head;
    head.moveTo(13.2, 1.8);
    head.lineTo(18.6, 5.6);
    head.lineTo(12.6, 8.4);
    head.closeSubpath();
    s.addPath(head);
  } else if (name == "bolt") {
    QPainterPath bolt;
    bolt.moveTo(14, 2);
    bolt.lineTo(5, 14);
    bolt.lineTo(11.5, 14);
    bolt.lineTo(10, 22);
    bolt.lineTo(19, 10);
    bolt.lineTo(12.5, 10);
    bolt.closeSubpath();
    s.addPath(bolt);
  } else if (name == "chevron.up") {
    s.addPath(stroked(line({{6, 15}, {12, 9}, {18, 15}}), 2.2));
  } else if (name == "chevron.up.chevron.down") {
    s.addPath(stroked(line({{8, 9.5}, {12, 5.5}, {16, 9.5}}), 2));
    s.addPath(stroked(line({{8, 14.5}, {12, 18.5}, {16, 14.5}}), 2));
  } else if (name == "gearshape") {
    QPainterPath gear;
    const int teeth = 8;
    // Sixteen stops, 22.5 degrees apart, alternate between the tooth radius 10 and the valley
    // radius 7.6. Each stop adds two points, 0.16 radians to either side, which makes the tips and
    // valleys flat.
    for (int i = 0; i < teeth * 2; ++i) {
      const double angle = M_PI * i / teeth;
      const double radius = (i % 2 == 0) ? 10 : 7.6;
      for (double offset : {-0.16, 0.16}) {
        const QPointF point(12 + radius * std::cos(angle + offset), 12 + radius * std::sin(angle + offset));
        if (gear.elementCount() == 0) gear.moveTo(point);
        else gear.lineTo(point);
      }
    }
    gear.closeSubpath();
    s.addPath(gear.subtracted(disc(12, 12, 3.4)));
  } else if (name == "arrow.up.right.square") {
    s.addPath(stroked(roundedRect(QRectF(3.5, 3.5, 17, 17), 3.5), 1.6));
    s.addPath(stroked(line({{9, 15}, {15.5, 8.5}}), 1.8));
    s.addPath(stroked(line({{10, 8.5}, {15.5, 8.5}, {15.5, 14}}), 1.8));
  } else if (name == "terminal") {
    s.addPath(stroked(roundedRect(QRectF(2.5, 4, 19, 16), 3), 1.6));
    s.addPath(stroked(line({{7, 9.5}, {10, 12}, {7, 14.5}}), 1.7));
    s.addPath(stroked(line({{12, 15}, {16.5, 15}}), 1.7));
  } else if (name == "exclamationmark.triangle") {
    QPainterPath triangle;
    triangle.moveTo(12, 3);
    triangle.lineTo(21.5, 20);
    triangle.lineTo(2.5, 20);
    triangle.closeSubpath();
    s.addPath(stroked(triangle, 1.7));
    s.addPath(stroked(line({{12, 9}, {12, 14}}), 2));
    s.addPath(disc(12, 17, 1.2));
  } else {
    return std::nullopt;
  }
  return s;
}

}  // namespace

bool has(std::string_view name) { return shape(name).has_value() || Theme::hasSymbol(name); }

void draw(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& colour) {
  const std::optional<QPainterPath> own = shape(name);
  if (!own) {
    Theme::drawSymbol(painter, name, rect, colour);
    return;
  }
  // The symbol stays square and centred: in a 40 by 16 rectangle the side is 16 and it starts 12
  // units from the left.
  const double side = std::min(rect.width(), rect.height());
  // Written as a negation so that a NaN side is turned away too, before the painter state is
  // saved.
  if (!(side > 0)) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The translation comes before the scale, so it is measured in the caller's units and not in
  // those of the 24-unit box.
  painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
  painter.scale(side / 24.0, side / 24.0);
  painter.fillPath(*own, colour);
  painter.restore();
}

QIcon icon(std::string_view name, const QColor& colour, int size) {
  QIcon result;
  // Holds a pixmap for normal and one for double density: size 16 gives 16 and 32 pixels. The
  // device pixel ratio is set before the painter opens, so both are drawn in the same 16-unit
  // coordinates. The transparent fill is needed because a new pixmap's content is undefined.
  for (int scale : {1, 2}) {
    QPixmap pixmap(size * scale, size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    draw(painter, name, QRectF(0, 0, size, size), colour);
    painter.end();
    result.addPixmap(pixmap);
  }
  return result;
}

}  // namespace korvani::ProfileSymbols
