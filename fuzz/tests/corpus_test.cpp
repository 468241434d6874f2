// Every input of one fuzz target's regression corpus (fuzz/corpus/<target>/: its seeds and each
// input that once found a fault), fed through the target's entry function in the normal build,
// so that a fault found once and fixed fails the tests if it comes back. Built once per target,
// with the target's source; KV_FUZZ_CORPUS names its corpus folder, KV_FUZZ_SUITE the test
// suite (FuzzCorpusParenthEval for parenth_eval).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Defined by the targets that set up the process first.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fuzz_corpus_test {

namespace fs = std::filesystem;

TEST(KV_FUZZ_SUITE, EveryInputRunsThroughTheTarget) {
  std::vector<fs::path> inputs;
  for (const auto& e : fs::recursive_directory_iterator(KV_FUZZ_CORPUS)) {
    if (e.is_regular_file()) inputs.push_back(e.path());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no corpus in " << KV_FUZZ_CORPUS;
  // Read through a volatile pointer: where the target defines it the compiler knows it is there.
  int (*volatile initialize)(int*, char***) = LLVMFuzzerInitialize;
  if (initialize != nullptr) {
    int argc = 1;
    char name[] = "corpus_test";
    char* args[] = {name, nullptr};
    char** argv = args;
    ASSERT_EQ(initialize(&argc, &argv), 0);
  }
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    std::ifstream in(input, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // In a buffer of its own size, as the fuzzer gives it, so that reads past its end are caught
    // by the sanitizer builds.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    // The entry answers 0 for an input it took, -1 for one it refuses to keep in a corpus.
    const int answer = LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    EXPECT_TRUE(answer == 0 || answer == -1) << answer;
  }
}

}  // namespace fuzz_corpus_test
