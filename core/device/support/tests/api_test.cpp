// API declaration forms, command serialisation, reply extraction and read-chunk reduction.
#include <gtest/gtest.h>

#include "core/device/support/api.h"
#include "core/device/support/tests/api_testing.h"

namespace core::device::support {
namespace api_test {

using testing::Chunk;
using testing::Hex;
using testing::Join;

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)testing::ApiDevice(); }

  static base::Result<std::shared_ptr<DeviceApi>> Declare(const std::string& text) {
    auto v = parenth::ParseAndEvalAllInEnvironment(text, parenth::GlobalEnvironment());
    if (!v) return std::unexpected(v.error());
    auto api = parenth::ObjectValueAs<DeviceApi>(v->get(), kDeviceApiTag);
    if (!api) return std::unexpected(base::Error("not an api: " + parenth::String(v->get())));
    return api;
  }
  static std::string WritePacket(const std::string& text, std::size_t command = 0) {
    auto api = Declare(text);
    if (!api) return "declare: " + api.error().Text();
    auto p = (*api)->Write.at(command)->SerializePayload({});
    return p ? Hex(*p) : p.error().Text();
  }
};

TEST_F(ApiTest, ChunksSerialiseWithLittleEndianHeadersAndPaddedPayloads) {
  struct Case {
    const char* form;
    const char* want;
  } cases[] = {
      {"(api t (api-write HID (chunk 5 6 (list->bytearray '(1 2 3 4)))))",
       "05 00 00 00 06 00 00 00 01 02 03 04 00 00 00 00"},
      {"(api t (api-write HID (read-chunk 18 4 (list->bytearray '(9)))))", "12 00 00 80 04 00 00 00 09 00 00 00"},
      {"(api t (api-write HID (chunk 2147483649 4 (list->bytearray '(9)))))", "01 00 00 00 04 00 00 00 09 00 00 00"},
      {"(api t (api-write HID (chunk 1 4 (extract-bytes (list->bytearray '(1 2)) 0 0))))", "No bytes of data generated."},
      {"(api t (api-write HID (chunk 1 0 (list->bytearray '(1)))))", "Expected no more than 0 bytes of data, but got 1."},
      {"(api t (api-write HID (chunk 1 4 (list->bytearray '(1 2 3 4 5)))))",
       "Expected no more than 4 bytes of data, but got 5."},
      {"(api t (api-write HID (chunk 1 4 42)))", "API chunk code should return a wrapped object."},
      // Loop passes see loopcount 0, 1, 2; a count of 0 emits nothing.
      {"(api t (api-write HID (chunk-loop 3 (chunk 1 4 (list->bytearray (list loopcount))))))",
       "01 00 00 00 04 00 00 00 00 00 00 00 01 00 00 00 04 00 00 00 01 00 00 00 01 00 00 00 04 00 00 00 02 00 00 00"},
      {"(api t (api-write HID (chunk-loop 0 (chunk 1 4 (list->bytearray '(1))))))", ""},
      {"(api t (api-write HID (chunk-loop (- 0 1) (chunk 1 4 (list->bytearray '(1))))))",
       "chunk-loop expects a loop count that's not negative, got - (-1)"},
      {"(api t (api-write HID (chunk-loop \"x\" (chunk 1 4 (list->bytearray '(1))))))",
       "chunk-loop: expected an integer, got ()"},
  };
  for (const auto& c : cases) EXPECT_EQ(WritePacket(c.form), c.want) << c.form;
}

TEST_F(ApiTest, WriteFormsBuildOneOrSeveralCommandsAndFlagsAreKept) {
  auto two = Declare("(api t (api-write (HID (chunk 1 4 payload)) (KVE (chunk 2 4 payload) (chunk 3 4 payload))))");
  ASSERT_TRUE(two) << two.error().Text();
  ASSERT_EQ((*two)->Write.size(), 2u);
  EXPECT_EQ((*two)->Write[1]->Protocol, 2u);
  EXPECT_EQ((*two)->Write[1]->ChunkGroups.size(), 1u);  // consecutive plain chunks form one group
  auto one = Declare("(api t (no-preempt) (unblockable) (api-write HID (chunk 1 4 payload) (chunk-loop 2 (chunk 2 4 payload))))");
  ASSERT_TRUE(one);
  ASSERT_EQ((*one)->Write.size(), 1u);
  EXPECT_EQ((*one)->Write[0]->ChunkGroups.size(), 2u);
  EXPECT_TRUE((*one)->NoPreempt && (*one)->Unblockable && !(*one)->IsFirmwareUpdate);
  auto fw = Declare("(api fw_update (api-write HID (chunk 1 4 payload)))");
  ASSERT_TRUE(fw);
  EXPECT_TRUE((*fw)->IsFirmwareUpdate);
}

TEST_F(ApiTest, DeclarationErrors) {
  struct Case {
    const char* form;
    const char* want;
  } cases[] = {
      {"(api t (api-readback-error-byte 2 256))",
       "Invalid value for api-readback-error-byte argument: 0 <= index and 0 <= value <= 255"},
      {"(api t (api-readback-error-byte 2 \"x\"))",
       "api-readback-error-byte arguments must be a bytearray index (integer) and byte value (integer <=255)"},
      {"(api t (api-write HID 42))", "API commands expect a series of chunks but a  was found"},
      {"(api t (chunk 1 4 payload))", "Chunk primitive found outside of api-read or api-write, args: (1 4 payload)"},
  };
  for (const auto& c : cases) {
    auto r = Declare(c.form);
    ASSERT_FALSE(r) << c.form;
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << c.form << ": " << r.error().Text();
  }
  auto ok = Declare("(api t (api-readback-error-byte 0 255))");
  ASSERT_TRUE(ok);
  EXPECT_TRUE((*ok)->ReadbackErrorByte.IsDefined);
  EXPECT_EQ((*ok)->ReadbackErrorByte.ByteValue, 255);
}

TEST_F(ApiTest, ExtractPayloadJoinsChunkDataAndRefusesOverlongChunks) {
  auto two = Join({Chunk(1, {1, 2, 3}), Chunk(2, {4, 5, 6, 7})});
  ASSERT_EQ(two.size(), 24u);
  auto r = ApiCommand::ExtractPayload(two);
  ASSERT_TRUE(r);
  EXPECT_EQ(Hex(*r), "01 02 03 04 05 06 07");
  auto empty = ApiCommand::ExtractPayload(std::vector<std::uint8_t>(8, 0));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto shortReply = ApiCommand::ExtractPayload(std::vector<std::uint8_t>(7, 0));
  ASSERT_FALSE(shortReply);
  EXPECT_EQ(shortReply.error().Text(), "payload data chunk not found");
  // A length word that runs past the reply is refused, never read beyond the end.
  auto bad = Chunk(1, {1, 2, 3, 4});
  bad[4] = 200;
  EXPECT_FALSE(ApiCommand::ExtractPayload(bad));
}

TEST_F(ApiTest, ReadChunkSpecifiersSelectBytesOfEachReplyChunk) {
  struct Case {
    const char* specs;
    const char* want;
  } cases[] = {
      {"'((0 2 1))", "03 00 00 80 03 00 00 00 AA BB 00 00"},
      {"'((1 2 0))", "03 00 00 80 02 00 00 00 BB CC 00 00"},
      {"'((0 0 0))", ""},
      {"'((repeat 2 (0 1 0)))", "03 00 00 80 01 00 00 00 AA 00 00 00 03 00 00 80 01 00 00 00 11 00 00 00"},
      {"'((repeat 3 (0 4 0)))",
       "Not enough data to read when applying read chunk specifiers.  Specifier 0 loop 2 expected 0 bytes from index "
       "0:4:0, only -8 left"},
      {"'((repeat 0 (0 4 0)))", "repeat blocks must have a positive integer for the loop count"},
      {"'((2 4 0))", "Chunk too small when applying read chunk specifiers.  Specifier 0 loop 0 expected 0 bytes from index 2:4:0, only 4 bytes in chunk"},
      {"'((0 1))", "read-chunks-byte-specifiers sublists must contain three integers, and optionally a data verification function and function output size"},
      {"'((0 2 0 (lambda (b) (append-bytes b b)) 4))", "03 00 00 80 04 00 00 00 AA BB AA BB"},
      {"'((0 2 0 (lambda (b) b) 4))",
       "Data verification function output size does not match output size specifier (expected 4, got 2)."},
  };
  auto reply = Join({Chunk(0x80000003, {0xAA, 0xBB, 0xCC, 0xDD}), Chunk(0x80000003, {0x11, 0x22, 0x33, 0x44})});
  for (const auto& c : cases) {
    auto api = Declare(std::string("(api t (read-chunks-byte-specifiers ") + c.specs + "))");
    ASSERT_TRUE(api) << c.specs << ": " << api.error().Text();
    auto r = ApplyReadChunkSpecifiersToBytes(**api, reply);
    EXPECT_EQ(r ? Hex(*r) : r.error().Text(), c.want) << c.specs;
  }
}

TEST_F(ApiTest, DerivedApiCopiesSettingsAndChunkCode) {
  auto d = testing::ApiDevice();
  ASSERT_TRUE(BindCurrentDeviceDeclaration(d));
  auto copy = Declare("(derived-api fw_update mixed)");
  auto zones = Declare("(derived-api zones2 zones)");
  ASSERT_TRUE(UnbindCurrentDeclaration());
  ASSERT_TRUE(copy) << copy.error().Text();
  ASSERT_TRUE(zones) << zones.error().Text();
  EXPECT_TRUE((*copy)->IsFirmwareUpdate);
  EXPECT_TRUE((*copy)->MixesReadAndWriteChunks);
  EXPECT_TRUE((*copy)->ReadbackErrorByte.IsDefined);
  ASSERT_EQ((*copy)->Write.size(), 1u);
  EXPECT_TRUE((*copy)->Write[0]->ChunkGroups[0]->Chunks[0]->SetReadBit);
  // The chunk code is a copy (changing it leaves the base alone); the loop count is shared.
  auto base = d->GetApiNamed("zones");
  const auto& group = *(*zones)->Write[0]->ChunkGroups[0];
  EXPECT_NE(group.Chunks[0]->Code.get(), base->Write[0]->ChunkGroups[0]->Chunks[0]->Code.get());
  EXPECT_TRUE(parenth::IsEqual(group.Chunks[0]->Code.get(), base->Write[0]->ChunkGroups[0]->Chunks[0]->Code.get()));
  EXPECT_EQ(group.LoopCount.get(), base->Write[0]->ChunkGroups[0]->LoopCount.get());
  EXPECT_FALSE((*zones)->IsFirmwareUpdate);
}

TEST_F(ApiTest, MultiChunkReadGroupsNeedSpecifiersOnDevices) {
  const char* form = "(api r (api-read HID (read-chunk 0 4 payload) (read-chunk 0 4 payload)))";
  EXPECT_TRUE(Declare(form));  // no device declaration current
  ASSERT_TRUE(BindCurrentDeviceDeclaration(testing::ApiDevice()));
  auto r = Declare(form);
  auto ok = Declare("(api r (read-chunks-byte-specifiers '((0 4 0) (0 4 0))) (api-read HID (read-chunk 0 4 payload) (read-chunk 0 4 payload)))");
  ASSERT_TRUE(UnbindCurrentDeclaration());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("DEVELOPER WARNING: Read API r from device with PIDs []uint32{0x1234a001} has 2 chunks "
                                  "in a chunk group but no read-chunks-byte-specifiers set"),
            std::string::npos)
      << r.error().Text();
  EXPECT_TRUE(ok);
}

TEST_F(ApiTest, LetStarBindingsSeeEarlierOnes) {
  auto api = Declare("(api t (api-let* (x 2) (y (* x 3))) (api-write HID (chunk 1 4 (list->bytearray (list y)))))");
  ASSERT_TRUE(api);
  auto lets = EvalLet(**api);
  ASSERT_TRUE(lets) << lets.error().Text();
  ASSERT_EQ(lets->size(), 2u);
  EXPECT_EQ(parenth::IntegerValue(lets->at(1).Binding.get()), 6);
  auto p = (*api)->Write[0]->SerializePayload(*lets);
  ASSERT_TRUE(p);
  EXPECT_EQ(Hex(*p), "01 00 00 00 04 00 00 00 06 00 00 00");
  auto bad = Declare("(api t (api-let (1 2)))");
  ASSERT_TRUE(bad);
  auto err = EvalLet(**bad);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "First part of a let binding pair must be a symbol");
}

}  // namespace api_test
}  // namespace core::device::support
