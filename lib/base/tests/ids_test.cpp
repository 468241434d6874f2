/*
 * Checks two identifier types, UUID and KSUID, through generation, text form, parsing and raw
 * bytes. Random identifiers are tested for layout and distinctness, since their content cannot be
 * predicted, while fixed examples pin the exact text, byte order and error messages. The KSUID
 * tests also cover the time range it can hold and the rule that later identifiers sort after
 * earlier ones, both as bytes and as text.
 */
#include "lib/base/ids.h"

#include <set>

#include <gtest/gtest.h>

#include "lib/base/encoding.h"

namespace base {
namespace ids_test {

// Accepts the 36-character form only: 32 lower-case hex digits and dashes at indexes 8, 13, 18 and
// 23. Upper-case digits are refused, so it checks what is written, not all that Parse takes.
bool IsCanonicalUUIDText(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Works in both directions: a dash missing from its place and a dash anywhere else both fail.
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  return true;
}

TEST(UUIDTest, NewRandomIsVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 32; ++i) {
    auto id = UUID::NewRandom();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->Version(), 4);
    // The mask keeps the top two bits, which must be 10, so byte 8 lies between 0x80 and 0xBF.
    EXPECT_EQ(id->bytes()[8] & 0xC0, 0x80);  // RFC 4122 variant
    const std::string text = id->String();
    EXPECT_TRUE(IsCanonicalUUIDText(text)) << text;
    // Bytes 0 to 5 take twelve digits and two dashes, so index 14 is the high digit of byte 6, the
    // version.
    EXPECT_EQ(text[14], '4');
    seen.insert(text);
  }
  // The set drops duplicates, so 32 entries mean that no two texts were equal.
  EXPECT_EQ(seen.size(), 32u);
  EXPECT_TRUE(IsCanonicalUUIDText(NewUUIDString()));
  EXPECT_EQ(UUID().String(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUIDTest, ParseAcceptedForms) {
  const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  // Upper case, missing dashes, braces and the urn prefix are accepted on input, but String()
  // gives back the one canonical text for all of them.
  for (const std::string& form : {
           canonical,
           std::string("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"),
           std::string("6ba7b8109dad11d180b400c04fd430c8"),
           "{" + canonical + "}",
           std::string("{6ba7b8109dad11d180b400c04fd430c8}"),
           "urn:uuid:" + canonical,
           std::string("urn:uuid:6ba7b8109dad11d180b400c04fd430c8"),
       }) {
    auto id = UUID::Parse(form);
    ASSERT_TRUE(id.has_value()) << form << ": " << id.error().Text();
    EXPECT_EQ(id->String(), canonical) << form;
  }
  const UUID id = *UUID::Parse(canonical);
  EXPECT_EQ(hex::Encode(id.ByteString()), "6ba7b8109dad11d180b400c04fd430c8");
  EXPECT_EQ(UUID::FromBytes(id.ByteString())->String(), canonical);
}

TEST(UUIDTest, ParseErrors) {
  EXPECT_EQ(UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c").error().Text(),
            "uuid: incorrect UUID length 35 in \"6ba7b810-9dad-11d1-80b4-00c04fd430c\"");
  EXPECT_EQ(UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430cg").error().Text(),
            "uuid: incorrect UUID format in \"6ba7b810-9dad-11d1-80b4-00c04fd430cg\"");
  // Several of these have the length of an accepted form, so a length check alone would let them
  // through: the first has its first dash one place late, the second has parentheses for braces,
  // and the last is 32 characters ending in '+'.
  for (const char* bad : {"6ba7b8109-dad-11d1-80b4-00c04fd430c8", "(6ba7b810-9dad-11d1-80b4-00c04fd430c8)",
                          "urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8-}",
                          "", "6ba7b8109dad11d180b400c04fd430c+"}) {
    EXPECT_FALSE(UUID::Parse(bad).has_value()) << bad;
  }
  EXPECT_EQ(UUID::FromBytes("short").error().Text(), "uuid: UUID must be exactly 16 bytes long, got 5 bytes");
}

TEST(KSUIDTest, KnownVectorRoundTrip) {
  const std::string raw = *hex::Decode("0669F7EFB5A1CD34B5F99D1154FB6853345C9735");
  const KSUID id = *KSUID::FromBytes(raw);
  EXPECT_EQ(id.String(), "0ujtsYcgvSTl8PAuAdqWYSMnLOv");
  // The first four bytes, big-endian, are seconds since kEpoch: 0x0669F7EF is 107608047, and
  // UnixTime adds the epoch of 1400000000. The other 16 bytes are the payload.
  EXPECT_EQ(id.Timestamp(), 107608047u);
  EXPECT_EQ(id.UnixTime(), 1507608047);
  EXPECT_EQ(hex::EncodeUpper(id.Payload()), "B5A1CD34B5F99D1154FB6853345C9735");
  EXPECT_EQ(*KSUID::Parse("0ujtsYcgvSTl8PAuAdqWYSMnLOv"), id);

  EXPECT_EQ(KSUID().String(), std::string(27, '0'));
  EXPECT_TRUE(KSUID::Parse(std::string(27, '0'))->IsZero());
  // Twenty 0xFF bytes give the largest value. Its text is below the largest 27-character one, so
  // Parse must check the range as well as the length.
  KSUID::Bytes max;
  max.fill(0xFF);
  EXPECT_EQ(KSUID(max).String(), "aWgEPTl1tmebfsQzFP4bxwgy80V");
  EXPECT_EQ(*KSUID::Parse("aWgEPTl1tmebfsQzFP4bxwgy80V"), KSUID(max));
}

TEST(KSUIDTest, ParseErrors) {
  EXPECT_FALSE(KSUID::Parse("aWgEPTl1tmebfsQzFP4bxwgy80W").has_value());  // one past the maximum
  EXPECT_FALSE(KSUID::Parse(std::string(27, 'z')).has_value());
  EXPECT_FALSE(KSUID::Parse("0ujtsYcgvSTl8PAuAdqWYSMnLO").has_value());    // 26 characters
  EXPECT_FALSE(KSUID::Parse("0ujtsYcgvSTl8PAuAdqWYSMnLO-").has_value());
  EXPECT_FALSE(KSUID::FromBytes("x").has_value());
}

TEST(KSUIDTest, TimeStampAndOrdering) {
  const std::int64_t day = 1700006400;  // 2023-11-15 00:00:00 UTC
  auto a = KSUID::NewWithTime(day);
  // One second apart, so the timestamp bytes decide the order whatever the random payloads are.
  auto b = KSUID::NewWithTime(day + 1);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->UnixTime(), day);
  EXPECT_EQ(a->Timestamp(), static_cast<std::uint32_t>(day - KSUID::kEpoch));
  EXPECT_LT(*a, *b);
  EXPECT_LT(a->String(), b->String());  // text order follows byte order
  EXPECT_EQ(*KSUID::Parse(a->String()), *a);
  // Within one second only the payload tells two identifiers apart.
  EXPECT_NE(KSUID::NewWithTime(day)->Payload(), a->Payload());

  const std::string payload(16, '\x01');
  // The timestamp is an unsigned 32-bit offset: kEpoch itself gives 0, one second earlier would be
  // negative, and kEpoch + 0x100000000 is one past the largest.
  EXPECT_EQ(KSUID::FromParts(KSUID::kEpoch, payload)->Timestamp(), 0u);
  EXPECT_FALSE(KSUID::FromParts(KSUID::kEpoch - 1, payload).has_value());
  EXPECT_FALSE(KSUID::FromParts(KSUID::kEpoch + 0x100000000LL, payload).has_value());
  EXPECT_FALSE(KSUID::FromParts(day, "short").has_value());
  auto now = KSUID::New();
  ASSERT_TRUE(now.has_value());
  EXPECT_GT(now->UnixTime(), day);
}

}  // namespace ids_test
}  // namespace base
