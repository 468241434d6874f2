// Byte forms sent to the device library: the concatenation of several serialisable records,
// and the command chunk without a payload.
//
// A command chunk is a 32-bit command id and a 32-bit payload length, both little-endian,
// followed by the payload.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

namespace serializer {

class Serializable {
 public:
  virtual ~Serializable() = default;
  virtual std::vector<std::uint8_t> Serialize() const = 0;
};

template <class T>
concept HasSerialize = requires(const T& t) {
  { t.Serialize() } -> std::convertible_to<std::vector<std::uint8_t>>;
};

// The items' forms in list order, in one buffer allocated at the total length; an empty list
// gives an empty buffer.
template <class Range>
std::vector<std::uint8_t> Serialize(const Range& items) {
  std::vector<std::vector<std::uint8_t>> parts;
  size_t total = 0;
  for (const auto& item : items) {
    if constexpr (HasSerialize<std::remove_cvref_t<decltype(item)>>) {
      parts.push_back(item.Serialize());
    } else {
      parts.push_back(item->Serialize());  // pointers to serialisable records
    }
    total += parts.back().size();
  }
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The chunk of `commandId` with payload length 0.
std::array<std::uint8_t, 8> ClearChunkBytes(std::uint32_t commandId);

}  // namespace serializer
