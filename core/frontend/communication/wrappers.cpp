// The answer builders and the request wrappers that need no record type.
#include "core/frontend/communication/wrappers.h"

#include "lib/base/escape.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/event_distribution/event_distributor.h"

namespace core::frontend::communication {

namespace {

// The key is written as a JSON string: some keys are the client's own texts (a posted region).
std::string successBody(std::string_view key, const std::string& encoded) {
  std::string out = "{";
  base::AppendJsonQuoted(out, key);
  out += ": ";
  out += encoded;
  out += "}";
  return out;
}

std::string shownErrorBody(std::string_view message) { return "{\"error\": " + base::JsonQuote(message) + "}"; }

// The message may quote the request (and a game's own error texts): one line, whatever it holds.
void warn(std::string_view message) { base::LogWarn("%v\r\n", base::EscapeLogText(message)); }

// Generic JSON values of a body, as the device-function kinds take them.
std::vector<nlohmann::json> decodeArguments(std::string_view body) {
  std::vector<nlohmann::json> args;
  (void)base::JsonUnmarshal(body, args);
  return args;
}

}  // namespace

RouteAnswer errorPage() { return {std::string(kHiddenErrorBody), 200}; }

RouteAnswer handleResponse(std::string_view key, const base::JsonAny& value, const std::optional<base::Error>& err) {
  if (err) {
    warn(err->Text());
    return errorPage();
  }
  if (!value.HasValue()) return {"{}", 200};
  const auto& encoded = value.Encoded();
  if (!encoded) {
    warn(encoded.error().Text());
    return errorPage();
  }
  return {successBody(key, *encoded), 200};
}

RouteAnswer handleResponseShowError(std::string_view key, const base::JsonAny& value, bool show,
                                    const std::optional<base::Error>& err) {
  if (err) {
    warn(err->Text());
    if (show) return {shownErrorBody(err->Text()), 400};
    return {std::string(kHiddenErrorBody), 500};
  }
  if (!value.HasValue()) return {"{}", 200};
  const auto& encoded = value.Encoded();
  if (!encoded) {
    warn(encoded.error().Text());
    if (show) return {encoded.error().Text(), 400};
    return {std::string(kHiddenErrorBody), 500};
  }
  return {successBody(key, *encoded), 200};
}

RouteAnswer handleResponseForwardErrorAndStatusCode(std::string_view key, const base::JsonAny& value, int status,
                                                    std::string_view reason, const std::optional<base::Error>& err) {
  if (err) {
    warn(err->Text());
    return {"{\"error\": " + base::JsonQuote(err->Text()) + ", \"reasonForError\": " + base::JsonQuote(reason) + "}",
            status};
  }
  if (!value.HasValue()) return {"{}", status};
  const auto& encoded = value.Encoded();
  if (!encoded) {
    warn(encoded.error().Text());
    return {encoded.error().Text(), status};
  }
  return {successBody(key, *encoded), status};
}

bool isJsonContentType(const ::web::Request& r) { return r.headers.Get("Content-Type") == "application/json"; }

base::Result<int64_t> parseId(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range)
    return base::Fail(base::Sprintf("strconv.ParseInt: parsing %q: value out of range", std::string(text)));
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || digits[0] == '+')
    return base::Fail(base::Sprintf("strconv.ParseInt: parsing %q: invalid syntax", std::string(text)));
  return value;
}

RouteHandler noParamsHandler(std::function<Outcome()> fn) {
  return web::TextHandler(0, [fn = std::move(fn)](const std::vector<std::string>&) {
    Outcome o = fn();
    return handleResponse(o.key, o.value, o.err);
  });
}

RouteHandler noParamsHandlerShowError(std::function<ShowOutcome()> fn) {
  return web::TextHandler(0, [fn = std::move(fn)](const std::vector<std::string>&) {
    ShowOutcome o = fn();
    return handleResponseShowError(o.key, o.value, o.show, o.err);
  });
}

RouteHandler idHandler(std::function<Outcome(int64_t)> fn) {
  return web::TextHandler(1, [fn = std::move(fn)](const std::vector<std::string>& a) {
    auto id = parseId(a[0]);
    if (!id) {
      warn(id.error().Text());
      return errorPage();
    }
    Outcome o = fn(*id);
    return handleResponse(o.key, o.value, o.err);
  });
}

RouteHandler twoIdHandler(std::function<Outcome(int64_t, int64_t)> fn) {
  return web::TextHandler(2, [fn = std::move(fn)](const std::vector<std::string>& a) {
    auto first = parseId(a[0]);
    auto second = first ? parseId(a[1]) : first;
    if (!first || !second) {
      warn((!first ? first : second).error().Text());
      return errorPage();
    }
    Outcome o = fn(*first, *second);
    return handleResponse(o.key, o.value, o.err);
  });
}

RouteHandler stringidHandler(std::function<Outcome(const std::string&)> fn) {
  return web::TextHandler(1, [fn = std::move(fn)](const std::vector<std::string>& a) {
    Outcome o = fn(a[0]);
    return handleResponse(o.key, o.value, o.err);
  });
}

RouteHandler stringHandler(std::function<ForwardOutcome(const std::string&)> fn) {
  return web::TextHandler(1, [fn = std::move(fn)](const std::vector<std::string>& a) {
    ForwardOutcome o = fn(a[0]);
    return handleResponseForwardErrorAndStatusCode(o.key, o.value, o.status, o.reason, o.err);
  });
}

RouteHandler queryParamsHandler(std::function<StatusOutcome(const base::url::Values&)> fn) {
  return web::ContextHandler([fn = std::move(fn)](Context& c) {
    StatusOutcome o = fn(c.Request.Query());
    RouteAnswer a = handleResponseShowError(o.key, o.value, true, o.err);
    a.status = o.status;
    return a;
  });
}

RouteHandler nonJsonEncodedBytesHandler(std::function<Outcome(const std::string&)> fn) {
  // The transport has read the body in full (within its cap), so reading cannot fail here.
  return web::ContextHandler([fn = std::move(fn)](Context& c) {
    Outcome o = fn(c.Request.body);
    return handleResponse(o.key, o.value, o.err);
  });
}

RouteHandler idRawMessageHandler(std::function<Outcome(int64_t, const std::string&)> fn) {
  return web::ContextTextHandler(1, [fn = std::move(fn)](Context& c, const std::vector<std::string>& a) {
    auto id = parseId(a[0]);
    if (!id) {
      warn(id.error().Text());
      return errorPage();
    }
    Outcome o = fn(*id, c.Request.body);
    return handleResponse(o.key, o.value, o.err);
  });
}

RouteHandler deviceFunctionHandler(
    std::function<Outcome(const std::string&, const std::string&, const std::vector<nlohmann::json>&)> fn) {
  return web::ContextTextHandler(2, [fn = std::move(fn)](Context& c, const std::vector<std::string>& a) {
    std::vector<nlohmann::json> args = decodeArguments(c.Request.body);
    if (!isJsonContentType(c.Request))
      return handleResponseShowError("", {}, true, base::Error::New(std::string(kInvalidContentType)));
    Outcome o = fn(a[0], a[1], args);
    return handleResponse(o.key, o.value, o.err);
  });
}

RouteHandler physicalDeviceFunctionHandler(
    std::function<Outcome(int64_t, int64_t, const std::string&, const std::vector<nlohmann::json>&)> fn) {
  return web::ContextTextHandler(3, [fn = std::move(fn)](Context& c, const std::vector<std::string>& a) {
    auto device = parseId(a[0]);
    auto physical = device ? parseId(a[1]) : device;
    if (!device || !physical) {
      warn((!device ? device : physical).error().Text());
      return errorPage();
    }
    std::vector<nlohmann::json> args = decodeArguments(c.Request.body);
    if (!isJsonContentType(c.Request))
      return handleResponseShowError("", {}, true, base::Error::New(std::string(kInvalidContentType)));
    Outcome o = fn(*device, *physical, a[2], args);
    return handleResponse(o.key, o.value, o.err);
  });
}

RouteHandler singleInterfaceDeviceFunctionHandler(
    std::function<Outcome(const std::string&, const std::string&, const nlohmann::json&)> fn) {
  return web::ContextTextHandler(2, [fn = std::move(fn)](Context& c, const std::vector<std::string>& a) {
    nlohmann::json value;
    (void)base::JsonUnmarshal(c.Request.body, value);
    if (!isJsonContentType(c.Request))
      return handleResponseShowError("", {}, true, base::Error::New(std::string(kInvalidContentType)));
    Outcome o = fn(a[0], a[1], value);
    return handleResponse(o.key, o.value, o.err);
  });
}

namespace {
// The first JSON value of the body as raw text; nothing readable gives JSON null.
base::JsonAny rawBody(std::string_view body) {
  base::JsonRaw raw;
  if (!base::JsonUnmarshal(body, raw) || raw.text.empty()) return base::JsonAny(nullptr);
  return base::JsonAny::FromEncoded(raw.text);
}
}  // namespace

RouteHandler forwardingToFrontendHandler(std::string event, PushSender push) {
  return web::ContextHandler([event = std::move(event), push = std::move(push)](Context& c) {
    push(event, rawBody(c.Request.body));
    return RouteAnswer{"{}", 200};
  });
}

RouteHandler forwardingToAllGroupsHandler(std::string event, event_distribution::IEventDistributor& distributor,
                                          PushSender push) {
  return web::ContextHandler([event = std::move(event), &distributor, push = std::move(push)](Context& c) {
    base::JsonAny data = rawBody(c.Request.body);
    distributor.BroadcastToGroup("ServiceGroup", event, data);
    push(event, data);
    return RouteAnswer{"{}", 200};
  });
}

}  // namespace core::frontend::communication
