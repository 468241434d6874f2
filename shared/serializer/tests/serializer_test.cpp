/*
 * Compares whole output buffers to check how Serialize joins lists of pointers and of values, and
 * how ClearChunkBytes lays out its eight bytes.
 */
#include "shared/serializer/serializer.h"

#include <gmock/gmock.h>

#include <memory>

namespace serializer {
namespace serializer_test {

using ::testing::ElementsAre;

struct Bytes : Serializable {
  explicit Bytes(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> Serialize() const override { return bytes; }
};

TEST(Serializer, ConcatenatesInListOrder) {
  Bytes a({0x01, 0x02});
  Bytes b({0x03});
  std::vector<const Serializable*> items{&a, &b};
  EXPECT_THAT(Serialize(items), ElementsAre(0x01, 0x02, 0x03));
  // Plain values take the HasSerialize branch, the pointers above the `->` one. The empty middle
  // item adds nothing, so 0x08 directly follows 0x09.
  std::vector<Bytes> values{Bytes({0x09}), Bytes({}), Bytes({0x08, 0x07})};
  EXPECT_THAT(Serialize(values), ElementsAre(0x09, 0x08, 0x07));
  EXPECT_TRUE(Serialize(std::vector<const Serializable*>{}).empty());
}

TEST(Serializer, ClearChunkIsTheIdLittleEndianAndAZeroLength) {
  EXPECT_THAT(ClearChunkBytes(14), ElementsAre(0x0E, 0, 0, 0, 0, 0, 0, 0));
  // Four different bytes pin the whole order; 14 fills only the lowest one.
  EXPECT_THAT(ClearChunkBytes(0x01020304), ElementsAre(0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0));
}

}  // namespace serializer_test
}  // namespace serializer
