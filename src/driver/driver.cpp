#include "driver/run_state.hpp"
