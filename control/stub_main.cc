// The stub's start-up: the platform is set up for the running executable, then the run begins.
#include "control/run_sequence.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
  int rc = platform_start(nullptr);
  if (rc != 0) return rc;
  run_extractor(argc, argv);
}
