/*
 * Keeps a label in step with the app state's current refusal, showing its sentence only while it
 * concerns this note's own command.
 */
#include "Korvani/Views/Common/RefusalNote.h"

namespace korvani {

RefusalNote::RefusalNote(AppModel& model, AppModel::UserCommand command, QWidget* parent)
    : ToneLabel(QString(), TextStyle::caption, Brand::red, parent), model_(model), command_(command) {
  setObjectName("refusal-note");
  setWordWrap(true);
  connect(&model_, &AppModel::refusalChanged, this, &RefusalNote::follow);
  // The signal tells only of later changes; a refusal already standing is shown here.
  follow();
}

void RefusalNote::follow() {
  const auto& refusal = model_.refusal();
  const bool mine = refusal && refusal->command == command_;
  setText(mine ? QString::fromStdString(refusal->sentence) : QString());
  setAccessibleName(text());
  setVisible(mine);
}

}  // namespace korvani
