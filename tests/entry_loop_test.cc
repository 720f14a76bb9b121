// The entry loop and the file writer through the real stub: output paths, listing, quiet mode,
// stored options, replacing files, stream sizes at the decoder's block sizes, stamps, and the
// refusals of damaged streams and unsafe names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

// Drives the stub end to end: a test describes an archive as a plan, run() turns it into a
// carrier, installs it in the sandbox and starts it, and the test compares the complete output,
// the status, the directory tree and the restored bytes. The sandbox is the only state shared by
// these steps, and each test gets a fresh one with E: already mapped. Within one test E: keeps
// what earlier runs left, so the loops that compare whole trees remove and remap it before each
// case. Many archives carry a second, ordinary entry, which shows whether the run went on
// correctly or stopped where it should.
class EntryLoop : public ::testing::Test {
 protected:
  EntryLoop() { sandbox.map_drive('E'); }

  // Replaces the carrier but leaves E: as it is, so a test can plant old files or links there
  // before the call and find them met by the run.
  RunResult run(const ArchivePlan& plan, const std::vector<std::string>& args) {
    sandbox.install(build_carrier(plan).bytes);
    return sandbox.run(args);
  }
  Bytes contents(const std::string& relative) { return read_file(sandbox.host(relative)); }
  // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
  // value. When the file is missing, the caller goes on with a zeroed struct.
  struct stat status_of(const std::string& relative) {
    struct stat st = {};
    EXPECT_EQ(stat(sandbox.host(relative).c_str(), &st), 0) << relative;
    return st;
  }
  // Nothing but the carrier on C:, whatever the run did on E:.
  void expect_c_untouched() {
    EXPECT_EQ(sandbox.tree("c"), (std::set<std::string>{"SFX/", "SFX/SETUP.EXE"}));
  }

  Sandbox sandbox;
};

// The line comes before the output file is opened, so a failed open or a decoder error still
// follows it. A name refused with message 11 gets no such line.
std::string exploding(const std::string& path) { return "Exploding: " + path + "\n"; }

// The two streams hold different contents, so a comparison also tells which of two entries ended
// up in a file.
const ReferenceStream& aiai() { return reference_stream("aiai.binary.large.pk"); }
const ReferenceStream& all_bytes() { return reference_stream("all-bytes.binary.small.pk"); }

// One stored name, \A\B/C\D.TXT, is split three ways. /X keeps only D.TXT, /D keeps what follows
// the slash, C\D.TXT, and /P keeps the whole name and puts it at the root of the target's drive.
TEST_F(EntryLoop, OptionsChooseAmongThreePathsForOneStoredName) {
  struct Case {
    const char* option;
    const char* shown;
    const char* file;  // under E:
    std::set<std::string> tree;
  };
  // The trees are exact, so an extra directory fails too. With /P the target OUT is still created,
  // although nothing is written into it.
  const Case cases[] = {
      {"/X", "E:\\OUT\\D.TXT", "OUT/D.TXT", {"OUT/", "OUT/D.TXT"}},
      {"/D", "E:\\OUT\\C\\D.TXT", "OUT/C/D.TXT", {"OUT/", "OUT/C/", "OUT/C/D.TXT"}},
      {"/P", "E:\\A\\B\\C\\D.TXT", "A/B/C/D.TXT", {"OUT/", "A/", "A/B/", "A/B/C/", "A/B/C/D.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    std::filesystem::remove_all(sandbox.host("e"));
    sandbox.map_drive('E');
    RunResult r = run(archive({entry("\\A\\B/C\\D.TXT", aiai())}), {"E:\\OUT", c.option});
    EXPECT_EQ(r.out, kBanner + exploding(c.shown));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sandbox.tree("e"), c.tree);
    EXPECT_EQ(contents("e/" + std::string(c.file)), aiai().raw);
    expect_c_untouched();
  }
}

// Names outside the usual \base/rel form take the same steps: the leading backslash is dropped
// only when there is one, and only the last slash divides the name.
TEST_F(EntryLoop, UnusualNamesTakeTheSameStepsToTheirOutputPaths) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* shown;
    const char* file;     // under E:; null when the open fails
    std::string message;  // after the Exploding line
    int status;
  };
  const Case cases[] = {
      {"B/C\\D.TXT", {"E:\\OUT", "/P"}, "E:\\B\\C\\D.TXT", "B/C/D.TXT", "", 0},
      {"B/C\\D.TXT", {"E:\\OUT", "/D"}, "E:\\OUT\\C\\D.TXT", "OUT/C/D.TXT", "", 0},
      {"\\D.TXT", {"E:\\OUT", "/P"}, "E:\\D.TXT", "D.TXT", "", 0},
      {"NOSLASH", {"E:\\OUT"}, "E:\\OUT\\NOSLASH", "OUT/NOSLASH", "", 0},
      {"NOSLASH", {"E:\\OUT", "/D"}, "E:\\OUT\\NOSLASH", "OUT/NOSLASH", "", 0},
      {"\\A/B/C\\D.TXT", {"E:\\OUT", "/D"}, "E:\\OUT\\C\\D.TXT", "OUT/C/D.TXT", "", 0},
      {"\\A/B/C\\D.TXT", {"E:\\OUT"}, "E:\\OUT\\D.TXT", "OUT/D.TXT", "", 0},
      // The first slash stays, and make_directories does not split at it: E:\A is never made.
      {"\\A/B/C\\D.TXT",
       {"E:\\OUT", "/P"},
       "E:\\A/B\\C\\D.TXT",
       nullptr,
       "WQ40003:  DosOpen error rc=3 on E:\\A/B\\C\\D.TXT.\n",
       3},
      {"\\A\\B/C\\D.TXT", {"E:\\", "/D"}, "E:\\C\\D.TXT", "C/D.TXT", "", 0},
      {"\\A\\B/C\\D.TXT", {"E:\\OUT\\DEEP", "/P"}, "E:\\A\\B\\C\\D.TXT", "A/B/C/D.TXT", "", 0},
  };
  for (const Case& c : cases) {
    // The last argument is the option where there is one, which tells apart cases that share a
    // stored name.
    SCOPED_TRACE(std::string(c.name) + " " + c.args.back());
    std::filesystem::remove_all(sandbox.host("e"));
    sandbox.map_drive('E');
    RunResult r = run(archive({entry(c.name, aiai())}), c.args);
    EXPECT_EQ(r.out, kBanner + exploding(c.shown) + c.message);
    EXPECT_EQ(r.status, c.status);
    // In the case with a null path the open fails, so there are no contents to compare; the
    // message and status are its whole check.
    if (c.file != nullptr) {
      EXPECT_EQ(contents("e/" + std::string(c.file)), aiai().raw);
    }
  }
}

// Without /D both names shrink to F.TXT. Both lines are printed, and the second entry replaces the
// first without a message.
TEST_F(EntryLoop, WithoutDirectoriesTheLaterOfTwoEqualNamesWins) {
  RunResult r = run(archive({entry("\\B/X\\F.TXT", aiai()), entry("\\B/Y\\F.TXT", all_bytes())}),
                    {"E:\\OUT"});
  EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\F.TXT") + exploding("E:\\OUT\\F.TXT"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{"OUT/", "OUT/F.TXT"}));
  EXPECT_EQ(contents("e/OUT/F.TXT"), all_bytes().raw);
}

// With no slash to divide the name, all of \DIR\F.TXT is appended to E:\OUT\, which gives the
// doubled backslash in the printed path. On the host the empty component disappears, so the file
// lands in OUT/DIR.
TEST_F(EntryLoop, NameWithoutSlashKeepsItsLeadingBackslashInRelativeMode) {
  RunResult r = run(archive({entry("\\DIR\\F.TXT", aiai())}), {"E:\\OUT", "/D"});
  EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\\\DIR\\F.TXT"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{"OUT/", "OUT/DIR/", "OUT/DIR/F.TXT"}));
  EXPECT_EQ(contents("e/OUT/DIR/F.TXT"), aiai().raw);
}

// Numbers count the selected entries, not the records: b.dat is skipped and takes none, so
// SUB\c.TXT, third in the archive, is number 2. The stored value 0x20 goes with the closing volume
// line; the /I listing at the end of these tests stores nothing and has no such line.
TEST_F(EntryLoop, InformationModeNumbersTheSelectedEntriesOnly) {
  ArchivePlan plan = archive({entry("\\B/a.txt", aiai()), entry("\\B/b.dat", aiai()),
                              entry("\\B/SUB\\c.TXT", aiai()), entry("\\B/d.txt", aiai())},
                             0x20, "DISK1");
  const std::string listing =
      "File:      1 \\B/a.txt\nFile:      2 \\B/SUB\\c.TXT\nFile:      3 \\B/d.txt\n"
      "Volume:      DISK1\n";
  // The two argument lists must give the same listing: options may follow the pattern, -i works
  // like /I, patterns ignore case, and /Q does not silence a listing. Only the first list names
  // its type, which the compiler needs to deduce the type of both.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/I", "*.txt"}, {"*.TXT", "-i", "/Q"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = run(plan, args);
    EXPECT_EQ(r.out, kBanner + listing);
    EXPECT_EQ(r.status, 0);
    // A listing creates nothing, not even a target directory.
    EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{}));
    expect_c_untouched();
  }
}

// Stored bits supply defaults: 0x02 is quiet, 0x04 keeps directories below the target, 0x08 asks
// for absolute paths. A word with a minus withdraws the stored bit only, never the same option
// given on the command line, whatever their order: /Q with a later -Q stays quiet.
TEST_F(EntryLoop, StoredOptionsMeetTheUndoWords) {
  struct Case {
    uint32_t stored;
    std::vector<std::string> args;
    const char* shown;  // null when quiet
    const char* file;   // under E:
  };
  // Either -D or -P takes a stored 0x0C back to the bare file name, and a /d beside -P brings the
  // directories back. 0x08 without 0x04 also gives the bare name. 0xFFFFFF91 has bits 1 to 3, 5
  // and 6 clear, and the bits it does set change nothing.
  const Case cases[] = {
      {0x02, {"E:\\OUT"}, nullptr, "OUT/D.TXT"},
      {0x02, {"-Q", "E:\\OUT"}, "E:\\OUT\\D.TXT", "OUT/D.TXT"},
      {0x02, {"E:\\OUT", "-q"}, "E:\\OUT\\D.TXT", "OUT/D.TXT"},
      {0x00, {"/Q", "E:\\OUT", "-Q"}, nullptr, "OUT/D.TXT"},
      {0x02, {"-Q", "E:\\OUT", "/q"}, nullptr, "OUT/D.TXT"},
      {0x04, {"E:\\OUT"}, "E:\\OUT\\C\\D.TXT", "OUT/C/D.TXT"},
      {0x04, {"E:\\OUT", "-D"}, "E:\\OUT\\D.TXT", "OUT/D.TXT"},
      {0x04, {"-d", "E:\\OUT", "/D"}, "E:\\OUT\\C\\D.TXT", "OUT/C/D.TXT"},
      // A stored /P keeps its directories below the target; the command line's /P takes it up.
      {0x0C, {"E:\\OUT"}, "E:\\OUT\\C\\D.TXT", "OUT/C/D.TXT"},
      {0x0C, {"E:\\OUT", "/P"}, "E:\\A\\B\\C\\D.TXT", "A/B/C/D.TXT"},
      {0x00, {"/p", "E:\\OUT"}, "E:\\A\\B\\C\\D.TXT", "A/B/C/D.TXT"},
      {0x0C, {"E:\\OUT", "-D"}, "E:\\OUT\\D.TXT", "OUT/D.TXT"},
      {0x0C, {"E:\\OUT", "-p"}, "E:\\OUT\\D.TXT", "OUT/D.TXT"},
      {0x0C, {"-P", "/d", "E:\\OUT"}, "E:\\OUT\\C\\D.TXT", "OUT/C/D.TXT"},
      {0x08, {"E:\\OUT"}, "E:\\OUT\\D.TXT", "OUT/D.TXT"},
      {0x06, {"E:\\OUT", "-Q", "-D"}, "E:\\OUT\\D.TXT", "OUT/D.TXT"},
      {0xFFFFFF91, {"E:\\OUT"}, "E:\\OUT\\D.TXT", "OUT/D.TXT"},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& a : c.args) words += a + " ";
    SCOPED_TRACE(testing::Message() << "stored 0x" << std::hex << c.stored << ": " << words);
    std::filesystem::remove_all(sandbox.host("e"));
    sandbox.map_drive('E');
    RunResult r = run(archive({entry("\\A\\B/C\\D.TXT", aiai())}, c.stored), c.args);
    // A stored absolute bit that the command line neither gives nor withdraws is set aside.
    bool set_aside = (c.stored & 0x08) != 0;
    // Stored 0x0C with only -D still prints the notice, because -D does not withdraw the absolute
    // bit. The comparison is exact: lower-case /p occurs only in a row that stores 0x00, where the
    // notice is ruled out already. A row with 0x08 and /p would need that spelling here as well.
    for (const std::string& a : c.args)
      set_aside = set_aside && a != "/P" && a != "-P" && a != "-p";
    // The notice stands between the banner and the first file line. In quiet rows shown is null
    // and must not reach exploding().
    EXPECT_EQ(r.out, kBanner + (set_aside ? kAbsoluteSetAside + "\n" : "") +
                         (c.shown ? exploding(c.shown) : ""));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(contents("e/" + std::string(c.file)), aiai().raw);
  }
}

// The target directory is made even when there is no entry to put into it.
TEST_F(EntryLoop, ArchiveOfNoEntriesEndsWithStatusZero) {
  RunResult r = run({}, {"E:\\OUT"});
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{"OUT/"}));
}

// Names on the drive match without regard to case, and the replaced file keeps the spelling it
// had: out/d.TxT receives the new contents, and no OUT/D.TXT appears beside it. The old sizes run
// from 0 to 100,000 bytes, so leftover old bytes would show in the comparison.
TEST_F(EntryLoop, ExistingFileIsReplacedWhateverItsSizeOrCase) {
  struct Case {
    const char* existing;  // under E:, kept as spelt
    size_t size;
  };
  const Case cases[] = {
      {"OUT/D.TXT", 100000}, {"OUT/D.TXT", 0}, {"OUT/d.txt", 5}, {"out/d.TxT", 70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    std::filesystem::remove_all(sandbox.host("e"));
    sandbox.map_drive('E');
    sandbox.make_file("e/" + std::string(c.existing), std::string(c.size, 'x'));
    RunResult r = run(archive({entry("\\B/D.TXT", aiai())}), {"E:\\OUT"});
    EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\D.TXT"));
    EXPECT_EQ(r.status, 0);
    // Four characters are OUT/ or out/ with the slash, the form in which tree() lists a directory.
    std::string dir = std::string(c.existing).substr(0, 4);
    EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{dir, c.existing}));
    EXPECT_EQ(contents("e/" + std::string(c.existing)), aiai().raw);
  }
}

// The link is neither followed nor replaced: the open fails with rc=5 and the run ends with status
// 3.
TEST_F(EntryLoop, SymbolicLinkAtTheOutputPathIsNotFollowed) {
  sandbox.make_file("outside/LINK.TXT", "keep");
  sandbox.make_dirs("e/OUT");
  std::filesystem::create_symlink(sandbox.host("outside/LINK.TXT"), sandbox.host("e/OUT/D.TXT"));
  RunResult r = run(archive({entry("\\B/D.TXT", aiai())}), {"E:\\OUT"});
  EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\D.TXT") +
                       "WQ40003:  DosOpen error rc=5 on E:\\OUT\\D.TXT.\n");
  EXPECT_EQ(r.status, 3);
  // The file behind the link must still hold its old bytes, which proves that nothing was written
  // through it before the refusal.
  EXPECT_EQ(contents("outside/LINK.TXT"), Bytes({'k', 'e', 'e', 'p'}));
}

// A directory on the way that links out of the drive must not carry a file outside its root.
TEST_F(EntryLoop, SymbolicLinkToADirectoryOutsideTheDriveIsNotFollowed) {
  sandbox.make_dirs("outside");
  sandbox.make_dirs("e/OUT");
  std::filesystem::create_directory_symlink(sandbox.host("outside"), sandbox.host("e/OUT/C"));
  RunResult r = run(archive({entry("\\A\\B/C\\D.TXT", aiai())}), {"E:\\OUT", "/D"});
  EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\C\\D.TXT") +
                       "WQ40003:  DosOpen error rc=5 on E:\\OUT\\C\\D.TXT.\n");
  EXPECT_EQ(r.status, 3);
  // An empty tree rules out a temporary or partial file in the linked directory, not just the
  // finished one.
  EXPECT_EQ(sandbox.tree("outside"), (std::set<std::string>{}));
}

// Each big entry is followed by a small one, which must be read from the right place.
TEST_F(EntryLoop, StreamsAtTheDecodersBlockSizesLeaveTheArchiveInStep) {
  struct Case {
    std::string what;
    Bytes packed;
    Bytes raw;
  };
  std::vector<Case> cases;
  // These are sizes of the packed data, multiples of 2048, so the input ends exactly on a block
  // edge. The reference streams added below are chosen by the size of their output instead.
  for (size_t size : {size_t{2048}, size_t{4096}, size_t{6144}}) {
    Stream s = stream_of_size(size);
    cases.push_back({"packed size " + std::to_string(size), s.packed, s.raw});
  }
  for (const char* name : {"zeros-4096.binary.large.pk", "zeros-4096.ascii.small.pk",
                           "binary-8192.ascii.medium.pk", "zeros-65536.binary.large.pk"}) {
    const ReferenceStream& v = reference_stream(name);
    cases.push_back({name, v.packed, v.raw});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The plan is filled by hand because a case holds bare bytes, not one of the stream objects
    // that entry() takes.
    EntryPlan big;
    big.name = "\\B/BIG.BIN";
    big.packed = c.packed;
    RunResult r = run(archive({big, entry("\\B/NEXT.BIN", all_bytes())}), {"E:\\OUT"});
    EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\BIG.BIN") + exploding("E:\\OUT\\NEXT.BIN"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(contents("e/OUT/BIG.BIN"), c.raw);
    // This is the check that the archive stayed in step: one packed byte too many or too few taken
    // for the big entry would put the next header in the wrong place.
    EXPECT_EQ(contents("e/OUT/NEXT.BIN"), all_bytes().raw);
  }
}

// All reference streams go into a single archive, so each one must also leave the reader at the
// next record. The stream names serve as file names in one directory and must therefore differ, or
// a later file would replace an earlier one.
TEST_F(EntryLoop, EveryIndependentStreamIsRestoredByteForByte) {
  ArchivePlan plan;
  for (const ReferenceStream& v : reference_streams())
    plan.entries.push_back(entry("\\V/" + v.stream, v));
  RunResult r = run(plan, {"E:\\OUT", "/Q"});
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.status, 0);
  for (const ReferenceStream& v : reference_streams()) {
    SCOPED_TRACE(v.stream);
    EXPECT_EQ(contents("e/OUT/" + v.stream), v.raw);
  }
}

// A first delivery of 4 bytes or fewer is how an empty file is stored, whatever those bytes are.
TEST_F(EntryLoop, EmptyFileEntryGivesAnEmptyStampedFile) {
  struct Case {
    const char* what;
    Bytes packed;
  };
  const Case cases[] = {
      {"header and end code", empty_stream().packed},
      {"no packed data at all", {}},
      {"three bytes that are no stream", {0x07, 0x09, 0xFF}},
  };
  // Keeps the first case exactly on the limit of 4 bytes, the longest delivery that still counts
  // as an empty file.
  ASSERT_EQ(cases[0].packed.size(), 4u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntryPlan empty;
    empty.name = "\\B/EMPTY.TXT";
    empty.packed = c.packed;
    empty.file_date = dos_date(2001, 2, 3);
    empty.file_time = dos_time(4, 5, 6);
    // Old contents make the difference visible between a file replaced by an empty one and a file
    // left alone. Planting it again for each case also undoes the result of the case before.
    sandbox.make_file("e/OUT/EMPTY.TXT", "old contents");
    RunResult r = run(archive({empty, entry("\\B/NEXT.TXT", aiai())}), {"E:\\OUT"});
    EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\EMPTY.TXT") + exploding("E:\\OUT\\NEXT.TXT"));
    EXPECT_EQ(r.status, 0);
    struct stat st = status_of("e/OUT/EMPTY.TXT");
    EXPECT_EQ(st.st_size, 0);
    // An empty file goes through the same stamping as any other.
    EXPECT_EQ(st.st_mtime, local_time_of(empty.file_date, empty.file_time));
    EXPECT_EQ(contents("e/OUT/NEXT.TXT"), aiai().raw);
  }
}

TEST_F(EntryLoop, FilesCarryTheStoredDateAndTimeInLocalTime) {
  struct Case {
    int year, month, day, hour, minute, second;
  };
  // The first and last rows are the ends of the DOS date range. 2038-01-19 03:14:08 is one second
  // past what a signed 32-bit time can hold in UTC. All seconds are even because DOS time counts
  // in steps of two.
  const Case cases[] = {{1980, 1, 1, 0, 0, 0},
                        {2000, 5, 9, 11, 17, 28},
                        {2038, 1, 19, 3, 14, 8},
                        {2024, 7, 1, 12, 0, 58},
                        {2107, 12, 31, 23, 59, 58}};
  ArchivePlan plan;
  for (const Case& c : cases) {
    EntryPlan e = entry("\\B/" + std::to_string(c.year) + ".TXT", aiai());
    e.file_date = dos_date(c.year, c.month, c.day);
    e.file_time = dos_time(c.hour, c.minute, c.second);
    plan.entries.push_back(e);
  }
  RunResult r = run(plan, {"E:\\OUT", "/Q"});
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.status, 0);
  for (const EntryPlan& e : plan.entries) {
    SCOPED_TRACE(e.name);
    // Dropping three characters removes \B/, so \B/1980.TXT is looked up as 1980.TXT. The years
    // name the files and must stay distinct.
    struct stat st = status_of("e/OUT/" + e.name.substr(3));
    EXPECT_EQ(st.st_mtime, local_time_of(e.file_date, e.file_time));
    // The access time is set as well. The contents are not read in this test, since reading a file
    // can move its access time.
    EXPECT_EQ(st.st_atime, local_time_of(e.file_date, e.file_time));
  }
}

// Zero means that no stamp is stored, which differs from the earliest date: 1980-01-01 encodes as
// 0x0021 and is applied, as the test above shows.
TEST_F(EntryLoop, ZeroDateAndTimeLeaveTheStampsAlone) {
  EntryPlan e = entry("\\B/NOW.TXT", aiai());
  e.file_date = 0;
  e.file_time = 0;
  const std::time_t before = std::time(nullptr);
  RunResult r = run(archive({e}), {"E:\\OUT"});
  EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\NOW.TXT"));
  EXPECT_EQ(r.status, 0);
  const std::time_t written = status_of("e/OUT/NOW.TXT").st_mtime;
  // The file must carry the time of the run itself; a second of slack on either side allows for
  // clocks that differ slightly.
  EXPECT_GE(written, before - 1);
  EXPECT_LE(written, std::time(nullptr) + 1);
}

// A stream the decoder rejects ends the run; its file never gets its name.
TEST_F(EntryLoop, DecoderFailureEndsTheRunWithMessageTen) {
  const ReferenceStream& text = reference_stream("text-60000.binary.large.pk");
  struct Case {
    const char* what;
    Bytes packed;
    const Bytes& raw;
    int rc;
  };
  // Byte 0 of a stream is its literal mode and byte 1 its dictionary size. Each copy spoils one of
  // them, so that the two error numbers can be told apart.
  Bytes bad_dictionary = aiai().packed;
  bad_dictionary[1] = 7;
  Bytes bad_literal_mode = aiai().packed;
  bad_literal_mode[0] = 2;
  // The range is valid only while the reference stream has at least 20,000 packed bytes; a shorter
  // replacement would make this read past its end.
  Bytes cut(text.packed.begin(), text.packed.begin() + 20000);
  const Case cases[] = {
      {"dictionary byte 7", bad_dictionary, aiai().raw, 1},
      {"literal-mode byte 2", bad_literal_mode, aiai().raw, 2},
      {"stream ending before its end code", cut, text.raw, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(sandbox.host("e"));
    sandbox.map_drive('E');
    EntryPlan bad;
    bad.name = "\\B/F.BIN";
    bad.packed = c.packed;
    bad.file_date = dos_date(1985, 6, 15);
    RunResult r = run(archive({bad, entry("\\B/NEXT.TXT", aiai())}), {"E:\\OUT"});
    EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\F.BIN") + "WQ40010:  Explode error rc=" +
                         std::to_string(c.rc) + " on E:\\OUT\\F.BIN.\n");
    EXPECT_EQ(r.status, 10);
    // Only the target directory remains: no partial file under another name, and no NEXT.TXT,
    // because the run stops at the first bad stream.
    EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{"OUT/"}));
  }
}

// Bytes behind a stream's end code are passed over; the next entry is read where it begins.
TEST_F(EntryLoop, SpareBytesAfterTheEndCodeArePassedOver) {
  struct Case {
    std::string what;
    Bytes packed;
    Bytes raw;
  };
  std::vector<Case> cases;
  for (const ReferenceStream& v : reference_streams()) {
    // Picks the reference streams that bring spare bytes of their own, where the stream is longer
    // than the part the decoder uses.
    if (v.stream_bytes > v.used_bytes) cases.push_back({v.stream, v.packed, v.raw});
  }
  // Guards against a changed set of reference streams that would leave this test with little to
  // check.
  ASSERT_GE(cases.size(), 4u);
  Bytes padded = aiai().packed;
  padded.insert(padded.end(), 3000, 0x00);
  cases.push_back({"3,000 spare zeros, beyond the first delivery", padded, aiai().raw});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntryPlan first;
    first.name = "\\B/FIRST.BIN";
    first.packed = c.packed;
    RunResult r = run(archive({first, entry("\\B/NEXT.BIN", all_bytes())}), {"E:\\OUT", "/Q"});
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(contents("e/OUT/FIRST.BIN"), c.raw);
    EXPECT_EQ(contents("e/OUT/NEXT.BIN"), all_bytes().raw);
  }
}

// Bytes other than zeros after the end code: the stream ended before its packed data, which is
// damage. The run stops there, and the file is not named.
TEST_F(EntryLoop, AStreamThatEndsEarlyIsMessageTen) {
  struct Case {
    std::string what;
    size_t zeros;  // spare zeros first
    size_t spare;  // then this many bytes of 0xA5
  };
  // The spare bytes are checked up to the end of the packed data, not just next to the end code:
  // in the last case 3,000 zeros pass and the single 0xA5 behind them still ends the run with
  // rc=4.
  const Case cases[] = {
      {"one byte", 0, 1},
      {"a zero, then one byte", 1, 1},
      {"3,000 bytes, beyond the first delivery", 0, 3000},
      {"3,000 zeros, then one byte", 3000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(sandbox.host("e"));
    sandbox.map_drive('E');
    EntryPlan first;
    first.name = "\\B/FIRST.BIN";
    first.packed = aiai().packed;
    first.packed.insert(first.packed.end(), c.zeros, 0x00);
    first.packed.insert(first.packed.end(), c.spare, 0xA5);
    RunResult r = run(archive({first, entry("\\B/NEXT.BIN", all_bytes())}), {"E:\\OUT"});
    EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\FIRST.BIN") +
                         "WQ40010:  Explode error rc=4 on E:\\OUT\\FIRST.BIN.\n");
    EXPECT_EQ(r.status, 10);
    // Neither FIRST.BIN nor NEXT.BIN exists, although the decoder had reached the end code of the
    // first stream.
    EXPECT_EQ(sandbox.tree("e/OUT"), (std::set<std::string>{}));
  }
}

TEST_F(EntryLoop, NameWithParentComponentIsRefusedBeforeAnythingIsCreated) {
  struct Case {
    const char* name;
    const char* option;
  };
  // The whole stored name is examined, not just the part an option would use: \B/..\X.TXT is
  // refused with /X although its output would be plain X.TXT. A parent component counts before or
  // after the slash, at the very end and at the very start.
  const Case cases[] = {
      {"\\B/..\\X.TXT", "/X"},
      {"\\B/..\\X.TXT", "/D"},
      {"\\..\\B/X.TXT", "/X"},
      {"\\..\\B/X.TXT", "/P"},
      {"\\B/C\\..\\..\\X.TXT", "/D"},
      {"\\B\\../X.TXT", "/P"},
      {"\\B/..", "/X"},
      {"../X.TXT", "/D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.option);
    std::filesystem::remove_all(sandbox.host("e"));
    sandbox.map_drive('E');
    // The good entry comes first and must survive the refusal of the second. The target lies two
    // levels deep, so a file that climbed one or two levels would still be on E: and show up in
    // the tree.
    RunResult r = run(archive({entry("\\B/GOOD.TXT", aiai()), entry(c.name, aiai())}),
                      {"E:\\OUT\\IN", c.option});
    const std::string good =
        std::string(c.option) == "/P" ? "E:\\B\\GOOD.TXT" : "E:\\OUT\\IN\\GOOD.TXT";
    // The refused name is printed as stored, and no Exploding line comes before the message.
    EXPECT_EQ(r.out, kBanner + exploding(good) + "WQ40011:  Invalid file name " + c.name + ".\n");
    EXPECT_EQ(r.status, 11);
    std::set<std::string> expected = {"OUT/", "OUT/IN/"};
    if (std::string(c.option) == "/P") {
      expected.insert({"B/", "B/GOOD.TXT"});
    } else {
      expected.insert("OUT/IN/GOOD.TXT");
    }
    // The exact tree also shows that no directory was made for the refused name, such as OUT/IN/C
    // for \B/C\..\..\X.TXT.
    EXPECT_EQ(sandbox.tree("e"), expected);
    expect_c_untouched();
  }
}

// Only a component that is exactly two dots is refused; ..A and A.. are ordinary directory names.
TEST_F(EntryLoop, NamesThatOnlyLookLikeParentComponentsAreRestored) {
  RunResult r = run(archive({entry("\\B/..A\\F.TXT", aiai()), entry("\\B/A..\\G.TXT", aiai())}),
                    {"E:\\OUT", "/D"});
  EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\..A\\F.TXT") + exploding("E:\\OUT\\A..\\G.TXT"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(contents("e/OUT/..A/F.TXT"), aiai().raw);
  EXPECT_EQ(contents("e/OUT/A../G.TXT"), aiai().raw);
}

// E:\OUT\ takes 7 of the output path's 255 characters.
std::string relative_part_of(size_t length) {
  // Two runs of 100 and two backslashes make 202 characters, and the C's fill the rest: 46 for a
  // length of 248. The length must be at least 202, because the unsigned subtraction would wrap
  // around.
  return std::string(100, 'A') + "\\" + std::string(100, 'B') + "\\" +
         std::string(length - 202, 'C');
}

// The boundary is 7 + 248 = 255, which fits, against 7 + 249 = 256, which does not. The stored
// names have 251 and 252 characters, both short enough for a valid record, so the refusal is
// message 11 for the path and not message 12 for a damaged entry.
TEST_F(EntryLoop, OutputPathOfMoreThan255CharactersIsRefused) {
  const std::string fits = "\\B/" + relative_part_of(248);
  const std::string too_long = "\\B/" + relative_part_of(249);
  RunResult r = run(archive({entry(fits, aiai()), entry(too_long, aiai())}), {"E:\\OUT", "/D"});
  const std::string path = "E:\\OUT\\" + relative_part_of(248);
  ASSERT_EQ(path.size(), 255u);
  EXPECT_EQ(r.out, kBanner + exploding(path) + "WQ40011:  Invalid file name " + too_long + ".\n");
  EXPECT_EQ(r.status, 11);
  std::string host =
      "e/OUT/" + std::string(100, 'A') + "/" + std::string(100, 'B') + "/" + std::string(46, 'C');
  EXPECT_EQ(contents(host), aiai().raw);
  EXPECT_EQ(sandbox.tree("e").size(), 4u);  // OUT, the two directories and the one file
}

// Both names would end an extracting run with message 11. A listing prints them as stored, numbers
// them like any other and ends with status 0.
TEST_F(EntryLoop, InformationModeListsRefusedNamesAsTheyAre) {
  const std::string too_long = "\\B/" + relative_part_of(249);
  RunResult r = run(archive({entry("\\B/..\\X.TXT", aiai()), entry(too_long, aiai())}), {"/I"});
  EXPECT_EQ(r.out, kBanner + "File:      1 \\B/..\\X.TXT\nFile:      2 " + too_long + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{}));
}

}  // namespace
}  // namespace wq_test
