#pragma once

// The profile field editor: the documents panel at the top of one scrolling column and,
// below it, the profile's identity fields and its seven lists (languages, primary and
// secondary skills, experience, education, career goals, deal-breakers). The lists are
// edited as rows of their own, loaded from the profile whenever it is rebuilt and written
// back whole, in their normalised line form, on every change.

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Views/Common/EditableBinding.h"
#include "Korvani/Store/Models.h"
#include "Korvani/UI/Brand.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Rules/ProfileEntry.h"
#include "KorvaniKit/Foundation/UUID.h"

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QGraphicsOpacityEffect;

namespace korvani {

class ProfilePage;
class FlowLayout;

namespace profileui {
class StyledText;
class SymbolButton;
}  // namespace profileui

// One editable line of a plain text list.
struct TextEntry {
  UUID id;
  std::string text;

  TextEntry() = default;
  explicit TextEntry(std::string entryText) : text(std::move(entryText)) {}
  friend bool operator==(const TextEntry&, const TextEntry&) = default;
};

// The editor's seven row lists, in the order they are loaded and written back.
enum class ProfileList { languages, primarySkills, secondarySkills, roles, studies, careerGoals, dealBreakers };
const std::array<ProfileList, 7>& allProfileLists();
// How many text fields a row of the list has (1 to 3).
int columnCount(ProfileList list);

// Names one focusable text field of the editor: an identity field, or field `column`
// (from 0, left to right) of the row `id`.
struct ProfileFieldKey {
  enum class Kind { name, headline, location, entry };
  Kind kind = Kind::name;
  UUID id;
  int column = 0;

  static ProfileFieldKey name() { return {Kind::name, UUID(), 0}; }
  static ProfileFieldKey headline() { return {Kind::headline, UUID(), 0}; }
  static ProfileFieldKey location() { return {Kind::location, UUID(), 0}; }
  static ProfileFieldKey entry(UUID id, int column) { return {Kind::entry, id, column}; }

  friend bool operator==(const ProfileFieldKey& a, const ProfileFieldKey& b) {
    if (a.kind != b.kind) return false;
    return a.kind != Kind::entry || (a.id == b.id && a.column == b.column);
  }
};

}  // namespace korvani

template <>
struct std::hash<korvani::ProfileFieldKey> {
  std::size_t operator()(const korvani::ProfileFieldKey& key) const noexcept;
};

namespace korvani {

// The editor's rows and their write-back, free of widgets. Every change of a list that
// leaves it different from before writes that whole list to the profile at once; loading
// writes nothing, so showing the profile never changes it. Nothing is written once
// `isEditable` says the app is quitting.
class ProfileEditorState {
 public:
  using Target = std::function<std::shared_ptr<Profile>()>;
  using Editable = std::function<bool()>;

  ProfileEditorState(Target target, Editable isEditable);

  // Called after each write-back that reached the profile.
  void setOnWrite(std::function<void(ProfileList)> onWrite) { onWrite_ = std::move(onWrite); }

  // Replaces every list with rows made from the profile's lines (fresh ids, nothing
  // skipped or trimmed); writes nothing back.
  void fill(const Profile& profile);

  const std::vector<ProfileEntry::Language>& languages() const { return languages_; }
  const std::vector<ProfileEntry::Role>& roles() const { return roles_; }
  const std::vector<ProfileEntry::Study>& studies() const { return studies_; }
  // The rows of a plain text list (primary and secondary skills, goals, deal-breakers).
  const std::vector<TextEntry>& textEntries(ProfileList list) const;

  std::size_t count(ProfileList list) const;
  std::vector<UUID> ids(ProfileList list) const;
  // The text of one field; none for an unknown row or column.
  std::optional<std::string> field(ProfileList list, const UUID& id, int column) const;

  void setField(ProfileList list, const UUID& id, int column, std::string text);
  // Appends a blank row and returns its id.
  UUID add(ProfileList list);
  // The list a row is in, the fields of a row (by column), and the first row with these fields.
  std::optional<ProfileList> listOf(const UUID& id) const;
  std::vector<std::string> row(ProfileList list, const UUID& id) const;
  std::optional<UUID> find(ProfileList list, const std::vector<std::string>& fields) const;
  // Puts a row with these fields in at `index` (at the end past it) and returns its id.
  UUID restore(ProfileList list, std::size_t index, const std::vector<std::string>& fields);
  // Removes every row with this id.
  void remove(ProfileList list, const UUID& id);

  // A plain list's stored form: each text with spaces and tabs trimmed from both ends,
  // rows left empty dropped.
  static std::vector<std::string> lines(const std::vector<TextEntry>& entries);
  // The stored form of any list (entry lists: each row's line, empty lines dropped).
  std::vector<std::string> storedForm(ProfileList list) const;
  // The profile field a list is stored in.
  static const std::vector<std::string>& profileLines(const Profile& profile, ProfileList list);
  static void assign(Profile& profile, ProfileList list, std::vector<std::string> lines);

  // Writes the list's stored form into the profile (unless quitting); no save, and
  // `updatedAt` stays.
  void writeBack(ProfileList list);

 private:
  template <typename F>
  decltype(auto) visit(ProfileList list, F&& f);
  template <typename F>
  decltype(auto) visit(ProfileList list, F&& f) const;
  template <typename F>
  void change(ProfileList list, F&& mutate);

  Target target_;
  Editable isEditable_;
  std::function<void(ProfileList)> onWrite_;
  std::vector<ProfileEntry::Language> languages_;
  std::vector<TextEntry> primarySkills_;
  std::vector<TextEntry> secondarySkills_;
  std::vector<ProfileEntry::Role> roles_;
  std::vector<ProfileEntry::Study> studies_;
  std::vector<TextEntry> careerGoals_;
  std::vector<TextEntry> dealBreakers_;
};

// The editor's building blocks.
namespace ProfileEditorBlocks {

// A transparent area that runs `action` on a single click on itself (not on a child that
// takes the click), with the text cursor over it.
class ClickTarget : public QWidget {
  Q_OBJECT
 public:
  explicit ClickTarget(std::function<void()> action, QWidget* parent = nullptr);
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  void click() const {
    if (action_) action_();
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void()> action_;
};

// A titled section: header row (title, add button when both title and action are given),
// the content, then the note.
class EntrySection : public QWidget {
  Q_OBJECT
 public:
  EntrySection(const QString& title, std::optional<QString> note, std::optional<QString> addTitle,
               std::function<void()> onAdd, QWidget* content, QWidget* parent = nullptr);

  profileui::SymbolButton* addButton() const { return addButton_; }
  QWidget* noteLabel() const { return note_; }
  QWidget* content() const { return content_; }
  QString title() const;

 private:
  profileui::StyledText* title_;
  profileui::SymbolButton* addButton_ = nullptr;
  QWidget* content_;
  QWidget* note_ = nullptr;
};

struct HeaderColumn {
  QString title;
  std::optional<int> width;
};

// The captions above a list's rows; a column without a width takes the rest.
class ColumnHeader : public QWidget {
  Q_OBJECT
 public:
  explicit ColumnHeader(std::vector<HeaderColumn> columns, QWidget* parent = nullptr);
  const std::vector<HeaderColumn>& columns() const { return columns_; }

 private:
  std::vector<HeaderColumn> columns_;
};

// Paints the card look: card fill, 10-point rounded corners, a 1-point line inside.
void paintCardChrome(QWidget* widget);

// One row card: its cells side by side, a click on the card outside its controls runs
// `onTap`, and a remove button fades in at the trailing edge while the pointer is over it.
class EntryCard : public ClickTarget {
  Q_OBJECT
 public:
  EntryCard(int padding, std::function<void()> onTap, std::function<void()> onRemove, QWidget* parent = nullptr);

  // Where the caller puts the cells.
  QHBoxLayout* cellLayout() const { return cells_; }
  bool isHovered() const { return isHovered_; }
  void setHovered(bool hovered);
  QAbstractButton* removeButton() const;
  // Whether the remove button is on screen (or fading in).
  bool showsRemoveButton() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void placeRemove();

  int padding_;
  QHBoxLayout* cells_;
  QWidget* remove_;
  QAbstractButton* removeButton_;
  QGraphicsOpacityEffect* fade_;
  bool isHovered_ = false;
};

// The pop-up list of language levels beside a level field; choosing one replaces the level.
class LevelMenu : public QToolButton {
  Q_OBJECT
 public:
  explicit LevelMenu(std::function<void(const std::string&)> choose, QWidget* parent = nullptr);
  // What picking the level at `index` of the list does.
  void pick(std::size_t index);

 private:
  std::function<void(const std::string&)> choose_;
};

// The grey line of an empty section.
QWidget* emptyHint(const QString& text, QWidget* parent = nullptr);

// A borderless text field laid out on the vertical axis: long text wraps and the field
// grows taller. Return does not add a line.
class GrowingTextField : public QPlainTextEdit {
  Q_OBJECT
 public:
  GrowingTextField(const QString& placeholder, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return toPlainText(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void textEdited(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitHeight();
  bool settingText_ = false;
};

}  // namespace ProfileEditorBlocks

// The profile editor (the Profile page's detail column).
class ProfileDetail : public QWidget {
  Q_OBJECT
 public:
  using FieldKey = ProfileFieldKey;

  explicit ProfileDetail(AppModel& model, QWidget* parent = nullptr);
  ~ProfileDetail() override;

  // Reads the store again: switches between the documents-only and the full form and
  // reloads the rows when the profile was rebuilt (its `updatedAt` moved).
  void refresh();

  const ProfileEditorState& state() const { return state_; }
  ProfilePage* documentsPanel() const { return page_; }
  bool showsSections() const;

  // The actions of the section controls.
  void add(ProfileList list);
  void remove(ProfileList list, const UUID& id);
  void tap(const UUID& id);

  // Focus: the key of the field that has the keyboard focus, and putting the caret in a field.
  std::optional<FieldKey> focused() const;
  void setFocused(const std::optional<FieldKey>& key);

  // For tests and tools.
  QWidget* field(const FieldKey& key) const;
  QWidget* cell(const FieldKey& key) const;
  ProfileEditorBlocks::EntrySection* section(ProfileList list) const;
  ProfileEditorBlocks::EntrySection* identitySection() const { return identity_; }
  QWidget* identityCard(const FieldKey& key) const;
  ProfileEditorBlocks::EntryCard* card(ProfileList list, const UUID& id) const;
  bool showsHeader(ProfileList list) const;
  bool showsHint(ProfileList list) const;
  QScrollArea* scrollArea() const { return scroll_; }
  // The scroll position the column is moving to (or sits at).
  int scrollTarget() const { return scrollTarget_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct ListView {
    ProfileList list;
    ProfileEditorBlocks::EntrySection* section = nullptr;
    QWidget* header = nullptr;
    QWidget* rows = nullptr;
    QLayout* rowsLayout = nullptr;
    QWidget* hint = nullptr;
    std::map<std::string, ProfileEditorBlocks::EntryCard*> cards;
  };

  void buildSections();
  QWidget* identityRow(const QString& title, const FieldKey& key, const QString& prompt,
                       std::function<std::string(const Profile&)> read,
                       std::function<void(Profile&, std::string)> write);
  ListView& view(ProfileList list);
  const ListView* findView(ProfileList list) const;
  void rebuild(ProfileList list);
  void rebuildAll();
  QWidget* makeCell(const FieldKey& key, std::optional<int> width, bool fills, QWidget* content, QWidget* parent);
  QWidget* makeField(ProfileList list, const UUID& id, int column, const QString& title, const QString& prompt,
                     bool multiLine, QWidget* parent);
  QWidget* makeRow(ProfileList list, const UUID& id, QWidget* parent);
  void pendingCountChanged();
  void forgetCard(ProfileList list, const std::string& idText);
  // The row field with the keyboard, as the rows are loaded again.
  struct Caret {
    ProfileList list;
    std::size_t index;
    std::vector<std::string> fields;
    int column;
    int position;
    bool typed;  // the user typed in the row since it was loaded
  };
  std::optional<Caret> caretInRow() const;
  // After a reload: the caret goes back into the same entry where it was loaded again; an
  // entry the user was typing in that the new content lacks stays, beside it, and is said.
  void putBack(const Caret& caret);

  AppModel& model_;
  ProfileEditorState state_;
  std::shared_ptr<Profile> current_;
  std::optional<Instant> loadedAt_;
  QScrollArea* scroll_;
  ProfilePage* page_;
  QWidget* sections_;
  ProfileEditorBlocks::EntrySection* identity_ = nullptr;
  std::map<int, QWidget*> identityCards_;
  std::vector<QLineEdit*> identityFields_;
  // The identity fields' ties to the profile, told of every save.
  std::vector<QPointer<BoundField>> identityBindings_;
  std::vector<ListView> views_;
  std::unordered_map<FieldKey, QWidget*> fields_;
  std::unordered_map<FieldKey, QWidget*> cells_;
  // Row fields typed in since the rows were last loaded.
  std::unordered_set<FieldKey> edited_;
  // Says that the profile changed while the user typed in a row, and that the row stayed.
  QLabel* keptNote_ = nullptr;
  std::size_t pendingCount_ = 0;
  int scrollTarget_ = 0;
  SaveObservation saves_;
};

}  // namespace korvani
