#include "Korvani/Views/Common/DateTexts.h"

#include <chrono>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

namespace DateTexts {
namespace {

std::string format(icu::DateFormat* formatter, Instant instant) {
  if (!formatter) return {};
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
  icu::UnicodeString text;
  formatter->format(static_cast<UDate>(millis), text);
  return unicode::fromICU(text);
}

// A formatter is made once per thread (the first loads ICU's locale and zone data, and a
// row painted with a deadline asks for one each time), and again when the default locale
// or time zone has changed since. Formatters are not to be shared between threads.
struct CachedFormatter {
  std::string locale;
  icu::UnicodeString zone;
  std::unique_ptr<icu::DateFormat> formatter;
};

template <typename Make>
icu::DateFormat* cached(CachedFormatter& cache, Make make) {
  const std::string locale = icu::Locale::getDefault().getName();
  icu::UnicodeString zone;
  std::unique_ptr<icu::TimeZone> current(icu::TimeZone::createDefault());
  if (current) current->getID(zone);
  if (!cache.formatter || cache.locale != locale || cache.zone != zone) {
    cache.formatter.reset(make());
    cache.locale = locale;
    cache.zone = zone;
  }
  return cache.formatter.get();
}

}  // namespace

// ICU reads the user's locale and time zone from the environment, as the desktop does.
std::string abbreviatedDate(Instant instant) {
  thread_local CachedFormatter cache;
  return format(cached(cache, [] { return icu::DateFormat::createDateInstance(icu::DateFormat::kMedium); }), instant);
}

std::string abbreviatedDay(Instant day) {
  thread_local CachedFormatter cache;
  return format(cached(cache,
                       [] {
                         icu::DateFormat* formatter = icu::DateFormat::createDateInstance(icu::DateFormat::kMedium);
                         if (formatter) formatter->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
                         return formatter;
                       }),
                day);
}

std::string abbreviatedDateTime(Instant instant) {
  thread_local CachedFormatter cache;
  return format(cached(cache,
                       [] {
                         return icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium,
                                                                        icu::DateFormat::kShort);
                       }),
                instant);
}

std::string shortTime(Instant instant) {
  thread_local CachedFormatter cache;
  return format(cached(cache, [] { return icu::DateFormat::createTimeInstance(icu::DateFormat::kShort); }), instant);
}

}  // namespace DateTexts

}  // namespace korvani
