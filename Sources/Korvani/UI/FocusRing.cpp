/*
 * Outlines a widget while it has focus gained by Tab, Shift+Tab or a shortcut. Attaching adds a
 * child widget that filters its target's events: a fitting FocusIn shows it, FocusOut hides it and
 * Resize refits it. Each paint asks the colour callback afresh and passes the answer to the shared
 * drawing function.
 */
#include "Korvani/UI/FocusRing.h"

#include <utility>

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QWidget>

#include "Korvani/UI/Brand.h"
#include "Korvani/UI/Contrast.h"
#include "Korvani/UI/Theme.h"

namespace korvani::FocusRing {

namespace {

constexpr const char* ringName = "focus-ring";

// A child laid over the whole control, so it paints after it; it takes no input.
class Ring final : public QWidget {
 public:
  Ring(QWidget* target, std::function<QColor(const QWidget&)> colour)
      : QWidget(target), target_(target), colour_(std::move(colour)) {
    setObjectName(ringName);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(target->rect());
    hide();
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::FocusIn: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
          setGeometry(target_->rect());
          // Children the target gained since the last time would otherwise lie above the ring and
          // cover it.
          raise();
          show();
        }
        break;
      }
      case QEvent::FocusOut:
        hide();
        break;
      case QEvent::Resize:
        setGeometry(target_->rect());
        break;
      default:
        break;
    }
    // The event is only observed: the target still handles it as usual.
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    draw(painter, QRectF(rect()), colour_(*target_));
  }

 private:
  QWidget* target_;
  std::function<QColor(const QWidget&)> colour_;
};

}  // namespace

void attach(QWidget* target, std::function<QColor(const QWidget& target)> colour) {
  // The target owns the ring as its child, so the raw pointer back to the target holds for the
  // ring's whole life.
  new Ring(target, std::move(colour));
}

void attach(QWidget* target) { attach(target, accent); }

QColor accent(const QWidget& control) {
  return Contrast::readableAgainst(Palette::accent.resolve(&control), Theme::surfaceBehind(&control),
                                   Contrast::largeText);
}

void draw(QPainter& painter, const QRectF& edge, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 2));
  painter.setBrush(Qt::NoBrush);
  // The pen is centred on the path, so an edge 100 wide has its path from 2 to 98 and its ink from
  // 1 to 99.
  painter.drawRoundedRect(edge.adjusted(2, 2, -2, -2), 4, 4);
  painter.restore();
}

}  // namespace korvani::FocusRing
