/*
 * Builds a line of text with two answer buttons and keeps it in step with one bound field. Each
 * `changed` signal from the field runs `follow`, which reads the field's state and sets the
 * wording and what is visible. The buttons change nothing here themselves: they call back into the
 * field.
 */
#include "Korvani/Views/Common/ChangedMeanwhileNote.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Korvani/Views/Common/ToneLabel.h"

namespace korvani {

ChangedMeanwhileNote::ChangedMeanwhileNote(BoundField* field, std::function<QString(const QString& saved)> said,
                                           QWidget* parent)
    : QWidget(parent), field_(field), said_(std::move(said)) {
  setObjectName("changed-meanwhile");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  text_ = new ToneLabel(QString(), TextStyle::caption, Brand::amber, this);
  text_->setWordWrap(true);
  layout->addWidget(text_);
  choices_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(choices_);
  buttons->setContentsMargins(0, 0, 0, 0);
  keepMine_ = new QPushButton("Keep Mine", choices_);
  keepMine_->setObjectName("keep-mine");
  // Inside a dialog an auto-default button can be pressed by Enter, so Enter typed in the field
  // could answer the question.
  keepMine_->setAutoDefault(false);
  useSaved_ = new QPushButton("Use Saved", choices_);
  useSaved_->setObjectName("use-saved");
  useSaved_->setAutoDefault(false);
  buttons->addWidget(keepMine_);
  buttons->addWidget(useSaved_);
  buttons->addStretch(1);
  layout->addWidget(choices_);
  connect(keepMine_, &QPushButton::clicked, this, [this] {
    if (field_) field_->keepMine();
  });
  connect(useSaved_, &QPushButton::clicked, this, [this] {
    if (field_) field_->useSaved();
  });
  if (field_) connect(field_, &BoundField::changed, this, &ChangedMeanwhileNote::follow);
  follow();
}

// `isHidden` looks at this widget's own flag, so the text is also given while the window around it
// is not yet on screen.
QString ChangedMeanwhileNote::text() const { return isHidden() ? QString() : text_->text(); }

void ChangedMeanwhileNote::follow() {
  // A destroyed field reads as `showsSaved`, which hides the note; so `field_` is set wherever
  // `shown` is true.
  const FieldEditState state = field_ ? field_->state() : FieldEditState::showsSaved;
  const bool asking = state == FieldEditState::asking;
  const bool shown = asking || state == FieldEditState::changedMeanwhile;
  if (shown) {
    text_->setText(said_(field_->savedMeanwhile()) + " " + (asking ? bothChanged : typingStays));
    text_->setAccessibleName(text_->text());
  }
  choices_->setVisible(asking);
  setVisible(shown);
}

}  // namespace korvani
