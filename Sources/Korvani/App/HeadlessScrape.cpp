/*
 * Runs one daily scrape without a window and reports it as text lines and an exit status.
 * runIfRequested() decides which store may be used, reads the settings and starts runAndFinish(),
 * which awaits run() and hands its status to `finish`. run() prints what is installed, prepares a
 * temporary store or checks the user's, and awaits the scrape while a ProgressPrinter polls the
 * model; then it prints the results, and isComplete() gives the verdict. The coroutines hold the
 * AppModel by reference across their pauses, so it must outlive them. Output goes through print(),
 * which keeps each record on one line.
 */
#include "Korvani/App/HeadlessScrape.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <QCoreApplication>
#include <QMetaObject>
#include <qcoro/qcorotimer.h>

#include "KorvaniKit/Foundation/Sentences.h"
#include "KorvaniKit/Foundation/Unicode.h"

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Services/Runs/ScrapeService.h"
#include "Korvani/Services/Agents/Shell.h"
#include "Korvani/AppState/AppTermination.h"
#include "Korvani/Store/Store.h"
#include "Korvani/Views/Searches/SearchesView.h"

namespace korvani::HeadlessScrape {

namespace {

bool contains(const std::vector<std::string>& arguments, const char* wanted) {
  return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
}

// Flushed line by line, so progress shows at once even when the output goes to a pipe or a log
// file.
void print(std::ostream& out, const std::string& line) { out << printable(line) << '\n' << std::flush; }

// Fills in a name and primary skills, the two things whose lack incompleteProfileText describes.
// The location follows the settings, but the CV text names Copenhagen in any case.
void writeTestProfile(Profile& profile, const Settings& settings) {
  profile.setName("Test Candidate");
  profile.setLocation(settings.location.empty() ? "Copenhagen" : settings.location);
  profile.setLanguages({"English: native", "Danish: B1"});
  profile.setPrimarySkills({"Python", "SQL", "Machine learning", "Forecasting"});
  profile.setSecondarySkills({"Rust", "Kubernetes"});
  profile.setExperienceLines({"Data Scientist, Example A/S (2021 to 2026)"});
  profile.setCareerGoals({"Lead a modelling team"});
  profile.setCvText(
      "Test Candidate, data scientist in Copenhagen. Six years of Python, SQL, machine learning and demand "
      "forecasting at Example A/S. Wants to lead a modelling team.");
}

// A variable that is set but empty comes back as an empty string, not as none, so value_or()
// defaults do not apply to it.
std::optional<std::string> processVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// What the user has still to finish in the app before a run on their own store; empty when
// nothing. A store that cannot be read says so in its own words. Reads only.
std::vector<std::string> unfinishedSetUp(AppModel& model) {
  std::vector<std::string> missing;
  // At most one line about the profile: a failed read, no profile, or an incomplete one.
  const auto read = model.readProfile();
  if (read.failure) {
    missing.push_back(*read.failure);
  } else if (!read.profile) {
    missing.push_back(noProfileText);
  } else if (!read.profile->isComplete()) {
    missing.push_back(incompleteProfileText);
  }
  try {
    if (model.mainContext().fetchCount<SearchQuery>() == 0) missing.push_back(noSearchText);
  } catch (const std::exception& failure) {
    // When the profile could not be read either, the store has already been reported, and a second
    // failure would only repeat it.
    if (!read.failure) missing.push_back(failure.what());
  }
  return missing;
}

QCoro::Task<> runAndFinish(AppModel& model, Settings settings, Environment environment) {
  // Copied first, because `environment` is moved into run() on the next line.
  auto finish = environment.finish;
  auto pending = run(model, std::move(settings), std::move(environment));
  auto code = co_await pending;
  // No code means the app was already quitting, and that quit is left to go its own way.
  if (code && finish) finish(*code);
}

}  // namespace

std::string printable(std::string_view text) {
  // Decoding comes first, so the byte tests below can rely on well-formed UTF-8 sequences.
  const std::string decoded = unicode::decodeLossy(text);
  std::string out;
  out.reserve(decoded.size());
  constexpr const char* replacement = "\xEF\xBF\xBD";  // U+FFFD
  for (std::size_t i = 0; i < decoded.size();) {
    const auto byte = static_cast<unsigned char>(decoded[i]);
    // An escape byte before "[2J" becomes U+FFFD and the rest stays as harmless text; "\r\n"
    // becomes two spaces.
    if (byte < 0x20 || byte == 0x7F) {
      // Line breaks and tabs keep words apart; any other control shows as U+FFFD.
      const bool spacing = byte == '\n' || byte == '\r' || byte == '\t' || byte == '\v' || byte == '\f';
      out += spacing ? " " : replacement;
      ++i;
      continue;
    }
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. Other characters that begin with C2, such as
    // "©" (C2 A9), fall through and are copied.
    if (byte == 0xC2 && i + 1 < decoded.size()) {
      const auto next = static_cast<unsigned char>(decoded[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {  // C1 controls; U+0085 is a line break
        out += next == 0x85 ? " " : replacement;
        i += 2;
        continue;
      }
    }
    // Only the last byte tells the separators from ordinary punctuation: E2 80 A8 becomes a space,
    // while E2 80 9C, an opening quotation mark, is kept.
    if (byte == 0xE2 && i + 2 < decoded.size() && static_cast<unsigned char>(decoded[i + 1]) == 0x80) {
      const auto last = static_cast<unsigned char>(decoded[i + 2]);
      if (last == 0xA8 || last == 0xA9) {  // U+2028, U+2029: line and paragraph separators
        out += " ";
        i += 3;
        continue;
      }
    }
    // Longer characters are copied byte by byte; their continuation bytes are 0x80 or above and
    // match none of the tests above.
    out += decoded[i];
    ++i;
  }
  return out;
}

ProgressPrinter::ProgressPrinter(AppModel& model, std::ostream& out, std::chrono::milliseconds interval)
    : model_(model), out_(out) {
  timer_.setInterval(interval);
  // The lambda holds `this`, which is sound because the timer is a member: its connections end
  // when it is destroyed with the printer.
  QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
  timer_.start();
}

ProgressPrinter::~ProgressPrinter() { timer_.stop(); }

void ProgressPrinter::poll() {
  const auto& run = model_.run();
  // Nothing is printed before a run exists or after it has finished, so poll() may be called at
  // any time.
  if (!run || run->state().isFinished) return;
  const auto& state = run->state();
  auto phase = state.activePhase();
  auto text = (phase ? phase->title : std::string("working")) + ": " + state.detail;
  // Compares the whole text, so a new detail within the same phase is printed and an unchanged
  // state is not repeated.
  if (text == last_) return;
  print(out_, "... " + text);
  last_ = std::move(text);
}

// Needs at least one search task, since with none 0 == 0 would pass for "every search answered".
// Postings may have been found as long as none was new: 12 found, 0 stored and 4 of 4 tasks
// answered is quiet, 3 of 4 is not.
bool isQuietDay(const ScrapeWorker::Outcome& outcome) {
  return outcome.completion == ScrapeWorker::Outcome::Completion::completed && outcome.stored == 0 &&
         outcome.errors.empty() && outcome.searchTasks > 0 && outcome.answeredTasks == outcome.searchTasks;
}

bool isComplete(const ScrapeWorker::Outcome& outcome, bool usersStore) {
  // A stopped or failed run may have counts that look whole: what it did not get to is
  // missing from them.
  if (outcome.completion != ScrapeWorker::Outcome::Completion::completed) return false;
  if (usersStore && isQuietDay(outcome)) return true;
  // 12 found and 0 stored passes, as there was nothing new to score; 12 found, 5 stored and 0
  // scored fails, while a single score among the 5 is enough.
  return outcome.found > 0 && !(outcome.stored > 0 && outcome.scored == 0);
}

std::string quietLine(const ScrapeWorker::Outcome& outcome) {
  std::vector<std::string> titles;
  for (const auto& [id, stat] : outcome.searches) titles.push_back(SearchRules::displayTitle(stat.title));
  // Sorted before the quotation marks are added, so the line reads the same whatever order the
  // searches come in.
  std::sort(titles.begin(), titles.end());
  for (auto& title : titles) title = "\u201c" + title + "\u201d";
  const auto searches = titles.empty() ? std::string("your searches") : sentences::listed(titles);
  return "QUIET no new postings today for " + searches;
}

std::int64_t parseLimit(const std::optional<std::string>& text) {
  constexpr std::int64_t fallback = 3;
  if (!text || text->empty()) return fallback;
  const std::string& s = *text;
  // s[0] exists because an empty text has returned already. A lone "+" or "-" has no digits and
  // falls back.
  std::size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (start == s.size()) return fallback;
  // strtoll would accept leading spaces and stop quietly at a letter; checking each character
  // first turns " 7" and "7x" into the fallback.
  for (std::size_t i = start; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return fallback;
  }
  // strtoll sets errno only on failure, so a value left from an earlier call would look like an
  // overflow.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE || end != s.c_str() + s.size()) return fallback;
  return static_cast<std::int64_t>(value);
}

Settings Settings::read(const std::function<std::optional<std::string>(const std::string&)>& variable,
                        bool usersStore) {
  Settings settings;
  settings.usersStore = usersStore;
  const auto engine = variable("APP_SCRAPE_ENGINE");
  // The engine chosen in the app counts only on the user's store with the variable unset. Once the
  // variable is set, even to an empty string, anything but "codex" means claude.
  if (engine || !usersStore) {
    settings.engine = engine.value_or("claude") == "codex" ? AgentEngine::codex : AgentEngine::claude;
  } else {
    settings.engine = AgentEngine::active();
  }
  // The user's postings are scored as the app's own runs score them.
  settings.model = variable("APP_SCRAPE_MODEL").value_or(usersStore ? settings.engine.storedModel() : "");
  // Query, location and limit serve the test set-up: run() writes them into a temporary store that
  // lacks a search or a complete profile, and does not use them on the user's store.
  settings.query = variable("APP_SCRAPE_QUERY").value_or("data scientist");
  settings.location = variable("APP_SCRAPE_LOCATION").value_or("");
  settings.limit = parseLimit(variable("APP_SCRAPE_LIMIT"));
  return settings;
}

Environment Environment::process() {
  Environment environment;
  // Without an application object the arguments stay empty, and runIfRequested() then does
  // nothing.
  if (QCoreApplication::instance()) {
    for (const auto& argument : QCoreApplication::arguments()) environment.arguments.push_back(argument.toStdString());
  }
  environment.variable = processVariable;
  // The app's own quit sequence runs on the way out; the status becomes the exit code.
  environment.finish = [](int code) { AppTermination::finish(code); };
  return environment;
}

void runIfRequested(AppModel& model) { runIfRequested(model, Environment::process()); }

void runIfRequested(AppModel& model, Environment environment) {
  if (!contains(environment.arguments, "--scrape")) return;
  if (!environment.variable) environment.variable = processVariable;
  std::ostream& out = environment.out ? *environment.out : std::cout;

  Store::LaunchEnvironment launch{environment.arguments, environment.variable};
  bool temporaryStore = false;
  try {
    // Called only for whether it throws: it does when the launch has no temporary store, and the
    // path itself is not needed here.
    Store::temporaryStoreURL(launch);
    temporaryStore = true;
  } catch (const std::exception&) {
  }
  bool real = contains(environment.arguments, "--real");
  // Either a temporary store or "--real" is enough. With both, the temporary store decides and the
  // run is treated as a test run.
  if (!temporaryStore && !real) {
    print(out, refusalText);
    if (environment.finish) environment.finish(1);
    return;
  }
  if (real && !Store::isOverridden(launch)) {
    print(out, "SCRAPE using the real database at " + Store::url(launch).string());
  }

  // Has to be read before `environment` is moved into the task below.
  auto settings = Settings::read(environment.variable, !temporaryStore);
  // Runs on its own on the main event loop; the task object may go.
  runAndFinish(model, std::move(settings), std::move(environment));
}

QCoro::Task<std::optional<int>> run(AppModel& model, Settings settings, Environment environment) {
  std::ostream& out = environment.out ? *environment.out : std::cout;

  co_await QCoro::sleepFor(environment.startDelay);
  // The app may have begun to quit during the pause, so this is asked after it and before anything
  // is printed or written.
  if (model.runCoordinator().lifecycle() != RunCoordinator::Lifecycle::running) co_return std::nullopt;

  bool installed = Shell::resolve(settings.engine.executable()).has_value();
  // "default" is only the printed word; an empty model is passed on to the run as it is.
  print(out, "ENGINE " + settings.engine.displayName() + " installed=" + (installed ? "true" : "false") +
                 " model=" + (settings.model.empty() ? std::string("default") : settings.model));
  print(out, std::string("BUN ") + (Shell::resolve("bun") ? "found" : "missing"));
  auto portals = environment.installedPortals ? environment.installedPortals() : PortalRunner::installed();
  for (const auto& portal : portals) {
    print(out, "PORTAL " + portal.name + " enabled=" + (portal.isEnabled ? "true" : "false") +
                   " needsInstall=" + (portal.needsInstall ? "true" : "false"));
    // Said here and, at its next start, in the window's portal list.
    for (const auto& line : {PortalRunner::updatedSentence(portal), PortalRunner::changedSentence(portal)}) {
      if (line) print(out, "NOTE " + *line);
    }
  }

  model.refreshInstalledEngines();
  model.setAgentReadyOverride(installed);

  auto& context = model.mainContext();
  if (settings.usersStore) {
    // The user's own store is run as the user set it up: a test profile or search there would
    // pass for the user's own in setup, in the MCP tools and in every later run.
    const auto missing = unfinishedSetUp(model);
    if (!missing.empty()) {
      for (const auto& line : missing) print(out, "ERROR " + line);
      print(out, "SCRAPE INCOMPLETE");
      co_return 1;
    }
  } else {
    std::shared_ptr<Profile> profile;
    try {
      profile = model.profile();
    } catch (const std::exception& failure) {
      print(out, std::string("ERROR ") + failure.what());
      print(out, "SCRAPE INCOMPLETE");
      co_return 1;
    }
    // A complete profile already in the temporary store is kept, so a prepared one can be tested.
    if (!profile->isComplete()) writeTestProfile(*profile, settings);

    std::int64_t searches = 0;
    try {
      searches = context.fetchCount<SearchQuery>();
    } catch (...) {
      searches = 0;
    }
    // Inserted only when there is no search, so repeated runs on one file do not pile them up; a
    // count that failed is treated as zero.
    if (searches == 0) {
      auto search = std::make_shared<SearchQuery>("Headless", std::vector<std::string>{settings.query},
                                                  settings.location);
      search->setResultLimit(settings.limit);
      context.insert(search);
    }
    try {
      context.save();
    } catch (...) {
    }
  }

  // Lives exactly as long as the run: nothing of it is left waiting once the run returns.
  auto printer = std::make_unique<ProgressPrinter>(model, out, environment.pollInterval);

  // Lives in the coroutine's frame, so the service remains while the daily run is awaited.
  ScrapeService service(model, environment.clients ? *environment.clients : model.liveClients());
  auto pending = service.runDaily(settings.engine, settings.model, false);
  ScrapeWorker::Outcome outcome = co_await pending;
  printer.reset();

  print(out, "FOUND " + std::to_string(outcome.found));
  print(out, "STORED " + std::to_string(outcome.stored));
  print(out, "SCORED " + std::to_string(outcome.scored));
  print(out, "DEFERRED " + std::to_string(outcome.deferred));
  for (const auto& line : outcome.healthLines) print(out, "HEALTH " + line);
  for (const auto& line : outcome.errors) print(out, "ERROR " + line);

  std::vector<std::shared_ptr<Job>> jobs;
  try {
    // If this fails the JOB lines are left out, but the verdict does not change, since it rests on
    // `outcome` alone.
    jobs = context.fetch<Job>();
  } catch (...) {
  }
  // Highest score first, unscored last: 82, unscored, 91 prints as 91, 82, unscored. Equal scores
  // and unscored jobs keep the order they were fetched in.
  std::stable_sort(jobs.begin(), jobs.end(), [](const std::shared_ptr<Job>& a, const std::shared_ptr<Job>& b) {
    auto sa = a->score();
    auto sb = b->score();
    if (sa && sb) return sa->overall() > sb->overall();
    return sa && !sb;
  });
  for (const auto& job : jobs) {
    auto score = job->score();
    std::string scoreText = score ? std::to_string(score->overall()) + " " + score->band() : "unscored";
    print(out, "JOB " + scoreText + " | " + job->status() + " | " + job->company() + " | " + job->title());
    // Only the first gap is shown, to keep a job's report short.
    if (score && !score->gaps().empty()) print(out, "     gap: " + score->gaps().front());
    if (job->guardFlagged()) print(out, "     guard: flagged");
    if (!job->lastFetchError().empty()) print(out, "     fetch: " + job->lastFetchError());
  }

  // Uses the same test as isComplete() on the user's store, so a QUIET line is always followed by
  // SCRAPE OK and status 0.
  if (settings.usersStore && isQuietDay(outcome)) print(out, quietLine(outcome));
  bool incomplete = !isComplete(outcome, settings.usersStore);
  print(out, incomplete ? "SCRAPE INCOMPLETE" : "SCRAPE OK");
  co_return incomplete ? 1 : 0;
}

}  // namespace korvani::HeadlessScrape
