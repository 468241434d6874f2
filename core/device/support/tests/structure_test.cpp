// Byte structures declared in a test device file: layouts, packing to bytes, checks, decoding.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "core/device/support/declaration.h"
#include "core/device/support/structure.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/json.h"
#include "parenth/reader.h"

namespace core::device::support {
namespace structure_test {

using nlohmann::json;
using testing::Hex;

constexpr std::uint32_t kKindsPid = 305397761;  // 0x12340001

// A document in the form the write path fills from: its Lisp value, read from its text.
parenth::DataPtr Doc(const json& settings) {
  auto value = parenth::JsonStringToLisp(settings.dump());
  EXPECT_TRUE(value.has_value());
  return value ? *value : parenth::DataPtr();
}

class StructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureDeviceLanguage();
    auto d = GetDeviceWithPIDAllowLazyLoad(kKindsPid);
    ASSERT_TRUE(d.has_value()) << d.error().Text();
    ASSERT_NE(*d, nullptr);
    decl_ = *d;
  }

  ExpandedDeviceStructure Expand(const std::string& name) {
    auto e = decl_->GetExpandedStructureNamed(name);
    EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().Text());
    return e ? std::move(*e) : ExpandedDeviceStructure{};
  }

  // The write path's order: fill, check, pack.
  std::string Pack(const std::string& name, const json& settings) { return Pack(name, Doc(settings).get()); }
  std::string Pack(const std::string& name, parenth::Data* settings) {
    ExpandedDeviceStructure e = Expand(name);
    e.Outgoing.PopulateFromJson(settings);
    auto bytes = e.Outgoing.Bytes();
    if (!bytes) return "error: " + bytes.error().Text();
    return Hex(*bytes);
  }

  json Unpack(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    ExpandedDeviceStructure e = Expand(name);
    auto st = e.Incoming.PopulateFromBytes(bytes);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Text());
    return e.Incoming.Json();
  }

  std::pair<bool, std::string> Check(const std::string& name, const json& settings) {
    ExpandedDeviceStructure e = Expand(name);
    e.Outgoing.PopulateFromJson(Doc(settings).get());
    return e.Outgoing.Validate();
  }

  std::shared_ptr<DeviceDeclaration> decl_;
};

TEST_F(StructureTest, DocumentedExampleLayoutPacksAndDecodes) {
  ExpandedDeviceStructure e = Expand("demo");
  std::vector<std::pair<std::string, std::int64_t>> offsets;
  for (const auto& f : e.Outgoing.Fields) offsets.emplace_back(f.Path, f.Offset);
  EXPECT_EQ(offsets, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"/mode", 0}, {"/speed", 2}, {"/color/0", 4}, {"/color/1", 5}, {"/color/2", 6}, {"/gain", 9}, {"/label", 12}}));

  json settings = {{"mode", 2}, {"speed", 300}, {"color", {255, 128, 0}}, {"gain", -2}, {"label", "ab"}};
  e.Outgoing.PopulateFromJson(Doc(settings).get());
  EXPECT_EQ(e.Outgoing.Validate(), std::make_pair(true, std::string()));
  EXPECT_EQ(e.Outgoing.Size, 15);
  auto bytes = e.Outgoing.Bytes();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(Hex(*bytes), "02 00 2C 01 FF 80 00 00 00 FE FF FF 61 62 00");

  json back = Unpack("demo", *bytes);
  EXPECT_EQ(back, json::parse(R"({"color":[255,128,0],"gain":-2,"label":97,"mode":2,"speed":300})"));
}

TEST_F(StructureTest, EveryFieldKindPacksLittleEndianAndReadsBack) {
  json settings = json::parse(R"({"u8":300,"i8":-1,"u16":-2,"i16":-300,"u24":1193046,"i24":-2,
      "u32":4294967295,"i32":-5,"f32":1.5,"raw":[1,2],"zones":[{"r":1,"g":2},{"r":3,"g":4}],"name":"ab"})");
  parenth::DataPtr doc = Doc(settings);
  const std::string before = parenth::String(doc.get());
  std::string hex = Pack("kinds", doc.get());
  EXPECT_EQ(hex,
            "2C FF FE FF D4 FE 56 34 12 FE FF FF FF FF FF FF FB FF FF FF 00 00 C0 3F 01 02 00 00 01 02 03 04 61 62 00");

  ExpandedDeviceStructure e = Expand("kinds");
  e.Outgoing.PopulateFromJson(Doc(settings).get());
  auto bytes = e.Outgoing.Bytes();
  ASSERT_TRUE(bytes.has_value());
  json back = Unpack("kinds", *bytes);
  EXPECT_EQ(back, json::parse(R"({"u8":44,"i8":-1,"u16":65534,"i16":-300,"u24":1193046,"i24":-2,
      "u32":4294967295,"i32":-5,"f32":1.5,"raw":[1,2,0,0],"zones":[{"r":1,"g":2},{"r":3,"g":4}],"name":97})"));
  EXPECT_EQ(parenth::String(doc.get()), before);
}

TEST_F(StructureTest, Float32ReadBackIsTheFloatAndRewritesTheSameBits) {
  for (float f : {1.5f, -1.5f, 0.1f, 3.4028235e38f, 1e-40f}) {
    SCOPED_TRACE(f);
    std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    std::vector<std::uint8_t> reply(35, 0);
    std::memcpy(reply.data() + 20, &bits, 4);  // the test machine is little-endian, like the wire
    json read = Unpack("kinds", reply);
    ASSERT_TRUE(read["f32"].is_number_float());
    // Written back unchanged, the value gives the device the bits it sent.
    ExpandedDeviceStructure e = Expand("kinds");
    e.Outgoing.PopulateFromJson(Doc(read).get());
    auto bytes = e.Outgoing.Bytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin() + 20, bytes->begin() + 24),
              std::vector<std::uint8_t>(reply.begin() + 20, reply.begin() + 24));
  }
  // -0.0 is a whole number, which a document holds as the Integer 0: it comes back as +0.
  {
    std::vector<std::uint8_t> reply(35, 0);
    reply[23] = 0x80;
    json read = Unpack("kinds", reply);
    EXPECT_EQ(Pack("kinds", read).substr(60, 11), "00 00 00 00");
  }
  EXPECT_EQ(Pack("kinds", {{"f32", 2}}).substr(60, 11), "00 00 00 40");  // an integer is a float too
  EXPECT_EQ(Pack("kinds", {{"f32", 1e300}}).substr(60, 11), "00 00 80 7F");

  // JSON holds no NaN: it reads back as the integer of its bits and the document stays writable.
  std::vector<std::uint8_t> nan(35, 0);
  nan[22] = 0xC0;
  nan[23] = 0x7F;
  ExpandedDeviceStructure e = Expand("kinds");
  ASSERT_TRUE(e.Incoming.PopulateFromBytes(nan).has_value());
  EXPECT_EQ(e.Incoming.Json()["f32"], 2143289344);
  EXPECT_NE(e.Incoming.JsonString(), "");
}

TEST_F(StructureTest, AlignmentAndVanishingFields) {
  ExpandedDeviceStructure padded = Expand("padded");
  std::vector<std::int64_t> offsets;
  for (const auto& f : padded.Outgoing.Fields) offsets.push_back(f.Offset);
  // b after one byte at 2, d (unit 3) after five bytes at 6, f after ten bytes at 12, and the
  // nested uint16 after seventeen bytes at 18.
  EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 2, 4, 6, 9, 12, 16, 18}));
  EXPECT_EQ(padded.Outgoing.Size, 20);
  EXPECT_EQ(Pack("padded", {{"a", 1}, {"b", 2}, {"d", 3}, {"p", {{"x", 4}}}}),
            "01 00 02 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 04 00");

  ExpandedDeviceStructure vanish = Expand("vanish");
  ASSERT_EQ(vanish.Outgoing.Fields.size(), 2u);
  EXPECT_EQ(vanish.Outgoing.Fields[1].Offset, 1);
}

TEST_F(StructureTest, FillingEdgeCases) {
  // Bytearray: short lists fill with zeros, long lists are cut, a number gives zeros.
  EXPECT_EQ(Pack("kinds", {{"raw", {1, 2, 3, 4, 5, 6}}}).substr(72, 11), "01 02 03 04");
  EXPECT_EQ(Pack("kinds", {{"raw", 7}}).substr(72, 11), "00 00 00 00");
  // A varstring from a number is one zero byte; absent keys, empty arrays and objects leave 0.
  EXPECT_EQ(Pack("kinds", {{"name", 5}}), Hex(std::vector<std::uint8_t>(33, 0)));
  EXPECT_EQ(Pack("demo", {{"mode", json::array()}, {"speed", json::object()}}).substr(0, 5), "00 00");
  // Floats truncate toward zero for integer fields.
  EXPECT_EQ(Pack("demo", {{"mode", 2.9}, {"speed", -1.5}}).substr(0, 11), "02 00 FF FF");
}

TEST_F(StructureTest, ChecksTable) {
  const json valid = {{"a", 10}, {"b", 10}, {"c", -16}, {"d", 1.0}, {"e", 3}, {"k", 99}, {"s", -5}};
  EXPECT_EQ(Check("checked", valid), std::make_pair(true, std::string()));
  struct Case {
    const char* key;
    json value;
    bool ok;
  };
  const Case cases[] = {
      {"a", 20, true},   {"a", 21, false},  {"a", 9, false},    // range includes both bounds
      {"b", 20, true},   {"b", 11, false},  {"b", 19, false},   // excluding refuses only the inside
      {"b", 21, true},   {"c", 16, true},   {"c", 17, false},   // (range 240 16) on int8 is -16..16
      {"c", -17, false}, {"d", 0.5, true},  {"d", 2.0, false},  // float bounds
      {"e", 9, false},   {"e", 5, true},                        // the range hides the value list
      {"s", 11, false},  {"s", -10, true},
  };
  for (const Case& c : cases) {
    json doc = valid;
    doc[c.key] = c.value;
    SCOPED_TRACE(doc.dump());
    auto [ok, path] = Check("checked", doc);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(path, c.ok ? "" : std::string("/") + c.key);
  }
  json missing = valid;
  missing.erase("a");
  EXPECT_EQ(Check("checked", missing), std::make_pair(false, std::string("/a")));
}

TEST_F(StructureTest, DeferredCheckSeesEarlierFieldsAndLeavesNoRange) {
  EXPECT_EQ(Check("deferred", {{"max", 5}, {"val", 6}}), std::make_pair(true, std::string()));
  EXPECT_EQ(Check("deferred", {{"max", 5}, {"val", 7}}), std::make_pair(false, std::string("/val")));
  EXPECT_EQ(Check("deferred", {{"max", 10}, {"val", 7}}), std::make_pair(true, std::string()));
  auto s = decl_->GetStructureNamed("deferred");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->Outgoing->Fields[1]->ValidRange);
}

TEST_F(StructureTest, ConstantsAndDerivedReplacement) {
  EXPECT_EQ(Pack("cmdset", {{"cmd", 1}, {"v", 1}}), "21 01");
  EXPECT_EQ(Pack("cmdset-b", {{"v", 2}}), "22 02");
  EXPECT_EQ(Check("cmdset-b", {{"v", 3}}), std::make_pair(false, std::string("/v")));
  // Decoding reports the constant, not the device's byte.
  EXPECT_EQ(Unpack("cmdset-b", {0x99, 0x01}), json::parse(R"({"cmd":34,"v":1})"));
  // The base keeps its own constant and its own check records.
  auto base = decl_->GetStructureNamed("cmdset");
  auto derived = decl_->GetStructureNamed("cmdset-b");
  ASSERT_TRUE(base && derived);
  EXPECT_EQ(base->Outgoing->Fields[0]->Constant, 33u);
  EXPECT_NE(base->Outgoing->Fields[1]->ValidValues, derived->Outgoing->Fields[1]->ValidValues);
  EXPECT_NE(derived->Outgoing, derived->Incoming);
}

TEST_F(StructureTest, DirectionsAndCopiedFields) {
  EXPECT_EQ(Pack("report", {{"id", 1}}), "07");
  EXPECT_EQ(Unpack("report", {5, 0, 0x10, 0}), json::parse(R"({"id":5,"level":16})"));
  EXPECT_EQ(Pack("extended", {{"r", 1}, {"g", 2}, {"extra", 3}}), "01 02 03");
  auto zone = decl_->GetStructureNamed("zone");
  auto extended = decl_->GetStructureNamed("extended");
  ASSERT_TRUE(zone && extended);
  EXPECT_NE(zone->Outgoing->Fields[0], extended->Outgoing->Fields[0]);
}

TEST_F(StructureTest, FromJsonTransformDoesNotChangeTheCallersDocument) {
  parenth::DataPtr doc = Doc({{"doubled", 1}, {"plain", 3}});
  const std::string before = parenth::String(doc.get());
  EXPECT_EQ(Pack("transformed", doc.get()), "2A 03");
  EXPECT_EQ(parenth::String(doc.get()), before);
}

// Filling a whole layout walks consecutive fields on from where the previous one went; every
// field must still get what its own walk from the top gives, whatever shape the value has.
TEST_F(StructureTest, FillingConsecutiveFieldsMatchesEachFieldsOwnWalk) {
  struct Case {
    const char* what;
    const char* value;  // JSON text, or Lisp code giving the settings value
    const char* hex;    // rows 0 to 2 as v w0 w1, then tail
  };
  const Case cases[] = {
      {"full", R"({"rows":[{"v":1,"w":[2,3]},{"v":4,"w":[5,6]},{"v":7,"w":[8,9]}],"tail":10})",
       "01 02 03 04 05 06 07 08 09 0A"},
      {"short arrays and missing keys", R"({"rows":[{"w":[2]},{"v":4}],"tail":10})",
       "00 02 00 04 00 00 00 00 00 0A"},
      {"an object where an array belongs", R"({"rows":{"v":1},"tail":10})",
       "00 00 00 00 00 00 00 00 00 0A"},
      {"an improper list", R"((list (cons "rows" (cons (list (cons "v" 1)) 5)) (cons "tail" 10)))",
       "01 00 00 00 00 00 00 00 00 0A"},
      {"a member after an element that is not a pair",
       R"((list (cons "rows" (list (list (cons "v" 1) 5 (cons "w" (list 2 3))) (list 5 (cons "v" 4)))) (cons "tail" 10)))",
       "01 00 00 00 00 00 00 00 00 0A"},
      {"a circular array", R"((let ((r (list (list (cons "v" 1))))) (set-cdr! r r) (list (cons "rows" r) (cons "tail" 10))))",
       "00 00 00 00 00 00 00 00 00 0A"},
      {"a circular object", R"((let ((d (list (cons "tail" 10) (cons "rows" (list (list (cons "v" 3))))))) (set-cdr! (cdr d) d) d))",
       "03 00 00 00 00 00 00 00 00 0A"},
      {"a circular object without the key", R"((let ((d (list (cons "rows" (list (list (cons "v" 3))))))) (set-cdr! d d) d))",
       "03 00 00 00 00 00 00 00 00 00"},
      {"keys that are not Strings", R"((list (cons 'rows (list (list (cons "v" 1)))) (cons 'tail 10)))",
       "00 00 00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto value = *c.value == '{' ? parenth::JsonStringToLisp(c.value)
                                 : parenth::ParseAndEvalAllInEnvironment(c.value, parenth::GlobalEnvironment());
    ASSERT_TRUE(value.has_value()) << value.error().Text();
    // The interpreter never frees a circular value: held for the process, as a host holds one.
    static auto* const held = new std::vector<parenth::DataPtr>;
    held->push_back(*value);
    EXPECT_EQ(Pack("grid", value->get()), c.hex);
    ExpandedDeviceStructure all = Expand("grid");
    all.Outgoing.PopulateFromJson(value->get());
    ExpandedDeviceStructure one = Expand("grid");
    for (std::size_t i = 0; i < one.Outgoing.Fields.size(); ++i) {
      one.Outgoing.Fields[i].extractValueFromJson(value->get());
      EXPECT_EQ(all.Outgoing.Fields[i].Value, one.Outgoing.Fields[i].Value) << one.Outgoing.Fields[i].Path;
    }
  }
}

TEST_F(StructureTest, PackingAndDecodingFailures) {
  ExpandedDeviceStructure e = Expand("kinds");
  e.Outgoing.PopulateFromJson(Doc(json::object()).get());
  for (auto& f : e.Outgoing.Fields) {
    if (f.FieldDefinition->Name == "raw") f.ValueInterface = std::vector<std::uint8_t>{1, 2, 3};
  }
  auto bytes = e.Outgoing.Bytes();
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().Text(), "bytearray array size does not match field size (field size: 4 actual size: 3)");

  ExpandedDeviceStructure short_ = Expand("report");
  EXPECT_FALSE(short_.Incoming.PopulateFromBytes(std::vector<std::uint8_t>{5, 0, 1}).has_value());

  auto missing = decl_->GetExpandedStructureNamed("nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "Structure \"nope\" in device \"\" doesn't exist");
}

TEST(StructurePaths, PathOf1024BytesIsAcceptedAnd1025Refused) {
  auto decl = std::make_shared<DeviceDeclaration>();
  for (std::size_t len : {1023u, 1024u}) {
    auto f = std::make_shared<DeviceField>();
    f->Name = std::string(len, 'n');
    f->TypeName = "uint8";
    f->Size = 1;
    DeviceStructure s;
    s.Name = "long";
    s.Outgoing = s.Incoming = std::make_shared<DeviceStructureDefinition>();
    s.Outgoing->Fields.push_back(f);
    auto e = s.Expand(*decl);
    if (len == 1023) {
      EXPECT_TRUE(e.has_value());
    } else {
      ASSERT_FALSE(e.has_value());
      EXPECT_EQ(e.error().Text(), "field path too long (/" + f->Name + ")");
    }
  }
}

// A structure that contains itself ends at the path limit, even when it does so twice at every
// level; a field of an undeclared structure is named in the error.
TEST(StructurePaths, SelfContainingAndUndeclaredNestedStructuresFail) {
  auto nested = [](std::string name, std::string type) {
    auto f = std::make_shared<DeviceField>();
    f->Name = std::move(name);
    f->TypeName = std::move(type);
    return f;
  };
  struct Case {
    std::vector<std::shared_ptr<DeviceField>> fields;
    std::string error;
  };
  const Case cases[] = {
      {{nested("a", "loop"), nested("b", "loop")}, "field path too long"},
      {{nested("x", "missing")}, "Structure \"missing\" used by field x is not declared"},
  };
  for (const Case& c : cases) {
    auto decl = std::make_shared<DeviceDeclaration>();
    auto loop = std::make_shared<DeviceStructure>();
    loop->Name = "loop";
    loop->Outgoing = loop->Incoming = std::make_shared<DeviceStructureDefinition>();
    loop->Outgoing->Fields = c.fields;
    decl->AddStructure(loop);
    auto e = loop->Expand(*decl);
    ASSERT_FALSE(e.has_value()) << c.error;
    EXPECT_EQ(e.error().Text().substr(0, c.error.size()), c.error);
  }
}

// Making bytes expands only the outgoing layout, and must still fail wherever the whole
// expansion fails, also when only the incoming layout's last repetition goes too far.
TEST(StructurePaths, OutgoingExpansionFailsWhereTheWholeExpansionFails) {
  auto field = [](std::string name, std::string type, std::int64_t repeat = 1) {
    auto f = std::make_shared<DeviceField>();
    f->Name = std::move(name);
    f->TypeName = std::move(type);
    f->Size = 1;
    f->RepeatCount = repeat;
    f->IsArray = repeat > 1;
    return f;
  };
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<DeviceField>> incoming;
    bool expands;
  };
  const std::string name1021(1021, 'n');  // "/" + name + "/9" is 1024 bytes
  const std::string name1019(1019, 'n');  // "/o/9/" + name is 1024 bytes
  const Case cases[] = {
      {"plain", {field("b", "uint8")}, true},
      {"undeclared nested structure", {field("x", "missing")}, false},
      {"array whose last path is at the limit", {field(name1021, "uint8", 10)}, true},
      {"array whose last path is past the limit", {field(name1021, "uint8", 11)}, false},
      {"nested fields at the limit under the last element", {field("o", "inner", 10)}, true},
      {"nested fields past the limit under the last element", {field("o", "inner", 11)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto decl = std::make_shared<DeviceDeclaration>();
    auto inner = std::make_shared<DeviceStructure>();
    inner->Name = "inner";
    inner->Outgoing = inner->Incoming = std::make_shared<DeviceStructureDefinition>();
    inner->Outgoing->Fields = {field(name1019, "uint8")};
    decl->AddStructure(inner);
    DeviceStructure s;
    s.Name = "s";
    s.Outgoing = std::make_shared<DeviceStructureDefinition>();
    s.Outgoing->Fields = {field("a", "uint8"), field("z", "uint16", 3)};
    s.Incoming = std::make_shared<DeviceStructureDefinition>();
    s.Incoming->Fields = c.incoming;
    auto whole = s.Expand(*decl);
    auto outgoing = s.ExpandOutgoing(*decl);
    ASSERT_EQ(whole.has_value(), c.expands) << (whole ? "" : whole.error().Text());
    ASSERT_EQ(outgoing.has_value(), c.expands);
    if (!c.expands) {
      EXPECT_EQ(outgoing.error().Text(), whole.error().Text());
      continue;
    }
    ASSERT_EQ(outgoing->Fields.size(), whole->Outgoing.Fields.size());
    for (std::size_t i = 0; i < outgoing->Fields.size(); ++i) {
      EXPECT_EQ(outgoing->Fields[i].Path, whole->Outgoing.Fields[i].Path);
      EXPECT_EQ(outgoing->Fields[i].Offset, whole->Outgoing.Fields[i].Offset);
    }
  }
}

TEST(StructureTexts, FilledTextThatWouldOverlapLaterFieldsIsRefused) {
  auto decl = std::make_shared<DeviceDeclaration>();
  auto field = [](std::string name, std::string type) {
    auto f = std::make_shared<DeviceField>();
    f->Name = std::move(name);
    f->TypeName = std::move(type);
    f->Size = 1;
    return f;
  };
  auto tail = std::make_shared<DeviceStructure>();
  tail->Name = "tail";
  tail->Outgoing = tail->Incoming = std::make_shared<DeviceStructureDefinition>();
  tail->Outgoing->Fields = {field("t", "varstring")};
  decl->AddStructure(tail);
  DeviceStructure holder;
  holder.Outgoing = holder.Incoming = std::make_shared<DeviceStructureDefinition>();
  holder.Outgoing->Fields = {field("h", "tail"), field("after", "uint8")};
  for (const char* text : {"", "ab"}) {
    auto e = holder.Expand(*decl);
    ASSERT_TRUE(e.has_value());
    e->Outgoing.PopulateFromJson(Doc({{"h", {{"t", text}}}, {"after", 5}}).get());
    auto bytes = e->Outgoing.Bytes();
    if (*text == 0) {
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(Hex(*bytes), "00 05");
    } else {
      EXPECT_FALSE(bytes.has_value());
    }
  }
}

TEST(StructureRanges, BoundsTable) {
  EXPECT_TRUE(InvalidUnsignedRange(10, 20).Validate(10));
  EXPECT_FALSE(InvalidUnsignedRange(10, 20).Validate(15));
  EXPECT_TRUE(SignedRange(-10, 10).Validate(static_cast<std::uint32_t>(-5)));
  EXPECT_FALSE(UnsignedRange(0, 10).Validate(static_cast<std::uint32_t>(-5)));
  std::uint32_t nan = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(FloatRange(-1e30f, 1e30f).Validate(nan));
  EXPECT_FALSE(InvalidFloatRange(0, 1).Validate(nan));
}

}  // namespace structure_test
}  // namespace core::device::support
