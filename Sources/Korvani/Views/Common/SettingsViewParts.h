#pragma once

// Small building blocks shared by the settings pages and the search views: symbol labels,
// grouped-form sections and the "nothing here" placeholder (their labels are ToneLabels).

#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QWidget>

#include "Korvani/UI/Brand.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Common/ToneLabel.h"
#include "KorvaniKit/Foundation/Instant.h"

class QPushButton;
class QVBoxLayout;

namespace korvani {

// A symbol followed by a text, both in one colour.
class SymbolLabel : public QWidget {
  Q_OBJECT
 public:
  SymbolLabel(const QString& text, std::string symbol, TextStyle style, AppColor tone, QWidget* parent = nullptr);
  void setText(const QString& text);
  void setSymbol(std::string symbol);
  void setTone(AppColor tone);
  // A status that may be a long sentence (a failure's own message) wraps onto as many lines
  // as it needs, the symbol beside its first line.
  void setWraps(bool wraps);
  QString text() const { return text_->text(); }
  const std::string& symbol() const { return symbol_; }
  ToneLabel* textLabel() const { return text_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyIcon();
  std::string symbol_;
  AppColor tone_;
  QLabel* icon_;
  ToneLabel* text_;
};

// An icon for a symbol name in a colour, drawn by Theme; a null icon for an unknown name.
QIcon symbolIcon(const std::string& name, const QColor& colour, int size = 16);

// One section of a grouped form: an optional header, a card holding the rows and an
// optional footer caption.
class FormSection : public QWidget {
  Q_OBJECT
 public:
  explicit FormSection(const QString& header = {}, QWidget* parent = nullptr);

  // Adds a full-width row.
  QWidget* addRow(QWidget* row);
  // Adds a row with a label on the left and `value` on the right.
  QWidget* addLabeledRow(const QString& label, QWidget* value);
  // The caption below the card (caption font, secondary colour); empty hides it.
  void setFooter(const QString& text);
  QString footer() const;
  QVBoxLayout* rows() const { return rows_; }
  ToneLabel* footerLabel() const { return footer_; }

 private:
  QVBoxLayout* rows_;
  ToneLabel* footer_;
};

// A grouped form: sections stacked top to bottom on the page.
class FormPage : public QWidget {
  Q_OBJECT
 public:
  explicit FormPage(QWidget* parent = nullptr);
  FormSection* addSection(const QString& header = {});
  QVBoxLayout* sections() const { return sections_; }

 private:
  QVBoxLayout* sections_;
};

// The "nothing to show" placeholder: a symbol, a title, an optional description and
// optional action buttons, centred.
class ContentUnavailable : public QWidget {
  Q_OBJECT
 public:
  ContentUnavailable(const QString& title, std::string symbol, const QString& description = {},
                     QWidget* parent = nullptr);
  QPushButton* addAction(const QString& title, bool prominent);
  void clearActions();
  QString title() const;

 private:
  QLabel* title_;
  QWidget* actions_;
};

// A button in the accent colour (the platform's prominent style).
void makeProminent(QPushButton* button);

// "Jan 5, 2025, 3:04 PM" in the user's locale: abbreviated date, short time.
std::string abbreviatedDateTime(Instant instant);

// A widget's text with a user-visible name, so tests and the layout tools can find it.
template <typename W>
W* named(W* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

}  // namespace korvani
