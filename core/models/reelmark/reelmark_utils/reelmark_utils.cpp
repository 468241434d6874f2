// The effect-edit diff.
#include "core/models/reelmark/reelmark_utils/reelmark_utils.h"

#include "core/reelmark_ffmpeg/filters/filters.h"
#include "lib/base/log.h"

namespace core::models::reelmark::reelmark_utils {

namespace {

namespace filters = core::reelmark_ffmpeg::filters;

const rd::Effect* FindEffect(const std::vector<rd::Effect>& list, const std::string& id) {
  for (const auto& e : list) {
    if (e.Id == id) return &e;
  }
  return nullptr;
}

std::string EffectText(const rd::Effect* e) {
  filters::TextFilter t;
  if (e == nullptr) return "";
  if (auto st = base::JsonFromValue(e->Data, t); !st) {
    base::LogError("error getting Text Effect text value: %v", st.error());
  }
  return t.Text;
}

filters::Coordinates EffectPosition(const rd::Effect* e) {
  if (e == nullptr) return {};
  if (e->Type == "text") {
    filters::TextFilter t;
    if (auto st = base::JsonFromValue(e->Data, t); !st) {
      base::LogError("error getting Text Filter position coordinates: %v", st.error());
    }
    return t.Position;
  }
  if (e->Type == "overlay") {
    filters::OverlayFilter o;
    if (auto st = base::JsonFromValue(e->Data, o); !st) {
      base::LogError("error getting Overlay Filter position coordinates: %v", st.error());
    }
    return o.Position.Start;
  }
  return {};
}

nlohmann::json Position(const filters::Coordinates& c) { return nlohmann::json{{"x", c.X}, {"y", c.Y}}; }

}  // namespace

std::map<std::string, nlohmann::json> EffectEdited(const std::string& clipId, const std::string& effectId,
                                                   const std::vector<rd::Effect>& oldEffects,
                                                   const std::vector<rd::Effect>& newEffects) {
  const rd::Effect* before = FindEffect(oldEffects, effectId);
  const rd::Effect* after = FindEffect(newEffects, effectId);

  std::map<std::string, nlohmann::json> props{{"clip_id", clipId}, {"effect_id", effectId}};
  if (before && !before->Type.empty()) {
    props["effect_type"] = before->Type;
    if (!after) {
      props["effect_event"] = "effect_removed";
      return props;
    }
  } else {
    props["effect_type"] = after ? after->Type : std::string();
    props["effect_event"] = "effect_added";
    return props;
  }

  const std::string oldText = EffectText(before);
  const std::string newText = EffectText(after);
  if (oldText != newText) {
    props["effect_event"] = "text_changed";
    props["effect_old_text"] = oldText;
    props["effect_new_text"] = newText;
    return props;
  }

  const filters::Coordinates oldPos = EffectPosition(before);
  const filters::Coordinates newPos = EffectPosition(after);
  if (oldPos.X != newPos.X || oldPos.Y != newPos.Y) {
    props["effect_event"] = "position_changed";
    props["effect_old_position"] = Position(oldPos);
    props["effect_new_position"] = Position(newPos);
    return props;
  }

  const double oldStart = before->Start, oldEnd = before->End;
  const double newStart = after->Start, newEnd = after->End;
  const bool startMoved = oldStart != newStart;
  const bool endMoved = oldEnd != newEnd;
  if (startMoved && endMoved) {
    props["effect_event"] = "effect_timeline_moved";
    props["effect_start_old"] = oldStart;
    props["effect_end_old"] = oldEnd;
    props["effect_start_new"] = newStart;
    props["effect_end_new"] = newEnd;
  } else if (startMoved) {
    props["effect_event"] = "start_fence_moved";
    props["effect_start_old"] = oldStart;
    props["effect_start_new"] = newStart;
    props["effect_old_duration"] = oldEnd - oldStart;
    props["effect_new_duration"] = oldEnd - newStart;
  } else if (endMoved) {
    props["effect_event"] = "end_fence_moved";
    props["effect_start_old"] = oldStart;
    props["effect_start_new"] = oldStart;
    props["effect_old_duration"] = oldEnd - oldStart;
    props["effect_new_duration"] = newEnd - oldStart;
  }
  return props;
}

}  // namespace core::models::reelmark::reelmark_utils
