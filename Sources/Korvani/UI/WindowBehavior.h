#pragma once

#include <optional>

#include <QObject>
#include <QPointer>

class QScrollArea;
class QWidget;

namespace korvani {

// Makes a scrolling form exactly as tall as its content, up to `max`, and lets it
// scroll beyond that.
class FitsContent : public QObject {
  Q_OBJECT
 public:
  // The stored height after a measurement: the content height rounded up to a whole
  // point, kept only when it differs from the stored one (absent counts as 0) by 1 or more.
  static std::optional<double> accept(std::optional<double> stored, double contentHeight);
  // The fixed height of the frame: the smaller of `max` and the stored height; none
  // (natural height) while nothing is stored.
  static std::optional<double> frameHeight(std::optional<double> stored, double max);

  // Watches the scroll area's content and sizes the area; owned by the area.
  static FitsContent* apply(QScrollArea* area, double max);

  std::optional<double> height() const { return height_; }
  double max() const { return max_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FitsContent(QScrollArea* area, double max);
  void measure();

  // The scroll area while it is whole; none once its destruction has begun.
  QScrollArea* liveArea() const;

  // Held as a plain object: during the area's destruction its children still send events,
  // and reaching the area through its own type then would read a half-destroyed object.
  QPointer<QObject> area_;
  QPointer<QWidget> content_;
  double max_;
  std::optional<double> height_;
};

// Makes sure no control holds the keyboard focus when a window is first shown, and
// again when it comes back after it was closed. Attach it to any widget of the window.
class WindowHook : public QObject {
  Q_OBJECT
 public:
  static WindowHook* attach(QWidget* widget);

  bool reopened() const { return reopened_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit WindowHook(QWidget* widget);
  void observe(QWidget* window);
  // Queued: the window's own focus handling on showing runs first.
  void clear(QWidget* window);

  QPointer<QWidget> widget_;
  QPointer<QWidget> window_;
  bool reopened_ = false;
  bool awaitingActivation_ = false;
};

}  // namespace korvani
