#pragma once

#include <QString>

class QMessageBox;

namespace korvani {

// Text from outside the app (feeds, postings, portals, agents, errors) is shown as written.
// Qt reads such text as markup in tooltips and as mnemonics in menu and button titles;
// these turn it into the form that shows it literally.
namespace PlainText {

// A tooltip Qt would take for rich text is escaped and wrapped so it shows literally;
// any other text is left as is, so plain tooltips keep their usual wrapping.
QString toolTip(const QString& text);
// A menu, action or button title: "&" doubled so it is not read as a mnemonic.
QString title(const QString& text);
// Shows every text of the box as written. Call after its texts are set: the informative
// text gets a label of its own that the box's format does not reach.
void keepLiteral(QMessageBox& box);

}  // namespace PlainText

}  // namespace korvani
