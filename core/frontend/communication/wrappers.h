// Request wrappers: they bridge handlers of fixed shapes (a record in; key, value, error out)
// and the route framework's handlers (path texts in; body and status out).
//
// Answer bodies, byte for byte:
//   hidden error    {"error": {"message": "Something bad happened"}}
//   shown error     {"error": "<message as a JSON string>"}        (one blank after the colon)
//   forwarded error {"error": "<message>", "reasonForError": "<reason>"}
//   success         {"<key>": <value as JSON>}
//   absent value    {}
// A JSON body is read only under the exact content type "application/json" (plain kinds answer
// the hidden error otherwise, shown kinds 400); decoding never fails the request: the handler
// gets the record as far as the body filled it. Ids are signed 64-bit decimals.
//
// Wrappers are made while the route table is registered and hold nothing that changes, so the
// framework calls them concurrently; handlers do their own locking.
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/frontend/web/web.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/json_any.h"

namespace event_distribution { class IEventDistributor; }

namespace core::frontend::communication {

using web::Context;
using web::RouteAnswer;
using web::RouteHandler;

// What a handler returns. `value` without a value is "absent" (the body {}), distinct from a
// present null.
struct Outcome {
  std::string key;
  base::JsonAny value;
  std::optional<base::Error> err;
};
// A status as an outcome's error: none on success.
inline std::optional<base::Error> errorOf(const base::Status& st) {
  if (st) return std::nullopt;
  return st.error();
}
// {key: the result's value}, or the result's error.
template <class T>
Outcome keyed(std::string key, const base::Result<T>& r) {
  if (!r) return {std::move(key), {}, r.error()};
  return {std::move(key), *r, {}};
}

struct ShowOutcome {
  std::string key;
  base::JsonAny value;
  bool show = false;
  std::optional<base::Error> err;
};
struct StatusOutcome {
  std::string key;
  base::JsonAny value;
  int status = 200;
  std::optional<base::Error> err;
};
struct ForwardOutcome {
  std::string key;
  base::JsonAny value;
  int status = 200;
  std::string reason;
  std::optional<base::Error> err;
};

inline constexpr std::string_view kHiddenErrorBody = R"({"error": {"message": "Something bad happened"}})";
inline constexpr std::string_view kInvalidContentType = "Invalid content-type header, should be application/json";

RouteAnswer errorPage();
RouteAnswer handleResponse(std::string_view key, const base::JsonAny& value, const std::optional<base::Error>& err);
RouteAnswer handleResponseShowError(std::string_view key, const base::JsonAny& value, bool show,
                                    const std::optional<base::Error>& err);
RouteAnswer handleResponseForwardErrorAndStatusCode(std::string_view key, const base::JsonAny& value, int status,
                                                    std::string_view reason, const std::optional<base::Error>& err);

// The exact content type check (header name in any case, first value, no parameters).
bool isJsonContentType(const ::web::Request& r);
// A decimal signed 64-bit id; the error reads like the standard integer parser's.
base::Result<int64_t> parseId(std::string_view text);

// Sends one event to every client of the push socket; the forwarding kinds take it.
using PushSender = std::function<void(std::string_view event, const base::JsonAny& data)>;

namespace detail {
template <class T>
T decodeBody(std::string_view body) {
  T record{};
  (void)base::JsonUnmarshal(body, record);  // decoding errors are not reported
  return record;
}
}  // namespace detail

// ---- kinds without a body ----
RouteHandler noParamsHandler(std::function<Outcome()> fn);
RouteHandler noParamsHandlerShowError(std::function<ShowOutcome()> fn);
RouteHandler idHandler(std::function<Outcome(int64_t)> fn);
RouteHandler twoIdHandler(std::function<Outcome(int64_t, int64_t)> fn);
RouteHandler stringidHandler(std::function<Outcome(const std::string&)> fn);
RouteHandler stringHandler(std::function<ForwardOutcome(const std::string&)> fn);
RouteHandler queryParamsHandler(std::function<StatusOutcome(const base::url::Values&)> fn);

// ---- raw bodies ----
RouteHandler nonJsonEncodedBytesHandler(std::function<Outcome(const std::string&)> fn);
RouteHandler idRawMessageHandler(std::function<Outcome(int64_t, const std::string&)> fn);

// ---- device functions (arguments as generic JSON values) ----
RouteHandler deviceFunctionHandler(
    std::function<Outcome(const std::string&, const std::string&, const std::vector<nlohmann::json>&)> fn);
RouteHandler physicalDeviceFunctionHandler(
    std::function<Outcome(int64_t, int64_t, const std::string&, const std::vector<nlohmann::json>&)> fn);
RouteHandler singleInterfaceDeviceFunctionHandler(
    std::function<Outcome(const std::string&, const std::string&, const nlohmann::json&)> fn);

// ---- forwarding ----
RouteHandler forwardingToFrontendHandler(std::string event, PushSender push);
RouteHandler forwardingToAllGroupsHandler(std::string event, event_distribution::IEventDistributor& distributor,
                                          PushSender push);

// ---- record bodies ----
template <class T>
RouteHandler domainHandler(std::function<Outcome(T&)> fn) {
  return web::ContextHandler([fn = std::move(fn)](Context& c) {
    if (!isJsonContentType(c.Request)) return errorPage();
    T record = detail::decodeBody<T>(c.Request.body);
    Outcome o = fn(record);
    return handleResponse(o.key, o.value, o.err);
  });
}

template <class T>
RouteHandler domainHandlerShowError(std::function<ShowOutcome(T&)> fn) {
  return web::ContextHandler([fn = std::move(fn)](Context& c) {
    if (!isJsonContentType(c.Request))
      return handleResponseShowError("", {}, true, base::Error::New(std::string(kInvalidContentType)));
    T record = detail::decodeBody<T>(c.Request.body);
    ShowOutcome o = fn(record);
    return handleResponseShowError(o.key, o.value, o.show, o.err);
  });
}

template <class T>
RouteHandler domainHandlerShowErrorPassContext(std::function<ShowOutcome(Context&, T&)> fn) {
  return web::ContextHandler([fn = std::move(fn)](Context& c) {
    if (!isJsonContentType(c.Request))
      return handleResponseShowError("", {}, true, base::Error::New(std::string(kInvalidContentType)));
    T record = detail::decodeBody<T>(c.Request.body);
    ShowOutcome o = fn(c, record);
    return handleResponseShowError(o.key, o.value, o.show, o.err);
  });
}

template <class T>
RouteHandler domainHandlerSpecificStatusCode(std::function<StatusOutcome(T&)> fn) {
  return web::ContextHandler([fn = std::move(fn)](Context& c) {
    if (!isJsonContentType(c.Request)) return errorPage();
    T record = detail::decodeBody<T>(c.Request.body);
    StatusOutcome o = fn(record);
    RouteAnswer a = handleResponseShowError(o.key, o.value, true, o.err);
    a.status = o.status;
    return a;
  });
}

template <class T>
RouteHandler domainHandlerForwardErrorAndStatusCode(std::function<ForwardOutcome(T&)> fn) {
  return web::ContextHandler([fn = std::move(fn)](Context& c) {
    if (!isJsonContentType(c.Request))
      return handleResponseForwardErrorAndStatusCode("", {}, 400, "", base::Error::New(std::string(kInvalidContentType)));
    T record = detail::decodeBody<T>(c.Request.body);
    ForwardOutcome o = fn(record);
    return handleResponseForwardErrorAndStatusCode(o.key, o.value, o.status, o.reason, o.err);
  });
}

// Any content type; a URL-encoded form body was consumed by the framework, so the record stays
// zero then.
template <class T>
RouteHandler updateHandler(std::function<Outcome(const std::string&, T&)> fn) {
  return web::ContextTextHandler(1, [fn = std::move(fn)](Context& c, const std::vector<std::string>& args) {
    T record = detail::decodeBody<T>(c.Request.body);
    Outcome o = fn(args[0], record);
    return handleResponse(o.key, o.value, o.err);
  });
}

}  // namespace core::frontend::communication
