// Containment through the real stub: what an archive asks for beyond the target needs the user's
// word, and names that the host could not show are refused or shown with '?'. Drive C: is mapped
// into the sandbox, so that an escape would show up in its tree rather than on the host.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

const DclVector& aiai() { return dcl_vector("aiai.binary.large.pk"); }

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
      {"\\B/A\x1b[2J.TXT", "\\B/A?[2J.TXT"},
      {"\\B/X\nWQ40000:  FORGED", "\\B/X?WQ40000:  FORGED"},
      {"\\B\x01/F.TXT", "\\B?/F.TXT"},
      {"\\B/SUB\x1f\\F.TXT", "\\B/SUB?\\F.TXT"},
      {"\\B/F\x7f.TXT", "\\B/F?.TXT"},
      {"\\B/\r", "\\B/?"},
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
  EXPECT_EQ(r.out, kBanner + "Exploding: C:\\OUT\\" + name + "\n");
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

}  // namespace
}  // namespace wq_test
