#pragma once

#include <cstdint>
#include <optional>

#include <QColor>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>
#include <QWidget>

class QPainter;
class QVBoxLayout;

namespace korvani {

// The four looks a colour can be asked for. The increased-contrast looks follow the
// desktop's high-contrast theme (see Theme::appearance).
enum class Appearance { light, dark, increasedContrastLight, increasedContrastDark };

// One named app colour. It is a recipe, not a resolved value: every time a view paints,
// it resolves the colour for the appearance of that moment, so switching the desktop
// between light and dark needs nothing more than a repaint.
class AppColor {
 public:
  // Two 0xRRGGBB values; only the low 24 bits are read.
  static constexpr AppColor dynamic(std::uint32_t light, std::uint32_t dark) {
    return AppColor(Kind::values, light, dark, std::nullopt, std::nullopt);
  }
  // Four values; an absent increased-contrast value falls back to the plain one.
  static constexpr AppColor dynamic(std::uint32_t light, std::uint32_t dark,
                                    std::optional<std::uint32_t> increasedContrastLight,
                                    std::optional<std::uint32_t> increasedContrastDark) {
    return AppColor(Kind::values, light, dark, increasedContrastLight, increasedContrastDark);
  }
  // The same value in every appearance.
  static constexpr AppColor fixed(std::uint32_t rgb) {
    return AppColor(Kind::values, rgb, rgb, std::nullopt, std::nullopt);
  }
  // A colour of the desktop's own palette (the platform's named colours), optionally faded.
  static constexpr AppColor system(QPalette::ColorRole role, double opacity = 1.0) {
    AppColor colour(Kind::system, 0, 0, std::nullopt, std::nullopt);
    colour.role_ = role;
    colour.opacity_ = opacity;
    return colour;
  }
  // A fully transparent colour.
  static constexpr AppColor clear() {
    AppColor colour = fixed(0);
    colour.opacity_ = 0;
    return colour;
  }

  // The same recipe at the given opacity (multiplied with any opacity it already has).
  constexpr AppColor opacity(double factor) const {
    AppColor colour = *this;
    colour.opacity_ *= factor;
    return colour;
  }

  // The 0xRRGGBB value chosen for an appearance (system colours: 0).
  constexpr std::uint32_t rgb(Appearance appearance) const {
    std::uint32_t value = light_;
    switch (appearance) {
      case Appearance::light: value = light_; break;
      case Appearance::dark: value = dark_; break;
      case Appearance::increasedContrastLight: value = increasedContrastLight_.value_or(light_); break;
      case Appearance::increasedContrastDark: value = increasedContrastDark_.value_or(dark_); break;
    }
    return value & 0xFFFFFFu;
  }

  bool isSystem() const { return kind_ == Kind::system; }
  double opacityFactor() const { return opacity_; }

  // The colour in sRGB for an appearance; system colours come from `palette`.
  QColor resolve(Appearance appearance, const QPalette& palette) const;
  // The colour as the widget shows it now (its palette decides the appearance).
  QColor resolve(const QWidget* widget) const;
  // The colour under the application's palette.
  QColor resolve() const;

 private:
  enum class Kind { values, system };

  constexpr AppColor(Kind kind, std::uint32_t light, std::uint32_t dark,
                     std::optional<std::uint32_t> increasedContrastLight,
                     std::optional<std::uint32_t> increasedContrastDark)
      : kind_(kind),
        light_(light & 0xFFFFFFu),
        dark_(dark & 0xFFFFFFu),
        increasedContrastLight_(increasedContrastLight ? std::optional<std::uint32_t>(*increasedContrastLight & 0xFFFFFFu)
                                                       : std::nullopt),
        increasedContrastDark_(increasedContrastDark ? std::optional<std::uint32_t>(*increasedContrastDark & 0xFFFFFFu)
                                                     : std::nullopt) {}

  Kind kind_;
  std::uint32_t light_;
  std::uint32_t dark_;
  std::optional<std::uint32_t> increasedContrastLight_;
  std::optional<std::uint32_t> increasedContrastDark_;
  QPalette::ColorRole role_ = QPalette::WindowText;
  double opacity_ = 1.0;
};

// The app's own colours, each with a light and a dark value.
namespace Brand {

constexpr AppColor dynamic(std::uint32_t light, std::uint32_t dark) { return AppColor::dynamic(light, dark); }

inline constexpr AppColor bg = dynamic(0xFAFAFA, 0x0A0A0A);
inline constexpr AppColor card = dynamic(0xFFFFFF, 0x141414);
inline constexpr AppColor line = dynamic(0xE5E5E5, 0x262626);
inline constexpr AppColor editorPage = dynamic(0xFAFAFA, 0x000000);
inline constexpr AppColor fg = dynamic(0x0A0A0A, 0xFAFAFA);
inline constexpr AppColor fg2 = dynamic(0x404040, 0xD4D4D4);
inline constexpr AppColor muted = dynamic(0x737373, 0xA3A3A3);
inline constexpr AppColor chip = dynamic(0xF5F5F5, 0x1F1F1F);
inline constexpr AppColor chipLine = dynamic(0xE5E5E5, 0x2E2E2E);
inline constexpr AppColor ringTrack = dynamic(0xF5F5F5, 0x262626);
inline constexpr AppColor green = dynamic(0x16A34A, 0x4ADE80);
inline constexpr AppColor amber = dynamic(0xB45309, 0xFBBF24);
inline constexpr AppColor amberSoft = dynamic(0xFFFBEB, 0x3A2E12);
inline constexpr AppColor red = dynamic(0xB91C1C, 0xF87171);
inline constexpr AppColor redSoft = dynamic(0xFEF2F2, 0x3A1A1A);
inline constexpr AppColor markMint = dynamic(0x2AF0AE, 0x4CF5C0);
inline constexpr AppColor markMintDeep = dynamic(0x08EBA0, 0x2AF0AE);
inline constexpr AppColor markInk = dynamic(0x0A3927, 0xF7FAF8);
inline constexpr AppColor markInkDeep = dynamic(0x002C1E, 0xD8E0DC);

// The tone of every score display: 60 and above green, 45 to 59 amber, below that red.
const AppColor& scoreTone(int score);

}  // namespace Brand

// Tint, accents, labels and row states.
namespace Palette {

inline constexpr AppColor accent = AppColor::fixed(0x637D6B);
inline constexpr AppColor accentText = AppColor::dynamic(0x4F6857, 0xA6B9AB);
inline constexpr AppColor onAccent = AppColor::fixed(0xFFFFFF);
inline constexpr AppColor label = AppColor::system(QPalette::WindowText);
inline constexpr AppColor selectionBackground = AppColor::dynamic(0xECECEC, 0x3D3D3D, 0xDCDCDC, 0x505050);
inline constexpr AppColor hoverBackground = AppColor::system(QPalette::WindowText, 0.06);

}  // namespace Palette

// The two crescents of the brand mark, drawn in a reference box of 760 by 474 units that
// is fitted and centred in the given rectangle.
namespace Crescent {
inline constexpr double referenceWidth = 760;
inline constexpr double referenceHeight = 474;
// The trailing crescent (trailing = true) or the leading one.
QPainterPath path(const QRectF& rect, bool trailing);
}  // namespace Crescent

// Puts its content on a rounded, bordered card. Add content to `contentLayout()`.
class BrandCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr double cornerRadius = 16;

  explicit BrandCard(double padding, QWidget* parent = nullptr);
  // A card holding one widget.
  static BrandCard* wrap(QWidget* content, double padding, QWidget* parent = nullptr);

  QVBoxLayout* contentLayout() const { return layout_; }
  double padding() const { return padding_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double padding_;
  QVBoxLayout* layout_;
};

// The app's mark: a solid leading crescent and a faint trailing one, in one tint.
class BrandMark : public QWidget {
  Q_OBJECT
 public:
  explicit BrandMark(AppColor tint, QWidget* parent = nullptr);

  void setTint(AppColor tint);
  // Sizes the mark to a height; the width follows the mark's aspect ratio.
  void setMarkHeight(double height);

  static void paint(QPainter& painter, const QRectF& rect, const QColor& tint);

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppColor tint_;
  double markHeight_ = 20;
};

}  // namespace korvani
