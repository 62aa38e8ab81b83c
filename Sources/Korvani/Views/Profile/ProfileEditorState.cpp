/*
 * Keeps the editor's rows for the profile lists and copies them back into the profile. Loading
 * parses the stored lines into rows; after that each edit of a row runs through change(), which
 * compares the list before and after and calls writeBack() only if it differs. writeBack() fetches
 * the profile anew, turns the rows into lines and then tells its listener. visit() picks the
 * vector for a list, so one piece of code serves rows with one, two or three columns.
 */
#include <algorithm>
#include <string_view>
#include <utility>

#include "Korvani/Views/Profile/ProfileEditor.h"

// Only an entry key mixes in the id and the column; keys of the other kinds hash by kind alone,
// whatever those two hold. In each step the multiplication comes before the xor, so the order of
// id and column counts.
std::size_t std::hash<korvani::ProfileFieldKey>::operator()(const korvani::ProfileFieldKey& key) const noexcept {
  std::size_t seed = static_cast<std::size_t>(key.kind);
  if (key.kind == korvani::ProfileFieldKey::Kind::entry) {
    seed = seed * 1000003u ^ std::hash<korvani::UUID>()(key.id);
    seed = seed * 1000003u ^ std::hash<int>()(key.column);
  }
  return seed;
}

namespace korvani {

namespace {

// The text fields of each row type, by column.
std::string* fieldOf(TextEntry& e, int column) { return column == 0 ? &e.text : nullptr; }
// Each overload turns a column number into the address of a member, so callers can read or write a
// field without knowing the row type. A column the type does not have gives nullptr, which callers
// must check. The columns have to agree with columnCount().
std::string* fieldOf(ProfileEntry::Language& e, int column) {
  switch (column) {
    case 0: return &e.name;
    case 1: return &e.level;
    default: return nullptr;
  }
}
std::string* fieldOf(ProfileEntry::Role& e, int column) {
  switch (column) {
    case 0: return &e.title;
    case 1: return &e.company;
    case 2: return &e.dates;
    default: return nullptr;
  }
}
std::string* fieldOf(ProfileEntry::Study& e, int column) {
  switch (column) {
    case 0: return &e.degree;
    case 1: return &e.school;
    case 2: return &e.year;
    default: return nullptr;
  }
}
// The const versions borrow the others. Those only take an address and change nothing in the row,
// and the result is const again.
const std::string* fieldOf(const TextEntry& e, int column) { return fieldOf(const_cast<TextEntry&>(e), column); }
const std::string* fieldOf(const ProfileEntry::Language& e, int column) {
  return fieldOf(const_cast<ProfileEntry::Language&>(e), column);
}
const std::string* fieldOf(const ProfileEntry::Role& e, int column) {
  return fieldOf(const_cast<ProfileEntry::Role&>(e), column);
}
const std::string* fieldOf(const ProfileEntry::Study& e, int column) {
  return fieldOf(const_cast<ProfileEntry::Study&>(e), column);
}

// Rows whose line is empty are left out: three rows with a blank line in the middle are stored as
// two lines, while all three stay in the editor.
template <typename E>
std::vector<std::string> entryLines(const std::vector<E>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    std::string line = entry.line();
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

std::vector<TextEntry> textRows(const std::vector<std::string>& lines) {
  std::vector<TextEntry> rows;
  rows.reserve(lines.size());
  for (const auto& line : lines) rows.emplace_back(line);
  return rows;
}

template <typename E>
std::vector<E> parsedRows(const std::vector<std::string>& lines) {
  std::vector<E> rows;
  rows.reserve(lines.size());
  for (const auto& line : lines) rows.push_back(E::fromLine(line));
  return rows;
}

}  // namespace

// listOf() searches in this order, and a list left out here would not be found by it.
const std::array<ProfileList, 7>& allProfileLists() {
  static const std::array<ProfileList, 7> lists{ProfileList::languages, ProfileList::primarySkills,
                                                ProfileList::secondarySkills, ProfileList::roles,
                                                ProfileList::studies, ProfileList::careerGoals,
                                                ProfileList::dealBreakers};
  return lists;
}

// Must agree with fieldOf(): row() asks for this many columns and returns nothing if one of them
// is unknown. The lists not named here hold plain text rows with a single column.
int columnCount(ProfileList list) {
  switch (list) {
    case ProfileList::languages: return 2;
    case ProfileList::roles:
    case ProfileList::studies: return 3;
    default: return 1;
  }
}

ProfileEditorState::ProfileEditorState(Target target, Editable isEditable)
    : target_(std::move(target)), isEditable_(std::move(isEditable)) {}

// Calls f with the vector that belongs to the list. f has to give the same return type for each
// row type, because the branches share one deduced return type. dealBreakers leaves the switch for
// the last line so that every path returns.
template <typename F>
decltype(auto) ProfileEditorState::visit(ProfileList list, F&& f) {
  switch (list) {
    case ProfileList::languages: return f(languages_);
    case ProfileList::roles: return f(roles_);
    case ProfileList::studies: return f(studies_);
    case ProfileList::primarySkills: return f(primarySkills_);
    case ProfileList::secondarySkills: return f(secondarySkills_);
    case ProfileList::careerGoals: return f(careerGoals_);
    case ProfileList::dealBreakers: break;
  }
  return f(dealBreakers_);
}

template <typename F>
decltype(auto) ProfileEditorState::visit(ProfileList list, F&& f) const {
  switch (list) {
    case ProfileList::languages: return f(languages_);
    case ProfileList::roles: return f(roles_);
    case ProfileList::studies: return f(studies_);
    case ProfileList::primarySkills: return f(primarySkills_);
    case ProfileList::secondarySkills: return f(secondarySkills_);
    case ProfileList::careerGoals: return f(careerGoals_);
    case ProfileList::dealBreakers: break;
  }
  return f(dealBreakers_);
}

// Copies the list, lets mutate work on it and writes only if the result differs. Removing an id
// that is not there therefore leaves the profile alone. An edit that went around this function
// would stay on screen without being stored.
template <typename F>
void ProfileEditorState::change(ProfileList list, F&& mutate) {
  const bool changed = visit(list, [&](auto& items) {
    auto before = items;
    mutate(items);
    return items != before;
  });
  if (changed) writeBack(list);
}

// Replaces the rows of every list and bypasses change(), so neither writeBack() nor onWrite_ runs.
void ProfileEditorState::fill(const Profile& profile) {
  // Loading only shows what is stored: a write here would change the profile (and with it
  // every score's standing) without the user having touched it.
  languages_ = parsedRows<ProfileEntry::Language>(profile.languages());
  primarySkills_ = textRows(profile.primarySkills());
  secondarySkills_ = textRows(profile.secondarySkills());
  roles_ = parsedRows<ProfileEntry::Role>(profile.experienceLines());
  studies_ = parsedRows<ProfileEntry::Study>(profile.educationLines());
  careerGoals_ = textRows(profile.careerGoals());
  dealBreakers_ = textRows(profile.dealBreakers());
}

const std::vector<TextEntry>& ProfileEditorState::textEntries(ProfileList list) const {
  switch (list) {
    case ProfileList::primarySkills: return primarySkills_;
    case ProfileList::secondarySkills: return secondarySkills_;
    case ProfileList::careerGoals: return careerGoals_;
    case ProfileList::dealBreakers: return dealBreakers_;
    default: break;
  }
  // The function returns a reference, so lists with several columns need an empty vector that
  // outlives the call.
  static const std::vector<TextEntry> none;
  return none;
}

std::size_t ProfileEditorState::count(ProfileList list) const {
  return visit(list, [](const auto& items) { return items.size(); });
}

std::vector<UUID> ProfileEditorState::ids(ProfileList list) const {
  return visit(list, [](const auto& items) {
    std::vector<UUID> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
  });
}

// No value means that the row or the column does not exist; a blank field comes back as an empty
// string.
std::optional<std::string> ProfileEditorState::field(ProfileList list, const UUID& id, int column) const {
  return visit(list, [&](const auto& items) -> std::optional<std::string> {
    for (const auto& item : items) {
      if (item.id != id) continue;
      const std::string* text = fieldOf(item, column);
      if (text == nullptr) return std::nullopt;
      return *text;
    }
    return std::nullopt;
  });
}

// An unknown id or column changes nothing, so change() finds no difference and nothing is written.
void ProfileEditorState::setField(ProfileList list, const UUID& id, int column, std::string text) {
  change(list, [&](auto& items) {
    for (auto& item : items) {
      if (item.id != id) continue;
      if (std::string* target = fieldOf(item, column)) *target = text;
    }
  });
}

// The new row is blank and goes to the end. Its id is made outside the lambda so that it can be
// returned, which lets the caller reach the row.
UUID ProfileEditorState::add(ProfileList list) {
  UUID id;
  change(list, [&](auto& items) {
    using Entry = typename std::decay_t<decltype(items)>::value_type;
    Entry entry;
    entry.id = id;
    items.push_back(std::move(entry));
  });
  return id;
}

std::optional<ProfileList> ProfileEditorState::listOf(const UUID& id) const {
  for (ProfileList list : allProfileLists()) {
    const auto rows = ids(list);
    if (std::find(rows.begin(), rows.end(), id) != rows.end()) return list;
  }
  return std::nullopt;
}

// Reads the row's texts in column order. An empty vector means there is no such row, because each
// list has at least one column.
std::vector<std::string> ProfileEditorState::row(ProfileList list, const UUID& id) const {
  std::vector<std::string> fields;
  for (int column = 0; column < columnCount(list); ++column) {
    const auto text = field(list, id, column);
    if (!text) return {};
    fields.push_back(*text);
  }
  return fields;
}

// Finds a row by its texts instead of its id. All columns must match exactly, and of several equal
// rows the first one wins. An empty vector matches nothing, since row() does not return one for an
// existing id.
std::optional<UUID> ProfileEditorState::find(ProfileList list, const std::vector<std::string>& fields) const {
  for (const UUID& id : ids(list)) {
    if (row(list, id) == fields) return id;
  }
  return std::nullopt;
}

// Puts a row back from texts in the order row() gives them, under an id made here and not the one
// it had. Fields beyond the row's columns are skipped, and missing ones keep their defaults.
UUID ProfileEditorState::restore(ProfileList list, std::size_t index, const std::vector<std::string>& fields) {
  UUID id;
  change(list, [&](auto& items) {
    using Entry = typename std::decay_t<decltype(items)>::value_type;
    Entry entry;
    entry.id = id;
    for (int column = 0; column < static_cast<int>(fields.size()); ++column) {
      if (std::string* target = fieldOf(entry, column)) *target = fields[static_cast<std::size_t>(column)];
    }
    // The index is clamped because the list may be shorter than when it was noted: 5 in a list of
    // 3 rows inserts at 3, the end.
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(index, items.size())), std::move(entry));
  });
  return id;
}

void ProfileEditorState::remove(ProfileList list, const UUID& id) {
  change(list, [&](auto& items) { std::erase_if(items, [&](const auto& item) { return item.id == id; }); });
}

std::vector<std::string> ProfileEditorState::lines(const std::vector<TextEntry>& entries) {
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const auto& entry : entries) texts.push_back(entry.text);
  return ProfileEntry::plainLines(texts);
}

// Rows with several columns are joined by their own line(), plain ones go through lines(). The
// result is what writeBack() stores.
std::vector<std::string> ProfileEditorState::storedForm(ProfileList list) const {
  switch (list) {
    case ProfileList::languages: return entryLines(languages_);
    case ProfileList::roles: return entryLines(roles_);
    case ProfileList::studies: return entryLines(studies_);
    default: return lines(textEntries(list));
  }
}

// The reading counterpart of assign(); both must pair a list with the same profile member. Roles
// are kept as experience lines and studies as education lines.
const std::vector<std::string>& ProfileEditorState::profileLines(const Profile& profile, ProfileList list) {
  switch (list) {
    case ProfileList::languages: return profile.languages();
    case ProfileList::primarySkills: return profile.primarySkills();
    case ProfileList::secondarySkills: return profile.secondarySkills();
    case ProfileList::roles: return profile.experienceLines();
    case ProfileList::studies: return profile.educationLines();
    case ProfileList::careerGoals: return profile.careerGoals();
    case ProfileList::dealBreakers: break;
  }
  return profile.dealBreakers();
}

void ProfileEditorState::assign(Profile& profile, ProfileList list, std::vector<std::string> lines) {
  switch (list) {
    case ProfileList::languages: profile.setLanguages(std::move(lines)); return;
    case ProfileList::primarySkills: profile.setPrimarySkills(std::move(lines)); return;
    case ProfileList::secondarySkills: profile.setSecondarySkills(std::move(lines)); return;
    case ProfileList::roles: profile.setExperienceLines(std::move(lines)); return;
    case ProfileList::studies: profile.setEducationLines(std::move(lines)); return;
    case ProfileList::careerGoals: profile.setCareerGoals(std::move(lines)); return;
    case ProfileList::dealBreakers: profile.setDealBreakers(std::move(lines)); return;
  }
}

// The profile is fetched for each write and not kept, so a target that is gone only means that
// nothing is written and the rows stay. Without an isEditable_ function the editor counts as
// editable.
void ProfileEditorState::writeBack(ProfileList list) {
  // Once quitting has begun the store is being drained and saved for the last time; a
  // late write would be lost or race that save, so the rows keep what was typed instead.
  if (isEditable_ && !isEditable_()) return;
  std::shared_ptr<Profile> profile = target_ ? target_() : nullptr;
  if (!profile) return;
  assign(*profile, list, storedForm(list));
  // Comes last, so the listener finds the new lines already in the profile and hears only of
  // writes that took place.
  if (onWrite_) onWrite_(list);
}

}  // namespace korvani
