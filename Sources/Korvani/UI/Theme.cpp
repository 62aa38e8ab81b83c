#include "Korvani/UI/Theme.h"

#include "Korvani/UI/Contrast.h"
#include "Korvani/UI/Symbols.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QAbstractButton>
#include <QEvent>
#include <QLayout>
#include <QPointer>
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

QPalette surroundings(const QWidget* widget) {
  if (widget != nullptr && widget->parentWidget() != nullptr && !widget->isWindow()) {
    return widget->parentWidget()->palette();
  }
  return QApplication::palette(widget);
}

QColor resolveAround(const AppColor& colour, const QWidget* widget) {
  const QPalette around = surroundings(widget);
  return colour.resolve(appearance(around), around);
}

namespace {

class AppearanceFollower : public QObject {
 public:
  AppearanceFollower(QWidget* widget, std::function<void()> apply)
      : QObject(widget), widget_(widget), apply_(std::move(apply)) {
    widget->installEventFilter(this);
    watchParent();
    run();
  }

  // The parent is watched too: colours are resolved against it, and a widget whose palette
  // a style sheet manages hears of no change of its own.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ParentChange:
        if (watched == widget_) watchParent();
        run();
        break;
      case QEvent::PaletteChange:
      case QEvent::ApplicationPaletteChange:
      case QEvent::StyleChange:
        run();
        break;
      case QEvent::Show:
        // Colours that depend on the surfaces behind: those are known once the widget is
        // placed, which may be after it was made and parented.
        if (watched == widget_) run();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // Setting a palette inside `apply` sends another change; it finds nothing left to do.
  void run() {
    if (running_) return;
    running_ = true;
    apply_();
    running_ = false;
  }

  void watchParent() {
    if (parent_) parent_->removeEventFilter(this);
    parent_ = widget_->parentWidget();
    if (parent_) parent_->installEventFilter(this);
  }

  QWidget* widget_;
  QPointer<QWidget> parent_;
  std::function<void()> apply_;
  bool running_ = false;
};

}  // namespace

void followAppearance(QWidget* widget, std::function<void()> apply) {
  if (widget == nullptr) return;
  new AppearanceFollower(widget, std::move(apply));
}

void keepColour(QWidget* widget, QPalette::ColorRole role, AppColor colour) {
  followAppearance(widget, [widget, role, colour] {
    const QColor value = resolveAround(colour, widget);
    QPalette palette = widget->palette();
    bool same = true;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      same = same && palette.color(group, role) == value;
    }
    if (same) return;
    palette.setColor(role, value);
    widget->setPalette(palette);
  });
}

void keepIcon(QAbstractButton* button, std::function<QIcon(const QColor&)> make, AppColor colour) {
  if (button == nullptr) return;
  // A follower runs on every parent, palette and style change, several times while a window
  // is built; the icon is drawn again only when its colour changed.
  followAppearance(button, [button, make = std::move(make), colour, drawn = std::optional<QColor>()]() mutable {
    const QColor value = resolveAround(colour, button);
    if (drawn == value && !button->icon().isNull()) return;
    drawn = value;
    button->setIcon(make(value));
  });
}

namespace {

// The fill a surface paints behind its children, kept as a child of the surface.
class SurfaceMark : public QObject {
 public:
  static constexpr const char* name = "korvani-surface";
  SurfaceMark(QWidget* widget, AppColor fill) : QObject(widget), fill(fill) { setObjectName(QLatin1String(name)); }
  AppColor fill;
};

const SurfaceMark* surfaceOf(const QWidget* widget) {
  return dynamic_cast<const SurfaceMark*>(
      widget->findChild<QObject*>(QLatin1String(SurfaceMark::name), Qt::FindDirectChildrenOnly));
}

// How far above its Button colour the style draws a push button's face (its gradient's
// light end; a default button's face is lighter still by a tenth of the highlight).
constexpr int styleFaceLift = 130;
// Text on a plain face allows for more: a dark face's light end is lighter by more than its share.
constexpr int buttonTextLift = 150;

}  // namespace

void setSurface(QWidget* widget, AppColor fill) {
  if (widget == nullptr) return;
  if (const SurfaceMark* mark = surfaceOf(widget)) {
    const_cast<SurfaceMark*>(mark)->fill = fill;
  } else {
    new SurfaceMark(widget, fill);
  }
}

QColor surfaceBehind(const QWidget* widget) {
  const QPalette around = surroundings(widget);
  const Appearance look = appearance(around);
  std::vector<QColor> fills;  // nearest first
  QColor base = around.color(QPalette::Window);
  for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    if (const SurfaceMark* mark = surfaceOf(at)) {
      const QColor fill = mark->fill.resolve(look, surroundings(at));
      if (fill.alpha() == 255) {
        base = fill;
        break;
      }
      if (fill.alpha() > 0) fills.push_back(fill);
    }
    if (at->autoFillBackground()) {
      base = at->palette().color(at->backgroundRole());
      break;
    }
    if (at->isWindow()) {
      base = at->palette().color(QPalette::Window);
      break;
    }
  }
  base.setAlpha(255);
  for (auto fill = fills.rbegin(); fill != fills.rend(); ++fill) base = Contrast::over(*fill, base);
  return base;
}

bool isLargeText(const QFont& font) {
  const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
  return points >= 18 || (points >= 14 && font.weight() >= QFont::Bold);
}

QColor readableTone(const AppColor& tone, const QWidget* widget, const QFont& font) {
  return Contrast::readableText(resolveAround(tone, widget), surfaceBehind(widget),
                                isLargeText(font) ? Contrast::largeText : Contrast::text);
}

QColor readableOnButton(const AppColor& tone, const QWidget* button) {
  const QColor face = surroundings(button).color(QPalette::Button);
  const double needed = isLargeText(button->font()) ? Contrast::largeText : Contrast::text;
  // The face runs from a little darker than the Button colour to the lift above it.
  const QColor colour = Contrast::readableText(resolveAround(tone, button), face.lighter(buttonTextLift), needed);
  return Contrast::readableText(colour, face.darker(110), needed);
}

QColor prominentButtonFill(const QWidget* widget) {
  const QColor accent = resolveAround(Palette::accent, widget);
  const QColor white = resolveAround(Palette::onAccent, widget);
  const QColor face = Contrast::readableFill(accent.lighter(styleFaceLift), white);
  return face.darker(styleFaceLift);
}

void setProminentColours(QPalette& palette, const QWidget* widget) {
  const QColor fill = prominentButtonFill(widget);
  const QColor white = resolveAround(Palette::onAccent, widget);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Button, fill);
    palette.setColor(group, QPalette::Highlight, fill);
    palette.setColor(group, QPalette::ButtonText, white);
  }
}

namespace {

class HeightForWidthKeeper : public QObject {
 public:
  explicit HeightForWidthKeeper(QWidget* widget) : QObject(widget), widget_(widget) { widget->installEventFilter(this); }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
      QLayout* layout = widget_->layout();
      if (layout != nullptr && layout->hasHeightForWidth() && widget_->width() > 0) {
        const int needed = layout->totalHeightForWidth(widget_->width());
        if (needed != widget_->minimumHeight()) widget_->setMinimumHeight(needed);
      }
    }
    return false;
  }

 private:
  QWidget* widget_;
};

}  // namespace

void keepHeightForWidth(QWidget* widget) {
  if (widget != nullptr) new HeightForWidthKeeper(widget);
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
bool hasSymbol(std::string_view name) { return symbols::has(name); }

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
