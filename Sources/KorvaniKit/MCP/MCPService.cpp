/*
 * Answers MCP tool calls: each call's JSON arguments become a typed request, the data source is
 * asked for it, and its answer is encoded as a text result. attach() wires a server's handlers:
 * initialize and tools/list answer from text written ahead, while tools/call goes through call(),
 * which queues dispatch() on one executor. dispatch() decodes the arguments there and hands the
 * source a reply callback through await(); the source's answer is queued on the same executor and
 * encoded there. What is thrown in those jobs ends in failureResult(), so the client gets a failed
 * tool result with a sentence in it. Running calls keep the service alive; the server's handler
 * does not.
 */
#include "KorvaniKit/MCP/MCPService.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "KorvaniKit/MCP/MCPTools.h"
#include "KorvaniKit/Runtime/Retirement.h"

namespace korvani {

using json::Json;
using mcpcoding::field;
using mcpcoding::optionalField;
using mcpcoding::Path;

namespace {

constexpr const char* kShuttingDown = "Korvani is shutting down.";

// ---- arguments ----

// The sentence an AI client gets for arguments it sent in a form the tool cannot read.
std::string explain(const MCPDecodingError& error) {
  const auto& path = error.codingPath();
  // Only the last part of the path is shown, so the client sees the name of the innermost field.
  // An empty path has no name to show: the corrupted-data case then falls through to the general
  // sentence, and the other cases print "?".
  const std::string key = path.empty() ? "?" : path.back();
  switch (error.kind()) {
    case MCPDecodingError::Kind::typeMismatch: return "Argument \"" + key + "\" should be " + error.expectedType() + ".";
    case MCPDecodingError::Kind::valueNotFound: return "Argument \"" + key + "\" needs a " + error.expectedType() + ".";
    case MCPDecodingError::Kind::keyNotFound: return "Missing argument \"" + key + "\".";
    case MCPDecodingError::Kind::dataCorrupted:
      if (path.empty()) break;
      return "Could not read argument \"" + key + "\".";
  }
  return "Could not read the arguments.";
}

std::string searchIdText(const std::string& text) {
  return "\"" + text + "\" is not a search id. Use the uuid from list_searches.";
}

// Shared by the required and the optional uuid requests, so a malformed id gets the same sentence
// from each tool that takes one. The fault is thrown while decoding, before the data source is
// asked for anything.
UUID searchId(const std::string& text) {
  const auto id = UUID::parse(text);
  if (!id) throw MCPFault::badArgument(searchIdText(text));
  return *id;
}

// The arguments of list_matches. Left out, they mean: score from 0, foundWithinDays 0, empty place
// and portal sets, closed postings shown and gate failures hidden.
struct ListMatchesRequest {
  MatchFilter filter;
  std::optional<std::int64_t> limit;

  static ListMatchesRequest decode(const Json& value, const Path& path) {
    mcpcoding::requireObject(value, path);
    ListMatchesRequest request;
    // Sorted by score, highest first, unreachable postings shown: no argument changes these.
    request.filter.sort = MatchFilter::Sort::score;
    request.filter.isAscending = false;
    request.filter.showsUnreachable = true;
    request.filter.minimumScore = optionalField<std::int64_t>(value, "minimumScore", path).value_or(0);
    request.filter.foundWithinDays = optionalField<std::int64_t>(value, "foundWithinDays", path).value_or(0);
    // Going through a set drops order and duplicates, so ["Bern", "Bern"] filters on one place. An
    // absent list and an empty one both end as the empty set.
    const auto places = optionalField<std::vector<std::string>>(value, "places", path);
    request.filter.places = places ? std::set<std::string>(places->begin(), places->end()) : std::set<std::string>{};
    const auto portals = optionalField<std::vector<std::string>>(value, "portals", path);
    request.filter.portals =
        portals ? std::set<std::string>(portals->begin(), portals->end()) : std::set<std::string>{};
    request.filter.showsClosed = optionalField<bool>(value, "showsClosed", path).value_or(true);
    request.filter.showsGateFailures = optionalField<bool>(value, "showsGateFailures", path).value_or(false);
    // Kept optional and unclamped, so that clampedLimit() can tell an absent limit (50) from a
    // sent 0 (raised to 1).
    request.limit = optionalField<std::int64_t>(value, "limit", path);
    return request;
  }
};

struct KeyRequest {
  std::string key;
  static KeyRequest decode(const Json& value, const Path& path) {
    mcpcoding::requireObject(value, path);
    return {field<std::string>(value, "key", path)};
  }
};

// Also the uuid of "update_search", read before the draft so a bad uuid is named first.
struct UUIDRequest {
  UUID uuid;
  static UUIDRequest decode(const Json& value, const Path& path) {
    mcpcoding::requireObject(value, path);
    return {searchId(field<std::string>(value, "uuid", path))};
  }
};

// Absent and malformed are kept apart: no uuid gives nullopt, which run_search passes on to the
// source, but a uuid that does not parse throws. A mistyped id is therefore never taken for a run
// without one.
struct OptionalUUIDRequest {
  std::optional<UUID> uuid;
  static OptionalUUIDRequest decode(const Json& value, const Path& path) {
    mcpcoding::requireObject(value, path);
    const auto text = optionalField<std::string>(value, "uuid", path);
    if (!text) return {std::nullopt};
    return {searchId(*text)};
  }
};

// Parses the id itself rather than through searchId(), because the sentence must send the client
// to run_search for a run id and not to list_searches.
struct IDRequest {
  UUID id;
  static IDRequest decode(const Json& value, const Path& path) {
    mcpcoding::requireObject(value, path);
    const auto text = field<std::string>(value, "id", path);
    const auto id = UUID::parse(text);
    if (!id) throw MCPFault::badArgument("\"" + text + "\" is not a run id. Use the id run_search returned.");
    return {*id};
  }
};

// Holds the values as sent; dispatch() applies the defaults and bounds.
struct RescoreRequest {
  std::optional<std::int64_t> withinDays;
  std::optional<std::int64_t> limit;
  static RescoreRequest decode(const Json& value, const Path& path) {
    mcpcoding::requireObject(value, path);
    return {optionalField<std::int64_t>(value, "withinDays", path), optionalField<std::int64_t>(value, "limit", path)};
  }
};

template <typename Request>
Request decode(const Json& arguments) {
  // Decoding starts from an empty path, so the path of an error holds only argument names, which
  // explain() then quotes.
  return Request::decode(arguments, Path{});
}

// 50 when absent, else within 1 to 200.
std::int64_t clampedLimit(const std::optional<std::int64_t>& limit) {
  if (!limit) return 50;
  // A limit of 0 or -3 becomes 1, 500 becomes 200, and 120 stays. The type is spelled out because
  // the int literals would otherwise clash with the 64-bit value when the template type is
  // deduced.
  return std::clamp<std::int64_t>(*limit, 1, 200);
}

// ---- replies ----

void requireFinite(const Json& value, const std::string& path) {
  // The JSON library writes NaN and infinity as null without complaint, which a client would read
  // as a missing value; this walk fails the reply instead and names the place. For a list whose
  // second row has a bad "score", the path grows from "" to "[1]" to "[1].score".
  if (value.is_number_float()) {
    if (!std::isfinite(value.get<double>())) {
      throw MCPService::EncodingError("The reply could not be written as JSON: the value of \"" +
                                      (path.empty() ? std::string("?") : path) +
                                      "\" is not a finite number.");
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) requireFinite(member, path.empty() ? key : path + "." + key);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) requireFinite(value[i], path + "[" + std::to_string(i) + "]");
  }
}

// Compact, keys in ascending order (the object type keeps them sorted), "/" as is, and
// text that is not valid UTF-8 repaired with U+FFFD rather than failing the call.
mcp::CallToolResult reply(const Json& value) {
  // Must come before dump(), which would already have turned a non-finite number into null.
  requireFinite(value, "");
  return mcp::CallToolResult::success(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

template <typename T>
Json listJson(const std::vector<T>& values) {
  // Starts as an array rather than a default Json, so an empty vector is written as [] and not as
  // null.
  Json list = Json::array();
  for (const auto& value : values) list.push_back(value.toJson());
  return list;
}

// Rethrows the stored exception to sort it by type, so the pointer must not be null. The two
// specific types stand before std::exception so that they keep their own wording even where they
// derive from it.
mcp::CallToolResult failureResult(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const MCPFault& fault) {
    return mcp::CallToolResult::failure(fault.message());
  } catch (const MCPDecodingError& decoding) {
    return mcp::CallToolResult::failure(explain(decoding));
  } catch (const std::exception& other) {
    return mcp::CallToolResult::failure(other.what());
  } catch (...) {
    return mcp::CallToolResult::failure("The operation failed for an unknown reason.");
  }
}

// Lets the first result through and drops later ones. The flag is shared because the callback is
// copied into several closures, and all copies must see the same state; exchange() returns the old
// value, so of two threads arriving together only one finds false.
MCPService::Completion once(MCPService::Completion completion) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, completion = std::move(completion)](mcp::CallToolResult result) {
    if (!done->exchange(true)) completion(std::move(result));
  };
}

}  // namespace

// ---- service ----

std::shared_ptr<MCPService> MCPService::make(std::shared_ptr<MCPDataSource> source) {
  // Refused here because dispatch() dereferences the source without a check. The object has to be
  // owned by a shared_ptr: attach(), call() and await() take weak or shared references from it.
  if (!source) throw std::invalid_argument("MCPService needs a data source.");
  return std::shared_ptr<MCPService>(new MCPService(std::move(source)));
}

MCPService::MCPService(std::shared_ptr<MCPDataSource> source)
    : source_(std::move(source)), executor_(std::make_unique<SerialExecutor>("korvani.mcp")) {}

MCPService::~MCPService() {
  // The last reference can go with a job on our own executor; its worker cannot join
  // itself, so the retirement thread waits for it to finish and then frees it.
  if (executor_ && executor_->isCurrent()) {
    // Moving the executor out leaves the member null, so destroying the member here joins nothing.
    // The shared_ptr keeps the closure copyable, which a captured unique_ptr would not.
    retireLater([executor = std::shared_ptr<SerialExecutor>(std::move(executor_))]() mutable { executor.reset(); });
  }
}

mcp::InitializeResult MCPService::initializeResult(const std::string& requestedVersion, const std::string& version) {
  mcp::InitializeResult result;
  const bool supported = std::find(mcp::supportedProtocolVersions.begin(), mcp::supportedProtocolVersions.end(),
                                   requestedVersion) != mcp::supportedProtocolVersions.end();
  // A supported version is echoed and any other gets the latest: "2025-03-26" comes back as it is,
  // "2030-01-01" comes back as "2025-11-25".
  result.protocolVersion = supported ? requestedVersion : std::string(mcp::latestProtocolVersion);
  result.capabilities.tools = mcp::ServerCapabilities::Tools{false};
  result.serverInfo = mcp::Implementation{"korvani", version, std::nullopt};
  result.instructions = MCPTools::instructions;
  return result;
}

// The initialize reply installed by attach() is built by initializeResult(), not from this
// server's fields, so a change to the name, instructions or capabilities has to be made in both
// places.
std::shared_ptr<mcp::Server> MCPService::makeServer(const std::string& version) const {
  mcp::ServerCapabilities capabilities;
  capabilities.tools = mcp::ServerCapabilities::Tools{false};
  return mcp::Server::make(mcp::Implementation{"korvani", version, std::nullopt}, MCPTools::instructions,
                           capabilities);
}

void MCPService::attach(mcp::Server& server, const std::string& version) {
  // The reply differs only by the protocol version it settles on: each is written once.
  auto replies = std::make_shared<std::map<std::string, std::shared_ptr<const std::string>, std::less<>>>();
  const auto write = [&](std::string_view protocol) {
    (*replies)[std::string(protocol)] = std::make_shared<const std::string>(
        jsonrpc::compact(initializeResult(std::string(protocol), version).toJson()));
  };
  for (const auto protocol : mcp::supportedProtocolVersions) write(protocol);
  // The list holds this version today, so the entry is merely written again. It guarantees that
  // the handler's fallback lookup finds something even if the list and the latest version drift
  // apart.
  write(mcp::latestProtocolVersion);
  // The map is only read from here on, so handlers on several threads can share it without a lock.
  server.withInitializeHandler([replies](mcp::InitializeRequest request, mcp::Server::Respond<mcp::InitializeResult> respond) {
    auto found = replies->find(request.protocolVersion);
    if (found == replies->end()) found = replies->find(mcp::latestProtocolVersion);
    mcp::InitializeResult result;
    result.written = found->second;
    respond(std::move(result));
  });
  // The static is filled on the first tools/list, and the language guards that initialisation, so
  // simultaneous first requests still write it once. The nullptr passed for `written` makes text()
  // build the catalogue instead of looking for a stored copy.
  server.withListToolsHandler([](mcp::ListToolsRequest, mcp::Server::Respond<mcp::ListToolsResult> respond) {
    // The catalogue never changes: it is written once and every answer shares the text.
    static const auto written = std::make_shared<const std::string>(
        mcp::ListToolsResult{MCPTools::all(), std::nullopt, nullptr}.text());
    mcp::ListToolsResult result;
    result.written = written;
    respond(std::move(result));
  });
  // A weak reference, so that a server does not keep the service alive. Once the service is gone
  // the handler still answers, with the shutting-down sentence, and no client is left waiting.
  std::weak_ptr<MCPService> weak = weak_from_this();
  server.withCallToolHandler([weak](mcp::CallToolRequest request, mcp::Server::Respond<mcp::CallToolResult> respond) {
    const auto service = weak.lock();
    if (!service) {
      respond(mcp::CallToolResult::failure(kShuttingDown));
      return;
    }
    service->call(std::move(request.name), std::move(request.arguments), std::move(respond));
  });
}

// Returns at once; the answer comes later on the executor. The job holds a strong reference, so
// the service outlives its queued calls, and the last reference may then go on the executor's own
// thread, the case the destructor handles.
void MCPService::call(std::string name, std::optional<Json> arguments, Completion completion) {
  auto self = shared_from_this();
  auto finish = once(std::move(completion));
  executor_->submit([self, name = std::move(name), arguments = std::move(arguments), finish]() {
    try {
      // A call without arguments is read as one with an empty object, so tools whose arguments are
      // all optional take their defaults.
      self->dispatch(name, arguments.value_or(Json::object()), finish);
    } catch (...) {
      finish(failureResult(std::current_exception()));
    }
  });
}

// Hands `start` a reply for the data source; when the source answers, the answer comes
// back onto the executor and is encoded there. A source that throws instead of answering
// fails the call the same way.
template <typename T, typename Start, typename Encode>
void MCPService::await(const Completion& finish, Start start, Encode encode) {
  auto self = shared_from_this();
  // The reply owns the service and the finish callback, so the source may keep it and answer later
  // from another thread. Both the executor and the client's callback are still there when it does.
  MCPDataSource::Reply<T> sourceReply = [self, finish, encode](MCPOutcome<T> outcome) {
    self->executor_->submit([finish, encode, outcome = std::move(outcome)]() {
      try {
        // Whatever value() or the encoder throws, a non-finite number for instance, becomes a
        // failed result here; the try block in call() has long been left by then.
        finish(encode(outcome.value()));
      } catch (...) {
        finish(failureResult(std::current_exception()));
      }
    });
  };
  try {
    // Runs before await() returns, which is why the start lambdas in dispatch() may capture their
    // locals by reference. The encoder runs later, after those locals are gone, and must not refer
    // to them. If the source both replies and throws, two outcomes reach `finish` and once()
    // passes only the first.
    start(std::move(sourceReply));
  } catch (...) {
    finish(failureResult(std::current_exception()));
  }
}

void MCPService::setupStatus(const Completion& finish) {
  await<SetupProgress::Facts>(
      finish, [&](auto reply) { source_->setupFacts(std::move(reply)); },
      [](const SetupProgress::Facts& facts) {
        Json status = Json::object();
        status["isReady"] = SetupProgress::canStart(facts);
        status["finishedSteps"] = SetupProgress::finishedCount(facts);
        status["totalSteps"] = SetupProgress::total;
        // The two blocking fields are added only while a step is unfinished; otherwise the reply
        // has just the first three, so clients must not count on them.
        if (const auto step = SetupProgress::firstUnfinished(facts)) {
          status["blockingStep"] = std::string(SetupProgress::title(*step));
          status["blocker"] = std::string(SetupProgress::blocker(*step));
        }
        return reply(status);
      });
}

// Picks the tool by its exact name. Arguments are decoded before await() is entered, so a bad one
// throws out to call() without the source having been touched. Tools that take no arguments ignore
// whatever was sent.
void MCPService::dispatch(const std::string& name, const Json& arguments, const Completion& finish) {
  auto& source = *source_;
  if (name == "get_setup_status") {
    setupStatus(finish);
  } else if (name == "list_matches") {
    auto request = decode<ListMatchesRequest>(arguments);
    const auto limit = clampedLimit(request.limit);
    await<std::vector<MCPMatchSummary>>(
        finish, [&](auto reply) { source.listMatches(std::move(request.filter), limit, std::move(reply)); },
        [](const std::vector<MCPMatchSummary>& rows) { return reply(listJson(rows)); });
  } else if (name == "get_match") {
    auto request = decode<KeyRequest>(arguments);
    await<MCPMatchDetail>(
        finish, [&](auto reply) { source.match(std::move(request.key), std::move(reply)); },
        [](const MCPMatchDetail& detail) { return reply(detail.toJson()); });
  } else if (name == "list_searches") {
    await<std::vector<MCPSearch>>(
        finish, [&](auto reply) { source.listSearches(std::move(reply)); },
        [](const std::vector<MCPSearch>& searches) { return reply(listJson(searches)); });
  } else if (name == "create_search") {
    auto draft = MCPSearchDraft::decode(arguments).validatedForCreate();
    await<MCPSearch>(
        finish, [&](auto reply) { source.createSearch(std::move(draft), std::move(reply)); },
        [](const MCPSearch& search) { return reply(search.toJson()); });
  } else if (name == "update_search") {
    const auto uuid = decode<UUIDRequest>(arguments).uuid;
    auto draft = MCPSearchDraft::decode(arguments);  // ignores "uuid"
    await<MCPSearch>(
        finish, [&](auto reply) { source.updateSearch(uuid, std::move(draft), std::move(reply)); },
        [](const MCPSearch& search) { return reply(search.toJson()); });
  } else if (name == "delete_search") {
    const auto uuid = decode<UUIDRequest>(arguments).uuid;
    // There is no value to encode, so success is a fixed plain sentence and not JSON as with the
    // other tools.
    await<std::monostate>(
        finish, [&](auto reply) { source.deleteSearch(uuid, std::move(reply)); },
        [](const std::monostate&) { return mcp::CallToolResult::success("Deleted. This cannot be undone."); });
  } else if (name == "run_search") {
    const auto uuid = decode<OptionalUUIDRequest>(arguments).uuid;
    await<MCPRunStatus>(
        finish, [&](auto reply) { source.runSearch(uuid, std::move(reply)); },
        [](const MCPRunStatus& status) { return reply(status.toJson()); });
  } else if (name == "get_run") {
    const auto id = decode<IDRequest>(arguments).id;
    await<MCPRunStatus>(
        finish, [&](auto reply) { source.run(id, std::move(reply)); },
        [](const MCPRunStatus& status) { return reply(status.toJson()); });
  } else if (name == "rescore_matches") {
    const auto request = decode<RescoreRequest>(arguments);
    // Absent means 7 days, a negative number is raised to 0, and 30 stays 30; unlike the limit, it
    // has no upper bound here.
    const std::int64_t withinDays = request.withinDays ? std::max<std::int64_t>(*request.withinDays, 0) : 7;
    const std::int64_t limit = clampedLimit(request.limit);
    await<MCPRescoreStatus>(
        finish, [&](auto reply) { source.rescoreOutdated(withinDays, limit, std::move(reply)); },
        [](const MCPRescoreStatus& status) { return reply(status.toJson()); });
  } else if (name == "get_profile") {
    await<ProfileDraft>(
        finish, [&](auto reply) { source.profile(std::move(reply)); },
        [](const ProfileDraft& draft) { return reply(draft.encode<Json>()); });
  } else if (name == "update_profile") {
    auto patch = MCPProfilePatch::decode(arguments);
    // Caught before the source is asked, so a call that would change nothing is reported to the
    // client instead of being answered as a successful update.
    if (patch.isEmpty()) {
      throw MCPFault::badArgument(
          "Nothing to change. Send the fields you want to set; send a field as \"\" or [] to clear it.");
    }
    await<ProfileDraft>(
        finish, [&](auto reply) { source.updateProfile(std::move(patch), std::move(reply)); },
        [](const ProfileDraft& draft) { return reply(draft.encode<Json>()); });
  } else {
    // Thrown like any bad argument, so an unknown tool name comes back as a failed tool result
    // rather than as a JSON-RPC error. A new tool needs its branch above this one.
    throw MCPFault::badArgument("Korvani has no tool called " + name + ".");
  }
}

}  // namespace korvani
