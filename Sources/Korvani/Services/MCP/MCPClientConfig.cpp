/*
 * Builds the ways an MCP client can be connected to the bridge program, and carries out the one
 * chosen. A target either runs a client's own command line tool, merges an entry into its JSON
 * config file, or only offers text to paste. The same entry or argument list feeds both the shown
 * text and the registration, so the two agree. A config install follows links, reads, merges in
 * memory and only then replaces the file by rename, so input it refuses leaves the disk untouched.
 * Failures on that path travel as MCPClientConfig::Failure until registerBridge turns them into a
 * sentence.
 */
#include "Korvani/Services/MCP/MCPClientConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "Korvani/Services/Agents/Shell.h"
#include "KorvaniKit/Foundation/FileDescriptor.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

namespace fs = std::filesystem;
using json::Json;

namespace {

// Takes the number as an argument so that callers can save errno before a clean-up call overwrites
// it.
std::string describe(int errorNumber) { return std::generic_category().message(errorNumber); }

// The file a write must replace: a symbolic link (a dotfile kept elsewhere, say) is
// followed so that the link itself survives.
fs::path writeTarget(fs::path path) {
  // A relative link is resolved against the folder holding the link: /h/.cursor/mcp.json pointing
  // to ../dot/mcp.json gives /h/.cursor/../dot/mcp.json. A link whose target does not exist yet
  // yields that target, so the file gets created there. The limit of 32 hops ends a loop of links,
  // and a link that cannot be read leaves the last path reached.
  std::error_code error;
  for (int hop = 0; hop < 32 && fs::is_symlink(fs::symlink_status(path, error)); ++hop) {
    fs::path next = fs::read_symlink(path, error);
    if (error) break;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

// One write call may take only part of the bytes, so the loop continues from the count reached so
// far; a call interrupted by a signal is simply repeated.
void writeAll(int descriptor, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw MCPClientConfig::Failure::couldNotWrite(describe(errno));
    }
    written += static_cast<std::size_t>(count);
  }
}

// Writes a sibling temporary file and renames it over `path`, so a reader sees the old
// file or the new one, never half of either.
void replaceAtomically(const fs::path& path, const std::string& bytes) {
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // For /h/mcp.json the pattern is /h/.mcp.json.korvani-XXXXXX, and mkostemp replaces the X's in
  // place, so from then on `pattern` holds the real name that unlink and rename need.
  std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".korvani-XXXXXX")).string();
  // Close-on-exec: an agent or a portal tool started meanwhile must not inherit it.
  FileDescriptor descriptor(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!descriptor) throw MCPClientConfig::Failure::couldNotWrite(describe(errno));
  try {
    struct stat existing {};
    // A file the user keeps private stays private.
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0600;
    // Set explicitly because the rename brings the temporary file's mode along with it; a file
    // that did not exist before gets 0600. fchmod, unlike open, is not narrowed by the umask.
    if (::fchmod(descriptor.get(), mode) != 0) throw MCPClientConfig::Failure::couldNotWrite(describe(errno));
    writeAll(descriptor.get(), bytes);
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on a file whose contents were never stored.
    if (::fsync(descriptor.get()) != 0) throw MCPClientConfig::Failure::couldNotWrite(describe(errno));
  } catch (...) {
    descriptor.reset();
    ::unlink(pattern.c_str());
    throw;
  }
  // A failed close is a failed write: the file may not hold what was written.
  if (const int error = descriptor.close(); error != 0) {
    ::unlink(pattern.c_str());
    throw MCPClientConfig::Failure::couldNotWrite(describe(error));
  }
  if (::rename(pattern.c_str(), path.c_str()) != 0) {
    // Saved first, since unlink may change errno and the message would then describe the wrong
    // failure.
    const int error = errno;
    ::unlink(pattern.c_str());
    throw MCPClientConfig::Failure::couldNotWrite(describe(error));
  }
}

// Reads to the end of the file in blocks, without relying on a size taken beforehand. Any error
// other than an interruption throws, so merged() is never handed a partial file as if it were
// whole.
std::string readBytes(const fs::path& path) {
  FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor) throw MCPClientConfig::Failure::unreadable(describe(errno));
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      throw MCPClientConfig::Failure::unreadable(describe(error));
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

// With the `replace` handler, bytes that are not valid UTF-8 become U+FFFD instead of making dump
// throw; a Linux path may contain such bytes.
std::string dumped(const Json& value, int indent) {
  // nlohmann writes objects with sorted keys and never escapes "/".
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// MCPClientConfig

MCPClientConfig::Failure::Failure(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {
  // Both read-side texts can promise that nothing was changed because install() reads and merges
  // before it writes. The notAnObject text leaves the reason out.
  switch (kind_) {
    case Kind::unreadable:
      description_ = "Its config file could not be read, so nothing was changed: " + reason_;
      break;
    case Kind::couldNotWrite:
      description_ = "Its config file could not be written: " + reason_;
      break;
    case Kind::notAnObject:
      description_ = "Its config file is not a JSON object, so nothing was changed.";
      break;
  }
}

MCPClientConfig::Failure MCPClientConfig::Failure::unreadable(std::string reason) {
  return Failure(Kind::unreadable, std::move(reason));
}
MCPClientConfig::Failure MCPClientConfig::Failure::couldNotWrite(std::string reason) {
  return Failure(Kind::couldNotWrite, std::move(reason));
}
MCPClientConfig::Failure MCPClientConfig::Failure::notAnObject() { return Failure(Kind::notAnObject, ""); }

bool MCPClientConfig::isPresent() const {
  std::error_code error;
  // symlink_status does not follow the link, so even a link with a missing target counts as
  // present. Failing that, the folder is enough: with ~/.cursor there but no mcp.json yet, the
  // client is taken as present and install() can create the file.
  if (fs::exists(fs::symlink_status(path, error))) return true;
  return fs::exists(path.parent_path(), error);
}

std::string MCPClientConfig::merged(std::string_view existing, const std::string& name) const {
  Json root = Json::object();
  // Empty text stands for a missing or zero-length file and starts from an empty object. Text of
  // blanks alone does reach the parser and is refused as invalid JSON.
  if (!existing.empty()) {
    // Copying a value recurses once per level: text nested without end is refused here.
    if (json::nestingDepth(existing) > json::maximumNesting) {
      throw Failure::unreadable("it nests deeper than " + std::to_string(json::maximumNesting) + " levels");
    }
    // With exceptions off, a syntax error gives a discarded value, which has to be tested before
    // is_object(). Comments in the file also count as errors, so such a file is refused rather
    // than rewritten without them.
    Json parsed = Json::parse(existing, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) throw Failure::unreadable("it is not valid JSON");
    if (!parsed.is_object()) throw Failure::notAnObject();
    root = std::move(parsed);
  }

  // Other top-level keys and other servers in the section are kept; an entry already under `name`
  // is replaced, so installing twice gives the same result. With rootKey "mcpServers" and name
  // "b", {"x":1,"mcpServers":{"a":{}}} keeps x and a and gains b. A section that is missing or not
  // an object starts empty.
  Json section = root.contains(rootKey) && root[rootKey].is_object() ? root[rootKey] : Json::object();
  section[name] = entry;
  root[rootKey] = std::move(section);
  try {
    return dumped(root, 2);
  } catch (const std::exception& failure) {
    throw Failure::couldNotWrite(failure.what());
  }
}

void MCPClientConfig::install(const std::string& name) const {
  // Resolved once, so that reading, folder creation and replacement all act on the same file;
  // renaming over the unresolved path would replace the link itself.
  const fs::path target = writeTarget(path);
  std::error_code error;
  const std::string existing = fs::exists(fs::status(target, error)) ? readBytes(target) : std::string();
  // Runs before the folders are created: when it throws, neither folder nor file has been touched.
  const std::string bytes = merged(existing, name);
  fs::create_directories(target.parent_path(), error);
  if (error) throw Failure::couldNotWrite(error.message());
  replaceAtomically(target, bytes);
}

// ---------------------------------------------------------------------------------------
// MCPConnectTarget

MCPConnectTarget::Install MCPConnectTarget::Install::command(std::string tool) {
  // `tool` is filled only for this kind and `config` only for configFile; isAvailable() and
  // registerBridge() choose by kind before they read either.
  return Install{Kind::command, std::move(tool), std::nullopt};
}
MCPConnectTarget::Install MCPConnectTarget::Install::configFile(MCPClientConfig config) {
  return Install{Kind::configFile, "", std::move(config)};
}
MCPConnectTarget::Install MCPConnectTarget::Install::copyOnly() { return Install{Kind::copyOnly, "", std::nullopt}; }

std::string MCPConnectTarget::display() const {
  // Folds the text onto one line: each run of white space becomes one blank, and none is left at
  // the ends. It works on code points because Unicode white space can take several bytes. Blanks
  // inside quoted strings shrink too, so `text` remains the exact form.
  std::string joined;
  std::string piece;
  const auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += piece;
    piece.clear();
  };
  for (char32_t c : unicode::toUTF32(text)) {
    if (unicode::isWhitespace(c)) {
      flush();
    } else {
      unicode::appendUTF8(piece, c);
    }
  }
  // The last word has no white space after it to trigger the flush.
  flush();

  std::string out;
  for (std::size_t i = 0; i < joined.size();) {
    // Drops the blank between a key's closing quote and its colon, so `"command" : "x"` becomes
    // `"command": "x"`. Near the end of the string compare sees fewer than four characters and
    // does not match.
    if (joined.compare(i, 4, "\" : ") == 0) {
      out += "\": ";
      i += 4;
    } else {
      out += joined[i++];
    }
  }
  return out;
}

bool MCPConnectTarget::isAvailable() const {
  switch (install.kind) {
    case Install::Kind::command: return Shell::resolve(install.tool).has_value();
    case Install::Kind::configFile: return install.config && install.config->isPresent();
    // There is nothing to run or write for this kind, so it never counts as available.
    case Install::Kind::copyOnly: return false;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// mcpclients

std::string mcpclients::json(const Json& object) {
  try {
    // Any failure yields an empty object, so one entry that cannot be written out does not stop
    // the whole target list from being built.
    return dumped(object, 2);
  } catch (...) {
    return "{}";
  }
}

std::string mcpclients::shellQuoted(const std::string& argument) {
  // Takes unsigned char because std::isalnum is undefined for negative values, which the bytes of
  // non-ASCII text can have where char is signed.
  const auto plain = [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '@' ||
           c == '%' || c == '+' || c == ',';
  };
  if (!argument.empty() && std::all_of(argument.begin(), argument.end(), [&](char c) { return plain(c); })) {
    return argument;
  }
  // Within single quotes the shell expands nothing, so only the single quote itself needs care:
  // it's becomes 'it'\''s'. An empty argument also comes here and becomes '', which keeps its
  // place in the command.
  std::string quoted = "'";
  for (char c : argument) {
    if (c == '\'') {
      quoted += "'\\''";  // end the quote, an escaped quote, quote again
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::vector<MCPConnectTarget> mcpclients::targets(const std::string& bridgePath, const fs::path& home,
                                                  const fs::path& applicationSettings) {
  using Install = MCPConnectTarget::Install;
  const Json plainEntry = {{"command", bridgePath}};

  const auto commandTarget = [&](std::string id, std::string name, std::string tool,
                                 std::vector<std::string> arguments) {
    // Pasted into a shell: every argument quoted, so a path with blanks, ";" or "$(...)"
    // stays one argument and runs nothing.
    std::string text = mcpclients::shellQuoted(tool);
    for (const auto& argument : arguments) text += " " + mcpclients::shellQuoted(argument);
    // The arguments are stored unquoted, since registerBridge() hands them over as a list; the
    // quoting belongs to the pasted text alone.
    return MCPConnectTarget{std::move(id), std::move(name), Install::command(tool), std::move(text),
                            std::move(arguments)};
  };
  const auto fileTarget = [&](std::string id, std::string name, fs::path path, std::string rootKey, Json entry) {
    // Has the same nesting that merged() writes, root key then server name then entry, so pasting
    // and installing agree. It must be built before the moves below empty rootKey and entry.
    std::string text = mcpclients::json(Json{{rootKey, {{serverName, entry}}}});
    return MCPConnectTarget{std::move(id), std::move(name),
                            Install::configFile(MCPClientConfig{std::move(path), std::move(rootKey), std::move(entry)}),
                            std::move(text), {}};
  };

  std::vector<MCPConnectTarget> list;
  list.push_back(commandTarget("claude", "Claude Code", "claude",
                               {"mcp", "add", "--scope", "user", serverName, "--", bridgePath}));
  list.push_back(commandTarget("codex", "Codex", "codex", {"mcp", "add", serverName, "--", bridgePath}));
  // This client's entry differs from plainEntry: the command is an array, with a type and an
  // enabled flag beside it.
  list.push_back(fileTarget("opencode", "OpenCode", home / ".config/opencode/opencode.json", "mcp",
                            Json{{"type", "local"}, {"command", Json::array({bridgePath})}, {"enabled", true}}));
  list.push_back(fileTarget("cursor", "Cursor", home / ".cursor/mcp.json", "mcpServers", plainEntry));
  list.push_back(commandTarget("grok", "Grok", "grok", {"mcp", "add", serverName, bridgePath}));
  list.push_back(fileTarget("claude-desktop", "Claude Desktop", applicationSettings / "Claude/claude_desktop_config.json",
                            "mcpServers", plainEntry));
  list.push_back(fileTarget("windsurf", "Windsurf", home / ".codeium/windsurf/mcp_config.json", "mcpServers",
                            plainEntry));
  list.push_back(fileTarget("gemini", "Gemini CLI", home / ".gemini/settings.json", "mcpServers", plainEntry));
  list.push_back(MCPConnectTarget{"other", "Other apps", Install::copyOnly(),
                                  mcpclients::json(Json{{"mcpServers", {{serverName, plainEntry}}}}), {}});
  return list;
}

// Looks beside the executable first, then in a sibling folder: for /b/app that is
// /b/korvani-mcp/korvani-mcp. When neither file exists the first path is still returned, so a
// result does not prove that the bridge is there.
fs::path mcpclients::bridgePath(const fs::path& executableFolder) {
  const fs::path beside = executableFolder / "korvani-mcp";
  const fs::path buildTree = executableFolder.parent_path() / "korvani-mcp" / "korvani-mcp";
  std::error_code error;
  if (fs::is_regular_file(beside, error)) return beside;
  if (fs::is_regular_file(buildTree, error)) return buildTree;
  return beside;
}

fs::path mcpclients::executableFolder() {
  std::error_code error;
  // On Linux this link names the running program's file, whatever the working directory or the way
  // it was started; the current directory is used only when the link cannot be read.
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path(error) : executable.parent_path();
}

std::optional<std::string> mcpclients::registerBridge(const MCPConnectTarget& target, std::stop_token stop) {
  // An empty result means there is nothing to report: the registration worked, or the target is
  // copy-only and nothing was done. Otherwise the text is the message for the user.
  switch (target.install.kind) {
    case MCPConnectTarget::Install::Kind::copyOnly:
      return std::nullopt;
    case MCPConnectTarget::Install::Kind::configFile:
      try {
        // Relies on Install::configFile() having set `config`. Only Failure becomes a message
        // here; any other exception passes on to the caller.
        target.install.config->install(serverName);
        return std::nullopt;
      } catch (const MCPClientConfig::Failure& failure) {
        return target.name + ": " + failure.what();
      }
    case MCPConnectTarget::Install::Kind::command: {
      const std::string refused = target.name + " did not accept the command.";
      try {
        const auto output = Shell::runBlocking(target.install.tool, target.arguments, std::nullopt, {}, 30, stop);
        if (output.exitCode == 0) return std::nullopt;
        // The tool's own error text is preferred, as it tells more than the general sentence,
        // which serves when that text is blank or the tool could not be run.
        std::string message = unicode::trimmed(output.standardError);
        return message.empty() ? refused : message;
      } catch (const std::exception&) {
        return refused;
      }
    }
  }
  return std::nullopt;
}

}  // namespace korvani
