/*
 * Small Qt widgets that take their colours from Theme and keep them right when the palette or the
 * surroundings change. Setters store a value and then either rewrite the widget's palette
 * (StyledText, SymbolButton) or call update(), so that paintEvent resolves the colour while
 * drawing (SymbolView, RoundedPanel). Writing a palette raises another PaletteChange, which comes
 * back through changeEvent, so the palette writers compare first and write only on a difference.
 * That comparison is what ends the cycle. Spinner is driven by its own timer, which runs between
 * its show and hide events.
 */
#include "Korvani/Views/Profile/ProfileViewParts.h"

#include <cmath>

#include <QEvent>
#include <QTimer>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Korvani/UI/Contrast.h"
#include "Korvani/Views/Profile/ProfileSymbols.h"

namespace korvani::profileui {

// ---- StyledText ----

StyledText::StyledText(const QString& text, TextStyle style, AppColor tone, QWidget* parent)
    : QLabel(text, parent), tone_(tone) {
  setFont(Theme::font(style));
  // With QLabel's default format, a text that looks like markup would be rendered as rich text;
  // here a name holding "<b>" is shown as typed.
  setTextFormat(Qt::PlainText);
  Theme::followAppearance(this, [this] { applyTone(); });
}

StyledText::StyledText(const QString& text, TextStyle style, QFont::Weight weight, AppColor tone, QWidget* parent)
    : QLabel(text, parent), tone_(tone) {
  setFont(Theme::font(style, weight));
  setTextFormat(Qt::PlainText);
  Theme::followAppearance(this, [this] { applyTone(); });
}

void StyledText::setTone(AppColor tone) {
  tone_ = tone;
  applyTone();
}

void StyledText::setWraps(bool wraps) {
  setWordWrap(wraps);
  // Height-for-width lets a layout give the label more height as it gets narrower. Turning
  // wrapping off clears that flag but leaves the horizontal policy as it is.
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(wraps);
  if (wraps) policy.setHorizontalPolicy(QSizePolicy::Preferred);
  setSizePolicy(policy);
}

// applyTone() may call setPalette(), which sends a PaletteChange back here. The second pass finds
// the colours already in place and stops.
void StyledText::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyTone();
}

void StyledText::applyTone() {
  QPalette palette = this->palette();
  // Resolved against the surroundings: a system colour is read from the palette, and this
  // label's own palette still holds the colour of the appearance it was made in. A tone
  // that would not read on the surface behind is drawn in the nearest one of its hue that does.
  const QColor colour = Theme::readableTone(tone_, this, font());
  // Without the disabled rule one colour serves the whole label: setColor() without a group writes
  // the active, inactive and disabled groups alike.
  if (!readWhenDisabled_) {
    if (palette.color(QPalette::WindowText) == colour) return;
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    setPalette(palette);
    return;
  }
  const QColor disabled = Contrast::readableText(SystemColor::secondary.resolve(this), Theme::surfaceBehind(this),
                                                 Contrast::text * Contrast::strokeAllowance);
  // The groups are compared one by one because the disabled colour may differ from the other two.
  // Returning here when they match keeps setPalette() from triggering changeEvent() without end.
  if (palette.color(QPalette::Active, QPalette::WindowText) == colour &&
      palette.color(QPalette::Inactive, QPalette::WindowText) == colour &&
      palette.color(QPalette::Disabled, QPalette::WindowText) == disabled &&
      palette.color(QPalette::Disabled, QPalette::ButtonText) == disabled) {
    return;
  }
  // Inside a button a label draws in the button's text role.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
    palette.setColor(QPalette::Disabled, role, disabled);
  }
  setPalette(palette);
}

void StyledText::setReadWhenDisabled(bool read) {
  readWhenDisabled_ = read;
  applyTone();
}

// ---- SymbolView ----

SymbolView::SymbolView(std::string symbol, double side, AppColor tone, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), side_(side), tone_(tone) {
  // Clicks pass through to the widget underneath, so a symbol laid on a button or a row does not
  // swallow them.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The size hint depends on side_ alone, so a new symbol needs a repaint but no new layout.
void SymbolView::setSymbol(std::string symbol) {
  symbol_ = std::move(symbol);
  update();
}

void SymbolView::setTone(AppColor tone) {
  tone_ = tone;
  update();
}

QSize SymbolView::sizeHint() const {
  // Rounded up so that a fractional side is not cut off: 15.2 gives 16 pixels.
  const int side = static_cast<int>(std::ceil(side_));
  return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  ProfileSymbols::draw(painter, symbol_, QRectF(rect()), tone_.resolve(this));
}

void SymbolView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) update();
}

// ---- SymbolButton ----

SymbolButton::SymbolButton(const QString& title, std::string symbol, Look look, QWidget* parent)
    : QPushButton(title, parent), title_(title), symbol_(std::move(symbol)), look_(look) {
  setAccessibleName(title);
  if (look_ == Look::plain) setFlat(true);
  if (look_ == Look::prominent) setDefault(false);
  setCursor(Qt::ArrowCursor);
  // Also when only the surroundings change: the parent may take the new appearance after
  // this button has.
  Theme::followAppearance(this, [this] { applyLook(); });
}

void SymbolButton::setSymbol(std::string symbol) {
  symbol_ = std::move(symbol);
  applyLook();
}

// An empty tone goes back to the default of the look: onAccent for prominent buttons, primary for
// the others.
void SymbolButton::setTone(std::optional<AppColor> tone) {
  tone_ = tone;
  applyLook();
}

void SymbolButton::setIconOnly(bool iconOnly) {
  iconOnly_ = iconOnly;
  // title_ keeps the text while the button shows none, so that turning icon-only off can restore
  // it.
  setText(iconOnly ? QString() : title_);
  applyLook();
}

void SymbolButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  // Enabling or disabling switches the symbol to or from the tertiary tone, and a new parent may
  // put the button on another surface, so both need the look worked out again.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange ||
      event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) {
    applyLook();
  }
}

// Chooses the tone in order of strength: disabled beats an explicit tone, which beats the default
// of the look. A plain button without an explicit tone keeps the toolkit's title colour, and only
// its symbol is coloured.
void SymbolButton::applyLook() {
  AppColor tone = tone_.value_or(look_ == Look::prominent ? Palette::onAccent : SystemColor::primary);
  if (!isEnabled()) tone = SystemColor::tertiary;
  const QColor colour = Theme::resolveAround(tone, this);
  // The icon is a pixmap with the colour painted in, so it does not follow the palette and is
  // rebuilt on each call. An empty symbol leaves the current icon alone.
  if (!symbol_.empty()) setIcon(ProfileSymbols::icon(symbol_, colour, 16));
  QPalette palette = this->palette();
  bool changed = false;
  // Writes a role only where it differs and records that in changed. The disabled group is not
  // touched. If setPalette() ran regardless, its PaletteChange would call applyLook() again and
  // recurse.
  auto put = [&](QPalette::ColorRole role, const QColor& value) {
    if (palette.color(QPalette::Active, role) != value || palette.color(QPalette::Inactive, role) != value) {
      palette.setColor(QPalette::Active, role, value);
      palette.setColor(QPalette::Inactive, role, value);
      changed = true;
    }
  };
  // The symbol keeps the tone; the title reads on what is behind it.
  if (look_ == Look::plain && tone_) put(QPalette::ButtonText, Theme::readableTone(tone, this, font()));
  if (look_ == Look::prominent) {
    put(QPalette::Button, Theme::prominentButtonFill(this));
    put(QPalette::Highlight, Theme::prominentButtonFill(this));
    put(QPalette::ButtonText, Palette::onAccent.resolve(this));
  }
  if (changed) setPalette(palette);
}

// ---- RoundedPanel ----

RoundedPanel::RoundedPanel(double radius, AppColor fill, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill) {
  // The fill goes to Theme as well as to paintEvent(), so setFill() has to repeat this call
  // whenever fill_ changes.
  Theme::setSurface(this, fill_);
}

void RoundedPanel::setFill(AppColor fill) {
  fill_ = fill;
  Theme::setSurface(this, fill_);
  update();
}

void RoundedPanel::setBorder(std::optional<AppColor> colour, double width, bool dashed) {
  border_ = colour;
  borderWidth_ = width;
  dashed_ = dashed;
  update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), radius_, radius_);
  painter.fillPath(shape, fill_.resolve(this));
  if (border_) {
    // A stroke is centred on its path. Insetting by half the width keeps it inside the widget: a
    // width of 2 moves the path in by 1, and a radius of 12 becomes 11 so that the outer curve
    // still has radius 12.
    const double half = borderWidth_ / 2;
    QPen pen(border_->resolve(this), borderWidth_);
    // Qt measures dashes in pen widths, so dividing by the width keeps them 6 pixels long: at
    // width 2 the pattern is 3, and 3 times 2 is 6. The width must not be zero here.
    if (dashed_) pen.setDashPattern({6 / borderWidth_, 6 / borderWidth_});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius_ - half, radius_ - half);
  }
}

void RoundedPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) update();
}

// ---- UnavailablePane ----

UnavailablePane::UnavailablePane(const QString& title, std::string symbol, const QString& description, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(8);
  // This stretch and the equal one at the end share the spare height and keep the content in the
  // vertical middle.
  layout->addStretch(1);
  auto* icon = new SymbolView(std::move(symbol), 44, SystemColor::secondary, this);
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  title_ = new StyledText(title, TextStyle::title2, QFont::DemiBold, SystemColor::primary, this);
  title_->setAlignment(Qt::AlignHCenter);
  layout->addWidget(title_, 0, Qt::AlignHCenter);
  description_ = new StyledText(description, TextStyle::callout, SystemColor::secondary, this);
  description_->setAlignment(Qt::AlignHCenter);
  // The description is added below without an alignment, so it gets the full width of the pane to
  // wrap in; the title is placed at its own width.
  description_->setWraps(true);
  layout->addWidget(description_);
  layout->addStretch(1);
}

// ---- Spinner ----

Spinner::Spinner(double side, QWidget* parent) : QWidget(parent), side_(side), timer_(new QTimer(this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    // Twelve ticks of 30 degrees make a turn, about 0.96 seconds at 80 ms each. The remainder
    // keeps the angle from 0 to 330.
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

QSize Spinner::sizeHint() const {
  const int side = static_cast<int>(std::ceil(side_));
  return {side, side};
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pen is an eighth of the side but at least 1.5: a side of 16 gives 2, while a side of 8
  // would give 1 and is raised.
  const double pen = std::max(1.5, side_ / 8);
  const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
  painter.setPen(QPen(SystemColor::quaternary.resolve(this), pen));
  painter.drawEllipse(box);
  QPen arc(SystemColor::secondary.resolve(this), pen);
  arc.setCapStyle(Qt::RoundCap);
  painter.setPen(arc);
  // Qt counts arc angles in sixteenths of a degree, anticlockwise. The minus sign makes the arc
  // turn clockwise as angle_ grows; its length is 100 degrees.
  painter.drawArc(box, -angle_ * 16, 100 * 16);
}

// The timer runs only between show and hide, so a hidden spinner causes no wake-ups.
void Spinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_->start();
}

void Spinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_->stop();
}

// ---- helpers ----

namespace {

// One pixel thick across its orientation and expanding along it. The colour is resolved on each
// paint, so nothing has to be refreshed when the appearance changes.
class Divider : public QWidget {
 public:
  Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), orientation_(orientation) {
    if (orientation_ == Qt::Horizontal) {
      setFixedHeight(1);
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
      setFixedWidth(1);
      setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Brand::line.resolve(this));
  }

 private:
  Qt::Orientation orientation_;
};

}  // namespace

// The parent owns the returned widget; without a parent the caller does.
QWidget* divider(Qt::Orientation orientation, QWidget* parent) { return new Divider(orientation, parent); }

void gridArea(QWidget* widget, const char* name, double inset) {
  widget->setProperty("gridArea", QString::fromUtf8(name));
  widget->setProperty("gridInset", inset);
}

void gridProbe(QWidget* widget, const char* name, const char* area, const char* edge) {
  widget->setProperty("gridProbe", QString::fromUtf8(name));
  widget->setProperty("gridProbeArea", QString::fromUtf8(area));
  // A null edge leaves the property unset, which a reader can tell apart from an empty string.
  if (edge != nullptr) widget->setProperty("gridProbeEdge", QString::fromUtf8(edge));
}

}  // namespace korvani::profileui
