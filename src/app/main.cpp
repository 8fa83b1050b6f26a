#include "app/main_body.hpp"

int main(int argc, char** argv) { return app::main_body(argc, argv); }
