#pragma once

#include <QLabel>

#include "Korvani/UI/Brand.h"
#include "Korvani/UI/Theme.h"

namespace korvani {

// A plain-text label in a text style (or a font) and an app colour. The colour is resolved
// again whenever the palette, the style or the parent changes (light and dark), and drawn in
// the nearest tone of its hue that reads on the surface behind.
class ToneLabel : public QLabel {
  Q_OBJECT
 public:
  ToneLabel(const QString& text, TextStyle style, AppColor tone, QWidget* parent = nullptr);
  ToneLabel(const QString& text, const QFont& font, AppColor tone, QWidget* parent = nullptr);
  void setTone(AppColor tone);
  const AppColor& tone() const { return tone_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyTone();
  AppColor tone_;
};

}  // namespace korvani
