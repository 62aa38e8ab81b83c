#pragma once

#include <QString>
#include <QTextDocument>

namespace korvani::testing {

// What a tooltip shows: Qt renders it as markup when it looks like rich text.
inline QString shownToolTip(const QString& toolTip) {
  if (!Qt::mightBeRichText(toolTip)) return toolTip;
  QTextDocument document;
  document.setHtml(toolTip);
  return document.toPlainText();
}

// A text from outside as a feed, a portal or an agent might send it: markup, a link and "&".
inline const QString markupAndAmpersand = "<b>R&D</b> at <a href=\"https://evil.example\">Tom & Jerry</a> &amp; co";

}  // namespace korvani::testing
