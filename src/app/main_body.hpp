#pragma once

namespace app {

// The program's main body: logging, panic hook, command line, single instance, event loop.
int main_body(int argc, char** argv);

}  // namespace app
