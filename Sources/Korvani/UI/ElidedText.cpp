/*
 * Fits text to a label's current width by replacing what the label displays with wrapped, elided
 * lines, while a child object of the label keeps the whole text. Setting the text, a resize and a
 * font change all lead to refit(), which measures from the whole text again, so a label that grows
 * gets its words back. fitted() gives the same lines to callers that have no label.
 */
#include "Korvani/UI/ElidedText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>
#include <utility>

#include "Korvani/UI/PlainText.h"

namespace korvani {

ElidedText* ElidedText::apply(QLabel* label, const QString& text, int lines) {
  auto* existing = label->findChild<ElidedText*>(QString(), Qt::FindDirectChildrenOnly);
  if (!existing) existing = new ElidedText(label);
  // Set before setText(), which refits at once with this count; anything below 1 counts as 1.
  existing->lines_ = std::max(1, lines);
  existing->setText(text);
  return existing;
}

QString ElidedText::fullText(const QLabel* label) {
  if (!label) return {};
  const auto* elided = label->findChild<ElidedText*>(QString(), Qt::FindDirectChildrenOnly);
  return elided ? elided->text() : label->text();
}

QString ElidedText::elided(const QLabel& label, const QString& text, int width) {
  return label.fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, width));
}

namespace {

QString withoutTrailingSpace(QString line) {
  while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
  return line;
}

// The lines shown, and whether the text had to be cut to fit them.
std::pair<QString, bool> fit(const QFont& font, const QString& text, int width, int lines) {
  const QFontMetrics metrics(font);
  width = std::max(0, width);
  if (lines <= 1 || width == 0) {
    const QString shown = metrics.elidedText(text, Qt::ElideRight, width);
    return {shown, shown != text};
  }
  QString flat = text;
  // One blank per character keeps the length unchanged, and from here on only the width starts a
  // new line.
  for (QChar& c : flat) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
      c = QLatin1Char(' ');
    }
  }
  QTextLayout layout(flat, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList shown;
  bool cut = false;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // With lines = 3, two lines are taken as wrapped; the third gets all the text that remains,
    // not just its own wrapped part, so that the elision can see there is more than fits.
    if (static_cast<int>(shown.size()) == lines - 1) {
      // The last line the label has: everything left, cut where the width ends.
      const QString rest = flat.mid(line.textStart()).trimmed();
      shown << metrics.elidedText(rest, Qt::ElideRight, width);
      // Compared with the trimmed rest, so blanks at the end alone don't count as a cut.
      cut = shown.back() != rest;
      break;
    }
    shown << withoutTrailingSpace(flat.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  return {shown.join(QLatin1Char('\n')), cut};
}

}  // namespace

QString ElidedText::fitted(const QFont& font, const QString& text, int width, int lines) {
  return fit(font, text, width, lines).first;
}

ElidedText::ElidedText(QLabel* label) : QObject(label), label_(label) {
  // fit() puts in its own line breaks, so the label must not wrap a second time.
  label->setWordWrap(false);
  label->setTextFormat(Qt::PlainText);
  // The layout decides the width; the text follows it.
  QSizePolicy policy = label->sizePolicy();
  // Ignored keeps the text's own width out of the layout's sums; otherwise each shortened text
  // could change the width it was shortened for.
  policy.setHorizontalPolicy(QSizePolicy::Ignored);
  label->setSizePolicy(policy);
  label->setMinimumWidth(0);
  label->installEventFilter(this);
}

void ElidedText::setText(const QString& text) {
  text_ = text;
  if (label_) label_->setAccessibleName(text);
  refit();
}

bool ElidedText::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label_ && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) refit();
  return false;
}

void ElidedText::refit() {
  if (!label_) return;
  const auto [shown, cut] = fit(label_->font(), text_, label_->contentsRect().width(), lines_);
  // A new text can make the layout resize the label and so lead back here; skipping an equal text
  // lets that end.
  if (label_->text() != shown) label_->setText(shown);
  // Cut: the whole text is a hover away.
  label_->setToolTip(cut ? PlainText::toolTip(text_) : QString());
}

}  // namespace korvani
