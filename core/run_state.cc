/*
 * Holds the run state; zeroing it does not close an archive handle left open.
 */
#include "core/run_state.h"

#include <cstring>

RunState run_state;

void reset_run_state() { std::memset(&run_state, 0, sizeof run_state); }
