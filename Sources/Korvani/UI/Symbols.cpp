/*
 * Draws the app's named icons as vector paths in a 24-unit box whose y axis points down. Small
 * helpers turn lines, arcs and rings into filled outlines and join or cut them with set
 * operations, so a symbol ends up as a single path to fill, not to stroke. A constant table pairs
 * each name with a builder function; shape() finds the name through an index, runs its builder
 * under a once flag and hands out the stored path, while has() only looks for the name and builds
 * nothing.
 */
#include "Korvani/UI/Symbols.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <map>
#include <mutex>
#include <numbers>

#include <QPainterPathStroker>
#include <QPolygonF>
#include <QTransform>

namespace korvani::symbols {

namespace {

// Line art is drawn 2 units wide in the 24-unit box: at 16 px that is still over a pixel.
constexpr double kLine = 2.0;
// At 16 px this comes to 1.8 × 16 / 24 = 1.2 px, so the thinner line also stays above one pixel.
constexpr double kThin = 1.8;

// QPainterPath fills by the odd-even rule unless told otherwise, and that would turn areas covered
// twice into holes.
QPainterPath winding(QPainterPath path) {
  path.setFillRule(Qt::WindingFill);
  return path;
}

// The result is the area the pen covers, half the width on each side of the outline. Round caps
// also lengthen open ends by half the width, which the coordinates below allow for.
QPainterPath stroked(const QPainterPath& outline, double width = kLine) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  // The stroker's output overlaps itself and is meant to be filled by winding.
  return winding(stroker.createStroke(outline));
}

QPainterPath circle(double x, double y, double radius) {
  QPainterPath path;
  path.addEllipse(QPointF(x, y), radius, radius);
  return winding(path);
}

// The radius is that of the band's middle: 9.5 at the default width covers 8.6 to 10.4 units from
// the centre.
QPainterPath ring(double x, double y, double radius, double width = kThin) {
  return stroked(circle(x, y, radius), width);
}

// The path stays open and has no area of its own to speak of as a line, so it has to go through
// stroked() or be closed by polygon().
QPainterPath polyline(std::initializer_list<QPointF> points) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& point : points) {
    // A new QPainterPath stands at the origin, so starting with lineTo would add a line from the
    // box's top-left corner.
    if (first) path.moveTo(point);
    else path.lineTo(point);
    first = false;
  }
  return path;
}

QPainterPath polygon(std::initializer_list<QPointF> points) {
  QPainterPath path = polyline(points);
  // Closing matters for stroking too: the first corner gets a round join instead of two loose line
  // ends.
  path.closeSubpath();
  return winding(path);
}

QPainterPath line(QPointF from, QPointF to, double width = kLine) { return stroked(polyline({from, to}), width); }

// A filled polygon with its corners rounded by a stroke of the same outline.
QPainterPath roundedPolygon(std::initializer_list<QPointF> points, double rounding = 1.6) {
  const QPainterPath body = polygon(points);
  // The stroke pushes the edges out by half of `rounding`, so at 1.6 the shape grows by 0.8 on
  // each side and its corners get a radius of 0.8.
  return body.united(stroked(body, rounding));
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return winding(path);
}

// An arc of the circle inscribed in `box`; angles in degrees, counter-clockwise from three o'clock.
QPainterPath arc(const QRectF& box, double start, double sweep) {
  QPainterPath path;
  // Without this move, arcTo would first draw a line from the origin to the start of the arc.
  path.arcMoveTo(box, start);
  path.arcTo(box, start, sweep);
  return path;
}

QPainterPath united(std::initializer_list<QPainterPath> parts) {
  // The results of set operations carry the fill rule their holes need; keep it.
  QPainterPath result;
  for (const QPainterPath& part : parts) result = result.united(part);
  return result;
}

QPainterPath tick(double width = kLine) { return stroked(polyline({{7.6, 12.4}, {10.6, 15.4}, {16.4, 8.8}}), width); }

// `half` is measured along each axis, so an arm is longer than it: 3.6 gives 3.6 × √2 ≈ 5.1 units,
// and about 6.1 with the cap of a 2-unit line.
QPainterPath cross(double cx, double cy, double half, double width = kLine) {
  return united({line({cx - half, cy - half}, {cx + half, cy + half}, width),
                 line({cx + half, cy - half}, {cx - half, cy + half}, width)});
}

// The bar and dot of an exclamation mark, centred on x, from `top` down to `bottom`.
QPainterPath exclamation(double x, double top, double bottom, double width = kLine) {
  // `bottom` is the centre of the dot. With width 2 and bottom 16.8 the bar's line ends at 13.6
  // and its cap at 14.6, while the dot starts at 15.6, which leaves a gap of half the width.
  return united({line({x, top}, {x, bottom - width * 1.6}, width), circle(x, bottom, width * 0.6)});
}

// Clock hands from the centre: up to twelve, then towards four.
QPainterPath clockHands(double cx, double cy, double scale, double width = kLine) {
  // Both hands are one polyline, so they meet in a round join at the centre. Adding to y moves
  // down, which puts the second hand about 32° below three o'clock.
  return stroked(polyline({{cx, cy - 5 * scale}, {cx, cy}, {cx + 3.5 * scale, cy + 2.2 * scale}}), width);
}

QPainterPath triangle() {
  return polygon({{12, 3.2}, {21.6, 20}, {2.4, 20}});
}

// Four-pointed star with concave sides.
QPainterPath sparkle(double cx, double cy, double radius) {
  // The control points sit this far from the centre on each axis, and a smaller factor makes the
  // star thinner. For radius 8.5 it is 1.87, so a side passes 3.06 units out on both axes at its
  // middle, where a straight side would pass at 4.25.
  const double w = radius * 0.22;
  QPainterPath path;
  path.moveTo(cx, cy - radius);
  path.quadTo(cx + w, cy - w, cx + radius, cy);
  path.quadTo(cx + w, cy + w, cx, cy + radius);
  path.quadTo(cx - w, cy + w, cx - radius, cy);
  path.quadTo(cx - w, cy - w, cx, cy - radius);
  path.closeSubpath();
  return winding(path);
}

QPainterPath filterLines(double width) {
  return united({line({6.8, 8.6}, {17.2, 8.6}, width), line({8.8, 12.2}, {15.2, 12.2}, width),
                 line({10.8, 15.8}, {13.2, 15.8}, width)});
}

// A page with a folded top-right corner.
QPainterPath page(const QRectF& box) {
  const double fold = box.width() * 0.32;
  QPainterPath outline;
  outline.moveTo(box.left(), box.top());
  outline.lineTo(box.right() - fold, box.top());
  outline.lineTo(box.right(), box.top() + fold);
  outline.lineTo(box.right(), box.bottom());
  outline.lineTo(box.left(), box.bottom());
  outline.closeSubpath();
  // A second, open subpath adds the two inner edges of the fold; the diagonal that completes the
  // flap is already part of the outline above.
  outline.moveTo(box.right() - fold, box.top());
  outline.lineTo(box.right() - fold, box.top() + fold);
  outline.lineTo(box.right(), box.top() + fold);
  return stroked(outline, kThin);
}

// Two rounded sheets, the front one hiding the back one where they overlap.
QPainterPath twoSheets() {
  const QRectF back(8.5, 2.5, 12, 14.5);
  const QRectF front(3.5, 7, 12, 14.5);
  const QPainterPath backOutline = stroked(roundedRect(back, 2.2), kThin);
  // The front sheet is grown by 1.6 before it is cut from the back one. Its own stroke reaches
  // only 0.9 outwards, so a gap of 0.7 keeps the two outlines apart.
  const QPainterPath frontBody = roundedRect(front.adjusted(-1.6, -1.6, 1.6, 1.6), 3.4);
  return united({backOutline.subtracted(frontBody), stroked(roundedRect(front, 2.2), kThin)});
}

// A small filled badge at the top right with room cut around it from `base`.
QPainterPath withBadge(const QPainterPath& base, const QPainterPath& badgeMark) {
  const QPointF centre(18.2, 5.8);
  // `badgeMark` has to be drawn around this centre in the 24-unit box, since it is not moved here.
  // The badge radius of 5.4 against the 7.2 cut from `base` leaves a clear band of 1.8.
  const QPainterPath badge = circle(centre.x(), centre.y(), 5.4).subtracted(badgeMark);
  return united({base.subtracted(circle(centre.x(), centre.y(), 7.2)), badge});
}

QPainterPath radioWaves(double cx, double cy, std::initializer_list<double> radii) {
  QPainterPath waves;
  waves.setFillRule(Qt::WindingFill);
  for (double radius : radii) {
    const QRectF box(cx - radius, cy - radius, radius * 2, radius * 2);
    // This arc runs from 140° to 220° on the left, and the next from −40° to 40° on the right, so
    // the pair mirrors about cx.
    waves = waves.united(stroked(arc(box, 140, 80), kThin));
    waves = waves.united(stroked(arc(box, -40, 80), kThin));
  }
  return waves;
}

QPainterPath gear() {
  constexpr int teeth = 8;
  QPainterPath body = circle(12, 12, 7.6);
  for (int i = 0; i < teeth; ++i) {
    QPainterPath tooth;
    // The tooth is drawn about the origin and reaches from 10.6 in to 5.6, well inside the body's
    // 7.6, so the union leaves no gap. Its inner end is trimmed when the body is hollowed at 5.9.
    tooth.addRoundedRect(QRectF(-2, -10.6, 4, 5), 1, 1);
    QTransform turn;
    // QTransform applies the latest operation first: the tooth turns about the origin, then moves
    // to the centre. Swapping the two calls would swing the centre itself around the corner of the
    // box.
    turn.translate(12, 12);
    turn.rotate(i * 360.0 / teeth);
    body = body.united(turn.map(tooth));
  }
  // Outline gear: the toothed rim with the body hollowed, and a ring round the axle.
  return united({body.subtracted(circle(12, 12, 5.9)), ring(12, 12, 2.8, kThin)});
}

QPainterPath brain() {
  // Each half is a cluster of lobes; the outline of the cluster reads as the brain's folds.
  const QPainterPath left = united({circle(8.6, 7.6, 3.8), circle(6.2, 12, 3.6), circle(8.4, 16.6, 3.6),
                                    circle(11, 11.5, 3)});
  // The lobes mirror the left half about x = 12, so a change to one side needs its partner
  // changed: 8.6 pairs with 15.4.
  const QPainterPath right = united({circle(15.4, 7.6, 3.8), circle(17.8, 12, 3.6), circle(15.6, 16.6, 3.6),
                                     circle(13, 11.5, 3)});
  // Uniting the lobes before stroking drops the parts of each circle that lie inside another one.
  const QPainterPath outline = united({left, right});
  // Mirroring turns an angle a into 180 − a, so the left fold from 80° to −40° becomes 100° to
  // 220° on the right.
  return united({stroked(outline, 1.7), line({12, 4.6}, {12, 19.8}, 1.7),
                 stroked(arc(QRectF(5.4, 9.2, 5, 5), 80, -120), 1.5),
                 stroked(arc(QRectF(13.6, 9.2, 5, 5), 100, 120), 1.5)});
}

QPainterPath powerPlug() {
  QPainterPath body;
  body.moveTo(6, 8);
  body.lineTo(18, 8);
  body.lineTo(18, 11.5);
  body.quadTo(18, 16, 13.5, 16);
  body.lineTo(10.5, 16);
  body.quadTo(6, 16, 6, 11.5);
  body.closeSubpath();
  // The prongs stop at 7.2, but their caps reach 8.2, inside the body's top stroke of 7.1 to 8.9,
  // so they join without a gap.
  return united({stroked(body, kThin), line({9.5, 3}, {9.5, 7.2}), line({14.5, 3}, {14.5, 7.2}),
                 line({12, 16.5}, {12, 21.5}, kThin)});
}

QPainterPath globe() {
  QPainterPath meridian;
  meridian.addEllipse(QPointF(12, 12), 4.2, 9.5);
  // The ends of the upper and lower parallels lie about 8.9 units from the centre, within the
  // ring's band of 8.6 to 10.4, so they touch the rim without sticking out.
  return united({ring(12, 12, 9.5), stroked(meridian, 1.5), line({2.8, 12}, {21.2, 12}, 1.5),
                 line({4.4, 7.4}, {19.6, 7.4}, 1.5), line({4.4, 16.6}, {19.6, 16.6}, 1.5)});
}

QPainterPath safari() {
  return united({ring(12, 12, 9.8),
                 roundedPolygon({{16.6, 7.4}, {13.6, 13.6}, {7.4, 16.6}, {10.4, 10.4}}, 0.8)});
}

using Builder = QPainterPath (*)();

// One row of the symbol table. The builder is a plain function pointer, so a lambda used here must
// not capture anything.
struct Entry {
  std::string_view name;
  Builder build;
};

// clang-format off
const Entry kSymbols[] = {
  {"magnifyingglass", [] { return united({ring(10, 10, 6, kLine), line({14.6, 14.6}, {20.5, 20.5}, 2.4)}); }},
  {"person.text.rectangle", [] {
     QPainterPath shoulders;
     shoulders.moveTo(4.6, 16.6);
     // The arc begins at the point just moved to, so no joining line appears; the sweep of −180
     // passes over the top, and closing the path gives the flat base.
     shoulders.arcTo(QRectF(4.6, 13.4, 6.8, 6.4), 180, -180);
     shoulders.closeSubpath();
     return united({stroked(roundedRect(QRectF(2.5, 4.5, 19, 15), 2.5), 1.6), circle(8, 10.3, 2.2),
                    winding(shoulders), line({13.5, 9.5}, {18.5, 9.5}, 1.6), line({13.5, 12.5}, {18.5, 12.5}, 1.6),
                    line({13.5, 15.5}, {16.5, 15.5}, 1.6)});
   }},
  {"circle", [] { return ring(12, 12, 9); }},
  {"circle.dotted", [] {
     QPainterPath dots;
     dots.setFillRule(Qt::WindingFill);
     // Eight dots wide enough to cover whole pixels at caption size; finer ones only ever
     // showed as a faint grey ring.
     for (int i = 0; i < 8; ++i) {
       const double angle = i * std::numbers::pi / 4;
       // Neighbouring dots are about 6.9 units apart and 4.2 across, so they never overlap and
       // addPath does without a costly union.
       dots.addPath(circle(12 + 9 * std::cos(angle), 12 + 9 * std::sin(angle), 2.1));
     }
     return dots;
   }},
  {"checkmark", [] { return stroked(polyline({{5, 12.6}, {9.8, 17.2}, {19, 7}}), 2.4); }},
  {"checkmark.circle", [] { return united({ring(12, 12, 9.5), tick()}); }},
  {"checkmark.circle.fill", [] { return circle(12, 12, 10).subtracted(tick(2.2)); }},
  {"xmark", [] { return cross(12, 12, 6, 2.2); }},
  {"xmark.circle", [] { return united({ring(12, 12, 9.5), cross(12, 12, 3.6)}); }},
  {"xmark.circle.fill", [] { return circle(12, 12, 10).subtracted(cross(12, 12, 3.6, 2.2)); }},
  {"minus", [] { return line({5, 12}, {19, 12}, 2.4); }},
  {"plus", [] { return united({line({12, 5}, {12, 19}, 2.2), line({5, 12}, {19, 12}, 2.2)}); }},
  {"nosign", [] { return united({ring(12, 12, 9, 2.2), line({5.6, 18.4}, {18.4, 5.6}, 2.2)}); }},
  {"exclamationmark.triangle", [] { return united({stroked(triangle(), kThin), exclamation(12, 9, 16.8, 2)}); }},
  {"exclamationmark.triangle.fill", [] {
     return triangle().united(stroked(triangle(), 2)).subtracted(exclamation(12, 9, 16.8, 2.2));
   }},
  {"chevron.right", [] { return stroked(polyline({{9, 5}, {16, 12}, {9, 19}}), 2.4); }},
  {"chevron.up", [] { return stroked(polyline({{5, 15.5}, {12, 8.5}, {19, 15.5}}), 2.4); }},
  {"chevron.up.chevron.down", [] {
     return united({stroked(polyline({{7, 9.5}, {12, 4.5}, {17, 9.5}}), 2.2),
                    stroked(polyline({{7, 14.5}, {12, 19.5}, {17, 14.5}}), 2.2)});
   }},
  {"arrow.right", [] {
     return united({line({4, 12}, {19, 12}), stroked(polyline({{13, 6}, {19, 12}, {13, 18}}))});
   }},
  {"arrow.clockwise", [] {
     // Open at the top right; the head at twelve o'clock points on round the circle.
     return united({stroked(arc(QRectF(4.5, 4.5, 15, 15), 50, -310)), roundedPolygon({{16.4, 4.5}, {11.2, 0.9}, {11.2, 8.1}}, 1)});
   }},
  {"arrow.down.circle", [] {
     return united({ring(12, 12, 9.5), line({12, 7}, {12, 16.6}), stroked(polyline({{8.2, 12.8}, {12, 16.6}, {15.8, 12.8}}))});
   }},
  {"arrow.up.right.square", [] {
     return united({stroked(roundedRect(QRectF(3.5, 3.5, 17, 17), 3), kThin), line({8.8, 15.2}, {15, 9}),
                    stroked(polyline({{9.6, 9}, {15, 9}, {15, 14.4}}))});
   }},
  {"square.and.arrow.down", [] {
     // The polyline is left open from x = 8.5 to 15.5 at the top, where the arrow's shaft enters.
     return united({stroked(polyline({{8.5, 9.5}, {5, 9.5}, {5, 21}, {19, 21}, {19, 9.5}, {15.5, 9.5}}), kThin),
                    line({12, 2.8}, {12, 15}), stroked(polyline({{8.4, 11.4}, {12, 15}, {15.6, 11.4}}))});
   }},
  {"clock", [] { return united({ring(12, 12, 9.5), clockHands(12, 12, 1, kThin)}); }},
  {"clock.arrow.circlepath", [] {
     // A clock whose rim runs back round to the left: the arrow of "earlier".
     return united({stroked(arc(QRectF(4.5, 3, 17, 17), 195, -330), kThin),
                    roundedPolygon({{1.2, 10}, {7.8, 10}, {4.5, 14.6}}, 1),
                    clockHands(13, 11.5, 0.8, kThin)});
   }},
  {"clock.badge.exclamationmark", [] {
     // The clock is shifted down and left to make room for the badge. With its cap and dot the
     // mark spans about 2.0 to 9.6, which centres it on the badge's y of 5.8.
     return withBadge(united({ring(11, 13, 8.5), clockHands(11, 13, 0.85, kThin)}), exclamation(18.2, 2.8, 8.6, 1.6));
   }},
  {"circle.badge.questionmark", [] {
     QPainterPath hook;
     hook.arcMoveTo(QRectF(16.4, 2.2, 3.6, 3.6), 160);
     // Sweeping −250 from 160 ends at −90, the bottom of the box at (18.2, 5.8), so the stem
     // continues straight down from there.
     hook.arcTo(QRectF(16.4, 2.2, 3.6, 3.6), 160, -250);
     hook.lineTo(18.2, 7);
     return withBadge(ring(11, 13, 8.5), united({stroked(hook, 1.4), circle(18.2, 9, 0.85)}));
   }},
  {"calendar", [] {
     return united({stroked(roundedRect(QRectF(3, 4.5, 18, 16.5), 2.5), kThin), winding([] {
                      QPainterPath band;
                      // The band overlaps the inner edge of the frame's stroke by 0.1 on the left,
                      // right and top, so no seam shows between them.
                      band.addRect(QRectF(3.8, 5.3, 16.4, 3.8));
                      return band;
                    }()),
                    line({8, 2.5}, {8, 5.5}, kThin), line({16, 2.5}, {16, 5.5}, kThin), circle(8, 13, 1.1),
                    circle(12, 13, 1.1), circle(16, 13, 1.1), circle(8, 17, 1.1), circle(12, 17, 1.1)});
   }},
  {"mappin.and.ellipse", [] {
     QPainterPath ground;
     ground.addEllipse(QRectF(3.5, 16.5, 17, 5.5));
     return united({stroked(ground, 1.6).subtracted(circle(12, 19.2, 1.8)), circle(12, 7.5, 5).subtracted(circle(12, 7.5, 1.9)),
                    line({12, 12}, {12, 19.2}, kThin)});
   }},
  {"antenna.radiowaves.left.and.right", [] {
     return united({circle(12, 10, 2.1), line({12, 11}, {12, 21.5}), radioWaves(12, 10, {5.2, 9.2})});
   }},
  {"dot.radiowaves.left.and.right", [] { return united({circle(12, 12, 2.4), radioWaves(12, 12, {5.6, 9.6})}); }},
  {"wifi.slash", [] {
     const QPainterPath waves = united({stroked(arc(QRectF(2, 5, 20, 20), 45, 90)), stroked(arc(QRectF(6, 9, 12, 12), 45, 90)),
                                        circle(12, 18.5, 1.7)});
     const QPainterPath slash = line({4, 3.5}, {20, 20.5});
     // The waves are cut with a 4.6-unit line and the slash drawn over it is 2 wide, which leaves
     // 1.3 clear on each side. Both lines must keep the same end points.
     return united({waves.subtracted(line({4, 3.5}, {20, 20.5}, 4.6)), slash});
   }},
  {"line.3.horizontal.decrease.circle", [] { return united({ring(12, 12, 10, 1.7), filterLines(1.8)}); }},
  {"line.3.horizontal.decrease.circle.fill", [] { return circle(12, 12, 10.5).subtracted(filterLines(2)); }},
  {"gearshape", gear},
  {"brain", brain},
  {"powerplug.portrait", powerPlug},
  {"globe", globe},
  {"safari", safari},
  {"sparkles", [] { return united({sparkle(10, 13.5, 8.5), sparkle(18.5, 5, 4), sparkle(19.2, 18.6, 2.8)}); }},
  {"play.fill", [] { return roundedPolygon({{6.5, 4}, {19.5, 12}, {6.5, 20}}); }},
  {"bolt", [] {
     // The outline maps onto itself under a half turn about (12, 12): opposite points add up to
     // (24, 24), as 13.8, 2.2 and 10.2, 21.8 do.
     return stroked(polygon({{13.8, 2.2}, {5.2, 13.4}, {11.4, 13.4}, {10.2, 21.8}, {18.8, 10.6}, {12.6, 10.6}}), kThin);
   }},
  {"terminal", [] {
     return united({stroked(roundedRect(QRectF(2.5, 4, 19, 16), 2.5), kThin),
                    stroked(polyline({{6.5, 9}, {9.5, 12}, {6.5, 15}}), kThin), line({11.5, 15.5}, {16.5, 15.5}, kThin)});
   }},
  {"sidebar.right", [] {
     return united({stroked(roundedRect(QRectF(2.5, 4.5, 19, 15), 2.5), kThin), line({15, 5}, {15, 19}, kThin),
                    line({17.2, 8.4}, {19.2, 8.4}, 1.5), line({17.2, 11.2}, {19.2, 11.2}, 1.5)});
   }},
  {"doc.text", [] {
     return united({page(QRectF(5, 2.5, 14, 19)), line({8.5, 11.5}, {15.5, 11.5}, 1.6), line({8.5, 14.5}, {15.5, 14.5}, 1.6),
                    line({8.5, 17.5}, {13, 17.5}, 1.6)});
   }},
  {"doc.on.doc", twoSheets},
  {"document.on.document", twoSheets},
};
// clang-format on

}  // namespace

// An unknown name gives nullopt. A known one gives a copy of the stored path, so a caller can
// change its own without touching the cache. Threads may call this together: static locals are
// initialised once, and call_once makes the others wait for a running builder.
std::optional<QPainterPath> shape(std::string_view name) {
  // Path unions are costly, so each shape is built once, at
  // its first use: a window shows a handful of them at start.
  struct Built {
    // A once_flag can be neither copied nor moved, which the fixed array below respects by
    // constructing its elements in place.
    std::once_flag once;
    QPainterPath path;
  };
  static constexpr std::size_t count = std::size(kSymbols);
  static const std::map<std::string_view, std::size_t> index = [] {
    std::map<std::string_view, std::size_t> positions;
    // The keys are views of the table's string literals, so they stay valid. If a name were listed
    // twice, emplace would keep the first row.
    for (std::size_t i = 0; i < count; ++i) positions.emplace(kSymbols[i].name, i);
    return positions;
  }();
  static std::array<Built, count> built;
  const auto found = index.find(name);
  if (found == index.end()) return std::nullopt;
  // `built` runs parallel to kSymbols, so one position serves both the cache slot and the builder.
  Built& entry = built[found->second];
  // If a builder throws, the flag stays unset and the next call for that name tries again.
  std::call_once(entry.once, [&entry, found] { entry.path = kSymbols[found->second].build(); });
  return entry.path;
}

// Scans the same table that shape() indexes, so the two agree on which names exist.
bool has(std::string_view name) {
  return std::any_of(std::begin(kSymbols), std::end(kSymbols), [name](const Entry& e) { return e.name == name; });
}

}  // namespace korvani::symbols
