/*
 * Turns the words of the create command into a CreateRequest and runs the job with it.
 * define_create binds the options to a CreateWords, which the parser fills; run_create then has
 * check_create refuse bad words, prepares the signing, reads the path list, hangs its callbacks on
 * the request and calls create_self_extractor. Refused words give kBadUsage; a missing stub, an
 * unreadable list or a failed job gives kFailure. The callbacks refer to locals of run_create, so
 * the request must not outlive that call.
 */
#include "packer/create_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "archive/extension_block.h"
#include "packer/command_status.h"
#include "packer/create_job.h"
#include "packer/options_and_label.h"
#include "packer/pack_stream.h"
#include "packer/path_filter.h"
#include "packer/printable_text.h"
#include "packer/progress_line.h"
#include "packer/stored_name.h"
#include "packer/stub_lookup.h"

namespace packer {

namespace {

// The architecture whose stub create copies: --arch, else this machine's own.
std::string chosen_arch(const CreateWords& words) {
  return words.arch.empty() ? own_architecture() : words.arch;
}

// An option that may be given again and again, one value each time.
CLI::Option* repeatable(CLI::Option* option) {
  // Without allow_extra_args(false) a vector option goes on taking words: in "--exclude '*.o' OUT
  // SRC" it would swallow OUT and SRC as patterns too.
  return option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
}

// The encoder's effort from --level and -1, -6, -9; when more than one is given they must name
// the same level.
int check_level(const CLI::App& create, const CreateWords& words, ImplodeEffort* effort) {
  struct Level {
    const char* name;
    const char* flag;
    ImplodeEffort effort;
  };
  // One row per level, so that two words agree when they lead to the same row address. The flag
  // strings must match the names in define_create, since count looks the options up by them.
  static constexpr Level kLevels[] = {{"fast", "-1", ImplodeEffort::kFast},
                                      {"default", "-6", ImplodeEffort::kDefault},
                                      {"best", "-9", ImplodeEffort::kBest}};
  const Level* chosen = nullptr;
  std::string chosen_by;  // the word that chose it
  if (create.count("--level") > 0) {
    for (const Level& level : kLevels) {
      if (words.level == level.name) chosen = &level;
    }
    if (chosen == nullptr) {
      return bad_value("--level", words.level, "use fast, default or best (or -1, -6, -9)");
    }
    chosen_by = std::string("--level ") + chosen->name;
  }
  // Goes in table order, not that of the command line: "-1 -9" and "-9 -1" are both refused with
  // "-1 and -9 disagree". "--level best -9" passes, as both choose the same row.
  for (const Level& level : kLevels) {
    if (create.count(level.flag) == 0) continue;
    if (chosen != nullptr && chosen != &level) {
      return usage_error(chosen_by + " and " + level.flag + " disagree: give one level");
    }
    chosen = &level;
    chosen_by = level.flag;
  }
  // With no level given, *effort keeps the value the caller put there.
  if (chosen != nullptr) *effort = chosen->effort;
  return 0;
}

// The paths of --files-from: a file, or standard input for "-".
bool read_path_list(const std::string& from, bool nul_separated, std::vector<std::string>* paths,
                    std::string* error) {
  FILE* file = from == "-" ? stdin : std::fopen(from.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open --files-from " + shown(from) + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart. errno
  // is saved next because fclose may change it.
  bool failed = std::ferror(file) != 0;
  int error_number = errno;
  // Standard input was not opened here, so it is left open.
  if (file != stdin) std::fclose(file);
  if (failed) {
    *error = "cannot read --files-from " + shown(from) + ": " + std::strerror(error_number);
    return false;
  }
  *paths = split_path_list(text, nul_separated);
  return true;
}

// Checks create's words into a request; 0, or the usage error's status.
int check_create(const CLI::App& create, const CreateWords& words, CreateRequest* request) {
  // The first refusal ends the checks, so after a nonzero status *request may be half filled and
  // must not be used.
  if (create.count("--base") > 0) {
    std::string base;
    NameResult result = base_from_text(words.base, &base);
    if (result != NameResult::kOk) {
      return bad_value("--base", words.base, describe(result));
    }
    request->base = base;
  }
  // Runs without --options too: words.options starts as "D", so the default passes through the
  // same parser.
  if (!parse_option_letters(words.options, &request->stored_options)) {
    return bad_value("--options", words.options, "use the letters Q, D, P, V and I");
  }
  switch (check_label(words.label)) {
    case LabelResult::kOk:
      break;
    case LabelResult::kTooLong:
      return usage_error("--label: at most 24 characters");
    case LabelResult::kControlCharacter:
      return usage_error("--label: no control characters");
  }
  request->label = words.label;
  if (words.literals.empty() || words.literals == "auto") {
    request->literals = LiteralChoice::kAuto;
  } else if (words.literals == "binary") {
    request->literals = LiteralChoice::kBinary;
  } else if (words.literals == "text") {
    request->literals = LiteralChoice::kText;
  } else {
    return bad_value("--literals", words.literals, "use binary, text or auto");
  }
  if (create.count("--window") > 0) {
    char* end = nullptr;
    // strtoul stops at the first character it cannot use, so the word was a number to its end when
    // *end is the NUL. "4096k" stops at k and gives 0 bits, as an empty word does, and both are
    // refused.
    unsigned long window = std::strtoul(words.window.c_str(), &end, 10);
    unsigned bits =
        end != words.window.c_str() && *end == '\0' ? dictionary_bits_for_window(window) : 0;
    if (bits == 0) {
      return bad_value("--window", words.window, "use 1024, 2048 or 4096");
    }
    request->dictionary_bits = bits;
  }
  if (create.count("--threads") > 0) {
    char* end = nullptr;
    unsigned long threads = std::strtoul(words.threads.c_str(), &end, 10);
    // strtoul accepts a minus sign and wraps the value round: with a 64-bit unsigned long,
    // "-18446744073709551615" would come out as 1, hence the test of the first character. Without
    // --threads the request keeps its own value, and the job takes 0 as the number of online
    // processors.
    if (end == words.threads.c_str() || *end != '\0' || words.threads[0] == '-' || threads < 1 ||
        threads > kMaxCreateThreads) {
      return bad_value("--threads", words.threads,
                       "use a number from 1 to " + std::to_string(kMaxCreateThreads));
    }
    request->threads = static_cast<unsigned>(threads);
  }
  if (int status = check_level(create, words, &request->effort); status != 0) return status;
  for (const std::string& pattern : words.excludes) request->filter.exclude(pattern);
  for (const std::string& pattern : words.includes) request->filter.include(pattern);
  request->follow_links = words.follow_links;
  request->force = words.force;
  // Asks for the count, not for an empty string, so that --run '' is refused rather than taken for
  // no command.
  if (create.count("--run") > 0) {
    if (words.run.empty()) return usage_error("--run: the command is empty");
    if (words.run.size() > kMaxSetupCommand) {
      return usage_error("--run: at most " + std::to_string(kMaxSetupCommand) + " bytes");
    }
    request->setup_command = words.run;
  }
  const bool listed = create.count("--files-from") > 0;
  if (words.null_separated && !listed) return usage_error("--null goes with --files-from");
  // With --files-from, OUTPUT alone is enough: "create OUT --files-from LIST" has one path and
  // gets "." as its source below, while "create OUT" is refused. The test for no paths at all
  // keeps paths[0] valid.
  if (words.paths.empty() || (words.paths.size() < 2 && !listed)) {
    return usage_error("create needs OUTPUT and at least one SOURCE");
  }
  request->output = words.paths[0];
  request->sources.assign(words.paths.begin() + 1, words.paths.end());
  if (request->sources.empty()) request->sources.push_back(".");
  if (!words.arch.empty() && !known_architecture(words.arch)) {
    return bad_value("--arch", words.arch, "use x86_64 or aarch64");
  }
  if (!words.arch.empty() && !words.stub.empty()) {
    return usage_error("--arch and --stub exclude each other: --stub names the stub itself");
  }
  // An empty result means that no default stub was found. That is no usage error, so it passes
  // here and run_create reports it with kFailure.
  request->stub = words.stub.empty() ? default_stub(chosen_arch(words)) : words.stub;
  return 0;
}

}  // namespace

// The options keep references into words, which must therefore stay in place until the command
// line is parsed. The help prints the option texts and descriptions given here; a newline in a
// description is a line break there, and option_lines indents what follows it.
void define_create(CLI::App& create, CreateWords& words) {
  create
      .add_option("--stub", words.stub,
                  "the stub to copy (default: wq4sfx next to wq4zip, else\n"
                  "../lib/wq4zip/wq4sfx from it)")
      ->option_text("FILE");
  create
      .add_option("--arch", words.arch,
                  "x86_64 or aarch64: the machine the file is made for, whose stub\n"
                  "wq4sfx-ARCH is copied (default: this machine's, wq4sfx)")
      ->option_text("ARCH");
  create
      .add_option("--base", words.base,
                  "base part of the stored names, such as \\APP\\V2 (default: the\n"
                  "SOURCE directory's own name, \\app for /home/u/app; \\ for none)")
      ->option_text("TEXT");
  create
      .add_option("--options", words.options,
                  "options the extractor applies unless withdrawn: Q quiet,\n"
                  "D directories, P absolute directories, V volume label, I list\n"
                  "(default: D; --options '' stores none)")
      ->option_text("LETTERS");
  create.add_option("--label", words.label, "volume label, at most 24 characters")
      ->option_text("TEXT");
  repeatable(create.add_option("--exclude", words.excludes,
                               "leave out what matches PATTERN below SOURCE (repeatable):\n"
                               "'*.o' any component, 'docs/*.tmp' from SOURCE down"))
      ->option_text("PATTERN");
  repeatable(create.add_option("--include", words.includes,
                               "store only the files that match a PATTERN (repeatable);\n"
                               "--exclude still wins"))
      ->option_text("PATTERN");
  create
      .add_option("--files-from", words.files_from,
                  "store only the paths listed in FILE ('-': standard input), one a\n"
                  "line, each below a SOURCE (default SOURCE: the working directory)")
      ->option_text("FILE");
  create.add_flag("--null", words.null_separated,
                  "--files-from entries end with NUL, as find -print0 writes them");
  create.add_flag("-f,--force", words.force,
                  "replace an OUTPUT that exists but is no self-extracting file");
  create
      .add_option("--run", words.run,
                  "a shell command line that the file runs in its target after a whole restore")
      ->option_text("CMD");
  create.add_flag("-L,--follow-links", words.follow_links,
                  "store what symbolic links point to (default: pass them over)");
  create
      .add_option("--level", words.level,
                  "fast, default or best: how hard the encoder looks for matches")
      ->option_text("LEVEL");
  // check_level asks the parser for the count of -1, -6 and -9 and does not read the three bools.
  create.add_flag("-1", words.level_fast, "the same as --level fast");
  create.add_flag("-6", words.level_default, "the same as --level default");
  create.add_flag("-9", words.level_best, "the same as --level best");
  create
      .add_option("--literals", words.literals,
                  "binary, text, or auto (default: per file, the smaller stream)")
      ->option_text("MODE");
  create
      .add_option("--window", words.window,
                  "dictionary window: 1024, 2048 or 4096 bytes (default 4096)")
      ->option_text("SIZE");
  create
      .add_option("--threads", words.threads,
                  "threads that compress the files (default: one per online\n"
                  "processor); the file made is the same for any number")
      ->option_text("N");
  create.add_flag("-q,--quiet", words.quiet, "no progress line on a terminal");
  create.add_flag("-v,--verbose", words.verbose, "one line per stored file, then a summary");
  define_create_signing(create, words.signing);
  // One positional takes OUTPUT and the SOURCEs together, and check_create splits them at the
  // first word. Being positional, it stays out of the help's option table.
  create.add_option("paths", words.paths)->option_text("OUTPUT SOURCE...");
}

int run_create(const CLI::App& create, const CreateWords& words) {
  CreateRequest request;
  if (int status = check_create(create, words, &request); status != 0) return status;
  std::string error;
  if (request.stub.empty()) {
    std::string places;
    const std::string arch = chosen_arch(words);
    // Joins the places for the message: two of them read "neither A nor B exists".
    for (const std::string& place : stub_places(arch)) {
      places += (places.empty() ? "" : " nor ") + shown(place);
    }
    print_error("cannot find the stub " + stub_name(arch) + ": neither " + places +
                " exists; install wq4zip with its stub, or name a stub with --stub FILE");
    return kFailure;
  }
  // The key is read, and its password asked for, before anything else is read.
  CreateSigning signing;
  if (int status = signing.prepare(create, words.signing, &request); status != 0) return status;
  if (create.count("--files-from") > 0) {
    std::vector<std::string> paths;
    if (!read_path_list(words.files_from, words.null_separated, &paths, &error)) {
      print_error(error);
      return kFailure;
    }
    request.listed = std::move(paths);
  }
  // Declared ahead of the callbacks that refer to it, and alive until the job has returned. With
  // --quiet, with --verbose or without a terminal it stays empty; advance is then not set here,
  // and the job tests for that before calling it.
  std::optional<ProgressLine> line;
  if (!words.quiet && !words.verbose && isatty(STDERR_FILENO) == 1) line.emplace();
  request.warn = [&line](const std::string& message) {
    if (line) line->make_room();
    print_error("warning: " + message);
  };
  if (line) request.advance = [&line](const CreateProgress& p) { line->show(p); };
  // With OUTPUT "-" the file itself is standard output: the lines of --verbose go to standard
  // error.
  FILE* report = request.output == "-" ? stderr : stdout;
  if (words.verbose) {
    request.progress = [report](const std::string& text) {
      std::fprintf(report, "  %s\n", text.c_str());
    };
  }

  // The summary and every line before it are written out before OUTPUT is put in place: when
  // standard output fails, the job fails and OUTPUT stays as it was.
  const std::string shown_output =
      request.output == "-" ? std::string("standard output") : printable(request.output);
  const bool verbose = words.verbose;
  // The job calls this once the file is complete and sealed, just before the commit. On false it
  // returns without committing, and the reason left in *failure becomes its error. Standard output
  // is flushed without --verbose too.
  request.before_rename = [&shown_output, verbose, report](const CreateFigures& figures,
                                                           std::string* failure) {
    if (verbose) {
      // The casts make the arguments fit %llu, since uint64_t is unsigned long on some platforms.
      std::fprintf(
          report, "%s: %u entries, %llu bytes packed into %llu; stub %llu bytes, file %llu bytes\n",
          shown_output.c_str(), figures.entries,
          static_cast<unsigned long long>(figures.unpacked_bytes),
          static_cast<unsigned long long>(figures.packed_bytes),
          static_cast<unsigned long long>(figures.stub_bytes),
          static_cast<unsigned long long>(figures.file_bytes));
    }
    return output_written(failure);
  };

  CreateFigures figures;
  bool created = create_self_extractor(request, &figures, &error);
  // Ends the progress line before an error message or the signing's last step can write to the
  // terminal.
  line.reset();
  if (!created) {
    print_error(error);
    return kFailure;
  }
  // OUTPUT is already in place here, so a nonzero status from finish does not mean that no file
  // was made.
  return signing.finish(request.output);
}

}  // namespace packer
