#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"

// JSON-RPC 2.0 messages as MCP carries them: requests, notifications, responses and
// error objects, with the standard error codes.
namespace korvani::jsonrpc {

using json::Json;
using json::OrderedJson;

inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;
// Implementation-defined server error; the Streamable HTTP transport uses it for
// refusals that are not about the message itself (a GET in stateless mode).
inline constexpr int serverError = -32000;

struct Error {
  int code = internalError;
  std::string message;
  std::optional<OrderedJson> data;

  OrderedJson toJson() const;
  friend bool operator==(const Error&, const Error&) = default;
};

// One message read from the wire. `id` is the JSON id (a string or an integer) of a
// request or a response; notifications have none. What was read keeps no member order
// (its objects find a key in logarithmic time); only what is written does.
struct Message {
  enum class Kind { request, notification, response };

  Kind kind = Kind::request;
  OrderedJson id;              // null for notifications
  std::string method;          // requests and notifications
  std::optional<Json> params;  // absent when the message has no "params"
};

// Classifies one JSON value as a JSON-RPC 2.0 message; gives nothing when the value is
// not one ("jsonrpc" is not "2.0", a request without a usable id or method, …).
std::optional<Message> classify(const Json& value);
// The same, taking the parameters out of `value` instead of copying them. A value that is
// no message is left as it was; of one that is, what is left is unspecified.
std::optional<Message> classify(Json&& value);

// The id of a value that looks like a request, for an error answer; null otherwise.
OrderedJson idForError(const Json& value);

OrderedJson resultResponse(const OrderedJson& id, OrderedJson result);
OrderedJson errorResponse(const OrderedJson& id, const Error& error);

// Compact text (no spaces or line breaks); invalid UTF-8 in strings becomes U+FFFD.
std::string compact(const OrderedJson& value);

}  // namespace korvani::jsonrpc
