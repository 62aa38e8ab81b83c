/*
 * Draws check box and radio button indicators, two standard icons and an extra focus ring, and
 * leaves the rest to QProxyStyle. Qt calls the overrides as widgets paint or ask for icons:
 * standardIcon() takes a symbol from symbolFor(), drawPrimitive() sends the two indicator elements
 * to drawIndicator(), and drawControl() adds the ring after the base style has painted. Colours
 * start from the palette, and the indicators' colours are then fitted to the surface behind them.
 * install() applies the style to the whole application.
 */
#include "Korvani/UI/AppStyle.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QWidget>

#include "Korvani/UI/Contrast.h"
#include "Korvani/UI/FocusRing.h"
#include "Korvani/UI/Theme.h"

namespace korvani {

const char* AppStyle::symbolFor(StandardPixmap icon) {
  switch (icon) {
    case SP_ToolBarHorizontalExtensionButton: return "chevron.right";
    case SP_LineEditClearButton: return "xmark.circle.fill";
    default: return nullptr;
  }
}

QIcon AppStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
  const char* symbol = symbolFor(icon);
  if (!symbol) return QProxyStyle::standardIcon(icon, option, widget);
  // Both pointers may be null, so the palette comes from the widget, then the option, then the
  // application.
  const QPalette palette = widget ? widget->palette() : option ? option->palette : QApplication::palette();
  const int size = pixelMetric(PM_SmallIconSize, option, widget);
  return Theme::symbolIcon(symbol, palette.color(QPalette::ButtonText), size);
}

namespace {

// What an indicator is read against: the surface behind its button.
QColor indicatorSurface(const QStyleOption& option, const QWidget* widget) {
  if (widget != nullptr) return Theme::surfaceBehind(widget);
  QColor surface = option.palette.color(QPalette::Window);
  // The contrast sums need an opaque colour to measure against, so any transparency in the
  // palette's colour is dropped.
  surface.setAlpha(255);
  return surface;
}

// Empty or set, enabled or not, the box stands out from its surface by 3:1 at least, as
// every other control's outline does; an enabled one more clearly than a disabled one.
void drawIndicator(bool radio, const QStyleOption& option, QPainter& painter, const QWidget* widget) {
  const QColor surface = indicatorSurface(option, widget);
  const bool enabled = option.state.testFlag(QStyle::State_Enabled);
  const bool on = option.state.testFlag(QStyle::State_On);
  const bool mixed = option.state.testFlag(QStyle::State_NoChange);
  const double needed = enabled ? Contrast::text : Contrast::largeText;
  // The Active group is used in every state, so an inactive window's palette does not change the
  // box; the enabled state acts through the alpha and the needed ratio instead.
  QColor outline = option.palette.color(QPalette::Active, QPalette::WindowText);
  outline.setAlphaF(enabled ? 0.55 : 0.4);
  // The translucent outline is blended onto the surface first, because contrast has to be judged
  // on the colour that is finally seen.
  outline = Contrast::readableAgainst(Contrast::over(outline, surface), surface, needed);
  const QColor accent = option.palette.color(QPalette::Active, QPalette::Highlight);
  // A disabled indicator that is set is filled with the outline's tone, so it loses the accent
  // colour.
  const QColor fill = enabled ? Contrast::readableAgainst(accent, surface, Contrast::largeText) : outline;
  // The mark is white or black, whichever contrasts more with the fill; a tie goes to white.
  const QColor mark = Contrast::ratio(Qt::white, fill) >= Contrast::ratio(Qt::black, fill) ? QColor(Qt::white)
                                                                                           : QColor(Qt::black);

  // The box is the largest square that fits, centred: a 20 by 16 rectangle gives a side of 16 with
  // 2 free at the left and right.
  const int side = std::min(option.rect.width(), option.rect.height());
  QRectF box(0, 0, side, side);
  box.moveCenter(QRectF(option.rect).center());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double stroke = std::max(1.5, side / 9.0);
  // A pen paints half its width on either side of the path, so the path is inset by half a stroke
  // to stay inside the box. With a side of 18 the stroke is 2 and the path runs from 1 to 17.
  const QRectF edge = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
  QPainterPath shape;
  if (radio) {
    shape.addEllipse(edge);
  } else {
    shape.addRoundedRect(edge, side / 5.0, side / 5.0);
  }
  // Radio buttons have no mixed look: one that is mixed but not on is drawn empty.
  if (on || (mixed && !radio)) {
    painter.setPen(QPen(fill, stroke));
    painter.setBrush(fill);
    painter.drawPath(shape);
    if (radio) {
      const double dot = side * 0.36;
      painter.setPen(Qt::NoPen);
      painter.setBrush(mark);
      painter.drawEllipse(box.center(), dot / 2, dot / 2);
    } else {
      QPen pen(mark, std::max(1.6, side / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      // With a side of 20 this inner square runs from 5 to 15, and the tick goes from (5, 10.5)
      // through (9, 15) to (15, 5).
      const QRectF in = box.adjusted(side * 0.25, side * 0.25, -side * 0.25, -side * 0.25);
      // Tested before the tick, so a check box that is both mixed and on shows the dash.
      if (mixed) {
        painter.drawLine(QPointF(in.left(), in.center().y()), QPointF(in.right(), in.center().y()));
      } else {
        QPainterPath tick;
        tick.moveTo(in.left(), in.top() + in.height() * 0.55);
        tick.lineTo(in.left() + in.width() * 0.4, in.bottom());
        tick.lineTo(in.right(), in.top());
        painter.drawPath(tick);
      }
    }
  } else {
    painter.setPen(QPen(outline, stroke));
    painter.setBrush(surface);
    painter.drawPath(shape);
  }
  painter.restore();
}

}  // namespace

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const {
  if (option != nullptr && painter != nullptr &&
      (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton)) {
    drawIndicator(element == PE_IndicatorRadioButton, *option, *painter, widget);
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  // The base style paints first; a ring drawn before it would be covered by the button's face.
  QProxyStyle::drawControl(element, option, painter, widget);
  if (element != CE_PushButton || painter == nullptr) return;
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  // The cast gives null for a null option or one of another type, and then only the base drawing
  // remains.
  if (button == nullptr) return;
  // Reached from the keyboard, as the style's own focus marks are.
  const bool keyboardFocus = button->state.testFlag(State_HasFocus) && button->state.testFlag(State_KeyboardFocusChange);
  const bool unmarked = button->features.testFlag(QStyleOptionButton::DefaultButton) ||
                        button->features.testFlag(QStyleOptionButton::Flat);
  if (keyboardFocus && unmarked) {
    // In the title's colour: on the button's face, or on what is behind a flat one.
    FocusRing::draw(*painter, QRectF(button->rect), button->palette.color(QPalette::ButtonText));
  }
}

// QApplication takes ownership of the style, so it must not be deleted elsewhere.
void AppStyle::install() { QApplication::setStyle(new AppStyle()); }

}  // namespace korvani
