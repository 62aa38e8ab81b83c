#include "korvani-mcp/Bridge.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::bridge {

using json::Json;

namespace {

// What one POST brought back: the body and status, or why there was none.
struct Mailbox {
  std::string answer;
  long status = 0;
  CURLcode transportError = CURLE_OK;
  std::string description;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A refused connection, or one dropped before the reply was complete: nothing is serving
// the endpoint (any more).
bool meansNotRunning(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

std::string sentence(std::string text) {
  text = unicode::trimmed(text);
  if (text.empty()) return "The request failed.";
  if (text.back() != '.') text += '.';
  return text;
}

Mailbox post(const Bridge::Settings& settings, std::string_view body) {
  Mailbox mailbox;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    mailbox.transportError = CURLE_FAILED_INIT;
    mailbox.description = "The HTTP client could not start.";
    return mailbox;
  }

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  if (settings.token) headers = curl_slist_append(headers, (std::string(tokenHeader) + ": " + *settings.token).c_str());
  // The endpoint answers at once; waiting for "100 Continue" would only add a second.
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);

  char errorText[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, settings.endpoint.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, settings.timeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Loopback only: never through a proxy from the environment, never anywhere else.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
#endif
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &mailbox.answer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);

  const CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK) {
    mailbox.transportError = result;
    mailbox.description = result == CURLE_OPERATION_TIMEDOUT ? "The request timed out."
                                                             : sentence(errorText[0] ? errorText : curl_easy_strerror(result));
    mailbox.answer.clear();  // a body that came with an error is not relayed
    return mailbox;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &mailbox.status);
  return mailbox;
}

// The request's id when the line is a JSON object with an "id" member (which may be null).
std::optional<Json> requestID(std::string_view line) {
  Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto id = parsed.find("id");
  if (id == parsed.end()) return std::nullopt;
  return *id;
}

}  // namespace

std::string notRunningMessage() {
  return "Korvani is not running. Open Korvani and try again \u2014 there is no background service.";
}

std::string endpointURL(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }

std::optional<std::string> chooseToken(const char* environmentValue,
                                       const std::function<std::optional<std::string>()>& keychain) {
  if (environmentValue && *environmentValue) return std::string(environmentValue);
  auto stored = keychain ? keychain() : std::nullopt;
  if (!stored || stored->empty()) return std::nullopt;
  return stored;
}

std::optional<std::string> failure(const std::optional<Json>& id, int code, const std::string& message) {
  try {
    Json reply = {{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}};
    reply["id"] = id.value_or(Json(nullptr));
    const std::string compact = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Outside strings JSON has no "/", so escaping every one only touches string content.
    std::string out;
    out.reserve(compact.size());
    for (char c : compact) {
      if (c == '/') out += '\\';
      out += c;
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> readLine(std::istream& input) {
  std::string line;
  if (!std::getline(input, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return unicode::decodeLossy(line);
}

Bridge::Bridge(Settings settings) : settings_(std::move(settings)) {}

std::optional<std::string> Bridge::forward(std::string_view line) const {
  const Mailbox mailbox = post(settings_, line);
  if (mailbox.transportError != CURLE_OK) {
    const std::string message = meansNotRunning(mailbox.transportError)
                                    ? notRunningMessage()
                                    : "Could not reach Korvani: " + mailbox.description;
    return failure(requestID(line), errorCode, message);
  }
  if (mailbox.answer.empty()) return std::nullopt;

  const bool succeeded = mailbox.status >= 200 && mailbox.status < 300;
  if (!succeeded && !json::Json::accept(mailbox.answer)) {
    // The endpoint's own refusals are plain sentences; the client gets them as an error.
    const std::string text = unicode::trimmed(unicode::decodeLossy(mailbox.answer));
    return failure(requestID(line), errorCode, "Korvani refused the request: " + text);
  }
  return mailbox.answer;
}

int Bridge::run(std::istream& input, const std::function<void(std::string_view)>& write) const {
  while (auto line = readLine(input)) {
    if (line->empty()) continue;
    if (auto reply = forward(*line)) {
      write(*reply);
      write("\n");
    }
  }
  return 0;
}

}  // namespace korvani::bridge
