/*
 * Swaps two of Qt's standard icons for the app's own drawn symbols; a null from symbolFor hands
 * the request on to the base style.
 */
#include "Korvani/UI/SymbolStyle.h"

#include <QApplication>
#include <QStyleOption>
#include <QWidget>

#include "Korvani/UI/Theme.h"

namespace korvani {

const char* SymbolStyle::symbolFor(StandardPixmap icon) {
  switch (icon) {
    case SP_ToolBarHorizontalExtensionButton: return "chevron.right";
    case SP_LineEditClearButton: return "xmark.circle.fill";
    default: return nullptr;
  }
}

QIcon SymbolStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
  const char* symbol = symbolFor(icon);
  if (!symbol) return QProxyStyle::standardIcon(icon, option, widget);
  // Without a widget the option's palette supplies the tint, and without either the application's
  // does.
  const QPalette palette = widget ? widget->palette() : option ? option->palette : QApplication::palette();
  const int size = pixelMetric(PM_SmallIconSize, option, widget);
  return Theme::symbolIcon(symbol, palette.color(QPalette::ButtonText), size);
}

// QApplication takes ownership of the style, so nothing here deletes it.
void SymbolStyle::install() { QApplication::setStyle(new SymbolStyle()); }

}  // namespace korvani
