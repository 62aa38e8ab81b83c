/*
 * Collects the window-relative frames of marked widgets, writes them as JSON and paints them over
 * a window together with an 8-unit grid. A mark filters its widget's events and reports to a
 * registry, which holds one entry per kind and name and signals when an entry changes or goes; the
 * overlay repaints on that signal and has the registry measure again on a timer. Marks come from
 * explicit calls or from an application-wide filter that reads properties and object names. The
 * environment is consulted once per process for each switch, so the variables must be set before
 * the first query.
 */
#include "Korvani/UI/Grid.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace korvani {

namespace {

// Keeps unset apart from set but empty: an empty value comes back as an empty string, which
// enabledIn still counts as present for APP_SNAPSHOT.
std::optional<std::string> processVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// ---- the layout file's text ----

void appendString(std::string& out, std::string_view text) {
  out += '"';
  // The bytes are taken as unsigned: where char is signed, the bytes of a non-ASCII UTF-8
  // character would be negative, pass the test for control characters below and be escaped. As it
  // is they are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// The shortest decimal form that reads back to the same double; whole numbers without a
// fraction part.
bool appendNumber(std::string& out, double value) {
  // JSON has no notation for infinity or NaN. The false travels up through every writer, and
  // layoutText then returns no text at all.
  if (!std::isfinite(value)) return false;
  char buffer[64];
  // to_chars ignores the locale, so the decimal separator stays a point, and it writes no
  // terminator, so the text ends at result.ptr. 20.0 gives "20" and 0.5 gives "0.5".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (result.ec != std::errc()) return false;
  out.append(buffer, result.ptr);
  return true;
}

// One key of a JSON object with a function that appends its value; false from the function gives
// up the whole text.
struct Member {
  std::string key;
  std::function<bool(std::string&, int)> write;  // value at an indentation level
};

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// Members must come sorted by key.
bool appendObject(std::string& out, const std::vector<Member>& members, int level) {
  out += "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    indent(out, level + 1);
    appendString(out, members[i].key);
    out += " : ";
    // The value gets the level its key stands at, so the closing bracket of a nested value lines
    // up with the key. On failure the half-written text stays in `out`, and the caller has to
    // discard it.
    if (!members[i].write(out, level + 1)) return false;
    if (i + 1 < members.size()) out += ',';
    out += '\n';
  }
  indent(out, level);
  out += '}';
  return true;
}

// The closure owns its copy of the value, so a member may outlive the probe it was built from.
Member stringMember(std::string key, std::string value) {
  return {std::move(key), [value = std::move(value)](std::string& out, int) {
            appendString(out, value);
            return true;
          }};
}

Member numberMember(std::string key, double value) {
  return {std::move(key), [value](std::string& out, int) { return appendNumber(out, value); }};
}

// The pushes below are in alphabetical order because appendObject does not sort. A new field has
// to go in at its place in that order.
bool appendProbe(std::string& out, const GridProbes::Probe& probe, int level) {
  std::vector<Member> members;
  members.push_back(stringMember("area", probe.area));
  // A probe without an edge leaves the key out instead of writing a null.
  if (probe.edge) members.push_back(stringMember("edge", *probe.edge));
  members.push_back(numberMember("height", probe.height));
  members.push_back(numberMember("inset", probe.inset));
  members.push_back(stringMember("kind", GridProbes::rawValue(probe.kind)));
  members.push_back(stringMember("name", probe.name));
  members.push_back(numberMember("width", probe.width));
  members.push_back(numberMember("x", probe.x));
  members.push_back(numberMember("y", probe.y));
  return appendObject(out, members, level);
}

// ---- automatic marks ----

// Marks widgets that carry a mark's name when they are shown.
class AutomaticMarks : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // An application-wide filter sees the events of every kind of object, so the type is checked
    // before the cast.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      // A widget is shown many times but needs one mark, and one marked explicitly keeps that
      // mark. Only direct children count, since a mark is a child of its own widget and a deeper
      // one belongs to some inner widget.
      if (!widget->findChild<GridProbeMark*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (auto mark = markFor(*widget)) attachGridMark(widget, *mark, GridProbes::shared());
      }
    }
    return false;
  }

 private:
  // Picks the mark by precedence: the "gridArea" property, then "gridProbe", then the object name
  // looked up in the vocabulary. The first two take any name; an object name outside the
  // vocabulary gives no mark.
  static std::optional<GridProbes::Probe> markFor(const QWidget& widget) {
    const QVariant area = widget.property("gridArea");
    if (area.isValid()) {
      GridProbes::Probe mark;
      mark.kind = GridProbes::Kind::area;
      mark.name = mark.area = area.toString().toStdString();
      // A property that was never set converts to 0, so an area without "gridInset" has no inset.
      mark.inset = widget.property("gridInset").toDouble();
      return mark;
    }
    const QVariant probe = widget.property("gridProbe");
    if (probe.isValid()) {
      GridProbes::Probe mark;
      mark.kind = GridProbes::Kind::probe;
      mark.name = probe.toString().toStdString();
      mark.area = widget.property("gridProbeArea").toString().toStdString();
      const QVariant edge = widget.property("gridProbeEdge");
      if (edge.isValid()) mark.edge = edge.toString().toStdString();
      return mark;
    }
    const std::string name = widget.objectName().toStdString();
    if (name.empty()) return std::nullopt;
    for (const auto& known : GridProbes::vocabulary()) {
      if (known.name != name) continue;
      // A view inside that carries the same mark explicitly is the one meant (a sheet
      // named "setup" around the setup view's own area, say).
      const char* property = known.kind == GridProbes::Kind::area ? "gridArea" : "gridProbe";
      // The search covers all descendants, not just direct children.
      for (const QWidget* child : widget.findChildren<QWidget*>()) {
        if (child->property(property).toString().toStdString() == name) return std::nullopt;
      }
      return known;
    }
    return std::nullopt;
  }
};

}  // namespace

// ---- GridProbes ----

std::string GridProbes::rawValue(Kind kind) { return kind == Kind::area ? "area" : "probe"; }

// The kind is part of the key, so an area and a probe of the same name are separate entries.
std::string GridProbes::Probe::key() const { return rawValue(kind) + ":" + name; }

bool GridProbes::enabledIn(const Variable& variable) {
  if (variable("APP_SNAPSHOT")) return true;
  auto grid = variable("APP_GRID");
  return grid && *grid == "1";
}

bool GridProbes::enabled() {
  static const bool value = enabledIn(processVariable);
  return value;
}

GridProbes& GridProbes::shared() {
  // Never destroyed: marks still report while the application's windows go away.
  static GridProbes* registry = new GridProbes();
  return *registry;
}

GridProbes::GridProbes(QObject* parent) : QObject(parent) {}

GridProbes::~GridProbes() = default;

std::vector<GridProbes::Probe> GridProbes::entries() const {
  std::vector<Probe> out;
  out.reserve(probes_.size());
  for (const auto& [key, probe] : probes_) out.push_back(probe);
  return out;
}

void GridProbes::update(const Probe& probe, const UUID& owner) {
  const std::string key = probe.key();
  // Ownership passes to the latest reporter even when the frame is the same and the function
  // returns just below. Otherwise the mark that reported earlier could still remove an entry a
  // newer one relies on.
  owners_[key] = owner;
  auto found = probes_.find(key);
  // Unchanged frames raise no signal, so the overlay's regular refresh causes no repaint while
  // nothing moves.
  if (found != probes_.end() && found->second == probe) return;
  probes_[key] = probe;
  emit probesChanged();
}

void GridProbes::remove(Kind kind, const std::string& name, const UUID& owner) {
  Probe probe;
  probe.kind = kind;
  probe.name = name;
  const std::string key = probe.key();
  auto owned = owners_.find(key);
  // When a view is rebuilt, the new widget may report under a name before the old one goes away.
  // The old mark's removal then carries an owner that no longer matches, and the new entry stays.
  if (owned == owners_.end() || owned->second != owner) return;
  owners_.erase(owned);
  probes_.erase(key);
  emit probesChanged();
}

void GridProbes::refresh() {
  // Marks do not take themselves off this list when they are destroyed; their pointers turn null
  // and are dropped here.
  std::erase_if(marks_, [](const QPointer<GridProbeMark>& mark) { return mark.isNull(); });
  // Iterates over a copy, because report() can emit probesChanged and a connected slot may attach
  // a mark, which would grow marks_ during the loop. The null check covers a mark destroyed on the
  // way.
  const auto marks = marks_;
  for (const auto& mark : marks) {
    if (mark) mark->report();
  }
}

std::vector<GridProbes::Probe> GridProbes::sorted(std::vector<Probe> probes) {
  // Probes equal in area, y and x keep their incoming order. From entries() that is key order, so
  // the same layout gives the same text.
  std::stable_sort(probes.begin(), probes.end(), [](const Probe& a, const Probe& b) {
    if (a.area != b.area) return a.area < b.area;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
  });
  return probes;
}

std::optional<std::string> GridProbes::layoutText(const std::vector<Probe>& probes, WindowSize window) {
  const auto ordered = sorted(probes);
  std::vector<Member> members;
  // Capturing the sorted list by reference is fine because the members are written out before this
  // function returns.
  members.push_back({"probes", [&ordered](std::string& out, int level) {
                       if (ordered.empty()) {
                         out += "[]";
                         return true;
                       }
                       out += "[\n";
                       for (std::size_t i = 0; i < ordered.size(); ++i) {
                         indent(out, level + 1);
                         if (!appendProbe(out, ordered[i], level + 1)) return false;
                         if (i + 1 < ordered.size()) out += ',';
                         out += '\n';
                       }
                       indent(out, level);
                       out += ']';
                       return true;
                     }});
  members.push_back({"window", [window](std::string& out, int level) {
                       return appendObject(out, {numberMember("height", window.height), numberMember("width", window.width)},
                                           level);
                     }});
  std::string out;
  if (!appendObject(out, members, 0)) return std::nullopt;
  return out;
}

void GridProbes::write(const std::string& path, WindowSize window) const {
  // The text is built before the file is opened, so a number that cannot be written leaves an
  // existing file at the path untouched rather than emptied.
  auto text = layoutText(entries(), window);
  if (!text) return;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(text->data(), 1, text->size(), file);
  std::fclose(file);
}

const std::vector<GridProbes::Probe>& GridProbes::vocabulary() {
  // Built once, on first use. Areas name themselves as their area, and every probe here lines up
  // with the "lead" edge.
  static const std::vector<Probe> marks = [] {
    auto area = [](const char* name, double inset) {
      Probe p;
      p.kind = Kind::area;
      p.name = p.area = name;
      p.inset = inset;
      return p;
    };
    auto probe = [](const char* name, const char* inArea) {
      Probe p;
      p.kind = Kind::probe;
      p.name = name;
      p.area = inArea;
      p.edge = "lead";
      return p;
    };
    return std::vector<Probe>{
        area("match", 20),           area("match-filters", 16),   area("place-sheet", 20),
        probe("place-search", "place-sheet"), probe("place-name", "place-sheet"), area("profile", 0),
        probe("dropzone", "profile"), area("profile-summary", 20), area("profile-editor", 20),
        area("progress", 20),        area("search-runs", 20),     area("setup", 20),
    };
  }();
  return marks;
}

void GridProbes::installAutomaticMarks() {
  static bool installed = false;
  // The flag is set only after the other conditions hold, so a call made before the application
  // object exists can be repeated later.
  if (installed || !enabled() || qApp == nullptr) return;
  installed = true;
  qApp->installEventFilter(new AutomaticMarks(qApp));
}

// ---- marks ----

GridProbeMark::GridProbeMark(QWidget* widget, GridProbes::Probe mark, GridProbes& registry)
    : QObject(widget), widget_(widget), mark_(std::move(mark)), registry_(&registry) {
  // The stored mark is only a template: frames are measured anew in each report. The fields that
  // do not apply to its kind are reset too, so an area never carries an edge and a probe never
  // carries an inset.
  mark_.x = mark_.y = mark_.width = mark_.height = 0;
  if (mark_.kind == GridProbes::Kind::area) {
    mark_.area = mark_.name;
    mark_.edge.reset();
  } else {
    mark_.inset = 0;
  }
  widget->installEventFilter(this);
  registry.marks_.push_back(this);
  // Covers a widget that is already visible, which may get no further Show event; for a hidden one
  // this does nothing.
  report();
}

GridProbeMark::~GridProbeMark() {
  // The registry pointer is null if the registry was destroyed first. Passing this mark's owner
  // keeps an entry that another mark has since taken over.
  if (registry_) registry_->remove(mark_.kind, mark_.name, owner_);
}

void GridProbeMark::report() {
  // isVisible() is also false when an ancestor is hidden, so a widget on a hidden page adds no
  // entry.
  if (!widget_ || !registry_ || !widget_->isVisible()) return;
  // Adds up the offsets of all ancestors: a widget at (10, 20) in a panel at (100, 50) of the
  // window reports (110, 70).
  const QPoint origin = widget_->mapTo(widget_->window(), QPoint(0, 0));
  GridProbes::Probe probe = mark_;
  probe.x = origin.x();
  probe.y = origin.y();
  probe.width = widget_->width();
  probe.height = widget_->height();
  registry_->update(probe, owner_);
}

bool GridProbeMark::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_) {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Move:
      case QEvent::Resize:
        report();
        break;
      case QEvent::Hide:
        // Withdraws the entry but keeps the mark attached, so the next Show reports it again.
        if (registry_) registry_->remove(mark_.kind, mark_.name, owner_);
        break;
      default:
        break;
    }
  }
  return false;
}

// The mark is made a child of the widget and is deleted with it; callers need not keep the
// returned pointer.
GridProbeMark* attachGridMark(QWidget* widget, GridProbes::Probe mark, GridProbes& registry) {
  if (widget == nullptr) return nullptr;
  return new GridProbeMark(widget, std::move(mark), registry);
}

// Hands the widget back in every case, null included, so the call can be wrapped around an
// expression that builds a layout.
QWidget* gridArea(QWidget* widget, const std::string& name, double inset) {
  if (!GridProbes::enabled() || widget == nullptr) return widget;
  GridProbes::Probe mark;
  mark.kind = GridProbes::Kind::area;
  mark.name = mark.area = name;
  mark.inset = inset;
  attachGridMark(widget, std::move(mark), GridProbes::shared());
  return widget;
}

QWidget* gridProbe(QWidget* widget, const std::string& name, const std::string& area,
                   std::optional<std::string> edge) {
  if (!GridProbes::enabled() || widget == nullptr) return widget;
  GridProbes::Probe mark;
  mark.kind = GridProbes::Kind::probe;
  mark.name = name;
  mark.area = area;
  mark.edge = std::move(edge);
  attachGridMark(widget, std::move(mark), GridProbes::shared());
  return widget;
}

// ---- the overlay ----

namespace {

// The desktop's standard named colours, not the app's palette: the overlay must stand
// out from every page it covers.
QColor gridColour(Qt::GlobalColor colour, double opacity) {
  QColor c(colour);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

QColor pink(double opacity) {
  QColor c(QStringLiteral("deeppink"));
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

}  // namespace

// Narrower than GridProbes::enabledIn: with APP_SNAPSHOT alone the marks are collected but no
// overlay is drawn over the pictures.
bool GridOverlay::enabledIn(const GridProbes::Variable& variable) {
  auto grid = variable("APP_GRID");
  return grid && *grid == "1";
}

bool GridOverlay::enabled() {
  static const bool value = enabledIn(processVariable);
  return value;
}

GridOverlay* GridOverlay::installIfEnabled(QWidget* host) {
  if (!enabled() || host == nullptr) return nullptr;
  // The filter acts on Show events, so a widget shown before this call and carrying only a name is
  // marked when it is next shown.
  GridProbes::installAutomaticMarks();
  return new GridOverlay(host);
}

GridOverlay::GridOverlay(QWidget* host, GridProbes& registry) : QWidget(host), registry_(&registry) {
  setObjectName("grid-overlay");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  if (host) {
    setGeometry(host->rect());
    host->installEventFilter(this);
  }
  // update() has several overloads, so the one without arguments is picked explicitly. It only
  // schedules a paint, so many reports in a row end in one repaint.
  connect(&registry, &GridProbes::probesChanged, this, qOverload<>(&QWidget::update));
  // Frames also change when only an ancestor moves; measure them again now and then.
  auto* timer = new QTimer(this);
  timer->setInterval(250);
  connect(timer, &QTimer::timeout, this, [this] {
    // Marks whose frame changed signal through the registry, which triggers the repaint; a hidden
    // overlay skips the measuring.
    if (registry_ && isVisible()) registry_->refresh();
  });
  timer->start();
  raise();
  show();
}

bool GridOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // A child added to the host later is stacked above the overlay and would hide the grid, so the
    // overlay moves back to the top.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::Show) raise();
  }
  return false;
}

std::vector<double> GridOverlay::lineOffsets(double length) {
  std::vector<double> out;
  // Written as a negation so that NaN is rejected along with negative lengths. Infinity has to be
  // rejected too, or the loop below would never end.
  if (!(length >= 0) || !std::isfinite(length)) return out;
  for (long i = 0;; ++i) {
    const double offset = 8.0 * static_cast<double>(i);
    if (offset < length) {
      out.push_back(offset);
    } else {
      // A length of 20 gives 0, 8, 16; a length of 16 gives 0, 8, 16 as well, its last line on the
      // far edge; a length of 0 gives just 0.
      if (offset == length) out.push_back(offset);
      break;
    }
  }
  return out;
}

std::vector<GridOverlay::Shape> GridOverlay::shapes(const std::vector<GridProbes::Probe>& probes, QPointF origin) {
  std::vector<Shape> out;
  out.reserve(probes.size());
  for (const auto& probe : probes) {
    Shape shape;
    shape.kind = probe.kind;
    // Moves the frame from window to overlay coordinates: a probe at x 110 under an overlay whose
    // left edge is at 100 is drawn at 10.
    shape.frame = QRectF(probe.x - origin.x(), probe.y - origin.y(), probe.width, probe.height);
    if (probe.kind == GridProbes::Kind::area) {
      const double width = probe.width - 2 * probe.inset;
      const double height = probe.height - 2 * probe.inset;
      // An area of 300 by 200 with inset 20 has a content of 260 by 160. One only 30 wide would
      // get -10, so it has no content rectangle; an inset of exactly half the side still gives one
      // of zero width.
      if (width >= 0 && height >= 0) {
        shape.content = QRectF(shape.frame.x() + probe.inset, shape.frame.y() + probe.inset, width, height);
      }
    } else {
      shape.label = probe.name;
      // The label starts 2 to the right of the frame's left side and is centred 6 above its top,
      // clear of the frame line.
      shape.labelAnchor = QPointF(shape.frame.left() + 2, shape.frame.top() - 6);
    }
    out.push_back(std::move(shape));
  }
  return out;
}

void GridOverlay::draw(QPainter& painter, QSizeF size, QPointF origin, const std::vector<GridProbes::Probe>& probes) {
  const double w = size.width();
  const double h = size.height();
  painter.setRenderHint(QPainter::Antialiasing);

  // One path for the whole grid, filled once.
  QPainterPath grid;
  // With the default odd-even rule the squares where vertical and horizontal lines cross would
  // count as outside and stay unpainted. Filling everything as one path also keeps the translucent
  // colour from doubling there.
  grid.setFillRule(Qt::WindingFill);
  for (double x : lineOffsets(w)) grid.addRect(QRectF(x, 0, 0.5, h));
  for (double y : lineOffsets(h)) grid.addRect(QRectF(0, y, w, 0.5));
  painter.fillPath(grid, gridColour(Qt::cyan, 0.12));

  QFont font = painter.font();
  font.setPointSizeF(9);
  font.setWeight(QFont::Medium);
  const QFontMetricsF metrics(font);

  for (const auto& shape : shapes(probes, origin)) {
    if (shape.kind == GridProbes::Kind::area) {
      painter.setPen(QPen(gridColour(Qt::blue, 0.6), 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(shape.frame);
      if (shape.content) {
        // Flat caps keep dashes and gaps both 4 long; square or round caps would lengthen each
        // dash by half the pen width at either end.
        QPen dashed(gridColour(Qt::blue, 0.35), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        dashed.setMiterLimit(10);
        dashed.setDashPattern({4, 4});  // in units of the pen width, which is 1
        dashed.setDashOffset(0);
        painter.setPen(dashed);
        painter.drawRect(*shape.content);
      }
    } else {
      painter.setPen(QPen(pink(0.8), 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(shape.frame);
      painter.setFont(font);
      painter.setPen(pink(1));
      const QString text = QString::fromStdString(shape.label);
      // Centres the box on the anchor: with a text height of 12 and an anchor at y 94 it runs from
      // 88 to 100. Its width follows the measured text, with 2 to spare.
      const QRectF box(shape.labelAnchor.x(), shape.labelAnchor.y() - metrics.height() / 2,
                       metrics.horizontalAdvance(text) + 2, metrics.height());
      painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
    }
  }
}

void GridOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Probes are stored in window coordinates while the painter works in the overlay's own, so the
  // overlay's position in the window is taken off every frame.
  const QPoint origin = mapTo(window(), QPoint(0, 0));
  // If the registry is gone, the grid is still drawn, without any marks.
  draw(painter, QSizeF(size()), QPointF(origin), registry_ ? registry_->entries() : std::vector<GridProbes::Probe>{});
}

}  // namespace korvani
