#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"

// Registering the command-line bridge with AI clients. The app never starts the bridge; it
// only writes the bridge's path into the clients' `mcp add` commands and configuration
// files. Plain C++ without Qt.
namespace korvani {

// A client that reads its MCP servers from a JSON configuration file, and the server
// entry Korvani merges into it.
struct MCPClientConfig {
  std::filesystem::path path;
  std::string rootKey;  // the top-level key under which the client keeps its servers
  json::Json entry;     // the server entry to write (an object)

  class Failure : public std::exception {
   public:
    enum class Kind { unreadable, couldNotWrite, notAnObject };

    static Failure unreadable(std::string reason);
    static Failure couldNotWrite(std::string reason);
    static Failure notAnObject();

    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return description_.c_str(); }

   private:
    Failure(Kind kind, std::string reason);
    Kind kind_;
    std::string reason_;
    std::string description_;
  };

  // A file or folder exists at `path`, or at least the folder that would hold it: a client
  // counts as present once its configuration folder exists.
  bool isPresent() const;

  // Sets root key / `name` to `entry`, keeping every other key at both levels, and writes
  // the file pretty-printed with sorted keys. The file is replaced atomically (its mode is
  // kept; a symbolic link is written through, not replaced), so on any failure it is
  // unchanged. Throws Failure.
  void install(const std::string& name) const;
  // What install() writes, for the file's text `existing` (empty: no file or an empty
  // one). Pure. Throws Failure (unreadable, notAnObject, couldNotWrite).
  std::string merged(std::string_view existing, const std::string& name) const;
};

// One AI client in the settings' list: how to register the bridge with it and the text to
// show or copy.
struct MCPConnectTarget {
  struct Install {
    enum class Kind { command, configFile, copyOnly };
    Kind kind = Kind::copyOnly;
    std::string tool;                       // command: the client's command-line tool
    std::optional<MCPClientConfig> config;  // configFile: the file to merge into

    static Install command(std::string tool);
    static Install configFile(MCPClientConfig config);
    static Install copyOnly();
  };

  std::string id;    // unique and stable per client
  std::string name;  // shown to the user
  Install install;
  std::string text;  // the command line or JSON snippet shown and copied
  // command: what follows the tool name in `text`, one element per argument. The bridge
  // path is one argument however many blanks it holds.
  std::vector<std::string> arguments;

  // `text` on one line: runs of white space become one blank, and `" : ` becomes `": `.
  std::string display() const;
  // command: the tool resolves on the login shell's search path; configFile: the file or
  // its folder exists; copyOnly: never.
  bool isAvailable() const;
};

namespace mcpclients {

// The server name under which Korvani registers itself, as in its initialize answer.
inline constexpr const char* serverName = "korvani";

// Pretty-printed, keys sorted, slashes not escaped; "{}" when it cannot be written.
std::string json(const json::Json& object);

// `argument` as one word of a POSIX shell: unchanged when it holds only letters, digits
// and _-./:=@%+, else in single quotes (a quote inside written as '\'').
std::string shellQuoted(const std::string& argument);

// The nine targets in the settings' order, for this bridge path, home folder and the
// folder where desktop applications keep their settings.
std::vector<MCPConnectTarget> targets(const std::string& bridgePath, const std::filesystem::path& home,
                                      const std::filesystem::path& applicationSettings);

// Where the bridge lies for an app whose executable is in `executableFolder`: beside it
// when installed; in a build tree, in the bridge's own build folder next to the app's.
// Falls back to "beside it" when neither file exists.
std::filesystem::path bridgePath(const std::filesystem::path& executableFolder);
// The folder of the running executable.
std::filesystem::path executableFolder();

// Registers the bridge with `target`: runs the client's `mcp add` command (the tool with
// its argument list, never a shell line, time limit 30 s) or merges its config file as
// serverName. Blocks: call it off the GUI thread. None on success; else the row's
// failure text. A copy-only target has nothing to run and gives none.
std::optional<std::string> registerBridge(const MCPConnectTarget& target, std::stop_token stop = {});

}  // namespace mcpclients

}  // namespace korvani
