#include "KorvaniKit/Rules/ProfileMerge.h"

#include <map>

#include "KorvaniKit/Foundation/Sentences.h"

namespace korvani::ProfileMerge {

namespace {

std::vector<std::string> texts(const std::vector<Report::Count>& counts) {
  std::vector<std::string> out;
  for (const auto& count : counts) out.push_back(count.text());
  return out;
}

// One text field: the user's version when they changed it since the last build, unless the
// update changes it too; a text the update leaves empty changes nothing the user wrote.
void mergeText(const std::string& applied, const std::string& current, const std::string& update, std::string& out,
               const char* label, Report& report) {
  const bool userChanged = current != applied;
  const bool updateChanged = update != applied && !(userChanged && update.empty());
  out = userChanged && !updateChanged ? current : update;
  if (out != current) report.changed.push_back(label);
  if (userChanged && out == current && update != current) report.left.push_back(label);
}

// One list, entries compared by `key`. Counts, not sets: a list may hold an entry twice.
template <typename T, typename Key>
std::vector<T> mergeList(const std::vector<T>& applied, const std::vector<T>& current, const std::vector<T>& update,
                         Key key, const char* singular, const char* plural, const char* label, Report& report) {
  std::map<std::string, int> inApplied;
  std::map<std::string, int> inUpdate;
  for (const auto& entry : applied) ++inApplied[key(entry)];
  for (const auto& entry : update) ++inUpdate[key(entry)];
  std::vector<T> out;
  std::size_t added = 0;
  std::size_t removed = 0;
  bool left = false;
  for (const auto& entry : current) {
    const std::string k = key(entry);
    if (inApplied[k] > 0) {
      // The last build's entry, untouched: it stays while the update keeps it.
      --inApplied[k];
      if (inUpdate[k] > 0) {
        --inUpdate[k];
        out.push_back(entry);
      } else {
        ++removed;
      }
    } else {
      // The user's own entry stays, whatever the update says.
      if (inUpdate[k] > 0) {
        --inUpdate[k];
      } else {
        left = true;
      }
      out.push_back(entry);
    }
  }
  for (const auto& entry : update) {
    const std::string k = key(entry);
    if (inUpdate[k] <= 0) continue;
    --inUpdate[k];
    if (inApplied[k] > 0) {
      // The user removed it since the last build: it stays removed.
      --inApplied[k];
      left = true;
      continue;
    }
    out.push_back(entry);
    ++added;
  }
  if (label != nullptr) {
    if (added > 0) report.added.push_back(Report::Count{singular, plural, added});
    if (removed > 0) report.removed.push_back(Report::Count{singular, plural, removed});
    if (left) report.left.push_back(label);
  }
  return out;
}

std::string plainKey(const std::string& text) { return text; }

template <typename T>
std::string entryKey(const T& entry) {
  return entry.encode().dump();
}

}  // namespace

std::string Report::Count::text() const { return std::to_string(count) + " " + (count == 1 ? singular : plural); }

std::string Report::sentence() const {
  std::vector<std::string> clauses;
  if (!added.empty()) clauses.push_back("added " + sentences::listed(texts(added)));
  if (!changed.empty()) clauses.push_back("changed " + sentences::listed(changed));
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

Result merge(const ProfileDraft& applied, const ProfileDraft& current, const ProfileDraft& update) {
  Result result;
  ProfileDraft& d = result.draft;
  Report& r = result.report;
  mergeText(applied.name, current.name, update.name, d.name, "the name", r);
  mergeText(applied.headline, current.headline, update.headline, d.headline, "the headline", r);
  mergeText(applied.location, current.location, update.location, d.location, "the location", r);
  mergeText(applied.email, current.email, update.email, d.email, "the email address", r);
  mergeText(applied.phone, current.phone, update.phone, d.phone, "the phone number", r);
  mergeText(applied.summary, current.summary, update.summary, d.summary, "the summary", r);
  d.languages = mergeList(applied.languages, current.languages, update.languages,
                          entryKey<ProfileDraft::Language>, "language", "languages", "languages", r);
  d.primarySkills = mergeList(applied.primarySkills, current.primarySkills, update.primarySkills, plainKey,
                              "primary skill", "primary skills", "primary skills", r);
  d.secondarySkills = mergeList(applied.secondarySkills, current.secondarySkills, update.secondarySkills, plainKey,
                                "secondary skill", "secondary skills", "secondary skills", r);
  d.experience = mergeList(applied.experience, current.experience, update.experience,
                           entryKey<ProfileDraft::Experience>, "role", "roles", "experience", r);
  d.education = mergeList(applied.education, current.education, update.education,
                          entryKey<ProfileDraft::Education>, "study", "studies", "education", r);
  d.certifications = mergeList(applied.certifications, current.certifications, update.certifications, plainKey,
                               "certification", "certifications", "certifications", r);
  d.careerGoals = mergeList(applied.careerGoals, current.careerGoals, update.careerGoals, plainKey, "career goal",
                            "career goals", "career goals", r);
  d.dealBreakers = mergeList(applied.dealBreakers, current.dealBreakers, update.dealBreakers, plainKey,
                             "deal-breaker", "deal-breakers", "deal-breakers", r);
  // Not shown on the Profile page, so not named in the report.
  d.suggestedSearchTitles = mergeList(applied.suggestedSearchTitles, current.suggestedSearchTitles,
                                      update.suggestedSearchTitles, plainKey, "", "", nullptr, r);
  return result;
}

}  // namespace korvani::ProfileMerge
