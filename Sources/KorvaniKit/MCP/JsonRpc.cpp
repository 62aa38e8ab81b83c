/*
 * Sorts parsed JSON-RPC 2.0 values into requests, notifications and responses, and builds the
 * answers sent back. classify gives nothing for a value that breaks the rules; idForError then
 * finds the id, if any, that errorResponse should carry. Replies are built as OrderedJson, and
 * compact turns them into text.
 */
#include "KorvaniKit/MCP/JsonRpc.h"

#include <type_traits>
#include <utility>

namespace korvani::jsonrpc {

OrderedJson Error::toJson() const {
  OrderedJson object = OrderedJson::object();
  object["code"] = code;
  object["message"] = message;
  // Without data the key is left out rather than written as null.
  if (data) object["data"] = *data;
  return object;
}

namespace {
bool isUsableId(const Json& id) {
  // MCP forbids a null id; JSON-RPC allows only strings and numbers otherwise.
  return id.is_string() || id.is_number_integer();
}
}  // namespace

namespace {

// Copies from a value it may not change, moves from one it may.
template <typename Value>
std::optional<Message> classifyValue(Value&& value) {
  // A const lvalue deduces a const type and is copied from; the rvalue overload deduces a plain
  // Json, whose members may be moved out.
  constexpr bool movable = !std::is_const_v<std::remove_reference_t<Value>>;
  const auto pass = [](auto& member) -> decltype(auto) {
    if constexpr (movable) {
      return std::move(member);
    } else {
      return static_cast<const Json&>(member);
    }
  };
  if (!value.is_object()) return std::nullopt;
  const auto version = value.find("jsonrpc");
  if (version == value.end() || !version->is_string() || version->template get<std::string>() != "2.0") return std::nullopt;

  const auto method = value.find("method");
  const auto id = value.find("id");
  if (method != value.end()) {
    if (!method->is_string()) return std::nullopt;
    Message message;
    message.method = method->template get<std::string>();
    // An id that is present but unusable, such as null or 1.5, rejects the message instead of
    // making it a notification.
    if (id != value.end() && !isUsableId(*id)) return std::nullopt;
    // Taken after the last check of this branch, so a rejected value has not been moved from.
    if (const auto params = value.find("params"); params != value.end()) message.params = pass(*params);
    if (id == value.end()) {
      message.kind = Message::Kind::notification;
      return message;
    }
    message.kind = Message::Kind::request;
    message.id = OrderedJson(*id);
    return message;
  }

  const bool hasResult = value.contains("result");
  const bool hasError = value.contains("error");
  // Exactly one of the two must be present. The key counts, not its value, so a result of null is
  // still a result.
  if (hasResult == hasError) return std::nullopt;
  // An error response may carry a null id (the peer could not read our request).
  if (id == value.end() || !(isUsableId(*id) || (hasError && id->is_null()))) return std::nullopt;
  Message message;
  message.kind = Message::Kind::response;
  // Only the id is taken; the result or error stays in the caller's value.
  message.id = OrderedJson(*id);
  return message;
}

}  // namespace

std::optional<Message> classify(const Json& value) { return classifyValue(value); }

std::optional<Message> classify(Json&& value) { return classifyValue(std::move(value)); }

OrderedJson idForError(const Json& value) {
  if (value.is_object()) {
    const auto id = value.find("id");
    if (id != value.end() && isUsableId(*id)) return OrderedJson(*id);
  }
  // With no usable id the answer carries null, as JSON-RPC prescribes for a request whose id could
  // not be read.
  return nullptr;
}

OrderedJson resultResponse(const OrderedJson& id, OrderedJson result) {
  OrderedJson response = OrderedJson::object();
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  response["result"] = std::move(result);
  return response;
}

OrderedJson errorResponse(const OrderedJson& id, const Error& error) {
  OrderedJson response = OrderedJson::object();
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  response["error"] = error.toJson();
  return response;
}

std::string compact(const OrderedJson& value) {
  // The indent of -1 keeps the text on one line, with line breaks inside strings escaped. Invalid
  // UTF-8 is replaced by U+FFFD, where the default handler would throw.
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace korvani::jsonrpc
