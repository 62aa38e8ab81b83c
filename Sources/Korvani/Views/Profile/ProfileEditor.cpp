/*
 * Builds the profile's editing column and keeps it in step with the store. The constructor makes
 * the fixed widgets once; rows of the seven lists come and go later through rebuild(), which
 * matches cards to the ids held in the editor state. A keystroke goes from a field to the state or
 * to an identity binding, and from there to the profile. News comes back through refresh(), which
 * decides whether the rows must be loaded again and carries the caret across. The maps from field
 * keys to widgets are shared by building, focus and removal, so they must change together with the
 * cards.
 */
#include "Korvani/Views/Profile/ProfileEditor.h"

#include <algorithm>
#include <set>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "Korvani/UI/PlainText.h"
#include "Korvani/Views/Common/ChangedMeanwhileNote.h"
#include "Korvani/Views/Common/EditableBinding.h"
#include "Korvani/Views/Common/Chips.h"
#include "Korvani/Views/Common/ToneLabel.h"
#include "Korvani/Views/Profile/ProfileView.h"
#include "Korvani/Views/Profile/ProfileViewParts.h"

namespace korvani {

using namespace ProfileEditorBlocks;
using profileui::StyledText;

namespace {

// Text fields of the editor are drawn without a bezel on the card behind them.
void makePlain(QWidget* field) {
  // Base is the palette role text widgets fill their background from, so it has to be clear as
  // well as the automatic fill being off. The colour is resolved against the field itself.
  QPalette palette = field->palette();
  palette.setColor(QPalette::Base, SystemColor::clear.resolve(field));
  field->setPalette(palette);
  field->setAutoFillBackground(false);
}

QLineEdit* lineField(const QString& title, const QString& prompt, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setFrame(false);
  field->setPlaceholderText(prompt);
  // The placeholder vanishes once there is text and the visible captions are separate widgets, so
  // the field carries its title itself for screen readers.
  field->setAccessibleName(title);
  field->setTextMargins(0, 0, 0, 0);
  makePlain(field);
  return field;
}

// The widest a skill chip gets: a longer skill scrolls inside its field, whole in its
// tooltip, so one long entry cannot widen the editor's column past its window.
constexpr int widestChip = 240;

// A chip is as wide as its text (the word "Skill" while empty), never under 24 points.
void fitChip(QLineEdit* field) {
  const QString shown = field->text().isEmpty() ? QString("Skill") : field->text();
  const int text = field->fontMetrics().horizontalAdvance(shown);
  // The 6 is added after the lower bound: a text 10 wide gives a field of 30, and one of 300 would
  // need 306 and is cut to 240. The tooltip below appears only in the cut case, so a text of 234,
  // which fits exactly, gets none.
  field->setFixedWidth(std::min(std::max(24, text) + 6, widestChip));
  field->setToolTip(text + 6 > widestChip ? PlainText::toolTip(field->text()) : QString());
}

// The card behind an identity field.
class IdentityCard : public ClickTarget {
 public:
  using ClickTarget::ClickTarget;

 protected:
  void paintEvent(QPaintEvent*) override { paintCardChrome(this); }
};

}  // namespace

// The two functions given to state_ look at current_ and model_ when they are called, so a profile
// swapped in by refresh() needs no new wiring. current_ is declared after state_ and does not
// exist yet while state_ is being constructed, so the first function must not be called that
// early.
ProfileDetail::ProfileDetail(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_([this] { return current_; }, [this] { return isEditable(model_); }) {
  state_.setOnWrite([](ProfileList) { ProfileNotices::shared().announce(); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The column follows the viewport's width and cannot be scrolled sideways, so whatever is wider
  // than the viewport would be out of reach.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_);

  auto* column = new QWidget;
  column->setAutoFillBackground(false);
  profileui::gridArea(column, "profile-editor", 20);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(32);
  page_ = new ProfilePage(model_, false, ProfileDocumentsController::Services::standard(), column);
  page_->setObjectName("profile-documents");
  layout->addWidget(page_);
  sections_ = new QWidget(column);
  auto* sectionLayout = new QVBoxLayout(sections_);
  sectionLayout->setContentsMargins(0, 0, 0, 0);
  sectionLayout->setSpacing(32);
  layout->addWidget(sections_);
  // Takes the spare height when the content is shorter than the window, so the panel and sections
  // stay at the top instead of spreading out.
  layout->addStretch(1);
  scroll_->setWidget(column);
  // The scroll area fills what it holds with the window colour; the editor's own page
  // colour, painted below, must show through.
  column->setAutoFillBackground(false);
  // Must come before refresh(), which shows, hides and fills widgets that are made here.
  buildSections();

  // The documents already waiting count as seen: only a rise above this number scrolls the column.
  pendingCount_ = model_.pendingProfileDocuments().size();
  connect(&model_, &AppModel::pendingProfileDocumentsChanged, this, &ProfileDetail::pendingCountChanged);
  connect(&ProfileNotices::shared(), &ProfileNotices::profileChanged, this, &ProfileDetail::refresh);
  // The observer can be called while the editor is going away; the guarded pointer turns such a
  // call into nothing.
  QPointer<ProfileDetail> guard(this);
  saves_ = model_.container()->observeSaves([guard](const StoreSaved&) {
    if (guard) guard->refresh();
  });
  refresh();
}

ProfileDetail::~ProfileDetail() = default;

void ProfileDetail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Brand::editorPage.resolve(this));
}

// Asks relative to this widget, so the answer is right even while the editor itself is not on
// screen.
bool ProfileDetail::showsSections() const { return sections_->isVisibleTo(this); }

// ---- building ----

QWidget* ProfileDetail::makeCell(const FieldKey& key, std::optional<int> width, bool fills, QWidget* content,
                                 QWidget* parent) {
  // The cell is a click area around the field: a click on the margin above or below it moves the
  // focus into the field. The key is copied and looked up at click time, so the cell holds no
  // pointer to the field.
  auto* cell = new ClickTarget([this, key] { setFocused(key); }, parent);
  auto* layout = new QVBoxLayout(cell);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->setSpacing(0);
  content->setParent(cell);
  layout->addWidget(content);
  // A given width wins over `fills`. With neither, the cell stays at the size its content asks
  // for, which lets a chip follow the width fitChip() sets.
  if (width) {
    cell->setFixedWidth(*width);
  } else if (fills) {
    cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  } else {
    cell->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  }
  cells_[key] = cell;
  return cell;
}

QWidget* ProfileDetail::identityRow(const QString& title, const FieldKey& key, const QString& prompt,
                                    std::function<std::string(const Profile&)> read,
                                    std::function<void(Profile&, std::string)> write) {
  // Made without a parent; the row's layout takes it in further down, which also hands over its
  // ownership.
  auto* card = new IdentityCard([this, key] { setFocused(key); });
  auto* layout = new QHBoxLayout(card);
  layout->setContentsMargins(12, 0, 12, 0);
  layout->setSpacing(12);
  auto* label = new StyledText(title, TextStyle::body, SystemColor::secondary, card);
  label->setFixedWidth(88);
  // Lets a click on the caption through to the card, whose action puts the focus in the field.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(label);
  auto* field = lineField(title, prompt, card);
  // Both functions go through current_ on each call rather than holding a profile. Without a
  // profile the field reads as empty and a write is dropped; otherwise the write changes the
  // profile and then announces it.
  Binding<std::string> binding(
      [this, read] { return current_ ? read(*current_) : std::string(); },
      [this, write](const std::string& value) {
        if (!current_) return;
        write(*current_, value);
        ProfileNotices::shared().announce();
      });
  auto* bound = bindControl(field, binding.whileEditable(model_));
  fields_[key] = field;
  layout->addWidget(makeCell(key, std::nullopt, true, field, card), 1);
  identityFields_.push_back(field);
  identityBindings_.push_back(bound);
  // The kind alone is enough as a key, as each identity field has a kind of its own;
  // identityCard() looks it up the same way.
  identityCards_[static_cast<int>(key.kind)] = card;
  // The card, and below it what is said when the profile changed while the user typed here.
  auto* row = new QWidget;
  auto* rowLayout = new QVBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(4);
  rowLayout->addWidget(card);
  // The title in lower case serves as the noun: "Headline" gives "its headline is now" followed by
  // the saved text, and the object name "profile-headline-changed".
  auto* note = new ChangedMeanwhileNote(bound, [noun = title.toLower()](const QString& saved) {
    return "Your profile changed meanwhile: its " + noun + " is now " + saved + ".";
  }, row);
  note->setObjectName("profile-" + title.toLower() + "-changed");
  rowLayout->addWidget(note);
  return row;
}

void ProfileDetail::buildSections() {
  // The cast is unchecked and relies on the constructor having given sections_ a QVBoxLayout.
  auto* layout = static_cast<QVBoxLayout*>(sections_->layout());
  auto* kept = new ToneLabel(QString(), TextStyle::caption, Brand::amber, sections_);
  kept->setObjectName("profile-changed-meanwhile");
  kept->setWordWrap(true);
  // Hidden until putBack() keeps an entry, and hidden again at the next reload of the rows.
  kept->hide();
  keptNote_ = kept;
  layout->addWidget(kept);

  auto* identityContent = new QWidget;
  auto* identityColumn = new QVBoxLayout(identityContent);
  identityColumn->setContentsMargins(0, 0, 0, 0);
  identityColumn->setSpacing(8);
  identityColumn->addWidget(identityRow(
      "Name", FieldKey::name(), "Your name", [](const Profile& p) { return p.name(); },
      [](Profile& p, std::string v) { p.setName(std::move(v)); }));
  identityColumn->addWidget(identityRow(
      "Headline", FieldKey::headline(), "What you do, in a line", [](const Profile& p) { return p.headline(); },
      [](Profile& p, std::string v) { p.setHeadline(std::move(v)); }));
  identityColumn->addWidget(identityRow(
      "Location", FieldKey::location(), "City, or remote", [](const Profile& p) { return p.location(); },
      [](Profile& p, std::string v) { p.setLocation(std::move(v)); }));
  identity_ = new EntrySection("Identity", std::nullopt, std::nullopt, nullptr, identityContent, sections_);
  layout->addWidget(identity_);

  // What differs between the list sections. No columns means no caption row. Fixed column widths
  // here (160, 168, 56) must equal the cell widths in makeRow(), or the captions no longer line up
  // with the fields.
  struct Plan {
    ProfileList list;
    const char* title;
    std::optional<QString> note;
    const char* addTitle;
    const char* hint;
    std::vector<HeaderColumn> columns;
  };
  // The order here is the order on screen. Each list needs an entry: for one left out, view()
  // would fall back to the first, and its rows would land among the languages.
  const std::vector<Plan> plans = {
      {ProfileList::languages, "Languages",
       QString("Level as your CV words it. An undeclared language a posting requires is a hard fail; a declared one "
               "at a lower level is only flagged."),
       "Add Language", "No languages yet.", {{"Language", std::nullopt}, {"Level", 160}}},
      {ProfileList::primarySkills, "Primary skills", std::nullopt, "Add Skill", "No skills yet.", {}},
      {ProfileList::secondarySkills, "Secondary skills", std::nullopt, "Add Skill", "No skills yet.", {}},
      {ProfileList::roles, "Experience", std::nullopt, "Add Role", "No roles yet.",
       {{"Role", std::nullopt}, {"Company", std::nullopt}, {"Dates", 168}}},
      {ProfileList::studies, "Education", std::nullopt, "Add Education", "No education yet.",
       {{"Degree", std::nullopt}, {"School", std::nullopt}, {"Year", 56}}},
      {ProfileList::careerGoals, "Career goals", std::nullopt, "Add Goal", "None yet.", {}},
      {ProfileList::dealBreakers, "Deal-breakers", std::nullopt, "Add Deal-breaker", "None yet.", {}},
  };
  for (const auto& plan : plans) {
    ListView v;
    v.list = plan.list;
    auto* content = new QWidget;
    const bool chips = plan.list == ProfileList::primarySkills || plan.list == ProfileList::secondarySkills;
    // Skills wrap as chips in one flow layout that also holds the hint. The other lists stack
    // their cards in a container of their own, so the captions and the hint stay out of the way
    // when rows are laid out again.
    if (chips) {
      auto* flow = new FlowLayout(8, content);
      flow->setContentsMargins(0, 0, 0, 0);
      v.rows = content;
      v.rowsLayout = flow;
      v.hint = emptyHint(plan.hint, content);
      flow->addWidget(v.hint);
    } else {
      auto* column = new QVBoxLayout(content);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(8);
      if (!plan.columns.empty()) {
        v.header = new ColumnHeader(plan.columns, content);
        column->addWidget(v.header);
      }
      v.rows = new QWidget(content);
      auto* rows = new QVBoxLayout(v.rows);
      rows->setContentsMargins(0, 0, 0, 0);
      rows->setSpacing(8);
      v.rowsLayout = rows;
      column->addWidget(v.rows);
      v.hint = emptyHint(plan.hint, content);
      column->addWidget(v.hint);
    }
    // Copied because the button's action outlives `plans`, which ends with this function.
    const ProfileList list = plan.list;
    v.section = new EntrySection(plan.title, plan.note, QString(plan.addTitle), [this, list] { add(list); }, content,
                                 sections_);
    layout->addWidget(v.section);
    // views_ grows only here. Other methods hold references into it while they create or drop
    // rows, and adding a view later could leave those dangling.
    views_.push_back(std::move(v));
  }
}

ProfileDetail::ListView& ProfileDetail::view(ProfileList list) {
  for (auto& v : views_) {
    if (v.list == list) return v;
  }
  // Reached only for a list without a view, and valid only once buildSections() has run. Callers
  // that need to know whether a view exists use findView(), which returns null.
  return views_.front();
}

const ProfileDetail::ListView* ProfileDetail::findView(ProfileList list) const {
  for (const auto& v : views_) {
    if (v.list == list) return &v;
  }
  return nullptr;
}

QWidget* ProfileDetail::makeField(ProfileList list, const UUID& id, int column, const QString& title,
                                  const QString& prompt, bool multiLine, QWidget* parent) {
  // An unknown row or column gives an empty field. The text is put in before the edit signal is
  // connected, so loading it is not taken for typing.
  const QString text = QString::fromStdString(state_.field(list, id, column).value_or(std::string()));
  QWidget* field = nullptr;
  if (multiLine) {
    auto* edit = new GrowingTextField(prompt, parent);
    edit->setAccessibleName(title);
    edit->setText(text);
    makePlain(edit);
    connect(edit, &GrowingTextField::textEdited, this, [this, list, id, column](const QString& value) {
      edited_.insert(FieldKey::entry(id, column));
      state_.setField(list, id, column, value.toStdString());
    });
    field = edit;
  } else {
    auto* edit = lineField(title, prompt, parent);
    edit->setText(text);
    connect(edit, &QLineEdit::textEdited, this, [this, list, id, column](const QString& value) {
      // Marked before the state is told, because setField() can write to the profile and announce
      // it; a reload set off by that looks at edited_ to decide whether this row must be kept.
      edited_.insert(FieldKey::entry(id, column));
      state_.setField(list, id, column, value.toStdString());
    });
    field = edit;
  }
  // A plain pointer, so the entry has to be erased before the widget is deleted; forgetCard() does
  // that for rows.
  fields_[FieldKey::entry(id, column)] = field;
  return field;
}

QWidget* ProfileDetail::makeRow(ProfileList list, const UUID& id, QWidget* parent) {
  const bool chip = list == ProfileList::primarySkills || list == ProfileList::secondarySkills;
  // The callbacks hold the row's id, not its position, so they still mean the same row after
  // others are added or removed.
  auto* card = new EntryCard(
      chip ? 8 : 12, [this, id] { tap(id); }, [this, list, id] { remove(list, id); }, parent);
  auto* cells = card->cellLayout();
  auto key = [&](int column) { return FieldKey::entry(id, column); };
  switch (list) {
    case ProfileList::languages: {
      cells->addWidget(makeCell(key(0), std::nullopt, true,
                                makeField(list, id, 0, "Language", "Dutch", false, card), card),
                       1);
      auto* levelBox = new QWidget(card);
      auto* levelRow = new QHBoxLayout(levelBox);
      levelRow->setContentsMargins(0, 0, 0, 0);
      levelRow->setSpacing(4);
      // The cast holds because a field made with multiLine false is a QLineEdit.
      auto* level = static_cast<QLineEdit*>(makeField(list, id, 1, "Level", "Native", false, levelBox));
      levelRow->addWidget(level, 1);
      QPointer<QLineEdit> levelField(level);
      levelRow->addWidget(new LevelMenu(
          [this, list, id, levelField](const std::string& chosen) {
            // QLineEdit does not emit textEdited for setText(), so the chosen level has to be
            // given to the state separately on the next line.
            if (levelField) levelField->setText(QString::fromStdString(chosen));
            state_.setField(list, id, 1, chosen);
          },
          levelBox));
      cells->addWidget(makeCell(key(1), 160, false, levelBox, card));
      break;
    }
    case ProfileList::roles:
      cells->addWidget(makeCell(key(0), std::nullopt, true, makeField(list, id, 0, "Role", "Title", true, card), card),
                       1);
      cells->addWidget(
          makeCell(key(1), std::nullopt, true, makeField(list, id, 1, "Company", "Company", true, card), card), 1);
      cells->addWidget(makeCell(key(2), 168, false, makeField(list, id, 2, "Dates", "Mar 2024 to Present", true, card),
                                card));
      break;
    case ProfileList::studies:
      cells->addWidget(
          makeCell(key(0), std::nullopt, true, makeField(list, id, 0, "Degree", "Degree", true, card), card), 1);
      cells->addWidget(
          makeCell(key(1), std::nullopt, true, makeField(list, id, 1, "School", "School", true, card), card), 1);
      cells->addWidget(makeCell(key(2), 56, false, makeField(list, id, 2, "Year", "2023", false, card), card));
      break;
    case ProfileList::primarySkills:
    case ProfileList::secondarySkills: {
      auto* field = static_cast<QLineEdit*>(makeField(list, id, 0, "Skill", "Skill", false, card));
      // Sized once by hand, since the text was set before the connection below exists. That
      // connection uses textChanged, which also fires when the text is set by code, and it ends
      // with the field.
      fitChip(field);
      connect(field, &QLineEdit::textChanged, field, [field] { fitChip(field); });
      cells->addWidget(makeCell(key(0), std::nullopt, false, field, card));
      card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      break;
    }
    case ProfileList::careerGoals:
    case ProfileList::dealBreakers: {
      const bool goals = list == ProfileList::careerGoals;
      cells->addWidget(makeCell(key(0), std::nullopt, true,
                                makeField(list, id, 0, goals ? "Career goals" : "Deal-breakers",
                                          goals ? "What you want next" : "What rules a job out", true, card),
                                card),
                       1);
      break;
    }
  }
  // rebuild() finds the card again by this same text form of the id, and forgetCard() parses it
  // back.
  view(list).cards[id.string()] = card;
  return card;
}

void ProfileDetail::forgetCard(ProfileList list, const std::string& idText) {
  ListView& v = view(list);
  auto found = v.cards.find(idText);
  if (found == v.cards.end()) return;
  // Lookups go first: focused() walks through fields_ and calls into each widget, so a key left
  // behind would soon point at a deleted one.
  if (auto id = UUID::parse(idText)) {
    for (int column = 0; column < columnCount(list); ++column) {
      fields_.erase(FieldKey::entry(*id, column));
      cells_.erase(FieldKey::entry(*id, column));
    }
  }
  EntryCard* card = found->second;
  v.rowsLayout->removeWidget(card);
  // Removal may come from a button inside the card: delete it once that click is done.
  card->hide();
  card->deleteLater();
  v.cards.erase(found);
}

// Brings a list's cards in line with the state. With cards A, C, D and ids A, B, C, card D is
// dropped, B is made, and A, B, C are laid out in that order.
void ProfileDetail::rebuild(ProfileList list) {
  ListView& v = view(list);
  const std::vector<UUID> ids = state_.ids(list);
  std::set<std::string> current;
  for (const UUID& id : ids) current.insert(id.string());
  // Collected first because forgetCard() erases from v.cards, which must not happen to the entry
  // this loop stands on.
  std::vector<std::string> gone;
  for (const auto& [idText, card] : v.cards) {
    if (!current.contains(idText)) gone.push_back(idText);
  }
  for (const auto& idText : gone) forgetCard(list, idText);

  // Rows that stay keep their widgets (and the caret); new ones are made; all are laid
  // out again in list order.
  auto* flow = dynamic_cast<FlowLayout*>(v.rowsLayout);
  // In a chip list the hint shares the layout with the chips, so it is taken out and put back last
  // to stay behind them.
  if (flow != nullptr) flow->removeWidget(v.hint);
  for (const UUID& id : ids) {
    auto found = v.cards.find(id.string());
    // makeRow() adds the new card to v.cards itself; this method only places it.
    QWidget* row = found != v.cards.end() ? found->second : makeRow(list, id, v.rows);
    v.rowsLayout->removeWidget(row);
    v.rowsLayout->addWidget(row);
  }
  if (flow != nullptr) flow->addWidget(v.hint);

  const bool empty = ids.empty();
  if (v.header != nullptr) v.header->setVisible(!empty);
  v.hint->setVisible(empty);
}

void ProfileDetail::rebuildAll() {
  for (ProfileList list : allProfileLists()) rebuild(list);
}

// ---- state ----

void ProfileDetail::refresh() {
  // Three outcomes: a failed read leaves the form as it is, a missing profile hides the sections,
  // and a profile found is shown, with its rows loaded only if needed.
  const auto read = model_.readProfile();
  // A failed read is no deletion: the fields shown, and what the user typed into them, stay.
  // Before a profile was shown there is nothing to edit; the documents panel says why.
  if (read.failure) {
    if (!current_) sections_->hide();
    return;
  }
  const auto& profile = read.profile;
  if (!profile) {
    current_.reset();
    loadedAt_.reset();
    sections_->hide();
    return;
  }
  // Compares the pointers, not the contents, and has to happen before current_ is replaced on the
  // next line.
  const bool another = profile != current_;
  current_ = profile;
  sections_->show();
  // Identity fields are told on each successful read, even when the rows below are left alone. A
  // binding that is gone reads as null and is skipped.
  for (const auto& bound : identityBindings_) {
    if (bound) bound->saved();
  }
  // The rows are loaded again only when the profile was rebuilt (updatedAt moves only
  // then), so a write-back never reloads the rows it came from.
  if (another || !loadedAt_ || *loadedAt_ != profile->updatedAt()) {
    // Taken before anything is replaced: fill() gives the rows fresh ids and rebuildAll() drops
    // the old cards, after which neither the focused field nor its row could be found.
    const auto caret = caretInRow();
    loadedAt_ = profile->updatedAt();
    state_.fill(*profile);
    edited_.clear();
    rebuildAll();
    // Clears the message of an earlier reload; it must precede putBack(), which may show a new
    // one.
    keptNote_->hide();
    if (caret) putBack(*caret);
  }
}

std::optional<ProfileDetail::Caret> ProfileDetail::caretInRow() const {
  const auto key = focused();
  // Identity fields keep their widgets through a reload, so only the caret in a list row needs
  // carrying over.
  if (!key || key->kind != FieldKey::Kind::entry) return std::nullopt;
  const auto list = state_.listOf(key->id);
  if (!list) return std::nullopt;
  const auto ids = state_.ids(*list);
  const auto index = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), key->id) - ids.begin());
  // Any field of the row counts, not just the focused one: with the company typed and the caret
  // now in the dates, the whole role is still the user's unsettled entry.
  bool typed = false;
  for (int column = 0; column < columnCount(*list); ++column) typed |= edited_.contains(FieldKey::entry(key->id, column));
  int position = 0;
  const QWidget* widget = field(*key);
  if (const auto* line = qobject_cast<const QLineEdit*>(widget)) position = line->cursorPosition();
  if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget)) position = text->textCursor().position();
  return Caret{*list, index, state_.row(*list, key->id), key->column, position, typed};
}

// The ids have changed, so the old row is sought by its texts. If "Dutch" and "B2" were being
// typed at index 1 and the new content has no such row, they go back in at index 1 and the note
// names the languages section. A row that was not typed in and is no longer there is let go, and
// the caret with it.
void ProfileDetail::putBack(const Caret& caret) {
  auto id = state_.find(caret.list, caret.fields);
  if (!id && caret.typed && isEditable(model_)) {
    id = state_.restore(caret.list, caret.index, caret.fields);
    // Makes the restored row's widgets, without which there would be no field to focus below.
    rebuild(caret.list);
    // The reload has just emptied edited_; marking the row again lets it survive a further reload
    // too.
    edited_.insert(FieldKey::entry(*id, caret.column));
    const ListView* shown = findView(caret.list);
    const QString section = shown ? shown->section->title().toLower() : QString("this list");
    keptNote_->setText("Your profile changed meanwhile. The entry you were typing was kept beside what was saved in " +
                       section + ".");
    keptNote_->show();
  }
  if (!id) return;
  const FieldKey key = FieldKey::entry(*id, caret.column);
  setFocused(key);
  if (auto* line = qobject_cast<QLineEdit*>(field(key))) line->setCursorPosition(caret.position);
  if (auto* text = qobject_cast<QPlainTextEdit*>(field(key))) {
    QTextCursor cursor = text->textCursor();
    // QTextCursor refuses a position past the end, so it is capped: position 12 in a text of 9
    // characters becomes 9.
    cursor.setPosition(std::min(caret.position, static_cast<int>(text->toPlainText().size())));
    text->setTextCursor(cursor);
  }
}

// The order matters: the state makes the id, rebuild() makes the field for it, and only then is
// there something to focus.
void ProfileDetail::add(ProfileList list) {
  const UUID id = state_.add(list);
  rebuild(list);
  setFocused(FieldKey::entry(id, 0));
}

void ProfileDetail::remove(ProfileList list, const UUID& id) {
  // The card is not touched here; rebuild() notices that its id is gone from the state and drops
  // it.
  state_.remove(list, id);
  rebuild(list);
}

void ProfileDetail::tap(const UUID& id) { setFocused(FieldKey::entry(id, 0)); }

std::optional<ProfileDetail::FieldKey> ProfileDetail::focused() const {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return std::nullopt;
  for (const auto& [key, field] : fields_) {
    // The focus may sit in a child widget of a field, which counts as the field. Focus elsewhere
    // in the application gives no key.
    if (field == focus || field->isAncestorOf(focus)) return key;
  }
  return std::nullopt;
}

void ProfileDetail::setFocused(const std::optional<FieldKey>& key) {
  if (!key) {
    // Takes the focus away only if it is inside this editor, so another part of the window keeps
    // its own.
    if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && isAncestorOf(focus)) focus->clearFocus();
    return;
  }
  auto found = fields_.find(*key);
  // A key whose row has been removed is ignored and the focus stays where it is.
  if (found == fields_.end()) return;
  // With this reason a QLineEdit does not select all its text, as it does when reached by Tab, so
  // the next key typed does not replace the content.
  found->second->setFocus(Qt::OtherFocusReason);
}

void ProfileDetail::pendingCountChanged() {
  const std::size_t count = model_.pendingProfileDocuments().size();
  const bool rose = count > pendingCount_;
  // Stored before the early return so that falls are followed too: going from 3 to 2 does not
  // scroll, but the next rise to 3 does.
  pendingCount_ = count;
  if (!rose) return;
  // Bring the documents panel's top to the top of the column so the new file is seen.
  QWidget* column = scroll_->widget();
  // Measured within the column rather than the viewport, so it does not depend on the current
  // scroll position. With the column's top margin of 20, the laid-out panel gives 20.
  scrollTarget_ = std::max(0, page_->mapTo(column, QPoint(0, 0)).y());
  QScrollBar* bar = scroll_->verticalScrollBar();
  auto* animation = new QPropertyAnimation(bar, "value", this);
  animation->setDuration(250);
  animation->setStartValue(bar->value());
  animation->setEndValue(scrollTarget_);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  // The animation deletes itself when it ends; being a child of the editor, it also goes if the
  // editor is destroyed midway.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- for tests and tools ----

QWidget* ProfileDetail::field(const FieldKey& key) const {
  auto found = fields_.find(key);
  return found == fields_.end() ? nullptr : found->second;
}

QWidget* ProfileDetail::cell(const FieldKey& key) const {
  auto found = cells_.find(key);
  return found == cells_.end() ? nullptr : found->second;
}

EntrySection* ProfileDetail::section(ProfileList list) const {
  const ListView* v = findView(list);
  return v ? v->section : nullptr;
}

QWidget* ProfileDetail::identityCard(const FieldKey& key) const {
  auto found = identityCards_.find(static_cast<int>(key.kind));
  return found == identityCards_.end() ? nullptr : found->second;
}

EntryCard* ProfileDetail::card(ProfileList list, const UUID& id) const {
  const ListView* v = findView(list);
  if (!v) return nullptr;
  auto found = v->cards.find(id.string());
  return found == v->cards.end() ? nullptr : found->second;
}

bool ProfileDetail::showsHeader(ProfileList list) const {
  const ListView* v = findView(list);
  // Asked relative to the section, so the answer reflects what rebuild() set even while the
  // sections as a whole are hidden. Lists without captions have no header and answer no.
  return v && v->header != nullptr && v->header->isVisibleTo(v->section);
}

bool ProfileDetail::showsHint(ProfileList list) const {
  const ListView* v = findView(list);
  return v && v->hint->isVisibleTo(v->section);
}

}  // namespace korvani
