// The AI clients' configuration files Korvani merges its server entry into (~/.claude.json
// and the other JSON targets) and the codex configuration whose "model" line it reads.
// The first byte picks a target; the rest is the file's text. A merge either refuses the
// text with MCPClientConfig::Failure or writes JSON that holds the entry under the
// target's key and keeps every other member at both levels as it was. A model read is a
// non-empty piece of one line of the text, without quotes at its ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/MCP/MCPClientConfig.h"
#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Foundation/Unicode.h"

using namespace korvani;

namespace {

const std::vector<MCPClientConfig>& configurations() {
  static const std::vector<MCPClientConfig> list = [] {
    std::vector<MCPClientConfig> found;
    for (const auto& target : mcpclients::targets("/opt/Korvani/bin/korvani-mcp", "/home/user", "/home/user/.config")) {
      if (target.install.config) found.push_back(*target.install.config);
    }
    if (found.empty()) __builtin_trap();
    return found;
  }();
  return list;
}

void checkMerge(const MCPClientConfig& config, std::string_view text) {
  std::string written;
  try {
    written = config.merged(text, mcpclients::serverName);
  } catch (const MCPClientConfig::Failure&) {
    return;
  }
  const auto result = json::tryParse(written);
  if (!result || !result->is_object()) __builtin_trap();
  const auto& section = (*result)[config.rootKey];
  if (!section.is_object() || section[mcpclients::serverName] != config.entry) __builtin_trap();
  const auto before = json::tryParse(text);
  if (!before) return;  // only an empty text parses to nothing and merges
  for (const auto& [key, value] : before->items()) {
    if (key == config.rootKey) {
      if (!value.is_object()) continue;
      for (const auto& [inner, kept] : value.items()) {
        if (inner != mcpclients::serverName && section[inner] != kept) __builtin_trap();
      }
    } else if (!result->contains(key) || (*result)[key] != value) {
      __builtin_trap();
    }
  }
}

void checkModel(std::string_view text) {
  const auto model = AgentEngine::modelInConfiguration(text);
  if (!model) return;
  if (model->empty() || !unicode::isValidUTF8(*model)) __builtin_trap();
  if (model->find('\n') != std::string::npos || text.find(*model) == std::string_view::npos) __builtin_trap();
  // Quotes go from both ends; blanks inside them stay, as the user wrote them.
  for (const char end : {model->front(), model->back()}) {
    if (end == '"' || end == '\'') __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& list = configurations();
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  checkMerge(list[data[0] % list.size()], text);
  checkModel(text);
  return 0;
}
