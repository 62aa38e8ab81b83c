#include "Korvani/Views/Common/ToneLabel.h"

#include <QEvent>

namespace korvani {

ToneLabel::ToneLabel(const QString& text, TextStyle style, AppColor tone, QWidget* parent)
    : ToneLabel(text, Theme::font(style), tone, parent) {}

ToneLabel::ToneLabel(const QString& text, const QFont& font, AppColor tone, QWidget* parent)
    : QLabel(text, parent), tone_(tone) {
  // Titles, place names and errors are shown as written, never as markup.
  setTextFormat(Qt::PlainText);
  setFont(font);
  // Also when only the surroundings change: the parent may take the new appearance after
  // this label has.
  Theme::followAppearance(this, [this] { applyTone(); });
}

void ToneLabel::setTone(AppColor tone) {
  tone_ = tone;
  applyTone();
}

void ToneLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange ||
      event->type() == QEvent::StyleChange) {
    applyTone();
  }
}

void ToneLabel::applyTone() {
  // Resolved around the label, not from its own palette: that holds the colour set last
  // time, and a system colour or a faded tone resolved against it would drift on every
  // palette change.
  const QColor colour = Theme::readableTone(tone_, this, font());
  QPalette current = palette();
  // Only a real change sets the palette, so the change event this causes ends here.
  if (current.color(QPalette::WindowText) == colour && current.color(QPalette::Text) == colour) return;
  current.setColor(QPalette::WindowText, colour);
  current.setColor(QPalette::Text, colour);
  setPalette(current);
}

}  // namespace korvani
