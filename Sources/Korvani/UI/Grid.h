#pragma once

// Layout probes and the grid overlay, for checking screenshots against an 8-point grid.
//
// A view marks itself as an *area* (a content region and the inset its content keeps from
// the region's edges) or as a *probe* (an element meant to line up with an edge of its
// area). While a developer mode is on (APP_SNAPSHOT present, or APP_GRID exactly "1"),
// every marked widget reports its frame, in its window's coordinates, to one registry:
// GridProbes::shared(). The grid overlay draws the registry live over the main window and
// the screenshot tour writes it as a JSON layout file beside each picture. With the mode
// off the marks do nothing and the registry stays empty.
//
// Views mark widgets with gridArea()/gridProbe(). Widgets that only carry a mark's name -
// as their object name, or in the dynamic properties "gridArea"/"gridInset" and
// "gridProbe"/"gridProbeArea"/"gridProbeEdge" - are marked automatically when they are
// first shown, once installAutomaticMarks() has run.

#include <QObject>
#include <QPointer>
#include <QWidget>

#ifndef Q_MOC_RUN
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/UUID.h"
#endif

class QPainter;

namespace korvani {

class GridProbeMark;

class GridProbes : public QObject {
  Q_OBJECT

 public:
  enum class Kind { area, probe };
  static std::string rawValue(Kind kind);

  struct Probe {
    Kind kind = Kind::area;
    std::string name;
    // The area the mark belongs to; an area's own name for an area.
    std::string area;
    // The edge of its area a probe lines up with ("lead"); none for an area.
    std::optional<std::string> edge;
    // An area's content inset from each edge, in points; 0 for a probe.
    double inset = 0;
    // The frame in the window's coordinates (origin top-left, y down), points.
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // "area:match", "probe:place-search": kind and name only.
    std::string key() const;

    friend bool operator==(const Probe&, const Probe&) = default;
  };

  struct WindowSize {
    double width = 0;
    double height = 0;
  };

  using Variable = std::function<std::optional<std::string>(const std::string&)>;

  // APP_SNAPSHOT present (any value, the empty one included) or APP_GRID exactly "1".
  static bool enabledIn(const Variable& variable);
  // The same for this process, settled on first use.
  static bool enabled();

  // The process's registry, made on first use and kept until the process ends.
  static GridProbes& shared();

  // A registry of its own (tests); the app uses shared().
  explicit GridProbes(QObject* parent = nullptr);
  ~GridProbes() override;

  // Every registered area and probe, by key.
  const std::map<std::string, Probe>& probes() const { return probes_; }
  std::vector<Probe> entries() const;

  // Stores the probe under its key, replacing any entry: the last report wins.
  void update(const Probe& probe, const UUID& owner);
  // Removes the entry only when `owner` made its last report.
  void remove(Kind kind, const std::string& name, const UUID& owner);

  // Measures every live mark again: a widget moves inside its window also when only an
  // ancestor moved, which the widget itself never hears of.
  void refresh();

  // Writes the layout file at `path`; any failure (a path that cannot be written, a
  // coordinate that is not finite) leaves no file and no message.
  void write(const std::string& path, WindowSize window) const;

  // The entries in layout-file order: by area, then y, then x (a stable sort).
  static std::vector<Probe> sorted(std::vector<Probe> probes);
  // The layout file's text, or none when a number is not finite.
  static std::optional<std::string> layoutText(const std::vector<Probe>& probes, WindowSize window);

  // The marks the app's views use, by name: what a widget that only carries a name is
  // marked as (frames zero).
  static const std::vector<Probe>& vocabulary();

  // Marks widgets that carry a mark's name as they are shown (an application-wide event
  // filter); does nothing while the mode is off or once installed.
  static void installAutomaticMarks();

 signals:
  void probesChanged();

 private:
  friend class GridProbeMark;

  std::map<std::string, Probe> probes_;
  std::map<std::string, UUID> owners_;
  std::vector<QPointer<GridProbeMark>> marks_;
};

// Marks `widget` as an area / a probe of the shared registry while the mode is on; does
// nothing otherwise. Returns the widget.
QWidget* gridArea(QWidget* widget, const std::string& name, double inset);
QWidget* gridProbe(QWidget* widget, const std::string& name, const std::string& area,
                   std::optional<std::string> edge);

// Attaches a mark to `widget` for `registry` whatever the mode (the frame fields of
// `mark` are ignored). Returns the mark, owned by the widget.
GridProbeMark* attachGridMark(QWidget* widget, GridProbes::Probe mark, GridProbes& registry);

// One attached mark: it reports its widget's frame whenever the widget is shown, moved or
// resized, and withdraws it when the widget is hidden or destroyed.
class GridProbeMark : public QObject {
  Q_OBJECT

 public:
  GridProbeMark(QWidget* widget, GridProbes::Probe mark, GridProbes& registry);
  ~GridProbeMark() override;

  const UUID& owner() const { return owner_; }
  const GridProbes::Probe& mark() const { return mark_; }
  // Reports the frame when the widget is visible.
  void report();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> widget_;
  GridProbes::Probe mark_;
  QPointer<GridProbes> registry_;
  UUID owner_;
};

// The developer overlay: an 8-point grid and the live areas and probes, drawn over its
// host widget (the main window's content), never taking a click.
class GridOverlay : public QWidget {
  Q_OBJECT

 public:
  // APP_GRID exactly "1".
  static bool enabledIn(const GridProbes::Variable& variable);
  // The same for this process, settled on first use.
  static bool enabled();

  // Lays an overlay over `host` (following its size) when enabled(); none otherwise.
  // Also turns on the automatic marks.
  static GridOverlay* installIfEnabled(QWidget* host);

  explicit GridOverlay(QWidget* host, GridProbes& registry = GridProbes::shared());

  // Grid line offsets along one side of `length` points: 0, 8, 16, … below the length,
  // and the length itself when it is a multiple of 8.
  static std::vector<double> lineOffsets(double length);

  // What one registry entry draws, in canvas coordinates.
  struct Shape {
    GridProbes::Kind kind = GridProbes::Kind::area;
    QRectF frame;
    // Areas: the frame inset by the area's inset; none when the inset leaves nothing.
    std::optional<QRectF> content;
    // Probes: the label and the point its leading edge is centred on.
    std::string label;
    QPointF labelAnchor;
  };
  // `origin` is the overlay's own top-left corner in the window's coordinates.
  static std::vector<Shape> shapes(const std::vector<GridProbes::Probe>& probes, QPointF origin);

  // Draws a frame of `size` with the canvas at `origin`.
  static void draw(QPainter& painter, QSizeF size, QPointF origin, const std::vector<GridProbes::Probe>& probes);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<GridProbes> registry_;
};

}  // namespace korvani
