// Ending the process: helpers throw an exit request that only main catches.
#pragma once

namespace orvex {

/// Carries the exit status up to main.
struct ExitRequest {
  int status;
};

/// Ends the command with `status` (thrown; main turns it into the exit status).
[[noreturn]] void exit_with(int status);

}  // namespace orvex
