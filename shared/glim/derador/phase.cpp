/*
 * Maps a pixel's offset from a wave's origin to a phase index from 0 to 65535, or −1 for no phase.
 * TranslatedOffset makes the offset, InsideBox tests it against the matrix's box, and
 * basePhaseMatrix turns it into an index by its shape, with a cache guarded by a shared mutex. The
 * service holds one base matrix per shape, so the matrices it makes for one shape share a cache.
 * SubscriptionMask is a separate small bit set.
 */
#include "shared/glim/derador/phase.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/glim/derador/wave.h"

namespace glim::derador {

namespace {

uint64_t Magnitude(int32_t v) { return uint64_t(std::llabs(int64_t(v))); }  // |INT32_MIN| fits

int32_t Capped(uint64_t v) { return v > 65535 ? 65535 : int32_t(v); }

// Keeps the low 32 bits, so 2147483648 becomes −2147483648.
int32_t Wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

int32_t HorizontalIndex(PhasePoint o) { return Capped(Magnitude(o.X)); }
// The distance is cut, not rounded: (3, 4) gives 5 and (1, 1) gives 1.
int32_t RadialIndex(PhasePoint o) { return Capped(uint64_t(std::trunc(std::hypot(double(o.X), double(o.Y))))); }
// Only rows −1, 0 and 1 have a phase: (−7, 1) gives 7, (−7, 2) gives −1.
int32_t HorizontalRowIndex(PhasePoint o) { return Magnitude(o.Y) >= 2 ? -1 : Capped(Magnitude(o.X)); }
int32_t VerticalIndex(PhasePoint o) { return Capped(Magnitude(o.Y)); }

}  // namespace

base::JsonFields BoxDimension::JsonDecl() {
  return {"BoxDimension",
          {base::JsonField<&BoxDimension::Height>("Height"), base::JsonField<&BoxDimension::Width>("Width"),
           base::JsonField<&BoxDimension::BaseUnitSize>("BaseUnitSize"),
           base::JsonField<&BoxDimension::IsInfiniteHeight>("IsInfiniteHeight"),
           base::JsonField<&BoxDimension::IsInfiniteWidth>("IsInfiniteWidth")}};
}

base::JsonFields PhaseMatrixConfig::JsonDecl() {
  return {"PhaseMatrixConfig",
          {base::JsonField<&PhaseMatrixConfig::Shape>("shape"), base::JsonField<&PhaseMatrixConfig::Dimensions>("dimensions")}};
}

// ---- basePhaseMatrix ------------------------------------------------------------------------

int32_t basePhaseMatrix::Compute(PhasePoint o) const {
  switch (Shape) {
    case kShapeHorizontal: return HorizontalIndex(o);
    case kShapeRadial: return RadialIndex(o);
    case kShapeHorizontalRow: return HorizontalRowIndex(o);
    case kShapeVertical: return VerticalIndex(o);
    case kShapeNone: return -1;
    default: base::LogDebug("FindPhaseIndex: Unknown phase shape %d", Shape); return -1;
  }
}

int32_t basePhaseMatrix::Store(PhasePoint offset, int32_t value) {
  std::unique_lock lock(mutex_);
  // A full cache takes nothing more, but the value is still returned, so the cap costs speed and
  // not results. emplace keeps an existing entry, which another thread can only have filled with
  // the same value.
  if (CachedValues.size() < kPhaseCacheCap) CachedValues.emplace(offset, value);
  return value;
}

int32_t basePhaseMatrix::generateHorizontalPhaseIndex(PhasePoint o) { return Store(o, HorizontalIndex(o)); }
int32_t basePhaseMatrix::generateRadialPhaseIndex(PhasePoint o) { return Store(o, RadialIndex(o)); }
int32_t basePhaseMatrix::generateHorizontalRowPhaseIndex(PhasePoint o) { return Store(o, HorizontalRowIndex(o)); }
int32_t basePhaseMatrix::generateVerticalPhaseIndex(PhasePoint o) { return Store(o, VerticalIndex(o)); }

int32_t basePhaseMatrix::findPhaseIndex(PhasePoint offset) {
  {
    // This lock must be released before the generate functions run, because Store locks the same
    // mutex exclusively and would wait forever on its own thread's shared lock.
    std::shared_lock lock(mutex_);
    auto it = CachedValues.find(offset);
    if (it != CachedValues.end()) return it->second;
  }
  switch (Shape) {
    case kShapeHorizontal: return generateHorizontalPhaseIndex(offset);
    case kShapeRadial: return generateRadialPhaseIndex(offset);
    case kShapeHorizontalRow: return generateHorizontalRowPhaseIndex(offset);
    case kShapeVertical: return generateVerticalPhaseIndex(offset);
    default: return Compute(offset);
  }
}

// `out` needs at least as many elements as `offsets`; it is written by index and never grown.
void basePhaseMatrix::findPhaseIndices(std::span<const PhasePoint> offsets, std::span<int32_t> out) {
  if (!Caches()) {
    for (size_t i = 0; i < offsets.size(); ++i) out[i] = Compute(offsets[i]);
    return;
  }
  thread_local std::vector<size_t> misses;
  misses.clear();
  {
    std::shared_lock lock(mutex_);
    for (size_t i = 0; i < offsets.size(); ++i) {
      auto it = CachedValues.find(offsets[i]);
      if (it != CachedValues.end()) {
        out[i] = it->second;
      } else {
        misses.push_back(i);
      }
    }
  }
  if (misses.empty()) return;
  // Computed with no lock held, so other threads can go on reading. An offset that occurs twice is
  // computed twice, and its second emplace changes nothing.
  for (size_t i : misses) out[i] = Compute(offsets[i]);
  std::unique_lock lock(mutex_);
  for (size_t i : misses) {
    if (CachedValues.size() >= kPhaseCacheCap) break;
    CachedValues.emplace(offsets[i], out[i]);
  }
}

size_t basePhaseMatrix::CacheSize() {
  std::shared_lock lock(mutex_);
  return CachedValues.size();
}

// Only looks: a missing offset is not computed, and `value`, which may be null, is left as it was.
bool basePhaseMatrix::Cached(PhasePoint offset, int32_t* value) {
  std::shared_lock lock(mutex_);
  auto it = CachedValues.find(offset);
  if (it == CachedValues.end()) return false;
  if (value) *value = it->second;
  return true;
}

// ---- service --------------------------------------------------------------------------------

basePhaseMatrixService::basePhaseMatrixService() {
  for (uint8_t shape = 0; shape <= kShapeNone; ++shape) baseMatrixMap.emplace(shape, std::make_shared<basePhaseMatrix>(shape));
}

std::shared_ptr<basePhaseMatrixService> NewBasePhaseMatrixService() { return std::make_shared<basePhaseMatrixService>(); }

base::Result<PhaseMatrix> basePhaseMatrixService::NewPhaseMatrix(uint8_t shape, const BoxDimension& size) {
  if (shape > kShapeNone) return base::Fail(base::Sprintf("NewPhaseMatrix: Invalid phase matrix shape %d", shape));
  auto it = baseMatrixMap.find(shape);
  if (it == baseMatrixMap.end()) return base::Fail(base::Sprintf("NewPhaseMatrix: No base matrix for shape %d", shape));
  // The box stays in the PhaseMatrix and out of the shared base, so matrices with different boxes
  // can use one cache; callers test the box before the lookup.
  return PhaseMatrix{it->second, size};
}

std::shared_ptr<basePhaseMatrix> basePhaseMatrixService::Base(uint8_t shape) const {
  auto it = baseMatrixMap.find(shape);
  return it == baseMatrixMap.end() ? nullptr : it->second;
}

// ---- look-ups -------------------------------------------------------------------------------

bool InsideBox(const BoxDimension& box, PhasePoint o) {
  // The limits are inclusive and apply on both sides: Width 10 admits X from −10 to 10.
  if (!box.IsInfiniteWidth && (Magnitude(o.X) & 0xFFFF) > box.Width) return false;
  if (!box.IsInfiniteHeight && (Magnitude(o.Y) & 0xFFFF) > box.Height) return false;
  return true;
}

// Subtracts in 64 bits, so wrapping happens once, at the end. With x 5, wave origin 2 and graphic
// origin 10 the result is −7; with IsOriginFixed the graphic's origin is ignored and it is 3.
PhasePoint TranslatedOffset(const GradientWave& wave, PhasePoint origin, int32_t x, int32_t y) {
  int64_t ox = wave.IsOriginFixed ? 0 : origin.X;
  int64_t oy = wave.IsOriginFixed ? 0 : origin.Y;
  return PhasePoint{Wrap32(int64_t(x) - wave.Origin.X - ox), Wrap32(int64_t(y) - wave.Origin.Y - oy)};
}

int32_t FindPhaseIndex(const GradientWave& wave, PhasePoint offset) {
  if (!wave.Matrix.base) {
    base::LogDebug("PhaseMatrix passed to FindPhaseIndex is malformed: no base matrix");
    return -1;
  }
  if (!InsideBox(wave.Matrix.Size, offset)) return -1;
  return wave.Matrix.base->findPhaseIndex(offset);
}

int32_t GetPhaseIndex(const GradientWave& wave, PhasePoint origin, int32_t x, int32_t y) {
  return FindPhaseIndex(wave, TranslatedOffset(wave, origin, x, y));
}

// ---- SubscriptionMask -----------------------------------------------------------------------

base::Status SubscriptionMask::AddIndexToMask(int64_t index) {
  // Shifting a 64-bit value by a negative amount or by 64 or more is undefined, so the range is
  // checked first; on failure the mask is unchanged. Index 3 sets the bit worth 8, and adding it
  // again changes nothing.
  if (index < 0 || index >= 64) return base::Fail(base::Sprintf("Index out of range in SubscriptionMask.AddIndexToMask: %d", index));
  mask0 |= uint64_t(1) << index;
  return {};
}

std::string SubscriptionMask::String() const { return base::Sprintf("*SubscriptionMask { mask: %d }", mask0); }

}  // namespace glim::derador
