// The run: from the banner to the exit, in a fixed order, reading the archive once.
#pragma once

// Runs the extractor with the argument words (the first is the program's own name) and ends the
// program with the run's exit status: 0 when every entry was handled, a message number after a
// failure, 1 when the first entry cannot be reached, 1003 after the usage text.
[[noreturn]] void run_extractor(int argc, char** argv);
