// The request wrappers of the main API: each turns a handler that knows nothing of HTTP into a
// route handler. A wrapper takes the handler's arguments out of the request (path variables,
// query, JSON body), calls it and writes its result with jsonResponse and handleResponse.
//
// Bodies: a new record of the route's payload type, decoded with the lenient reader (first JSON
// value only, keys matched without regard to case, unknown keys ignored). A body that does not
// decode is not reported: the handler gets the record as far as it was filled. "shortcutIndex"
// must be a decimal integer (optional sign); otherwise the answer is 500 with the error form and
// the handler is not called.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lib/base/escape.h"
#include "lib/base/json.h"
#include "lib/web/http.h"
#include "tova/publicapi/responses.h"

namespace tova::publicapi {

using NoParamsHandlerFunc = std::function<HandlerResult()>;
template <class Body>
using DomainHandlerFunc = std::function<HandlerResult(Body&)>;
// The caller's client name (from the token middleware) and the body: for handlers that act on
// the caller's own behalf.
template <class Body>
using CallerDomainHandlerFunc = std::function<HandlerResult(const std::string& caller, Body&)>;
using idHandlerFunc = std::function<HandlerResult(const std::string& id)>;
using queryParamsHandlerFunc = std::function<HandlerResult(const base::url::Values&)>;
template <class Body>
using idBodyHandlerFunc = std::function<HandlerResult(const std::string& id, Body&)>;
using loadoutsHandlerFunc = std::function<HandlerResult(const std::string& loadout)>;
template <class Body>
using loadoutsBodyHandlerFunc = std::function<HandlerResult(const std::string& loadout, Body&)>;
using loadoutsDeleteConfigHandlerFunc =
    std::function<HandlerResult(const std::string& configType, const std::string& configMetadata)>;
using loadoutsDeleteConfigsOfTypeHandlerFunc = std::function<HandlerResult(const std::string& configType)>;
using shortcutIndexHandlerFunc = std::function<HandlerResult(int64_t shortcutIndex)>;
using shortcutLoadoutsHandlerFunc = std::function<HandlerResult(int64_t shortcutIndex, const std::string& loadout)>;
using overlayHandlerFunc = std::function<HandlerResult(const std::string& productName)>;
template <class Body>
using overlayBodyHandlerFunc =
    std::function<HandlerResult(const std::string& productName, const std::string& overlayName, Body&)>;
template <class Body>
using DomainHandlerShowErrorFunc = std::function<HandlerResultShowError(Body&)>;

// Writes a handler's result.
inline void writeResult(web::ResponseWriter& w, const HandlerResult& r) {
  jsonResponse(w, r.status, handleResponse(r.key, r.value, r.err));
}

// A zero-valued Body filled from the request as far as it decodes.
template <class Body>
Body decodeBody(const web::Request& r) {
  Body body{};
  (void)base::JsonUnmarshal(r.body, body);
  return body;
}

// "shortcutIndex" as the parser reads it: an optional sign, then decimal digits, in 64 bits.
base::Result<int64_t> parseShortcutIndex(const std::string& text);

inline web::Handler noParamsHandler(NoParamsHandlerFunc fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request&) { writeResult(w, fn()); };
}

template <class Body>
web::Handler domainHandler(DomainHandlerFunc<Body> fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) {
    Body body = decodeBody<Body>(r);
    writeResult(w, fn(body));
  };
}

template <class Body>
web::Handler callerDomainHandler(CallerDomainHandlerFunc<Body> fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) {
    Body body = decodeBody<Body>(r);
    writeResult(w, fn(r.callerName, body));
  };
}

inline web::Handler idHandler(idHandlerFunc fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) { writeResult(w, fn(r.PathVar("id"))); };
}

inline web::Handler queryParamsHandler(queryParamsHandlerFunc fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) { writeResult(w, fn(r.Query())); };
}

template <class Body>
web::Handler idBodyHandler(idBodyHandlerFunc<Body> fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) {
    Body body = decodeBody<Body>(r);
    writeResult(w, fn(r.PathVar("id"), body));
  };
}

inline web::Handler loadoutsHandler(loadoutsHandlerFunc fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) { writeResult(w, fn(r.PathVar("loadout"))); };
}

template <class Body>
web::Handler loadoutsBodyHandler(loadoutsBodyHandlerFunc<Body> fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) {
    Body body = decodeBody<Body>(r);
    writeResult(w, fn(r.PathVar("loadout"), body));
  };
}

inline web::Handler loadoutsDeleteDefaultConfigHandler(loadoutsDeleteConfigHandlerFunc fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) {
    writeResult(w, fn(r.PathVar("configType"), r.PathVar("configMetadata")));
  };
}

inline web::Handler loadoutsDeleteDefaultConfigsOfTypeHandler(loadoutsDeleteConfigsOfTypeHandlerFunc fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) { writeResult(w, fn(r.PathVar("configType"))); };
}

inline web::Handler shortcutIndexHandler(shortcutIndexHandlerFunc fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) {
    auto index = parseShortcutIndex(r.PathVar("shortcutIndex"));
    if (!index) return jsonResponse(w, 500, handleResponse("", {}, index.error()));
    writeResult(w, fn(*index));
  };
}

inline web::Handler shortcutLoadoutsHandler(shortcutLoadoutsHandlerFunc fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) {
    auto index = parseShortcutIndex(r.PathVar("shortcutIndex"));
    if (!index) return jsonResponse(w, 500, handleResponse("", {}, index.error()));
    writeResult(w, fn(*index, r.PathVar("loadout")));
  };
}

inline web::Handler overlaysHandler(overlayHandlerFunc fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) { writeResult(w, fn(r.PathVar("productName"))); };
}

template <class Body>
web::Handler overlaysBodyHandler(overlayBodyHandlerFunc<Body> fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) {
    Body body = decodeBody<Body>(r);
    writeResult(w, fn(r.PathVar("productName"), r.PathVar("overlayName"), body));
  };
}

}  // namespace tova::publicapi
