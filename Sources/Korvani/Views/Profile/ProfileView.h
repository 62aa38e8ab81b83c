#pragma once

// The Profile page's documents panel (CVs and cover letters waiting to be built into the
// profile; its actions are ProfileDocumentsController's) and the read-only summary card of
// the profile.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>
#include <QWidget>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Views/Profile/ProfileDocumentsController.h"

class QAbstractButton;
class QAction;
class QGridLayout;
class QLabel;
class QMessageBox;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace korvani {

class ContentUnavailable;

namespace profileui {
class RoundedPanel;
class StyledText;
class SymbolButton;
}  // namespace profileui

class DropZone;

// The documents panel. `isSetup` is the setup sheet's form: it scrolls, has no toolbar
// button and shows a summary of the built profile.
class ProfilePage : public QWidget {
  Q_OBJECT
 public:
  // Opens a file chooser and hands the chosen files to `done` (not called on cancel).
  using FilePicker = std::function<void(QWidget* parent, std::function<void(std::vector<std::filesystem::path>)> done)>;

  explicit ProfilePage(AppModel& model, bool isSetup = false,
                       ProfileDocumentsController::Services services = ProfileDocumentsController::Services::standard(),
                       QWidget* parent = nullptr);
  ~ProfilePage() override;

  void setFilePicker(FilePicker picker) { picker_ = std::move(picker); }
  // What every "add" control does: opens the file chooser (not while busy).
  void chooseFiles();
  // Reads the store and the app state again and updates what is shown.
  void refresh();

  bool isSetup() const { return isSetup_; }
  ProfileDocumentsController& controller() const { return *controller_; }
  // The toolbar item "Add Documents" (plain page); the main window may put it in its
  // toolbar, the page also shows it above the panel.
  QAction* addDocumentsAction() const { return addDocuments_; }

  // For tests and tools.
  ProfileDocuments::Content shownContent() const { return shown_; }
  DropZone* dropZone() const { return dropZone_; }
  QWidget* pendingPanel() const;
  QWidget* summaryPanel() const;
  std::vector<QString> pendingNames() const;
  // The folder shown under each pending document's name (empty where none is shown).
  std::vector<QString> pendingFolders() const { return pendingFolders_; }
  profileui::SymbolButton* buildButton() const { return buildButton_; }
  profileui::SymbolButton* addMoreFilesButton() const { return addMoreFiles_; }
  profileui::SymbolButton* addMoreDocumentsButton() const { return addMoreDocuments_; }
  // The removal button of the pending row at `index`.
  QAbstractButton* removeButton(std::size_t index) const;
  // The stored documents' panel, the names it lists and the removal button of its row `index`.
  QWidget* storedPanel() const;
  std::vector<QString> storedNames() const { return storedNames_; }
  std::vector<QString> storedFolders() const { return storedFolders_; }
  QAbstractButton* removeStoredButton(std::size_t index) const;
  // The line that says what the last update did; hidden before one.
  QLabel* updateLine() const;
  QMessageBox* alert() const { return alert_; }
  // Says the profile could not be read while none was shown before; else none.
  ContentUnavailable* unreadState() const { return unreadState_; }
  // The texts of the setup summary: (label, value) rows, then (label, count) rows.
  std::vector<std::pair<QString, QString>> summaryRows() const;

 private:
  void rebuildPending();
  void rebuildStored(const std::vector<ProfileDocument>& documents);
  void updateSummary(const Profile* profile);
  void showError();

  AppModel& model_;
  bool isSetup_;
  ProfileDocumentsController* controller_;
  FilePicker picker_;
  QAction* addDocuments_;
  ProfileDocuments::Content shown_;

  QWidget* documents_;
  profileui::RoundedPanel* pending_;
  QVBoxLayout* pendingRows_;
  std::vector<QAbstractButton*> removeButtons_;
  std::vector<QString> pendingNames_;
  std::vector<QString> pendingFolders_;
  profileui::SymbolButton* addMoreFiles_;
  profileui::SymbolButton* buildButton_;
  QWidget* busyRow_;
  profileui::StyledText* busyText_;
  DropZone* dropZone_;
  QWidget* summary_;
  QGridLayout* summaryGrid_;
  QGridLayout* countsGrid_;
  profileui::SymbolButton* addMoreDocuments_;
  profileui::RoundedPanel* stored_;
  QVBoxLayout* storedRows_;
  std::vector<QAbstractButton*> removeStoredButtons_;
  std::vector<QString> storedNames_;
  std::vector<QString> storedFolders_;
  profileui::StyledText* updateLine_;
  QMessageBox* alert_ = nullptr;
  ContentUnavailable* unreadState_ = nullptr;
  // The profile of the last read that answered, kept through a failed one.
  std::shared_ptr<Profile> shownProfile_;
  std::vector<ProfileSource> shownPending_;
  SaveObservation saves_;
};

// The click-or-drop area of the documents panel.
class DropZone : public QWidget {
  Q_OBJECT
 public:
  explicit DropZone(QWidget* parent = nullptr);

  void setBusy(bool busy, const QString& activity);
  bool isDropTarget() const { return isDropTarget_; }
  bool isBusy() const { return busy_; }
  QString prompt() const;

  // Whether a drag carrying these URLs may drop (not while busy, not without files).
  static bool accepts(bool busy, const QList<QUrl>& urls);
  // The local files among the dropped URLs, in order; other URLs are passed over.
  static std::vector<std::filesystem::path> files(const QList<QUrl>& urls);

 signals:
  void clicked();
  void dropped(std::vector<std::filesystem::path> files);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setDropTarget(bool target);

  bool busy_ = false;
  bool isDropTarget_ = false;
  QWidget* symbol_;
  QWidget* spinner_;
  profileui::StyledText* headline_;
};

// Said in the profile's place while the store cannot read it, with the store's sentence and
// "Try Again"; a failed read after a profile was shown keeps what is shown.
inline constexpr const char* profileUnreadTitle = "Can't Read Your Profile";

// The content column of the Profile page: the profile's name, headline and location, or
// "No Profile Yet".
class ProfileSummary : public QWidget {
  Q_OBJECT
 public:
  explicit ProfileSummary(AppModel& model, QWidget* parent = nullptr);
  ~ProfileSummary() override;

  void refresh();

  bool showsEmptyState() const;
  // Shown while the profile could not be read and none was shown before; else none.
  ContentUnavailable* unreadState() const { return unreadState_; }
  QString nameText() const;
  bool nameIsPlaceholder() const { return namePlaceholder_; }
  // The headline line, or empty when none is shown.
  QString headlineText() const;
  QString locationText() const;

 private:
  AppModel& model_;
  QStackedWidget* stack_;
  profileui::StyledText* name_;
  profileui::StyledText* headline_;
  QWidget* location_;
  profileui::StyledText* locationText_;
  bool namePlaceholder_ = false;
  bool showsProfile_ = false;
  ContentUnavailable* unreadState_ = nullptr;
  SaveObservation saves_;
};

}  // namespace korvani
