#pragma once

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Views/Common/ToneLabel.h"

namespace korvani {

// Says beside a control why the command it gives did not do what the user asked (the app
// state's refusal of that command: the store could not be read, say), in the error colour;
// hidden while there is none.
class RefusalNote : public ToneLabel {
  Q_OBJECT
 public:
  RefusalNote(AppModel& model, AppModel::UserCommand command, QWidget* parent = nullptr);

 private:
  void follow();

  AppModel& model_;
  AppModel::UserCommand command_;
};

}  // namespace korvani
