// An agent's reply text: the JSON object finder and the decoding of a score and of a profile
// draft. The only failure a caller may see is AgentOutput::Failure; a found object is a
// slice of the text that starts with "{" and ends with "}".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KorvaniKit/Rules/AgentOutput.h"
#include "KorvaniKit/Rules/ProfileDraft.h"

using namespace korvani;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto object = AgentOutput::firstJSONObject(text)) {
    if (object->size() < 2 || object->front() != '{' || object->back() != '}') std::abort();
    if (text.find(*object) == std::string_view::npos) std::abort();
  }
  try {
    const auto reply = AgentOutput::decode<ScoreReply>(text);
    (void)reply.breakdown();
    (void)reply.encode().dump();
  } catch (const AgentOutput::Failure&) {
  }
  try {
    const auto draft = AgentOutput::decode<ProfileDraft>(text);
    (void)draft.suggestedTitles();
    (void)draft.encode<json::OrderedJson>().dump();
  } catch (const AgentOutput::Failure&) {
  }
  try {
    (void)AgentOutput::decode<json::Json>(text);
  } catch (const AgentOutput::Failure&) {
  }
  return 0;
}
