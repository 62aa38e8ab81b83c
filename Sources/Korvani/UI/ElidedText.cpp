#include "Korvani/UI/ElidedText.h"

#include <QEvent>
#include <QLabel>

#include "Korvani/UI/PlainText.h"

namespace korvani {

ElidedText* ElidedText::apply(QLabel* label, const QString& text) {
  auto* existing = label->findChild<ElidedText*>(QString(), Qt::FindDirectChildrenOnly);
  if (!existing) existing = new ElidedText(label);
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

ElidedText::ElidedText(QLabel* label) : QObject(label), label_(label) {
  label->setWordWrap(false);
  label->setTextFormat(Qt::PlainText);
  // The layout decides the width; the text follows it.
  QSizePolicy policy = label->sizePolicy();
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
  const QString shown = elided(*label_, text_, label_->contentsRect().width());
  if (label_->text() != shown) label_->setText(shown);
  label_->setToolTip(shown == text_ ? QString() : PlainText::toolTip(text_));
}

}  // namespace korvani
