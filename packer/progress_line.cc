/*
 * Formats the progress of create and draws it on standard error. show limits how often it draws,
 * passes the time since construction to progress_text and overwrites the line in place; the
 * destructor wipes what was drawn.
 */
#include "packer/progress_line.h"

#include <cstdio>

namespace packer {

std::string progress_text(const CreateProgress& progress, double seconds) {
  char text[160];
  const double done_mb = static_cast<double>(progress.bytes_done) / 1e6;
  const double total_mb = static_cast<double>(progress.bytes_total) / 1e6;
  int length =
      std::snprintf(text, sizeof text, "%llu/%llu files  %.1f/%.1f MB",
                    static_cast<unsigned long long>(progress.files_done),
                    static_cast<unsigned long long>(progress.files_total), done_mb, total_mb);
  std::string line(text, static_cast<size_t>(length));
  // Without bytes done the rate would be zero and the division below would have no finite result;
  // very short times give no useful rate.
  if (seconds > 0.05 && progress.bytes_done > 0) {
    const double rate = done_mb / seconds;
    const double left_seconds =
        static_cast<double>(progress.bytes_total - progress.bytes_done) / 1e6 / rate;
    // Adding 0.5 rounds to the nearest second: 149 MB at 45 MB/s is 3.31 s, shown as 0:03.
    const auto left = static_cast<unsigned long long>(left_seconds + 0.5);
    length = std::snprintf(text, sizeof text, "  %.1f MB/s  %llu:%02llu left", rate, left / 60,
                           left % 60);
    line.append(text, static_cast<size_t>(length));
  }
  return line;
}

ProgressLine::~ProgressLine() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

void ProgressLine::show(const CreateProgress& progress) {
  const auto now = std::chrono::steady_clock::now();
  const bool last = progress.files_done == progress.files_total;
  // The first and the last step skip the time limit, so the line appears at once and ends on the
  // full counts.
  if (shown_ && !last && now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Erasing to the line's end removes the tail of a longer text drawn before.
  std::fprintf(stderr, "\r%s\033[K", progress_text(progress, seconds).c_str());
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::make_room() { std::fputs("\r\033[K", stderr); }

}  // namespace packer
