#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

#include <gtest/gtest.h>

#include "lib/base/json.h"

namespace glim::types::rendering_service_types {
namespace rendering_service_types_test {

TEST(EffectRecords, ImageFramesCarryPixelsAsBase64) {
  ImageSyncGif gif{"g1", "Wave", 2, 1, {ImageSyncFrame{{{255, 0, 0}, {0, 0, 255, 9}}, 40}}};
  const std::string want =
      R"({"id":"g1","name":"Wave","width":2,"height":1,"frames":[{"image":["/wAA","AAD/CQ=="],"delay":40}]})";
  EXPECT_EQ(base::JsonMarshal(gif).value(), want);
  ImageSyncGif back;
  ASSERT_TRUE(base::JsonUnmarshal(want, back));
  EXPECT_EQ(back, gif);
}

TEST(EffectRecords, HeatRangesAndEndpoints) {
  EXPECT_EQ(base::JsonMarshal(HeatRange{10, 400, Color{1, 2, 3}}).value(),
            R"({"min":10,"max":400,"color":{"red":1,"green":2,"blue":3}})");
  EXPECT_EQ(base::JsonMarshal(MultimediaDevice{"a", "hw", true, false, "Speakers"}).value(),
            R"({"id":"a","hardwareId":"hw","isDefault":true,"isDefaultCommunication":false,"friendlyName":"Speakers"})");
}

}  // namespace rendering_service_types_test
}  // namespace glim::types::rendering_service_types
