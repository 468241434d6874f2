// Phase matrices and subscription masks.
//
// A phase index is the non-negative distance of a pixel from a wave's origin, measured in the
// wave's shape (along the row, radially, within a three-row band, along the column) and bounded
// by the wave's box; −1 means the pixel has no phase. Each shape has one `basePhaseMatrix`,
// shared by every wave of that shape and by both renderers, that caches the index of every
// offset it has seen (keyed by the whole offset); a `PhaseMatrix` is a wave's own value: the
// shared base and the wave's bounds.
//
// Concurrency: a base matrix's cache is read under its read lock and filled under its exclusive
// lock. Two tasks that miss on one offset may both compute it; they store the same value. The
// batch look-ups take the read lock once for all their offsets and insert the misses under one
// exclusive lock. The cache is capped per shape; past the cap indices are computed without
// being stored, with the same answers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <boost/unordered/unordered_flat_map.hpp>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/sync.h"

namespace glim::derador {

struct PhasePoint {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const PhasePoint&) const = default;
};

struct PhasePointHash {
  size_t operator()(const PhasePoint& p) const {
    uint64_t v = (uint64_t(uint32_t(p.X)) << 32) | uint32_t(p.Y);
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return size_t(v);
  }
};

struct BoxDimension {
  uint16_t Height = 0;        // largest vertical distance with a phase index
  uint16_t Width = 0;         // largest horizontal distance with a phase index
  uint16_t BaseUnitSize = 0;  // carried along, unused
  bool IsInfiniteHeight = false;
  bool IsInfiniteWidth = false;
  bool operator==(const BoxDimension&) const = default;
  static base::JsonFields JsonDecl();
};

// The box every renderer wave gets: 65535 each way, unit 1, unbounded.
inline constexpr BoxDimension kInfiniteBox{65535, 65535, 1, true, true};

struct PhaseMatrixConfig {
  uint8_t Shape = 0;
  BoxDimension Dimensions;
  bool operator==(const PhaseMatrixConfig&) const = default;
  static base::JsonFields JsonDecl();
};

inline constexpr uint8_t kShapeHorizontal = 0;
inline constexpr uint8_t kShapeRadial = 1;
inline constexpr uint8_t kShapeHorizontalRow = 2;
inline constexpr uint8_t kShapeVertical = 3;
inline constexpr uint8_t kShapeNone = 4;

// Entries each shape's cache holds at most.
inline constexpr size_t kPhaseCacheCap = size_t(1) << 18;

class basePhaseMatrix {
 public:
  explicit basePhaseMatrix(uint8_t shape) : Shape(shape) {}

  const uint8_t Shape;

  // The cached or newly computed index of one offset.
  int32_t findPhaseIndex(PhasePoint offset);
  // The same for many offsets: out[i] for offsets[i]. One read lock for all look-ups, one
  // exclusive lock for all misses.
  void findPhaseIndices(std::span<const PhasePoint> offsets, std::span<int32_t> out);

  // The index of an offset by the shape's rule, without the cache.
  int32_t Compute(PhasePoint offset) const;
  // Whether the shape stores its results (shape 4 and unknown shapes do not).
  bool Caches() const { return Shape <= kShapeVertical; }

  size_t CacheSize();
  bool Cached(PhasePoint offset, int32_t* value = nullptr);

  // Each generator computes, caches and returns the index of its shape.
  int32_t generateHorizontalPhaseIndex(PhasePoint offset);
  int32_t generateRadialPhaseIndex(PhasePoint offset);
  int32_t generateHorizontalRowPhaseIndex(PhasePoint offset);
  int32_t generateVerticalPhaseIndex(PhasePoint offset);

 private:
  int32_t Store(PhasePoint offset, int32_t value);

  base::RWMutex mutex_;
  boost::unordered_flat_map<PhasePoint, int32_t, PhasePointHash> CachedValues;  // guarded by mutex_
};

// A wave's matrix: the shared base of its shape and its own bounds.
struct PhaseMatrix {
  std::shared_ptr<basePhaseMatrix> base;
  BoxDimension Size;
};

class PhaseMatrixCreationService {
 public:
  virtual ~PhaseMatrixCreationService() = default;
  virtual base::Result<PhaseMatrix> NewPhaseMatrix(uint8_t shape, const BoxDimension& size) = 0;
};

// One per process, handed to the live and the preview renderer so both share the caches.
class basePhaseMatrixService final : public PhaseMatrixCreationService {
 public:
  // Base matrices for shapes 0-4, each with an empty cache.
  basePhaseMatrixService();
  base::Result<PhaseMatrix> NewPhaseMatrix(uint8_t shape, const BoxDimension& size) override;

  std::shared_ptr<basePhaseMatrix> Base(uint8_t shape) const;

 private:
  boost::unordered_flat_map<uint8_t, std::shared_ptr<basePhaseMatrix>> baseMatrixMap;  // fixed after construction
};

std::shared_ptr<basePhaseMatrixService> NewBasePhaseMatrixService();

struct GradientWave;

// The bound checks of a wave's matrix: whether an offset lies inside its box.
bool InsideBox(const BoxDimension& box, PhasePoint offset);
// The offset of a pixel from a wave's origin (and, unless the wave's origin is fixed, the active
// graphic's origin), in wrapping 32-bit arithmetic.
PhasePoint TranslatedOffset(const GradientWave& wave, PhasePoint origin, int32_t x, int32_t y);

// The bounded phase index of an offset for a wave, or −1.
int32_t FindPhaseIndex(const GradientWave& wave, PhasePoint offset);
// The phase index of a pixel for a wave started at `origin`, or −1.
int32_t GetPhaseIndex(const GradientWave& wave, PhasePoint origin, int32_t x, int32_t y);

// The 64-bit set of graphic indices (0-63) that may paint a zone.
class SubscriptionMask {
 public:
  // "Index out of range in SubscriptionMask.AddIndexToMask: %d" outside 0-63; nothing changes.
  base::Status AddIndexToMask(int64_t index);
  bool IsIndexInMask(int64_t index) const { return index >= 0 && index < 64 && ((mask0 >> index) & 1u); }
  // "*SubscriptionMask { mask: %d }", the set as an unsigned number.
  std::string String() const;
  uint64_t Bits() const { return mask0; }
  bool operator==(const SubscriptionMask&) const = default;

 private:
  uint64_t mask0 = 0;
};

}  // namespace glim::derador
