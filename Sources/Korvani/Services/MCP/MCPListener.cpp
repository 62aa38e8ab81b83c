#include "Korvani/Services/MCP/MCPListener.h"

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>


#include <QTimer>

#include "Korvani/Concurrency/Async.h"
#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/MCP/MCPService.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "KorvaniKit/Foundation/Sentences.h"
#include "KorvaniKit/Runtime/Threads.h"
#include "KorvaniKit/Runtime/WorkQueue.h"
#include "Platform/Keychain.h"

namespace korvani {

namespace {

// Token checks run up to this many at a time; each may wait on the keychain. As many as
// the clients of a busy moment (16), so none queues for a thread behind the reads of others.
constexpr std::size_t checkThreads = 16;
// Requests with large bodies (which the sockets' bulk reader read) are handed to the server
// by these few threads once their token is checked: however many such requests come, their
// parsing and tool work hold no thread a small request needs and compete for two processors
// at most. The threads keep their priority: the checks, the gate and the sockets share locks
// with them, and a thread that runs last while it holds one would hold up every client (a
// flood measured 100–550 ms pings that way).
constexpr std::size_t bulkThreads = 2;
// How long a check waits for a rotation asked before its request: as long as a keychain
// read may take.
constexpr auto rotationPatience = std::chrono::seconds(3);

// The production server: an MCPService over the app's data source behind the stateless
// transport.
class ServiceEndpoint final : public MCPListener::Endpoint {
 public:
  ServiceEndpoint(std::shared_ptr<MCPDataSource> source, std::string version)
      : service_(MCPService::make(std::move(source))),
        transport_(mcp::StatelessHTTPTransport::make()),
        server_(service_->makeServer(version)),
        version_(std::move(version)) {}

  void start() override {
    server_->start(transport_);
    service_->attach(*server_, version_);
  }
  void handle(mcp::HTTPRequest request, std::function<void(mcp::HTTPResponse)> completion) override {
    transport_->handleRequest(std::move(request), std::move(completion));
  }
  void stop() override { server_->stop(); }

 private:
  std::shared_ptr<MCPService> service_;
  std::shared_ptr<mcp::StatelessHTTPTransport> transport_;
  std::shared_ptr<mcp::Server> server_;
  std::string version_;
};

}  // namespace

// A one-shot event on the GUI thread: waiters added before it fires run when it fires,
// waiters added afterwards run at once.
struct MCPListener::Done {
  bool fired = false;
  std::vector<std::function<void()>> waiters;

  void fire() {
    if (fired) return;
    fired = true;
    auto pending = std::move(waiters);
    for (auto& waiter : pending) waiter();
  }
  void then(std::function<void()> waiter) {
    if (fired) {
      waiter();
    } else {
      waiters.push_back(std::move(waiter));
    }
  }
};

struct MCPListener::Request {
  std::uint64_t id = 0;
  MCPConnections::ID connection = 0;
  std::weak_ptr<MCPConnections> sockets;
  bool cancelled = false;  // under the gate's lock
  // Fired on the GUI thread once a cancelled request has finished.
  std::shared_ptr<Done> done = std::make_shared<Done>();
};

// Whether requests are taken now, and by which server; the requests inside it and their
// count. The GUI thread opens and closes it; the workers admit and finish requests
// through it, so an authorised request goes on to the server on the thread that checked
// it, and its answer goes out from the thread that answered, without waiting for the GUI
// thread twice on the way.
struct MCPListener::Gate {
  std::mutex mutex;
  bool open = false;
  int generation = 0;
  std::shared_ptr<Endpoint> endpoint;
  std::map<std::uint64_t, std::shared_ptr<Request>> requests;
  std::uint64_t lastID = 0;
  std::atomic<int> count{0};
  // Why the last request checked was refused for the keyring's sake, if it was.
  std::atomic<KeyringRefusal> keyringRefusal{KeyringRefusal::none};
  // A publication of the count is on its way to the GUI thread.
  std::atomic<bool> publishing{false};

  // The request counted in, with its server; none once the listener stopped (or started
  // again) since the request arrived.
  std::pair<std::shared_ptr<Request>, std::shared_ptr<Endpoint>> admit(int arrivedIn, MCPConnections::ID connection,
                                                                       std::weak_ptr<MCPConnections> sockets) {
    std::lock_guard lock(mutex);
    if (!open || generation != arrivedIn) return {};
    auto request = std::make_shared<Request>();
    request->id = ++lastID;
    request->connection = connection;
    request->sockets = std::move(sockets);
    requests.emplace(request->id, request);
    count.fetch_add(1);
    return {request, endpoint};
  }
};

namespace {

// Jobs spread over a few WorkQueues side by side: each job goes to the queue with the fewest
// jobs waiting or running, so a job that blocks (a keychain round trip) holds up no other
// while a queue is free. A queue's thread starts with its first job: the listener is made
// while the first window is built, and starting threads then cost that window its time.
class Lanes {
 public:
  Lanes(ThreadName name, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) lanes_.push_back(std::make_unique<Lane>(name));
  }
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  void submit(std::function<void()> job) {
    Lane* least = lanes_.front().get();
    for (const auto& lane : lanes_) {
      if (lane->load.load() < least->load.load()) least = lane.get();
    }
    least->load.fetch_add(1);
    least->queue.submit([least, job = std::move(job)] {
      job();
      least->load.fetch_sub(1);
    });
  }

 private:
  struct Lane {
    explicit Lane(ThreadName name) : queue(name) {}
    std::atomic<std::size_t> load{0};
    // After `load`: it goes first, running what it holds while `load` is still there.
    WorkQueue queue;
  };
  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace

// Token checks and hand-offs to the MCP server off the GUI thread, so neither a keychain
// round trip nor parsing a request runs there and checks do not queue behind one another;
// the work of large requests goes to a few threads of its own. Rotations run on a queue of
// their own, one after another: a rotation may wait for the user to answer the keyring's
// unlock prompt for as long as the user likes, and no check waits that long for it.
class MCPListener::RequestWorkers {
 public:
  explicit RequestWorkers(std::shared_ptr<MCPToken> token) : token_(std::move(token)) {}

  // A job that counts as a check under way until it calls the function it is given (once
  // its check has decided, before it answers) or returns: a client that sends its next
  // request as soon as it has the answer then finds no check under way.
  void submitCheck(std::function<void(const std::function<void()>& decided)> job) {
    busy_.fetch_add(1);
    auto counted = std::make_shared<std::atomic<bool>>(true);
    std::function<void()> decided = [this, counted] {
      if (counted->exchange(false)) busy_.fetch_sub(1);
    };
    checks_.submit([job = std::move(job), decided = std::move(decided)] {
      job(decided);
      decided();
    });
  }

  // The work of a large request after its check, on the bulk threads.
  void submitBulk(std::function<void()> job) { bulk_.submit(std::move(job)); }

  // How many rotations were asked for so far; a check passes this to check().
  std::uint64_t rotationsAsked() {
    std::lock_guard lock(rotationMutex_);
    return asked_;
  }

  // The token's lookup begun at once for a request that has just come, when no check or
  // rotation is under way or waiting: a lone request's keychain round trip then overlaps
  // its hand-over to a worker. None otherwise; never waits.
  std::shared_ptr<MCPToken::Lookup> lookupBegunAtOnce(std::uint64_t rotationsBefore) {
    if (busy_.load() != 0) return nullptr;
    {
      std::lock_guard lock(rotationMutex_);
      if (done_ != asked_ || done_ < rotationsBefore) return nullptr;
    }
    auto lookup = token_->beginLookup();
    return lookup ? std::make_shared<MCPToken::Lookup>(std::move(*lookup)) : nullptr;
  }

  enum class Verdict { authorised, refused, keychainFailed };

  // `large`: the request's read may be shared with other large requests' (lookupShared).
  // `failure`: why the keychain failed, for keychainFailed.
  Verdict check(const HTTPWire::Parsed& request, std::uint64_t rotationsBefore, MCPToken::Lookup* early,
                bool large, Keychain::Failure::Kind& failure) {
    awaitRotations(rotationsBefore);
    std::optional<std::string> token;
    try {
      token = early ? early->token() : large ? token_->lookupShared() : token_->lookup();
      if (!token) {
        // Made once, not by every check that finds none at the same moment.
        std::lock_guard lock(creating_);
        token = token_->current();
      }
    } catch (const Keychain::Failure& failed) {
      // Not "no token": nothing is made or written, and the stored token stays in force.
      failure = failed.kind();
      return Verdict::keychainFailed;
    }
    return token && MCPToken::authorises(request, *token) ? Verdict::authorised : Verdict::refused;
  }

  // Ends the keychain calls under way and fails the later ones: the app is quitting.
  void cancelKeychainCalls() { token_->cancelKeychainCalls(); }

  // Replaces the token on the rotations' queue, then calls `ended` there with none, or the
  // sentence saying why the token was not replaced.
  void rotate(std::function<void(std::optional<std::string>)> ended) {
    {
      std::lock_guard lock(rotationMutex_);
      ++asked_;
    }
    rotations_.submit([this, ended = std::move(ended)] {
      std::optional<std::string> problem;
      try {
        // The environment's token stays in force: the user is told where it changes.
        if (token_->rotate() == MCPToken::Rotation::setByEnvironment) problem = MCPToken::setByEnvironmentText();
      } catch (const std::exception& failure) {
        problem = sentences::ended(sentences::joined("The token was not replaced", failure.what()));
      }
      {
        std::lock_guard lock(rotationMutex_);
        ++done_;
      }
      rotated_.notify_all();
      ended(std::move(problem));
    });
  }

 private:
  // A check waits for the rotations asked before its request, so that once "Replace token"
  // has been written the old token is refused from the next request on; but no longer than
  // a keychain read may take. A rotation that has kept one check waiting that long (its
  // write waits on the unlock prompt) keeps no later check waiting: until it is written,
  // requests are checked against the token in force.
  void awaitRotations(std::uint64_t rotationsBefore) {
    std::unique_lock lock(rotationMutex_);
    if (rotationsBefore <= overdue_) return;
    if (!rotated_.wait_for(lock, rotationPatience, [&] { return done_ >= rotationsBefore; })) {
      overdue_ = std::max(overdue_, rotationsBefore);
    }
  }

  std::shared_ptr<MCPToken> token_;
  std::mutex creating_;
  std::mutex rotationMutex_;
  std::condition_variable rotated_;
  std::uint64_t asked_ = 0;
  std::uint64_t done_ = 0;
  // Rotations up to this one have kept a check waiting its whole patience.
  std::uint64_t overdue_ = 0;
  // Jobs waiting or running.
  std::atomic<std::size_t> busy_{0};
  // Last, so their threads are joined before anything their jobs use goes; the checks'
  // before the bulk threads', to which a check may still hand its request.
  Lanes bulk_{"mcp-check-bulk", bulkThreads};
  Lanes checks_{"mcp-check", checkThreads};
  WorkQueue rotations_{"mcp-rotate"};
};

namespace {

// Answers a request read whole with a refusal and closes its connection at once, rather than
// waiting for the peer: nothing more is to come from it, and a crowd of refused requests must
// not hold the slots that clients with the token need.
void refuse(const std::weak_ptr<MCPConnections>& sockets, MCPConnections::ID connection, int status,
            std::string_view text) {
  if (const auto open = sockets.lock()) {
    open->respond(connection, HTTPWire::response(status, {}, text), MCPConnections::AfterAnswer::close);
  }
}

// Waits for each event in turn (none stands for one that already happened), then calls
// `next`.
template <typename DoneT>
void waitInOrder(std::vector<std::shared_ptr<DoneT>> events, std::size_t index, std::function<void()> next) {
  while (index < events.size() && (!events[index] || events[index]->fired)) ++index;
  if (index == events.size()) {
    next();
    return;
  }
  auto event = events[index];
  event->then([events = std::move(events), index, next = std::move(next)]() mutable {
    waitInOrder(std::move(events), index + 1, std::move(next));
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// State

std::string MCPListener::State::summary() const {
  switch (kind_) {
    case Kind::running: return "Running on 127.0.0.1:" + std::to_string(port_) + ".";
    case Kind::failed: return message_;
    case Kind::stopped: return "Not running.";
    case Kind::portTaken: return "Port 29981 is in use by something else. Korvani is not reachable.";
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Lifecycle

MCPListener::MCPListener(std::shared_ptr<MCPDataSource> source, std::uint16_t port, Options options, QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      requestedPort_(port),
      options_(std::move(options)) {
  if (options_.version.empty()) options_.version = KORVANI_VERSION;
  if (!options_.token) {
    options_.token = std::make_shared<MCPToken>(
        std::make_shared<MCPKeychain>(std::make_shared<platform::SecretServiceKeychain>()));
  }
  workers_ = std::make_shared<RequestWorkers>(options_.token);
  gate_ = std::make_shared<Gate>();
  if (!options_.makeEndpoint) {
    options_.makeEndpoint = [source = source_](const std::string& version) -> std::shared_ptr<Endpoint> {
      return std::make_shared<ServiceEndpoint>(source, version);
    };
  }
}

// Releases what it holds; an owner that drops a running listener stops it first. A token
// replacement under way ends at once rather than holding the owner until the user answers
// the keyring's prompt.
MCPListener::~MCPListener() {
  workers_->cancelKeychainCalls();
  closeGate();
  if (sockets_) sockets_->close();
}

std::vector<std::shared_ptr<MCPListener::Done>> MCPListener::closeGate() {
  std::vector<std::shared_ptr<Done>> requestsDone;
  std::lock_guard lock(gate_->mutex);
  gate_->open = false;
  gate_->endpoint.reset();
  for (auto& [id, request] : gate_->requests) {
    request->cancelled = true;
    requestsDone.push_back(request->done);
  }
  return requestsDone;
}

void MCPListener::start() {
  if (permanentlyClosed_ || (options_.admitsWork && !options_.admitsWork()) || sockets_ || startup_) return;

  const int generation = ++generation_;
  const auto previousStop = stopTask_;
  std::shared_ptr<Endpoint> endpoint;
  try {
    endpoint = options_.makeEndpoint(options_.version);
  } catch (const std::exception& failure) {
    setState(State::failed(std::string("The MCP server did not start: ") + failure.what()));
    return;
  }
  auto startup = std::make_shared<Done>();
  startup_ = startup;

  // Always later, never inline: the old socket, connections, server and requests must be
  // gone first, and a stop() right after this start() must find nothing opened.
  QPointer<MCPListener> self(this);
  QTimer::singleShot(0, this, [self, previousStop, generation, endpoint, startup] {
    auto begin = [self, generation, endpoint, startup] {
      if (self) {
        self->runStartup(generation, endpoint, startup);
      } else {
        startup->fire();
      }
    };
    if (previousStop) {
      previousStop->then(std::move(begin));
    } else {
      begin();
    }
  });
}

void MCPListener::runStartup(int generation, std::shared_ptr<Endpoint> endpoint, std::shared_ptr<Done> startup) {
  const auto current = [&] { return generation_ == generation && !permanentlyClosed_; };
  const auto finish = [&] {
    if (generation_ == generation && startup_ == startup) startup_.reset();
    startup->fire();
  };

  if (!current()) {  // stopped meanwhile: the server is dropped without being started
    finish();
    return;
  }
  try {
    endpoint->start();
  } catch (const std::exception& failure) {
    setState(State::failed(std::string("The MCP server did not start: ") + failure.what()));
    finish();
    return;
  }
  if (current()) {
    endpoint_ = std::move(endpoint);
    openSocket();
  } else {
    endpoint->stop();
  }
  finish();
}

void MCPListener::openSocket() {
  const MCPConnections::Limits limits = options_.limits;

  // Framed requests arrive on the sockets' own thread. The token check runs on a worker,
  // and an authorised request goes on to the server from there; the GUI thread only
  // learns the count of requests inside.
  const int generation = generation_;
  QPointer<MCPListener> self(this);
  auto onRequest = [self, generation, gate = gate_, checks = std::weak_ptr<RequestWorkers>(workers_), bulkBytes = limits.bulkBytes](
                       std::weak_ptr<MCPConnections> sockets, MCPConnections::ID connection,
                       HTTPWire::Parsed parsed) {
    // Before the token is read: a page of another site learns nothing, not even timing.
    switch (LoopbackOrigin::judge(parsed)) {
      case LoopbackOrigin::Verdict::admitted:
        break;
      case LoopbackOrigin::Verdict::malformed:
        refuse(sockets, connection, 400, LoopbackOrigin::malformedRefusal());
        return;
      case LoopbackOrigin::Verdict::foreign:
        refuse(sockets, connection, 403, LoopbackOrigin::refusal());
        return;
    }
    const auto workers = checks.lock();
    if (!workers) return;
    const bool bulk = parsed.body && parsed.body->size() > bulkBytes;
    const std::uint64_t rotations = workers->rotationsAsked();
    // A large request's read is begun by the worker that checks it, not here.
    auto early = bulk ? nullptr : workers->lookupBegunAtOnce(rotations);
    // The job runs on one of the pool's own threads, and the pool joins them before it
    // goes, so a plain pointer is enough; a strong one could make a worker the pool's last
    // owner, left to join itself.
    RequestWorkers* pool = workers.get();
    workers->submitCheck([self, generation, sockets, gate, pool, connection, rotations, bulk, early = std::move(early),
                          parsed = std::move(parsed)](const std::function<void()>& decided) mutable {
      const auto abandoned = [sockets, connection] {
        const auto open = sockets.lock();
        return !open || !open->isWaiting(connection);
      };
      if (abandoned()) return;  // its client has gone while the request queued
      auto failure = Keychain::Failure::Kind::unavailable;
      const auto verdict = pool->check(parsed, rotations, early.get(), bulk, failure);
      decided();
      // For the status the user sees: clients refused because the keyring is locked, or
      // because there is none.
      auto refusal = KeyringRefusal::none;
      if (verdict == RequestWorkers::Verdict::keychainFailed && failure == Keychain::Failure::Kind::locked) {
        refusal = KeyringRefusal::locked;
      } else if (verdict == RequestWorkers::Verdict::keychainFailed && failure == Keychain::Failure::Kind::noKeyring) {
        refusal = KeyringRefusal::noKeyring;
      }
      if (gate->keyringRefusal.exchange(refusal) != refusal) publishLater(gate, self);
      switch (verdict) {
        case RequestWorkers::Verdict::authorised:
          break;
        case RequestWorkers::Verdict::refused:
          refuse(sockets, connection, 401, MCPToken::refusal());
          return;
        case RequestWorkers::Verdict::keychainFailed:
          refuse(sockets, connection, 503, MCPToken::unavailable(failure));
          return;
      }
      auto handOn = [self, generation, sockets, gate, connection, abandoned, parsed = std::move(parsed)]() mutable {
        auto [request, endpoint] = gate->admit(generation, connection, sockets);
        if (!request) {
          // Its listener stopped meanwhile (and closed it with its connections): no answer.
          if (const auto open = sockets.lock()) open->abort(connection);
          return;
        }
        mcp::HTTPRequest handed{std::move(parsed.method), std::move(parsed.headers), std::move(parsed.body), abandoned};
        endpoint->handle(std::move(handed), [self, gate, request = std::move(request)](mcp::HTTPResponse response) {
          // On whichever thread answered. The count drops before the client has its answer;
          // a request the listener cancelled meanwhile gets none (its connection went with
          // the stop).
          auto bytes = HTTPWire::response(response.statusCode, response.headers, response.body.value_or(""));
          bool cancelled = false;
          {
            std::lock_guard lock(gate->mutex);
            gate->requests.erase(request->id);
            gate->count.fetch_sub(1);
            cancelled = request->cancelled;
          }
          if (!cancelled) {
            if (const auto open = request->sockets.lock()) open->respond(request->connection, std::move(bytes));
          }
          publishLater(gate, self);
          if (cancelled) postToMain([request] { request->done->fire(); });
        });
        // Told after handing over, so waking the GUI thread never holds up an answer the
        // server gives at once; a request still running is counted by then.
        publishLater(gate, self);
      };
      if (bulk) {
        pool->submitBulk(std::move(handOn));
      } else {
        handOn();
      }
    });
  };

  {
    // Open before the socket: its first request may come at once.
    std::lock_guard lock(gate_->mutex);
    gate_->open = true;
    gate_->generation = generation;
    gate_->endpoint = endpoint_;
  }
  try {
    sockets_ = MCPConnections::open(requestedPort_, limits, std::move(onRequest));
  } catch (const std::system_error& failure) {
    closeGate();
    if (failure.code().value() == EADDRINUSE) {
      setState(State::portTaken());
    } else {
      setState(State::failed("Could not open port " + std::to_string(requestedPort_) + ": " +
                             std::strerror(failure.code().value())));
    }
    return;
  }

  const std::uint16_t bound = sockets_->port();
  if (bound == 0) {
    setState(State::failed("The server started but reported no port."));  // left open
  } else if (requestedPort_ != 0 && bound != requestedPort_) {
    setState(State::failed("The server bound port " + std::to_string(bound) + ", not " +
                           std::to_string(requestedPort_) + "."));
    closeGate();
    sockets_->close();
    sockets_.reset();
  } else {
    setState(State::running(bound));
  }
}

void MCPListener::stop() {
  ++generation_;
  const auto startup = std::exchange(startup_, nullptr);

  // Closes the listening socket and every connection at once; nothing to wait for after.
  if (sockets_) {
    sockets_->close();
    sockets_.reset();
  }

  const auto requestsDone = closeGate();
  const auto endpoint = std::exchange(endpoint_, nullptr);
  // Learnt again from the first request after the next start.
  gate_->keyringRefusal = KeyringRefusal::none;
  publish();
  setState(State::stopped());

  // The clean-up: the previous one, the cancelled start-up, the server, every request in
  // flight and, once closed for good, the data source's own requests, in that order.
  const auto previous = stopTask_;
  auto cleanup = std::make_shared<Done>();
  stopTask_ = cleanup;
  QPointer<MCPListener> self(this);
  waitInOrder<Done>({previous, startup}, 0, [self, endpoint, requestsDone, cleanup] {
    if (endpoint) endpoint->stop();
    waitInOrder<Done>(requestsDone, 0, [self, cleanup] {
      if (self && self->permanentlyClosed_ && self->options_.drainRequests) {
        self->options_.drainRequests([cleanup] { postToMain([cleanup] { cleanup->fire(); }); });
      } else {
        cleanup->fire();
      }
    });
  });
}

void MCPListener::closePermanently() {
  if (permanentlyClosed_) return;
  permanentlyClosed_ = true;
  workers_->cancelKeychainCalls();
  emit permanentlyClosedChanged();
  stop();
}

void MCPListener::shutdown(std::function<void()> done) {
  closePermanently();
  if (stopTask_) {
    stopTask_->then(std::move(done));
  } else {
    done();
  }
}

namespace {

template <typename DoneT>
struct DoneAwaiter {
  std::shared_ptr<DoneT> done;
  bool await_ready() const noexcept { return !done || done->fired; }
  void await_suspend(std::coroutine_handle<> handle) {
    done->then([handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<> MCPListener::shutdown() {
  closePermanently();
  // A named awaiter: GCC 12 would destroy a temporary one twice.
  DoneAwaiter<Done> waiter{stopTask_};
  co_await waiter;
}

void MCPListener::rotateToken() {
  QPointer<MCPListener> self(this);
  workers_->rotate([self, gate = gate_](std::optional<std::string> problem) {
    // A token written means a keyring that is there and unlocked; the next request would say
    // so too.
    if (!problem) gate->keyringRefusal = KeyringRefusal::none;
    postToMain([self, problem = std::move(problem)] {
      if (!self) return;
      self->rotationFailure_ = problem;
      self->publish();
      emit self->rotationEnded();
    });
  });
}

void MCPListener::setState(State state) {
  if (state_ == state) return;
  state_ = std::move(state);
  emit stateChanged();
}

int MCPListener::connectedClients() const { return gate_->count.load(); }

void MCPListener::publishLater(const std::shared_ptr<Gate>& gate, QPointer<MCPListener> listener) {
  if (gate->publishing.exchange(true)) return;
  postToMain([gate, listener] {
    gate->publishing = false;
    if (listener) listener->publish();
  });
}

void MCPListener::publish() {
  const int clients = gate_->count.load();
  if (clients != publishedClients_) {
    publishedClients_ = clients;
    emit connectedClientsChanged();
  }
  const auto refusal = gate_->keyringRefusal.load();
  if (refusal != publishedRefusal_) {
    publishedRefusal_ = refusal;
    emit keyringRefusalChanged();
  }
}

// ---------------------------------------------------------------------------------------
// AI clients

std::size_t MCPListener::descriptorsReserved(const Options& options) {
  return MCPConnections::descriptorsReserved(options.limits);
}

std::string MCPListener::bridgePath() { return mcpclients::bridgePath(mcpclients::executableFolder()).string(); }

std::string MCPListener::json(const json::Json& object) { return mcpclients::json(object); }

std::vector<MCPListener::ConnectTarget> MCPListener::targets() const {
  // Desktop clients built on Electron keep their settings in the configuration folder.
  return mcpclients::targets(bridgePath(), folders::home(), folders::config());
}

}  // namespace korvani
