#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "Korvani/Services/Agents/AgentRunner.h"
#include "KorvaniKit/Rules/ProfileDraft.h"
#include "KorvaniKit/Foundation/UUID.h"

namespace korvani {

class DocumentText;

// One document waiting to be read into the profile.
struct ProfileSource {
  UUID id;
  // The file's name (the last component of its path).
  std::string name;
  // The text extractText gave for it.
  std::string text;
  // The file's absolute path: what makes it the same document as one kept.
  std::string path = {};

  bool operator==(const ProfileSource&) const = default;
};

// Turns the CVs and cover letters a user hands in into a profile draft through the agent:
// each file's text is read as soon as it is added, and the combined text is sent once the
// user builds the profile.
class CVImporter {
 public:
  CVImporter() = delete;

  class Failure;

  // A document must say more than this many characters to be worth sending.
  static constexpr std::size_t minimumCharacters = 40;
  // The combined text sent to the agent at most, in user-perceived characters.
  static constexpr std::size_t maximumCharacters = 60000;
  // Whether a text is longer than maximumCharacters.
  static bool isTooLong(const std::string& text);

  // The document's text, trimmed; blocks while it reads. Throws Failure (unreadable,
  // empty) naming the file.
  static std::string extractText(const std::filesystem::path& file);
  static std::string extractText(const std::filesystem::path& file, const DocumentText& reader);

  // Blocking (meant for a worker thread): sends the combined text with the CV-extraction
  // prompt and returns the draft. Throws Failure (tooLong before any agent call,
  // incomplete), and passes the runner's failures and AgentOutput's failures through.
  // `current`, the profile as the user has it, is the agent's starting point: what the user
  // typed stays unless a document contradicts it.
  static ProfileDraft buildDraft(const std::string& text, const AgentRunner& runner, std::stop_token stop = {},
                                 const std::optional<ProfileDraft>& current = std::nullopt);
};

// What went wrong while importing documents; what() is the sentence the user reads.
class CVImporter::Failure : public std::exception {
 public:
  enum class Kind { unreadable, empty, tooLong, incomplete, tooLarge, unknownCodePage, storedTooLong };

  static Failure unreadable(std::string name);
  // `sentence` is the reader's own, naming the file and the code page.
  static Failure unknownCodePage(std::string name, std::string sentence);
  static Failure tooLarge(std::string name);
  static Failure empty(std::string name);
  static Failure tooLong();
  // Too much text only together with the documents the profile keeps from earlier builds,
  // which the user can remove.
  static Failure storedTooLong();
  static Failure incomplete();

  Kind kind() const noexcept { return kind_; }
  // The file's name for unreadable, empty, tooLarge and unknownCodePage; empty otherwise.
  const std::string& name() const noexcept { return name_; }
  const char* what() const noexcept override { return message_.c_str(); }

  bool operator==(const Failure& other) const { return kind_ == other.kind_ && name_ == other.name_; }

 private:
  Failure(Kind kind, std::string name);

  Kind kind_;
  std::string name_;
  std::string message_;
};

}  // namespace korvani
