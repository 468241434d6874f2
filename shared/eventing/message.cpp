#include "lib/base/json.h"
#include "shared/eventing/message.h"

namespace eventing {

base::Result<std::string> BuildMessage(std::string_view event, const base::JsonAny& payload) {
  std::string out = "{\"event\":";
  base::AppendJsonQuoted(out, event);
  out += ",\"data\":";
  if (!payload.HasValue()) {
    out += "null";
  } else if (!payload.Encoded()) {
    return std::unexpected(payload.Encoded().error());
  } else {
    out += *payload.Encoded();
  }
  out += "}";
  return out;
}

base::Result<Message> ParseMessage(std::string_view frame) {
  auto value = base::JsonParse(frame);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return base::Fail("json: cannot unmarshal " + std::string(value->type_name()) + " into Go value of type eventing.Message");
  Message m;
  // The envelope as BuildMessage writes it is taken from the value tree at hand; anything else
  // (other keys, keys in other letter cases, a name that is no string) goes through the record
  // reader, which has the rules and the error texts for it.
  const auto event = value->find("event");
  const auto data = value->find("data");
  const size_t known = (event != value->end()) + (data != value->end());
  if (known == value->size() && (event == value->end() || event->is_string())) {
    if (event != value->end()) m.Event = event->get_ref<const std::string&>();
    if (data != value->end()) m.Data = std::move(*data);
    return m;
  }
  if (auto status = base::JsonUnmarshal(frame, m); !status) return std::unexpected(status.error());
  return m;
}

std::optional<std::string> ConfirmSubscription(std::string_view frame) {
  if (PeekEventName(frame) != EVENT_SOCKET_SUBSCRIPTION) return std::nullopt;
  SocketSubscriptionData sub;
  if (auto m = ParseMessage(frame)) (void)base::JsonFromValue(m->Data, sub);
  auto answer = BuildMessage(EVENT_SOCKET_SUBSCRIBED, SocketSubscribedData{sub.Serial});
  if (!answer) return std::nullopt;
  return *answer;
}

std::optional<std::string_view> PeekEventName(std::string_view frame) {
  constexpr std::string_view kStart = "{\"event\":\"";
  if (!frame.starts_with(kStart)) return std::nullopt;
  const std::string_view rest = frame.substr(kStart.size());
  const size_t end = rest.find_first_of("\"\\");
  if (end == std::string_view::npos || rest[end] != '"') return std::nullopt;
  return rest.substr(0, end);
}

}  // namespace eventing
