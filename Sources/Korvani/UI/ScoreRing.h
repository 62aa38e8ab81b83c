#pragma once

#include <optional>

#include <QFont>
#include <QString>
#include <QWidget>

#include "Korvani/UI/Brand.h"

class QVariantAnimation;

namespace korvani {

// A circular gauge of a 0–100 score with the number in its middle.
class ScoreRing : public QWidget {
  Q_OBJECT
 public:
  enum class Size { medium, large, extraLarge };
  struct Metrics {
    double diameter;
    double strokeWidth;
    double fontSize;
  };
  static Metrics metrics(Size size);
  // Bold system font of the size's number, digits of equal width.
  static QFont font(Size size);

  // The part of the circle the arc covers: score / 100, held to 0…1.
  static double progress(int score);
  // The arc's tone; nothing without a score (no arc is drawn).
  static std::optional<AppColor> arcTone(std::optional<int> score, bool isMuted);
  // The score's digits, or an en dash without a score.
  static QString numberText(std::optional<int> score);
  static AppColor numberTone(std::optional<int> score) { return score ? Brand::fg : Brand::muted; }
  static QString accessibilityLabel(std::optional<int> score);

  static constexpr int animationMilliseconds = 300;

  ScoreRing(std::optional<int> score, Size size, bool isMuted, QWidget* parent = nullptr);

  std::optional<int> score() const { return score_; }
  Size ringSize() const { return size_; }
  bool isMuted() const { return isMuted_; }
  // A change of a shown ring's score animates the arc.
  void setScore(std::optional<int> score);
  void setMuted(bool isMuted);
  // The arc's current (possibly animating) progress.
  double shownProgress() const { return shownProgress_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<int> score_;
  Size size_;
  bool isMuted_;
  double shownProgress_ = 0;
  QVariantAnimation* animation_;
};

// One labelled horizontal bar with its number, for a fit dimension.
class FitBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr double barWidth = 120;
  static constexpr double barHeight = 8;
  static constexpr double numberWidth = 28;
  static constexpr double gap = 12;
  static constexpr double minimumSpace = 8;

  // The filled part of the bar: clamp(value, 0, 100) × 120 / 100.
  static double fillWidth(int value);
  static const AppColor& tone(int value) { return Brand::scoreTone(value); }
  static QString accessibilityLabel(const QString& title, int value);

  FitBar(QString title, int value, QWidget* parent = nullptr);

  const QString& title() const { return title_; }
  int value() const { return value_; }

  // Geometry of the parts inside a given width (left to right: title, bar, number).
  QRectF barRect() const;
  QRectF numberRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont titleFont() const;
  QFont numberFont() const;

  QString title_;
  int value_;
};

}  // namespace korvani
