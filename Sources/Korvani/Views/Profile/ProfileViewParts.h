#pragma once

// Small widgets the profile and setup views share: labels, symbols and buttons whose app
// colours are resolved again whenever the palette changes (light and dark), a rounded
// panel, and the "nothing here yet" placeholder.

#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "Korvani/UI/Brand.h"
#include "Korvani/UI/Theme.h"

class QTimer;

namespace korvani::profileui {

// A label in a text style and an app colour.
class StyledText : public QLabel {
  Q_OBJECT
 public:
  StyledText(const QString& text, TextStyle style, AppColor tone, QWidget* parent = nullptr);
  StyledText(const QString& text, TextStyle style, QFont::Weight weight, AppColor tone, QWidget* parent = nullptr);

  void setTone(AppColor tone);
  const AppColor& tone() const { return tone_; }
  // Long text wraps onto as many lines as it needs.
  void setWraps(bool wraps);
  // Text read while its control is disabled (a step that cannot be entered yet) is drawn in
  // the secondary tone where it reads, not in the toolkit's faint disabled grey.
  void setReadWhenDisabled(bool read);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyTone();
  AppColor tone_;
  bool readWhenDisabled_ = false;
};

// One symbol at a fixed side, in an app colour.
class SymbolView : public QWidget {
  Q_OBJECT
 public:
  SymbolView(std::string symbol, double side, AppColor tone, QWidget* parent = nullptr);
  void setSymbol(std::string symbol);
  void setTone(AppColor tone);
  const std::string& symbol() const { return symbol_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::string symbol_;
  double side_;
  AppColor tone_;
};

// A push button with a symbol before its title (or the symbol alone). Plain buttons draw
// no bezel; the tone colours the symbol and, for plain buttons, the title.
class SymbolButton : public QPushButton {
  Q_OBJECT
 public:
  enum class Look { standard, plain, prominent };

  SymbolButton(const QString& title, std::string symbol, Look look, QWidget* parent = nullptr);

  void setSymbol(std::string symbol);
  const std::string& symbol() const { return symbol_; }
  void setTone(std::optional<AppColor> tone);
  // Shows the symbol only; the title stays as the accessible name and tooltip fallback.
  void setIconOnly(bool iconOnly);
  QString title() const { return title_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyLook();

  QString title_;
  std::string symbol_;
  Look look_;
  std::optional<AppColor> tone_;
  bool iconOnly_ = false;
};

// A rounded rectangle behind its children: a fill and an optional border drawn inside the
// edge, solid or dashed.
class RoundedPanel : public QWidget {
  Q_OBJECT
 public:
  RoundedPanel(double radius, AppColor fill, QWidget* parent = nullptr);

  void setFill(AppColor fill);
  void setBorder(std::optional<AppColor> colour, double width = 1, bool dashed = false);
  const AppColor& fill() const { return fill_; }
  std::optional<AppColor> border() const { return border_; }
  double borderWidth() const { return borderWidth_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  double radius_;
  AppColor fill_;
  std::optional<AppColor> border_;
  double borderWidth_ = 1;
  bool dashed_ = false;
};

// The placeholder of an empty page: a large symbol, a title and a description, centred.
class UnavailablePane : public QWidget {
  Q_OBJECT
 public:
  UnavailablePane(const QString& title, std::string symbol, const QString& description, QWidget* parent = nullptr);
  QString title() const { return title_->text(); }
  QString description() const { return description_->text(); }

 private:
  StyledText* title_;
  StyledText* description_;
};

// A small busy indicator: an arc that turns while the widget is shown.
class Spinner : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(double side = 16, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double side_;
  int angle_ = 0;
  QTimer* timer_;
};

// A thin horizontal or vertical line in the border colour.
QWidget* divider(Qt::Orientation orientation, QWidget* parent = nullptr);

// Marks a widget as a named layout area or probe for the screenshot tour's layout record
// (dynamic properties "gridArea"/"gridProbe"; no visible effect).
void gridArea(QWidget* widget, const char* name, double inset);
void gridProbe(QWidget* widget, const char* name, const char* area, const char* edge);

}  // namespace korvani::profileui
