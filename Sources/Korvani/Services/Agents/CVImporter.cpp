/*
 * Turns documents into plain text, and that text into a profile draft, in two steps that share no
 * state: the caller keeps the text between them. extractText gets the text through a DocumentText
 * reader, cleans it and refuses a file that says too little. buildDraft checks the length, asks
 * the agent, decodes the reply and refuses a draft without a name or a primary skill. Problems
 * found here are thrown as Failure, which carries the sentence for the user; what the runner or
 * the decoder throws passes through buildDraft unchanged.
 */
#include "Korvani/Services/Agents/CVImporter.h"

#include <algorithm>

#include "KorvaniKit/Rules/AgentOutput.h"
#include "KorvaniKit/Rules/ControlCharacters.h"
#include "KorvaniKit/Rules/Prompts.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "Platform/DocumentText.h"

namespace korvani {

// The sentence is built from name_, because the parameter has already been moved from when the
// body runs. Kinds that concern no single file are given an empty name and leave it out of their
// text.
CVImporter::Failure::Failure(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {
  switch (kind_) {
    case Kind::unreadable:
      message_ = "Could not read " + name_ + ". PDF, plain text, Markdown and RTF work.";
      break;
    case Kind::empty:
      message_ = name_ + " has no text layer to read. If it is a scan, export a text-based PDF first.";
      break;
    case Kind::tooLong:
      message_ = "These documents contain too much text. Use shorter files (up to 60,000 characters combined).";
      break;
    case Kind::storedTooLong:
      message_ =
          "Together with the documents your profile keeps, these contain too much text (up to 60,000 characters "
          "combined). Remove a document you no longer need from the documents in your profile, or use shorter "
          "files.";
      break;
    case Kind::tooLarge:
      message_ = name_ + " is larger than " + std::string(DocumentText::maximumFileSizeText) +
                 ", too large for a CV or cover letter. Use a smaller file.";
      break;
    case Kind::unknownCodePage:
      break;  // made by unknownCodePage()
    case Kind::incomplete:
      message_ =
          "The documents did not provide a name and any skills. Add a more detailed CV or cover letter and try "
          "again.";
      break;
  }
}

CVImporter::Failure CVImporter::Failure::unreadable(std::string name) { return Failure(Kind::unreadable, std::move(name)); }
CVImporter::Failure CVImporter::Failure::empty(std::string name) { return Failure(Kind::empty, std::move(name)); }
// The constructor leaves message_ empty for this kind, so it has to be filled in here. The
// sentence already names the file; only the advice is added.
CVImporter::Failure CVImporter::Failure::unknownCodePage(std::string name, std::string sentence) {
  Failure failure(Kind::unknownCodePage, std::move(name));
  failure.message_ = std::move(sentence) + " Save it as a PDF or as plain text and try again.";
  return failure;
}
CVImporter::Failure CVImporter::Failure::tooLarge(std::string name) { return Failure(Kind::tooLarge, std::move(name)); }
CVImporter::Failure CVImporter::Failure::tooLong() { return Failure(Kind::tooLong, ""); }
CVImporter::Failure CVImporter::Failure::storedTooLong() { return Failure(Kind::storedTooLong, ""); }
CVImporter::Failure CVImporter::Failure::incomplete() { return Failure(Kind::incomplete, ""); }

// Counting characters walks the whole text, so the byte size decides first. 70,000 bytes of
// two-byte letters do get counted, come to 35,000 characters and are not too long.
bool CVImporter::isTooLong(const std::string& text) {
  // A text of no more bytes than the limit has no more characters either.
  return text.size() > maximumCharacters && unicode::graphemeCount(text) > maximumCharacters;
}

std::string CVImporter::extractText(const std::filesystem::path& file) { return extractText(file, FileDocumentText()); }

std::string CVImporter::extractText(const std::filesystem::path& file, const DocumentText& reader) {
  const std::string name = file.filename().string();
  std::string text;
  try {
    text = reader.text(file);
  } catch (const DocumentText::Failure& failure) {
    // Size and code page keep their own kinds because the user can act on them; every other reader
    // failure becomes unreadable.
    if (failure.kind() == DocumentText::Failure::Kind::tooLarge) throw Failure::tooLarge(name);
    if (failure.kind() == DocumentText::Failure::Kind::unknownCodePage) {
      throw Failure::unknownCodePage(name, failure.what());
    }
    throw Failure::unreadable(name);
  } catch (const std::exception&) {
    // The reader's own wording (and the library's) means nothing to the user; the file's
    // name and the kinds that work do.
    throw Failure::unreadable(name);
  }
  // A NUL would cut the extraction prompt where it stands.
  text = unicode::trimmed(withoutBidiControls(withoutControlCharacters(text)));
  // Counted after trimming, so surrounding blanks do not help a file pass. Exactly 40 characters
  // is still refused; 41 is enough.
  if (unicode::graphemeCount(text) <= minimumCharacters) throw Failure::empty(name);
  return text;
}

ProfileDraft CVImporter::buildDraft(const std::string& text, const AgentRunner& runner, std::stop_token stop,
                                    const std::optional<ProfileDraft>& current) {
  if (isTooLong(text)) throw Failure::tooLong();
  const std::string reply = runner.complete(Prompts::cvExtraction(text, current), stop);
  ProfileDraft draft = AgentOutput::decode<ProfileDraft>(reply);
  if (unicode::trimmed(draft.name).empty()) throw Failure::incomplete();
  // Only primary skills count: a draft with secondary skills alone is incomplete, and so is one
  // whose primary skills are all blank.
  const bool hasSkill = std::any_of(draft.primarySkills.begin(), draft.primarySkills.end(),
                                    [](const std::string& skill) { return !unicode::trimmed(skill).empty(); });
  if (!hasSkill) throw Failure::incomplete();
  return draft;
}

}  // namespace korvani
