// The release feed's answer body, read by the update service as the user's app would: the
// only failure is UpdateError (malformed), and a release that decodes can be shown.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <string_view>

#include "KorvaniKit/Foundation/Update.h"

using namespace korvani;

namespace {

class CannedSession final : public HTTPSession {
 public:
  explicit CannedSession(std::string body) : body_(std::move(body)) {}
  HTTPResponse get(const HTTPRequest&, std::stop_token) override { return HTTPResponse{true, 200, body_}; }

 private:
  std::string body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CannedSession session(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const auto release = UpdateService::latest(1, "stable", session);
    if (!release) std::abort();  // a 200 answer always holds a release or fails
    (void)release->sizeDescription();
    (void)release->groupedChanges();
    (void)release->needsNewerSystem(14, 0, 0);
    for (const auto& note : release->changes) (void)note.id();
  } catch (const UpdateError& error) {
    if (error.kind() != UpdateError::Kind::malformed) std::abort();
  }
  return 0;
}
