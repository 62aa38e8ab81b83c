#pragma once

// Small pieces the main window's match views share: symbols by name, a symbol in an app
// colour, a chip that draws a symbol, a spinner and the "nothing to show" placeholder. Their
// labels (ToneLabel) and date texts (DateTexts) are the views' common ones.

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include <QIcon>
#include <QLabel>
#include <QWidget>

#include "Korvani/UI/Brand.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Common/Chips.h"
#include "Korvani/Views/Common/DateTexts.h"
#include "Korvani/Views/Common/ToneLabel.h"
#include "KorvaniKit/Foundation/Instant.h"

class QPushButton;
class QTimer;
class QVBoxLayout;

namespace korvani {

class MainExecutor;

// A two-way binding to a value someone else owns: read it, write it.
template <typename T>
struct ValueBinding {
  std::function<T()> get;
  std::function<void(T)> set;
};

// The main thread's executor for the views' refreshers; it holds no state.
MainExecutor& viewExecutor();

// Symbols by name, drawn by the shared set in Theme.
namespace MatchSymbols {
bool has(std::string_view name);
void draw(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& colour);
QIcon icon(std::string_view name, const QColor& colour, int size = 16);
}  // namespace MatchSymbols

// One symbol in an app colour, at a fixed square size.
class MatchSymbol : public QWidget {
  Q_OBJECT
 public:
  MatchSymbol(std::string name, AppColor tone, double side, QWidget* parent = nullptr);
  const std::string& name() const { return name_; }
  void setName(std::string name);
  void setTone(AppColor tone);
  const AppColor& tone() const { return tone_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  AppColor tone_;
  double side_;
};

// A BrandChip that also draws the symbols of these views.
class MatchChip : public BrandChip {
  Q_OBJECT
 public:
  using BrandChip::BrandChip;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A small indeterminate spinner.
class ActivitySpinner : public QWidget {
  Q_OBJECT
 public:
  explicit ActivitySpinner(double side = 16, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double side_;
  int step_ = 0;
  QTimer* timer_;
};

// The "nothing to show" placeholder: an icon, a title, an optional description and
// optional buttons, centred in the space it gets.
class MatchPlaceholder : public QWidget {
  Q_OBJECT
 public:
  // `icon` is placed above the title (a symbol, the brand mark…); none leaves it out.
  MatchPlaceholder(const QString& title, QWidget* icon, const QString& description = {}, QWidget* parent = nullptr);

  QString title() const;
  QString description() const;
  void setTexts(const QString& title, const QString& description);
  QPushButton* addAction(const QString& title, std::function<void()> action);
  void clearActions();
  // The titles of the buttons shown now.
  std::vector<QString> actionTitles() const;

 private:
  ToneLabel* title_;
  ToneLabel* description_;
  QWidget* actions_;
};

// A push button in the accent colour (the platform's prominent look).
void makeMatchProminent(QPushButton* button, bool prominent = true);

}  // namespace korvani
