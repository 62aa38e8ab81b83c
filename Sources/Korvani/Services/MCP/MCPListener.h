#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "Korvani/Services/MCP/MCPClientConfig.h"
#include "Korvani/Services/MCP/MCPConnections.h"
#include "Korvani/Services/MCP/MCPHttp.h"
#include "KorvaniKit/MCP/MCPDataSource.h"
#include "KorvaniKit/MCP/MCPServer.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"

namespace korvani {

// The MCP server behind one start, with its transport: started before the socket
// opens, stopped after the socket closes. Tests give their own.
class MCPListenerEndpoint {
 public:
  virtual ~MCPListenerEndpoint() = default;
  // Throws when the server cannot start; what() is the description shown.
  virtual void start() = 0;
  // Never fails; `completion` runs exactly once, on any thread.
  virtual void handle(mcp::HTTPRequest request, std::function<void(mcp::HTTPResponse)> completion) = 0;
  virtual void stop() = 0;
};

// How an MCPListener reaches the rest of the app; every member has a working default.
struct MCPListenerOptions {
  // The MCP server's version text.
  std::string version;
  // False once the app has begun to quit (the run coordinator's lifecycle); then
  // start() does nothing. Unset: always true.
  std::function<bool()> admitsWork;
  // Calls its argument once the data source has no MCP request in flight. The final
  // clean-up after closePermanently() waits for it. Unset: nothing to wait for.
  std::function<void(std::function<void()>)> drainRequests;
  // Makes the server for one start. Unset: an MCPService over the data source.
  std::function<std::shared_ptr<MCPListenerEndpoint>(const std::string& version)> makeEndpoint;
  // The token's sources. Unset: KORVANI_MCP_TOKEN, then the user's keychain.
  std::shared_ptr<MCPToken> token;
  // The sockets' limits: request sizes, the bytes buffered for all connections, time-outs,
  // the connections open at once. The descriptors the process reserves for the endpoint
  // are reckoned from the same value (MCPConnections::descriptorsReserved).
  MCPConnections::Limits limits;
};

// The app's MCP endpoint for AI clients: a TCP server on 127.0.0.1 that takes one HTTP
// request per connection, checks its token and hands it to the MCP server's stateless
// HTTP transport, then writes the answer and closes the connection.
//
// It lives on the GUI thread. Its work is ordering: a stop during a start, or a start
// right after a stop, never leaves two servers on the port or a half-started one, and
// shutting down waits for every request in flight. The socket opens only once the MCP
// server is ready, so nothing is ever answered "starting". Requests themselves never wait
// for the GUI thread: they are checked, admitted and answered on worker threads, and the
// GUI thread learns their count.
class MCPListener : public QObject {
  Q_OBJECT

 public:
  class State {
   public:
    enum class Kind { running, failed, stopped, portTaken };

    static State running(std::uint16_t port) { return State(Kind::running, port, {}); }
    static State failed(std::string message) { return State(Kind::failed, 0, std::move(message)); }
    static State stopped() { return State(Kind::stopped, 0, {}); }
    static State portTaken() { return State(Kind::portTaken, 0, {}); }

    Kind kind() const { return kind_; }
    std::uint16_t port() const { return port_; }
    const std::string& message() const { return message_; }
    // What the settings show: "Running on 127.0.0.1:29981.", "Not running.", …
    std::string summary() const;

    friend bool operator==(const State&, const State&) = default;

   private:
    State(Kind kind, std::uint16_t port, std::string message)
        : kind_(kind), port_(port), message_(std::move(message)) {}
    Kind kind_;
    std::uint16_t port_;
    std::string message_;
  };

  using Endpoint = MCPListenerEndpoint;
  using Options = MCPListenerOptions;
  using ConnectTarget = MCPConnectTarget;

  // Nothing is opened until start(). The app passes port 29981; 0 binds any free port.
  MCPListener(std::shared_ptr<MCPDataSource> source, std::uint16_t port, Options options = {},
              QObject* parent = nullptr);
  ~MCPListener() override;

  MCPListener(const MCPListener&) = delete;
  MCPListener& operator=(const MCPListener&) = delete;

  // Starts the server and then the socket in the background, unless the listener is
  // permanently closed, the app is quitting, a socket is open or a start is under way.
  // Progress shows only in state().
  void start();
  // Stops everything at once (state() becomes stopped); the clean-up continues in the
  // background and a following start() waits for it.
  void stop();
  // Marks the listener closed for good and stops it; start() does nothing from then on. The
  // app is quitting: a token replacement under way (at the keyring's unlock prompt, or with
  // a keyring that stopped answering) is cancelled and the token left as it was, so nothing
  // the quit waits for waits on the user or the keyring. The prompt is left to the user.
  void closePermanently();
  // closePermanently(), then `done` once the latest clean-up (requests in flight and the
  // data source's drain included) has ended. Calling it again only waits again.
  void shutdown(std::function<void()> done);
  QCoro::Task<> shutdown();

  // Replaces the token (unless KORVANI_MCP_TOKEN supplies it) off the GUI thread; with a
  // locked keyring the keyring asks the user to unlock it, for as long as the user takes.
  // Requests are never held up that long: until the new token is written they are checked
  // against the one in force. rotationEnded() follows once it is written or has failed.
  void rotateToken();
  // Why the last replacement ended without a new token (a dismissed unlock prompt, a
  // keyring that refused, a token set by KORVANI_MCP_TOKEN); none when it replaced the
  // token or none has ended yet.
  const std::optional<std::string>& rotationFailure() const { return rotationFailure_; }

  const State& state() const { return state_; }
  // Authorised requests now inside the transport.
  int connectedClients() const;
  // Why the last request checked was refused for the keyring's sake, if it was: the keyring
  // is locked, or there is none (then "Replace token" makes one).
  enum class KeyringRefusal { none, locked, noKeyring };
  KeyringRefusal keyringRefusal() const { return publishedRefusal_; }
  bool refusesForLockedKeyring() const { return publishedRefusal_ == KeyringRefusal::locked; }
  bool permanentlyClosed() const { return permanentlyClosed_; }

  // The descriptors a listener given `options` makes room for when it starts; the app
  // reserves them at its start, while growing the descriptor table costs nothing.
  static std::size_t descriptorsReserved(const Options& options = {});

  // The bridge program beside the running app.
  static std::string bridgePath();
  // Pretty-printed, keys sorted, slashes not escaped; "{}" when it cannot be written.
  static std::string json(const json::Json& object);
  // The nine AI clients the settings list, rebuilt on every read.
  std::vector<ConnectTarget> targets() const;

 signals:
  void stateChanged();
  void connectedClientsChanged();
  void permanentlyClosedChanged();
  void keyringRefusalChanged();
  void rotationEnded();

 private:
  struct Done;
  struct Request;
  struct Gate;
  class RequestWorkers;

  void runStartup(int generation, std::shared_ptr<Endpoint> endpoint, std::shared_ptr<Done> startup);
  void openSocket();
  // Takes no more requests; marks those inside cancelled and returns their events.
  std::vector<std::shared_ptr<Done>> closeGate();
  void setState(State state);
  // Emits connectedClientsChanged() and keyringRefusalChanged() for what moved since they
  // were last published.
  void publish();
  static void publishLater(const std::shared_ptr<Gate>& gate, QPointer<MCPListener> listener);

  State state_ = State::stopped();
  int publishedClients_ = 0;
  KeyringRefusal publishedRefusal_ = KeyringRefusal::none;
  std::optional<std::string> rotationFailure_;
  bool permanentlyClosed_ = false;
  int generation_ = 0;
  std::shared_ptr<Done> startup_;
  std::shared_ptr<Done> stopTask_;
  // Shared with the workers that admit and finish requests.
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<MCPConnections> sockets_;
  std::shared_ptr<Endpoint> endpoint_;

  const std::shared_ptr<MCPDataSource> source_;
  const std::uint16_t requestedPort_;
  Options options_;
  // Token checks and hand-offs off the GUI thread; shared with their jobs.
  std::shared_ptr<RequestWorkers> workers_;
};

}  // namespace korvani
