// The archiving tool's command line through the real program: usage, refusals, warnings, and
// list and test on good and damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/wq4zip_fields.h"
#include "packer/archive_walk.h"
#include "packer/byte_source.h"
#include "packer/dos_stamp.h"
#include "packer/pack_stream.h"
#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"
#include "tests/support/wq4zip_runner.h"

namespace {

namespace fs = std::filesystem;
using wq_test::Bytes;
using wq_test::names_in;
using wq_test::RunResult;
using wq_test::wq4zip;

// Copies each byte as it is, zeros included, so no content is cut short.
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Wq4zipCommandLine, BadUsageExitsWith2) {
  struct Case {
    std::vector<std::string> args;
    const char* message;  // the first line on standard error
  };
  // The limits are tried just outside their range: a label of 25 letters where 24 fit, and 0
  // threads where 1 is the least. In 'DX' the D is valid and only the X is refused. The row ending
  // in --stub shows that options are still read after the operands.
  const Case cases[] = {
      {{}, "wq4zip: no command given"},
      {{"pack"}, "wq4zip: unknown command 'pack'"},
      {{"create", "out"}, "wq4zip: create needs OUTPUT and at least one SOURCE"},
      {{"create", "--options", "DX", "out", "src"},
       "wq4zip: bad --options 'DX': use the letters Q, D, P, V and I"},
      {{"create", "--label", std::string(25, 'L'), "out", "src"},
       "wq4zip: --label: at most 24 characters"},
      {{"create", "--literals=huffman", "out", "src"},
       "wq4zip: bad --literals 'huffman': use binary, text or auto"},
      {{"create", "--window", "8192", "out", "src"},
       "wq4zip: bad --window '8192': use 1024, 2048 or 4096"},
      {{"create", "--threads", "0", "out", "src"},
       "wq4zip: bad --threads '0': use a number from 1 to 256"},
      {{"create", "--threads=many", "out", "src"},
       "wq4zip: bad --threads 'many': use a number from 1 to 256"},
      {{"create", "--base", "APP", "out", "src"},
       "wq4zip: bad --base 'APP': the base must begin with a backslash"},
      {{"create", "--base", "\\APP\\..\\X", "out", "src"},
       "wq4zip: bad --base '\\APP\\..\\X': a path component is '.' or '..'"},
      {{"create", "--frobnicate", "out", "src"}, "wq4zip: unknown option '--frobnicate'"},
      {{"create", "out", "src", "--stub"}, "wq4zip: option '--stub' needs a value"},
      {{"list"}, "wq4zip: list needs exactly one FILE"},
      {{"test", "a", "b"}, "wq4zip: test needs exactly one FILE"},
      {{"list", "-x", "a"}, "wq4zip: unknown option '-x'"},
      {{"extract"}, "wq4zip: extract needs FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RunResult result = wq4zip(c.args);
    EXPECT_EQ(result.status, 2);
    // The whole of standard error is compared, so each mistake gives its message and the hint and
    // nothing more.
    EXPECT_EQ(result.err, std::string(c.message) + "\nTry 'wq4zip --help' for more information.\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST(Wq4zipCommandLine, HelpAndVersionGoToStandardOutput) {
  for (const char* word : {"--help", "-h"}) {
    // Each help word is tried alone and behind two commands, six runs in all. create and test lack
    // their operands here, so help must be noticed before those are counted.
    for (std::vector<std::string> args :
         {std::vector<std::string>{word}, std::vector<std::string>{"create", word},
          std::vector<std::string>{"test", word}}) {
      RunResult result = wq4zip(args);
      EXPECT_EQ(result.status, 0);
      // Tests that the output begins with the usage line, as rfind from position 0 can match
      // nowhere else.
      EXPECT_EQ(result.out.rfind("Usage: wq4zip create [OPTIONS] OUTPUT SOURCE...\n", 0), 0u);
      EXPECT_EQ(result.err, "");
    }
  }
  RunResult version = wq4zip({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "wq4zip 2.0 (archive layout 2.0)\n");
}

TEST(Wq4zipCreate, RefusesAndLeavesNothingBehind) {
  struct Case {
    const char* what;
    // Called with a fresh sandbox for each case, before the old output file is put there.
    std::function<void(wq_test::Sandbox&)> setup;  // makes src/ and whatever else is needed
    std::vector<std::string> options;
    // The messages contain sandbox paths that change from run to run, so only the end is fixed.
    std::string message;  // what standard error ends with
  };
  // The base is 1 + 195 = 196 characters and the file name 60. With the separator the stored name
  // comes to 196 + 1 + 60 = 257, just over the limit, while each part alone is short enough to be
  // accepted.
  std::string long_base = "\\";
  long_base.append(195, 'B');
  std::string long_name = "src/";
  long_name.append(60, 'n');
  const Case cases[] = {
      {"a file of 2 GiB",
       [](wq_test::Sandbox& s) {
         s.make_file("src/huge", "");
         // 2^31 bytes is the smallest size to be refused. The constant is 64 bits wide because
         // shifting a plain int that far would not fit.
         fs::resize_file(s.host("src/huge"), uint64_t{1} << 31);  // sparse: no disk used
       },
       {},
       "/src/huge' is 2 GiB or larger, more than an entry can hold\n"},
      {"a name above 255 characters",
       [&](wq_test::Sandbox& s) { s.make_file(long_name, "x"); },
       {"--base", long_base},
       "the stored name would be longer than 255 characters\n"},
      {"a backslash in a name",
       [](wq_test::Sandbox& s) {
         s.make_dirs("src");
         wq_test::write_file(s.host("src") + "/a\\b", Bytes(1, 'x'));  // host() turns '\\' to '/'
       },
       {},
       "a name contains a backslash, which the archive uses as its separator\n"},
      {"no stub",
       [](wq_test::Sandbox& s) { s.make_file("src/a", "x"); },
       {"--stub", "/nonexistent/wq4sfx"},
       "wq4zip: stub: cannot open '/nonexistent/wq4sfx': No such file or directory\n"},
      {"a stub that is no program",
       [](wq_test::Sandbox& s) { s.make_file("src/a", "x"); },
       {"--stub", "/etc/passwd"},
       "wq4zip: stub '/etc/passwd' is not a program this system runs (no ELF header); name the "
       "wq4sfx stub with --stub FILE\n"},
      {"no source",
       [](wq_test::Sandbox& s) { s.make_dirs("elsewhere"); },
       {},
       "/src': No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wq_test::Sandbox sandbox;
    c.setup(sandbox);
    // Stands where the output should go, so the checks below can tell whether a failed job
    // replaced it.
    sandbox.make_file("out/setup", "the old file");
    // --force: the old file is no self-extracting file, and each job must reach its own refusal.
    std::vector<std::string> args = {"create", "--force"};
    // The options of the case go in front of the two operands, OUTPUT and then SOURCE.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(sandbox.host("out/setup"));
    args.push_back(sandbox.host("src"));
    RunResult result = wq4zip(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("wq4zip: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with(c.message)) << result.err;
    // setup must be the only name, so a temporary file left in the output directory fails the case
    // too.
    EXPECT_EQ(names_in(sandbox.host("out")), std::set<std::string>{"setup"});
    EXPECT_TRUE(text_of(wq_test::read_file(sandbox.host("out/setup"))) == "the old file");
  }
}

TEST(Wq4zipCreate, RefusesADirectoryAsOutput) {
  wq_test::Sandbox sandbox;
  sandbox.make_file("src/a", "x");
  sandbox.make_dirs("out");
  RunResult result = wq4zip({"create", sandbox.host("out"), sandbox.host("src")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "wq4zip: '" + sandbox.host("out") + "' is a directory\n");
  // Nothing may be written into the directory either, neither the archive nor a temporary file.
  EXPECT_TRUE(names_in(sandbox.host("out")).empty());
}

TEST(Wq4zipCreate, PassesOverSpecialFilesWithAWarningAndStoresLinks) {
  wq_test::Sandbox sandbox;
  sandbox.make_file("src/a", "x");
  // The target is relative to the link, so it points to src/a.
  fs::create_symlink("a", sandbox.host("src/link"));
  // Opening a pipe for reading waits until someone opens it for writing. The tool must therefore
  // look at the file type before it opens anything, or this test would hang.
  ASSERT_EQ(mkfifo(sandbox.host("src/pipe").c_str(), 0600), 0);
  RunResult result = wq4zip({"create", sandbox.host("setup"), sandbox.host("src")});
  // Passing over a file is a warning only, so the job still succeeds.
  EXPECT_EQ(result.status, 0);
  // Special files one by one as met; the link goes into the extension block.
  EXPECT_EQ(result.err,
            "wq4zip: warning: skipping '" + sandbox.host("src/pipe") + "': not a regular file\n");
  packer::FileSource source;
  std::string error;
  ASSERT_TRUE(source.open(sandbox.host("setup"), &error));
  packer::ArchiveLayout layout;
  // The callback ignores the records. The walk is made for the layout it fills in, whose trailer
  // holds the count.
  ASSERT_EQ(packer::walk_archive(source, &layout, [](const packer::RecordInfo&) { return true; }),
            packer::ArchiveProblem::kNone);
  // Only src/a is an entry. The pipe was passed over, and the link is not counted among the
  // entries.
  EXPECT_EQ(layout.trailer.entry_count, 1u);
}

TEST(Wq4zipCreate, SameTreeGivesTheSameExecutableBytes) {
  wq_test::Sandbox sandbox;
  sandbox.make_file("src/b/c", "nested");
  sandbox.make_file("src/a", std::string(10000, 'a'));
  // The umask belongs to the process and is inherited by the tool. It is fixed here so the modes
  // below do not depend on the shell that started the tests.
  mode_t saved = umask(022);
  RunResult first = wq4zip({"create", sandbox.host("one"), sandbox.host("src")});
  RunResult second = wq4zip({"create", sandbox.host("two"), sandbox.host("src")});
  umask(077);
  RunResult private_one = wq4zip({"create", sandbox.host("three"), sandbox.host("src")});
  // Put back before the first ASSERT, since a failing ASSERT leaves the test at once and later
  // tests would run with 077.
  umask(saved);
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(second.status, 0);
  ASSERT_EQ(private_one.status, 0);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both executables byte by byte.
  EXPECT_TRUE(wq_test::read_file(sandbox.host("one")) == wq_test::read_file(sandbox.host("two")));
  struct stat st;
  ASSERT_EQ(stat(sandbox.host("one").c_str(), &st), 0);
  // 0777 without the bits of umask 022 gives 0755. With 077, as for the file three, it gives 0700.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(sandbox.host("three").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The stub comes first, unchanged.
  Bytes made = wq_test::read_file(sandbox.host("one"));
  const Bytes& stub = wq_test::stub_image();
  // Must hold before the comparison below, which reads as many bytes of made as the stub has.
  ASSERT_GT(made.size(), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), made.begin()));
}

// Files of every kind the encoder meets: text, incompressible bytes, long runs, empty files,
// sizes from a few bytes to some hundreds of KB, below several directories.
void make_mixed_tree(const wq_test::Sandbox& sandbox, const std::string& top) {
  // A fixed seed gives the same tree on every run, so a failure can be repeated.
  uint32_t random = 12345;
  auto next_byte = [&] {
    // Unsigned arithmetic wraps at 2^32, as this kind of generator needs. The top byte is used
    // because the low bits repeat after a short period.
    random = random * 1103515245u + 12345u;
    return static_cast<char>(random >> 24);
  };
  // The remainders by 4 and by 3 together spread the 24 files over 12 directories, two in each.
  // File 13 lands in b/1, for 13 % 4 = 1 and 13 % 3 = 1.
  for (int i = 0; i < 24; ++i) {
    const std::string dir =
        top + "/" + std::string(1, static_cast<char>('a' + i % 4)) + "/" + std::to_string(i % 3);
    std::string contents;
    // Sizes double from 1 byte up to 2^18 = 262144 at i = 18, then start again at 1 for i = 19.
    const size_t size = size_t{1} << (i % 19);
    // The kind follows i % 4, the same value that picks the top directory, so each of a, b, c and
    // d holds a single kind of file.
    switch (i % 4) {
      case 0:
        while (contents.size() < size) contents += "line " + std::to_string(contents.size()) + "\n";
        break;
      case 1:
        for (size_t n = 0; n < size; ++n) contents.push_back(next_byte());
        break;
      case 2:
        // A run of one character, twice the size. File 18 is the largest, with 2 * 262144 = 524288
        // bytes.
        contents.assign(size * 2, static_cast<char>('0' + i));
        break;
      default:
        break;  // empty
    }
    sandbox.make_file(dir + "/file" + std::to_string(i), contents);
  }
}

TEST(Wq4zipCreate, AnyNumberOfThreadsGivesTheSameBytesAndLines) {
  wq_test::Sandbox sandbox;
  make_mixed_tree(sandbox, "src");
  // One thread, a few, more than there are processors here, and the default.
  const std::vector<std::vector<std::string>> choices = {
      {"--threads", "1"}, {"--threads", "2"}, {"--threads=8"}, {"--threads", "64"}, {}};
  // The result of the first round, with one thread, is the measure for all later ones.
  Bytes first;
  std::string first_out;
  for (const std::vector<std::string>& choice : choices) {
    SCOPED_TRACE(choice.empty() ? "default" : choice.back());
    std::vector<std::string> args = {"create", "--verbose"};
    args.insert(args.end(), choice.begin(), choice.end());
    // Every round writes to the same path, so the output name cannot be a cause of differences.
    // From the second round on, the tool replaces its own earlier file, which it does without
    // --force.
    args.push_back(sandbox.host("setup"));
    args.push_back(sandbox.host("src"));
    RunResult result = wq4zip(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    Bytes made = wq_test::read_file(sandbox.host("setup"));
    // Empty only in the first round, as each file made begins with the stub.
    if (first.empty()) {
      first = made;
      first_out = result.out;
      EXPECT_EQ(std::count(first_out.begin(), first_out.end(), '\n'), 25);  // 24 files, summary
    } else {
      EXPECT_TRUE(made == first);
      // The order of the lines must not depend on which thread finishes first.
      EXPECT_EQ(result.out, first_out);
    }
  }
  // Equal bytes could still be equally wrong, so the last file made is also unpacked and checked.
  EXPECT_EQ(wq4zip({"test", sandbox.host("setup")}).status, 0);
}

TEST(Wq4zipCreate, AFileThatCannotBeReadEndsTheJobAtItsPlaceWhateverTheThreads) {
  // Reading a process's own memory file from its start fails: that address is never mapped.
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
  wq_test::Sandbox sandbox;
  // Ten files sort before the unreadable one and ten after it, so several threads may already be
  // at work on the z files when the read fails.
  for (int i = 0; i < 10; ++i) {
    sandbox.make_file("src/a" + std::to_string(i), std::string(1000, 'a'));
    sandbox.make_file("src/z" + std::to_string(i), std::string(1000, 'z'));
  }
  sandbox.make_dirs("out");
  std::string first_out;
  for (const char* threads : {"1", "2", "8"}) {
    SCOPED_TRACE(threads);
    // With one base, \B/mem lies between the a files and the z files.
    RunResult result = wq4zip({"create", "--verbose", "--threads", threads, "--base", "\\B",
                               sandbox.host("out/setup"), sandbox.host("src"), "/proc/self/mem"});
    EXPECT_EQ(result.status, 1);
    // The path is opened by the tool, so self means the tool's own process. The error must be
    // reported once, however many threads run.
    EXPECT_EQ(result.err, "wq4zip: cannot read '/proc/self/mem': Input/output error\n");
    EXPECT_TRUE(names_in(sandbox.host("out")).empty());
    // The lines of the files before it, and none after.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 10);
    // A z file may have been packed ahead of time by another thread, but its line must not appear.
    EXPECT_EQ(result.out.find("\\B/z"), std::string::npos);
    if (first_out.empty()) first_out = result.out;
    EXPECT_EQ(result.out, first_out);
  }
}

// A small archive made by the tool, with what list and test say about it.
class Wq4zipInspect : public testing::Test {
 protected:
  // Makes an archive with one file that has contents and one that is empty, because the listing
  // treats an empty file differently. The options are given in small letters and the listing shows
  // them as DV.
  void SetUp() override {
    sandbox.make_file("src/a.txt", "some text, some text, some more text\n");
    sandbox.make_file("src/sub/empty", "");
    ASSERT_EQ(wq4zip({"create", "--base", "\\APP", "--options", "dv", "--label", "DISK1",
                      sandbox.host("setup"), sandbox.host("src")})
                  .status,
              0);
    Bytes text = wq_test::read_file(sandbox.host("src/a.txt"));
    // Packs the same text in the test itself to learn the packed size the listing should show. The
    // settings have to match those create uses when none are given, or the sizes would differ.
    text_packed = packer::pack_stream(text, packer::LiteralChoice::kAuto, 6).size();
  }

  std::string setup() const { return sandbox.host("setup"); }

  // The permission bits that the listing shows for a file below src, as ls shows them.
  std::string mode_of(const std::string& relative) const {
    struct stat st;
    EXPECT_EQ(stat(sandbox.host("src/" + relative).c_str(), &st), 0);
    std::string text = "rwxrwxrwx";
    // Moves one mask bit from the owner's read bit, 0400, down to the last one, 0400 >> 8 = 1.
    // Each bit that is missing turns its letter into a dash, so 0644 gives rw-r--r--.
    for (size_t i = 0; i < text.size(); ++i) {
      if ((st.st_mode & (0400u >> i)) == 0) text[i] = '-';
    }
    return text;
  }

  // The date and time that the listing shows for a file below src.
  std::string stamp_of(const std::string& relative) const {
    struct stat st;
    EXPECT_EQ(stat(sandbox.host("src/" + relative).c_str(), &st), 0);
    // Goes through the DOS form because that is what an entry stores. It counts in steps of two
    // seconds, so the raw modification time could be one second off.
    packer::DosStamp stamp = packer::dos_stamp_from_time(st.st_mtime);
    return packer::format_stamp(stamp.date, stamp.time);
  }

  wq_test::Sandbox sandbox;
  // Filled by SetUp, so it holds a real size by the time a test body runs.
  size_t text_packed = 0;
};

TEST_F(Wq4zipInspect, ListShowsTheTrailerAndTheEntries) {
  RunResult result = wq4zip({"list", setup()});
  EXPECT_EQ(result.status, 0);
  Bytes text = wq_test::read_file(sandbox.host("src/a.txt"));
  // Size, packed, space saved, date and time, mode, CRC-32, the path below the base.
  auto row = [](const std::string& size, const std::string& packed, const std::string& ratio,
                const std::string& stamp, const std::string& rest) {
    char line[256];
    // Numbers are set to the right and the stamp is padded to 19 places, so an empty stamp in the
    // total row still keeps the columns in line.
    std::snprintf(line, sizeof line, "%10s  %10s  %7s  %-19s  %s\n", size.c_str(), packed.c_str(),
                  ratio.c_str(), stamp.c_str(), rest.c_str());
    return std::string(line);
  };
  char ratio[16];
  // The share of space saved. If the 37 bytes of text were packed into 20, this would be 100 * (1
  // - 20 / 37), shown as 45.9%.
  std::snprintf(
      ratio, sizeof ratio, "%.1f%%",
      100.0 * (1.0 - static_cast<double>(text_packed) / static_cast<double>(text.size())));
  char total_ratio[16];
  // The empty file adds nothing to the size, yet its packed stream takes 4 bytes, so the total
  // saves a little less than the text alone.
  std::snprintf(
      total_ratio, sizeof total_ratio, "%.1f%%",
      100.0 * (1.0 - static_cast<double>(text_packed + 4) / static_cast<double>(text.size())));
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", crc32_update(kCrc32Start, text.data(), text.size()));
  // The empty file shows a dash for its ratio, as there is no size to divide by, and a CRC-32 of
  // zero, which is the value for no data. The offset is worked out from the bytes of the file and
  // not taken from the listing.
  std::string expected =
      "archive offset: " + std::to_string(wq_test::archive_offset_of(wq_test::read_file(setup()))) +
      "\n"
      "entries:        2\n"
      "stored options: DV\n"
      "volume label:   DISK1\n" +
      row("size", "packed", "ratio", "date       time", "mode       crc-32    path") +
      row(std::to_string(text.size()), std::to_string(text_packed), ratio, stamp_of("a.txt"),
          mode_of("a.txt") + "  " + crc + "  a.txt") +
      row("0", "4", "-", stamp_of("sub/empty"), mode_of("sub/empty") + "  00000000  sub/empty") +
      row(std::to_string(text.size()), std::to_string(text_packed + 4), total_ratio, "",
          "                     2 files");
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
}

TEST_F(Wq4zipInspect, ListAndTestGiveTheirStatusOnGoodAndDamagedFiles) {
  const Bytes good = wq_test::read_file(setup());
  const size_t header = wq_test::archive_offset_of(good);
  // Steps over the archive header, the first entry header and the stored name. sizeof counts the
  // closing zero of the name as well, so the 10 characters of \APP/a.txt take 11 bytes.
  const size_t first_stream = header + kHeaderSize + kEntryHeaderSize + sizeof("\\APP/a.txt");
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    int list_status;
    int test_status;
    const char* test_out;  // null: not checked
    const char* error;     // after "wq4zip: FILE: " on standard error; null: any message
  };
  // Flipping bit 0x08 of the dictionary byte turns 4, 5 or 6 into 12, 13 or 14, so whichever was
  // stored becomes invalid. list still succeeds on that file, while test decodes the stream,
  // reports the entry and goes on to the second one.
  const Case cases[] = {
      {"none", [](Bytes&) {}, 0, 0,
       "2 of 2 entries tested, 0 damaged; the file carries CRC-32 checksums, each one checked\n",
       ""},
      {"a flipped byte in the magic", [&](Bytes& b) { b[header + 1] ^= 0x20; }, 1, 1, "",
       "not a self-extracting file made by wq4zip or a compatible tool (no archive trailer)"},
      {"a flipped dictionary byte", [&](Bytes& b) { b[first_stream + 1] ^= 0x08; }, 0, 1,
       "entry 1 \\APP/a.txt: damaged: decoder status 1 (dictionary byte not 4, 5 or 6)\n"
       "2 of 2 entries tested, 1 damaged; the file carries CRC-32 checksums, each one checked\n",
       ""},
      // The last 44 bytes are now packed data read as a trailer.
      {"a truncated file", [](Bytes& b) { b.resize(b.size() - 100); }, 1, 1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each damage is done to a new copy, so the cases do not depend on their order.
    Bytes bytes = good;
    c.damage(bytes);
    std::string file = sandbox.host("damaged");
    wq_test::write_file(file, bytes);
    RunResult listed = wq4zip({"list", file});
    RunResult tested = wq4zip({"test", file});
    EXPECT_EQ(listed.status, c.list_status);
    EXPECT_EQ(tested.status, c.test_status);
    if (c.test_out != nullptr) {
      EXPECT_EQ(tested.out, c.test_out);
    }
    const std::string prefix = "wq4zip: " + file + ": ";
    // Three kinds of expectation: null asks only that both commands complain about this file, an
    // empty string that both stay silent, and other text that both say exactly that.
    if (c.error == nullptr) {
      EXPECT_TRUE(tested.err.starts_with(prefix)) << tested.err;
      EXPECT_TRUE(listed.err.starts_with(prefix)) << listed.err;
    } else if (*c.error == '\0') {
      EXPECT_EQ(tested.err, "");
      EXPECT_EQ(listed.err, "");
    } else {
      // list and test must word the same problem the same way.
      EXPECT_EQ(tested.err, prefix + c.error + "\n");
      EXPECT_EQ(listed.err, prefix + c.error + "\n");
    }
  }
  RunResult missing = wq4zip({"test", sandbox.host("missing")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "wq4zip: " + sandbox.host("missing") + ": No such file or directory\n");
}

// list, test, create -v, --help and --version that cannot write their standard output say so
// and fail; create then leaves OUTPUT as it was, as on any other failure.
TEST_F(Wq4zipInspect, AnOutputThatCannotBeWrittenIsAFailure) {
  // Kept for the end, to show that the run of create over this file did not touch it.
  const Bytes before = wq_test::read_file(setup());
  const std::set<std::string> names = names_in(sandbox.root());
  struct Case {
    std::string what;
    std::vector<std::string> args;
  };
  // One create would make a new file and the other would replace setup. Both must fail, although
  // the archive itself could be written.
  const Case cases[] = {
      {"list", {"list", setup()}},
      {"test", {"test", setup()}},
      {"create -v",
       {"create", "-v", "--base", "\\APP", "--options", "dv", "--label", "DISK1",
        sandbox.host("again.exe"), sandbox.host("src")}},
      {"create -v over an existing file", {"create", "-v", setup(), sandbox.host("src")}},
      {"--help", {"--help"}},
      {"create --help", {"create", "--help"}},
      {"--version", {"--version"}},
  };
  // The two ways to fail differ: with descriptor 1 closed there is nothing to write to, while
  // /dev/full opens normally and refuses each write for lack of space.
  struct Output {
    std::string what;
    std::vector<int> closed;
    std::string file;
    std::string reason;
  };
  const Output outputs[] = {
      {"closed", {1}, "", "Bad file descriptor"},
      {"full", {}, "/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    for (const Output& o : outputs) {
      SCOPED_TRACE(c.what + ", " + o.what);
      // Uses run_program directly, as these runs need the closed descriptors and the output file
      // set besides the arguments.
      wq_test::RunOptions options;
      options.args = c.args;
      options.closed_descriptors = o.closed;
      options.output_file = o.file;
      RunResult result = wq_test::run_program(WQ_ZIP, options);
      // Even --help and --version must report failure here, since the text asked for never
      // arrived.
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "wq4zip: cannot write standard output: " + o.reason + "\n");
    }
  }
  // No file was made or replaced, and no temporary file is left.
  EXPECT_EQ(names_in(sandbox.root()), names);
  EXPECT_EQ(wq_test::read_file(setup()), before);
}

}  // namespace
