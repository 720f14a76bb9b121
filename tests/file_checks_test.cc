// The CRC-32 and permission bits of files with the wq4zip marker through the real stub: a wrong
// CRC is message 14 and leaves the file unstamped, the stored permission bits come back less the
// umask and without set-user-ID, set-group-ID or sticky bits, also over an existing file; and an
// archive without the marker is restored as ever, whatever its reserved fields hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_layout.h"
#include "tests/support/archive_builder.h"
#include "tests/support/scoped_umask.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

class FileChecks : public ::testing::Test {
 protected:
  FileChecks() { sandbox.map_drive('E'); }

  RunResult run(const ArchivePlan& plan, const std::vector<std::string>& args = {"E:\\OUT"}) {
    sandbox.install(build_carrier(plan).bytes);
    return sandbox.run(args);
  }
  struct stat status_of(const std::string& relative) {
    struct stat st = {};
    EXPECT_EQ(stat(sandbox.host(relative).c_str(), &st), 0) << relative;
    return st;
  }
  mode_t mode_of(const std::string& relative) { return status_of(relative).st_mode & 07777; }
  // Removes E: and maps it afresh.
  void clear_target() {
    std::filesystem::remove_all(sandbox.host("e"));
    sandbox.map_drive('E');
  }

  Sandbox sandbox;
};

std::string exploding(const std::string& path) { return "Exploding: " + path + "\n"; }

const ReferenceStream& aiai() { return reference_stream("aiai.binary.large.pk"); }
const ReferenceStream& text() { return reference_stream("text-60000.ascii.large.pk"); }

TEST_F(FileChecks, AWrongCrcIsMessage14AndTheFileIsNotNamed) {
  ArchivePlan plan =
      marked_archive({marked_entry("\\S/A.BIN", aiai(), 0755),
                      marked_entry("\\S/B.TXT", text(), 0755), marked_entry("\\S/C.TXT", aiai())});
  plan.entries[1].reserved2 ^= 0x80000000u;
  const ScopedUmask mask(022);
  RunResult r = run(plan);
  EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\A.BIN") + exploding("E:\\OUT\\B.TXT") +
                       "WQ40014:  CRC error on E:\\OUT\\B.TXT.\n");
  EXPECT_EQ(r.status, 14);
  // The file before is whole, stamped and executable; the damaged one is not named; nothing
  // after it was begun.
  EXPECT_EQ(read_file(sandbox.host("e/OUT/A.BIN")), aiai().raw);
  EXPECT_EQ(status_of("e/OUT/A.BIN").st_mtime, local_time_of(kDefaultDate, kDefaultTime));
  EXPECT_EQ(mode_of("e/OUT/A.BIN"), 0755u);
  EXPECT_FALSE(std::filesystem::exists(sandbox.host("e/OUT/B.TXT")));
  EXPECT_FALSE(std::filesystem::exists(sandbox.host("e/OUT/C.TXT")));
}

TEST_F(FileChecks, TheCrcOfAnEmptyFileIsZero) {
  ArchivePlan plan = marked_archive({marked_entry("\\S/EMPTY", empty_stream())});
  EXPECT_EQ(plan.entries[0].reserved2, 0u);
  RunResult r = run(plan);
  EXPECT_EQ(r.status, 0) << r.out;
  plan.entries[0].reserved2 = 1;
  clear_target();
  r = run(plan);
  EXPECT_EQ(r.out,
            kBanner + exploding("E:\\OUT\\EMPTY") + "WQ40014:  CRC error on E:\\OUT\\EMPTY.\n");
  EXPECT_EQ(r.status, 14);
}

TEST_F(FileChecks, StoredPermissionBitsComeBackLessTheUmask) {
  struct Case {
    mode_t umask;
    uint16_t stored;
    mode_t restored;
  };
  const Case cases[] = {
      {022, 0755, 0755},
      {022, 0600, 0600},
      {022, 0644, 0644},
      {022, 0777, 0755},
      {077, 0755, 0700},
      {077, 0600, 0600},
      {077, 0644, 0600},
      {027, 0775, 0750},
      {022, 0, 0},
      // Set-user-ID, set-group-ID, sticky and the bits above: never.
      {022, 04755, 0755},
      {022, 02755, 0755},
      {0, 01777, 0777},
      {0, 0xFFFF, 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.stored));
    clear_target();
    const ScopedUmask mask(c.umask);
    RunResult r = run(marked_archive({marked_entry("\\S/F", aiai(), c.stored)}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(mode_of("e/OUT/F"), c.restored);
    EXPECT_EQ(read_file(sandbox.host("e/OUT/F")), aiai().raw);
  }
}

TEST_F(FileChecks, AReplacedFileTakesTheStoredBits) {
  struct Case {
    mode_t before;  // the existing file's mode
    uint16_t stored;
    mode_t restored;
  };
  const Case cases[] = {
      {0644, 0755, 0755},
      {0777, 0600, 0600},
      {04755, 0755, 0755},  // a set-user-ID file on disk loses the bit
      {0600, 0444, 0444},
  };
  const ScopedUmask mask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.stored));
    clear_target();
    sandbox.make_file("e/OUT/F", "an older and longer file");
    ASSERT_EQ(chmod(sandbox.host("e/OUT/F").c_str(), c.before), 0);
    RunResult r = run(marked_archive({marked_entry("\\S/F", aiai(), c.stored)}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(mode_of("e/OUT/F"), c.restored);
    EXPECT_EQ(read_file(sandbox.host("e/OUT/F")), aiai().raw);
  }
}

// An archive made elsewhere: the same reserved fields, with any values, mean nothing. New files
// get 0666 less the umask, replaced ones keep their mode, and a wrong "CRC" is never looked at.
TEST_F(FileChecks, WithoutTheMarkerNothingChanges) {
  struct Case {
    const char* what;
    uint16_t trailer_reserved1;
    uint16_t reserved1;
    uint32_t reserved2;
  };
  const Case cases[] = {
      {"the earlier tool's values", 0, kEntryReserved1Value, 0},
      {"permission bits and a wrong CRC without the marker", 0, 0755, 0xDEADBEEF},
      {"a trailer value next to the marker", kTrailerMarkerWq4zip ^ 0x0100, 0755, 0x12345678},
      {"every bit set", 0xFFFF, 0xFFFF, 0xFFFFFFFF},
  };
  const ScopedUmask mask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_target();
    sandbox.make_file("e/OUT/OLD", "an older and longer file");
    ASSERT_EQ(chmod(sandbox.host("e/OUT/OLD").c_str(), 0751), 0);
    ArchivePlan plan = archive({entry("\\S/NEW", aiai()), entry("\\S/OLD", text())});
    plan.trailer_reserved1 = c.trailer_reserved1;
    for (EntryPlan& e : plan.entries) {
      e.reserved1 = c.reserved1;
      e.reserved2 = c.reserved2;
    }
    RunResult r = run(plan);
    EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\NEW") + exploding("E:\\OUT\\OLD"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mode_of("e/OUT/NEW"), 0644u);
    EXPECT_EQ(mode_of("e/OUT/OLD"), 0751u);
    EXPECT_EQ(read_file(sandbox.host("e/OUT/OLD")), text().raw);
  }
}

TEST_F(FileChecks, TheListingIsTheSameWithTheMarker) {
  ArchivePlan plain = archive({entry("\\S/A", aiai()), entry("\\S/B", text())}, 0, "DISK1");
  ArchivePlan marked = marked_archive(
      {marked_entry("\\S/A", aiai(), 0755), marked_entry("\\S/B", text())}, 0, "DISK1");
  marked.entries[1].reserved2 ^= 1;  // not decoded in a listing, so not checked either
  RunResult listed_plain = run(plain, {"/I"});
  RunResult listed_marked = run(marked, {"/I"});
  EXPECT_EQ(listed_marked.out, listed_plain.out);
  EXPECT_EQ(listed_marked.status, 0);
  EXPECT_EQ(listed_plain.status, 0);
}

}  // namespace
}  // namespace wq_test
