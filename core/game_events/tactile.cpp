// The predefined tactile effects: the names handler code gives the effects of the DRV2605 haptic
// driver's ROM library, and their conversion to the library's effect numbers 1 to 123.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "core/game_events/builtins.h"
#include "core/game_events/internal.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"

namespace core::game_events {
namespace {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

// Turns an effect name written in handler code into a number, through a single built-in that
// `DefineTactileFamily` registers. The built-in checks that its argument is a name, lower-cases
// it, requires the prefix below and passes the rest to `PredefinedEffectNumber`, which looks it up
// in a map built from the name list on first use. The position in that list is the only source of
// the numbers, so its order matters as much as its spelling. An argument that is no name is an
// error, while an unknown name gives 0, a number no effect has.
constexpr std::string_view kPredefinedPrefix = "ti_predefined_";

// The effect names after the prefix, in the library's order: effect n is the n-th name.
constexpr std::string_view kPredefinedEffects[] = {
    "strongclick_100", "strongclick_60", "strongclick_30", "sharpclick_100", "sharpclick_60", "sharpclick_30",
    "softbump_100", "softbump_60", "softbump_30", "doubleclick_100", "doubleclick_60", "tripleclick_100",
    "softfuzz_60", "strongbuzz_100", "buzzalert750ms", "buzzalert1000ms", "strongclick1_100", "strongclick2_80",
    "strongclick3_60", "strongclick4_30", "mediumclick1_100", "mediumclick2_80", "mediumclick3_60", "sharptick1_100",
    "sharptick2_80", "sharptick3_60", "shortdoubleclickstrong1_100", "shortdoubleclickstrong2_80",
    "shortdoubleclickstrong3_60", "shortdoubleclickstrong4_30", "shortdoubleclickmedium1_100",
    "shortdoubleclickmedium2_80", "shortdoubleclickmedium3_60", "shortdoublesharptick1_100",
    "shortdoublesharptick2_80", "shortdoublesharptick3_60", "longdoublesharpclickstrong1_100",
    "longdoublesharpclickstrong2_80", "longdoublesharpclickstrong3_60", "longdoublesharpclickstrong4_30",
    "longdoublesharpclickmedium1_100", "longdoublesharpclickmedium2_80", "longdoublesharpclickmedium3_60",
    "longdoublesharptick1_100", "longdoublesharptick2_80", "longdoublesharptick3_60", "buzz1_100", "buzz2_80",
    "buzz3_60", "buzz4_40", "buzz5_20", "pulsingstrong1_100", "pulsingstrong2_60", "pulsingmedium1_100",
    "pulsingmedium2_60", "pulsingsharp1_100", "pulsingsharp2_60", "transitionclick1_100", "transitionclick2_80",
    "transitionclick3_60", "transitionclick4_40", "transitionclick5_20", "transitionclick6_10", "transitionhum1_100",
    "transitionhum2_80", "transitionhum3_60", "transitionhum4_40", "transitionhum5_20", "transitionhum6_10",
    "transitionrampdownlongsmooth1_100to0", "transitionrampdownlongsmooth2_100to0",
    "transitionrampdownmediumsmooth1_100to0", "transitionrampdownmediumsmooth2_100to0",
    "transitionrampdownshortsmooth1_100to0", "transitionrampdownshortsmooth2_100to0",
    "transitionrampdownlongsharp1_100to0", "transitionrampdownlongsharp2_100to0",
    "transitionrampdownmediumsharp1_100to0", "transitionrampdownmediumsharp2_100to0",
    "transitionrampdownshortsharp1_100to0", "transitionrampdownshortsharp2_100to0",
    "transitionrampuplongsmooth1_0to100", "transitionrampuplongsmooth2_0to100",
    "transitionrampupmediumsmooth1_0to100", "transitionrampupmediumsmooth2_0to100",
    "transitionrampupshortsmooth1_0to100", "transitionrampupshortsmooth2_0to100",
    "transitionrampuplongsharp1_0to100", "transitionrampuplongsharp2_0to100", "transitionrampupmediumsharp1_0to100",
    "transitionrampupmediumsharp2_0to100", "transitionrampupshortsharp1_0to100",
    "transitionrampupshortsharp2_0to100", "transitionrampdownlongsmooth1_50to0",
    "transitionrampdownlongsmooth2_50to0", "transitionrampdownmediumsmooth1_50to0",
    "transitionrampdownmediumsmooth2_50to0", "transitionrampdownshortsmooth1_50to0",
    "transitionrampdownshortsmooth2_50to0", "transitionrampdownlongsharp1_50to0",
    "transitionrampdownlongsharp2_50to0", "transitionrampdownmediumsharp1_50to0",
    "transitionrampdownmediumsharp2_50to0", "transitionrampdownshortsharp1_50to0",
    "transitionrampdownshortsharp2_50to0", "transitionrampuplongsmooth1_0to50", "transitionrampuplongsmooth2_0to50",
    "transitionrampupmediumsmooth1_0to50", "transitionrampupmediumsmooth2_0to50",
    "transitionrampupshortsmooth1_0to50", "transitionrampupshortsmooth2_0to50", "transitionrampuplongsharp1_0to50",
    "transitionrampuplongsharp2_0to50", "transitionrampupmediumsharp1_0to50", "transitionrampupmediumsharp2_0to50",
    "transitionrampupshortsharp1_0to50", "transitionrampupshortsharp2_0to50", "longbuzzforprogrammaticstopping_100",
    "smoothhum1nokickorbrakepulse_50", "smoothhum2nokickorbrakepulse_40", "smoothhum3nokickorbrakepulse_30",
    "smoothhum4nokickorbrakepulse_20", "smoothhum5nokickorbrakepulse_10",
};
// A name dropped or added by mistake would shift the number of every name after it: without
// "strongclick_60", "strongclick_30" would become 2 instead of 3. The count catches that, but two
// names swapped still compile and exchange their numbers.
static_assert(std::size(kPredefinedEffects) == 123);

// Effect number of a name after the prefix; 0 for a name outside the library.
std::int64_t PredefinedEffectNumber(std::string_view name) {
  // Built once, by the first caller; C++ makes other tasks arriving meanwhile wait for the
  // finished map, which is only read afterwards, so lookups need no lock. It is never freed, so a
  // lookup during process exit still finds it.
  static const auto* table = [] {
    // The keys are views into the string literals of the list, which live as long as the program,
    // so no name is copied.
    auto* t = new std::map<std::string_view, std::int64_t, std::less<>>();
    // Indexes start at 0 and effects at 1: "strongclick_100" at index 0 is effect 1,
    // "sharpclick_100" at index 3 is 4, and the last name at index 122 is 123. A name listed twice
    // would keep its later number.
    for (std::size_t i = 0; i < std::size(kPredefinedEffects); ++i) (*t)[kPredefinedEffects[i]] = static_cast<std::int64_t>(i) + 1;
    return t;
  }();
  auto it = table->find(name);
  return it != table->end() ? it->second : 0;
}

base::Result<DataPtr> PredefinedFunctionValueFromName(Data* args, SymbolTableFrame* env) {
  Data* name = parenth::Car(args);
  // Only this case fails the call; any string or symbol gets a number back, if only 0.
  if (!detail::IsNameArg(name)) {
    return detail::Fail(base::Sprintf("ti-predefined-function-value-from-name requires name to be a string or symbol, but it was %s",
                                      parenth::String(name)),
                        env);
  }
  // A symbol's colon stays part of its name.
  const std::string text = base::strings::ToLower(parenth::StringValue(name));
  // The text is lower case by now, as are the prefix and the list, so
  // "TI_Predefined_SharpClick_100" is found as effect 4. The prefix must stand at the very start:
  // a leading space or colon leads to the 0 below.
  if (!text.starts_with(kPredefinedPrefix)) {
    // Printed on standard output, not logged. The hub copies that output into its log line by
    // line, so the game's text is escaped there: it cannot end the line or forge the next.
    const std::string line = base::Sprintf("ti-predef-to-name, name: %s, final value 0 because no prefix\n",
                                           base::EscapeLogText(base::strings::Excerpt(text)));
    // Written by length rather than as a format string, so a percent sign in the game's text is
    // plain text.
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Standard output is usually block-buffered when it goes to a pipe; without the flush the line
    // could reach its reader much later.
    std::fflush(stdout);
    return parenth::IntegerWithValue(0);
  }
  // Here a name the list lacks, or nothing at all after the prefix, also gives 0, but without the
  // printed line. The view points into `text`, which outlives the lookup.
  return parenth::IntegerWithValue(PredefinedEffectNumber(std::string_view(text).substr(kPredefinedPrefix.size())));
}

}  // namespace

// The conversion function is local to this file, so this registration is the only way to it from
// outside. The name given here is repeated in the function's error text; change both together.
void detail::DefineTactileFamily() {
  DefineEventBuiltin("ti-predefined-function-value-from-name", {"1", false, PredefinedFunctionValueFromName});
}

}  // namespace core::game_events
