#pragma once

#include <cstdio>
#include <cstdlib>

// A property of the code under test that an input broke: the fuzzer records the input.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}
