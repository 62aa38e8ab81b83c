/*
 * Supplies the building blocks of the match views: a lazily made background store, vector symbols,
 * date and word formatting, and small widgets. MatchStoreSlot makes its store on a worker thread
 * and hands the result to waiting callers on the main thread. Symbols come from Theme when it has
 * them and otherwise from shapes built here, and the widgets and icons draw them through
 * MatchSymbols::draw(). MatchText keeps its colour in its palette and renews it on change events,
 * while MatchSymbol resolves its tone at each paint.
 */
#include "Korvani/Views/MatchViewParts.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Korvani/Async.h"
#include "Korvani/Services/MatchListStore.h"
#include "KorvaniKit/Unicode.h"

namespace korvani {

// ---- the background reader ----

MainExecutor& viewExecutor() {
  static QtMainExecutor executor;
  return executor;
}

// The slot has to be owned by a shared_ptr, since withStore() calls shared_from_this(), which
// throws without such an owner.
std::shared_ptr<MatchStoreSlot> MatchStoreSlot::make(std::shared_ptr<ModelContainer> container) {
  return std::shared_ptr<MatchStoreSlot>(new MatchStoreSlot(std::move(container)));
}

// Calls `ready` at once when the store exists, otherwise queues it until finish(). No lock guards
// the members, so call this on the main thread, where finish() runs too. Three calls before the
// store is ready start one thread and get three callbacks, in call order.
void MatchStoreSlot::withStore(Ready ready) {
  if (store_) {
    ready(store_, nullptr);
    return;
  }
  waiters_.push_back(std::move(ready));
  if (making_) return;
  making_ = true;
  ++made_;
  // The thread is detached, so it holds `self` to keep the slot alive until finish() has run. The
  // container is copied in, which leaves the members to the main thread.
  std::thread([self = shared_from_this(), container = container_] {
    std::shared_ptr<MatchListStore> store;
    std::exception_ptr error;
    try {
      store = std::make_shared<MatchListStore>(container);
    } catch (...) {
      // An exception leaving a thread function would end the process, so it is carried to the
      // waiters instead.
      error = std::current_exception();
    }
    postToMain([self, store, error] { self->finish(store, error); });
  }).detach();
}

void MatchStoreSlot::finish(std::shared_ptr<MatchListStore> store, std::exception_ptr error) {
  // Cleared before the waiters run. After a failure store_ stays null, so the next withStore(),
  // even one made from a waiter, starts a new attempt.
  making_ = false;
  store_ = std::move(store);
  // The list is emptied first, because a waiter may call withStore() and append to waiters_ during
  // the loop.
  auto waiters = std::exchange(waiters_, {});
  for (auto& waiter : waiters) waiter(store_, error);
}

// ---- symbols ----

namespace MatchSymbols {
namespace {

// Turns a line into the outline of its stroke, so that strokes and solid parts can be joined, cut
// and filled in one pass.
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

// `body` with `mark` cut out of it (the mark shows the background). The mark's strokes
// overlap; simplified, they form one outline.
QPainterPath cutOut(const QPainterPath& body, const QPainterPath& mark) { return body.subtracted(mark.simplified()); }

// An open line encloses no area and would fill to nothing, so it goes through stroked() before it
// is used.
QPainterPath line(QPointF from, QPointF to) {
  QPainterPath path;
  path.moveTo(from);
  path.lineTo(to);
  return path;
}

QPainterPath polygon(std::initializer_list<QPointF> points) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& point : points) {
    if (first) path.moveTo(point);
    else path.lineTo(point);
    first = false;
  }
  path.closeSubpath();
  return path;
}

// Angles count counter-clockwise from three o'clock, and a negative sweep runs clockwise. Without
// arcMoveTo() the arc would be joined to the path's origin by a straight line.
QPainterPath arc(const QRectF& box, double startDegrees, double sweepDegrees) {
  QPainterPath path;
  path.arcMoveTo(box, startDegrees);
  path.arcTo(box, startDegrees, sweepDegrees);
  return path;
}

QPainterPath united(std::initializer_list<QPainterPath> parts) {
  QPainterPath shape;
  // With the default odd-even rule, places where two parts overlap would turn into holes.
  shape.setFillRule(Qt::WindingFill);
  for (const auto& part : parts) shape.addPath(part);
  return shape;
}

// A "!" whose stem runs from `top` to `bottom` at `x`.
QPainterPath exclamation(double x, double top, double bottom, double width) {
  // The dot keeps a gap of 0.45 × width below the stem's round end: 1.6 down to its centre, less
  // its radius of 0.65 and the cap's 0.5. For a width of 1.9 that is about 0.86.
  return united({stroked(line({x, top}, {x, bottom}), width), circle(x, bottom + width * 1.6, width * 0.65)});
}

QPainterPath xMark(double cx, double cy, double half, double width) {
  return united({stroked(line({cx - half, cy - half}, {cx + half, cy + half}), width),
                 stroked(line({cx + half, cy - half}, {cx - half, cy + half}), width)});
}

QPainterPath triangle() { return polygon({{12, 2.5}, {22.5, 20.5}, {1.5, 20.5}}); }

QPainterPath filterLines(double width) {
  return united({stroked(line({7, 9}, {17, 9}), width), stroked(line({8.8, 12.5}, {15.2, 12.5}), width),
                 stroked(line({10.6, 16}, {13.4, 16}), width)});
}

// `scale` shortens the hands but leaves their thickness alone. At scale 1 around (12, 12) they end
// at (12, 6.5) and (16, 13.5).
QPainterPath clockHands(double cx, double cy, double scale, double width) {
  return united({stroked(line({cx, cy}, {cx, cy - 5.5 * scale}), width),
                 stroked(line({cx, cy}, {cx + 4 * scale, cy + 1.5 * scale}), width)});
}

QPainterPath sparkle(double cx, double cy, double radius) {
  // The control points lie close to the centre, which bends the four sides inward and leaves sharp
  // tips. For radius 8 they are 2.24 away on both axes.
  const double w = radius * 0.28;
  QPainterPath path;
  path.moveTo(cx, cy - radius);
  path.quadTo(cx + w, cy - w, cx + radius, cy);
  path.quadTo(cx + w, cy + w, cx, cy + radius);
  path.quadTo(cx - w, cy + w, cx - radius, cy);
  path.quadTo(cx - w, cy - w, cx, cy - radius);
  path.closeSubpath();
  return path;
}

// Each symbol as a filled shape in a 24 × 24 box.
std::optional<QPainterPath> shape(std::string_view name) {
  if (name == "nosign") {
    return united({stroked(circle(12, 12, 9), 2), stroked(line({5.6, 5.6}, {18.4, 18.4}), 2)});
  }
  if (name == "exclamationmark.triangle") {
    return united({stroked(triangle(), 1.8), exclamation(12, 9, 14.2, 1.9)});
  }
  if (name == "exclamationmark.triangle.fill") {
    QPainterPath body = triangle();
    return cutOut(body, exclamation(12, 9, 14.2, 2.1));
  }
  if (name == "xmark.circle") return united({stroked(circle(12, 12, 9.5), 1.8), xMark(12, 12, 3.6, 1.9)});
  if (name == "xmark.circle.fill") return cutOut(circle(12, 12, 10), xMark(12, 12, 3.6, 2.1));
  if (name == "wifi.slash") {
    // Both arcs are the upper quarter of circles around (12, 15), with radii 10 and 6, so they run
    // parallel.
    return united({stroked(arc(QRectF(2, 5, 20, 20), 45, 90), 2), stroked(arc(QRectF(6, 9, 12, 12), 45, 90), 2),
                   circle(12, 18.5, 1.7), stroked(line({4, 3.5}, {20, 20.5}), 2)});
  }
  if (name == "calendar") {
    QPainterPath frame;
    frame.addRoundedRect(QRectF(3, 4.5, 18, 16.5), 2.5, 2.5);
    QPainterPath band;
    band.addRect(QRectF(3.8, 5.3, 16.4, 3.6));
    return united({stroked(frame, 1.7), band, stroked(line({8, 2.5}, {8, 5.5}), 1.7),
                   stroked(line({16, 2.5}, {16, 5.5}), 1.7)});
  }
  if (name == "mappin.and.ellipse") {
    QPainterPath ellipse;
    ellipse.addEllipse(QRectF(3, 17, 18, 5.5));
    // A radius of 3.5 stroked 3 wide gives a ring from radius 2 to 5, which leaves the hole in the
    // pin's head.
    return united({stroked(ellipse, 1.5), stroked(circle(12, 8, 3.5), 3),
                   stroked(line({12, 12.5}, {12, 19.5}), 1.8)});
  }
  if (name == "antenna.radiowaves.left.and.right") {
    // Starting at 135 degrees the quarter arcs open to the left, and starting at -45 degrees to
    // the right, all around the dot's centre.
    return united({circle(12, 12, 2.2), stroked(arc(QRectF(6.5, 6.5, 11, 11), 135, 90), 1.8),
                   stroked(arc(QRectF(6.5, 6.5, 11, 11), -45, 90), 1.8),
                   stroked(arc(QRectF(2.5, 2.5, 19, 19), 135, 90), 1.8),
                   stroked(arc(QRectF(2.5, 2.5, 19, 19), -45, 90), 1.8)});
  }
  if (name == "clock") return united({stroked(circle(12, 12, 9.5), 1.8), clockHands(12, 12, 1, 1.8)});
  if (name == "line.3.horizontal.decrease.circle") {
    return united({stroked(circle(12, 12, 10), 1.7), filterLines(1.7)});
  }
  if (name == "line.3.horizontal.decrease.circle.fill") {
    return cutOut(circle(12, 12, 10.5), filterLines(1.9));
  }
  if (name == "arrow.clockwise") {
    // The arc runs 300 degrees clockwise from just right of the top and leaves a gap of 60 degrees
    // at the upper left. The arrowhead covers its start.
    return united({stroked(arc(QRectF(4, 4, 16, 16), 80, -300), 2), polygon({{12, 0.8}, {16.5, 4}, {12, 7.2}})});
  }
  if (name == "safari") {
    // One half of the needle is filled and the whole needle outlined, so its two ends can be told
    // apart.
    return united({stroked(circle(12, 12, 10), 1.7), polygon({{16.5, 7.5}, {13.2, 13.2}, {10.8, 10.8}}),
                   stroked(polygon({{16.5, 7.5}, {13.2, 13.2}, {7.5, 16.5}, {10.8, 10.8}}), 1.2)});
  }
  if (name == "sparkles") {
    return united({sparkle(10, 13, 8), sparkle(18.5, 5.5, 3.8), sparkle(19, 18.5, 2.6)});
  }
  if (name == "sidebar.right") {
    QPainterPath frame;
    frame.addRoundedRect(QRectF(2.5, 4.5, 19, 15), 2.5, 2.5);
    return united({stroked(frame, 1.7), stroked(line({15, 5}, {15, 19}), 1.7)});
  }
  if (name == "circle.dotted") {
    QPainterPath dots;
    dots.setFillRule(Qt::WindingFill);
    for (int i = 0; i < 12; ++i) {
      // Steps of 30 degrees. As y grows downwards, i = 3 lands at the bottom, at (12, 21).
      const double angle = i * M_PI / 6;
      dots.addPath(circle(12 + 9 * std::cos(angle), 12 + 9 * std::sin(angle), 1.2));
    }
    return dots;
  }
  if (name == "clock.badge.exclamationmark") {
    // The ring stops at 0 degrees and starts at 60, leaving the upper right open for the mark.
    return united({stroked(arc(QRectF(2, 3, 18, 18), 60, 300), 1.8), clockHands(11, 12, 0.85, 1.8),
                   exclamation(20, 2.5, 9, 2)});
  }
  if (name == "circle.badge.questionmark") {
    QPainterPath hook;
    hook.arcMoveTo(QRectF(15.5, 1.5, 6, 6), 160);
    // Ends at -90 degrees, the lowest point (18.5, 7.5), from where the line goes straight down as
    // the stem.
    hook.arcTo(QRectF(15.5, 1.5, 6, 6), 160, -250);
    hook.lineTo(18.5, 9.5);
    return united({stroked(arc(QRectF(2, 3, 18, 18), 70, 290), 1.8), stroked(hook, 1.6), circle(18.5, 12, 1)});
  }
  if (name == "play.fill") return polygon({{6, 3.5}, {20, 12}, {6, 20.5}});
  return std::nullopt;
}

}  // namespace

// Agrees with draw(): a name that is false here draws nothing there.
bool has(std::string_view name) { return Theme::hasSymbol(name) || shape(name).has_value(); }

void draw(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& colour) {
  if (Theme::hasSymbol(name)) {
    Theme::drawSymbol(painter, name, rect, colour);
    return;
  }
  // The path is built anew on each call; nothing is cached.
  auto path = shape(name);
  const double side = std::min(rect.width(), rect.height());
  // Written as a negation so that a side that is not a number is refused along with zero and
  // negative ones.
  if (!path || !(side > 0)) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Centres the largest square that fits. A rect of 32 × 24 gives side 24, so the symbol starts 4
  // units in from the left at scale 1.
  painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
  painter.scale(side / 24.0, side / 24.0);
  painter.fillPath(*path, colour);
  painter.restore();
}

QIcon icon(std::string_view name, const QColor& colour, int size) {
  QIcon result;
  for (int scale : {1, 2}) {
    QPixmap pixmap(size * scale, size * scale);
    // Set before painting starts, so the painter works in logical units. For size 16 the second
    // pixmap has 32 × 32 pixels, yet the same 16 × 16 rect fills it.
    pixmap.setDevicePixelRatio(scale);
    // A new pixmap's contents are undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    draw(painter, name, QRectF(0, 0, size, size), colour);
    painter.end();
    result.addPixmap(pixmap);
  }
  return result;
}

}  // namespace MatchSymbols

// ---- texts ----

std::string capitalizedWords(std::string_view text) {
  // Works on whole graphemes, so an accent stays with its letter. Only whitespace starts a new
  // word: "red-STAR  town" becomes "Red-star  Town", with both spaces kept.
  std::string out;
  bool wordStart = true;
  for (const auto& grapheme : unicode::graphemes(text)) {
    const std::u32string points = unicode::toUTF32(grapheme);
    if (!points.empty() && unicode::isWhitespace(points.front())) {
      out += grapheme;
      wordStart = true;
      continue;
    }
    out += wordStart ? unicode::uppercased(grapheme) : unicode::lowercased(grapheme);
    wordStart = false;
  }
  return out;
}

// ---- dates ----

namespace MatchDates {
namespace {

std::string format(icu::DateFormat* formatter, Instant instant) {
  // ICU's factories return null on failure; the text is then empty.
  if (!formatter) return {};
  // UDate counts milliseconds, so finer parts of the instant are cut off.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
  icu::UnicodeString text;
  formatter->format(static_cast<UDate>(millis), text);
  return unicode::fromICU(text);
}

}  // namespace

// ICU reads the user's locale and time zone from the environment, as the desktop does.
std::string abbreviatedDate(Instant instant) {
  // The factory hands over ownership, so the unique_ptr frees the formatter after its one use.
  std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium));
  return format(formatter.get(), instant);
}

std::string abbreviatedDateTime(Instant instant) {
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
  return format(formatter.get(), instant);
}

std::string shortTime(Instant instant) {
  std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
  return format(formatter.get(), instant);
}

}  // namespace MatchDates

// ---- MatchText ----

MatchText::MatchText(const QString& text, TextStyle style, AppColor tone, QWidget* parent)
    : MatchText(text, Theme::font(style), tone, parent) {}

MatchText::MatchText(const QString& text, const QFont& font, AppColor tone, QWidget* parent)
    : QLabel(text, parent), tone_(tone) {
  setFont(font);
  setTextFormat(Qt::PlainText);
  applyTone();
}

void MatchText::setTone(AppColor tone) {
  tone_ = tone;
  applyTone();
}

// The base class handles the event first. A new parent can bring another palette, so the tone is
// resolved again then too.
void MatchText::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) applyTone();
}

void MatchText::applyTone() {
  const QColor colour = tone_.resolve(this);
  QPalette current = palette();
  // Only a real change sets the palette, so the change event this causes ends here.
  if (current.color(QPalette::WindowText) == colour && current.color(QPalette::Text) == colour) return;
  current.setColor(QPalette::WindowText, colour);
  current.setColor(QPalette::Text, colour);
  setPalette(current);
}

// ---- MatchSymbol ----

MatchSymbol::MatchSymbol(std::string name, AppColor tone, double side, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), tone_(tone), side_(side) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Clicks go to the widget behind, so a symbol on a clickable row does not swallow them.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MatchSymbol::setName(std::string name) {
  if (name_ == name) return;
  name_ = std::move(name);
  update();
}

// A repaint is enough, because paintEvent() resolves the tone.
void MatchSymbol::setTone(AppColor tone) {
  tone_ = tone;
  update();
}

QSize MatchSymbol::sizeHint() const {
  // Rounded up so that a fractional side is not clipped: 13.5 asks for 14.
  const int side = static_cast<int>(std::ceil(side_));
  return {side, side};
}

void MatchSymbol::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  MatchSymbols::draw(painter, name_, QRectF(rect()), tone_.resolve(this));
}

// ---- MatchChip ----

void MatchChip::paintEvent(QPaintEvent* event) {
  BrandChip::paintEvent(event);
  // The shared chip draws the shared symbols; the others go into the same place.
  if (!symbol() || Theme::hasSymbol(*symbol())) return;
  QPainter painter(this);
  // The square follows the caption font, not the chip's size: a line height of 16 gives a side of
  // 13.6, placed at the left of the padded area and centred vertically.
  const double side = QFontMetricsF(Theme::font(TextStyle::caption2)).height() * 0.85;
  const QRectF content =
      QRectF(rect()).adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
  MatchSymbols::draw(painter, *symbol(), QRectF(content.left(), content.center().y() - side / 2, side, side),
                     tone().resolve(this));
}

// ---- ActivitySpinner ----

ActivitySpinner::ActivitySpinner(double side, QWidget* parent) : QWidget(parent), side_(side), timer_(new QTimer(this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    // Twelve steps of 80 ms make one turn in 960 ms.
    step_ = (step_ + 1) % 12;
    update();
  });
}

QSize ActivitySpinner::sizeHint() const {
  const int side = static_cast<int>(std::ceil(side_));
  return {side, side};
}

void ActivitySpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The timer runs only between show and hide, so a hidden spinner causes no wake-ups.
  timer_->start();
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_->stop();
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect());
  const double side = std::min(box.width(), box.height());
  const QPointF centre = box.center();
  const QColor base = palette().color(QPalette::WindowText);
  for (int i = 0; i < 12; ++i) {
    // Spoke 0 points up, and the numbers go clockwise: spoke 3 is at 0 degrees, to the right.
    const double angle = (i * 30.0 - 90.0) * M_PI / 180.0;
    QColor colour = base;
    // Steps since this spoke was the brightest; adding 12 keeps the remainder from going negative.
    // At step 2, spoke 11 has age 3 and an opacity of 0.75, while the oldest would be at 0.08 and
    // is held at 0.15.
    const int age = (step_ - i + 12) % 12;
    colour.setAlphaF(std::max(0.15, 1.0 - age / 12.0));
    painter.setPen(QPen(colour, std::max(1.0, side / 10), Qt::SolidLine, Qt::RoundCap));
    const QPointF direction(std::cos(angle), std::sin(angle));
    // With side 20 the spokes run from 4.4 to 9 from the centre, and the round end of the 2-wide
    // pen just reaches the edge at 10.
    painter.drawLine(centre + direction * side * 0.22, centre + direction * side * 0.45);
  }
}

// ---- MatchPlaceholder ----

MatchPlaceholder::MatchPlaceholder(const QString& title, QWidget* icon, const QString& description, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(8);
  column->addStretch(1);
  if (icon) {
    // The placeholder becomes the icon's parent and so deletes it. A null icon leaves no space.
    icon->setParent(this);
    column->addWidget(icon, 0, Qt::AlignHCenter);
  }
  title_ = new MatchText(title, Theme::font(TextStyle::title3, QFont::DemiBold), SystemColor::primary, this);
  title_->setAlignment(Qt::AlignHCenter);
  title_->setWordWrap(true);
  column->addWidget(title_);
  description_ = new MatchText(description, TextStyle::callout, SystemColor::secondary, this);
  description_->setAlignment(Qt::AlignHCenter);
  description_->setWordWrap(true);
  // A hidden label takes no part in the layout, so an empty description leaves no gap. setTexts()
  // applies the same rule.
  description_->setVisible(!description.isEmpty());
  column->addWidget(description_);
  actions_ = new QWidget(this);
  auto* row = new QHBoxLayout(actions_);
  row->setContentsMargins(0, 4, 0, 0);
  row->addStretch(1);
  // Two stretches hold the buttons in the middle; addAction() relies on the second one staying
  // last.
  row->addStretch(1);
  actions_->hide();
  column->addWidget(actions_);
  column->addStretch(1);
}

QString MatchPlaceholder::title() const { return title_->text(); }
QString MatchPlaceholder::description() const { return description_->text(); }

void MatchPlaceholder::setTexts(const QString& title, const QString& description) {
  title_->setText(title);
  description_->setText(description);
  description_->setVisible(!description.isEmpty());
}

QPushButton* MatchPlaceholder::addAction(const QString& title, std::function<void()> action) {
  auto* button = new QPushButton(title, actions_);
  auto* row = static_cast<QHBoxLayout*>(actions_->layout());
  // Inserts before the closing stretch: the first button goes to index 1 of 2 items, the next to
  // index 2 of 3.
  row->insertWidget(row->count() - 1, button);
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
    // An empty action is allowed; the button then does nothing.
    if (action) action();
  });
  actions_->show();
  return button;
}

void MatchPlaceholder::clearActions() {
  for (auto* button : actions_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    button->hide();
    // Deferred, because the call may come from this button's own click, whose signal is still
    // being delivered.
    button->deleteLater();
    // Detached at once, so that actionTitles() does not list a button still waiting for deletion,
    // and the row is left with its two stretches.
    button->setParent(nullptr);
  }
  actions_->hide();
}

std::vector<QString> MatchPlaceholder::actionTitles() const {
  std::vector<QString> titles;
  for (auto* button : actions_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    titles.push_back(button->text());
  }
  return titles;
}

// Marks the button as the default one and gives it the accent colours, or undoes both. The colours
// are resolved once, at the call.
void makeMatchProminent(QPushButton* button, bool prominent) {
  button->setDefault(prominent);
  button->setAutoDefault(prominent);
  QPalette palette = button->palette();
  if (prominent) {
    const QColor accent = Palette::accent.resolve(button);
    palette.setColor(QPalette::Button, accent);
    palette.setColor(QPalette::ButtonText, Palette::onAccent.resolve(button));
  } else {
    // An empty palette sets no roles of its own, so the button inherits its colours again.
    palette = QPalette();
  }
  button->setPalette(palette);
}

}  // namespace korvani
