#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "KorvaniKit/Rules/ProfileDraft.h"

// How a new profile build is taken into a profile the user may have edited since the last
// build: a three-way merge of the draft the last build applied, the profile as it is now and
// the new build's draft. What the user changed since the last build is theirs and stays,
// unless the new build changes that same field too; an entry the user added always stays,
// and one the user removed stays removed. Pure: no storage, no threads.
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
  // Texts the update changed ("the headline") and entries it removed, per list.
  std::vector<std::string> changed;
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
};

// `applied` is the draft the last build applied, `current` the profile now and `update` the
// new build's draft, all three in the form the profile keeps them (entries compare by their
// fields, never by their ids). Per text field: the user's version when they changed it, unless
// the update changes it too (a text the update leaves empty is no change); else the update's.
// Per list: the profile's entries in their order, less those the update dropped that the user
// never touched, then the update's new entries; an entry the user added or removed stays so.
Result merge(const ProfileDraft& applied, const ProfileDraft& current, const ProfileDraft& update);

}  // namespace korvani::ProfileMerge
