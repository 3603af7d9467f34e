// Test-only commands: an echo of every argument type (inline and as a task), a bytes echo, a no-op,
// a counter of how many test bodies ran (to show refused calls run nothing), and an event emitter.
#pragma once
#include <string_view>

#include "dispatch/dispatch.hpp"

namespace hx::test {

// The table text of the test-only commands.
std::string_view test_command_table();
void register_test_commands(Commands& commands);

}  // namespace hx::test
