#include "test_env.hpp"
