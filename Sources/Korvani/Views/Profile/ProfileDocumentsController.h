#pragma once

// The documents behind the profile: the rules of the documents panel, and the controller that
// reads files into the pending list, removes them and builds the profile through the agent as a
// run-coordinator operation.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/Agents/CVImporter.h"
#include "KorvaniKit/Rules/ProfileDraft.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"

namespace korvani {

// Tells every profile view at once that a view changed the profile record (the store's
// own notice comes only after the next save).
class ProfileNotices : public QObject {
  Q_OBJECT
 public:
  static ProfileNotices& shared();
  void announce() { emit profileChanged(); }

  // What the last "Update Profile" of the app state added, changed and left
  // (ProfileMerge::Report::sentence); empty before its first update.
  std::string lastUpdate(const AppModel& model) const;
  void setLastUpdate(AppModel& model, std::string sentence);

 signals:
  void profileChanged();

 private:
  std::map<const AppModel*, std::string> lastUpdates_;
};

// The rules of the documents panel, free of widgets.
namespace ProfileDocuments {

inline constexpr const char* alertTitle = "Could not read the documents or build the profile";
inline constexpr const char* dropPrompt = "Drop CVs or cover letters here, or click to choose";
inline constexpr const char* dropDetail = "Select one or more files · PDF, plain text, Markdown or RTF";
// The file chooser offers exactly the kinds the reader reads.
inline constexpr const char* pickerFilter = "Documents (*.pdf *.txt *.md *.markdown *.rtf)";

// What the panel shows for a state.
struct Content {
  bool pending = false;   // the list of documents waiting to be built
  bool dropZone = false;
  bool summary = false;   // setup only
  bool addMore = false;   // setup only: "Add more documents"
  bool stored = false;    // the documents the profile keeps, each with a way to remove it
  friend bool operator==(const Content&, const Content&) = default;
};
Content content(bool hasPending, bool builtFromDocuments, bool isSetup, bool hasStored = false);

inline constexpr const char* storedTitle = "Documents in your profile";
inline constexpr const char* storedNote =
    "Update Profile reads these again with the documents you add. A document added again, from the same file or "
    "with the same text, replaces the one kept; remove one to leave it out.";

// The profile exists and was built from documents.
bool isBuiltFromDocuments(const Profile* profile);

// The pending list after a batch: a document whose text one already listed holds (or one added
// earlier in the same batch) is that document, found where it was read last; ids play no part.
// Files of one name in two folders are two documents.
std::vector<ProfileSource> adding(std::vector<ProfileSource> pending, const std::vector<ProfileSource>& batch);

// The documents the profile keeps; for a profile whose text was stored whole (none kept one
// by one), that text told apart into its documents (ProfileDocument::split).
std::vector<ProfileDocument> storedDocuments(const Profile& profile);
// The documents a build reads and then keeps: the stored ones, each replaced where it stands
// by a pending document read from its file or holding its text (the last one listed), then the
// other pending documents in order. A name alone makes no document the same as another.
std::vector<ProfileDocument> documentsAfter(std::vector<ProfileDocument> stored,
                                            const std::vector<ProfileSource>& pending);
// The refusal of a build whose documents are too long together: storedTooLong when the
// pending documents alone would fit, so the kept ones make it too long; else tooLong.
std::optional<CVImporter::Failure> lengthFailure(const std::vector<ProfileDocument>& after,
                                                 const std::vector<ProfileSource>& pending);

// The draft a build's answer is merged against (ProfileMerge): the one the last build applied;
// without one (the first build, or a profile built before builds kept it), the profile as the
// agent was given it, every list empty, so that no entry of the profile is lost to the answer.
ProfileDraft mergeBase(const std::optional<ProfileDraft>& applied, const std::optional<ProfileDraft>& sent);

// Where a document's file lies, for telling files of one name apart: its folder, the home
// folder written "~"; empty when the file is not known.
std::string folderText(const std::string& path, const std::string& home);

// "Update Profile" once the profile was built from documents, else "Build Profile".
std::string buildTitle(bool builtFromDocuments);

struct Counts {
  std::size_t skills = 0;
  std::size_t experience = 0;
  std::size_t education = 0;
  std::size_t languages = 0;
};
Counts counts(const Profile& profile);

}  // namespace ProfileDocuments

// The documents panel's actions: reading files into the pending list, removing them, and
// building the profile through the agent as a `profile` operation of the run coordinator.
// Main thread only. The reader and the agent call can be replaced (tests).
class ProfileDocumentsController : public QObject {
  Q_OBJECT
 public:
  struct Services {
    // The document's text; throws CVImporter::Failure (or anything else) when unreadable.
    std::function<std::string(const std::filesystem::path&)> readText;
    // Blocking, run on a worker: the draft for the combined text, starting from `current`,
    // the profile as the user has it (none before the first build).
    std::function<ProfileDraft(const std::string& text, const std::optional<ProfileDraft>& current,
                               const AgentRunner& runner, std::stop_token stop)>
        buildDraft;
    static Services standard();
  };

  explicit ProfileDocumentsController(AppModel& model, Services services = Services::standard(),
                                      QObject* parent = nullptr);
  ~ProfileDocumentsController() override;

  AppModel& model() const { return model_; }

  // Reads the files in order on a worker thread (a large PDF takes a while) and adds them
  // to the pending list once all are read; the first failure drops the whole batch and
  // sets the error. Returns at once.
  void load(const std::vector<std::filesystem::path>& files);
  // Whether a batch is still being read.
  bool isReading() const { return reading_ > 0; }
  // Removes every pending document with this id.
  void remove(const UUID& id);
  // Removes the stored document at `index` from the profile and saves (not while busy or
  // reading); a failed save takes the removal back and sets the error.
  void removeStored(std::size_t index);
  // Starts the build (or opens setup at its agent step when no agent is ready). Waits
  // for no reading: does nothing while documents are being read.
  void buildProfile();

  // The alert's message; none means no alert.
  const std::optional<std::string>& error() const { return error_; }
  void setError(std::optional<std::string> error);

  // The drop zone's line while documents are read.
  static constexpr const char* readingText = "Reading documents...";

 signals:
  void errorChanged();
  void readingChanged();

 private:
  static QCoro::Task<> read(QPointer<ProfileDocumentsController> self, std::vector<std::filesystem::path> files);

  AppModel& model_;
  Services services_;
  std::shared_ptr<SerialExecutor> worker_;
  // Its own worker, so reading never waits behind a build's agent call.
  std::shared_ptr<SerialExecutor> reader_;
  int reading_ = 0;
  std::optional<std::string> error_;
};

}  // namespace korvani
