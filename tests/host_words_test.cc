// The POSIX host's own words through the real stub: --test, --list, --target, --quiet,
// --no-overwrite, --version, an unknown word, and the line after a run that wrote one output
// path twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_layout.h"
#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

// A process hands back just the low eight bits of its exit status, so 1003 arrives as 1003 - 3 *
// 256 = 235.
constexpr int kUsageStatus = 1003 & 0xFF;

const ReferenceStream& aiai() { return reference_stream("aiai.binary.large.pk"); }
const ReferenceStream& all_bytes() { return reference_stream("all-bytes.binary.large.pk"); }

// Two files made by the archiving tool (each with its CRC), stored with their directories; the
// second's stream is long enough to be damaged in its middle.
ArchivePlan two_files() {
  // With this option a restore keeps directories without /D: \B/SUB\G.TXT becomes
  // E:\OUT\SUB\G.TXT, with the part up to the slash left off.
  return marked_archive(
      {marked_entry("\\B/F.TXT", aiai()), marked_entry("\\B/SUB\\G.TXT", all_bytes())},
      /*stored_options=*/0x04);
}

class StubSandbox : public Sandbox {
 public:
  explicit StubSandbox(const Bytes& carrier) {
    map_drive('E');
    install(carrier);
  }
};

// Brackets keep the word boundaries visible in a failure trace: E:\OUT and --list give
// [E:\OUT][--list].
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += "[" + w + "]";
  return text;
}

// The last line of a run's output.
std::string last_line(const std::string& out) {
  // The search starts before the final newline, or it would find that one. In "ab\ncd\n" end is 5,
  // the search from 4 finds 2, and "cd\n" is returned with its newline. A single line has no
  // earlier newline and comes back whole.
  const size_t end = out.empty() ? 0 : out.size() - 1;
  const size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

// The search resumes behind the inserted text, so a replacement that contains from is not replaced
// again. An empty from would match at every step and never end, so callers must pass some text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(HostWords, TestOfAWholeFileChecksEveryEntryAndWritesNothing) {
  StubSandbox sandbox(build_carrier(two_files()).bytes);
  const std::set<std::string> before = sandbox.tree();
  RunResult r = sandbox.run({"--test"});
  EXPECT_EQ(r.out, kBanner +
                       "Testing:   .\\F.TXT\n"
                       "Testing:   .\\SUB\\G.TXT\n"
                       "Tested 2 files: all whole.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Plain words are patterns, as in a listing, and quiet leaves the summary alone.
  r = sandbox.run({"--test", "G.*", "--quiet", "E:\\OUT"});
  // One matching pattern is enough: G.* picks G.TXT while E:\OUT picks nothing, which gives the
  // count of 1.
  EXPECT_EQ(r.out, kBanner + "Tested 1 file: all whole.\n");
  EXPECT_EQ(r.status, 0);
  // A target word after --test is a pattern too: when nothing matches, nothing is called whole.
  r = sandbox.run({"E:\\OUT", "--test", "--quiet"});
  // The status stays 0 although nothing was tested, so the summary and the line on standard error
  // are what set this run apart from a good one.
  EXPECT_EQ(r.out, kBanner + "Tested no file.\n");
  EXPECT_EQ(r.err, "No entry matched the pattern 'E:\\OUT'.\n");
  EXPECT_EQ(r.status, 0);
  // All three runs share this sandbox, so one comparison covers them.
  EXPECT_EQ(sandbox.tree(), before);
}

// A file made by the real archiving tool from one file, F.TXT: its extension block holds the
// checksum of its headers and names.
Bytes made_by_the_tool() {
  Sandbox maker;
  maker.make_file("src/F.TXT", "text of a file\n");
  RunOptions options;
  options.args = {"create", "-q", maker.host("setup"), maker.host("src")};
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
  // compile in a function that returns Bytes.
  EXPECT_EQ(run_program(WQ_ZIP, options).status, 0);
  return read_file(maker.host("setup"));
}

// Each damaged carrier is run in two fresh sandboxes, once restoring and once with --test, and the
// restore's status and last line serve as the expected result.
TEST(HostWords, TestOfADamagedFileGivesTheRestoresMessageAndWritesNothing) {
  const Carrier whole = build_carrier(two_files());
  const Bytes made = made_by_the_tool();
  const std::string name = "F.TXT";
  // The search begins where the archive does, so that a chance match in the stub's own bytes ahead
  // of it is not taken for the stored name.
  const auto found = std::search(made.begin() + static_cast<long>(archive_offset_of(made)),
                                 made.end(), name.begin(), name.end());
  ASSERT_NE(found, made.end());
  const size_t name_at = static_cast<size_t>(found - made.begin());
  struct Case {
    const char* what;
    const Bytes* file;
    size_t offset;  // of the byte flipped
  };
  const Case cases[] = {
      {"a byte of the second stream", &whole.bytes,
       (whole.entries[1].packed + whole.entries[1].end) / 2},
      {"the CRC of the first entry alone", &whole.bytes,
       whole.entries[0].header + kEntryReserved2Offset},
      {"the header's magic", &whole.bytes, whole.header + 1},
      {"a stored name, against the block's checksum", &made, name_at},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = *c.file;
    // The flip is made in a copy, since several cases share one carrier. In the name case F (0x46)
    // becomes G (0x47), still a well-formed name, which leaves the checksum to tell.
    damaged[c.offset] ^= 0x01;
    StubSandbox restored(damaged);
    RunResult restore = restored.run({"E:\\OUT"});
    // If the restore succeeded, the comparisons below would hold --test to a success and prove
    // nothing about damage.
    ASSERT_NE(restore.status, 0);

    StubSandbox tested(damaged);
    const std::set<std::string> before = tested.tree();
    RunResult test = tested.run({"--test"});
    EXPECT_EQ(test.status, restore.status);
    // The two runs name the same file differently, E:\OUT\SUB\G.TXT and .\SUB\G.TXT, so the prefix
    // is rewritten first. A message without a path passes through unchanged.
    EXPECT_EQ(last_line(test.out), replaced(last_line(restore.out), "E:\\OUT\\", ".\\"));
    EXPECT_EQ(test.out.find("Tested"), std::string::npos);
    EXPECT_EQ(tested.tree(), before);
  }
}

// Each host word does what the system's word or form beside it does.
TEST(HostWords, ListTargetAndQuietActAsTheSystemsWords) {
  const Bytes carrier = build_carrier(two_files()).bytes;
  struct Case {
    std::vector<std::string> host_form;
    std::vector<std::string> system_form;
  };
  // The system's form puts the target first, whereas --target may follow a pattern: G.* --target
  // E:\OUT must equal E:\OUT G.*.
  const Case cases[] = {
      {{"--list"}, {"/I"}},
      {{"E:\\OUT", "--list"}, {"E:\\OUT", "/I"}},
      {{"--target", "E:\\OUT"}, {"E:\\OUT"}},
      {{"--target", "E:\\OUT", "G.*"}, {"E:\\OUT", "G.*"}},
      {{"G.*", "--target", "E:\\OUT"}, {"E:\\OUT", "G.*"}},
      {{"--quiet", "E:\\OUT"}, {"/Q", "E:\\OUT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.host_form));
    // Separate sandboxes keep the files of one run from changing what the other finds or leaves.
    StubSandbox host(carrier);
    StubSandbox system(carrier);
    RunResult by_host = host.run(c.host_form);
    RunResult by_system = system.run(c.system_form);
    EXPECT_EQ(by_host.out, by_system.out);
    EXPECT_EQ(by_host.status, 0);
    EXPECT_EQ(by_system.status, 0);
    EXPECT_EQ(host.tree(), system.tree());
  }
}

TEST(HostWords, NoOverwriteKeepsAnEditedFileAndGoesOn) {
  StubSandbox sandbox(build_carrier(two_files()).bytes);
  ASSERT_EQ(sandbox.run({"E:\\OUT"}).status, 0);
  // One file is edited and the other removed, so a single run has to keep the first and still go
  // on to restore the second.
  sandbox.make_file("e/OUT/F.TXT", "edited\n");
  std::filesystem::remove(sandbox.host("e/OUT/SUB/G.TXT"));
  RunResult r = sandbox.run({"E:\\OUT", "--no-overwrite"});
  EXPECT_EQ(r.out, kBanner +
                       "Kept:      E:\\OUT\\F.TXT (it exists)\n"
                       "Exploding: E:\\OUT\\SUB\\G.TXT\n");
  EXPECT_EQ(r.status, 0);
  const Bytes edited = read_file(sandbox.host("e/OUT/F.TXT"));
  EXPECT_EQ(std::string(edited.begin(), edited.end()), "edited\n");
  EXPECT_EQ(read_file(sandbox.host("e/OUT/SUB/G.TXT")), all_bytes().raw);
  // Without the word the file is replaced, as always.
  r = sandbox.run({"E:\\OUT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(sandbox.host("e/OUT/F.TXT")), aiai().raw);
}

TEST(HostWords, UnknownWordsAreNamedBeforeTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // The case with -x shows that a word with one dash is not the one named. A bare -- is no
  // end-of-options mark but an unknown word, and --LIST fails because case counts. --help gives
  // the usage with no line before it, yet the same status.
  const Case cases[] = {
      {{"--bogus"}, "Unknown word --bogus.\n"},
      {{"E:\\OUT", "-x", "--bogus"}, "Unknown word --bogus.\n"},
      {{"--", "E:\\OUT"}, "Unknown word --.\n"},
      {{"E:\\OUT", "--LIST"}, "Unknown word --LIST.\n"},
      {{"--target"}, "The word --target needs a directory after it.\n"},
      {{"E:\\OUT", "--help"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    StubSandbox sandbox(build_carrier(two_files()).bytes);
    RunResult r = sandbox.run(c.args);
    EXPECT_EQ(r.out, kBanner + c.line + usage_text("SETUP.EXE"));
    EXPECT_EQ(r.status, kUsageStatus);
    // Drive E: stays empty even where a good target came before the bad word, so the words are
    // checked before anything is created.
    EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{}));
  }
}

// --version wins over a target given before it: the line appears without the banner and nothing is
// restored.
TEST(HostWords, VersionIsOneLine) {
  StubSandbox sandbox(build_carrier(two_files()).bytes);
  RunResult r = sandbox.run({"E:\\OUT", "--version"});
  EXPECT_EQ(r.out, "wq4sfx 2.0.9605\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{}));
}

TEST(HostWords, PathsWrittenTwiceAreCountedAfterTheRun) {
  const Bytes carrier = build_carrier(marked_archive({marked_entry("\\B/A\\X.TXT", aiai()),
                                                      marked_entry("\\B/B\\X.TXT", aiai()),
                                                      marked_entry("\\B/C\\x.txt", aiai()),
                                                      marked_entry("\\B/C\\Y.TXT", aiai())}))
                            .bytes;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"E:\\OUT"},
       "2 entries took the output path of an earlier one and replaced its file; /D restores the "
       "stored directories, which keep them apart.\n"},
      {{"E:\\OUT", "/D"}, ""},
      {{"E:\\OUT", "Y.TXT"}, ""},
      {{"E:\\OUT", "--no-overwrite"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    StubSandbox sandbox(carrier);
    RunResult r = sandbox.run(c.args);
    EXPECT_EQ(r.err, c.err);
    // The line is a notice on standard error; the run still counts as a success.
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace wq_test
