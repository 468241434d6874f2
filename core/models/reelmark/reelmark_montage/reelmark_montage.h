// The montage manager: the properties of a montage of several clips, its pending record (game
// events and effects of the source windows moved onto the montage's time line, a transition
// marker at each boundary) and its encode through the FFmpeg driver. Stateless; any task.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/reelmark_domains/reelmark_domains.h"
#include "lib/base/error.h"

namespace core::models::reelmark::reelmark_montage {

namespace rd = core::reelmark_domains;

// LocalizedNameKey of the marker placed at each boundary between two parts.
inline constexpr std::string_view kTransitionKey = "reelmark.timelineEvents.transition";

class MontageService {
 public:
  virtual ~MontageService() = default;
  virtual base::Status CreateMontage(std::stop_token ctx, const std::vector<rd::ReelmarkClip>& clips,
                                     const rd::ReelmarkClip& montage, const rd::MontageProperties& props) = 0;
  // The montage's record, a copy of the first clip with the montage's own fields. Fails when
  // no identifier can be made (the copy would still name the first clip's file) or when
  // `clips` is empty.
  virtual base::Result<rd::ReelmarkClip> CreatePendingMontageClip(const std::vector<rd::ReelmarkClip>& clips,
                                                                  const std::string& outputPath,
                                                                  const std::string& title,
                                                                  const rd::MontageProperties& props) = 0;
  // Tracks in mixing order ("Game", "Chat", "Mic", then the others; "Silence" left out) and
  // the first clip's file size and frame rate. Empty properties for an empty list.
  virtual rd::MontageProperties ExtractMontageProperties(const std::vector<rd::ReelmarkClip>& clips) = 0;
};

class reelmarkCreateMontageManagerService final : public MontageService {
 public:
  base::Status CreateMontage(std::stop_token ctx, const std::vector<rd::ReelmarkClip>& clips,
                             const rd::ReelmarkClip& montage, const rd::MontageProperties& props) override;
  base::Result<rd::ReelmarkClip> CreatePendingMontageClip(const std::vector<rd::ReelmarkClip>& clips,
                                                          const std::string& outputPath, const std::string& title,
                                                          const rd::MontageProperties& props) override;
  rd::MontageProperties ExtractMontageProperties(const std::vector<rd::ReelmarkClip>& clips) override;
};

}  // namespace core::models::reelmark::reelmark_montage
