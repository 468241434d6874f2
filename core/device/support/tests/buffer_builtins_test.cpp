// Write batches and byte merging through the evaluator (serialize-api-to-bytearray, which needs a
// device, is tested with the service).
#include <gtest/gtest.h>

#include "core/device/driver/write_buffers.h"
#include "core/device/support/builtins.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/testing.h"

namespace core::device::support {
namespace buffer_builtins_test {

using driver::MultiWriteBufferWithProtocol;
using parenth::testing::EvalCase;

class BufferBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureDeviceLanguage();
    RegisterBufferBuiltins();
  }
};

TEST_F(BufferBuiltinsTest, MergeListsWithOffsets) {
  const std::string kErr = "merge-lists-with-offsets-over-bytearray ";
  parenth::testing::RunEvalCases({
      {"(define base (list->bytearray '(0 0 0 0 0 0)))", "[0 0 0 0 0 0]"},
      {"(bytearray->list (merge-lists-with-offsets-over-bytearray base '(0 2) '((1 2) (9))))", "(1 2 9 0 0 0)"},
      {"(bytearray->list (merge-lists-with-offsets-over-bytearray base '(0 2) '((1 2) (9)) nil 2))", "(1 2 0 0 9 0)"},
      {"(bytearray->list (merge-lists-with-offsets-over-bytearray base '(0 1) (list (list->bytearray '(7 8)) '(5)) nil 3))",
       "(7 8 0 5 0 0)"},
      {"(bytearray->list (merge-lists-with-offsets-over-bytearray base '(0 2) '((1 2) (9)) (list->bytearray '(255 1 2))))",
       "(0 0 9 0 0 0)"},
      {"(bytearray->list (merge-lists-with-offsets-over-bytearray base '(0 2) '((1 2) (9)) '(3 0 1)))", "(0 9 0 1 2 0)"},
      {"(bytearray->list (merge-lists-with-offsets-over-bytearray base '(255) '(\"not checked\")))", "(0 0 0 0 0 0)"},
      // Extra indices are checked and bounds-tested but write nothing.
      {"(bytearray->list (merge-lists-with-offsets-over-bytearray base '(1 5) '((4))))", "(0 4 0 0 0 0)"},
      {"(bytearray->list (merge-lists-with-offsets-over-bytearray base '(1 6) '((4))))", "(0 4 0 0 0 0)"},
      {"(merge-lists-with-offsets-over-bytearray base '(1 7) '((4)))", kErr + "tried to write out of bounds (offset 7, bytes 0, max 6)",
       EvalCase::kErrorContains},
      {"(merge-lists-with-offsets-over-bytearray base '(0) '((1 2 3 4 5 6 7)))",
       kErr + "tried to write out of bounds (offset 0, bytes 7, max 6)", EvalCase::kErrorContains},
      {"(merge-lists-with-offsets-over-bytearray base '(0) '((1) (2)))", kErr + "was given a non-number index", EvalCase::kErrorContains},
      {"(merge-lists-with-offsets-over-bytearray base '(-1) '((1)))", kErr + "was given a negative index", EvalCase::kErrorContains},
      {"(merge-lists-with-offsets-over-bytearray base '(0) '((256)))", kErr + "tried to write a number that's not a byte",
       EvalCase::kErrorContains},
      {"(merge-lists-with-offsets-over-bytearray base '(0) '((-1)))", kErr + "tried to write a number that's not a byte",
       EvalCase::kErrorContains},
      {"(merge-lists-with-offsets-over-bytearray base '(0) '((\"a\")))", kErr + "tried to write a non-number value", EvalCase::kErrorContains},
      {"(merge-lists-with-offsets-over-bytearray base '(0) '(5))", kErr + "was given a non-list or bytearray for bytes",
       EvalCase::kErrorContains},
      {"(bytearray->list base)", "(0 0 0 0 0 0)"},
      {"(merge-lists-with-offsets-over-bytearray '(0) '(0) '((1)))", kErr + "expects a bytearray for its first argument",
       EvalCase::kErrorContains},
      {"(merge-lists-with-offsets-over-bytearray base 0 '((1)))", kErr + "expects a list for its second argument", EvalCase::kErrorContains},
      {"(merge-lists-with-offsets-over-bytearray base '(0) \"x\")", kErr + "expects a list for its third argument", EvalCase::kErrorContains},
      {"(merge-lists-with-offsets-over-bytearray base '(0) '((1)) 5)", kErr + "expects a list or bytearray for its fourth argument",
       EvalCase::kErrorContains},
      {"(merge-lists-with-offsets-over-bytearray base '(0) '((1)) nil 1.5)", kErr + "expects an integer for its fifth argument",
       EvalCase::kErrorContains},
      {"(merge-lists-with-offsets-over-bytearray base '(0) '((1)) nil 0)", kErr + "expects a positive offset size", EvalCase::kErrorContains},
      // A map shorter than the index is refused rather than read past its end.
      {"(merge-lists-with-offsets-over-bytearray base '(3) '((1)) '(0 1))",
       kErr + "was given an index past the end of its index map (index 3, map size 2)", EvalCase::kErrorContains},
      // Offsets that overflow 64 bits fail the bounds test instead of wrapping into the array.
      {"(merge-lists-with-offsets-over-bytearray base '(4611686018427387904) '((1)) nil 4)",
       kErr + "tried to write out of bounds (offset 9223372036854775807, bytes 1, max 6)", EvalCase::kErrorContains},
      {"(merge-lists-with-offsets-over-bytearray base '(9223372036854775807) '((1)))",
       kErr + "tried to write out of bounds (offset 9223372036854775807, bytes 1, max 6)", EvalCase::kErrorContains},
  });
}

TEST_F(BufferBuiltinsTest, MergeMultiWriteBuffersJoinsInOrderAndClearsTheFlags) {
  auto batch = [](std::vector<driver::WriteBufferWithProtocol> buffers) {
    auto b = std::make_shared<MultiWriteBufferWithProtocol>();
    b->WriteBuffers = std::move(buffers);
    b->MixesReadAndWriteChunks = true;
    b->NoPreempt = true;
    return parenth::ObjectWithTypeAndValue(std::string(driver::kMultiWriteBufferTag), b);
  };
  auto env = parenth::testing::NewTestEnvironment();
  (void)env->BindLocallyTo(parenth::Intern("a"), batch({{0, {1}}, {2, {2, 2}}}));
  (void)env->BindLocallyTo(parenth::Intern("b"), batch({{8, {3}}}));
  auto r = parenth::ParseAndEvalAllInEnvironment("(merge-multi-write-buffers a b)", env.get());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  auto merged = parenth::ObjectValueAs<MultiWriteBufferWithProtocol>(*r, driver::kMultiWriteBufferTag);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->WriteBuffers.size(), 3u);
  EXPECT_EQ(merged->WriteBuffers[0].Protocol, 0u);
  EXPECT_EQ(merged->WriteBuffers[1].Buffer, (std::vector<std::uint8_t>{2, 2}));
  EXPECT_EQ(merged->WriteBuffers[2].Protocol, 8u);
  EXPECT_FALSE(merged->MixesReadAndWriteChunks);
  EXPECT_FALSE(merged->NoPreempt);

  auto empty = parenth::ParseAndEvalAllInEnvironment("(merge-multi-write-buffers)", env.get());
  ASSERT_TRUE(empty.has_value());
  auto none = parenth::ObjectValueAs<MultiWriteBufferWithProtocol>(*empty, driver::kMultiWriteBufferTag);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->WriteBuffers.empty());
  parenth::testing::RunEvalCases({{"(merge-multi-write-buffers a 5)", "Every argument to merge-multi-write-buffers must be a multi write buffer",
                                   EvalCase::kErrorContains}},
                                 env.get());
}

}  // namespace buffer_builtins_test
}  // namespace core::device::support
