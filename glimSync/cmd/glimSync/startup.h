// The lighting service's start-up sequence: builds, wires and starts the program's services in
// order, pushing their shutdown callbacks on the stack, and returns once the API has stopped
// serving.
#pragma once

#include <memory>

#include "shared/shutdown/shutdown.h"

namespace glimSync::cmd {

// Throws on a failure that stops start-up (the entry's panic protection reports it). Returns
// the status the process ends with: 1 when the API's port could not be opened, else 0.
int Startup(int argc, const char* const* argv, const std::shared_ptr<shutdown::shutdownStack>& stack);

// The exit action's part: closes the store's database if start-up opened it (waiting for a
// statement still running); safe from any task, any number of times.
void CloseDatabase();

}  // namespace glimSync::cmd
