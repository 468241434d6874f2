// The lighting API's answers and its four request wrappers.
//
// Bodies: the result as canonical JSON; `{}` when an operation has no result; on an error
// `{"error": <message as a JSON string>}`; a result without JSON form gives the fixed
// `{"error": {"message": "Something bad happened"}}`. The status is always the operation's,
// and `Content-Type: application/json` is the only header set.
//
// A body is decoded into a fresh zero-valued payload with the lenient reader (first JSON value,
// keys matched without regard to case, unknown keys ignored); a body that does not decode is not
// reported and the operation runs with what was filled.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "glimSync/publicapi/publicapi.h"
#include "lib/base/json.h"
#include "lib/web/http.h"

namespace glimSync::publicapi {

using NoParamsHandlerFunc = std::function<HandlerResult()>;
template <class Payload>
using DomainHandlerFunc = std::function<HandlerResult(Payload&)>;
using urlVarsHandlerFunc = std::function<HandlerResult(const UrlVars&)>;
template <class Payload>
using urlVarsAndDomainHandlerFunc = std::function<HandlerResult(const UrlVars&, Payload&)>;

std::string handleResponse(const base::JsonAny& result, const std::optional<base::Error>& err);
void jsonResponse(web::ResponseWriter& w, int status, std::string_view body);

inline void writeResult(web::ResponseWriter& w, const HandlerResult& r) {
  jsonResponse(w, r.status, handleResponse(r.result, r.err));
}

template <class Payload>
Payload decodePayload(const web::Request& r) {
  Payload payload{};
  (void)base::JsonUnmarshal(r.body, payload);
  return payload;
}

inline web::Handler noParamsHandler(NoParamsHandlerFunc fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request&) { writeResult(w, fn()); };
}

inline web::Handler urlVarsHandler(urlVarsHandlerFunc fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) { writeResult(w, fn(r.pathVars)); };
}

template <class Payload>
web::Handler domainHandler(DomainHandlerFunc<Payload> fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) {
    Payload payload = decodePayload<Payload>(r);
    writeResult(w, fn(payload));
  };
}

template <class Payload>
web::Handler urlVarsAndDomainHandler(urlVarsAndDomainHandlerFunc<Payload> fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) {
    Payload payload = decodePayload<Payload>(r);
    writeResult(w, fn(r.pathVars, payload));
  };
}

}  // namespace glimSync::publicapi
