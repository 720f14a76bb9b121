// The CRC-32 and permission bits of files that wq4zip makes, through the real programs: a byte
// changed inside a stream that still decodes is a CRC error for the stub (message 14) and damage
// for wq4zip test; each file's permission bits come back less the umask, never set-user-ID,
// set-group-ID or sticky, from the file itself and from wq4zip extract alike; and the sample that
// make demo packs restores its script executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/wq4zip_fields.h"
#include "packer/archive_walk.h"
#include "packer/byte_source.h"
#include "packer/stream_check.h"
#include "tests/support/archive_builder.h"
#include "tests/support/scoped_umask.h"
#include "tests/support/stub_runner.h"

namespace {

namespace fs = std::filesystem;
using wq_test::Bytes;
using wq_test::RunOptions;
using wq_test::RunResult;
using wq_test::ScopedUmask;

RunResult run(const std::string& program, const std::vector<std::string>& args) {
  RunOptions options;
  options.args = args;
  return wq_test::run_program(program, options);
}

// A host path as the extractor's command line takes it, on C: mapped to the host's root.
std::string dos_path(const std::string& host_path) {
  std::string path = "C:" + host_path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string_view view(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

mode_t mode_of(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class Wq4zipChecks : public testing::Test {
 protected:
  // Makes a self-extracting file of src with the base \APP and returns its path.
  std::string make(const std::string& source, const std::vector<std::string>& options = {}) {
    std::string path = sandbox.host("setup");
    std::vector<std::string> args = {"create", "--base", "\\APP"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    args.push_back(source);
    RunResult made = run(WQ_ZIP, args);
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
  }

  wq_test::Sandbox sandbox;
};

// Text with enough variety that most bytes of its stream matter.
std::string sample_text() {
  std::string text;
  for (int i = 0; i < 600; ++i) {
    text += "Line " + std::to_string(i * 7919 % 1000) + ": the quick brown fox " +
            std::string(static_cast<size_t>(i % 13), "abcdefghijklm"[i % 13]) + "\n";
  }
  return text;
}

TEST_F(Wq4zipChecks, AByteChangedInsideAStreamIsACrcErrorForTheStubAndForTest) {
  sandbox.make_file("src/data.txt", sample_text());
  const Bytes good = wq_test::read_file(make(sandbox.host("src")));
  packer::MemorySource source(view(good));
  packer::ArchiveLayout layout;
  packer::RecordInfo first = {};
  ASSERT_EQ(packer::walk_archive(source, &layout,
                                 [&](const packer::RecordInfo& record) {
                                   first = record;
                                   return false;
                                 }),
            packer::ArchiveProblem::kNone);
  ASSERT_TRUE(carries_wq4zip_marker(layout.trailer));
  const uint32_t stored_crc = entry_crc(first.header);

  // The table of changes: spread over the stream past its two header bytes, at each place the
  // first of a few bit masks whose stream the decoder still reads to its end code in exactly
  // its packed data, giving bytes with another CRC.
  struct Flip {
    size_t offset;  // in the file
    uint8_t mask;
  };
  std::vector<Flip> flips;
  const Bytes stream(
      good.begin() + static_cast<std::ptrdiff_t>(first.packed_offset),
      good.begin() + static_cast<std::ptrdiff_t>(first.packed_offset + first.header.packed_size));
  const size_t stride = std::max<size_t>(1, stream.size() / 16);
  constexpr uint8_t kMasks[] = {0x01, 0x08, 0x40, 0x80};
  for (size_t at = 2; at < stream.size(); at += stride) {
    for (const uint8_t mask : kMasks) {
      Bytes changed = stream;
      changed[at] = static_cast<uint8_t>(changed[at] ^ mask);
      packer::MemorySource changed_source(view(changed));
      const packer::StreamCheck check =
          packer::check_stream(changed_source, 0, static_cast<uint32_t>(changed.size()));
      if (check.status == 0 && !check.ran_past_end && check.spare == 0 && check.crc != stored_crc) {
        flips.push_back({first.packed_offset + at, mask});
        break;
      }
    }
  }
  ASSERT_GE(flips.size(), 8u);

  const std::string damaged = sandbox.host("damaged");
  const std::string out = sandbox.host("out");
  for (const Flip& flip : flips) {
    SCOPED_TRACE("offset " + std::to_string(flip.offset) + " mask " + std::to_string(flip.mask));
    Bytes bytes = good;
    bytes[flip.offset] = static_cast<uint8_t>(bytes[flip.offset] ^ flip.mask);
    wq_test::write_executable(damaged, bytes);
    fs::remove_all(out);
    RunResult restored = run(damaged, {dos_path(out), "/Q"});
    EXPECT_EQ(restored.out,
              wq_test::kBanner + "WQ40014:  CRC error on " + dos_path(out) + "\\data.txt.\n");
    EXPECT_EQ(restored.status, 14);
    RunResult tested = run(WQ_ZIP, {"test", damaged});
    EXPECT_EQ(tested.status, 1);
    EXPECT_TRUE(tested.out.starts_with("entry 1 \\APP/data.txt: damaged: CRC-32 ")) << tested.out;
    EXPECT_TRUE(tested.out.ends_with(
        "1 of 1 entries tested, 1 damaged; the file carries CRC-32 checksums, each one checked\n"))
        << tested.out;
  }
}

// wq4zip test reports damage exactly where the stub ends its run: the CRC of an empty file
// restored from packed data of 1 to 4 bytes, and a date or time word that names no real moment.
TEST_F(Wq4zipChecks, TestGivesTheStubsVerdictOnShortDataAndOnStamps) {
  const wq_test::Stream stream = wq_test::stream_of_size(20);
  const uint32_t crc = crc32_update(kCrc32Start, stream.raw.data(), stream.raw.size());
  char crc_text[16];
  std::snprintf(crc_text, sizeof crc_text, "%08x", crc);
  const std::string checked = "the file carries CRC-32 checksums, each one checked\n";
  const std::string unchecked =
      "the file carries no checksums: only the streams' structure could be checked\n";
  struct Case {
    std::string what;
    bool marked;
    std::function<void(wq_test::EntryPlan&)> change;
    std::string stub_message;  // after the banner; empty: restored, exit 0
    int stub_status;
    std::string test_line;  // the line about entry 1, after "entry 1 \APP/f: "
    int test_status;
  };
  const std::string out = sandbox.host("out");
  const std::string restored = dos_path(out) + "\\f";
  auto three_bytes = [](wq_test::EntryPlan& e) { e.packed = {0x00, 0x06, 0x00}; };
  const Case cases[] = {
      {"3 bytes of packed data, the CRC of other bytes stored", true, three_bytes,
       "WQ40014:  CRC error on " + restored + ".\n", 14,
       "note: 3 bytes of packed data, restored as an empty file\n"
       "entry 1 \\APP/f: damaged: CRC-32 00000000 of the empty file restored, " +
           std::string(crc_text) + " stored",
       1},
      {"3 bytes of packed data, the empty file's CRC stored", true,
       [&](wq_test::EntryPlan& e) {
         three_bytes(e);
         e.reserved2 = kCrc32Start;
       },
       "", 0, "note: 3 bytes of packed data, restored as an empty file", 0},
      {"date and time words 0xFFFF, marked", true,
       [](wq_test::EntryPlan& e) { e.file_date = e.file_time = 0xFFFF; },
       "WQ40008:  Unable to set date/time rc=87.\n", 8,
       "damaged: date ffff and time ffff name no real moment", 1},
      {"minute 60", false,
       [](wq_test::EntryPlan& e) { e.file_time = wq_test::dos_time(10, 60, 0); },
       "WQ40008:  Unable to set date/time rc=87.\n", 8,
       "damaged: date 28a9 and time 5780 name no real moment", 1},
      {"29 February 2001", false,
       [](wq_test::EntryPlan& e) { e.file_date = wq_test::dos_date(2001, 2, 29); },
       "WQ40008:  Unable to set date/time rc=87.\n", 8,
       "damaged: date 2a5d and time 5a2e name no real moment", 1},
      {"29 February 2000", false,
       [](wq_test::EntryPlan& e) { e.file_date = wq_test::dos_date(2000, 2, 29); }, "", 0, "", 0},
      {"no stamp at all", false, [](wq_test::EntryPlan& e) { e.file_date = e.file_time = 0; }, "",
       0, "", 0},
  };
  const std::string file = sandbox.host("case.sfx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wq_test::EntryPlan entry =
        c.marked ? wq_test::marked_entry("\\APP/f", stream) : wq_test::entry("\\APP/f", stream);
    c.change(entry);
    wq_test::ArchivePlan plan =
        c.marked ? wq_test::marked_archive({entry}) : wq_test::archive({entry});
    wq_test::write_executable(file, wq_test::build_carrier(plan).bytes);
    fs::remove_all(out);
    RunResult stub = run(file, {dos_path(out), "/Q"});
    EXPECT_EQ(stub.out, wq_test::kBanner + c.stub_message);
    EXPECT_EQ(stub.status, c.stub_status);
    RunResult tested = run(WQ_ZIP, {"test", file});
    std::string expected = c.test_line.empty() ? "" : "entry 1 \\APP/f: " + c.test_line + "\n";
    expected += std::string("1 of 1 entries tested, ") + (c.test_status != 0 ? "1" : "0") +
                " damaged; " + (c.marked ? checked : unchecked);
    EXPECT_EQ(tested.out, expected);
    EXPECT_EQ(tested.status, c.test_status);
  }
}

TEST_F(Wq4zipChecks, PermissionBitsComeBackLessTheUmask) {
  struct File {
    const char* name;
    mode_t source;  // set on the source file
    mode_t under_022;
    mode_t under_077;
  };
  const File files[] = {
      {"run.sh", 0755, 0755, 0700},        {"secret", 0600, 0600, 0600},
      {"plain", 0644, 0644, 0600},         {"set-user-id", 04755, 0755, 0700},
      {"set-group-id", 02775, 0755, 0700}, {"sticky", 01777, 0755, 0700},
      {"read-only", 0444, 0444, 0400},
  };
  for (const File& f : files) {
    sandbox.make_file(std::string("src/") + f.name, std::string("contents of ") + f.name);
    ASSERT_EQ(chmod(sandbox.host(std::string("src/") + f.name).c_str(), f.source), 0);
  }
  const std::string setup = make(sandbox.host("src"));
  struct Way {
    const char* what;
    mode_t umask;
    bool through_wq4zip;  // wq4zip extract instead of running the file
  };
  const Way ways[] = {{"umask 022", 022, false},
                      {"umask 077", 077, false},
                      {"umask 077, wq4zip extract", 077, true}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    const std::string out = sandbox.host("out");
    fs::remove_all(out);
    // Twice: the second run replaces every file, whose mode an owner changed meanwhile.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "new files" : "replaced files");
      const ScopedUmask mask(way.umask);
      RunResult r = way.through_wq4zip ? run(WQ_ZIP, {"extract", setup, dos_path(out), "/Q"})
                                       : run(setup, {dos_path(out), "/Q"});
      EXPECT_EQ(r.status, 0) << r.out;
      for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const std::string restored = out + "/" + f.name;
        EXPECT_EQ(mode_of(restored), way.umask == 022 ? f.under_022 : f.under_077);
        EXPECT_EQ(wq_test::read_file(restored),
                  wq_test::read_file(sandbox.host(std::string("src/") + f.name)));
        ASSERT_EQ(chmod(restored.c_str(), 0666), 0);
      }
    }
  }
}

TEST_F(Wq4zipChecks, TheDemoSampleRestoresItsScriptExecutable) {
  const std::string sample = std::string(WQ_SOURCE_DIR) + "/examples/sample";
  ASSERT_EQ(mode_of(sample + "/bin/hello.sh") & 0111, 0111u) << "the sample's script itself";
  const std::string setup = make(sample, {"--options", "D"});
  const std::string out = sandbox.host("demo-out");
  const ScopedUmask mask(022);
  RunResult r = run(setup, {dos_path(out), "/Q"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(mode_of(out + "/bin/hello.sh"), 0755u);
  EXPECT_EQ(mode_of(out + "/README"), mode_of(sample + "/README") & 0755);
  RunResult greeted = run(out + "/bin/hello.sh", {"tester"});
  EXPECT_EQ(greeted.status, 0);
  EXPECT_EQ(greeted.out, "Hello, tester, from the wq4sfx sample.\n");
}

}  // namespace
