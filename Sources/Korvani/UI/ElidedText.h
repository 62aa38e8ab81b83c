#pragma once

// Text that shows as much as its label's width holds, on one line or on a few wrapped at
// word boundaries, and ends in an ellipsis where it is cut. The whole text stays the
// label's tooltip and what assistive technology reads, so nothing is lost to a narrow
// column.

#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;

namespace korvani {

class ElidedText : public QObject {
  Q_OBJECT
 public:
  // Makes `label` show `text` on at most `lines` lines, wrapped at word boundaries (a line
  // break in the text counts as a blank), the last one ending in an ellipsis where the text
  // is cut; the label then takes any width its layout gives it and is as tall as the lines
  // it shows. Owned by the label; a second call replaces the text and the number of lines.
  static ElidedText* apply(QLabel* label, const QString& text, int lines = 1);
  // The whole text of a label made by apply(), else the label's own text.
  static QString fullText(const QLabel* label);

  // `text` cut to `width` pixels of `label`'s font, with an ellipsis where it is cut.
  static QString elided(const QLabel& label, const QString& text, int width);
  // The lines of `text` in `font` that `lines` lines of `width` pixels show, joined by line
  // breaks, the last ending in an ellipsis where the text is cut; for views that paint.
  static QString fitted(const QFont& font, const QString& text, int width, int lines);

  void setText(const QString& text);
  const QString& text() const { return text_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ElidedText(QLabel* label);
  void refit();

  QPointer<QLabel> label_;
  QString text_;
  int lines_ = 1;
};

}  // namespace korvani
