// Fuzz target: the JSON bridges, both families, there and back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parenth/json.h"
#include "parenth/parenth.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  parenth::InitLisp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto alist = parenth::JsonStringToLisp(text)) {
    const std::string back = parenth::LispToJsonString(*alist);
    (void)parenth::String(*alist);
    (void)parenth::JsonStringToLisp(back);
  }
  if (auto framed = parenth::JsonStringToLispWithFrames(text)) {
    const std::string back = parenth::LispWithFramesToJsonString(*framed);
    (void)parenth::String(*framed);
    (void)parenth::JsonStringToLispWithFrames(back);
    // Across the families: frames written as association lists and the other way round.
    (void)parenth::LispToJsonString(*framed);
  }
  return 0;
}
