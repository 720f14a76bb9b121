// wq4zip list, extract --into and the tool's messages through the real programs: the JSON
// document read back, restoring into an ordinary directory, and files that are no
// self-extracting file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"
#include "tests/support/wq4zip_runner.h"

namespace {

namespace fs = std::filesystem;
using wq_test::RunResult;
using wq_test::text_of_file;
using wq_test::wq4zip;

class Wq4zipListing : public testing::Test {
 protected:
  void SetUp() override {
    sandbox.make_file("app/notes.txt", std::string(2000, 'n'));
    sandbox.make_file("app/bin/tool", "#!/bin/sh\necho tool\n");
    sandbox.make_file("app/right\xE2\x80\xAEtxt.exe", "x");
    ASSERT_EQ(
        wq4zip({"create", "--label", "DISK 1", "--options", "dq", setup(), sandbox.host("app")})
            .status,
        0);
  }
  std::string setup() const { return sandbox.host("setup"); }
  wq_test::Sandbox sandbox;
};

TEST_F(Wq4zipListing, JsonDocumentReadsBackWithEveryEntry) {
  RunResult listed = wq4zip({"list", "--json", setup()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  // Plain ASCII whatever the names hold.
  for (char c : listed.out) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
  nlohmann::json document = nlohmann::json::parse(listed.out);
  EXPECT_EQ(document["archive_offset"], wq_test::archive_offset_of(wq_test::read_file(setup())));
  EXPECT_EQ(document["entry_count"], 3);
  EXPECT_EQ(document["stored_options"], "QD");
  EXPECT_EQ(document["label"], "DISK 1");
  EXPECT_EQ(document["checksums"], true);
  const nlohmann::json& entries = document["entries"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["path"], "bin/tool");
  EXPECT_EQ(entries[0]["base"], "/app");  // paths with '/' only, the base part apart
  for (const nlohmann::json& entry : entries) {
    EXPECT_EQ(entry["path"].get<std::string>().find('\\'), std::string::npos) << entry;
    EXPECT_EQ(entry["base"].get<std::string>().find('\\'), std::string::npos) << entry;
  }
  EXPECT_EQ(entries[0]["size"], 20);
  EXPECT_EQ(entries[1]["path"], "notes.txt");
  EXPECT_EQ(entries[1]["size"], 2000);
  EXPECT_LT(entries[1]["packed"].get<int>(), 100);
  EXPECT_EQ(entries[2]["path"], "right\xE2\x80\xAEtxt.exe");  // the exact name, for scripts
  EXPECT_EQ(entries[2]["damage"], nullptr);
  EXPECT_EQ(entries[0]["date"].get<std::string>().size(), 19u);
  EXPECT_EQ(entries[0]["crc32"].get<std::string>().size(), 8u);
  EXPECT_EQ(document["totals"]["files"], 3);
  EXPECT_EQ(document["totals"]["size"], 2021);

  // The text listing shows each byte of the override as '?'.
  RunResult text = wq4zip({"list", setup()});
  EXPECT_NE(text.out.find("  right???txt.exe\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("\xE2\x80\xAE"), std::string::npos);
  RunResult long_text = wq4zip({"list", "--long", setup()});
  EXPECT_NE(long_text.out.find("  /app  bin/tool\n"), std::string::npos) << long_text.out;
}

// Names a terminal could take as controls: a raw C1 byte, a C1 control in UTF-8 and a bidi
// override. The stub's lines and wq4zip list show each of their bytes as '?', the one rule.
TEST(Wq4zipNames, ControlsInNamesShowAsQuestionMarksInTheStubAndInList) {
  wq_test::Sandbox sandbox;
  const std::string raw[] = {"c1raw\x9B[2J", "c1utf8\xC2\x9B[2J", "rtl\xE2\x80\xAEtxt.exe"};
  const std::string shown[] = {"c1raw?[2J", "c1utf8??[2J", "rtl???txt.exe"};
  for (const std::string& name : raw) sandbox.make_file("app/" + name, "x");
  const std::string setup = sandbox.host("setup");
  ASSERT_EQ(wq4zip({"create", setup, sandbox.host("app")}).status, 0);
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"the stub's restore", setup, {sandbox.host("out") + "/"}},
      {"the stub's listing", setup, {"/I"}},
      {"wq4zip list", WQ_ZIP, {"list", setup}},
      {"wq4zip list --long", WQ_ZIP, {"list", "--long", setup}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wq_test::RunOptions options;
    options.args = c.args;
    RunResult run = wq_test::run_program(c.program, options);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& name : shown)
      EXPECT_NE(run.out.find(name), std::string::npos) << run.out;
    for (const char* control : {"\x9B", "\xE2\x80\xAE"}) {
      EXPECT_EQ(run.out.find(control), std::string::npos) << run.out;
    }
  }
}

TEST_F(Wq4zipListing, ExtractIntoAnOrdinaryDirectory) {
  struct Case {
    std::vector<std::string> words;  // after FILE
    std::string into;                // as given, relative to the sandbox's work/
    std::vector<std::string> files;  // below the sandbox
  };
  const Case cases[] = {
      {{}, "out", {"work/out/notes.txt", "work/out/bin/tool", "work/out/right\xE2\x80\xAEtxt.exe"}},
      {{"*.txt"}, "deep/new/dir", {"work/deep/new/dir/notes.txt"}},
      {{"-D", "*o*"}, "flat", {"work/flat/notes.txt", "work/flat/tool"}},
      // /P restores below the directory, which stands for the drive's root.
      {{"/P", "*o*"}, "rooted", {"work/rooted/app/notes.txt", "work/rooted/app/bin/tool"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.into);
    sandbox.make_dirs("work");
    std::vector<std::string> args = {"extract", "--into", c.into, setup()};
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunResult run = wq4zip(args, sandbox.host("work"));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string& file : c.files) {
      EXPECT_TRUE(fs::is_regular_file(sandbox.host(file))) << file;
    }
    size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.host("work/" + c.into))) {
      if (entry.is_regular_file()) ++found;
    }
    EXPECT_EQ(found, c.files.size());
  }
  EXPECT_EQ(text_of_file(sandbox.host("work/out/bin/tool")), "#!/bin/sh\necho tool\n");
  EXPECT_FALSE(fs::exists(sandbox.host("c/app")));  // nothing outside the directory

  sandbox.make_file("work/a-file", "");
  RunResult refused = wq4zip({"extract", "--into", sandbox.host("work/a-file"), setup()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "wq4zip: --into '" + sandbox.host("work/a-file") +
                             "': Not a directory; name a directory that can be made or written\n");
}

// Patterns with '/' for the archive's '\\', patterns that matched nothing named after the run
// (the status stays 0), a host path where --into gives the target, and a FILE that is a FIFO.
TEST_F(Wq4zipListing, ExtractNamesUnmatchedPatternsAndRefusesMistakes) {
  ASSERT_EQ(mkfifo(sandbox.host("fifo").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after "extract"
    int status;
    std::string err;                 // standard error
    std::vector<std::string> files;  // restored below work/out
  };
  const std::string usage = "Try 'wq4zip --help' for more information.\n";
  const Case cases[] = {
      {"a pattern with a slash", {"--into", "out", setup(), "bin/*"}, 0, "", {"bin/tool"}},
      {"patterns that matched nothing",
       {"--into", "out", setup(), "*.txt", "nothing*", "doc/*"},
       0,
       "No entry matched the patterns 'nothing*', 'doc/*'.\n",
       {"notes.txt"}},
      {"one pattern that matched nothing in the listing",
       {setup(), "/I", "nothing*"},
       0,
       "No entry matched the pattern 'nothing*'.\n",
       {}},
      {"a host path with --into",
       {"--into", "out", setup(), "/srv/out/"},
       2,
       "wq4zip: extract --into: '/srv/out/' is a host path, but --into names the target; give "
       "patterns and options after FILE\n" +
           usage,
       {}},
      {"a FIFO",
       {"--into", "out", sandbox.host("fifo")},
       1,
       "wq4zip: " + sandbox.host("fifo") + ": not a regular file\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(sandbox.host("work"));
    sandbox.make_dirs("work");
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult run = wq4zip(args, sandbox.host("work"));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.err, c.err);
    std::vector<std::string> found;
    if (fs::exists(sandbox.host("work/out"))) {
      for (const auto& entry : fs::recursive_directory_iterator(sandbox.host("work/out"))) {
        if (entry.is_regular_file()) {
          found.push_back(fs::relative(entry.path(), sandbox.host("work/out")).string());
        }
      }
    }
    EXPECT_EQ(found, c.files);
  }
  // list and test refuse the FIFO with the same line.
  for (const char* command : {"list", "test"}) {
    SCOPED_TRACE(command);
    RunResult run = wq4zip({command, sandbox.host("fifo")});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "wq4zip: " + sandbox.host("fifo") + ": not a regular file\n");
  }
  // The stub itself names them the same way.
  wq_test::RunOptions options;
  options.args = {sandbox.host("out") + "/", "nothing*"};
  RunResult run = wq_test::run_program(setup(), options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "No entry matched the pattern 'nothing*'.\n");
}

// With /I the stub lists the files; --into changes nothing about that and writes nothing.
TEST_F(Wq4zipListing, ExtractIntoWithSlashIGivesTheListing) {
  sandbox.make_dirs("work");
  RunResult plain = wq4zip({"extract", setup(), "/I"}, sandbox.host("work"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_NE(plain.out.find("notes.txt"), std::string::npos) << plain.out;
  for (const char* word : {"/I", "-i"}) {
    SCOPED_TRACE(word);
    RunResult listed = wq4zip({"extract", "--into", "out", setup(), word}, sandbox.host("work"));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, plain.out);
    EXPECT_TRUE(fs::is_empty(sandbox.host("work/out")));
  }
}

// A file whose trailer lies beyond the reach of the stub's signed 32-bit seeks: the stub
// refuses it with message 4, and list and test say so (the hole before the trailer is sparse).
TEST_F(Wq4zipListing, ATrailerBeyond2GiBIsRefusedByTheStubListAndTest) {
  const wq_test::Bytes whole = wq_test::read_file(setup());
  const std::string huge = sandbox.host("huge");
  {
    wq_test::Bytes body(whole.begin(), whole.end() - 44);
    wq_test::write_file(huge, body);
    fs::resize_file(huge, (uint64_t{1} << 31) + 100);
    std::FILE* file = std::fopen(huge.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(whole.data() + whole.size() - 44, 1, 44, file), 44u);
    std::fclose(file);
  }
  fs::permissions(huge, fs::perms::owner_all);
  const std::string finding =
      "the trailer lies beyond 2 GiB, where the stub's signed 32-bit seeks cannot reach: the stub "
      "refuses the whole file (message 4)";
  wq_test::RunOptions options;
  options.args = {sandbox.host("out") + "/"};
  RunResult stub = wq_test::run_program(huge, options);
  EXPECT_EQ(stub.status, 4);
  EXPECT_NE(stub.out.find("WQ40004:  DosChgFilePtr seek error rc=87."), std::string::npos);
  RunResult tested = wq4zip({"test", huge});
  EXPECT_EQ(tested.status, 1);
  EXPECT_NE(tested.out.find("damaged: " + finding + "\n"), std::string::npos) << tested.out;
  RunResult listed = wq4zip({"list", huge});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.err, "wq4zip: " + huge + ": " + finding + "\n");
}

// The extension block's links and empty directories are listed beside the entries, and the
// unpacked sizes come from it; test checks its checksum of every header and name.
TEST(Wq4zipBlock, ListShowsTheBlocksPartsAndTestChecksItsChecksum) {
  wq_test::Sandbox sandbox;
  sandbox.make_file("app/sub/f", "hello\n");
  fs::create_symlink("sub/f", sandbox.host("app/lnk"));
  sandbox.make_dirs("app/empty");
  fs::permissions(sandbox.host("app/empty"), fs::perms::owner_all);
  const std::string setup = sandbox.host("setup");
  ASSERT_EQ(wq4zip({"create", setup, sandbox.host("app")}).status, 0);

  RunResult listed = wq4zip({"list", setup});
  EXPECT_EQ(listed.status, 0) << listed.err;
  for (const char* line :
       {"         6  ", "  sub/f\n", "  lnk -> sub/f\n", "  rwx------            empty/\n",
        "  1 file, 1 link, 1 empty directory\n"}) {
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\n" << listed.out;
  }
  nlohmann::json document = nlohmann::json::parse(wq4zip({"list", "--json", setup}).out);
  EXPECT_EQ(document["entries"][0]["size"], 6);
  EXPECT_EQ(document["links"][0]["path"], "lnk");
  EXPECT_EQ(document["links"][0]["target"], "sub/f");
  EXPECT_EQ(document["directories"][0]["path"], "empty");
  EXPECT_EQ(document["directories"][0]["mode"], "rwx------");

  EXPECT_EQ(wq4zip({"test", setup}).status, 0);
  // One letter of the stored name changed: the CRC of the contents still holds, the block's
  // checksum of the header and name does not.
  wq_test::Bytes bytes = wq_test::read_file(setup);
  const std::string name = "\\app/sub\\f";
  auto at = std::search(bytes.begin() + static_cast<long>(bytes.size() / 2), bytes.end(),
                        name.begin(), name.end());
  ASSERT_NE(at, bytes.end());
  at[5] = 'S';
  wq_test::write_file(setup, bytes);
  RunResult tested = wq4zip({"test", setup});
  EXPECT_EQ(tested.status, 1);
  EXPECT_NE(tested.out.find("entry 1 \\app/Sub\\f: damaged: its header or name differs from the "
                            "extension block's checksum\n"),
            std::string::npos)
      << tested.out;  // list marks it as the stub would refuse it (message 12), and fails.
  RunResult relisted = wq4zip({"list", setup});
  EXPECT_EQ(relisted.status, 1);
  EXPECT_NE(relisted.out.find("  Sub/f  [damaged: its header or name differs from the extension "
                              "block's checksum]\n"),
            std::string::npos)
      << relisted.out;
  wq_test::RunOptions options;
  options.args = {"/I"};
  EXPECT_EQ(wq_test::run_program(setup, options).status, 12);
}

TEST(Wq4zipMessages, SayWhatIsWrongInTheUsersWords) {
  wq_test::Sandbox sandbox;
  sandbox.make_file("notes.txt", std::string(100, 'n'));
  sandbox.make_file("short", "abc");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string not_ours =
      "not a self-extracting file made by wq4zip or a compatible tool (no archive trailer)";
  const Case cases[] = {
      {{"list", sandbox.host("notes.txt")},
       "wq4zip: " + sandbox.host("notes.txt") + ": " + not_ours},
      {{"test", sandbox.host("notes.txt")},
       "wq4zip: " + sandbox.host("notes.txt") + ": " + not_ours},
      {{"list", sandbox.host("short")},
       "wq4zip: " + sandbox.host("short") +
           ": not a self-extracting file made by wq4zip or a compatible tool (too short to hold an "
           "archive trailer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    RunResult result = wq4zip(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err + "\n");
    EXPECT_EQ(result.out, "");
  }

  // wq4zip alone, without its stub beside it.
  sandbox.make_dirs("lonely");
  fs::copy_file(WQ_ZIP, sandbox.host("lonely/wq4zip"));
  fs::permissions(sandbox.host("lonely/wq4zip"), fs::perms::owner_all);
  wq_test::RunOptions options;
  options.args = {"create", sandbox.host("setup"), sandbox.host("notes.txt")};
  RunResult lonely = wq_test::run_program(sandbox.host("lonely/wq4zip"), options);
  EXPECT_EQ(lonely.status, 1);
  EXPECT_EQ(lonely.err, "wq4zip: cannot find the stub wq4sfx: neither '" +
                            sandbox.host("lonely/wq4sfx") + "' nor '" +
                            sandbox.host("lib/wq4zip/wq4sfx") +
                            "' exists; install wq4zip with its stub, or name a stub with --stub "
                            "FILE\n");
  EXPECT_FALSE(fs::exists(sandbox.host("setup")));
}

TEST(Wq4zipHelp, EachCommandShowsItsOwnOptions) {
  struct Case {
    const char* command;
    std::vector<const char*> shown;
    std::vector<const char*> not_shown;
  };
  const Case cases[] = {
      {"create",
       {"Options of create:", "  --exclude PATTERN", "  -L, --follow-links", "  -9  "},
       {"--json", "--into"}},
      {"list", {"Options of list:", "  -l, --long", "      --json"}, {"--exclude", "--into"}},
      {"extract", {"Options of extract:", "      --into DIR"}, {"--exclude", "--json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RunResult help = wq4zip({c.command, "--help"});
    EXPECT_EQ(help.status, 0);
    // Below the synopsis, which names every command.
    const std::string own = help.out.substr(help.out.find("\n\n"));
    for (const char* text : c.shown) EXPECT_NE(own.find(text), std::string::npos) << text;
    for (const char* text : c.not_shown) EXPECT_EQ(own.find(text), std::string::npos) << text;
  }
}

// After "--" a word that looks like an option is an operand: here a source directory named -v.
TEST(Wq4zipCommandLine, WordsAfterTheMarkAreOperands) {
  wq_test::Sandbox sandbox;
  sandbox.make_file("work/-v/f", "f");
  RunResult made = wq4zip({"create", "setup", "--", "-v"}, sandbox.host("work"));
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "");  // -v was not taken as --verbose
  RunResult listed = wq4zip({"list", "--", "setup"}, sandbox.host("work"));
  EXPECT_NE(listed.out.find("  f\n"), std::string::npos) << listed.out;
}

}  // namespace
