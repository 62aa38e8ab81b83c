#include "KorvaniKit/Rules/ProfileMerge.h"

#include <functional>
#include <map>
#include <optional>

#include "KorvaniKit/Foundation/Sentences.h"
#include "KorvaniKit/Rules/ProfileEntry.h"

namespace korvani::ProfileMerge {

namespace {

std::vector<std::string> texts(const std::vector<Report::Count>& counts) {
  std::vector<std::string> out;
  for (const auto& count : counts) out.push_back(count.text());
  return out;
}

// One text field: the user's version when they changed it since the last build, unless the
// update changes it too. `update` is the update as taken (an empty answer stands for the last
// build's text, so it changes nothing).
void mergeText(const std::string& applied, const std::string& current, const std::string& update, std::string& out,
               const char* label, Report& report) {
  const bool userChanged = current != applied;
  const bool updateChanged = update != applied;
  out = userChanged && !updateChanged ? current : update;
  if (out != current) report.changed.push_back(label);
  if (userChanged && out == current && update != current) report.left.push_back(label);
}

// How a list's entries are told apart: `value` is the whole entry, `identity` what makes it the
// same entry when it is written otherwise or its other fields change (a role's employer and
// title as people read them). `merged` takes one entry both sides changed since the last build,
// field by field: the user's field where only they changed it, else the update's.
template <typename T>
struct EntryKeys {
  std::function<std::string(const T&)> value;
  std::function<std::string(const T&)> identity;
  std::function<T(const T& base, const T& current, const T& update)> merged;
};

// One field of an entry both sides changed: the user's where the update left it as it was.
template <typename F>
void takeField(F& out, const F& base, const F& current, const F& update) {
  out = current != base && update == base ? current : update;
}

struct Labels {
  const char* singular;
  const char* plural;
  const char* field;  // none: not named in the report
};

// Takes the first unused entry of `entries` whose key is `key`; none when there is none.
template <typename T, typename KeyOf>
std::optional<std::size_t> take(const std::vector<T>& entries, std::vector<bool>& used, const std::string& key,
                                KeyOf keyOf) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!used[i] && keyOf(entries[i]) == key) {
      used[i] = true;
      return i;
    }
  }
  return std::nullopt;
}

// One list. Each entry of the profile is the last build's untouched, one the user edited (the
// same identity, other fields changed) or one the user added; each is then met with the update's
// entry of the same value or, failing that, of the same identity. Exact matches are taken before
// identities, so an entry twice pairs with its own twin. The profile's order stays, the update's
// new entries follow in its order.
template <typename T>
std::vector<T> mergeList(const std::vector<T>& applied, const std::vector<T>& current, const std::vector<T>& update,
                         const EntryKeys<T>& keys, Labels labels, Report& report) {
  enum class Origin { untouched, edited, added };
  struct Slot {
    Origin origin = Origin::added;
    std::optional<std::size_t> base;    // the last build's entry it stands for
    std::optional<std::size_t> answer;  // the update's entry met with it
  };
  std::vector<Slot> slots(current.size());
  std::vector<bool> appliedUsed(applied.size(), false);
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (auto a = take(applied, appliedUsed, keys.value(current[i]), keys.value)) slots[i] = {Origin::untouched, a, {}};
  }
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (slots[i].base) continue;
    if (auto a = take(applied, appliedUsed, keys.identity(current[i]), keys.identity)) {
      slots[i] = {Origin::edited, a, {}};
    }
  }

  // The update's entry for each slot: first one equal to the entry as the last build had it or
  // as it stands, then one of the same identity.
  std::vector<bool> updateUsed(update.size(), false);
  for (std::size_t i = 0; i < current.size(); ++i) {
    auto& slot = slots[i];
    if (slot.base) slot.answer = take(update, updateUsed, keys.value(applied[*slot.base]), keys.value);
    if (!slot.answer) slot.answer = take(update, updateUsed, keys.value(current[i]), keys.value);
  }
  for (std::size_t i = 0; i < current.size(); ++i) {
    auto& slot = slots[i];
    if (slot.answer) continue;
    if (slot.base) slot.answer = take(update, updateUsed, keys.identity(applied[*slot.base]), keys.identity);
    if (!slot.answer) slot.answer = take(update, updateUsed, keys.identity(current[i]), keys.identity);
  }

  std::vector<T> out;
  std::size_t added = 0;
  std::size_t changed = 0;
  std::size_t removed = 0;
  bool left = false;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const auto& slot = slots[i];
    const T& entry = current[i];
    if (!slot.answer) {
      // Not in the update: the last build's untouched entry goes, the user's own stays.
      if (slot.origin == Origin::untouched) {
        ++removed;
      } else {
        left = true;
        out.push_back(entry);
      }
      continue;
    }
    const T& answer = update[*slot.answer];
    const bool updateChanged = !slot.base || keys.value(answer) != keys.value(applied[*slot.base]);
    if (keys.value(answer) == keys.value(entry) || !updateChanged) {
      // The update agrees with the profile, or repeats the last build under the user's edit.
      if (keys.value(answer) != keys.value(entry)) left = true;
      out.push_back(entry);
      continue;
    }
    // The update changed the entry: held once, its fields over the user's where both changed
    // one, the user's where only they did (the dates they set stay under a renamed employer).
    T merged = slot.base ? keys.merged(applied[*slot.base], entry, answer) : answer;
    if (keys.value(merged) != keys.value(answer)) left = true;
    if (keys.value(merged) != keys.value(entry)) ++changed;
    out.push_back(std::move(merged));
  }
  // What the user removed since the last build stays removed, in whatever form the update
  // gives it again.
  std::vector<bool> removedUsed = appliedUsed;
  for (std::size_t j = 0; j < update.size(); ++j) {
    if (updateUsed[j]) continue;
    if (take(applied, removedUsed, keys.value(update[j]), keys.value) ||
        take(applied, removedUsed, keys.identity(update[j]), keys.identity)) {
      left = true;
      continue;
    }
    out.push_back(update[j]);
    ++added;
  }
  if (labels.field != nullptr) {
    if (added > 0) report.added.push_back(Report::Count{labels.singular, labels.plural, added});
    if (changed > 0) report.changedEntries.push_back(Report::Count{labels.singular, labels.plural, changed});
    if (removed > 0) report.removed.push_back(Report::Count{labels.singular, labels.plural, removed});
    if (left) report.left.push_back(labels.field);
  }
  return out;
}

const EntryKeys<std::string>& plainKeys() {
  static const EntryKeys<std::string> keys{
      [](const std::string& text) { return text; },
      [](const std::string& text) { return ProfileEntry::sameText(text); },
      [](const std::string&, const std::string&, const std::string& update) { return update; }};
  return keys;
}

template <typename T>
std::string wholeEntry(const T& entry) {
  return entry.encode().dump();
}

const EntryKeys<ProfileDraft::Experience>& roleKeys() {
  using Role = ProfileDraft::Experience;
  static const EntryKeys<Role> keys{
      wholeEntry<Role>,
      [](const Role& role) {
        return ProfileEntry::sameEmployer(role.company) + '\n' + ProfileEntry::sameName(role.title);
      },
      [](const Role& base, const Role& current, const Role& update) {
        Role out = update;
        takeField(out.title, base.title, current.title, update.title);
        takeField(out.company, base.company, current.company, update.company);
        takeField(out.location, base.location, current.location, update.location);
        takeField(out.startDate, base.startDate, current.startDate, update.startDate);
        takeField(out.endDate, base.endDate, current.endDate, update.endDate);
        takeField(out.highlights, base.highlights, current.highlights, update.highlights);
        return out;
      }};
  return keys;
}

const EntryKeys<ProfileDraft::Education>& studyKeys() {
  using Study = ProfileDraft::Education;
  static const EntryKeys<Study> keys{
      wholeEntry<Study>,
      [](const Study& study) {
        return ProfileEntry::sameName(study.institution) + '\n' + ProfileEntry::sameName(study.degree) + '\n' +
               ProfileEntry::sameName(study.field);
      },
      [](const Study& base, const Study& current, const Study& update) {
        Study out = update;
        takeField(out.degree, base.degree, current.degree, update.degree);
        takeField(out.field, base.field, current.field, update.field);
        takeField(out.institution, base.institution, current.institution, update.institution);
        takeField(out.year, base.year, current.year, update.year);
        return out;
      }};
  return keys;
}

const EntryKeys<ProfileDraft::Language>& languageKeys() {
  using Language = ProfileDraft::Language;
  static const EntryKeys<Language> keys{
      wholeEntry<Language>, [](const Language& language) { return ProfileEntry::sameName(language.name); },
      [](const Language& base, const Language& current, const Language& update) {
        Language out = update;
        takeField(out.name, base.name, current.name, update.name);
        takeField(out.level, base.level, current.level, update.level);
        return out;
      }};
  return keys;
}

// An answer that leaves a text or a list empty says nothing of it: it stands for what the last
// build said, so it changes nothing the profile holds.
ProfileDraft takenAnswer(const ProfileDraft& applied, const ProfileDraft& answer) {
  ProfileDraft taken = answer;
  const auto fill = [&](auto field) {
    if ((taken.*field).empty()) taken.*field = applied.*field;
  };
  using D = ProfileDraft;
  for (auto field : {&D::name, &D::headline, &D::location, &D::email, &D::phone, &D::summary}) fill(field);
  for (auto field : {&D::primarySkills, &D::secondarySkills, &D::certifications, &D::careerGoals, &D::dealBreakers,
                     &D::suggestedSearchTitles}) {
    fill(field);
  }
  fill(&D::languages);
  fill(&D::experience);
  fill(&D::education);
  return taken;
}

}  // namespace

std::string Report::Count::text() const { return std::to_string(count) + " " + (count == 1 ? singular : plural); }

std::string Report::sentence() const {
  std::vector<std::string> clauses;
  if (!added.empty()) clauses.push_back("added " + sentences::listed(texts(added)));
  std::vector<std::string> changes = changed;
  for (const auto& text : texts(changedEntries)) changes.push_back(text);
  if (!changes.empty()) clauses.push_back("changed " + sentences::listed(changes));
  if (!removed.empty()) clauses.push_back("removed " + sentences::listed(texts(removed)));
  if (!left.empty()) clauses.push_back("left your edits to " + sentences::listed(left) + " as you made them");
  if (clauses.empty()) return "Last update: nothing changed.";
  std::string out = "Last update: ";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) out += "; ";
    out += clauses[i];
  }
  return out + ".";
}

Result merge(const ProfileDraft& applied, const ProfileDraft& current, const ProfileDraft& answer) {
  Result result;
  result.taken = takenAnswer(applied, answer);
  const ProfileDraft& update = result.taken;
  using D = ProfileDraft;
  const auto text = [&](std::string D::*field, const char* label) {
    mergeText(applied.*field, current.*field, update.*field, result.draft.*field, label, result.report);
  };
  const auto list = [&](auto field, const auto& keys, Labels labels) {
    result.draft.*field = mergeList(applied.*field, current.*field, update.*field, keys, labels, result.report);
  };
  text(&D::name, "the name");
  text(&D::headline, "the headline");
  text(&D::location, "the location");
  text(&D::email, "the email address");
  text(&D::phone, "the phone number");
  text(&D::summary, "the summary");
  list(&D::languages, languageKeys(), {"language", "languages", "languages"});
  list(&D::primarySkills, plainKeys(), {"primary skill", "primary skills", "primary skills"});
  list(&D::secondarySkills, plainKeys(), {"secondary skill", "secondary skills", "secondary skills"});
  list(&D::experience, roleKeys(), {"role", "roles", "experience"});
  list(&D::education, studyKeys(), {"study", "studies", "education"});
  list(&D::certifications, plainKeys(), {"certification", "certifications", "certifications"});
  list(&D::careerGoals, plainKeys(), {"career goal", "career goals", "career goals"});
  list(&D::dealBreakers, plainKeys(), {"deal-breaker", "deal-breakers", "deal-breakers"});
  // Not shown on the Profile page, so not named in the report.
  list(&D::suggestedSearchTitles, plainKeys(), {"", "", nullptr});
  return result;
}

}  // namespace korvani::ProfileMerge
