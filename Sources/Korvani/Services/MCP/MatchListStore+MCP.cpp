#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "Korvani/Store/Models.h"
#include "Korvani/Services/MCP/MatchListStoreMCP.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

namespace {

// Writes the calendar day on which a moment falls in the user's time zone, as it was when
// the formatter was first needed. The day is a machine-read value ("yyyy-MM-dd"), so it
// is always written in the Gregorian calendar with ASCII digits, whatever the user's
// locale would pick (a Buddhist year or Arabic-Indic digits would be a different date).
class DayFormatter {
 public:
  DayFormatter() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale posix("en_US_POSIX");
    format_ = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"yyyy-MM-dd"), posix, status);
    if (U_SUCCESS(status)) {
      format_->adoptCalendar(new icu::GregorianCalendar(icu::TimeZone::createDefault(), posix, status));
    }
    if (U_FAILURE(status)) format_.reset();
  }

  std::string day(Instant moment) {
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    std::lock_guard lock(mutex_);
    if (!format_) return fallbackDay(moment);
    icu::UnicodeString text;
    format_->format(static_cast<UDate>(millis), text);
    return unicode::fromICU(text);
  }

 private:
  // Without ICU's formatter, the UTC day: a date of the right shape beats a failed list.
  static std::string fallbackDay(Instant moment) {
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(moment)};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
  }

  std::mutex mutex_;
  std::unique_ptr<icu::SimpleDateFormat> format_;
};

DayFormatter& dayFormatter() {
  static DayFormatter formatter;
  return formatter;
}

std::optional<std::string> dayText(const std::optional<Instant>& moment) {
  if (!moment) return std::nullopt;
  return dayFormatter().day(*moment);
}

// The fingerprint of the first stored profile, or none without a profile.
std::optional<std::string> currentFingerprint(ModelContext& context) {
  const auto profiles = context.fetch<Profile>();
  if (profiles.empty()) return std::nullopt;
  return ScoreProvenance::fingerprint(profiles.front()->promptSummary());
}

MCPMatchSummary summary(const Job& job, const std::optional<std::string>& profileFingerprint) {
  const auto score = job.score();
  MCPMatchSummary s;
  s.key = job.key();
  s.title = job.title();
  s.company = job.company();
  s.location = job.location();
  s.url = job.url();
  s.portal = job.portal();
  s.postedDate = dayText(job.postedDate());
  s.deadline = dayText(job.deadline());
  s.firstSeen = job.firstSeen();
  s.status = job.status();
  if (score) {
    s.overall = score->overall();
    if (!score->band().empty()) s.band = score->band();
  }
  s.isScoreStale = ScoreProvenance::isOutdated(score != nullptr, score ? score->profileFingerprint() : std::nullopt,
                                               profileFingerprint);
  return s;
}

}  // namespace

std::vector<MCPMatchSummary> mcpMatchesNow(MatchListStore& store, const MatchFilter& filter, std::int64_t limit,
                                           Instant now) {
  ModelContext context(*store.modelContainer());
  const auto fingerprint = currentFingerprint(context);
  const auto jobs = context.fetch<Job>();
  const auto kept = filter.apply(jobs, "", now);

  const auto count = std::min<std::size_t>(kept.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
  std::vector<MCPMatchSummary> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(summary(*kept[i], fingerprint));
  return out;
}

MCPMatchDetail mcpMatchNow(MatchListStore& store, const std::string& key) {
  ModelContext context(*store.modelContainer());
  const auto fingerprint = currentFingerprint(context);
  const auto jobs = context.fetch<Job>(FetchDescriptor<Job>({Attribute("key") == StoreValue(key)}, {}, 1));
  if (jobs.empty()) throw MCPFault::noSuchMatch(key);
  const Job& job = *jobs.front();

  MCPMatchDetail detail;
  detail.summary = summary(job, fingerprint);
  detail.description = job.rawDescription();
  if (const auto score = job.score()) {
    detail.technical = score->technical();
    detail.experience = score->experience();
    detail.behavioral = score->behavioral();
    detail.career = score->career();
    detail.locationVerdict = score->locationVerdict();
    detail.languageGate = score->languageGate();
    detail.strengths = score->strengths();
    detail.gaps = score->gaps();
    detail.scoredAt = score->scoredAt();
    detail.scoringModel = score->engine();
  }
  return detail;
}

}  // namespace korvani
