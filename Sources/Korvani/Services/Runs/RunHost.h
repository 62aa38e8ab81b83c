#pragma once

// What the run services (coordinator, run input, scrape service, daily scheduler) and the
// MCP data source need of the app's central state: the store, the run's progress and
// messages, the agent and setup facts, and the few commands they start. The app state
// implements it; the services never see the app shell. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/Agents/CVImporter.h"
#include "Korvani/Services/Runs/ScrapeClients.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/MCP/SetupProgress.h"

namespace korvani {

class ModelContainer;
class ModelContext;
class Profile;
class RunCoordinator;
class ScrapeProgress;
class ScrapeService;

class RunHost {
 public:
  virtual ~RunHost() = default;

  // The store.
  virtual const std::shared_ptr<ModelContainer>& container() const = 0;
  virtual ModelContext& mainContext() const = 0;

  // The current operation and what the window says about it.
  virtual RunCoordinator& runCoordinator() const = 0;
  virtual const std::shared_ptr<ScrapeProgress>& run() const = 0;
  virtual void setRun(std::shared_ptr<ScrapeProgress> value) = 0;
  virtual void setActivity(std::string value) = 0;
  virtual const std::string& lastError() const = 0;
  virtual void setLastError(std::string value) = 0;
  virtual void setShutdownMessage(std::string value) = 0;
  virtual const std::optional<Instant>& scoringResumesAt() const = 0;
  virtual void setScoringResumesAt(std::optional<Instant> value) = 0;

  // The agent, the profile and first-run setup.
  virtual const AgentEngineSet& installedEngines() const = 0;
  virtual void refreshInstalledEngines() = 0;
  virtual bool hasSelectedAgent() const = 0;
  virtual const std::vector<ProfileSource>& pendingProfileDocuments() const = 0;
  virtual std::shared_ptr<Profile> profileIfAny() = 0;
  // Read from a store that cannot be read, the searches and the profile count as none.
  virtual SetupProgress::Facts setupFacts() = 0;
  // The same facts, but a failed read of the searches or the profile throws the store's
  // error: for callers that would otherwise send the user through setup again.
  virtual SetupProgress::Facts readSetupFacts() = 0;
  virtual bool isSetupComplete() const = 0;

  // Commands.
  virtual bool isBusy() const = 0;
  virtual ScrapeClients liveClients() const = 0;
  // Starts today's run, or opens setup where a step is missing; otherwise the sentence that
  // says why it did not start, also put in the error line.
  virtual std::optional<std::string> startRun(ScrapeService& service, AgentEngine engine, const std::string& model,
                                              bool isFirst) = 0;
  virtual void scoreBacklog(bool force) = 0;
  // The machine moved to another time zone: whatever shows days and times reads them again.
  virtual void followZoneChange() = 0;
};

}  // namespace korvani
