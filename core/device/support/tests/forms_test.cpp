// The structure declaration forms and conversions, run as device code in a bound declaration.
#include <gtest/gtest.h>

#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/testing.h"

namespace core::device::support {
namespace forms_test {

using parenth::testing::EvalCase;

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureDeviceLanguage();
    auto d = GetDeviceWithPIDAllowLazyLoad(305397811);
    ASSERT_TRUE(d.has_value() && *d);
    decl_ = *d;
    ASSERT_TRUE(BindCurrentDeviceDeclaration(decl_).has_value());
  }
  void TearDown() override { EXPECT_TRUE(UnbindCurrentDeclaration().has_value()); }

  // Evaluates a struct form in the declaration and gives the structure it made.
  std::shared_ptr<DeviceStructure> Declare(const std::string& text) {
    auto v = parenth::ParseAndEvalInEnvironment(text, decl_->Env.get());
    EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().Text());
    return v ? parenth::ObjectValueAs<DeviceStructure>(*v, kDeviceStructureTag) : nullptr;
  }

  std::shared_ptr<DeviceDeclaration> decl_;
};

TEST_F(FormsTest, DeclarationErrors) {
  parenth::testing::RunEvalCases(
      {
          {"(struct)", "Struct name must be a symbol", EvalCase::kErrorContains},
          {"(struct s)", "Struct must have at least one section", EvalCase::kErrorContains},
          {"(struct s (field f bytearray))", "bytearray fields require a size", EvalCase::kErrorContains},
          {"(struct s (field f uint8 (size 2)))", "size only works on bytearray fields", EvalCase::kErrorContains},
          {"(struct s (field f bytearray (size -1)))", "size requires a non-negative value", EvalCase::kErrorContains},
          {"(struct s (field f uint8 (range 10 10)))", "range requires arguments in ascending order", EvalCase::kErrorContains},
          {"(struct s (field f int8 (range 0 255)))", "range requires arguments in ascending order", EvalCase::kErrorContains},
          {"(struct s (field f int8 (excluding 240 16)))", "range requires arguments in ascending order", EvalCase::kErrorContains},
          {"(struct s (field f uint8 (excluding 20 10)))", "excluding requires arguments in ascending order", EvalCase::kErrorContains},
          {"(struct s (field f uint8 (range 1 \"x\")))", "range requires numeric arguments", EvalCase::kErrorContains},
          {"(struct s (field f uint8 (values 1 \"x\")))", "values requires numeric arguments", EvalCase::kErrorContains},
          {"(struct s (field f uint8 (constant \"x\")))", "constant requires a numeric argument", EvalCase::kErrorContains},
          {"(struct s (field f uint8 (repeat \"x\")))", "repeat requires a numeric argument", EvalCase::kErrorContains},
          {"(struct s (field f uint8 (to-json 5)))", "to-json requires code", EvalCase::kErrorContains},
          {"(struct s (field f uint8 (from-json 5)))", "from-json requires code", EvalCase::kErrorContains},
          {"(struct s (field f nosuch))", "Field type must be uint8, uint16, uint32 or a user defined device structure",
           EvalCase::kErrorContains},
          {"(struct s (field 5 uint8))", "Field name must be a symbol", EvalCase::kErrorContains},
          {"(struct s (field f))", "Field must have at least a name and type", EvalCase::kErrorContains},
          {"(struct s (field f \"uint8\"))", "Field type must be a symbol", EvalCase::kErrorContains},
          {"(range 1 2)", "CurrentField not set in environment", EvalCase::kErrorContains},
          {"(struct s (field v varstring) (field w uint8))", "varstring fields can only be the last field in a struct",
           EvalCase::kErrorContains},
          {"(struct s 5)", "Expected DeviceField or list of DeviceFields", EvalCase::kErrorContains},
          {"(struct s (list 1))", "Expected list to contain only DeviceFields", EvalCase::kErrorContains},
          {"(derived-struct d nosuch)", "Struct specified to derive could not be found", EvalCase::kErrorContains},
          {"(derived-struct d \"base\")", "Name of struct to derive from must be a symbol", EvalCase::kErrorContains},
          {"(derived-struct d base 5)", "Expected ConstantReplacement", EvalCase::kErrorContains},
          {"(constant-replacement f x)", "Replacement constant must be numeric", EvalCase::kErrorContains},
          {"(fields-from-struct nosuch)", "Struct specified to get fields from could not be found", EvalCase::kErrorContains},
          {"(dump-struct 5)", "dump-structure expected a DeviceStructure", EvalCase::kErrorContains},
          {"(dump-expanded 5)", "dump-expanded expected a DeviceStructure", EvalCase::kErrorContains},
          {"(json->alist 5)", "json-to-alist requires a string argument.", EvalCase::kErrorContains},
          {"(device 4660 1)", "cannot declare a device while a declaration is bound", EvalCase::kErrorContains},
      },
      decl_->Env.get());
}

TEST_F(FormsTest, Conversions) {
  parenth::testing::RunEvalCases({
      {"(bytes->string '(65 66 0 67))", "\"AB\""},
      {"(bytes-to-string '())", "\"\""},
      {"(bytes->string (list->bytearray '(104 105)))", "\"hi\""},
      {"(alist->json (json->alist \"{\\\"b\\\":1,\\\"a\\\":[2,3]}\"))", "\"{\\\"a\\\":[2,3],\\\"b\\\":1}\""},
  });
}

TEST_F(FormsTest, ClauseValuesAndSections) {
  auto s = Declare("(struct clauses (field a uint16 (range 10.5 20)) (field b uint8 (repeat 2.7)) "
                   "(field c uint8 (constant 1.9)) (field d uint8 (values '(1 2 3) 4)))");
  ASSERT_TRUE(s);
  const auto& f = s->Outgoing->Fields;
  ASSERT_EQ(f.size(), 4u);
  auto* range = dynamic_cast<UnsignedRange*>(f[0]->ValidRange.get());
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->Lo, 10u);
  EXPECT_EQ(range->Hi, 20u);
  EXPECT_EQ(f[1]->RepeatCount, 2);
  EXPECT_TRUE(f[1]->IsArray);
  EXPECT_TRUE(f[2]->IsConstant);
  EXPECT_EQ(f[2]->Constant, 1u);
  EXPECT_EQ(f[3]->ValidValues->Vals, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(s->Parent.lock().get(), decl_.get());
  EXPECT_EQ(CurrentStructure(), nullptr);

  auto common = Declare("(struct sc (field a uint8) (common (field b uint8)))");
  ASSERT_TRUE(common);
  EXPECT_EQ(common->Outgoing, common->Incoming);
  ASSERT_EQ(common->Outgoing->Fields.size(), 1u);
  EXPECT_EQ(common->Outgoing->Fields[0]->Name, "b");

  auto twice = Declare("(struct st (outgoing (field a uint8)) (outgoing (field b uint8)) (incoming (field c uint8)))");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->Outgoing->Fields[0]->Name, "b");
  EXPECT_EQ(twice->Incoming->Fields[0]->Name, "c");

  auto empty = Declare("(struct su (unaligned))");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->Aligned);
  EXPECT_TRUE(empty->Outgoing->Fields.empty());

  auto mixed = Declare("(struct sm (field a uint8) (unaligned) (field b uint8))");
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(mixed->Outgoing->Fields[0]->Aligned);
  EXPECT_FALSE(mixed->Outgoing->Fields[1]->Aligned);

  // A structure-typed field takes its size from the nested structure.
  decl_->AddStructure(twice);
  auto nested = Declare("(struct sn (outgoing (field n st (repeat 3))) (incoming (field n st)))");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->Outgoing->Fields[0]->Size, 1);
  EXPECT_EQ(nested->Outgoing->Fields[0]->RepeatCount, 3);
}

TEST_F(FormsTest, StructureFormsNeedADeclaration) {
  ASSERT_TRUE(UnbindCurrentDeclaration().has_value());
  parenth::testing::RunEvalCases({
      {"(struct s (field a uint8))", "struct: no declaration bound", EvalCase::kErrorContains},
      {"(derived-struct a b)", "derived-struct: no declaration bound", EvalCase::kErrorContains},
      {"(fields-from-struct a)", "fields-from-struct: no declaration bound", EvalCase::kErrorContains},
      {"(init 1)", "No device to which to apply init", EvalCase::kErrorContains},
      {"(shutdown 1)", "No device to which to apply shutdown", EvalCase::kErrorContains},
      {"(aligned)", "no structure is being declared", EvalCase::kErrorContains},
      {"(device \"x\" 1)", "device PID must be a number or list of numbers but was a String", EvalCase::kErrorContains},
      {"(device (list \"x\") 1)", "device PID list must contain numbers but contained a String", EvalCase::kErrorContains},
      {"(device 4660)", "device must have at least one structure/api", EvalCase::kErrorContains},
  });
  ASSERT_TRUE(BindCurrentDeviceDeclaration(decl_).has_value());
}

TEST_F(FormsTest, DumpsPrintTheLayoutsWhenDebugLoggingIsOn) {
  auto config = std::make_shared<testing::FakeConfig>();
  SetConfig(config);
  auto s = Declare("(struct dumped (field mode uint8) (field speed uint16) (field rgb uint8 (repeat 3)))");
  ASSERT_TRUE(s);
  decl_->AddStructure(s);

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(parenth::ParseAndEvalInEnvironment("(dump-struct dumped)", decl_->Env.get()).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  config->DebugLogging = true;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(parenth::ParseAndEvalAllInEnvironment("(dump-struct dumped) (dump-expanded dumped)", decl_->Env.get()).has_value());
  std::string out = ::testing::internal::GetCapturedStdout();
  const std::string decl = "    mode uint8 (1 bytes)\n    speed uint16 (2 bytes)\n    rgb [3]uint8 (1 bytes)\n";
  const std::string expanded =
      "  dumped (7 bytes)\n"
      "    mode uint8 (offset: 0, size: 1 bytes) path: /mode\n"
      "    speed uint16 (offset: 2, size: 2 bytes) path: /speed\n"
      "    rgb uint8 (offset: 4, size: 1 bytes) path: /rgb/0\n"
      "    rgb uint8 (offset: 5, size: 1 bytes) path: /rgb/1\n"
      "    rgb uint8 (offset: 6, size: 1 bytes) path: /rgb/2\n";
  EXPECT_EQ(out, "Outgoing:" + decl + "Incoming:" + decl + "Outgoing:" + expanded + "Incoming:" + expanded);
  SetConfig(nullptr);
}

}  // namespace forms_test
}  // namespace core::device::support
