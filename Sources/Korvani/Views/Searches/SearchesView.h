#pragma once

// The Searches page: the list of saved searches (middle column), the form of the selected
// search (detail column) and its run history (inspector beside the form). The views write
// straight into the records of the main store context, whose autosave persists them; once
// the app has begun to quit, every write is dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Views/Common/EditableBinding.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Store/Persistence.h"
#include "Korvani/Services/Runs/PortalRunner.h"
#include "Korvani/Services/Runs/SearchRunHistory.h"
#include "Korvani/Views/Searches/PlaceSheet.h"
#include "KorvaniKit/Portals/SearchPlace.h"

class QLabel;
class QListView;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;

namespace korvani {

class ContentUnavailable;
class FormSection;
class RefusalNote;
class SelectableRow;
class ToneLabel;

// The texts and rules of the search views, free of widgets.
namespace SearchRules {

inline constexpr const char* untitled = "Untitled Search";

// The title, or "Untitled Search" when it is empty.
std::string displayTitle(const std::string& title);

// The job titles as stored: the text split at every line break (LF, CR, CRLF, VT, FF,
// U+0085, U+2028, U+2029), each piece trimmed of horizontal white space, empty pieces
// dropped; order and duplicates kept.
std::vector<std::string> normalizedTerms(std::string_view text);
// The terms as the form shows them: one per line.
std::string termText(const std::vector<std::string>& terms);

// "25 km"; "by name, no radius" without both coordinates, whatever the radius; "no radius"
// below 1 km.
std::string radiusText(const SearchPlace& place);
// "Change <name> or its radius"
std::string placeHelp(const SearchPlace& place);
std::string locationsFooter(bool hasPlaces);
std::string ageLabel(std::int64_t days);
std::string limitLabel(std::int64_t results);

// "off", "needs install" or "ready", as the search form shows a portal.
std::string portalState(const Portal& portal);
// Said under the portals of the form: where they are installed.
inline constexpr const char* portalsNote =
    "Every ready portal runs for every search. Install one under Portals in Settings > General.";
// What the form says under the portals of a search that names `named` (folder names; none
// for every ready portal), when `installed` are the folder names of the installed portals:
// portalsNote, or which portals it runs on, or that it names none installed and so is never
// searched.
std::string portalsLine(const std::vector<std::string>& named, const std::vector<std::string>& installed);

// The list's move of the elements at `from` (offsets before the move) to `to` (an offset
// before the move, 0…size): the moved elements keep their order and land before what was
// at `to`.
template <typename T>
std::vector<T> moved(const std::vector<T>& items, std::vector<std::size_t> from, std::size_t to);

// "running" while the run has no end, else the counters' summary.
std::string runStatus(const SearchRunEntry& entry);

}  // namespace SearchRules

// ---- the list ----

class SearchRow;

// The saved searches, oldest first; a click selects the search in the app state.
class SearchesList : public QWidget {
  Q_OBJECT
 public:
  explicit SearchesList(AppModel& model, QWidget* parent = nullptr);
  ~SearchesList() override;

  // Makes a search "From my CV" from these titles and the profile's location, and selects it.
  void createFromCV(const std::vector<std::string>& titles);
  // Deletes the search (only while the app is not quitting).
  void deleteSearch(const std::shared_ptr<SearchQuery>& search);
  // Reads the store again and redraws.
  void refresh();

  // What is shown now, for tests and tools.
  const std::vector<std::shared_ptr<SearchQuery>>& queries() const { return queries_; }
  std::vector<SearchRow*> rows() const;
  ContentUnavailable* emptyState() const { return empty_; }
  // Stands in the list's place while the store cannot be read, with the store's sentence.
  static constexpr const char* unreadTitle = "Can't Read Your Searches";
  ContentUnavailable* unreadState() const { return unreadState_; }
  QPushButton* newSearchButton() const { return newSearch_; }
  // Why the last New Search did not add one; hidden while nothing stopped one.
  RefusalNote* newSearchRefusal() const { return newSearchRefusal_; }

 private:
  void updateSelection();

  AppModel& model_;
  std::vector<std::shared_ptr<SearchQuery>> queries_;
  QStackedWidget* stack_;
  QWidget* listPage_;
  QVBoxLayout* rowsLayout_;
  ContentUnavailable* empty_ = nullptr;
  // The titles the empty state offers to create a search from; none while searches show.
  std::optional<std::vector<std::string>> emptyOffers_;
  ContentUnavailable* unreadState_ = nullptr;
  std::optional<std::string> unreadText_;  // the sentence it shows
  QPushButton* newSearch_;
  RefusalNote* newSearchRefusal_;
  SaveObservation saves_;
};

// One row of the list: title, "off" for a switched-off search, and the subtitle.
class SearchRow : public QWidget {
  Q_OBJECT
 public:
  SearchRow(std::shared_ptr<SearchQuery> search, std::function<void()> select, std::function<void()> remove,
            QWidget* parent = nullptr);
  const std::shared_ptr<SearchQuery>& search() const { return search_; }
  QString title() const;
  QString subtitle() const;
  bool showsOff() const;
  void setSelected(bool selected);
  bool isSelected() const;
  // What the context menu's "Delete" does.
  void triggerDelete() { remove_(); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::shared_ptr<SearchQuery> search_;
  std::function<void()> select_;
  std::function<void()> remove_;
  SelectableRow* background_;
  QLabel* title_;
  QLabel* off_;
  QLabel* subtitle_;
};

// ---- the run history ----

// One run of the history as the panel shows it: the texts are made on the reader's worker.
struct SearchRunLine {
  QString started;
  QString status;
  std::vector<QString> notes;

  friend bool operator==(const SearchRunLine&, const SearchRunLine&) = default;
};

// The rows of the history: one per run, the start time as its display text.
class SearchRunsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { statusRole = Qt::UserRole + 1, notesRole };

  using QAbstractListModel::QAbstractListModel;
  // Takes the new rows; rows equal to the shown ones change nothing.
  void setLines(std::vector<SearchRunLine> lines);
  const std::vector<SearchRunLine>& lines() const { return lines_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // The rows are handed to the view a screenful at a time, as it scrolls to the end: a year
  // of runs would otherwise have every row's wrapped notes measured when the search is chosen.
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  static constexpr std::size_t rowsAtOnce = 40;

 private:
  std::vector<SearchRunLine> lines_;
  std::size_t shown_ = 0;
};

// The runs that did work for one search, newest first, each with its counters and notes.
// The runs are read and their texts made on a worker; the GUI thread only takes the rows,
// and the list paints the ones on screen.
class SearchRunsPanel : public QWidget {
  Q_OBJECT
 public:
  SearchRunsPanel(AppModel& model, std::optional<UUID> searchID, QWidget* parent = nullptr);
  ~SearchRunsPanel() override;

  // Reads the history again; a read asked for while one runs follows it.
  void refresh();
  // Whether the first read has arrived (before it, neither the list nor "No Runs Yet" shows).
  bool isLoaded() const { return loaded_; }
  const std::vector<SearchRunEntry>& entries() const { return read_->entries; }
  // The texts of each row: start time, status line, then one line per note.
  std::vector<std::vector<QString>> rowTexts() const;
  bool showsEmptyState() const;
  QListView* listView() const { return list_; }
  // Stands in the history's place while its first read failed, with the store's sentence.
  static constexpr const char* unreadTitle = "Can't Read the Run History";
  ContentUnavailable* unreadState() const { return unreadState_; }

 signals:
  // A read arrived and is shown.
  void loaded();

 private:
  struct Read {
    std::vector<SearchRunEntry> entries;
    std::vector<SearchRunLine> lines;
  };
  void arrive(std::shared_ptr<const Read> read);
  void showUnread(const std::string& sentence);

  AppModel& model_;
  std::optional<UUID> searchID_;
  std::shared_ptr<SearchRunHistory> reader_;
  bool reading_ = false;
  bool readAgain_ = false;
  bool loaded_ = false;
  // The last read, shared with the worker's result rather than copied.
  std::shared_ptr<const Read> read_ = std::make_shared<const Read>();
  SearchRunsModel* rows_;
  QStackedWidget* stack_;
  QListView* list_;
  ContentUnavailable* unreadState_ = nullptr;
  SaveObservation saves_;
};

// ---- the form ----

// The detail column of the Searches page: the selected search's form, or "No Selection".
class SearchDetail : public QWidget {
  Q_OBJECT
 public:
  using PortalLister = std::function<std::vector<Portal>()>;
  // How the place sheet is made; tests give their own (no real address search).
  using SheetFactory = std::function<PlaceSheet*(std::optional<SearchPlace> editing, std::vector<SearchPlace> existing,
                                                 std::function<void(const SearchPlace&)> onSave, QWidget* parent)>;

  explicit SearchDetail(AppModel& model, PortalLister portals = {}, SheetFactory sheets = {},
                        QWidget* parent = nullptr);
  ~SearchDetail() override;

  // The search named by the selection, or none.
  std::shared_ptr<SearchQuery> query() const { return query_; }
  // The job titles as the field holds them (as typed: blank lines and spaces stay).
  std::string termText() const;
  const std::optional<PersistentIdentifier>& loadedFor() const { return loadedFor_; }

  // The write paths, as the controls use them.
  void setTermText(const std::string& text);
  void savePlace(const SearchPlace& place);
  void removePlace(const SearchPlace& place);
  void movePlaces(const std::vector<std::size_t>& from, std::size_t to);

  // The widgets, for tests and tools.
  QPushButton* runHistoryButton() const { return runHistory_; }
  QWidget* inspector() const { return inspector_; }
  SearchRunsPanel* runsPanel() const { return runsPanel_; }
  FormSection* locationsSection() const { return locations_; }
  FormSection* portalsSection() const { return portalsSection_; }
  QPlainTextEdit* termsField() const { return terms_; }
  PlaceSheet* placeSheet() const { return sheet_; }
  bool showsNoSelection() const;
  // Stands in the form's place while the selected search cannot be read.
  static constexpr const char* unreadTitle = "Can't Read This Search";
  ContentUnavailable* unreadPage() const { return unreadPage_; }
  // The rows of the Locations section: name, radius text.
  std::vector<std::pair<QString, QString>> placeRows() const;
  // The rows of the Portals section: display name, state word (empty list when none).
  std::vector<std::pair<QString, QString>> portalRows() const;

 protected:
  // The page background and the bar's icon follow the appearance of the moment.
  void changeEvent(QEvent* event) override;

 private:
  void selectionChanged();
  void applyAppearance();
  void load();
  void buildForm();
  void refreshPlaces();
  QListWidget* placesList() const;
  void refreshPortals();
  // The line under the portals, for the search as it is now.
  void refreshPortalsLine();
  void refreshTitle();
  void refreshInspector();
  void showPlaceSheet();
  void storeSaved(const StoreSaved& notice);
  // Every field shows what is saved now, but for typing in progress, which stays and is said.
  void reloadFields();

  AppModel& model_;
  PortalLister portals_;
  SheetFactory sheets_;
  std::shared_ptr<SearchQuery> query_;
  // Why the selected search is not shown: the store's sentence, while it cannot be read.
  std::optional<std::string> unread_;
  ContentUnavailable* unreadPage_ = nullptr;
  std::string termText_;
  std::optional<PersistentIdentifier> loadedFor_;
  bool applyingAppearance_ = false;

  QLabel* title_;
  QPushButton* runHistory_ = nullptr;
  QStackedWidget* stack_;
  QScrollArea* formArea_;
  QWidget* form_ = nullptr;
  QPlainTextEdit* terms_ = nullptr;
  FormSection* locations_ = nullptr;
  QVBoxLayout* placeRows_ = nullptr;
  // The places the rows show, as the record held them when they were made.
  std::optional<std::vector<SearchPlace>> shownPlaces_;
  FormSection* portalsSection_ = nullptr;
  QVBoxLayout* portalRows_ = nullptr;
  QLabel* portalsLine_ = nullptr;
  // The folder names of the portals the rows show.
  std::vector<std::string> shownPortals_;
  QWidget* inspector_;
  QVBoxLayout* inspectorLayout_;
  SearchRunsPanel* runsPanel_ = nullptr;
  QPointer<PlaceSheet> sheet_;
  SaveObservation saves_;
  // The form's fields bound to the search.
  std::vector<QPointer<BoundField>> fields_;
};

// ---- template ----

template <typename T>
std::vector<T> SearchRules::moved(const std::vector<T>& items, std::vector<std::size_t> from, std::size_t to) {
  std::vector<T> picked;
  std::vector<T> rest;
  std::size_t insertAt = 0;
  std::vector<bool> isPicked(items.size(), false);
  for (auto offset : from) {
    if (offset < items.size()) isPicked[offset] = true;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (isPicked[i]) {
      picked.push_back(items[i]);
    } else {
      if (i < to) ++insertAt;
      rest.push_back(items[i]);
    }
  }
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(insertAt), picked.begin(), picked.end());
  return rest;
}

}  // namespace korvani
