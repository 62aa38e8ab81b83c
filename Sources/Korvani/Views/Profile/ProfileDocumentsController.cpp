#include "Korvani/Views/Profile/ProfileDocumentsController.h"

#include <algorithm>
#include <iostream>
#include <system_error>
#include <utility>

#include "Korvani/Concurrency/Async.h"
#include "KorvaniKit/Rules/AgentOutput.h"
#include "KorvaniKit/Rules/ProfileMerge.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

ProfileNotices& ProfileNotices::shared() {
  static ProfileNotices* notices = new ProfileNotices;
  return *notices;
}

std::string ProfileNotices::lastUpdate(const AppModel& model) const {
  const auto found = lastUpdates_.find(&model);
  return found == lastUpdates_.end() ? std::string() : found->second;
}

void ProfileNotices::setLastUpdate(AppModel& model, std::string sentence) {
  if (!lastUpdates_.contains(&model)) {
    connect(&model, &QObject::destroyed, this, [this, key = &model] { lastUpdates_.erase(key); });
  }
  lastUpdates_[&model] = std::move(sentence);
  announce();
}

// ---- rules ----

namespace ProfileDocuments {

Content content(bool hasPending, bool builtFromDocuments, bool isSetup, bool hasStored) {
  Content c;
  c.pending = hasPending;
  c.dropZone = !hasPending && !builtFromDocuments;
  c.summary = isSetup && builtFromDocuments;
  c.addMore = c.summary && !hasPending;
  c.stored = hasStored;
  return c;
}

bool isBuiltFromDocuments(const Profile* profile) { return profile != nullptr && profile->hasSourceProfile(); }

std::vector<ProfileSource> adding(std::vector<ProfileSource> pending, const std::vector<ProfileSource>& batch) {
  for (const auto& document : batch) {
    const auto listed = std::find_if(pending.begin(), pending.end(),
                                     [&](const ProfileSource& existing) { return existing.text == document.text; });
    if (listed == pending.end()) {
      pending.push_back(document);
      continue;
    }
    // The same text is the same document, its file perhaps moved or renamed: found where it
    // was read last.
    listed->name = document.name;
    if (!document.path.empty()) listed->path = document.path;
  }
  return pending;
}

std::vector<ProfileDocument> storedDocuments(const Profile& profile) {
  if (!profile.documents().empty()) return profile.documents();
  return ProfileDocument::split(profile.cvText(), profile.cvFileName());
}

std::vector<ProfileDocument> documentsAfter(std::vector<ProfileDocument> stored,
                                            const std::vector<ProfileSource>& pending) {
  // An older version of a document is not sent again beside the new one, nor one document twice:
  // its facts would come back, and the kept text would grow with every update until the length
  // limit refused them all. A document is the same by its file, or by its text (a file moved or
  // renamed since, or kept before files were known); a name alone makes none the same: two
  // employers' "Zeugnis.pdf", or a CV in two languages under one name, are each sent and kept.
  for (const auto& document : pending) {
    const auto isSame = [&](const ProfileDocument& kept) {
      return kept.isFile(document.path) || kept.text == document.text;
    };
    const auto same = std::find_if(stored.begin(), stored.end(), isSame);
    if (same != stored.end()) {
      *same = ProfileDocument{document.name, document.text, document.path.empty() ? same->path : document.path};
      stored.erase(std::remove_if(std::next(same), stored.end(), isSame), stored.end());
    } else {
      stored.push_back(ProfileDocument{document.name, document.text, document.path});
    }
  }
  return stored;
}

std::optional<CVImporter::Failure> lengthFailure(const std::vector<ProfileDocument>& after,
                                                 const std::vector<ProfileSource>& pending) {
  if (!CVImporter::isTooLong(ProfileDocument::combinedText(after))) return std::nullopt;
  const auto alone = documentsAfter({}, pending);
  if (alone.size() < after.size() && !CVImporter::isTooLong(ProfileDocument::combinedText(alone))) {
    return CVImporter::Failure::storedTooLong();
  }
  return CVImporter::Failure::tooLong();
}

ProfileDraft mergeBase(const std::optional<ProfileDraft>& applied, const std::optional<ProfileDraft>& sent) {
  if (applied) return *applied;
  ProfileDraft base = sent.value_or(ProfileDraft());
  // Taken as the profile's own, no list entry is dropped for the answer leaving it out.
  base.languages.clear();
  base.primarySkills.clear();
  base.secondarySkills.clear();
  base.experience.clear();
  base.education.clear();
  base.certifications.clear();
  base.careerGoals.clear();
  base.dealBreakers.clear();
  base.suggestedSearchTitles.clear();
  return base;
}

std::string folderText(const std::string& path, const std::string& home) {
  if (path.empty()) return "";
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (!home.empty() && home != "/" && (folder == home || folder.starts_with(home + "/"))) {
    return "~" + folder.substr(home.size());
  }
  return folder;
}

std::string buildTitle(bool builtFromDocuments) { return builtFromDocuments ? "Update Profile" : "Build Profile"; }

Counts counts(const Profile& profile) {
  Counts c;
  c.skills = profile.primarySkills().size() + profile.secondarySkills().size();
  c.experience = profile.experienceLines().size();
  c.education = profile.educationLines().size();
  c.languages = profile.languages().size();
  return c;
}

}  // namespace ProfileDocuments

// ---- controller ----

namespace {

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const AgentOutput::Failure& e) {
    // The one sentence the user reads for an unreadable reply. The log gets what kind of
    // failure it was and how long the text was, never the text: the agent's reply repeats
    // the CV's personal data.
    const char* kind = e.kind() == AgentOutput::Failure::Kind::noJSONFound ? "no JSON object in a reply"
                                                                           : "a JSON object that did not decode, with a description";
    std::cerr << "Profile build: the agent's reply could not be read (" << kind << " of " << e.carried().size()
              << " bytes).\n"
              << std::flush;
    return AgentRunner::unreadableReplyText;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Something went wrong.";
  }
}

struct BuildJob {
  QPointer<AppModel> model;
  QPointer<ProfileDocumentsController> controller;
  decltype(ProfileDocumentsController::Services::buildDraft) buildDraft;
  std::shared_ptr<SerialExecutor> worker;
  AgentRunner runner;
  std::string text;
  // What the profile keeps once the build is stored.
  std::vector<ProfileDocument> documents;
  // Refuses the build before the agent is asked.
  std::optional<CVImporter::Failure> lengthFailure;
  // The profile as the agent was given it; none when there was no profile yet.
  std::optional<ProfileDraft> current;
};

// The build's long part: the agent reads the documents on a worker thread; the result is
// applied only by the returned commit, which the coordinator runs while it still admits
// work and the operation was not stopped.
QCoro::Task<RunCoordinator::Commit> performBuild(BuildJob job, std::stop_token stop) {
  ProfileDraft draft;
  std::exception_ptr failure;
  try {
    if (job.lengthFailure) throw *job.lengthFailure;
    auto build = job.buildDraft;
    auto text = job.text;
    auto runner = job.runner;
    auto current = job.current;
    auto call = [build, text, current, runner, stop] { return build(text, current, runner, stop); };
    draft = co_await onExecutor(*job.worker, std::move(call));
    checkCancellation(stop);
    if (!job.model || job.model->runCoordinator().lifecycle() != RunCoordinator::Lifecycle::running) {
      throw RunCoordinator::Fault(RunCoordinator::Fault::Kind::shuttingDown);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (job.controller) job.controller->setError(describe(failure));
    std::rethrow_exception(failure);
  }

  QPointer<AppModel> model = job.model;
  std::vector<ProfileDocument> documents = job.documents;
  std::optional<ProfileDraft> sent = job.current;
  RunCoordinator::Commit commit = [model, draft, documents, sent] {
    if (!model) return;
    auto& context = model->mainContext();
    // Earlier edits are saved on their own first, so a failed save below rolls back the
    // build and nothing else.
    if (context.hasChanges()) context.save();
    auto profile = model->profile();
    // What the user made of the profile since the last build (this one's reading time
    // included) stays over the answer, which may well leave it out.
    const ProfileDraft answer = Profile::kept(draft);
    const auto merged =
        ProfileMerge::merge(ProfileDocuments::mergeBase(profile->appliedDraft(), sent), profile->draft(), answer);
    profile->apply(merged.draft);
    profile->setAppliedDraft(merged.taken);
    profile->setDocuments(documents);
    profile->setBuiltFromDocuments(true);
    try {
      context.save();
    } catch (...) {
      // Left pending, autosave would store the text while the documents stay listed, and
      // the next build would send them twice. The coordinator reports the error.
      context.rollback();
      ProfileNotices::shared().announce();
      throw;
    }
    if (sent) ProfileNotices::shared().setLastUpdate(*model, merged.report.sentence());
    ProfileNotices::shared().announce();
    model->setPendingProfileDocuments({});
  };
  co_return commit;
}

}  // namespace

ProfileDocumentsController::Services ProfileDocumentsController::Services::standard() {
  Services services;
  services.readText = [](const std::filesystem::path& file) { return CVImporter::extractText(file); };
  services.buildDraft = [](const std::string& text, const std::optional<ProfileDraft>& current,
                           const AgentRunner& runner, std::stop_token stop) {
    return CVImporter::buildDraft(text, runner, stop, current);
  };
  return services;
}

ProfileDocumentsController::ProfileDocumentsController(AppModel& model, Services services, QObject* parent)
    : QObject(parent), model_(model), services_(std::move(services)) {
  if (!services_.readText) services_.readText = Services::standard().readText;
  if (!services_.buildDraft) services_.buildDraft = Services::standard().buildDraft;
}

ProfileDocumentsController::~ProfileDocumentsController() = default;

void ProfileDocumentsController::setError(std::optional<std::string> error) {
  if (error_ == error) return;
  error_ = std::move(error);
  emit errorChanged();
}

void ProfileDocumentsController::load(const std::vector<std::filesystem::path>& files) {
  if (model_.isBusy()) return;
  if (files.empty()) return;
  read(this, files);
}

namespace {

struct ReadBatch {
  std::vector<ProfileSource> sources;
  std::optional<std::string> error;
};

}  // namespace

QCoro::Task<> ProfileDocumentsController::read(QPointer<ProfileDocumentsController> self,
                                               std::vector<std::filesystem::path> files) {
  if (!self->reader_) self->reader_ = std::make_shared<SerialExecutor>("korvani.profile-read");
  std::shared_ptr<SerialExecutor> reader = self->reader_;
  self->reading_ += 1;
  emit self->readingChanged();
  auto readText = self->services_.readText;
  auto job = [readText, files]() {
    ReadBatch batch;
    for (const auto& file : files) {
      ProfileSource source;
      source.name = file.filename().string();
      std::error_code noPath;
      const auto absolute = std::filesystem::absolute(file, noPath);
      source.path = (noPath ? file : absolute).lexically_normal().string();
      try {
        source.text = readText(file);
      } catch (...) {
        // One unreadable file refuses the whole batch, so the list never holds half of it.
        batch.error = describe(std::current_exception());
        batch.sources.clear();
        break;
      }
      batch.sources.push_back(std::move(source));
    }
    return batch;
  };
  ReadBatch batch = co_await onExecutor(*reader, std::move(job));
  if (!self) co_return;
  self->reading_ -= 1;
  emit self->readingChanged();
  if (batch.error) {
    self->setError(batch.error);
    co_return;
  }
  auto& model = self->model_;
  model.setPendingProfileDocuments(ProfileDocuments::adding(model.pendingProfileDocuments(), batch.sources));
}

void ProfileDocumentsController::remove(const UUID& id) {
  auto pending = model_.pendingProfileDocuments();
  std::erase_if(pending, [&](const ProfileSource& source) { return source.id == id; });
  model_.setPendingProfileDocuments(std::move(pending));
}

void ProfileDocumentsController::removeStored(std::size_t index) {
  if (model_.isBusy() || isReading()) return;
  const auto read = model_.readProfile();
  if (read.failure) {
    setError(read.failure);
    return;
  }
  const auto& profile = read.profile;
  if (!profile) return;
  auto documents = ProfileDocuments::storedDocuments(*profile);
  if (index >= documents.size()) return;
  documents.erase(documents.begin() + static_cast<std::ptrdiff_t>(index));
  auto& context = model_.mainContext();
  try {
    // The user's edits are saved on their own first, so a failed save below takes back the
    // removal and nothing else; when that save fails, nothing is removed.
    if (context.hasChanges()) context.save();
  } catch (...) {
    setError(describe(std::current_exception()));
    return;
  }
  profile->setDocuments(std::move(documents));
  try {
    context.save();
  } catch (...) {
    context.rollback();
    setError(describe(std::current_exception()));
  }
  ProfileNotices::shared().announce();
}

void ProfileDocumentsController::buildProfile() {
  if (model_.isBusy() || isReading()) return;
  const auto pending = model_.pendingProfileDocuments();
  if (pending.empty()) return;
  if (!model_.hasSelectedAgent()) {
    model_.setSetupStep(SetupStep::ai);
    model_.setShowingSetup(true);
    return;
  }
  const std::string engineID = UserDefaults::standard().string(AgentEngine::engineKey).value_or("claude");
  const AgentEngine engine = engineID == "codex" ? AgentEngine::codex : AgentEngine::claude;
  // A profile the store cannot read is not taken for none: the build would stand in for it
  // and keep only the new documents.
  const auto read = model_.readProfile();
  if (read.failure) {
    setError(read.failure);
    return;
  }
  const auto& profile = read.profile;

  BuildJob job;
  job.model = &model_;
  job.controller = this;
  job.buildDraft = services_.buildDraft;
  if (!worker_) worker_ = std::make_shared<SerialExecutor>("korvani.profile-build");
  job.worker = worker_;
  job.runner = AgentRunner{engine, engine.storedModel(), "", 300, std::nullopt, std::nullopt};
  job.documents = ProfileDocuments::documentsAfter(
      profile ? ProfileDocuments::storedDocuments(*profile) : std::vector<ProfileDocument>{}, pending);
  job.text = ProfileDocument::combinedText(job.documents);
  job.lengthFailure = ProfileDocuments::lengthFailure(job.documents, pending);
  if (profile) job.current = profile->draft();

  // The coordinator reads only the kind, the clients' fault hook and the work of a
  // profile build; the other fields carry fixed values.
  RunCoordinator::Request request;
  request.kind = RunCoordinator::Kind::profile;
  request.engine = AgentEngine::claude;
  request.model = "";
  request.isFirstRun = false;
  request.withinDays = 7;
  request.limit = 50;
  request.jobID = std::nullopt;
  request.clients = model_.liveClients();
  request.profileWork = [job](std::stop_token stop) { return performBuild(job, stop); };
  try {
    model_.runCoordinator().start(std::move(request), RunCoordinator::Admission::exclusive);
  } catch (...) {
    setError(describe(std::current_exception()));
  }
}

}  // namespace korvani
