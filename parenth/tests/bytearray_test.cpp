// Byte-array built-ins, run as Lisp text through the evaluator.
#include <gtest/gtest.h>

#include "parenth/testing.h"

namespace parenth {
namespace bytearray_test {

using testing::EvalCase;
using testing::RunEvalCases;

// A list element that is itself a byte array is spliced into the result, so (list [1 2] 3 [])
// gives [1 2 3] and the empty array adds nothing. Numbers must lie in 0 to 255; 256 and -1 fail as
// out-of-range values, while 1.0 fails with a different message because of its type.
TEST(ByteArrayTest, ConversionFromAndToLists) {
  // An empty list and nil give the same error, yet the reverse conversion of [] succeeds and gives
  // (). The text expected for 1.0 stops at 0x, so the digits that follow do not affect the match.
  RunEvalCases({
      {"(list->bytearray (list 0 255))", "[0 255]"},
      {"(list-to-bytearray (list [1 2] 3 []))", "[1 2 3]"},
      {"(list->bytearray (list 256))", "Byte arrays can only contain bytes, but found 256.", EvalCase::kErrorContains},
      {"(list->bytearray (list 1 -1))", "Byte arrays can only contain bytes, but found -1.", EvalCase::kErrorContains},
      {"(list->bytearray (list 1.0))", "Byte arrays can only contain numbers, but found &{5 0x", EvalCase::kErrorContains},
      {"(list->bytearray (list))", "Argument to list->bytes can not be nil.", EvalCase::kErrorContains},
      {"(list->bytearray nil)", "Argument to list->bytes can not be nil.", EvalCase::kErrorContains},
      {"(list->bytearray 5)", "Argument to list->bytes must be a list.", EvalCase::kErrorContains},
      {"(bytearray->list [7 8])", "(7 8)"},
      {"(bytearray-to-list [])", "()"},
      {"(bytearray->list (list 7 8))", "Bytearray object should return []byte but returned .", EvalCase::kErrorContains},
  });
}

// Defining c from b binds the same array rather than a copy. That makes c the witness:
// replace-byte leaves b at [1 2 3], whereas replace-byte! on b shows up in c as [9 2 3]. An index
// equal to the length is already out of range, and a negative index has its own message.
TEST(ByteArrayTest, ReplaceAndExtractByte) {
  // These cases share definitions and build on each other's changes, so their order matters.
  RunEvalCases({
      {"(define b [1 2 3])", "[1 2 3]"},
      {"(define c b)", "[1 2 3]"},
      {"(replace-byte b 0 9)", "[9 2 3]"},
      {"b", "[1 2 3]"},
      {"(replace-byte! b 0 9)", "[9 2 3]"},
      {"c", "[9 2 3]"},
      {"(replace-byte b 3 0)", "replace-byte index was out of range. Was 3 but bytearray has length of 3.",
       EvalCase::kErrorContains},
      {"(replace-byte! b -1 0)", "replace-byte index was out of range: -1.", EvalCase::kErrorContains},
      {"(replace-byte b 0 300)", "replace-byte value was not a byte. Was 300.", EvalCase::kErrorContains},
      {"(replace-byte b 0 -1)", "replace-byte value was not a byte. Was -1.", EvalCase::kErrorContains},
      {"(replace-byte b 1.0 0)", "Bytearray index should be an integer.", EvalCase::kErrorContains},
      {"(replace-byte b 0 1.0)", "Bytearray value should be an integer.", EvalCase::kErrorContains},
      {"(replace-byte! 5 0 1)", "replace-byte expects a bytearray as it's first argument but received .",
       EvalCase::kErrorContains},
      {"c", "[9 2 3]"},  // nothing changed by the failures
      {"(extract-byte [5 6] 1)", "6"},
      {"(extract-byte [5 6] 2)", "extract-byte index was out of range. Was 2 but bytearray has length of 2.",
       EvalCase::kErrorContains},
      {"(extract-byte [5 6] -1)", "extract-byte index was out of range: -1.", EvalCase::kErrorContains},
      {"(extract-byte [5 6] 1.0)", "Bytearray index should be a number.", EvalCase::kErrorContains},
      {"(extract-byte 5 0)", "Bytearray object should return []byte but returned .", EvalCase::kErrorContains},
  });
}

// One list after the target is unpacked, but a list among several arguments is rejected, while
// byte arrays are spliced in both forms. Passing nothing to append gives the same error as
// converting an empty list. The in-place form must keep the array's identity even as it grows from
// 3 to 4 bytes, since c has to see the new length.
TEST(ByteArrayTest, AppendBytes) {
  // The last case appends b to itself: the 4 bytes present at the start are added once, giving 8,
  // so growing the target must not feed the source.
  RunEvalCases({
      {"(append-bytes [1] 2)", "[1 2]"},
      {"(append-bytes [1] [2 3])", "[1 2 3]"},
      {"(append-bytes [1] (list 2 3))", "[1 2 3]"},
      {"(append-bytes [1] 2 3 [4])", "[1 2 3 4]"},
      {"(append-bytes [1] (list 2) 3)", "Byte arrays can only contain numbers, but found", EvalCase::kErrorContains},
      {"(append-bytes [1])", "Argument to list->bytes can not be nil.", EvalCase::kErrorContains},
      {"(append-bytes [1] nil)", "Argument to list->bytes can not be nil.", EvalCase::kErrorContains},
      {"(append-bytes 1 2)", "append-bytes extects first argument to be a bytearray, but was .", EvalCase::kErrorContains},
      {"(define b [1 2 3])", "[1 2 3]"},
      {"(define c b)", "[1 2 3]"},
      {"(append-bytes b 4)", "[1 2 3 4]"},
      {"c", "[1 2 3]"},
      {"(append-bytes! b 4)", "[1 2 3 4]"},
      {"c", "[1 2 3 4]"},
      {"(append-bytes! b b)", "[1 2 3 4 1 2 3 4]"},
  });
}

// The arguments are a start index and a count, so 1 and 2 select [2 3]. A count of 0 is allowed,
// but the start must still be inside the array, which is why 4 and 0 fail for length 4.
TEST(ByteArrayTest, ExtractBytes) {
  // The final index is start + count - 1, so 2 and 3 give 4. With the largest 64-bit count the sum
  // would be one past the signed maximum; the error must still appear, with the maximum as the
  // reported index, instead of a wrapped negative number.
  RunEvalCases({
      {"(extract-bytes [1 2 3 4] 1 2)", "[2 3]"},
      {"(extract-bytes [1 2 3 4] 1 0)", "[]"},
      {"(extract-bytes [1 2 3 4] 0 4)", "[1 2 3 4]"},
      {"(extract-bytes [1 2 3 4] 4 0)", "extract-bytes index was out of range. Was 4 but bytearray has length of 4.",
       EvalCase::kErrorContains},
      {"(extract-bytes [1 2 3 4] -1 1)", "extract-bytes index was out of range. Was -1 but bytearray has length of 4.",
       EvalCase::kErrorContains},
      {"(extract-bytes [1 2 3 4] 2 3)",
       "extract-bytes final index was out of range.  Was 4 but bytearray has length of 4.", EvalCase::kErrorContains},
      {"(extract-bytes [1 2 3 4] 2 9223372036854775807)",
       "extract-bytes final index was out of range.  Was 9223372036854775807 but bytearray has length of 4.",
       EvalCase::kErrorContains},
      {"(extract-bytes [1 2 3 4] 1 2.0)", "Number to extract must be a number, but was Float.", EvalCase::kErrorContains},
      {"(extract-bytes [1 2 3 4] 1 -1)", "Number to extract can not be negative.", EvalCase::kErrorContains},
      {"(extract-bytes [1 2] 0.0 1)", "Bytearray index should be a number.", EvalCase::kErrorContains},
  });
}

}  // namespace bytearray_test
}  // namespace parenth
