// The one-line progress display of create: files and bytes done of the total, the rate so far,
// and the time left at that rate, redrawn in place on a terminal.
#pragma once

#include <chrono>
#include <string>

#include "packer/create_job.h"

namespace packer {

// "12/130 files  45.2/194.0 MB  38.1 MB/s  0:04 left" after `seconds` of work (MB is 10^6
// bytes). The rate and the time left are shown once there is a rate to go by.
std::string progress_text(const CreateProgress& progress, double seconds);

// The progress line on standard error, a terminal: redrawn in place at most ten times a second
// (the last step always), and wiped when the job ends, so that what follows starts on a clean
// line.
class ProgressLine {
 public:
  ProgressLine() = default;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  void show(const CreateProgress& progress);
  // Wipes the line for a message of its own; the next step draws it again below.
  void make_room();

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_;
  bool shown_ = false;
};

}  // namespace packer
