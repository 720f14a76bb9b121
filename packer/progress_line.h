// The one-line progress display of create: files and bytes done of the total, the rate so far,
// and the time left at that rate.
#pragma once

#include <string>

#include "packer/create_job.h"

namespace packer {

// "12/130 files  45.2/194.0 MB  38.1 MB/s  0:04 left" after `seconds` of work (MB is 10^6
// bytes). The rate and the time left are shown once there is a rate to go by.
std::string progress_text(const CreateProgress& progress, double seconds);

}  // namespace packer
