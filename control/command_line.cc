#include "control/command_line.h"

#include <cstdio>
#include <cstring>

#include "control/fatal.h"
#include "control/run_state.h"
#include "extract/target_directory.h"
#include "platform/doscalls.h"
#include "platform/startup.h"

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares with a to z folded to A to Z only.
bool equals_folded(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (upper(*a) != upper(*b)) return false;
  }
  return *a == *b;
}

bool is_option_word(const char* word) { return word[0] == '/' || word[0] == '-'; }

// The option words, in the order they are tested; the first test that holds decides.
void apply_option_word(const char* word) {
  const char* rest = word + 1;
  if (equals_folded(word, "-Q")) {
    run_state.undo_mask |= OPT_QUIET;
  } else if (equals_folded(word, "-D")) {
    run_state.undo_mask |= OPT_DIRS;
  } else if (equals_folded(word, "-P")) {
    run_state.undo_mask |= OPT_DIRS | OPT_ABSOLUTE;
  } else if (equals_folded(word, "-V")) {
    run_state.undo_mask |= OPT_VOLUME;
  } else if (equals_folded(rest, "?") || upper(rest[0]) == 'H') {
    show_usage();
  } else if (equals_folded(rest, "Q")) {
    run_state.options |= OPT_QUIET;
  } else if (equals_folded(rest, "D")) {
    run_state.options |= OPT_DIRS;
  } else if (equals_folded(rest, "P")) {
    run_state.options |= OPT_DIRS | OPT_ABSOLUTE;
  } else if (equals_folded(rest, "V")) {
    run_state.options |= OPT_VOLUME;
  } else if (equals_folded(rest, "I")) {
    run_state.options |= OPT_INFO;
    std::strcpy(run_state.target_directory, ".\\");
  }
  // Anything else is ignored, without a message.
}

}  // namespace

void show_usage() {
  const char* path = platform_own_path();
  const char* backslash = std::strrchr(path, '\\');
  std::printf("%s:", backslash ? backslash + 1 : path);
  std::printf(" [d:]outpath [/Q] [/D] [/P] [/V] [/I] [-D] [-P] [-V] [-Q]\n\n");
  std::printf(" outpath - The destination for the files\n");
  std::printf(" /Q      - Quiet\n");
  std::printf(" /D      - Create relative directories\n");
  std::printf(" /P      - Create absolute directories\n");
  std::printf(" /V      - Create volume label\n");
  std::printf(" /I      - Show file information\n\n");
  std::printf(" Undo parms passed from WQ4ZIP:\n");
  std::printf(" -Q      - Quiet\n");
  std::printf(" -D      - Create relative directories\n");
  std::printf(" -P      - Create absolute directories\n");
  std::printf(" -V      - Create volume label");
  DosExit(kUsageStatus);
}

void parse_command_line(int argc, char** argv) {
  if (argc < 2) show_usage();
  run_state.archive_path = platform_own_path();
  for (int i = 1; i < argc; ++i) {
    if (is_option_word(argv[i])) apply_option_word(argv[i]);
  }
  size_t patterns = 0;
  for (int i = 1; i < argc; ++i) {
    if (is_option_word(argv[i])) continue;
    if (run_state.target_directory[0] != '\0') {
      if (patterns + 1 >= kSelectionSlots) {
        fatal_message(kMsgTooManyPatterns, static_cast<int>(kSelectionSlots - 1));
      }
      run_state.selection_list[patterns++] = argv[i];
      run_state.selection_list[patterns] = nullptr;
    } else {
      set_target_directory(argv[i], run_state.target_directory);
    }
  }
  if (run_state.target_directory[0] == '\0' && !(run_state.options & OPT_INFO)) show_usage();
}
