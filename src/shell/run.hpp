#pragma once

namespace shell {

// The program: assembles the application and runs its event loop on the main thread. Does not
// return; the process ends with the code given to exit_application, or at once on a fatal
// failure.
[[noreturn]] void run();

}  // namespace shell
