/*
 * Asks the release feed whether a newer build exists and turns the answer, or the failure, into
 * typed values. UpdateService::latest composes the address, hands it with a time-out and a body
 * cap to the given HTTPSession, sorts the answer by status and decodes a 200 body into a Release.
 * CurlHTTPSession runs the request on the calling thread, where a stop request or an oversized
 * body ends it early. Transport, size and decoding failures become UpdateError in latest, while
 * cancellation passes through. The Release methods then work on the decoded fields alone, without
 * the network.
 */
#include "KorvaniKit/Foundation/Update.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

#include "KorvaniKit/Foundation/CurlLibrary.h"

#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Runtime/Cancellation.h"

namespace korvani {

using json::Json;

// ---- ReleaseNote ----

namespace {

struct KindInfo {
  ReleaseNote::Kind kind;
  std::string_view raw;
  std::string_view title;
  std::string_view symbol;
};

// The rows must stay in the order of the Kind enumerators, because info() uses the enumerator's
// number as the index. The raw column is the spelling matched against the feed; title and symbol
// are for display.
constexpr std::array<KindInfo, 3> kindTable{{
    {ReleaseNote::Kind::added, "added", "New", "plus.circle"},
    {ReleaseNote::Kind::changed, "changed", "Changed", "arrow.triangle.2.circlepath"},
    {ReleaseNote::Kind::fixed, "fixed", "Fixed", "wrench.adjustable"},
}};

// A Kind without a row makes at() throw std::out_of_range instead of reading past the table, so a
// new enumerator needs a row here and an entry in allKinds.
const KindInfo& info(ReleaseNote::Kind kind) { return kindTable.at(static_cast<std::size_t>(kind)); }

}  // namespace

std::string_view ReleaseNote::rawValue(Kind kind) { return info(kind).raw; }
std::string_view ReleaseNote::title(Kind kind) { return info(kind).title; }
std::string_view ReleaseNote::symbol(Kind kind) { return info(kind).symbol; }

// The match is exact, case included: "fixed" gives Kind::fixed, "Fixed" gives nothing.
std::optional<ReleaseNote::Kind> ReleaseNote::kindFromRaw(std::string_view raw) {
  for (const auto& entry : kindTable) {
    if (entry.raw == raw) return entry.kind;
  }
  return std::nullopt;
}

// Two notes with the same kind and text share an id, so it is unique only as far as the feed does
// not repeat itself.
std::string ReleaseNote::id() const { return std::string(rawValue(kind)) + "|" + text; }

ReleaseNote ReleaseNote::decode(const Json& value) {
  json::requireObject(value, "a release note");
  const auto raw = json::required<std::string>(value, "kind");
  const auto kind = kindFromRaw(raw);
  // An unknown kind is an error rather than a default, so a feed that introduces a fourth kind is
  // not decoded by this code.
  if (!kind) throw json::DecodingError("Cannot initialize ReleaseNote.Kind from invalid String value " + raw);
  return ReleaseNote{*kind, json::required<std::string>(value, "text")};
}

// ---- Release ----

namespace {

Instant instantFromMilliseconds(const Json& value) {
  if (!value.is_number()) throw json::DecodingError("Expected the value of “publishedAt” to be a number.");
  // Nanosecond ticks reach only to about the year 2262; keep well inside that range.
  constexpr double limit = 9.0e12;
  if (value.is_number_integer()) {
    // The range is checked on the double first: an unsigned number too large for int64 is then
    // refused before the conversion below could wrap it.
    const double approximate = value.get<double>();
    if (std::fabs(approximate) > limit) throw json::DecodingError("The value of “publishedAt” is out of range.");
    // Whole milliseconds convert exactly.
    return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::milliseconds(value.get<std::int64_t>())));
  }
  const double milliseconds = value.get<double>();
  if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > limit) {
    throw json::DecodingError("The value of “publishedAt” is out of range.");
  }
  // Whole milliseconds and the fraction separately: scaling the whole number to nanoseconds
  // in floating point would lose the sub-microsecond digits.
  const double whole = std::floor(milliseconds);
  // Because whole comes from floor, the fraction lies between 0 and 1 for negative times too: -1.5
  // ms splits into -2 ms and 0.5 ms, which is 500,000 ns, and the sum is again -1.5 ms.
  const auto fraction = std::chrono::nanoseconds(std::llround((milliseconds - whole) * 1e6));
  return Instant(std::chrono::duration_cast<Instant::duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(whole)) + fraction));
}

// The whole number a text holds: an optional sign, then digits only, within 64 bits; none
// for anything else (a blank, a fraction, a word).
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t start = (text.front() == '+' || text.front() == '-') ? 1 : 0;
  // A sign with nothing after it is not a number.
  if (start == text.size()) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // The digits may still exceed 64 bits; stoll then throws out_of_range, which the handler turns
  // into no value.
  try {
    std::size_t used = 0;
    const std::string copy(text);
    const long long value = std::stoll(copy, &used, 10);
    if (used != copy.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Fields are read in the order below and the first one that fails throws, so a caller gets a
// complete Release or none.
Release Release::decode(const Json& notice) {
  json::requireObject(notice, "the release notice");
  Release release;
  release.version = json::required<std::string>(notice, "version");
  release.build = json::required<std::int64_t>(notice, "build");
  release.channel = json::optional<std::string>(notice, "channel").value_or("stable");
  release.url = json::required<std::string>(notice, "url");
  if (!Backend::isURL(release.url)) throw json::DecodingError("not a URL: " + release.url);
  release.fileName = json::required<std::string>(notice, "fileName");
  release.sizeBytes = json::required<std::int64_t>(notice, "sizeBytes");
  release.sha256 = json::required<std::string>(notice, "sha256");
  release.minimumSystemVersion = json::required<std::string>(notice, "minimumSystemVersion");
  release.summary = json::required<std::string>(notice, "summary");
  release.changes = json::optional<std::vector<ReleaseNote>>(notice, "changes").value_or(std::vector<ReleaseNote>{});
  // Looked up by hand because the value needs its own conversion to an Instant; a missing key and
  // an explicit null fail alike.
  const auto published = notice.find("publishedAt");
  if (published == notice.end() || published->is_null()) {
    throw json::DecodingError("No value is associated with the key “publishedAt”.");
  }
  release.publishedAt = instantFromMilliseconds(*published);
  return release;
}

// Goes through the changes once per kind, which keeps the feed order inside a group and fixes the
// order of the groups by allKinds. A kind without notes gets no entry, so no changes give an empty
// list.
std::vector<std::pair<ReleaseNote::Kind, std::vector<ReleaseNote>>> Release::groupedChanges() const {
  std::vector<std::pair<ReleaseNote::Kind, std::vector<ReleaseNote>>> groups;
  for (const auto kind : ReleaseNote::allKinds) {
    std::vector<ReleaseNote> notes;
    for (const auto& note : changes) {
      if (note.kind == kind) notes.push_back(note);
    }
    if (!notes.empty()) groups.emplace_back(kind, std::move(notes));
  }
  return groups;
}

// Divides by 1000 until the value fits its unit, then rounds to that unit's digits. 1,234,567
// bytes become 1234.567 KB, then 1.234567 MB, rounded to one digit: "1.2 MB".
std::string Release::sizeDescription() const {
  if (sizeBytes == 0) return "Zero KB";
  const double bytes = static_cast<double>(sizeBytes);
  const double magnitude = std::fabs(bytes);
  if (magnitude < 1000) return std::to_string(sizeBytes) + (magnitude == 1 ? " byte" : " bytes");

  // Decimal units; more fraction digits the larger the unit, trailing zeros dropped.
  static constexpr std::array<const char*, 6> units{"KB", "MB", "GB", "TB", "PB", "EB"};
  // Parallel to units: digits[i] is the number of decimals shown for units[i], so both arrays must
  // grow together.
  static constexpr std::array<int, 6> digits{0, 1, 2, 2, 2, 2};
  std::size_t unit = 0;
  double value = magnitude / 1000;
  while (unit + 1 < units.size() && value >= 1000) {
    value /= 1000;
    ++unit;
  }
  const auto rounded = [&](double v, int places) { return std::round(v * std::pow(10, places)) / std::pow(10, places); };
  // 999,999 bytes round to 1000 KB: show the next unit instead.
  if (rounded(value, digits[unit]) >= 1000 && unit + 1 < units.size()) {
    // At 999,999 bytes value goes from 999.999 to 0.999999 and unit to MB; rounded to one digit
    // that prints as 1.0, and the trimming below leaves "1 MB".
    value /= 1000;
    ++unit;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits[unit], rounded(value, digits[unit]));
  std::string number(buffer);
  // Zeros are dropped only after a decimal point; without this test "120" KB would shrink to "12".
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return (bytes < 0 ? "-" : "") + number + " " + units[unit];
}

// Compares number by number from the left, and the first difference decides. With a minimum of
// "14.2", system 14.1.9 is too old because 1 < 2 at the second place, while 14.2.0 is not. Places
// the minimum leaves out are not compared, so "14" accepts any 14.x, and places after the third
// are ignored.
bool Release::needsNewerSystem(std::int64_t major, std::int64_t minor, std::int64_t patch) const {
  std::vector<std::int64_t> minimum;
  std::string_view rest = minimumSystemVersion;
  while (!rest.empty()) {
    const std::size_t dot = rest.find('.');
    const std::string_view piece = rest.substr(0, dot);
    // Empty pieces are skipped, so "14..2" reads as 14, 2. A piece that is not a whole number
    // counts as 0, which makes that place the lowest requirement for a system number of 0 or more.
    if (!piece.empty()) minimum.push_back(wholeNumber(piece).value_or(0));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  const std::array<std::int64_t, 3> running{major, minor, patch};
  for (std::size_t i = 0; i < minimum.size() && i < running.size(); ++i) {
    if (running[i] != minimum[i]) return running[i] < minimum[i];
  }
  return false;
}

// ---- UpdateError ----

UpdateError::UpdateError(Kind kind, std::string description, std::int64_t status)
    : kind_(kind), description_(std::move(description)), status_(status) {
  // The text is built once here, so that what(), which is noexcept, merely returns a pointer into
  // message_. It follows from the other three fields, which is why operator== can leave it out.
  switch (kind_) {
    case Kind::offline:
      message_ = "Could not reach Korvani to look for an update: " + description_;
      break;
    case Kind::server:
      message_ = "Korvani answered unexpectedly (" + std::to_string(status_) + "). Try again in a minute.";
      break;
    case Kind::malformed:
      message_ = "Korvani sent an update notice this copy could not read.";
      break;
    case Kind::tooLarge:
      message_ = "Korvani's update feed sent more than " + std::string(UpdateService::maximumNoticeText) +
                 ", far more than an update notice, so the check stopped reading it.";
      break;
  }
}

// Each factory fills just the field its kind uses; the description stays empty and the status 0
// otherwise.
UpdateError UpdateError::offline(std::string description) { return UpdateError(Kind::offline, std::move(description), 0); }
UpdateError UpdateError::server(std::int64_t status) { return UpdateError(Kind::server, {}, status); }
UpdateError UpdateError::malformed() { return UpdateError(Kind::malformed, {}, 0); }
UpdateError UpdateError::tooLarge() { return UpdateError(Kind::tooLarge, {}, 0); }

HTTPSession::TooLarge::TooLarge(std::size_t maximumBytes)
    : TransportError("The answer is longer than " + std::to_string(maximumBytes) + " bytes."),
      maximumBytes_(maximumBytes) {}

// ---- CurlHTTPSession ----

namespace {

// The body read so far and its cap; a chunk past the cap ends the transfer (a write that
// takes less than it was given is a write error to libcurl).
struct BodySink {
  // Points at the response body owned by CurlHTTPSession::get, which must outlive the transfer.
  std::string* body = nullptr;
  std::optional<std::size_t> maximumBytes;
  // Lets get() tell a refused chunk from other write errors, since libcurl reports both with the
  // same result code.
  bool exceeded = false;
};

// The write callback libcurl calls for each piece of the body; target is the BodySink set as
// CURLOPT_WRITEDATA.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto& sink = *static_cast<BodySink*>(target);
  const std::size_t bytes = size * count;
  // Compares with the room left instead of adding sizes, so nothing can overflow, and min keeps
  // the subtraction from going below zero. With a cap of 1,000,000 and 990,000 bytes held, a chunk
  // of 16,384 exceeds the 10,000 left and is refused whole; a chunk of exactly 10,000 still fits.
  if (sink.maximumBytes && bytes > *sink.maximumBytes - std::min(*sink.maximumBytes, sink.body->size())) {
    sink.exceeded = true;
    return 0;
  }
  sink.body->append(data, bytes);
  return bytes;
}

// One transfer on a multi handle, so a stop can wake the wait at once instead of being
// noticed at the next progress tick.
class Transfer {
 public:
  // Borrows the easy handle and owns the multi handle. A failed multi_init leaves multi_ null,
  // which run() reports as out of memory.
  Transfer(const CurlLibrary& curl, CURL* easy) : curl_(curl), easy_(easy), multi_(curl.multi_init()) {
    if (multi_) curl_.multi_add_handle(multi_, easy_);
  }
  ~Transfer() {
    if (!multi_) return;
    // libcurl wants easy handles removed before the multi handle is cleaned up; the easy handle
    // itself stays with the caller.
    curl_.multi_remove_handle(multi_, easy_);
    curl_.multi_cleanup(multi_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Runs the transfer to its end; throws CancellationError when a stop is requested.
  CURLcode run(const std::stop_token& stop) {
    if (!multi_) return CURLE_OUT_OF_MEMORY;
    // Runs on the thread that requests the stop; curl_multi_wakeup may be called from another
    // thread. Being local to run(), the callback is unregistered before the destructor frees
    // multi_, so it cannot wake a freed handle.
    const std::stop_callback wake(stop, [this] { curl_.multi_wakeup(multi_); });
    int running = 1;
    while (true) {
      if (curl_.multi_perform(multi_, &running) != CURLM_OK) return CURLE_FAILED_INIT;
      if (running == 0) break;
      // Checked on both sides of the wait: before it, so a stop that is already in does not start
      // another poll, and after it, because a wake-up by the callback looks like any other return
      // from the poll.
      checkCancellation(stop);
      // The 1000 ms are an upper bound for one wait; socket activity, libcurl's own timers or the
      // wake-up end it sooner.
      if (curl_.multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) return CURLE_FAILED_INIT;
      checkCancellation(stop);
    }
    int left = 0;
    // multi_perform reports trouble with the multi handle only; how the transfer itself ended is
    // in its DONE message. The code is copied out here because the message does not survive
    // removal of the handle.
    while (CURLMsg* message = curl_.multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) return message->data.result;
    }
    return CURLE_FAILED_INIT;
  }

 private:
  const CurlLibrary& curl_;
  CURL* easy_;
  CURLM* multi_;
};

// The library, or the failure to open it as a transport error.
const CurlLibrary& curlLibrary() {
  // Callers of get() thus meet a missing library as the same exception type as a failed
  // connection.
  try {
    return CurlLibrary::shared();
  } catch (const std::runtime_error& error) {
    throw HTTPSession::TransportError(error.what());
  }
}

}  // namespace

HTTPResponse CurlHTTPSession::get(const HTTPRequest& request, std::stop_token stop) {
  checkCancellation(stop);
  const CurlLibrary& lib = curlLibrary();
  std::unique_ptr<CURL, decltype(lib.easy_cleanup)> curl(lib.easy_init(), lib.easy_cleanup);
  if (!curl) throw TransportError("The HTTP client could not be started.");

  HTTPResponse response;
  char errorText[CURL_ERROR_SIZE] = {};
  // easy_setopt is variadic and reads numeric options as long, hence this cast and the L suffixes
  // below.
  const long timeout = static_cast<long>(request.timeout.count());
  CURL* handle = curl.get();
  lib.easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  lib.easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  // Set for the first address and for redirects separately, so a redirect cannot lead to another
  // scheme such as file.
  lib.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  lib.easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout);
  lib.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  // Keeps libcurl from using signals for its time-outs, which matters when get() runs on a worker
  // thread.
  lib.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  lib.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &appendBody);
  BodySink sink{&response.body, request.maximumBytes};
  lib.easy_setopt(handle, CURLOPT_WRITEDATA, &sink);

  CURLcode result = CURLE_OK;
  {
    // The inner block ends the Transfer, and so detaches the handle, before the outcome is
    // examined; the easy handle lives on for the getinfo calls below.
    Transfer transfer(lib, handle);
    result = transfer.run(stop);
  }
  checkCancellation(stop);
  // Must precede the check of result: the refused write also makes result an error, and the caller
  // would see a plain transport failure instead of TooLarge. The cap has a value here, as exceeded
  // is set only when there is one.
  if (sink.exceeded) throw TooLarge(*request.maximumBytes);
  // libcurl fills errorText with details for some failures; when it is empty the general text for
  // the code is used.
  if (result != CURLE_OK) throw TransportError(errorText[0] ? errorText : lib.easy_strerror(result));

  long status = 0;
  // With redirects followed, this is the status of the last answer, not of the redirect.
  lib.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  char* scheme = nullptr;
  // The string belongs to libcurl and must not be freed. If it stays null, the text is empty and
  // isHTTP becomes false.
  lib.easy_getinfo(handle, CURLINFO_SCHEME, &scheme);
  const std::string_view schemeText = scheme ? scheme : "";
  response.isHTTP = schemeText == "HTTP" || schemeText == "HTTPS" || schemeText == "http" || schemeText == "https";
  return response;
}

// ---- UpdateService ----

namespace UpdateService {

namespace {

// Everything but the unreserved characters is escaped, so "&", "=" and "+" in a value
// cannot change the query's meaning.
std::string percentEncoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up give table indexes from 0 to 15 in the shifts below.
    // "+" is 0x2B and becomes "%2B"; a two-byte UTF-8 letter becomes two escapes.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '.' || byte == '_' || byte == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace

// Uses libcurl's URL parser to replace the path of the base address and drop its query and
// fragment, then adds the query as text. Any step the parser refuses gives no address.
std::optional<std::string> feedAddress(std::int64_t afterBuild, std::string_view channel) {
  const CurlLibrary* lib = nullptr;
  try {
    lib = &CurlLibrary::shared();
  } catch (const std::runtime_error&) {
    // Without the library there is no address, and no way to ask it either.
    return std::nullopt;
  }
  std::unique_ptr<CURLU, decltype(lib->url_cleanup)> url(lib->url(), lib->url_cleanup);
  if (!url) return std::nullopt;
  const std::string base = Backend::baseURL();
  if (lib->url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;

  char* rawPath = nullptr;
  std::string path;
  if (lib->url_get(url.get(), CURLUPART_PATH, &rawPath, 0) == CURLUE_OK && rawPath) path = rawPath;
  lib->free(rawPath);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Trailing slashes are gone by now, so "/api/" gives "/api/release/latest" and a bare "/" gives
  // "/release/latest", without a double slash.
  path += "/release/latest";
  if (lib->url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
      lib->url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      lib->url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* composed = nullptr;
  if (lib->url_get(url.get(), CURLUPART_URL, &composed, 0) != CURLUE_OK || !composed) return std::nullopt;
  // Copied before the free below, since libcurl allocated composed and the result must not point
  // into it.
  std::string out(composed);
  lib->free(composed);
  // The query is appended here rather than through the URL parser, which would rewrite the
  // escapes in lower case.
  return out + "?channel=" + percentEncoded(channel) + "&build=" + std::to_string(afterBuild);
}

std::optional<Release> latest(std::int64_t afterBuild, std::string_view channel, HTTPSession& session,
                              std::stop_token stop) {
  const auto address = feedAddress(afterBuild, channel);
  if (!address) throw UpdateError::malformed();

  HTTPResponse response;
  try {
    response = session.get(HTTPRequest{*address, requestTimeout, maximumNoticeBytes}, stop);
  } catch (const HTTPSession::TooLarge&) {
    // TooLarge derives from TransportError, so its handler has to stand first; after the other one
    // it would be reported as offline.
    throw UpdateError::tooLarge();
  } catch (const HTTPSession::TransportError& failure) {
    throw UpdateError::offline(failure.what());
  }

  if (!response.isHTTP) throw UpdateError::server(0);
  // Tested before the 200 check because 204 is a normal answer: the service has nothing newer, and
  // there is no body to decode.
  if (response.status == 204) return std::nullopt;
  if (response.status != 200) throw UpdateError::server(response.status);
  try {
    return Release::decode(json::parseBounded(response.body));
  } catch (const std::exception&) {
    // Whatever the notice got wrong, the user's answer is the same.
    throw UpdateError::malformed();
  }
}

}  // namespace UpdateService

}  // namespace korvani
