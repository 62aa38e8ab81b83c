/*
 * Turns one block of bytes into the data source's answers. The overrides pass a builder to
 * answer(), which draws a fault or a value from the shared cursor and calls the reply before
 * returning. Apart from the limit of listMatches, request arguments are ignored: nothing created
 * or updated is kept, and an answer's ids need not match those asked for. The cursor runs on from
 * one request to the next, so an answer depends on the calls made since feed().
 */
#pragma once

// A data source whose every answer is built from fuzz bytes: postings, searches, runs and
// profiles with any texts, numbers and instants, or a fault. What the MCP tools encode
// from outside data is then fuzzed as much as the requests themselves.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "FuzzBytes.h"
#include "KorvaniKit/MCP/MCPDataSource.h"

namespace korvani::fuzzing {

class FuzzedDataSource final : public MCPDataSource {
 public:
  // The bytes the next answers are drawn from; kept until the next call.
  void feed(std::string bytes) {
    // The cursor is a view into bytes_, so both are replaced under one lock; a draw between the
    // two steps would read through a view of the old contents.
    std::lock_guard guard(lock_);
    bytes_ = std::move(bytes);
    source_ = FuzzBytes(bytes_);
  }

  void setupFacts(Reply<SetupProgress::Facts> reply) override {
    answer(reply, [this] {
      // Mostly set up, so the tools past the setup gate are reached.
      const auto bits = source_.byte();
      // Only remainders 1, 2 and 3 clear a fact, and just one each: byte 0x0A leaves 2, giving
      // true, false, true. Exhausted input reads as 0, so all three hold.
      return SetupProgress::Facts{(bits & 7) != 1, (bits & 7) != 2, (bits & 7) != 3};
    });
  }
  void listMatches(MatchFilter, std::int64_t limit, Reply<std::vector<MCPMatchSummary>> reply) override {
    answer(reply, [this, limit] {
      std::vector<MCPMatchSummary> list;
      // At most four matches, and never more than asked for: a byte of 9 asks for 4, which a limit
      // of 2 cuts to 2. A limit of zero or less gives an empty list.
      const auto count = std::min<std::int64_t>(source_.byte() % 5, std::max<std::int64_t>(limit, 0));
      for (std::int64_t i = 0; i < count; ++i) list.push_back(summary());
      return list;
    });
  }
  void match(std::string, Reply<MCPMatchDetail> reply) override {
    answer(reply, [this] { return detail(); });
  }
  void listSearches(Reply<std::vector<MCPSearch>> reply) override {
    answer(reply, [this] {
      std::vector<MCPSearch> list(source_.byte() % 4);
      for (auto& item : list) item = search();
      return list;
    });
  }
  void createSearch(MCPSearchDraft, Reply<MCPSearch> reply) override {
    answer(reply, [this] { return search(); });
  }
  void updateSearch(UUID, MCPSearchDraft, Reply<MCPSearch> reply) override {
    answer(reply, [this] { return search(); });
  }
  void deleteSearch(UUID, Reply<std::monostate> reply) override {
    answer(reply, [] { return std::monostate{}; });
  }
  void runSearch(std::optional<UUID>, Reply<MCPRunStatus> reply) override {
    answer(reply, [this] { return runStatus(); });
  }
  void run(UUID, Reply<MCPRunStatus> reply) override {
    answer(reply, [this] { return runStatus(); });
  }
  void rescoreOutdated(std::int64_t, std::int64_t, Reply<MCPRescoreStatus> reply) override {
    answer(reply, [this] {
      MCPRescoreStatus status;
      // The first byte picks a width of 0 to 8 bytes, so small and huge numbers both turn up.
      // Bytes are not sign-extended: width 1 with 0xFF is 255, and only width 8 can give a
      // negative number.
      status.selected = source_.signedNumber(source_.byte() % 9);
      if (source_.flag()) status.run = runStatus();
      status.note = maybeText();
      return status;
    });
  }
  void profile(Reply<ProfileDraft> reply) override {
    answer(reply, [this] { return draft(); });
  }
  void updateProfile(MCPProfilePatch, Reply<ProfileDraft> reply) override {
    answer(reply, [this] { return draft(); });
  }

 private:
  // A fault for about one answer in eight, else the value `make` builds.
  template <typename T, typename Make>
  void answer(const Reply<T>& reply, Make make) {
    // Optional so that the outcome can be built inside the locked block and outlive it.
    std::optional<MCPOutcome<T>> outcome;
    {
      // Held while make() or fault() draws, so one answer's bytes stay together. The mutex is not
      // recursive: the builders below rely on this lock and must not take it themselves.
      std::lock_guard guard(lock_);
      if (source_.byte() % 8 == 7) {
        outcome.emplace(MCPOutcome<T>::failure(fault()));
      } else {
        outcome.emplace(make());
      }
    }
    // Called after the lock is released, so a reply that asks this source for something else does
    // not deadlock.
    reply(std::move(*outcome));
  }

  MCPFault fault() {
    // Uses a second byte, separate from the one that chose a fault. If the input ends there, it
    // reads 0 and gives startupFailed with an empty text.
    switch (source_.byte() % 8) {
      case 0: return MCPFault::startupFailed(source_.text());
      case 1: return MCPFault::notSetUp(source_.text());
      case 2: return MCPFault::noSuchSearch(uuid());
      case 3: return MCPFault::noSuchMatch(source_.text());
      case 4: return MCPFault::noSuchRun(uuid());
      case 5: return MCPFault::badArgument(source_.text());
      case 6: return MCPFault::busy();
      default: return MCPFault::shuttingDown();
    }
  }

  std::optional<std::string> maybeText() {
    if (!source_.flag()) return std::nullopt;
    return source_.text();
  }
  std::optional<std::int64_t> maybeNumber() {
    if (!source_.flag()) return std::nullopt;
    return source_.signedNumber(source_.byte() % 9);
  }
  std::optional<double> maybeFraction() {
    if (!source_.flag()) return std::nullopt;
    // All eight bytes become the double's bit pattern, so NaN, infinities and values far outside 0
    // to 1 occur as well as ordinary fractions.
    const auto bits = source_.number();
    double value;
    static_assert(sizeof value == sizeof bits);
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> list(source_.byte() % 4);
    for (auto& item : list) item = source_.text();
    return list;
  }
  Instant instant() {
    // Eight bytes of signed nanoseconds reach about 292 years either side of the clock's epoch;
    // the cast fits them to whatever tick Instant uses.
    return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::nanoseconds(source_.signedNumber())));
  }
  UUID uuid() {
    UUID::Bytes bytes{};
    for (auto& byte : bytes) byte = source_.byte();
    return UUID(bytes);
  }

  // The order of draws is the input's layout: moving, adding or dropping one shifts the meaning of
  // the bytes after it in existing inputs. Texts are raw bytes and need not be valid UTF-8.
  MCPMatchSummary summary() {
    MCPMatchSummary s;
    s.key = source_.text();
    s.title = source_.text();
    s.company = source_.text();
    s.location = source_.text();
    s.url = source_.text();
    s.portal = source_.text();
    s.postedDate = maybeText();
    s.deadline = maybeText();
    s.firstSeen = instant();
    s.status = source_.text();
    s.overall = maybeNumber();
    s.band = maybeText();
    s.isScoreStale = source_.flag();
    return s;
  }
  MCPMatchDetail detail() {
    MCPMatchDetail d;
    d.summary = summary();
    // 255 is the most a length byte can ask for, so nothing is cut here; under the default limit
    // of 64, a length byte of 200 takes 64 bytes and leaves the rest for the next draws.
    d.description = source_.text(255);
    d.technical = maybeNumber();
    d.experience = maybeNumber();
    d.behavioral = maybeNumber();
    d.career = maybeNumber();
    d.locationVerdict = maybeText();
    d.languageGate = maybeText();
    d.strengths = texts();
    d.gaps = texts();
    if (source_.flag()) d.scoredAt = instant();
    d.scoringModel = maybeText();
    return d;
  }
  MCPSearch search() {
    MCPSearch s;
    s.uuid = uuid();
    s.title = source_.text();
    s.terms = texts();
    s.places.resize(source_.byte() % 3);
    // Braces fix the order of the draws: the text first, then the number's width, then its bytes.
    for (auto& place : s.places) place = MCPPlace{source_.text(), source_.signedNumber(source_.byte() % 9)};
    s.maxAgeDays = source_.signedNumber(source_.byte() % 9);
    s.portals = texts();
    s.isEnabled = source_.flag();
    s.resultLimit = source_.signedNumber(source_.byte() % 9);
    s.createdAt = instant();
    return s;
  }
  // Fields are drawn independently, so a run may be finished without a finish time, or finish
  // before it started.
  MCPRunStatus runStatus() {
    MCPRunStatus r;
    r.id = uuid();
    r.isFinished = source_.flag();
    r.wasAlreadyRunning = source_.flag();
    r.startedAt = instant();
    if (source_.flag()) r.finishedAt = instant();
    r.phases.resize(source_.byte() % 4);
    for (auto& phase : r.phases) {
      phase.id = source_.text();
      phase.title = source_.text();
      phase.state = source_.text();
      phase.fraction = maybeFraction();
      phase.eta = maybeFraction();
    }
    r.found = maybeNumber();
    r.stored = maybeNumber();
    r.scored = maybeNumber();
    r.strongFits = maybeNumber();
    r.portalTrouble = texts();
    r.errors = texts();
    return r;
  }
  ProfileDraft draft() {
    ProfileDraft p;
    p.name = source_.text();
    p.headline = source_.text();
    p.location = source_.text();
    p.email = source_.text();
    p.phone = source_.text();
    p.summary = source_.text(255);
    p.languages.resize(source_.byte() % 3);
    for (auto& language : p.languages) language = ProfileDraft::Language(source_.text(), source_.text());
    p.primarySkills = texts();
    p.secondarySkills = texts();
    p.experience.resize(source_.byte() % 3);
    for (auto& role : p.experience) {
      role = ProfileDraft::Experience(source_.text(), source_.text(), source_.text(), source_.text(), source_.text(),
                                      texts());
    }
    p.education.resize(source_.byte() % 3);
    for (auto& study : p.education) {
      study = ProfileDraft::Education(source_.text(), source_.text(), source_.text(), source_.text());
    }
    p.certifications = texts();
    p.careerGoals = texts();
    p.dealBreakers = texts();
    p.suggestedSearchTitles = texts();
    return p;
  }

  std::mutex lock_;
  std::string bytes_;
  // Empty until the first feed(), when draws give zeros: no faults, empty lists and absent
  // optionals.
  FuzzBytes source_{std::string_view()};
};

}  // namespace korvani::fuzzing
