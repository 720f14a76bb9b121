// wq4zip create's defaults and selections through the real programs: D stored and the base taken
// from the source's own name, the warning for names that meet without D, --exclude, --include,
// --files-from, the levels, links and empty directories, and the progress line on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packer/archive_walk.h"
#include "packer/byte_source.h"
#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"
#include "tests/support/wq4zip_runner.h"

namespace {

namespace fs = std::filesystem;
using wq_test::RunResult;
using wq_test::text_of_file;
using wq_test::wq4zip;

// A shell command line, for standard input from a pipe.
RunResult shell(const std::string& command) {
  wq_test::RunOptions options;
  // The whole line is one argument to -c, so pipes, quotes and here-documents are left to the
  // shell. The status that comes back is that of the last command run, which is wq4zip in the
  // selection cases once the cd before it has succeeded.
  options.args = {"-c", command};
  return wq_test::run_program("/bin/sh", options);
}

// Single quotes keep spaces and wildcards literal for the shell. The text itself must hold no
// single quote, since that would end the quoting early.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The stored names of a self-extracting file, in order, and its stored options.
struct Stored {
  std::vector<std::string> names;
  uint32_t options = 0;
};
// Reads the names by walking the archive rather than by restoring it, so a test sees exactly what
// was stored. The checks in here do not stop the caller: for a file that cannot be opened or
// walked, a failure is recorded and whatever was gathered so far is returned.
Stored stored_in(const std::string& file) {
  Stored stored;
  packer::FileSource source;
  std::string error;
  EXPECT_TRUE(source.open(file, &error)) << error;
  packer::ArchiveLayout layout;
  EXPECT_EQ(packer::walk_archive(source, &layout,
                                 [&](const packer::RecordInfo& record) {
                                   stored.names.push_back(record.name);
                                   // Returning true asks the walk for the next record; false would
                                   // end it after this one.
                                   return true;
                                 }),
            packer::ArchiveProblem::kNone);
  // The trailer is filled in by walk_archive, so it can be read only after the walk.
  stored.options = layout.trailer.stored_options;
  return stored;
}

// A source tree: app/ with a nested directory and two files of the same name in different
// directories.
void make_app(const wq_test::Sandbox& sandbox) {
  // The two COPYING files differ in their contents, so a restore that drops the directories shows
  // up as one text in place of the other. README and core.o are unique names and never collide.
  sandbox.make_file("app/README", "read me\n");
  sandbox.make_file("app/doc/COPYING", "copying one\n");
  sandbox.make_file("app/lib/COPYING", "copying two\n");
  sandbox.make_file("app/lib/core.o", "object\n");
}

TEST(Wq4zipDefaults, TreeComesBackAsATreeUnderTheSourcesOwnName) {
  wq_test::Sandbox sandbox;
  make_app(sandbox);
  RunResult made = wq4zip({"create", sandbox.host("setup"), sandbox.host("app")});
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.err, "");
  Stored stored = stored_in(sandbox.host("setup"));
  // The slash marks where the base ends: \app comes before it, and the path below the source, with
  // backslashes, after it. A plain restore drops the part before the slash (out/doc/COPYING),
  // while /P keeps it (root/app/lib/COPYING). README comes first because upper case sorts before
  // lower case in byte order.
  EXPECT_EQ(stored.names, (std::vector<std::string>{"\\app/README", "\\app/doc\\COPYING",
                                                    "\\app/lib\\COPYING", "\\app/lib\\core.o"}));
  EXPECT_EQ(stored.options, 0x04u);  // D

  // Run as a Linux user would: a host path as the target.
  wq_test::RunOptions run;
  run.args = {sandbox.host("out/"), "/Q"};
  RunResult restored = wq_test::run_program(sandbox.host("setup"), run);
  EXPECT_EQ(restored.status, 0) << restored.out;
  EXPECT_EQ(text_of_file(sandbox.host("out/doc/COPYING")), "copying one\n");
  // Both texts must survive. Without the stored D the two files would land on one name and the
  // later would replace the earlier.
  EXPECT_EQ(text_of_file(sandbox.host("out/lib/COPYING")), "copying two\n");
  EXPECT_EQ(text_of_file(sandbox.host("out/README")), "read me\n");

  // /P restores below the drive's root under the source's name, not the packer's path.
  sandbox.make_dirs("root");
  run.args = {"/P", "/Q", "C:\\"};
  run.drives = "C=" + sandbox.host("root");
  restored = wq_test::run_program(sandbox.host("setup"), run);
  EXPECT_EQ(restored.status, 0) << restored.out;
  EXPECT_EQ(text_of_file(sandbox.host("root/app/lib/COPYING")), "copying two\n");
}

TEST(Wq4zipDefaults, OptionsReplaceTheDefaultAndWarnWhenNamesMeetWithoutD) {
  struct Case {
    std::vector<std::string> options;
    // --options replaces the default instead of adding to it: q alone stores 0x02 and loses D's
    // 0x04, and an empty value stores 0. P stores 0x0C, which includes D's 0x04.
    uint32_t stored;
    // True exactly for the rows whose stored value lacks 0x04, because only then do the two
    // COPYING files meet on restore.
    bool warns;
  };
  const Case cases[] = {
      {{}, 0x04, false},
      {{"--options", "D"}, 0x04, false},
      {{"--options", "P"}, 0x0C, false},
      {{"--options", ""}, 0, true},
      {{"--options=q"}, 0x02, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "none" : c.options.back());
    wq_test::Sandbox sandbox;
    make_app(sandbox);
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(sandbox.host("setup"));
    args.push_back(sandbox.host("app"));
    RunResult made = wq4zip(args);
    EXPECT_EQ(made.status, 0);
    // The count is of files that would be lost, not of files involved: two share the name COPYING,
    // so one overwrites the other and the message says 1.
    EXPECT_EQ(made.err, c.warns ? "wq4zip: warning: without the D option, 1 file would overwrite "
                                  "another of the same name on restore (such as "
                                  "'\\app/doc\\COPYING' and '\\app/lib\\COPYING'); store D (the "
                                  "default when --options is not given) to keep the tree\n"
                                : "");
    // The warning does not stop the run; the file is still made, with the options as they were
    // given.
    EXPECT_EQ(stored_in(sandbox.host("setup")).options, c.stored);
  }
}

TEST(Wq4zipSelection, ExcludeIncludeAndFilesFromChooseTheEntries) {
  struct Case {
    const char* what;
    std::string command;  // run in app/; {zip} is wq4zip, {out} and {app} stand for the paths
    std::vector<std::string> names;
  };
  // A pattern without a slash matches a name at any depth, so '*.o' reaches lib/core.o, and a
  // directory's name takes in all that lies below it. When both kinds are given, --exclude removes
  // entries from what --include chose.
  const Case cases[] = {
      {"exclude a name",
       "{zip} --exclude '*.o' {out} {app}",
       {"\\app/README", "\\app/doc\\COPYING", "\\app/lib\\COPYING"}},
      {"exclude a directory and a path",
       "{zip} --exclude doc --exclude=lib/core.o {out} {app}",
       {"\\app/README", "\\app/lib\\COPYING"}},
      {"include",
       "{zip} --include 'COPY*' --include README {out} {app}",
       {"\\app/README", "\\app/doc\\COPYING", "\\app/lib\\COPYING"}},
      {"include a tree, exclude in it",
       "{zip} --include lib --exclude '*.o' {out} {app}",
       {"\\app/lib\\COPYING"}},
      {"files from standard input",
       "{zip} --files-from - {out} {app} <<'END'\n{app}/lib/core.o\n{app}/doc\nEND",
       {"\\app/doc\\COPYING", "\\app/lib\\core.o"}},
      {"NUL-separated, from find",
       "find lib -type f -print0 | {zip} --files-from=- --null {out} {app}",
       {"\\app/lib\\COPYING", "\\app/lib\\core.o"}},
      {"relative paths below the working directory, which is the source",
       "{zip} --files-from - {out} <<'END'\n./README\ndoc/COPYING\nEND",
       {"\\app/README", "\\app/doc\\COPYING"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wq_test::Sandbox sandbox;
    make_app(sandbox);
    std::string command = c.command;
    auto put = [&](const std::string& word, const std::string& value) {
      // Replaces every occurrence, searching from the start each time; {app} stands three times in
      // the standard input case. The loop ends only because no value contains its own placeholder.
      for (size_t at; (at = command.find(word)) != std::string::npos;) {
        command.replace(at, word.size(), value);
      }
    };
    put("{out}", quoted(sandbox.host("setup")));
    // Left unquoted because {app} also stands inside a here-document whose delimiter is quoted.
    // The shell takes those lines literally, so quote marks there would become part of the path.
    put("{app}", sandbox.host("app"));
    put("{zip}", std::string(WQ_ZIP) + " create");
    // The working directory matters for two cases: find prints paths relative to it, and the last
    // case gives no SOURCE, so the relative names are resolved against it and the base comes from
    // its name, app.
    RunResult made = shell("cd " + quoted(sandbox.host("app")) + " && " + command);
    EXPECT_EQ(made.status, 0) << made.err;
    // The comparison covers order too. Standard input lists lib/core.o before doc, yet doc\COPYING
    // is expected first: entries follow the order of their names, not that of the list.
    EXPECT_EQ(stored_in(sandbox.host("setup")).names, c.names);
  }
}

TEST(Wq4zipSelection, BadSelectionsAreRefused) {
  wq_test::Sandbox sandbox;
  make_app(sandbox);
  sandbox.make_file("elsewhere/x", "x");
  // The listed file does exist, so the refusal comes from its place outside app/ and not from a
  // failed lookup.
  sandbox.make_file("list", sandbox.host("elsewhere/x") + "\n");
  struct Case {
    std::vector<std::string> args;
    // Status 2, with the hint about --help, is for a command line that is wrong in itself; status
    // 1 is for a well-formed one that fails when the list is opened or its paths are matched to
    // the sources.
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"create", "--files-from", sandbox.host("list"), sandbox.host("setup"), sandbox.host("app")},
       1,
       "wq4zip: '" + sandbox.host("elsewhere/x") + "' from --files-from is below no SOURCE\n"},
      {{"create", "--files-from", sandbox.host("missing"), sandbox.host("setup"),
        sandbox.host("app")},
       1,
       "wq4zip: cannot open --files-from '" + sandbox.host("missing") +
           "': No such file or directory\n"},
      {{"create", "--null", sandbox.host("setup"), sandbox.host("app")},
       2,
       "wq4zip: --null goes with --files-from\nTry 'wq4zip --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    RunResult made = wq4zip(c.args);
    EXPECT_EQ(made.status, c.status);
    EXPECT_EQ(made.err, c.err);
    // A refused run must leave no output behind. The cases share one sandbox, so a file left by an
    // earlier case would fail the later ones as well.
    EXPECT_FALSE(fs::exists(sandbox.host("setup")));
  }
}

// --run stores a setup command, which the made file runs in its target after the restore; an
// empty one is refused.
TEST(Wq4zipSetupCommand, RunStoresTheCommandThatTheFileRuns) {
  wq_test::Sandbox sandbox;
  make_app(sandbox);
  // Both paths are relative, so they work only when the command runs inside out/: README is then
  // the restored file, and ../ran lands in the sandbox's root. The 4 is a status unlikely to be
  // mistaken for the restore's own success.
  const std::string command = "cat README > ../ran; exit 4";
  RunResult made = wq4zip({"create", "--run", command, sandbox.host("setup"), sandbox.host("app")});
  EXPECT_EQ(made.status, 0) << made.err;
  wq_test::RunOptions run;
  run.args = {sandbox.host("out/"), "/Q"};
  RunResult restored = wq_test::run_program(sandbox.host("setup"), run);
  // The setup command's exit status becomes that of the self-extracting file.
  EXPECT_EQ(restored.status, 4) << restored.out;
  EXPECT_EQ(text_of_file(sandbox.host("ran")), "read me\n");
  // wq4zip extract unpacks without running it.
  fs::remove(sandbox.host("ran"));
  // The same file is used again, now through extract. Status 0 instead of 4 and the absence of
  // ran, removed just before, both show that the command was not run.
  RunResult extracted =
      wq4zip({"extract", "--into", sandbox.host("unpacked"), sandbox.host("setup"), "/Q"});
  EXPECT_EQ(extracted.status, 0) << extracted.out;
  EXPECT_EQ(text_of_file(sandbox.host("unpacked/README")), "read me\n");
  EXPECT_FALSE(fs::exists(sandbox.host("ran")));

  // A different output name is needed here: setup already exists from the first part, so its
  // presence would say nothing about this refusal.
  made = wq4zip({"create", "--run", "", sandbox.host("other"), sandbox.host("app")});
  EXPECT_EQ(made.status, 2);
  EXPECT_EQ(made.err,
            "wq4zip: --run: the command is empty\nTry 'wq4zip --help' for more information.\n");
  EXPECT_FALSE(fs::exists(sandbox.host("other")));
}

// Each level gives a file that tests clean; more effort never gives a larger one here.
TEST(Wq4zipLevels, EveryLevelMakesAGoodFileAndMoreEffortPacksTighter) {
  wq_test::Sandbox sandbox;
  std::string text;
  // 7919 leaves 919 modulo 1000, which shares no factor with 1000, so the numbers run 0, 919, 838
  // and on through all 1000 values before repeating. Together with i % 13 the pattern repeats only
  // after 13000 steps, more than the 4000 made. The largest product, about 31.7 million, fits an
  // int.
  for (int i = 0; i < 4000; ++i) {
    text += "line " + std::to_string(i * 7919 % 1000) + " of the sample text, ";
    text += std::to_string(i % 13) + (i % 5 == 0 ? "\n" : " ");
  }
  sandbox.make_file("src/text", text);
  // The order is fixed by the comparisons below, which use positions: 0 and 1 are fast, 2 to 4
  // default (4 gives no option at all), 5 and 6 best.
  const std::vector<std::vector<std::string>> levels = {
      {"-1"}, {"--level", "fast"}, {"-6"}, {"--level=default"}, {}, {"-9"}, {"--level", "best"}};
  std::vector<uintmax_t> sizes;
  for (const std::vector<std::string>& level : levels) {
    SCOPED_TRACE(level.empty() ? "none" : level.back());
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), level.begin(), level.end());
    args.push_back(sandbox.host("setup"));
    args.push_back(sandbox.host("src"));
    // Must stop the test on failure. Every round writes the same output, so going on could measure
    // the file of the previous level.
    ASSERT_EQ(wq4zip(args).status, 0);
    RunResult tested = wq4zip({"test", sandbox.host("setup")});
    EXPECT_EQ(tested.status, 0);
    EXPECT_TRUE(tested.out.starts_with("1 of 1 entries tested, 0 damaged")) << tested.out;
    sizes.push_back(fs::file_size(sandbox.host("setup")));
  }
  EXPECT_EQ(sizes[0], sizes[1]);
  EXPECT_EQ(sizes[2], sizes[3]);
  EXPECT_EQ(sizes[2], sizes[4]);
  EXPECT_EQ(sizes[5], sizes[6]);
  // Default has to beat fast strictly, while best may tie with default, since a greater effort
  // need not find anything shorter.
  EXPECT_LT(sizes[2], sizes[0]);
  EXPECT_LE(sizes[5], sizes[2]);

  struct Clash {
    std::vector<std::string> words;
    std::string message;  // empty: taken
  };
  // Two level options clash only when they name different levels; best and -9 are the same one, so
  // the last row is accepted.
  const Clash clashes[] = {
      {{"--level", "max"}, "bad --level 'max': use fast, default or best (or -1, -6, -9)"},
      {{"--level", "best", "-1"}, "--level best and -1 disagree: give one level"},
      {{"-1", "-9"}, "-1 and -9 disagree: give one level"},
      {{"--level", "best", "-9"}, ""},
  };
  for (const Clash& c : clashes) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    args.push_back(sandbox.host("setup"));
    args.push_back(sandbox.host("src"));
    RunResult result = wq4zip(args);
    EXPECT_EQ(result.status, c.message.empty() ? 0 : 2);
    EXPECT_EQ(result.err, c.message.empty() ? ""
                                            : "wq4zip: " + c.message +
                                                  "\nTry 'wq4zip --help' for more information.\n");
  }
}

TEST(Wq4zipLinks, LinksAndEmptyDirectoriesAreStoredOrLinksFollowed) {
  wq_test::Sandbox sandbox;
  sandbox.make_file("src/real/a", "a");
  sandbox.make_dirs("src/empty/deeper");
  sandbox.make_dirs("src/bare");
  fs::create_symlink("real/a", sandbox.host("src/to-a"));
  fs::create_symlink("real", sandbox.host("src/to-real"));
  fs::create_symlink("nowhere", sandbox.host("src/broken"));
  // Seen from src/real, ".." is src itself, so following this link without a check would descend
  // forever.
  fs::create_symlink("..", sandbox.host("src/real/up"));

  RunResult passed = wq4zip({"create", sandbox.host("one"), sandbox.host("src")});
  EXPECT_EQ(passed.status, 0);
  EXPECT_EQ(passed.err, "");
  // Without -L the links are passed over silently, the broken one included, and directories that
  // hold no files leave no entry.
  EXPECT_EQ(stored_in(sandbox.host("one")).names, std::vector<std::string>{"\\src/real\\a"});

  // Both spellings write to the same output, so the second round also replaces an existing file.
  for (const char* follow : {"-L", "--follow-links"}) {
    RunResult followed = wq4zip({"create", follow, sandbox.host("two"), sandbox.host("src")});
    EXPECT_EQ(followed.status, 0);
    // The link up is reported twice because its directory is reached by two paths, real and
    // to-real. The warnings come in the order of the names, and skipping does not change the exit
    // status.
    EXPECT_EQ(followed.err, "wq4zip: warning: skipping '" + sandbox.host("src/broken") +
                                "': a symbolic link to nothing (No such file or directory)\n"
                                "wq4zip: warning: skipping '" +
                                sandbox.host("src/real/up") +
                                "': it leads back to a directory it lies in\n"
                                "wq4zip: warning: skipping '" +
                                sandbox.host("src/to-real/up") +
                                "': it leads back to a directory it lies in\n");
    // The followed links are stored under their own names as ordinary entries, so the one file a
    // appears three times.
    EXPECT_EQ(stored_in(sandbox.host("two")).names,
              (std::vector<std::string>{"\\src/real\\a", "\\src/to-a", "\\src/to-real\\a"}));
  }
}

// Runs wq4zip with its standard error on a terminal; returns what the terminal received.
std::string on_a_terminal(const std::vector<std::string>& args, int* status) {
  int terminal = -1;
  int child_side = -1;
  EXPECT_EQ(openpty(&terminal, &child_side, nullptr, nullptr, nullptr), 0);
  std::vector<char*> argv;
  std::vector<std::string> words = {WQ_ZIP};
  words.insert(words.end(), args.begin(), args.end());
  // The pointers are taken only after words is complete: adding a word could move the strings and
  // leave earlier pointers dangling.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Standard output goes to /dev/null so that what the terminal receives is standard error
    // alone.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(child_side, STDERR_FILENO);
    close(terminal);
    execv(WQ_ZIP, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test program.
    _exit(127);
  }
  // The parent has to give up its copy of the child's side; while it stays open, the read loop
  // would not see the end after the child exits.
  close(child_side);
  std::string seen;
  char buffer[4096];
  // Reading comes before waitpid, so a child that writes much cannot block on a full terminal
  // while the parent waits for it. On Linux the read fails once the last descriptor of the child's
  // side is closed, and the test for > 0 takes that as the end.
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
    seen.append(buffer, static_cast<size_t>(got));
  close(terminal);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return seen;
}

TEST(Wq4zipProgress, OneLineOnATerminalOnlyAndNotWhenQuiet) {
  wq_test::Sandbox sandbox;
  // The two sizes add up to 500,000 bytes, which is the 0.5 MB in the expected line.
  sandbox.make_file("src/a", std::string(300000, 'a'));
  sandbox.make_file("src/b", std::string(200000, 'b'));
  int status = -1;
  std::string seen = on_a_terminal({"create", sandbox.host("setup"), sandbox.host("src")}, &status);
  EXPECT_EQ(status, 0);
  // Drawn first with nothing done, last with everything, each time over the same line; wiped at
  // the end. No line feed: the terminal keeps one line.
  EXPECT_TRUE(seen.starts_with("\r0/2 files  0.0/0.5 MB\033[K")) << seen;
  // The carriage return goes back to the start of the line, so each drawing covers the one before
  // it.
  EXPECT_NE(seen.find("\r2/2 files  0.5/0.5 MB"), std::string::npos) << seen;
  // The first \033[K clears what a longer earlier drawing left to the right of the last one; the
  // \r\033[K after it then wipes the line itself.
  EXPECT_TRUE(seen.ends_with("\033[K\r\033[K")) << seen;
  EXPECT_EQ(seen.find('\n'), std::string::npos) << seen;

  for (const char* quiet : {"-q", "--quiet"}) {
    seen = on_a_terminal({"create", quiet, sandbox.host("setup"), sandbox.host("src")}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen, "");
  }
  // Not on a terminal: nothing (the other tests check that standard error stays empty).
  RunResult piped = wq4zip({"create", sandbox.host("setup"), sandbox.host("src")});
  // run_program captures standard error instead of giving the program a terminal, so no progress
  // line is due even without -q.
  EXPECT_EQ(piped.err, "");
}

}  // namespace
