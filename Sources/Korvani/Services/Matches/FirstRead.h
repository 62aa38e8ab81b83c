#pragma once

// How the match list reads every row it shows from the store: the attributes a row shows
// of every scored, not skipped posting, newest first, in one consistent read, walking the
// list's index from its end. A long list, where the process may use two processors or more,
// is read in parts at once, each on a connection and thread of its own. The store's first
// read, at the app's start, also uses what was made for it while the window was built
// (`FirstRead::prepare`). Every number and choice the read
// is tuned by is in `FirstRead::Tuning`; the platform layers it calls only do what they are
// told.

#include <cstddef>
#include <memory>
#include <vector>

#include "Korvani/Store/MatchListData.h"
#include "Korvani/Store/Persistence.h"
#include "KorvaniKit/Rules/MatchFilter.h"
#include "Platform/ResidentMemory.h"

namespace korvani {

// Every number and choice the list's read of the store is tuned by.
struct FirstReadTuning {
  // A read of this many rows or more (by the span of the store's row ids), by a process
  // that may use two processors or more, is read in parts at once, one per processor, at
  // most `maxParts`; any other read is one scan. Beside a busy program on each of two
  // processors, parts took a third off a read of 1,000,000 (each part gets its share of a
  // processor), and quiet they were as fast as one scan; beside others' work on eight they
  // took a tenth off it.
  std::size_t rowsForParts = 32768;
  std::size_t maxParts = 4;
  // The page cache of each connection a read runs on: the read passes each page once, so
  // more would only cost a fresh connection hundreds of newly backed pages.
  std::size_t pageCacheKiB = 256;
  // What `prepare` makes ahead of the first read: the memory of its rows, blocks of
  // candidates (a read of 100,000 on two processors took 236 ms with them against 346
  // without) and room in the worker's heap for a read in one part and the snapshot made
  // after it.
  bool readiesBlocks = true;
  bool readiesHeap = true;
  // What a row takes from the heap of the thread that reads it (its facts, its row id and
  // a text too long to be kept inline), with room to spare; and what a read in one part
  // takes a row of the worker's heap, with the snapshot made after it.
  std::size_t heapBytesARow = 112;
  std::size_t heapBytesAheadARow = 200;
};

class FirstRead {
 public:
  using Tuning = FirstReadTuning;

  // What is made ahead of a read, and what the read leaves for its caller: blocks of memory
  // made ready for its rows, and (after the read) the connections of its parts, for the
  // caller to close once the rows are out, so that no close holds them up.
  struct Ahead {
    std::vector<std::unique_ptr<ModelContext>> connections;
    std::shared_ptr<platform::ReadyBlocks> blocks;
  };

  // How many parts a read of about `rows` rows takes on `processors` usable processors.
  static std::size_t partsFor(std::size_t rows, std::size_t processors, const Tuning& tuning = {});

  // The read. `context`'s connection reads the first part and keeps a small page cache
  // from then on. With `prepared` (empty), also fills it with the read's candidates in order,
  // as `MatchListStore::prepare` would, their facts taken on another thread while the scan
  // goes on. `parts` 0: as `partsFor` says. With `ahead`, the rows go into its blocks while
  // it has any, and the connections of the parts are left in it.
  static MatchListData read(ModelContext& context, PreparedMatches* prepared = nullptr, std::size_t parts = 0,
                            Ahead* ahead = nullptr, const Tuning& tuning = {});

  // Made for the first read of a store while the window is built, on the worker that will
  // read: what `tuning` asks for. A store that cannot be read gets nothing: the read
  // reports what fails.
  static Ahead prepare(const ModelContainer& container, const Tuning& tuning = {});

  // Opens what the profile's fingerprint needs (libcrypto) on the calling thread: the
  // fingerprint is most often the process's first digest, and opening the library beside
  // the read's parts took a processor and the library loader from them. A failure is left
  // for the read to report.
  static void openFingerprintLibrary();
};

// Notes the place and portal of each candidate in turn into two sets of names. Postings of
// one search are stored together and read together, so most candidates repeat the one
// before: that costs one comparison.
template <typename Set>
class PlacesAndPortalsSeen {
 public:
  PlacesAndPortalsSeen(Set& places, Set& portals) : places_(places), portals_(portals) {}

  void note(const MatchListCandidate& candidate) {
    if (candidate.place != lastPlace_) {
      lastPlace_ = candidate.place;
      if (!lastPlace_.empty()) places_.insert(lastPlace_);
    }
    if (candidate.portal != lastPortal_) {
      lastPortal_ = candidate.portal;
      if (!lastPortal_.empty()) portals_.insert(lastPortal_);
    }
  }

 private:
  Set& places_;
  Set& portals_;
  std::string_view lastPlace_;
  std::string_view lastPortal_;
};

}  // namespace korvani
