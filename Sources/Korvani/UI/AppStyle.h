#pragma once

// The app's style: the platform's own, except that the standard icons a window shows
// from its start are our drawn symbols. The style would read them from image files, and
// reading the first one loads every image-format and icon-engine plugin Qt has before
// the first window is drawn (the menu bar asks for its overflow icon when it is built).
// Check box and radio button indicators are drawn here too, in tones picked against the
// surface they sit on: the platform's outline of an empty box all but vanishes on a dark
// card. And a push button the platform's style draws the same with the keyboard focus as
// without (a default button, which it draws as if focused, and a flat one) shows the
// focus by a ring of ours.

#include <QProxyStyle>

namespace korvani {

class AppStyle : public QProxyStyle {
  Q_OBJECT
 public:
  using QProxyStyle::QProxyStyle;

  // Our symbol for the icons we draw; nothing for the others.
  static const char* symbolFor(StandardPixmap icon);

  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;

  // Makes it the application's style, over the style the application would use.
  static void install();
};

}  // namespace korvani
