// Containment through the real stub: what an archive asks for beyond the target needs the user's
// word; every write is resolved beneath its root, whatever links stand in the tree or race the
// run; each file is written whole and then put in place; and names that the host could not show
// are refused or shown with '?'. Drive C: is mapped
// into the sandbox, so that an escape would show up in its tree rather than on the host.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/implode.h"
#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

const ReferenceStream& aiai() { return reference_stream("aiai.binary.large.pk"); }

constexpr uint32_t kQuietAbsolute = 0x0E;  // OPT_QUIET | OPT_DIRS | OPT_ABSOLUTE, as "QP" stores

// The tree with the file and every directory on its way added.
std::set<std::string> with_file(std::set<std::string> tree, const std::string& file) {
  for (size_t slash = file.find('/'); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    tree.insert(file.substr(0, slash + 1));
  }
  tree.insert(file);
  return tree;
}

TEST(Containment, StoredAbsoluteDirectoriesNeedTheCommandLinesWord) {
  struct Case {
    std::vector<std::string> args;
    std::string printed;  // after the banner
    std::string file;     // where the entry lands under the sandbox
    std::string target = "c/OUT/";
  };
  const Case cases[] = {
      {{"C:\\OUT"}, kAbsoluteSetAside + "\n", "c/OUT/CRON.D/EVIL"},
      {{"OUT"}, kAbsoluteSetAside + "\n", "c/WORK/OUT/CRON.D/EVIL", "c/WORK/OUT/"},
      {{"C:\\OUT", "-P"}, "", "c/OUT/EVIL"},
      {{"C:\\OUT", "/P"}, "", "c/ETC/CRON.D/EVIL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Sandbox sandbox;
    sandbox.make_dirs("c/WORK");
    sandbox.install(
        build_carrier(archive({entry("\\ETC/CRON.D\\EVIL", aiai())}, kQuietAbsolute)).bytes);
    const std::set<std::string> expected = with_file(with_file(sandbox.tree(), c.target), c.file);
    RunResult r = sandbox.run(c.args, "c/WORK");
    EXPECT_EQ(r.out, kBanner + c.printed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sandbox.tree(), expected);
  }
}

TEST(Containment, NamesWithControlBytesAreRefusedAndShownWithQuestionMarks) {
  struct Case {
    std::string name;   // stored
    std::string shown;  // in the message and the listing
  };
  const Case cases[] = {
      {"\\B/A\x1b[2J.TXT", "\\B/A?[2J.TXT"}, {"\\B/X\nWQ40000:  FORGED", "\\B/X?WQ40000:  FORGED"},
      {"\\B\x01/F.TXT", "\\B?/F.TXT"},       {"\\B/SUB\x1f\\F.TXT", "\\B/SUB?\\F.TXT"},
      {"\\B/F\x7f.TXT", "\\B/F?.TXT"},       {"\\B/\r", "\\B/?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Sandbox sandbox;
    sandbox.install(build_carrier(archive({entry(c.name, aiai())})).bytes);
    const std::set<std::string> before = sandbox.tree();
    RunResult r = sandbox.run({"/D", "C:\\OUT"});
    EXPECT_EQ(r.out, kBanner + "WQ40011:  Invalid file name " + c.shown + ".\n");
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(sandbox.tree(), with_file(before, "c/OUT/"));
    RunResult listing = sandbox.run({"/I"});
    EXPECT_EQ(listing.out, kBanner + "File:      1 " + c.shown + "\n");
    EXPECT_EQ(listing.status, 0);
  }
}

TEST(Containment, OtherBytesOfNamesAreRestoredAsTheyAre) {
  Sandbox sandbox;
  const std::string name = "A \x80\xff~.TXT";
  sandbox.install(build_carrier(archive({entry("\\B/" + name, aiai())})).bytes);
  RunResult r = sandbox.run({"C:\\OUT"});
  // The file takes the name as stored; the line shows the raw C1 byte 0x80 as '?', the rest as
  // it is.
  EXPECT_EQ(r.out, kBanner + "Exploding: C:\\OUT\\A ?\xff~.TXT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(sandbox.host("c/OUT/" + name)), aiai().raw);
}

TEST(Containment, AControlByteInTheTargetWordIsShownWithAQuestionMark) {
  Sandbox sandbox;
  sandbox.install(build_carrier(archive({entry("\\B/F.TXT", aiai())})).bytes);
  RunResult r = sandbox.run({"C:\\OUT\x1b"});
  EXPECT_EQ(r.out, kBanner + "Exploding: C:\\OUT?\\F.TXT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(sandbox.host("c/OUT\x1b/F.TXT")), aiai().raw);
}

// Links in the tree: followed while they stay beneath the root, refused (error 5, message 3)
// when they lead out of it, whether or not the place they lead to is on the drive.
TEST(Containment, LinksOnTheWayAreFollowedOnlyBeneathTheRoot) {
  struct Case {
    std::string what;
    std::string link;    // under c/OUT
    std::string target;  // what it holds; "%S" stands for the sandbox
    std::vector<std::string> args;
    std::string printed;  // after the banner
    int status;
    std::string file;  // where the entry lands, empty when nowhere
  };
  const std::string refused = "WQ40003:  DosOpen error rc=5 on C:\\OUT\\L\\F.TXT.\n";
  const Case cases[] = {
      {"relative link beneath the root",
       "L",
       "REAL",
       {"/D", "C:\\OUT"},
       "Exploding: C:\\OUT\\L\\F.TXT\n",
       0,
       "c/OUT/REAL/F.TXT"},
      {"relative link out to the drive",
       "L",
       "../ELSEWHERE",
       {"/D", "C:\\OUT"},
       "Exploding: C:\\OUT\\L\\F.TXT\n" + refused,
       3,
       ""},
      {"absolute link within the drive",
       "L",
       "%S/c/ELSEWHERE",
       {"/D", "C:\\OUT"},
       "Exploding: C:\\OUT\\L\\F.TXT\n" + refused,
       3,
       ""},
      {"absolute link out of the drive",
       "L",
       "%S/outside",
       {"/D", "C:\\OUT"},
       "Exploding: C:\\OUT\\L\\F.TXT\n" + refused,
       3,
       ""},
      {"link to the parent",
       "L",
       "..",
       {"/D", "C:\\OUT"},
       "Exploding: C:\\OUT\\L\\F.TXT\n" + refused,
       3,
       ""},
      {"with /P, a relative link beneath the drive root",
       "L",
       "../ELSEWHERE",
       {"/P", "C:\\OUT"},
       "Exploding: C:\\OUT\\L\\F.TXT\n",
       0,
       "c/ELSEWHERE/F.TXT"},
      {"with /P, a link out of the drive",
       "L",
       "../../outside",
       {"/P", "C:\\OUT"},
       "Exploding: C:\\OUT\\L\\F.TXT\n" + refused,
       3,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    sandbox.make_dirs("c/OUT/REAL");
    sandbox.make_dirs("c/ELSEWHERE");
    sandbox.make_dirs("outside");
    std::string target = c.target;
    if (target.rfind("%S", 0) == 0) target = sandbox.root() + target.substr(2);
    std::filesystem::create_directory_symlink(target, sandbox.host("c/OUT/" + c.link));
    // With /P the stored name names the path from the drive's root: \OUT\L\F.TXT.
    const std::string stored = c.args[0] == "/P" ? "\\OUT/L\\F.TXT" : "\\B/L\\F.TXT";
    sandbox.install(build_carrier(archive({entry(stored, aiai())})).bytes);
    const std::set<std::string> before = sandbox.tree();
    RunResult r = sandbox.run(c.args);
    EXPECT_EQ(r.out, kBanner + c.printed);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(sandbox.tree(), c.file.empty() ? before : with_file(before, c.file));
  }
}

// A local process swapping a directory of the target with a link to a place outside while a run
// restores thousands of files into it: no file ever lands outside.
TEST(Containment, ADirectorySwappedWithALinkDuringTheRunLeadsNothingOutside) {
  Sandbox sandbox;
  std::vector<EntryPlan> entries;
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "\\B/D\\F%04d", i);
    entries.push_back(entry(name, empty_stream()));
  }
  sandbox.install(build_carrier(archive(entries)).bytes);
  sandbox.make_dirs("outside");
  const std::string dir = sandbox.host("c/OUT/D");
  const std::string aside = sandbox.host("c/OUT/D-aside");
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      // D is a directory here, then briefly a link to outside, then a directory again.
      if (std::rename(dir.c_str(), aside.c_str()) != 0) continue;
      if (symlink(sandbox.host("outside").c_str(), dir.c_str()) == 0) {
        std::this_thread::yield();
        unlink(dir.c_str());
      }
      std::rename(aside.c_str(), dir.c_str());
      ++swaps;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int runs = 0;
  while (runs < 20 && std::chrono::steady_clock::now() < deadline) {
    // D may be aside or a link at this moment: making it may fail (and must not throw past the
    // swapper, which would end the whole test program).
    std::error_code racing;
    std::filesystem::create_directories(dir, racing);
    RunResult r = sandbox.run({"/D", "/Q", "C:\\OUT"});
    EXPECT_TRUE(r.exited());
    // A walk that meets the link is refused (3: the link, or D missing for a moment).
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r.out;
    ++runs;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(sandbox.tree("outside"), std::set<std::string>{});
  for (const std::string& name : sandbox.tree("c/OUT")) {
    EXPECT_TRUE(name.rfind("D/", 0) == 0 || name.rfind("D-aside/", 0) == 0 || name == "D" ||
                name == "D-aside/")
        << name;
  }
}

// A hard link at the output path is replaced, not written through; a replaced file keeps its
// permission bits without the special ones.
TEST(Containment, AReplacedFileIsANewFileWithTheOldPermissionBits) {
  Sandbox sandbox;
  sandbox.make_file("outside/PRECIOUS", "precious");
  sandbox.make_dirs("c/OUT");
  ASSERT_EQ(link(sandbox.host("outside/PRECIOUS").c_str(), sandbox.host("c/OUT/LINKED").c_str()),
            0);
  sandbox.make_file("c/OUT/MODE", "old");
  ASSERT_EQ(chmod(sandbox.host("c/OUT/MODE").c_str(), 04750), 0);
  sandbox.install(
      build_carrier(archive({entry("\\B/LINKED", aiai()), entry("\\B/MODE", aiai())})).bytes);
  RunResult r = sandbox.run({"/Q", "C:\\OUT"});
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(sandbox.host("c/OUT/LINKED")), aiai().raw);
  const Bytes precious = read_file(sandbox.host("outside/PRECIOUS"));
  EXPECT_EQ(std::string(precious.begin(), precious.end()), "precious");
  struct stat st = {};
  ASSERT_EQ(stat(sandbox.host("outside/PRECIOUS").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(read_file(sandbox.host("c/OUT/MODE")), aiai().raw);
  ASSERT_EQ(stat(sandbox.host("c/OUT/MODE").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(sandbox.tree("c/OUT"), (std::set<std::string>{"LINKED", "MODE"}));
}

// Two runs restoring one name at once leave one whole version, never a mixture.
TEST(Containment, TwoRunsAtOnceLeaveOneWholeVersion) {
  // Two contents of one size that decode at very different speeds (long copies, plain literals),
  // so that a run that starts later overtakes the other: writing through one file would mix them.
  Bytes raw_one(6 << 20);
  Bytes raw_two(6 << 20);
  uint32_t state = 12345;
  for (size_t i = 0; i < raw_one.size(); ++i) {
    raw_one[i] = static_cast<uint8_t>("ABCDEFGH"[i % 8]);
    state = state * 1103515245u + 12345u;
    raw_two[i] = static_cast<uint8_t>(state >> 24);
  }
  const Stream one{implode(raw_one, LiteralCoding::kBinary, 6, ImplodeEffort::kFast), raw_one};
  const Stream two{implode(raw_two, LiteralCoding::kBinary, 6, ImplodeEffort::kFast), raw_two};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Sandbox sandbox;
    write_executable(sandbox.host("c/ONE.EXE"),
                     build_carrier(archive({entry("\\B/BIG.BIN", one)})).bytes);
    write_executable(sandbox.host("c/TWO.EXE"),
                     build_carrier(archive({entry("\\B/BIG.BIN", two)})).bytes);
    // The slow one starts first, then the fast one, in some rounds after a pause.
    RunResult b;
    std::thread other([&] {
      b = run_program(sandbox.host("c/TWO.EXE"), sandbox.options({"/Q", "C:\\OUT"}));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
    RunResult a = run_program(sandbox.host("c/ONE.EXE"), sandbox.options({"/Q", "C:\\OUT"}));
    other.join();
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    const Bytes result = read_file(sandbox.host("c/OUT/BIG.BIN"));
    EXPECT_TRUE(result == raw_one || result == raw_two) << result.size();
    EXPECT_EQ(sandbox.tree("c/OUT"), std::set<std::string>{"BIG.BIN"});
  }
}

// A run interrupted while it replaces files (SIGTERM, SIGINT) leaves each either as it was or
// whole, and no file of its own behind.
TEST(Containment, AnInterruptedRunLeavesEachFileAsItWasOrWhole) {
  const ReferenceStream& large = reference_stream("binary-200000.binary.large.pk");
  std::vector<EntryPlan> entries;
  for (int i = 0; i < 60; ++i) entries.push_back(entry("\\B/F" + std::to_string(i), large));
  for (int delay : {5, 20, 40, 60, 80}) {
    SCOPED_TRACE(delay);
    Sandbox sandbox;
    sandbox.install(build_carrier(archive(entries)).bytes);
    for (int i = 0; i < 60; ++i) sandbox.make_file("c/OUT/F" + std::to_string(i), "old");
    RunOptions options = sandbox.options({"/Q", "C:\\OUT"});
    options.interrupt_after = std::chrono::milliseconds(delay);
    options.interrupt_signal = delay % 20 == 0 ? SIGTERM : SIGINT;
    RunResult r = run_program(sandbox.host(kCarrier), options);
    EXPECT_TRUE(r.signal == options.interrupt_signal || r.status == 0);
    for (int i = 0; i < 60; ++i) {
      const Bytes now = read_file(sandbox.host("c/OUT/F" + std::to_string(i)));
      EXPECT_TRUE(now == Bytes({'o', 'l', 'd'}) || now == large.raw) << i;
    }
    EXPECT_EQ(sandbox.tree("c/OUT").size(), 60u);
  }
}

}  // namespace
}  // namespace wq_test
