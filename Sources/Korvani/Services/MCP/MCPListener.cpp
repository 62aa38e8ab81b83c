#include "Korvani/Services/MCP/MCPListener.h"

#include <sys/socket.h>

#include <coroutine>
#include <utility>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "Korvani/Concurrency/Async.h"
#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/MCP/MCPService.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "Platform/Keychain.h"

namespace korvani {

namespace {

// How long a connection may stay open after its answer, waiting for the peer to close.
constexpr auto lingerTime = std::chrono::seconds(2);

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

struct MCPListener::Connection {
  std::string buffer;
  bool framed = false;  // a request (or the refusal of one) is under way: read no more
  bool closing = false;  // the answer is written; waiting for the peer to close
  QTimer* deadline = nullptr;
};

struct MCPListener::Request {
  UUID id;
  QPointer<QTcpSocket> socket;
  bool cancelled = false;
  std::shared_ptr<Done> done = std::make_shared<Done>();
};

namespace {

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
      options_(std::move(options)),
      tokenWork_(std::make_unique<SerialExecutor>("korvani.mcp-token")) {
  if (options_.version.empty()) options_.version = KORVANI_VERSION;
  if (!options_.token) {
    options_.token = std::make_shared<MCPToken>(
        std::make_shared<MCPKeychain>(std::make_shared<platform::SecretServiceKeychain>()));
  }
  if (!options_.makeEndpoint) {
    options_.makeEndpoint = [source = source_](const std::string& version) -> std::shared_ptr<Endpoint> {
      return std::make_shared<ServiceEndpoint>(source, version);
    };
  }
}

// Releases what it holds; an owner that drops a running listener stops it first.
MCPListener::~MCPListener() = default;

void MCPListener::start() {
  if (permanentlyClosed_ || (options_.admitsWork && !options_.admitsWork()) || server_ || startup_) return;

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
  auto* server = new QTcpServer(this);
  // Qt's server allows quick re-binding of the address on this platform, so a stop and a
  // start in a row do not trip over connections still closing.
  if (!server->listen(QHostAddress(QHostAddress::LocalHost), requestedPort_)) {
    if (server->serverError() == QAbstractSocket::AddressInUseError) {
      setState(State::portTaken());
    } else {
      setState(State::failed("Could not open port " + std::to_string(requestedPort_) + ": " +
                             server->errorString().toStdString()));
    }
    delete server;
    return;
  }

  const int generation = generation_;
  connect(server, &QTcpServer::newConnection, this, [this, server, generation] {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
      if (generation != generation_) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      accept(socket);
    }
  });
  server_ = server;

  const std::uint16_t bound = server->serverPort();
  if (bound == 0) {
    setState(State::failed("The server started but reported no port."));  // left open
  } else if (requestedPort_ != 0 && bound != requestedPort_) {
    setState(State::failed("The server bound port " + std::to_string(bound) + ", not " +
                           std::to_string(requestedPort_) + "."));
    server_->close();
    server_->deleteLater();
    server_ = nullptr;
  } else {
    setState(State::running(bound));
  }
}

void MCPListener::stop() {
  ++generation_;
  const auto startup = std::exchange(startup_, nullptr);

  if (server_) {
    server_->close();
    server_->deleteLater();
    server_ = nullptr;
  }
  // Closing a Qt socket is immediate, so there is nothing to wait for afterwards.
  for (auto& [socket, connection] : connections_) {
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
  connections_.clear();

  std::vector<std::shared_ptr<Done>> requestsDone;
  for (auto& [id, request] : requests_) {
    request->cancelled = true;
    requestsDone.push_back(request->done);
  }
  const auto endpoint = std::exchange(endpoint_, nullptr);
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
  tokenWork_->submit([token = options_.token] { token->rotate(); });
}

void MCPListener::setState(State state) {
  if (state_ == state) return;
  state_ = std::move(state);
  emit stateChanged();
}

void MCPListener::changeConnectedClients(int delta) {
  const int value = std::max(0, connectedClients_ + delta);
  if (value == connectedClients_) return;
  connectedClients_ = value;
  emit connectedClientsChanged();
}

// ---------------------------------------------------------------------------------------
// Connections and requests

void MCPListener::accept(QTcpSocket* socket) {
  if (permanentlyClosed_ || !server_) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  socket->setParent(this);
  // Reads of at most 64 KiB at a time; bytes beyond wait in the system until wanted.
  socket->setReadBufferSize(65536);

  auto connection = std::make_shared<Connection>();
  connection->deadline = new QTimer(socket);
  connection->deadline->setSingleShot(true);
  connections_[socket] = connection;

  connect(connection->deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] { receive(socket); });
  connection->deadline->start(options_.requestTimeout);
  if (socket->bytesAvailable() > 0) receive(socket);
}

void MCPListener::forget(QTcpSocket* socket) {
  connections_.erase(socket);
  socket->deleteLater();
}

void MCPListener::receive(QTcpSocket* socket) {
  const auto found = connections_.find(socket);
  if (found == connections_.end()) return;
  Connection& connection = *found->second;
  if (connection.framed) {
    socket->readAll();  // one request per connection: whatever follows is dropped
    return;
  }
  if (permanentlyClosed_ || !server_) {
    socket->abort();
    return;
  }

  const QByteArray chunk = socket->readAll();
  connection.buffer.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
  if (connection.buffer.size() > options_.maximumRequestBytes) {
    connection.framed = true;
    connection.deadline->stop();
    connection.buffer.clear();
    send(socket, HTTPWire::response(413, {}, "The request is larger than Korvani accepts."));
    return;
  }

  auto parsed = HTTPWire::parse(connection.buffer);
  if (!parsed) return;  // more to come; a peer that gives up closes and is forgotten
  connection.framed = true;
  connection.deadline->stop();
  connection.buffer.clear();
  startRequest(socket, std::move(*parsed));
}

void MCPListener::startRequest(QTcpSocket* socket, HTTPWire::Parsed parsed) {
  auto request = std::make_shared<Request>();
  request->socket = socket;
  requests_[request->id] = request;
  QPointer<MCPListener> self(this);
  QTimer::singleShot(0, this, [self, request, parsed = std::move(parsed)]() mutable {
    if (self) self->runRequest(request, std::move(parsed));
  });
}

void MCPListener::runRequest(const std::shared_ptr<Request>& request, HTTPWire::Parsed parsed) {
  if (request->cancelled || permanentlyClosed_ || !server_) {
    if (request->socket) request->socket->abort();
    finishRequest(request);
    return;
  }
  // Present whenever the socket is: it is stored before the socket opens and both are
  // cleared together.
  auto endpoint = endpoint_;

  // The token lives in the keychain, whose calls block: check it off the GUI thread.
  QPointer<MCPListener> self(this);
  auto token = options_.token;
  tokenWork_->submit([self, token, request, parsed = std::move(parsed), endpoint]() mutable {
    bool authorised = false;
    if (const auto current = token->current()) authorised = MCPToken::authorises(parsed, *current);
    postToMain([self, request, parsed = std::move(parsed), endpoint, authorised]() mutable {
      if (self) self->answer(request, std::move(parsed), endpoint, authorised);
    });
  });
}

void MCPListener::answer(const std::shared_ptr<Request>& request, HTTPWire::Parsed parsed,
                         const std::shared_ptr<Endpoint>& endpoint, bool authorised) {
  if (request->cancelled) {  // stopped while the token was checked
    if (request->socket) request->socket->abort();
    finishRequest(request);
    return;
  }
  if (!authorised) {
    send(request->socket, HTTPWire::response(401, {}, MCPToken::refusal()));
    finishRequest(request);
    return;
  }

  changeConnectedClients(+1);
  QPointer<MCPListener> self(this);
  mcp::HTTPRequest handed{std::move(parsed.method), std::move(parsed.headers), std::move(parsed.body)};
  endpoint->handle(std::move(handed), [self, request](mcp::HTTPResponse response) {
    postToMain([self, request, response = std::move(response)] {
      if (!self) return;
      // A stopped listener's connection is gone; the answer is lost with it.
      self->send(request->socket, HTTPWire::response(response.statusCode, response.headers, response.body.value_or("")));
      self->changeConnectedClients(-1);
      self->finishRequest(request);
    });
  });
}

void MCPListener::finishRequest(const std::shared_ptr<Request>& request) {
  requests_.erase(request->id);
  request->done->fire();
}

void MCPListener::send(QTcpSocket* socket, const std::string& bytes) {
  if (!socket || !connections_.count(socket) || socket->state() != QAbstractSocket::ConnectedState) {
    if (socket) socket->abort();
    return;
  }
  connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
    if (socket->bytesToWrite() == 0) closeAfterWriting(socket);
  });
  socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
  if (socket->bytesToWrite() == 0) closeAfterWriting(socket);
}

// Ends our side first and lets the peer close, so the answer is not cut off by a reset
// when the peer sent more than we read.
void MCPListener::closeAfterWriting(QTcpSocket* socket) {
  const auto found = connections_.find(socket);
  if (found == connections_.end() || found->second->closing) return;
  found->second->closing = true;
  ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
  QTimer::singleShot(lingerTime, socket, [socket] { socket->abort(); });
}

// ---------------------------------------------------------------------------------------
// AI clients

std::string MCPListener::bridgePath() { return mcpclients::bridgePath(mcpclients::executableFolder()).string(); }

std::string MCPListener::json(const json::Json& object) { return mcpclients::json(object); }

std::vector<MCPListener::ConnectTarget> MCPListener::targets() const {
  // Desktop clients built on Electron keep their settings in the configuration folder.
  return mcpclients::targets(bridgePath(), folders::home(), folders::config());
}

}  // namespace korvani
