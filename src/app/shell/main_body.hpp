#pragma once

namespace app::shell {

// The program's main body: logging, panic hook, command line, single instance, event loop.
// Returns the exit status of a normal return; some paths end the process themselves.
int main_body(int argc, char** argv);

}  // namespace app::shell
