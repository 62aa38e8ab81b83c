#include "Korvani/UI/PlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace korvani::PlainText {

QString toolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  // pre-wrap keeps the text's own line breaks and runs of spaces.
  return "<p style=\"white-space:pre-wrap\">" + text.toHtmlEscaped() + "</p>";
}

QString title(const QString& text) {
  QString doubled = text;
  return doubled.replace('&', "&&");
}

void keepLiteral(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  for (auto* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

}  // namespace korvani::PlainText
