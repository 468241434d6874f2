// The core's route tables for tests and benchmarks: every table and gate the core's start-up
// joins, in its order, over handler services that are never called (registering a table calls
// none). Keep it beside the start-up: a table the core joins is joined here too.
#pragma once

#include "core/frontend/frontend.h"

namespace core::frontend::route_testing {

DrevonAPI CoreRouteTables();

}  // namespace core::frontend::route_testing
