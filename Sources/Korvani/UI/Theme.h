#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <QFont>
#include <QIcon>
#include <QPalette>

#include "Korvani/UI/Brand.h"

class QAbstractButton;
class QPainter;
class QWidget;

namespace korvani {

// Text styles by role; sizes follow the desktop's own font.
enum class TextStyle { title2, title3, headline, body, callout, caption, caption2 };

// The platform's named colours as the views use them next to Brand and Palette.
namespace SystemColor {
inline constexpr AppColor primary = AppColor::system(QPalette::WindowText);
// Strong enough for 4.5:1 on the window and list colours of both appearances.
inline constexpr AppColor secondary = AppColor::system(QPalette::WindowText, 0.62);
inline constexpr AppColor tertiary = AppColor::system(QPalette::WindowText, 0.3);
inline constexpr AppColor quaternary = AppColor::system(QPalette::WindowText, 0.18);
// The faint fill of unselected controls (a chip that is off).
inline constexpr AppColor quaternaryFill = AppColor::system(QPalette::WindowText, 0.08);
inline constexpr AppColor white = AppColor::fixed(0xFFFFFF);
inline constexpr AppColor clear = AppColor::clear();
}  // namespace SystemColor

namespace Theme {

// Dark when the palette's window colour is dark (Qt 6.4 has no colour-scheme hint);
// increased contrast when the desktop runs a high-contrast theme.
Appearance appearance(const QPalette& palette);
Appearance appearance(bool dark, bool increasedContrast);
bool isDark(const QPalette& palette);
// GTK_THEME names a high-contrast theme ("HighContrast", "HighContrastInverse"); read once.
bool increasedContrast();

QFont font(TextStyle style);
QFont font(TextStyle style, QFont::Weight weight);
// The system font at a point size, with a weight.
QFont systemFont(double pointSize, QFont::Weight weight);

// The palette around a widget: its parent's, or the application's for a window. A widget
// that sets colours on itself resolves them against this, never against its own palette,
// which still holds what it set for an earlier appearance (and would fade a faded colour
// again, or keep reporting the old appearance).
QPalette surroundings(const QWidget* widget);
// A colour as the widget's surroundings resolve it now.
QColor resolveAround(const AppColor& colour, const QWidget* widget);
// Runs `apply` now and again whenever the widget's palette or style changes or it moves to
// another parent, so colours baked into palettes and icons follow the appearance. Owned
// by the widget.
void followAppearance(QWidget* widget, std::function<void()> apply);
// Keeps a button's symbol drawn in `colour` (resolved around the button) by `make`,
// redrawn whenever the appearance changes.
void keepIcon(QAbstractButton* button, std::function<QIcon(const QColor&)> make, AppColor colour);
// Keeps one palette role of `widget` (every colour group) at `colour`, resolved around it.
void keepColour(QWidget* widget, QPalette::ColorRole role, AppColor colour);

// Marks `widget` as painting `fill` behind its children (a card, a panel), so text inside
// it is drawn in a tone that reads on it. Setting it again replaces the fill.
void setSurface(QWidget* widget, AppColor fill);
// The opaque colour a reader sees behind `widget`'s text: the surfaces it lies on, laid
// over the nearest filled background (an auto-filled widget's, else the window colour).
QColor surfaceBehind(const QWidget* widget);
// Large text in the reading sense: 18 points, or 14 points at bold weight.
bool isLargeText(const QFont& font);
// `tone` as text of `font` in `widget`: resolved around it, or, where that would read under
// 4.5:1 (3:1 for large text) on what is behind it, the nearest tone of its hue that reads.
// Symbols keep the tone itself.
QColor readableTone(const AppColor& tone, const QWidget* widget, const QFont& font);
// Text in `tone` on a push button of the style's own look: readable on every face the
// style draws from the surroundings' Button colour.
QColor readableOnButton(const AppColor& tone, const QWidget* button);
// The accent fill of a prominent push button: the accent, darkened just enough that white
// text reads at 4.5:1 on the lightest face the style draws from it.
QColor prominentButtonFill(const QWidget* widget);
// Sets the prominent look in `palette` (active and inactive): that fill as the Button and
// Highlight colours (the style lightens a default button's face towards Highlight) and
// white text.
void setProminentColours(QPalette& palette, const QWidget* widget);

// Keeps `widget` at least as tall as its layout needs for the width it has, so wrapping
// labels inside it get all their lines even where the surrounding layout (a stack, a scroll
// area) lays it out without asking its height for that width.
void keepHeightForWidth(QWidget* widget);

// Gives a window's tree the app's tint: the highlight and link colours become
// Palette::accent, so selected controls, check boxes and progress use it.
void themed(QWidget* widget);

// Symbols by name ("magnifyingglass", "checkmark.circle.fill", …), drawn as vector paths
// in the given colour so they follow the text they stand beside.
bool hasSymbol(std::string_view name);
// Draws the symbol fitted and centred in `rect`; an unknown name draws nothing.
void drawSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& colour);
// A square icon of the symbol at a pixel size, for buttons and menus.
QIcon symbolIcon(std::string_view name, const QColor& colour, int size = 16);

}  // namespace Theme

}  // namespace korvani
