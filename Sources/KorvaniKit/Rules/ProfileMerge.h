#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "KorvaniKit/Rules/ProfileDraft.h"

// How a new profile build is taken into a profile the user may have edited since the last
// build: a three-way merge of the draft the last build applied, the profile as it is now and
// the new build's draft. What the user changed since the last build is theirs and stays,
// unless the new build changes that same field or entry too; an entry the user added always
// stays, and one the user removed stays removed. A text or list the answer leaves empty changes
// nothing. Pure: no storage, no threads.
namespace korvani::ProfileMerge {

// What an update did, for the line the Profile page shows after it.
struct Report {
  struct Count {
    std::string singular;
    std::string plural;
    std::size_t count = 0;
    std::string text() const;
    friend bool operator==(const Count&, const Count&) = default;
  };
  // Entries the update added, per list.
  std::vector<Count> added;
  // Texts the update changed ("the headline"), entries it changed in place and entries it
  // removed, per list.
  std::vector<std::string> changed;
  std::vector<Count> changedEntries;
  std::vector<Count> removed;
  // The fields where what the user made stayed over what the update said ("the location",
  // "deal-breakers").
  std::vector<std::string> left;

  // One sentence: "This update added 2 primary skills, changed the summary and left your
  // edits to the headline and deal-breakers as you made them." Says so when it did nothing.
  std::string sentence() const;

  friend bool operator==(const Report&, const Report&) = default;
};

struct Result {
  ProfileDraft draft;
  Report report;
  // The answer as the merge took it, its empty texts and lists standing for the last build's:
  // the draft to merge the next update against.
  ProfileDraft taken;
};

// `applied` is the draft the last build applied, `current` the profile now and `answer` the
// new build's draft, all three in the form the profile keeps them (never compared by ids).
// A text or list the answer leaves empty is taken as the last build's, so it changes nothing.
// Per text field: the user's version when they changed it, unless the update changes it too;
// else the update's. Per list: the profile's entries in their order, less those the update
// dropped that the user never touched, then the update's new entries; an entry the user added
// or removed stays so. A role is the same entry by its employer and title, a study by its
// school and degree, a language by its name, each as people read them (ProfileEntry::sameName,
// sameEmployer); a plain entry by its text, case and spacing aside. Changed by the update, an
// entry appears once and counts as changed: field by field the update's version, but the user's
// where only the user changed that field.
Result merge(const ProfileDraft& applied, const ProfileDraft& current, const ProfileDraft& answer);

}  // namespace korvani::ProfileMerge
