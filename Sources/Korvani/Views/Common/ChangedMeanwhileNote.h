#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "Korvani/Views/Common/EditableBinding.h"

class QPushButton;

namespace korvani {

class ToneLabel;

// Said under a field whose typing was kept over a value saved elsewhere meanwhile; hidden
// otherwise. Where the two changed the same part it asks: "Keep Mine" writes the typing as it
// is, "Use Saved" shows the saved value.
class ChangedMeanwhileNote : public QWidget {
  Q_OBJECT
 public:
  // `said` makes the sentence for the value saved meanwhile (as `BoundField::savedMeanwhile`
  // gives it), such as "This search changed meanwhile: its name is now “Data roles”."
  ChangedMeanwhileNote(BoundField* field, std::function<QString(const QString& saved)> said,
                       QWidget* parent = nullptr);

  QString text() const;
  QPushButton* keepMineButton() const { return keepMine_; }
  QPushButton* useSavedButton() const { return useSaved_; }

  static constexpr const char* typingStays = "What you type is added to it.";
  static constexpr const char* bothChanged = "You changed the same part: keep yours, or use the saved one.";

 private:
  void follow();

  QPointer<BoundField> field_;
  std::function<QString(const QString&)> said_;
  ToneLabel* text_;
  QWidget* choices_;
  QPushButton* keepMine_;
  QPushButton* useSaved_;
};

}  // namespace korvani
