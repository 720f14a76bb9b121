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

// A word that begins with "--" is the host's own; none of the system's option words does.
bool is_host_word(const char* word) { return word[0] == '-' && word[1] == '-'; }

// A word that begins with '/' and holds a second '/' is a host path, not an option word.
bool is_option_word(const char* word) {
  return (word[0] == '/' || word[0] == '-') && !platform_is_host_path_word(word) &&
         !is_host_word(word);
}

enum class HostWord { kHelp, kVersion, kList, kTest, kTarget, kQuiet, kNoOverwrite, kNoRun, kKeep };

struct HostWordName {
  const char* word;
  HostWord meaning;
};

constexpr HostWordName kHostWords[] = {
    {"--help", HostWord::kHelp},
    {"--version", HostWord::kVersion},
    {"--list", HostWord::kList},
    {"--test", HostWord::kTest},
    {"--target", HostWord::kTarget},
    {"--quiet", HostWord::kQuiet},
    {"--no-overwrite", HostWord::kNoOverwrite},
    {"--no-run", HostWord::kNoRun},
    {"--keep", HostWord::kKeep},
};

const HostWordName* find_host_word(const char* word) {
  for (const HostWordName& known : kHostWords) {
    if (std::strcmp(word, known.word) == 0) return &known;
  }
  return nullptr;
}

// Whether the word at index i is the directory of a --target word before it. The words are read
// from the left, so "--target --target" names the directory "--target".
bool is_target_argument(int argc, char** argv, int i) {
  bool argument = false;
  for (int j = 1; j < i && j < argc; ++j) {
    argument = !argument && std::strcmp(argv[j], "--target") == 0;
  }
  return argument;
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

// Presets the target for a run that writes nothing: every plain word is then a pattern.
void preset_target_for_reading() { std::strcpy(run_state.target_directory, ".\\"); }

// The undo word of the archive's setup command, beside the undo words of its stored options: a
// letter that names no option of the system.
constexpr char kNoRunLetter = 'R';

// The option words, in the order they are tested; the first test that holds decides:
// "-" and an undoable letter withdraws it, and -R the setup command; "/?", "-?" and any word
// whose second character is H show the usage text; otherwise "/" or "-" and one option letter
// sets it (so -I is /I). Anything else is ignored, without a message.
void apply_option_word(const char* word) {
  const char* rest = word + 1;
  bool one_letter = rest[0] != '\0' && rest[1] == '\0';
  const OptionLetter* option = one_letter ? find_option_letter(rest[0]) : nullptr;
  if (word[0] == '-' && option != nullptr && option->undoable) {
    run_state.undo_mask |= option->bits;
  } else if (word[0] == '-' && one_letter && fold_letter(rest[0]) == kNoRunLetter) {
    run_state.no_setup_command = true;
  } else if ((one_letter && rest[0] == '?') || fold_letter(rest[0]) == 'H') {
    show_usage();
  } else if (option != nullptr) {
    run_state.options |= option->bits;
    if (option->bits == OPT_INFO) preset_target_for_reading();
  }
}

// Applies the host word at index i and returns how many words after it it took (the directory of
// --target, into *target_argument). An unknown word is named and the usage text follows.
int apply_host_word(int argc, char** argv, int i, const char** target_argument) {
  const HostWordName* known = find_host_word(argv[i]);
  if (known == nullptr) {
    std::printf("Unknown word ");
    print_shown(argv[i]);
    std::printf(".\n");
    show_usage();
  }
  switch (known->meaning) {
    case HostWord::kHelp:
      show_usage();
    case HostWord::kVersion:  // the run answers it before the command line is read
      break;
    case HostWord::kList:
      run_state.options |= OPT_INFO;
      preset_target_for_reading();
      break;
    case HostWord::kTest:
      run_state.test_only = true;
      preset_target_for_reading();
      break;
    case HostWord::kTarget:
      if (i + 1 >= argc) {
        std::printf("The word --target needs a directory after it.\n");
        show_usage();
      }
      *target_argument = argv[i + 1];
      return 1;
    case HostWord::kQuiet:
      run_state.options |= OPT_QUIET;
      break;
    case HostWord::kNoOverwrite:
      run_state.keep_existing = true;
      break;
    case HostWord::kNoRun:
      run_state.no_setup_command = true;
      break;
    case HostWord::kKeep:
      run_state.keep_temporary_target = true;
      break;
  }
  return 0;
}

void set_target(const char* word) {
  char form[kAbsolutePathSize];
  set_target_directory(target_word(word, form), run_state.target_directory);
}

}  // namespace

bool asks_for_listing(const char* word) {
  if (std::strcmp(word, "--list") == 0 || std::strcmp(word, "--test") == 0) return true;
  if (!is_option_word(word) || word[1] == '\0' || word[2] != '\0') return false;
  const OptionLetter* option = find_option_letter(word[1]);
  return option != nullptr && option->bits == OPT_INFO;
}

bool asks_for_version(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 && !is_target_argument(argc, argv, i)) return true;
  }
  return false;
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
  // The host's own words, after the system's text.
  std::printf("\n\n On this host also:\n");
  std::printf(" --target DIR   - The destination, as a word of its own\n");
  std::printf(" --list         - Show file information, as /I\n");
  std::printf(" --test         - Decode and check every file, writing nothing\n");
  std::printf(" --quiet        - Quiet, as /Q\n");
  std::printf(" --no-overwrite - Keep every file that exists\n");
  std::printf(" --no-run, -R   - Do not run the archive's setup command\n");
  std::printf(" --keep         - Keep the temporary directory of a setup command\n");
  std::printf(" --version      - Show the version\n");
  std::printf(" --help         - Show this text\n");
  DosExit(kUsageStatus);
}

void parse_command_line(int argc, char** argv) {
  run_state.archive_path = platform_own_path();
  const char* target_argument = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (is_host_word(argv[i])) {
      i += apply_host_word(argc, argv, i, &target_argument);
    } else if (is_option_word(argv[i])) {
      apply_option_word(argv[i]);
    }
  }
  if (target_argument != nullptr && run_state.target_directory[0] == '\0') {
    set_target(target_argument);
  }
  size_t patterns = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--target") == 0) {
      ++i;
      continue;
    }
    if (is_host_word(argv[i]) || is_option_word(argv[i])) continue;
    if (run_state.target_directory[0] != '\0') {
      if (patterns + 1 >= kSelectionSlots) {
        fatal_message(kMsgTooManyPatterns, static_cast<int>(kSelectionSlots - 1));
      }
      run_state.selection_list[patterns++] = argv[i];
      run_state.selection_list[patterns] = nullptr;
    } else {
      set_target(argv[i]);
    }
  }
}
