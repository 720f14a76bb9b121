#include "control/command_line.h"

#include <cstdio>
#include <cstring>

#include "core/fatal.h"
#include "core/run_state.h"
#include "core/shown_text.h"
#include "extract/target_directory.h"
#include "platform/doscalls.h"
#include "platform/letter_case.h"
#include "platform/startup.h"

namespace {

// A word that begins with '/' and holds a second '/' is a host path, not an option word.
bool is_option_word(const char* word) {
  return (word[0] == '/' || word[0] == '-') && !platform_is_host_path_word(word);
}

// The target word in the form the target rules take: a host path word becomes the drive form
// of the drive that holds it (into form), any other word stays as it is. A host path that no
// mapped drive holds, or whose drive form is longer than a target can be, ends the run with
// message 7.
const char* target_word(const char* word, char* form) {
  if (!platform_is_host_path_word(word)) return word;
  if (!platform_drive_form_of_host_path(word, form, kAbsolutePathSize)) {
    fatal_message(kMsgInvalidTarget, word);
  }
  return form;
}

// The option words, in the order they are tested; the first test that holds decides:
// "-" and an undoable letter withdraws it; "/?", "-?" and any word whose second character is H
// show the usage text; otherwise "/" or "-" and one option letter sets it (so -I is /I).
// Anything else is ignored, without a message.
void apply_option_word(const char* word) {
  const char* rest = word + 1;
  bool one_letter = rest[0] != '\0' && rest[1] == '\0';
  const OptionLetter* option = one_letter ? find_option_letter(rest[0]) : nullptr;
  if (word[0] == '-' && option != nullptr && option->undoable) {
    run_state.undo_mask |= option->bits;
  } else if ((one_letter && rest[0] == '?') || fold_letter(rest[0]) == 'H') {
    show_usage();
  } else if (option != nullptr) {
    run_state.options |= option->bits;
    if (option->bits == OPT_INFO) std::strcpy(run_state.target_directory, ".\\");
  }
}

}  // namespace

bool asks_for_listing(const char* word) {
  if (!is_option_word(word) || word[1] == '\0' || word[2] != '\0') return false;
  const OptionLetter* option = find_option_letter(word[1]);
  return option != nullptr && option->bits == OPT_INFO;
}

void show_usage() {
  const char* path = platform_own_path();
  const char* backslash = std::strrchr(path, '\\');
  print_shown(backslash ? backslash + 1 : path);
  std::printf(":");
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
      char form[kAbsolutePathSize];
      set_target_directory(target_word(argv[i], form), run_state.target_directory);
    }
  }
  if (run_state.target_directory[0] == '\0' && !(run_state.options & OPT_INFO)) show_usage();
}
