#pragma once

// Loopback stand-ins of the two boards the seed tools read, as a board world holds them: every
// posting it will ever list, each with the day the board writes on it and the moment it shows
// up (later, for a posting listed late), and the moments of the app's runs (the clock the
// test moves). Arbeitnow lists its postings newest first in pages, serves its later pages from
// a cache up to a set age and may drop postings while a search pages through them; Remotive
// shows a job a day after it was published and answers a query with as many of its newest
// jobs as asked. Either can meet a run with a hitch: a request answered 429 or 503 with a
// Retry-After, or never answered.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Foundation/Json.h"
#include "Support/LoopbackHttpServer.h"

namespace korvani::testing {

using WorldClock = std::chrono::system_clock;
using Moment = WorldClock::time_point;

// A posting of a board world.
struct WorldPosting {
  std::string id;  // Arbeitnow's slug, Remotive's number
  std::string title;
  std::string company;
  // Arbeitnow: where the posting is; Remotive: the candidates it is open to.
  std::string location;
  bool remote = false;  // Arbeitnow only
  // The moment the board writes on it (Arbeitnow's created_at, Remotive's publication date).
  Moment created;
  // When the board shows it first: `created`, later for one listed late (and on Remotive a
  // day later at least).
  Moment listed;
  // When the board dropped it, if it did (only postings no search wants are dropped).
  std::optional<Moment> removed;
  // Wanted by no search of the world: the board may drop it while a search pages.
  bool filler = false;

  bool isListedAt(Moment at) const { return listed <= at && !(removed && *removed <= at); }
};

inline std::int64_t secondsOf(Moment moment) {
  return std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
}

// "yyyy-mm-dd" of a moment in UTC.
inline std::string dayText(Moment moment) {
  return instant::iso8601(std::chrono::floor<std::chrono::days>(moment)).substr(0, 10);
}

// What the boards of a world share: the moved clock of the run, the hitches it meets, the
// waits the board asked for and a count of requests the world can wait on.
class WorldBoard {
 public:
  enum class Trouble { tooMany, unavailable, stall };
  // The `request`-th request of a run (counted from 1) meets `trouble`, with `retryAfter` as
  // the header's value (none: no header).
  struct Hitch {
    int request = 1;
    Trouble trouble = Trouble::tooMany;
    std::optional<std::string> retryAfter;
  };
  // A wait the board asked for, at a moment of the world.
  struct Wait {
    Moment asked;
    std::string retryAfter;
  };

  virtual ~WorldBoard() = default;

  // The run that starts now reads this board `shift` after the machine's clock and meets
  // `hitches`; a calm board serves every page as it is at that moment and drops nothing.
  void beginRun(std::chrono::seconds shift, std::vector<Hitch> hitches, bool calm = false) {
    std::lock_guard lock(mutex_);
    shift_ = shift;
    hitches_ = std::move(hitches);
    requests_ = 0;
    hitchesMet_ = 0;
    calm_ = calm;
    firstSent_.clear();
    oldestServed_.reset();
    gappedAt_.reset();
  }

  // What this run was shown: the ids of the postings the board sent, the oldest of them,
  // whether a page may have begun past where the one before it ended (a page from its cache,
  // postings dropped between two pages), so that a posting between them was never sent, and
  // the ids sent before the first such page. A search of the run may have read across that
  // gap, or its tool the pages another search read there, and missed a posting a later
  // search was sent.
  struct Shown {
    std::set<std::string> ids;
    std::optional<Moment> oldest;
    bool gapped = false;
    std::set<std::string> beforeTheGap;
  };
  Shown shownThisRun() const {
    std::lock_guard lock(mutex_);
    Shown shown{{}, oldestServed_, gappedAt_.has_value(), {}};
    for (const auto& [id, request] : firstSent_) {
      shown.ids.insert(id);
      if (!gappedAt_ || request <= *gappedAt_) shown.beforeTheGap.insert(id);
    }
    return shown;
  }

  // The world's moment now, by the clock of the run.
  Moment now() const {
    std::lock_guard lock(mutex_);
    return WorldClock::now() + shift_;
  }

  int requestsThisRun() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int hitchesMetThisRun() const {
    std::lock_guard lock(mutex_);
    return hitchesMet_;
  }
  std::vector<Wait> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  // Until this run's requests reach `count`, or `done` says to stop waiting; checked at
  // each request and every `poll`. `done` is asked without the board's lock.
  void waitForRequests(int count, const std::function<bool()>& done, std::chrono::milliseconds poll) {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (requests_ >= count) return;
        asked_.wait_for(lock, poll);
        if (requests_ >= count) return;
      }
      if (done()) return;
    }
  }

  LoopbackHttpServer::Answer answer(const LoopbackHttpServer::Request& request) {
    Moment at;
    std::optional<Hitch> met;
    {
      std::lock_guard lock(mutex_);
      ++requests_;
      at = WorldClock::now() + shift_;
      for (const auto& hitch : hitches_) {
        if (hitch.request == requests_) met = hitch;
      }
      if (met) {
        ++hitchesMet_;
        if (met->retryAfter && met->trouble != Trouble::stall) waits_.push_back({at, *met->retryAfter});
      }
    }
    asked_.notify_all();
    if (met) {
      const std::string header = met->retryAfter ? "Retry-After: " + *met->retryAfter + "\r\n" : std::string();
      switch (met->trouble) {
        case Trouble::tooMany:
          return {LoopbackHttpServer::response(429, "{\"message\":\"Too Many Requests\"}", header)};
        case Trouble::unavailable:
          return {LoopbackHttpServer::response(503, "<html><body>Busy</body></html>", header)};
        case Trouble::stall:
          return LoopbackHttpServer::Answer::silence();
      }
    }
    return serve(request, at);
  }

 protected:
  virtual LoopbackHttpServer::Answer serve(const LoopbackHttpServer::Request& request, Moment at) = 0;

  static LoopbackHttpServer::Answer json(const json::Json& body) {
    return {LoopbackHttpServer::response(200, body.dump(), "Content-Type: application/json\r\n")};
  }

  // With the lock held: the board sent `posting`.
  void sent(const WorldPosting& posting) {
    firstSent_.emplace(posting.id, requests_);
    if (!oldestServed_ || posting.created < *oldestServed_) oldestServed_ = posting.created;
  }

  // With the lock held: this request's page, or the pages after it, may not begin where the
  // page before ended.
  void gapped() {
    if (!gappedAt_) gappedAt_ = requests_;
  }

  mutable std::mutex mutex_;
  bool calm_ = false;

 private:
  std::condition_variable asked_;
  std::map<std::string, int> firstSent_;  // id: the request of the run that first sent it
  std::optional<Moment> oldestServed_;
  std::optional<int> gappedAt_;  // the request of the run at which the first gap arose
  std::chrono::seconds shift_{0};
  std::vector<Hitch> hitches_;
  int requests_ = 0;
  int hitchesMet_ = 0;
  std::vector<Wait> waits_;
};

// Arbeitnow's job board API: /api/job-board-api?page=N, `perPage` postings a page, newest
// first, a link to the next page while more follow.
class ArbeitnowWorldBoard : public WorldBoard {
 public:
  static std::string url(const WorldPosting& posting) { return "https://www.arbeitnow.com/jobs/" + posting.id; }

  // `staleFor`: pages after the first come from a cache filled at most that long before
  // (zero: every page fresh). `dropChance`: after a page, the chance that a few postings no
  // search wants, on the pages read so far, leave the board.
  ArbeitnowWorldBoard(std::vector<WorldPosting> postings, std::size_t perPage, std::chrono::seconds staleFor,
                      double dropChance, std::uint64_t seed)
      : postings_(std::move(postings)), perPage_(perPage), staleFor_(staleFor), dropChance_(dropChance), random_(seed) {
    std::sort(postings_.begin(), postings_.end(), [](const WorldPosting& a, const WorldPosting& b) {
      return a.created != b.created ? a.created > b.created : a.id < b.id;
    });
  }

  // Every posting, as the board holds it by now (removals included).
  std::vector<WorldPosting> postings() const {
    std::lock_guard lock(mutex_);
    return postings_;
  }

 protected:
  LoopbackHttpServer::Answer serve(const LoopbackHttpServer::Request& request, Moment at) override {
    const std::string prefix = "GET /api/job-board-api?page=";
    const std::string line = request.line();
    if (line.rfind(prefix, 0) != 0) return {LoopbackHttpServer::response(404, "{}")};
    const auto page = static_cast<std::size_t>(std::max(std::atoi(line.c_str() + prefix.size()), 1));
    std::lock_guard lock(mutex_);
    // A later page comes from the board's cache, as another visitor left it.
    Moment seen = at;
    if (page >= 2 && staleFor_.count() > 0 && !calm_) {
      auto& cached = cache_[page];
      if (!cached || at - *cached >= staleFor_ || *cached > at) {
        cached = at - std::chrono::seconds(random_() % static_cast<std::uint64_t>(staleFor_.count()));
      }
      seen = *cached;
      if (seen < at) gapped();
    }
    const auto listed = listing(seen, page * perPage_ + 1);
    json::Json data = json::Json::array();
    const std::size_t first = (page - 1) * perPage_;
    for (std::size_t i = first; i < std::min(first + perPage_, listed.size()); ++i) {
      const auto& posting = postings_[listed[i]];
      sent(posting);
      data.push_back({{"slug", posting.id},
                      {"title", posting.title},
                      {"company_name", posting.company},
                      {"description", "<p>Work as " + posting.title + ".</p>"},
                      {"url", url(posting)},
                      {"location", posting.location},
                      {"remote", posting.remote},
                      {"created_at", secondsOf(posting.created)}});
    }
    json::Json links = json::Json::object();
    if (listed.size() > first + perPage_) {
      links["next"] = "https://www.arbeitnow.com/api/job-board-api?page=" + std::to_string(page + 1);
    }
    // Postings nobody wants close while a search pages: the pages after this one move up.
    if (dropChance_ > 0 && !calm_ && static_cast<double>(random_() % 1'000'000) / 1e6 < dropChance_) {
      const auto served = listing(at, page * perPage_);
      const auto drops = 1 + random_() % 3;
      for (std::uint64_t k = 0; k < drops && !served.empty(); ++k) {
        auto& posting = postings_[served[random_() % served.size()]];
        if (posting.filler && !posting.removed) {
          posting.removed = at;
          gapped();
        }
      }
    }
    return json(json::Json{{"data", data}, {"links", links}});
  }

 private:
  // The indexes of the first `count` postings listed at `at`, newest first.
  std::vector<std::size_t> listing(Moment at, std::size_t count) const {
    std::vector<std::size_t> out;
    auto begin = std::partition_point(postings_.begin(), postings_.end(),
                                      [at](const WorldPosting& posting) { return posting.created > at; });
    for (auto it = begin; it != postings_.end() && out.size() < count; ++it) {
      if (it->isListedAt(at)) out.push_back(static_cast<std::size_t>(it - postings_.begin()));
    }
    return out;
  }

  std::vector<WorldPosting> postings_;
  std::size_t perPage_;
  std::chrono::seconds staleFor_;
  double dropChance_;
  std::mt19937_64 random_;
  std::map<std::size_t, std::optional<Moment>> cache_;
};

// Remotive's API: /api/remote-jobs?search=Q&limit=N gives the newest N jobs shown whose title
// holds every word of Q; /api/remote-jobs every job shown.
class RemotiveWorldBoard : public WorldBoard {
 public:
  static std::string url(const WorldPosting& posting) {
    return "https://remotive.com/remote-jobs/software-dev/job-" + posting.id;
  }

  explicit RemotiveWorldBoard(std::vector<WorldPosting> postings) : postings_(std::move(postings)) {
    std::sort(postings_.begin(), postings_.end(), [](const WorldPosting& a, const WorldPosting& b) {
      return a.created != b.created ? a.created > b.created : a.id < b.id;
    });
  }

  std::vector<WorldPosting> postings() const {
    std::lock_guard lock(mutex_);
    return postings_;
  }

  // Whether a title holds every word of a query, as this board's search reads it.
  static bool titleHolds(const std::string& title, const std::string& query) {
    const auto words = [](std::string text) {
      std::vector<std::string> out;
      std::string word;
      for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
          word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
          out.push_back(word);
          word.clear();
        }
      }
      return out;
    };
    const auto titleWords = words(title);
    for (const auto& word : words(query)) {
      if (std::find(titleWords.begin(), titleWords.end(), word) == titleWords.end()) return false;
    }
    return true;
  }

 protected:
  LoopbackHttpServer::Answer serve(const LoopbackHttpServer::Request& request, Moment at) override {
    const std::string line = request.line();
    const std::string prefix = "GET /api/remote-jobs";
    if (line.rfind(prefix, 0) != 0) return {LoopbackHttpServer::response(404, "{}")};
    const auto target = line.substr(4, line.find(' ', 4) - 4);
    std::string query;
    std::optional<std::size_t> limit;
    if (const auto from = target.find("search="); from != std::string::npos) {
      query = decoded(target.substr(from + 7, target.find('&', from) - from - 7));
    }
    if (const auto from = target.find("limit="); from != std::string::npos) limit = std::stoul(target.substr(from + 6));
    std::lock_guard lock(mutex_);
    json::Json jobs = json::Json::array();
    for (const auto& posting : postings_) {
      if (limit && jobs.size() >= *limit) break;
      if (!posting.isListedAt(at) || !titleHolds(posting.title, query)) continue;
      sent(posting);
      jobs.push_back({{"id", std::stoll(posting.id)},
                      {"url", url(posting)},
                      {"title", posting.title},
                      {"company_name", posting.company},
                      {"category", "Software Development"},
                      {"job_type", "full_time"},
                      {"publication_date", instant::iso8601(std::chrono::floor<std::chrono::seconds>(posting.created))
                                               .substr(0, 19)},
                      {"candidate_required_location", posting.location},
                      {"description", "<p>Work as " + posting.title + ".</p>"}});
    }
    return json(json::Json{{"job-count", jobs.size()}, {"jobs", jobs}});
  }

 private:
  static std::string decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i] == '+' ? ' ' : text[i];
      }
    }
    return out;
  }

  std::vector<WorldPosting> postings_;
};

}  // namespace korvani::testing
