// A tree's own parts through the real programs: symbolic links and empty directories made by
// wq4zip create come back from the stub as they were, with the same instants in another time
// zone; a flipped byte in any entry header or stored name stops the stub before it writes a file;
// and a file swapped for a link between the walk and the read is not stored through the link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/extension_block.h"
#include "archive/little_endian.h"
#include "archive/options.h"
#include "archive/wq4zip_fields.h"
#include "packer/create_job.h"
#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace {

namespace fs = std::filesystem;
using wq_test::Bytes;
using wq_test::RunResult;

// Sets an environment variable (or unsets it) for the scope; the children inherit it.
class ScopedVariable {
 public:
  // Remembers the value found on entry so the destructor can put it back, and an empty old_ means
  // the variable was not set at all. Passing nullopt unsets the variable, which is how a case
  // shields itself from a SOURCE_DATE_EPOCH in the caller's own environment. Scopes for the same
  // variable may nest, as they unwind in reverse order.
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    // getenv points into the environment itself, which the setenv or unsetenv below may change, so
    // the text is copied into old_ first.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
    // The C library caches the zone it derives from TZ, so the test process reads it again once
    // the old value is back.
    tzset();
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; the callers pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Serves the calls that need nothing but arguments. The --files-from test fills its own RunOptions
// because it also sets a working directory.
RunResult run(const std::string& program, const std::vector<std::string>& args) {
  wq_test::RunOptions options;
  options.args = args;
  return wq_test::run_program(program, options);
}

// Gives access and modification time the same whole second, without following a link. A failed
// ASSERT here records a failure and leaves this helper, but the calling test runs on.
void set_mtime(const std::string& path, time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Looks at the path itself, not at what a link points to. gtest's ASSERT macros need a void
// function, so a failure is recorded with EXPECT and the caller gets a zeroed struct.
struct stat lstat_of(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// 2026-07-01 12:00:00 UTC, in summer time where there is one.
constexpr time_t kSummer = 1782907200;
// 2026-01-15 08:30:10 UTC, in winter.
constexpr time_t kWinter = 1768465810;

class Wq4zipTree : public ::testing::Test {
 protected:
  // src: files, relative links to a file and to a directory, a link up and across, a dangling
  // link, and empty directories with modes 0700 and 0755.
  void make_tree() {
    sandbox.make_file("src/bin/tool", "#!/bin/sh\necho tool\n");
    sandbox.make_file("src/lib/libx.so.1.2", std::string(3000, 'x'));
    sandbox.make_file("src/share/doc/readme", "read me\n");
    // Link targets are stored text resolved from the link's own directory: lib/docs with
    // "../share/doc" leads to src/share/doc. The link libx goes through lib/libx.so.1 to the real
    // library, a chain of two links.
    fs::create_symlink("libx.so.1.2", sandbox.host("src/lib/libx.so.1"));
    fs::create_symlink("../share/doc", sandbox.host("src/lib/docs"));
    fs::create_symlink("lib/libx.so.1", sandbox.host("src/libx"));
    fs::create_symlink("nowhere/at/all", sandbox.host("src/dangling"));
    sandbox.make_dirs("src/var/private");
    sandbox.make_dirs("src/var/open");
    // Modes are set by chmod because those given at creation pass through the umask; the restored
    // modes are later compared exactly.
    chmod(sandbox.host("src/var/private").c_str(), 0700);
    chmod(sandbox.host("src/var/open").c_str(), 0755);
    chmod(sandbox.host("src/bin/tool").c_str(), 0750);
    // Times are set after the contents are written, since a write would move them. The readme gets
    // 31 July 2026, 12:00 UTC, the latest of the three, so a clamp at 2 July changes it and leaves
    // the other two alone.
    set_mtime(sandbox.host("src/bin/tool"), kSummer);
    set_mtime(sandbox.host("src/lib/libx.so.1.2"), kWinter);
    set_mtime(sandbox.host("src/share/doc/readme"), kSummer + 86400 * 30);
  }

  wq_test::Sandbox sandbox;
};

// Each case packs under one TZ and restores under another, then compares content, link targets,
// modes and times with the source. An instant converted with the wrong offset would show up as an
// mtime some hours away.
TEST_F(Wq4zipTree, ATreeRoundTripsPackedInOneTimeZoneAndRestoredInAnother) {
  struct Case {
    const char* what;
    const char* pack_zone;
    const char* restore_zone;
    std::optional<std::string> source_date_epoch;
    time_t readme;  // the restored readme's mtime: its own, or the clamp
  };
  const Case cases[] = {
      {"packed in Tokyo", "Asia/Tokyo", "America/New_York", std::nullopt, kSummer + 86400 * 30},
      // Summer and winter dates alike with the one offset the packer has now.
      {"packed in New York", "America/New_York", "Europe/Berlin", std::nullopt,
       kSummer + 86400 * 30},
      {"packed in UTC with SOURCE_DATE_EPOCH between the dates", "UTC", "America/New_York",
       std::to_string(kSummer + 86400), kSummer + 86400},
  };
  make_tree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string setup = sandbox.host("setup");
    const std::string out = sandbox.host("out");
    // Files left from the case before could hide something this run fails to restore.
    fs::remove_all(out);
    {
      // These two live in an inner block so that the packing zone and the epoch are gone again
      // before the stub runs under the restore zone.
      ScopedVariable zone("TZ", c.pack_zone);
      ScopedVariable epoch("SOURCE_DATE_EPOCH", c.source_date_epoch);
      RunResult made = run(WQ_ZIP, {"create", setup, sandbox.host("src")});
      ASSERT_EQ(made.status, 0) << made.err;
      // Every link in the tree stays inside it, even the dangling one, so create has nothing to
      // warn about.
      EXPECT_EQ(made.err, "");
    }
    ScopedVariable zone("TZ", c.restore_zone);
    RunResult restored = run(setup, {"/Q", out + "/"});
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;

    // Without --no-dereference, diff would follow the links and fail on the dangling one. It
    // compares contents, link targets and the presence of empty directories, but neither modes nor
    // times, which is why those are checked one by one below.
    RunResult diff = run("/usr/bin/diff", {"-r", "--no-dereference", sandbox.host("src"), out});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EXPECT_EQ(fs::read_symlink(out + "/lib/docs"), "../share/doc");
    EXPECT_EQ(fs::read_symlink(out + "/dangling"), "nowhere/at/all");
    EXPECT_TRUE(fs::is_symlink(out + "/libx"));
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(lstat_of(out + "/var/private").st_mode & 07777, 0700u);
    EXPECT_EQ(lstat_of(out + "/var/open").st_mode & 07777, 0755u);
    EXPECT_EQ(lstat_of(out + "/bin/tool").st_mode & 07777, 0750u);
    EXPECT_EQ(lstat_of(out + "/bin/tool").st_mtim.tv_sec, kSummer);
    EXPECT_EQ(lstat_of(out + "/lib/libx.so.1.2").st_mtim.tv_sec, kWinter);
    // In the epoch case the readme's 31 July is cut back to 2 July, while the tool (1 July) and
    // the library (January) keep their own times, being earlier than the clamp.
    EXPECT_EQ(lstat_of(out + "/share/doc/readme").st_mtim.tv_sec, c.readme);
  }
}

TEST_F(Wq4zipTree, SourceDateEpochGivesTheSameBytesInAnyTimeZone) {
  make_tree();
  ScopedVariable epoch("SOURCE_DATE_EPOCH", std::to_string(kSummer));
  std::vector<Bytes> made;
  for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York"}) {
    ScopedVariable tz("TZ", zone);
    // Tokyo and New York both write to "setup-z", so the third run replaces the second's file.
    // That is harmless because the bytes are read into made before the next turn.
    const std::string setup = sandbox.host(std::string("setup-") + (zone[0] == 'U' ? "u" : "z"));
    RunResult result = run(WQ_ZIP, {"create", setup, sandbox.host("src")});
    ASSERT_EQ(result.status, 0) << result.err;
    made.push_back(wq_test::read_file(setup));
  }
  // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print the contents of both
  // vectors.
  EXPECT_TRUE(made[0] == made[1]);
  EXPECT_TRUE(made[0] == made[2]);
}

TEST_F(Wq4zipTree, ALinkLeadingOutOfTheTreeIsPassedOverSoTheRestRestores) {
  sandbox.make_file("src/a", "a");
  fs::create_symlink("/etc/passwd", sandbox.host("src/absolute"));
  // Seen from src, the first ".." is already the tree's parent, so this target lies outside
  // whatever it names.
  fs::create_symlink("../../outside", sandbox.host("src/climbing"));
  fs::create_symlink("a", sandbox.host("src/inside"));
  const std::string setup = sandbox.host("setup");
  RunResult made = run(WQ_ZIP, {"create", setup, sandbox.host("src")});
  ASSERT_EQ(made.status, 0);
  // The whole of stderr is compared, so a warning about the link that stays inside, or a change in
  // the order of the two, fails as well.
  EXPECT_EQ(made.err, "wq4zip: warning: skipping '" + sandbox.host("src/absolute") +
                          "': a symbolic link to '/etc/passwd', outside the tree; "
                          "--follow-links stores what it points to\n"
                          "wq4zip: warning: skipping '" +
                          sandbox.host("src/climbing") +
                          "': a symbolic link to '../../outside', outside the tree; "
                          "--follow-links stores what it points to\n");
  const std::string out = sandbox.host("out");
  RunResult restored = run(setup, {"/Q", out + "/"});
  EXPECT_EQ(restored.status, 0) << restored.out;
  EXPECT_EQ(fs::read_symlink(out + "/inside"), "a");
  // symlink_status examines the link itself. A plain exists would follow it and answer for the
  // target, not for the link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/absolute")));
}

TEST_F(Wq4zipTree, NoOverwriteKeepsLinksAndDirectoriesThatAreThere) {
  make_tree();
  const std::string setup = sandbox.host("setup");
  ASSERT_EQ(run(WQ_ZIP, {"create", setup, sandbox.host("src")}).status, 0);
  const std::string out = sandbox.host("out");
  ASSERT_EQ(run(setup, {"/Q", out + "/"}).status, 0);
  // Both changes make the restored tree differ from the archive (0750 against 0700, "bin/tool"
  // against "lib/libx.so.1"), so the second run shows whether it kept or replaced them.
  chmod((out + "/var/private").c_str(), 0750);
  fs::remove(out + "/libx");
  fs::create_symlink("bin/tool", out + "/libx");
  RunResult again = run(setup, {"--no-overwrite", out + "/"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("Kept:      "), std::string::npos);
  EXPECT_EQ(lstat_of(out + "/var/private").st_mode & 07777, 0750u);
  EXPECT_EQ(fs::read_symlink(out + "/libx"), "bin/tool");
}

// A link named through another link (--files-from can list one) would be made through that link
// on restore, where its ".." components climb other directories than its name counts.
TEST_F(Wq4zipTree, ALinkWhosePathPassesThroughAnotherLinkIsPassedOverSoTheRestRestores) {
  sandbox.make_file("src/f", "f");
  // Because a points to ".", the listed path src/a/b is really src/b. Counted by its name, a/b
  // lies one directory down and its ".." ends at the root of the tree; made through a, it would
  // lie in the root and its ".." would leave the tree.
  fs::create_symlink(".", sandbox.host("src/a"));
  fs::create_symlink("..", sandbox.host("src/b"));
  sandbox.make_file("list", "src/f\nsrc/a\nsrc/a/b\n");
  const std::string setup = sandbox.host("setup");
  RunResult made = wq_test::run_program(WQ_ZIP, [&] {
    wq_test::RunOptions options;
    options.args = {"create", setup, "--files-from", "list", "src"};
    // The names in the list and the argument "src" are relative, so the child has to start in the
    // sandbox's top directory.
    options.cwd = sandbox.host("");
    return options;
  }());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "wq4zip: warning: skipping '" + sandbox.host("src/a/b") +
                          "': a symbolic link whose path passes through the symbolic link '" +
                          sandbox.host("src/a") +
                          "', and the extractor makes no link through another\n");
  const std::string out = sandbox.host("out");
  RunResult restored = run(setup, {"/Q", out + "/"});
  EXPECT_EQ(restored.status, 0) << restored.out;
  EXPECT_EQ(fs::read_symlink(out + "/a"), ".");
  EXPECT_TRUE(fs::exists(out + "/f"));
  // Looks for b and not a/b, since a link made through a would appear in the root of the restored
  // tree.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/b")));
}

// list and test say what the stub does with such a link in a file made elsewhere: message 11.
TEST_F(Wq4zipTree, ListAndTestNameALinkWhosePathPassesThroughAnotherLink) {
  wq_test::Bytes records;
  // The second name spells the first link differently, with a capital A and a backslash, yet has
  // to be recognised as passing through it. The check therefore ignores case and takes both
  // separators.
  for (const auto& [name, target] : {std::pair<std::string, std::string>{"\\B/a", "."},
                                     std::pair<std::string, std::string>{"\\B/A\\b", ".."}}) {
    // The buffer starts at the largest size a link record can have; the encoder returns the length
    // it used, and the resize cuts the record to that.
    wq_test::Bytes record(kRecordHeaderSize + kMaxLinkPayload);
    record.resize(encode_link_record(name.data(), name.size(), target.data(), target.size(),
                                     record.data(), record.size()));
    records.insert(records.end(), record.begin(), record.end());
  }
  wq_test::ArchivePlan plan = wq_test::marked_archive(
      {wq_test::marked_entry("\\B/file", wq_test::stream_of_size(40))}, OPT_DIRS);
  plan.block_records = records;
  const std::string setup = sandbox.host("setup");
  wq_test::write_file(setup, wq_test::build_carrier(plan).bytes);
  chmod(setup.c_str(), 0755);
  const std::string damage =
      "its path passes through another link of the file; the stub refuses it";

  RunResult tested = run(WQ_ZIP, {"test", setup});
  EXPECT_EQ(tested.status, 1);
  EXPECT_NE(tested.out.find("link \\B/A\\b: damaged: " + damage + "\n"), std::string::npos)
      << tested.out;
  // The first link is sound by itself; blame falls on the one that passes through it.
  EXPECT_EQ(tested.out.find("link \\B/a: damaged"), std::string::npos) << tested.out;
  RunResult listed = run(WQ_ZIP, {"list", setup});
  EXPECT_NE(listed.out.find(damage), std::string::npos) << listed.out;
  RunResult restored = run(setup, {"/Q", sandbox.host("out") + "/"});
  EXPECT_EQ(restored.status, 11);
  EXPECT_NE(restored.out.find("WQ40011:  Invalid file name \\B/A\\b.\n"), std::string::npos);
}

// Where the header and name fields of each entry lie in a file made by wq4zip.
struct Field {
  size_t at;
  size_t size;
  unsigned long entry;  // the number message 12 gives
};
// Walks the entries from the front: header, name and packed data follow one another, so the next
// entry starts at this one plus all three sizes. Header and name touch and become one field, while
// the packed data is stepped over. The sizes are taken from the file itself, so it must be given
// an undamaged one.
std::vector<Field> header_and_name_fields(const Bytes& file) {
  std::vector<Field> fields;
  size_t at = wq_test::archive_offset_of(file) + kHeaderSize;
  uint8_t trailer_bytes[kTrailerSize];
  // The trailer has a fixed size and ends the file, so it can be found from the end; it supplies
  // the number of entries to walk.
  std::copy(file.end() - kTrailerSize, file.end(), trailer_bytes);
  const ArchiveTrailer trailer = decode_trailer(trailer_bytes);
  for (unsigned long entry = 1; entry <= trailer.entry_count; ++entry) {
    uint8_t header_bytes[kEntryHeaderSize];
    std::copy(file.begin() + static_cast<long>(at),
              file.begin() + static_cast<long>(at + kEntryHeaderSize), header_bytes);
    const EntryHeader header = decode_entry_header(header_bytes);
    fields.push_back({at, kEntryHeaderSize + header.name_length, entry});
    at += kEntryHeaderSize + header.name_length + header.packed_size;
  }
  return fields;
}

// Damages one byte per run and expects the banner and message 12 as the entire output, with the
// number of the entry hit. The trailer's fields count as entry 0.
TEST_F(Wq4zipTree, AFlippedByteInAnyHeaderOrNameStopsTheRunBeforeAnyFileIsWritten) {
  sandbox.make_file("src/a.txt", "alpha\n");
  sandbox.make_file("src/sub/b.txt", "beta beta\n");
  fs::create_symlink("a.txt", sandbox.host("src/link"));
  const std::string setup = sandbox.host("setup");
  ASSERT_EQ(run(WQ_ZIP, {"create", "--label", "DISK", setup, sandbox.host("src")}).status, 0);
  const Bytes good = wq_test::read_file(setup);
  std::vector<Field> fields = header_and_name_fields(good);
  // Two regular files give two entries. The link is kept as a record in the extension block and
  // does not count here.
  ASSERT_EQ(fields.size(), 2u);
  // The trailer's stored options and label: the first checksum, entry 0.
  fields.push_back({good.size() - kTrailerSize + kTrailerOptionsOffset, 4, 0});
  fields.push_back({good.size() - kTrailerSize + kTrailerLabelOffset, kTrailerLabelSize, 0});
  const std::string damaged = sandbox.host("damaged");
  const std::string out = sandbox.host("out");
  for (const Field& field : fields) {
    for (size_t i = field.at; i < field.at + field.size; ++i) {
      SCOPED_TRACE(testing::Message() << "byte " << i << " of entry " << field.entry);
      // Starting from the good bytes each time leaves one damaged byte per run. XOR with 0x10
      // turns over a single bit, so the byte is sure to change whatever it held.
      Bytes bytes = good;
      bytes[i] ^= 0x10;
      wq_test::write_executable(damaged, bytes);
      fs::remove_all(out);
      RunResult result = run(damaged, {"/Q", out + "/"});
      EXPECT_EQ(result.status, 12);
      EXPECT_EQ(result.out, wq_test::kBanner + "WQ40012:  Damaged archive entry " +
                                std::to_string(field.entry) + ".\n");
      // The output directory may have been made before the damage was found, but nothing may be in
      // it.
      EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
    }
  }
  // A stored I (list instead of restoring) is damage too, not a listing that ends with 0.
  Bytes listing = good;
  listing[good.size() - kTrailerSize + kTrailerOptionsOffset] ^= OPT_INFO;
  wq_test::write_executable(damaged, listing);
  RunResult listed = run(damaged, {"/Q", out + "/"});
  EXPECT_EQ(listed.status, 12);
  EXPECT_EQ(listed.out, wq_test::kBanner + "WQ40012:  Damaged archive entry 0.\n");
}

// Calls the packer in this process instead of running wq4zip, because after_walk is what lets the
// test change the file at the exact moment between the walk and the read.
TEST_F(Wq4zipTree, AFileSwappedAfterTheWalkIsNotStoredThroughALink) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas below capture nothing and get both paths
    // as arguments.
    void (*swap)(const std::string& file, const std::string& secret);
    const char* warning;  // {} is the file's path
    bool stored;
    mode_t mode;  // of the restored file
  };
  const Case cases[] = {
      {"replaced by a link to a 0600 file",
       [](const std::string& file, const std::string& secret) {
         fs::remove(file);
         fs::create_symlink(secret, file);
       },
       "skipping '{}': it became a symbolic link", false, 0},
      {"replaced by another file, mode 0600",
       [](const std::string& file, const std::string& secret) {
         fs::remove(file);
         // The new file has 11 bytes where the walk saw 7, and mode 0600 where it saw 0644. The
         // archive must carry the new mode with the new contents; the old mode would make the
         // secret readable to everyone on restore.
         fs::copy_file(secret, file);
         chmod(file.c_str(), 0600);
       },
       "'{}': file changed as we read it", true, 0600},
      {"replaced by a FIFO",
       [](const std::string& file, const std::string&) {
         fs::remove(file);
         // Opening a FIFO for reading normally waits until a writer comes, so a packer that simply
         // opened the path would hang here.
         mkfifo(file.c_str(), 0644);
       },
       "skipping '{}': no longer a regular file", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The swap destroys src/swapped, so the tree is built afresh for each case.
    fs::remove_all(sandbox.host("src"));
    fs::remove_all(sandbox.host("out"));
    sandbox.make_file("src/keep", "kept\n");
    sandbox.make_file("src/swapped", "public\n");
    chmod(sandbox.host("src/swapped").c_str(), 0644);
    sandbox.make_file("secret", "the secret\n");
    chmod(sandbox.host("secret").c_str(), 0600);

    packer::CreateRequest request;
    request.output = sandbox.host("setup");
    request.sources = {sandbox.host("src")};
    request.stub = WQ_STUB;
    request.stamps = packer::StampRule{};
    std::vector<std::string> warnings;
    request.warn = [&](const std::string& line) { warnings.push_back(line); };
    const std::string file = sandbox.host("src/swapped");
    const std::string secret = sandbox.host("secret");
    // Captures by reference, which holds because create_self_extractor is called within the same
    // turn of the loop.
    request.after_walk = [&] { c.swap(file, secret); };
    packer::CreateFigures figures;
    std::string error;
    ASSERT_TRUE(packer::create_self_extractor(request, &figures, &error)) << error;
    std::string expected = c.warning;
    expected.replace(expected.find("{}"), 2, file);
    // Exactly one warning is allowed, so src/keep must pass without any.
    EXPECT_EQ(warnings, std::vector<std::string>{expected});
    // src/keep is counted in every case and src/swapped when it was stored, which gives 2 or 1.
    EXPECT_EQ(figures.entries, c.stored ? 2u : 1u);

    const std::string out = sandbox.host("out");
    RunResult restored = run(request.output, {"/Q", out + "/"});
    ASSERT_EQ(restored.status, 0) << restored.out;
    EXPECT_TRUE(fs::exists(out + "/keep"));
    EXPECT_EQ(fs::exists(out + "/swapped"), c.stored);
    if (c.stored) {
      const Bytes bytes = wq_test::read_file(out + "/swapped");
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "the secret\n");
      EXPECT_EQ(lstat_of(out + "/swapped").st_mode & 07777, c.mode);
    }
  }
}

}  // namespace

// A link or empty directory whose stored name the stub refuses as it would an entry's: wq4zip
// test and list give the verdict that the stub's --test gives (message 11 naming the record).
TEST_F(Wq4zipTree, TestAndListRefuseTheLinkAndDirectoryNamesTheStubRefuses) {
  struct Case {
    const char* what;
    bool link;
    std::string name;
    // A control byte is shown as "?", so the escape sequence in a name does not reach the
    // terminal. The two good names leave this empty because their cases end before it is used.
    const char* shown;   // the name as test shows it
    const char* damage;  // null for a name the stub takes
  };
  const char* const parent = "a \"..\" component in its stored name; the stub refuses it";
  const char* const control = "a control byte in its stored name; the stub refuses it";
  // Names are split at both "/" and "\", so ".." is caught behind either. A component that merely
  // begins with two dots, such as "..ok", is an ordinary name and must be accepted.
  const Case cases[] = {
      {"a link climbing out", true, "\\app/..\\..\\evil", "\\app/..\\..\\evil", parent},
      {"a link with an escape sequence", true, "\\app/c\x1b[2J", "\\app/c?[2J", control},
      {"a link with a DEL", true, "\\app/c\x7f", "\\app/c?", control},
      {"a directory climbing out", false, "\\app/..\\..\\mk", "\\app/..\\..\\mk", parent},
      {"a directory climbing with slashes", false, "\\app/sub/../../mk", "\\app/sub/../../mk",
       parent},
      {"a directory with a line feed", false, "\\app/a\nb", "\\app/a?b", control},
      {"a link named well", true, "\\app/sub\\ok", "", nullptr},
      {"a directory named well", false, "\\app/sub\\..ok", "", nullptr},
  };
  const std::string setup = sandbox.host("setup");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wq_test::Bytes record(kRecordHeaderSize + kMaxLinkPayload);
    record.resize(c.link ? encode_link_record(c.name.data(), c.name.size(), "target", 6,
                                              record.data(), record.size())
                         : encode_directory_record(c.name.data(), c.name.size(), 0755,
                                                   record.data(), record.size()));
    // An encoder that returned 0 would leave no record in the block, and the programs would have
    // nothing to refuse.
    ASSERT_NE(record.size(), 0u);
    // The archive also holds one sound entry, so any damage reported comes from the record.
    wq_test::ArchivePlan plan = wq_test::marked_archive(
        {wq_test::marked_entry("\\app/file", wq_test::stream_of_size(40))}, OPT_DIRS);
    plan.block_records = record;
    wq_test::write_executable(setup, wq_test::build_carrier(plan).bytes);

    RunResult stub = run(setup, {"--test"});
    RunResult tested = run(WQ_ZIP, {"test", setup});
    RunResult listed = run(WQ_ZIP, {"list", setup});
    if (c.damage == nullptr) {
      EXPECT_EQ(stub.status, 0) << stub.out;
      EXPECT_EQ(tested.status, 0) << tested.out;
      EXPECT_EQ(listed.status, 0) << listed.err;
      // For a good name it is enough that all three programs end with 0; the checks below are for
      // refused names.
      continue;
    }
    // The same refusal has two exit codes: the stub ends with its message number, 11, while
    // wq4zip's test and list end with 1.
    EXPECT_EQ(stub.status, 11) << stub.out;
    EXPECT_NE(stub.out.find("WQ40011:  Invalid file name "), std::string::npos) << stub.out;
    EXPECT_EQ(tested.status, 1) << tested.out;
    // For the name with a line feed this gives "directory \app/a?b: damaged: a control byte in its
    // stored name; the stub refuses it".
    const std::string line =
        std::string(c.link ? "link " : "directory ") + c.shown + ": damaged: " + c.damage + "\n";
    EXPECT_NE(tested.out.find(line), std::string::npos) << tested.out;
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.out.find(std::string("[damaged: ") + c.damage + "]"), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.err.find(": 1 damaged entry record\n"), std::string::npos) << listed.err;
  }
}

// The extension block's unpacked size of a file set to 5, the block's checksum made again: the
// bytes restored are the stored ones (their CRC-32 holds), so the stub restores them; test says
// the block is wrong about them.
TEST_F(Wq4zipTree, TestReportsAnUnpackedSizeTheBlockGivesWrong) {
  sandbox.make_file("src/data", std::string(108894, 'd'));
  const std::string setup = sandbox.host("setup");
  ASSERT_EQ(run(WQ_ZIP, {"create", setup, sandbox.host("src")}).status, 0);
  // The untouched file passes, so the failure reported later comes from the edit alone.
  ASSERT_EQ(run(WQ_ZIP, {"test", setup}).status, 0);
  wq_test::Bytes bytes = wq_test::read_file(setup);
  uint8_t trailer_bytes[kTrailerSize];
  std::copy(bytes.end() - kTrailerSize, bytes.end(), trailer_bytes);
  const BlockPlace place = block_place(decode_trailer(trailer_bytes));
  ASSERT_TRUE(place.present);
  // Points into bytes, which must not grow or shrink until the checksum has been written back.
  uint8_t* block = bytes.data() + place.offset;
  uint8_t* checksum = nullptr;
  uint32_t at = kBlockHeaderSize;
  while (at < place.length) {
    RecordHeader header;
    const uint8_t* payload = nullptr;
    ASSERT_EQ(next_record(block, place.length, &at, &header, &payload), BlockFault::kNone);
    // next_record gives a read-only pointer; its distance from the start of the block is used to
    // reach the same place through the writable one.
    uint8_t* writable = block + (payload - block);
    // The source has one file, so the first size in the record is the one for src/data.
    if (header.type == kRecordUnpackedSizes) put_le64(writable, 5);
    // Only the place is noted here. The checksum has to be computed after the loop, when the 5 is
    // already in the block.
    if (header.type == kRecordChecksum) checksum = writable;
  }
  ASSERT_NE(checksum, nullptr);
  uint32_t crc = 0;
  // The checksum runs over the trailer first and then the block, so the CRC of the trailer is the
  // starting value. The copy taken earlier still serves, since the edit does not touch the
  // trailer.
  ASSERT_EQ(checksum_block(crc32_update(kCrc32Start, trailer_bytes, kTrailerSize), block,
                           place.length, &crc),
            BlockFault::kNone);
  put_le32(checksum, crc);
  wq_test::write_executable(setup, bytes);

  RunResult tested = run(WQ_ZIP, {"test", setup});
  EXPECT_EQ(tested.status, 1);
  EXPECT_NE(tested.out.find("entry 1 \\src/data: damaged: it unpacks to 108894 bytes, the "
                            "extension block gives 5\n"),
            std::string::npos)
      << tested.out;
  EXPECT_NE(tested.out.find("1 of 1 entries tested, 1 damaged"), std::string::npos);
  // The contents still match their own CRC-32, so the wrong size must be the one complaint about
  // this entry.
  EXPECT_EQ(tested.out.find("differs from its checksum"), std::string::npos) << tested.out;
  EXPECT_EQ(run(setup, {"--test"}).status, 0);
  const std::string out = sandbox.host("out");
  EXPECT_EQ(run(setup, {"/Q", out + "/"}).status, 0);
  EXPECT_EQ(fs::file_size(out + "/data"), 108894u);
}
