/*
 * Inserts image rows by SQL and reads them through the service, covering the three outcomes of a
 * lookup: a decoded image, an unknown id and a row whose JSON cannot be decoded.
 */
#include "glimSync/db/image_sync_gifs/image_sync_gifs.h"

#include <gtest/gtest.h>

#include "glimSync/db/tests/temp_db.h"

namespace glimSync::db::image_sync_gifs {
namespace image_sync_gifs_test {

TEST(ImageSyncGifs, KnownUnknownAndUndecodableRows) {
  testing::TempDatabase t;
  auto svc = NewService(t.db());
  // The document of 'bad' breaks off right after its key, so the row is found and only the
  // decoding fails.
  t.Exec("INSERT INTO image_sync_gifs (id, name, width, height, data) VALUES "
         "('one', 'One', 1, 1, '{\"frames\":[{\"image\":[\"AQID\"],\"delay\":250}]}'), "
         "('bad', 'Bad', 1, 1, '{\"frames\":')");
  auto one = svc->GetImageSyncGifById("one");
  ASSERT_TRUE(one) << one.error().Text();
  EXPECT_EQ(one->Name, "One");
  EXPECT_EQ(one->Width, 1);
  ASSERT_EQ(one->Frames.size(), 1u);
  EXPECT_EQ(one->Frames[0].Image[0], (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(one->Frames[0].Delay, 250u);

  auto unknown = svc->GetImageSyncGifById("nope");
  ASSERT_FALSE(unknown);
  // The storage's error comes through the service unchanged, so callers can compare it with Is.
  EXPECT_TRUE(unknown.error().Is(ErrNoRows()));
  auto bad = svc->GetImageSyncGifById("bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "unexpected end of JSON input");
}

}  // namespace image_sync_gifs_test
}  // namespace glimSync::db::image_sync_gifs
