/*
 * Carries a profile draft to and from JSON and derives the job titles worth searching for.
 * Decoding checks that a value is an object and then reads its keys one by one into a fresh local
 * record, so a failure on the way leaves the caller nothing half-filled. Encoding writes the same
 * keys back, and the draft hands its lists of entries to a helper that calls each entry's own
 * encoder. Key names are spelled out in both directions and must be changed together. The encoders
 * are templates defined here, so the instantiations at the end are what other sources link
 * against.
 */
#include "KorvaniKit/Rules/ProfileDraft.h"

#include <set>
#include <utility>

#include <unicode/uchar.h>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

namespace {

// Separators (general category Z) and line breaks; a tab is neither.
bool isSpaceOrLineBreak(char32_t c) {
  const auto category = u_charType(static_cast<UChar32>(c));
  // LF, VT, FF, CR and U+0085 are control characters by category, so they are tested by value; the
  // tab, 0x09, falls just below the range.
  return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR ||
         (c >= 0x0A && c <= 0x0D) || c == 0x85;
}

// Works on code points because a separator may take several bytes in UTF-8, as the no-break space
// does. For blank text begin runs up to end, the second loop has nothing to do and the result is
// empty. A tab at an end stops the trimming there.
std::string trimSpacesAndLineBreaks(std::string_view text) {
  const std::u32string codePoints = unicode::toUTF32(text);
  std::size_t begin = 0;
  std::size_t end = codePoints.size();
  while (begin < end && isSpaceOrLineBreak(codePoints[begin])) ++begin;
  while (end > begin && isSpaceOrLineBreak(codePoints[end - 1])) --end;
  return unicode::fromUTF32(std::u32string_view(codePoints).substr(begin, end - begin));
}

// The caller's J is passed down, so with OrderedJson the keys inside each entry keep their order
// too. Starting from J::array() makes an empty list come out as an empty array.
template <typename J, typename Entry>
J encodeEntries(const std::vector<Entry>& entries) {
  J array = J::array();
  for (const auto& entry : entries) array.push_back(entry.template encode<J>());
  return array;
}

}  // namespace

// ---- entries ----

ProfileDraft::Experience::Experience(std::string title, std::string company, std::string location,
                                     std::string startDate, std::string endDate, std::vector<std::string> highlights)
    : title(std::move(title)),
      company(std::move(company)),
      location(std::move(location)),
      startDate(std::move(startDate)),
      endDate(std::move(endDate)),
      highlights(std::move(highlights)) {}

// The entry starts default-constructed and its id is not read from the value. Where several keys
// are bad, the first one in this order is the one that fails.
ProfileDraft::Experience ProfileDraft::Experience::decode(const json::Json& value) {
  json::requireObject(value, "an experience entry");
  Experience entry;
  entry.title = json::required<std::string>(value, "title");
  entry.company = json::required<std::string>(value, "company");
  entry.location = json::required<std::string>(value, "location");
  entry.startDate = json::required<std::string>(value, "startDate");
  entry.endDate = json::required<std::string>(value, "endDate");
  entry.highlights = json::required<std::vector<std::string>>(value, "highlights");
  return entry;
}

// The id is left out on purpose of comparison as well as storage: ProfileMerge compares whole
// entries by their encoded text, and with an id in it no two separately made entries would match.
template <typename J>
J ProfileDraft::Experience::encode() const {
  J object = J::object();
  object["title"] = title;
  object["company"] = company;
  object["location"] = location;
  object["startDate"] = startDate;
  object["endDate"] = endDate;
  object["highlights"] = highlights;
  return object;
}

ProfileDraft::Education::Education(std::string degree, std::string field, std::string institution, std::string year)
    : degree(std::move(degree)), field(std::move(field)), institution(std::move(institution)), year(std::move(year)) {}

ProfileDraft::Education ProfileDraft::Education::decode(const json::Json& value) {
  json::requireObject(value, "an education entry");
  Education entry;
  entry.degree = json::required<std::string>(value, "degree");
  entry.field = json::required<std::string>(value, "field");
  entry.institution = json::required<std::string>(value, "institution");
  entry.year = json::required<std::string>(value, "year");
  return entry;
}

// With OrderedJson the order of these assignments is the order of the written keys, here as in the
// other encoders.
template <typename J>
J ProfileDraft::Education::encode() const {
  J object = J::object();
  object["degree"] = degree;
  object["field"] = field;
  object["institution"] = institution;
  object["year"] = year;
  return object;
}

ProfileDraft::Language::Language(std::string name, std::string level)
    : name(std::move(name)), level(std::move(level)) {}

ProfileDraft::Language ProfileDraft::Language::decode(const json::Json& value) {
  json::requireObject(value, "a language entry");
  Language entry;
  entry.name = json::required<std::string>(value, "name");
  entry.level = json::required<std::string>(value, "level");
  return entry;
}

template <typename J>
J ProfileDraft::Language::encode() const {
  J object = J::object();
  object["name"] = name;
  object["level"] = level;
  return object;
}

// ---- draft ----

bool ProfileDraft::isEmpty() const {
  // A draft that holds only contact details, a summary, languages or secondary skills still counts
  // as empty.
  return name.empty() && experience.empty() && primarySkills.empty() && education.empty();
}

// Search titles go in before role titles, so their spelling wins. With the search titles "Data
// Engineer" and " " and a role titled "data engineer ", the blank is dropped, the role's title
// lowercases to a key already seen, and the result is "Data Engineer" alone.
std::vector<std::string> ProfileDraft::suggestedTitles() const {
  std::vector<std::string> titles;
  std::set<std::string> seen;
  const auto consider = [&](const std::string& candidate) {
    std::string title = trimSpacesAndLineBreaks(candidate);
    if (title.empty()) return;
    // The set holds lowercased keys while the list gets the title as written; insert reports in
    // second whether the key was new.
    if (seen.insert(unicode::lowercased(title)).second) titles.push_back(std::move(title));
  };
  for (const auto& title : suggestedSearchTitles) consider(title);
  for (const auto& role : experience) consider(role.title);
  return titles;
}

ProfileDraft ProfileDraft::decode(const json::Json& value) {
  json::requireObject(value, "the profile");
  ProfileDraft draft;
  draft.name = json::required<std::string>(value, "name");
  draft.headline = json::required<std::string>(value, "headline");
  draft.location = json::required<std::string>(value, "location");
  draft.email = json::required<std::string>(value, "email");
  draft.phone = json::required<std::string>(value, "phone");
  draft.summary = json::required<std::string>(value, "summary");
  draft.languages = json::required<std::vector<Language>>(value, "languages");
  draft.primarySkills = json::required<std::vector<std::string>>(value, "primarySkills");
  draft.secondarySkills = json::required<std::vector<std::string>>(value, "secondarySkills");
  draft.experience = json::required<std::vector<Experience>>(value, "experience");
  draft.education = json::required<std::vector<Education>>(value, "education");
  draft.certifications = json::required<std::vector<std::string>>(value, "certifications");
  draft.careerGoals = json::required<std::vector<std::string>>(value, "careerGoals");
  draft.dealBreakers = json::required<std::vector<std::string>>(value, "dealBreakers");
  draft.suggestedSearchTitles = json::required<std::vector<std::string>>(value, "suggestedSearchTitles");
  return draft;
}

template <typename J>
J ProfileDraft::encode() const {
  J object = J::object();
  object["name"] = name;
  object["headline"] = headline;
  object["location"] = location;
  object["email"] = email;
  object["phone"] = phone;
  object["summary"] = summary;
  // Lists of entries need the helper, as each entry must be encoded to J first; lists of plain
  // strings are assigned directly.
  object["languages"] = encodeEntries<J>(languages);
  object["primarySkills"] = primarySkills;
  object["secondarySkills"] = secondarySkills;
  object["experience"] = encodeEntries<J>(experience);
  object["education"] = encodeEntries<J>(education);
  object["certifications"] = certifications;
  object["careerGoals"] = careerGoals;
  object["dealBreakers"] = dealBreakers;
  object["suggestedSearchTitles"] = suggestedSearchTitles;
  return object;
}

// These match the extern template declarations in the header. Encoding to another JSON type needs
// a line for the draft and each entry type in both places, or the program will not link.
template json::Json ProfileDraft::encode<json::Json>() const;
template json::OrderedJson ProfileDraft::encode<json::OrderedJson>() const;
template json::Json ProfileDraft::Experience::encode<json::Json>() const;
template json::OrderedJson ProfileDraft::Experience::encode<json::OrderedJson>() const;
template json::Json ProfileDraft::Education::encode<json::Json>() const;
template json::OrderedJson ProfileDraft::Education::encode<json::OrderedJson>() const;
template json::Json ProfileDraft::Language::encode<json::Json>() const;
template json::OrderedJson ProfileDraft::Language::encode<json::OrderedJson>() const;

}  // namespace korvani
