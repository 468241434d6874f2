#include "shared/framestream/framestream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace framestream {
namespace framestream_test {

using module_ipc::DeviceIdAndWriteBuffer;
using module_ipc::GlimSyncOutputBuffers;

struct RecordingWriter : Writer {
  std::vector<std::vector<uint8_t>> bodies;
  int failNext = 0;
  base::Result<size_t> Write(std::span<const uint8_t> m) override {
    if (failNext > 0) {
      --failNext;
      return base::Fail("post failed");
    }
    bodies.emplace_back(m.begin(), m.end());
    return m.size();
  }
};

GlimSyncOutputBuffers Batch(int64_t id, std::vector<uint8_t> bytes) {
  GlimSyncOutputBuffers b;
  DeviceIdAndWriteBuffer d;
  d.DeviceId = id;
  d.WriteBuffers.WriteBuffers.push_back({7, bytes});
  d.WriteBuffers.WriteBuffers.push_back({0x80000001u, std::vector<uint8_t>{9}});
  d.WriteBuffers.NoPreempt = true;
  b.Buffers.push_back(d);
  DeviceIdAndWriteBuffer removed;
  removed.DeviceId = -3;
  removed.RemoveDevice = true;
  b.Buffers.push_back(removed);
  return b;
}

TEST(FrameStream, DescriptionsOnceThenValuesRoundTrip) {
  RecordingWriter w;
  Encoder enc(w);
  auto first = Batch(42, {1, 2, 3, 255});
  ASSERT_TRUE(enc.Encode(first));
  ASSERT_EQ(w.bodies.size(), 5u);  // four descriptions, one value
  ASSERT_TRUE(enc.Encode(Batch(43, {4})));
  ASSERT_EQ(w.bodies.size(), 6u);

  Decoder dec;
  GlimSyncOutputBuffers out;
  for (int i = 0; i < 4; ++i) {
    auto st = dec.Decode(w.bodies[i], out);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "frame stream body holds no value");
  }
  ASSERT_TRUE(dec.Decode(w.bodies[4], out));
  EXPECT_EQ(out, first);
  ASSERT_TRUE(dec.Decode(w.bodies[5], out));
  EXPECT_EQ(out, Batch(43, {4}));
}

TEST(FrameStream, SeveralMessagesInOneBodyAndResetKeepsDecoding) {
  RecordingWriter w;
  {
    Encoder enc(w);
    ASSERT_TRUE(enc.Encode(Batch(1, {1})));
  }
  std::vector<uint8_t> joined;
  for (auto& b : w.bodies) joined.insert(joined.end(), b.begin(), b.end());
  Decoder dec;
  GlimSyncOutputBuffers out;
  ASSERT_TRUE(dec.Decode(joined, out));
  EXPECT_EQ(out, Batch(1, {1}));

  // A new encoder repeats the descriptions; a reader that holds them goes on.
  w.bodies.clear();
  Encoder again(w);
  ASSERT_TRUE(again.Encode(Batch(2, {2, 2})));
  ASSERT_EQ(w.bodies.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(dec.Decode(w.bodies[i], out));
  ASSERT_TRUE(dec.Decode(w.bodies[4], out));
  EXPECT_EQ(out, Batch(2, {2, 2}));
}

TEST(FrameStream, FailedDescriptionPostIsSentAgain) {
  RecordingWriter w;
  Encoder enc(w);
  w.failNext = 1;
  EXPECT_FALSE(enc.Encode(Batch(1, {1})));
  EXPECT_TRUE(w.bodies.empty());
  ASSERT_TRUE(enc.Encode(Batch(1, {1})));
  EXPECT_EQ(w.bodies.size(), 5u);
}

TEST(FrameStream, ValueWithoutDescriptionsFails) {
  RecordingWriter w;
  Encoder enc(w);
  ASSERT_TRUE(enc.Encode(Batch(1, {1})));
  Decoder dec;
  GlimSyncOutputBuffers out;
  EXPECT_FALSE(dec.Decode(w.bodies.back(), out));
}

// An empty buffer goes out as none; a peer that sends a buffer of no bytes is read the same way.
TEST(FrameStream, ABufferOfNoBytesReadsAsNone) {
  RecordingWriter w;
  Encoder enc(w);
  GlimSyncOutputBuffers none = Batch(1, {});
  none.Buffers[0].WriteBuffers.WriteBuffers[0].Buffer = {};
  ASSERT_TRUE(enc.Encode(Batch(1, {})));
  ASSERT_TRUE(enc.Encode(Batch(1, {0xAB})));
  ASSERT_EQ(w.bodies.size(), 6u);
  // The second value with its one byte taken out by hand: its buffer field says "no bytes".
  std::vector<uint8_t> sent = w.bodies[5];
  const std::vector<uint8_t> oneByte = {0x01, 0xAB};
  auto at = std::search(sent.begin(), sent.end(), oneByte.begin(), oneByte.end());
  ASSERT_NE(at, sent.end());
  at = sent.erase(at, at + 2);
  sent.insert(at, 0x00);
  ASSERT_LT(sent[0], 0x80);  // a one-byte length
  --sent[0];

  Decoder dec;
  GlimSyncOutputBuffers out;
  for (int i = 0; i < 4; ++i) (void)dec.Decode(w.bodies[i], out);
  ASSERT_TRUE(dec.Decode(w.bodies[4], out));
  EXPECT_EQ(out, none);
  ASSERT_TRUE(dec.Decode(sent, out));
  EXPECT_EQ(out, none);
}

// Builds a stream by hand from a peer whose records differ: an extra field, a renamed one and a
// field of another kind.
void Varint(std::vector<uint8_t>& b, uint64_t v) {
  while (v >= 0x80) {
    b.push_back(uint8_t(v) | 0x80);
    v >>= 7;
  }
  b.push_back(uint8_t(v));
}
void Str(std::vector<uint8_t>& b, const std::string& s) {
  Varint(b, s.size());
  b.insert(b.end(), s.begin(), s.end());
}
std::vector<uint8_t> Message(uint8_t kind, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> m;
  Varint(m, payload.size() + 1);
  m.push_back(kind);
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

TEST(FrameStream, MatchesFieldsByNameSkipsUnknownAndReadsMissingAsZero) {
  std::vector<uint8_t> body;
  // type 5: DeviceIdAndWriteBuffer with fields Extra(string), RemoveDevice(bool), DeviceId(uint: wrong kind)
  std::vector<uint8_t> d;
  Varint(d, 1), Varint(d, 5), Str(d, "DeviceIdAndWriteBuffer"), Varint(d, 3);
  Str(d, "Extra"), d.push_back(5);
  Str(d, "RemoveDevice"), d.push_back(3);
  Str(d, "DeviceId"), d.push_back(1);
  auto m1 = Message(1, d);
  // type 9: GlimSyncOutputBuffers { Buffers: list of record 5 }
  std::vector<uint8_t> g;
  Varint(g, 1), Varint(g, 9), Str(g, "GlimSyncOutputBuffers"), Varint(g, 1);
  Str(g, "Buffers"), g.push_back(7), g.push_back(6), Varint(g, 5);
  auto m2 = Message(1, g);
  std::vector<uint8_t> v;
  Varint(v, 9), Varint(v, 1), Varint(v, 0), Varint(v, 1);  // one field: Buffers, one element
  Varint(v, 3);
  Varint(v, 0), Str(v, "ignored");
  Varint(v, 1), v.push_back(1);
  Varint(v, 2), Varint(v, 77);
  auto m3 = Message(2, v);
  body.insert(body.end(), m1.begin(), m1.end());
  body.insert(body.end(), m2.begin(), m2.end());
  body.insert(body.end(), m3.begin(), m3.end());
  Decoder dec;
  GlimSyncOutputBuffers out;
  ASSERT_TRUE(dec.Decode(body, out));
  ASSERT_EQ(out.Buffers.size(), 1u);
  EXPECT_TRUE(out.Buffers[0].RemoveDevice);
  EXPECT_EQ(out.Buffers[0].DeviceId, 0);  // carried as another kind: skipped
}

TEST(FrameStream, GarbageBodiesFailCleanly) {
  RecordingWriter w;
  Encoder enc(w);
  ASSERT_TRUE(enc.Encode(Batch(5, std::vector<uint8_t>(600, 0xAB))));
  std::vector<uint8_t> all;
  for (auto& b : w.bodies) all.insert(all.end(), b.begin(), b.end());

  // Every truncation and every single-byte change fails or decodes, never crashes.
  for (size_t cut = 0; cut < all.size(); cut += 7) {
    Decoder dec;
    GlimSyncOutputBuffers out;
    EXPECT_FALSE(dec.Decode(std::span<const uint8_t>(all.data(), cut), out)) << cut;
  }
  for (size_t i = 0; i < all.size(); i += 3) {
    for (uint8_t x : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x80)}) {
      auto bad = all;
      bad[i] = x;
      Decoder dec;
      GlimSyncOutputBuffers out;
      (void)dec.Decode(bad, out);
    }
  }
  // A list that claims more elements than bytes present.
  std::vector<uint8_t> v;
  Varint(v, 4), Varint(v, 1), Varint(v, 0), Varint(v, 1u << 30);
  auto huge = Message(2, v);
  Decoder dec;
  GlimSyncOutputBuffers out;
  for (size_t i = 0; i < 4; ++i) (void)dec.Decode(w.bodies[i], out);
  auto st = dec.Decode(huge, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "frame stream: bad list length");
  // The decoder still works afterwards.
  ASSERT_TRUE(dec.Decode(w.bodies[4], out));
  EXPECT_EQ(out.Buffers[0].DeviceId, 5);
}

}  // namespace framestream_test
}  // namespace framestream
