// Damaged and unusual archives through the real stub: wrong magic, misplaced headers, short
// files, counts and sizes that do not fit the records, cut records and flipped bits. Each case
// ends with its exact message and status; none crashes, hangs or writes outside the target.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive_layout.h"
#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

const std::string kNotZazo = "ERROR: not a ZAZO file \nWQ40006:  Version error rc=13.\n";
const std::string kShortRead = "WQ40001:  DosRead error rc=0.\n";
const std::string kOne = "Exploding: E:\\OUT\\FILE-ONE.BIN\n";
const std::string kTwo = "Exploding: E:\\OUT\\FILE-TWO.BIN\n";

std::string damaged(uint32_t number) {
  return "WQ40012:  Damaged archive entry " + std::to_string(number) + ".\n";
}

const ReferenceStream& one_data() { return reference_stream("all-bytes.binary.large.pk"); }
const ReferenceStream& two_data() { return reference_stream("all-bytes.ascii.small.pk"); }

EntryPlan one() {
  EntryPlan e = entry("\\BASE/FILE-ONE.BIN", one_data());
  e.file_date = dos_date(2000, 1, 1);
  e.file_time = dos_time(11, 17, 28);
  return e;
}
EntryPlan two() { return entry("\\BASE/FILE-TWO.BIN", two_data()); }

// Two entries and a trailer whose unread bytes are all 0xFF, with the header at an offset whose
// two low bytes are 0xFF too. A record read that runs into the trailer then finds a name length
// or a packed size that no record can have, which makes the outcome of each cut predictable.
ArchivePlan base() {
  ArchivePlan plan = archive({one(), two()});
  plan.trailer_reserved1 = 0xFFFF;
  plan.trailer_reserved2 = 0xFFFFFFFF;
  plan.volume_label = std::string(kTrailerLabelSize, '\xFF');
  const size_t image = stub_image().size();
  plan.image_padding = (0xFFFF + 0x10000 - image % 0x10000) % 0x10000;
  return plan;
}

class DamagedArchive : public ::testing::Test {
 protected:
  DamagedArchive() { sandbox.map_drive('E'); }

  // Runs the carrier into E:\OUT and checks what every damaged run must keep to: it ends by
  // itself with a status below 128, and it changes nothing but E:.
  RunResult run(const Bytes& carrier, std::vector<std::string> args = {}) {
    std::filesystem::remove_all(sandbox.host("e"));
    sandbox.map_drive('E');
    sandbox.install(carrier);
    args.insert(args.begin(), "E:\\OUT");
    RunResult r = sandbox.run(args);
    EXPECT_TRUE(r.exited()) << "signal " << r.signal << (r.timed_out ? ", timed out" : "");
    EXPECT_LT(r.status, 128);
    EXPECT_EQ(sandbox.tree("c"), (std::set<std::string>{"SFX/", "SFX/SETUP.EXE"}));
    std::set<std::string> top = sandbox.tree();
    for (const std::string& name : top) {
      EXPECT_TRUE(name.rfind("c/", 0) == 0 || name.rfind("e/", 0) == 0) << name;
    }
    return r;
  }
  RunResult run(const ArchivePlan& plan, std::vector<std::string> args = {}) {
    return run(build_carrier(plan).bytes, std::move(args));
  }
  Bytes contents(const std::string& relative) { return read_file(sandbox.host(relative)); }

  Sandbox sandbox;
};

TEST_F(DamagedArchive, IntactBaseArchiveIsRestored) {
  RunResult r = run(base());
  EXPECT_EQ(r.out, kBanner + kOne + kTwo);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(contents("e/OUT/FILE-ONE.BIN"), one_data().raw);
  EXPECT_EQ(contents("e/OUT/FILE-TWO.BIN"), two_data().raw);
}

TEST_F(DamagedArchive, WrongMagicIsRefusedWithMessageSix) {
  for (const std::string& magic :
       {std::string("-ZAZOX", 6), std::string("-zazo", 6), std::string("XZAZO", 6),
        std::string("-ZAZ\0\0", 6), std::string("-ZAZO\xFF", 6), std::string(6, '\0')}) {
    SCOPED_TRACE(testing::PrintToString(magic));
    ArchivePlan plan = base();
    plan.magic = magic;
    for (const char* quiet : {"/X", "/Q"}) {
      RunResult r = run(plan, {quiet});
      EXPECT_EQ(r.out, kBanner + kNotZazo);
      EXPECT_EQ(r.status, 6);
    }
  }
}

TEST_F(DamagedArchive, FieldsTheReaderDoesNotInterpretChangeNothing) {
  ArchivePlan plan = base();
  plan.version_major = 0xFF;
  plan.version_minor = 0x7F;
  plan.trailer_reserved1 = 0x1234;
  plan.trailer_reserved2 = 0;
  plan.entries[0].reserved1 = 0xFFFF;
  plan.entries[1].reserved2 = 0xDEADBEEF;
  RunResult r = run(plan);
  EXPECT_EQ(r.out, kBanner + kOne + kTwo);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(contents("e/OUT/FILE-TWO.BIN"), two_data().raw);
}

TEST_F(DamagedArchive, AHeaderOutOfPlaceIsRefusedWithItsMessage) {
  const Carrier intact = build_carrier(base());
  const uint32_t length = static_cast<uint32_t>(intact.bytes.size());
  const uint32_t header = static_cast<uint32_t>(intact.header);
  struct Offset {
    const char* what;
    uint32_t offset;
    std::string printed;
    int status;
  };
  const Offset offsets[] = {
      {"at the end of the file", length, kShortRead, 1},
      {"three bytes before the end", length - 3, kShortRead, 1},
      {"beyond the end", length + 1000, kShortRead, 1},
      {"at the largest seekable offset", 0x7FFFFFFF, kShortRead, 1},
      {"at 2^31", 0x80000000u, "WQ40004:  DosChgFilePtr seek error rc=87.\n", 4},
      {"at the trailer", length - 44, kNotZazo, 6},
      {"at 0, the executable's own first bytes", 0, kNotZazo, 6},
      {"one byte late", header + 1, kNotZazo, 6},
      {"one byte early", header - 1, kNotZazo, 6},
  };
  for (const Offset& o : offsets) {
    SCOPED_TRACE(o.what);
    ArchivePlan plan = base();
    plan.archive_offset = o.offset;
    RunResult r = run(plan);
    EXPECT_EQ(r.out, kBanner + o.printed);
    EXPECT_EQ(r.status, o.status);
    EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{"OUT/"}));
  }
}

// Files that cannot be executables run the extractor's own code in a child, with the file as its
// own program file.
TEST_F(DamagedArchive, ShortFilesAreRefusedAndAnArchiveWithoutImageIsRestored) {
  struct Own {
    const char* what;
    Bytes bytes;
    std::string printed;
    int status;
  };
  ArchivePlan bare = archive({one(), two()});
  bare.with_image = false;
  const Own cases[] = {
      {"empty file", {}, "WQ40004:  DosChgFilePtr seek error rc=87.\n", 4},
      {"one byte", {'-'}, "WQ40004:  DosChgFilePtr seek error rc=87.\n", 4},
      {"43 bytes", Bytes(43, 0), "WQ40004:  DosChgFilePtr seek error rc=87.\n", 4},
      {"44 zero bytes", Bytes(44, 0), kNotZazo, 6},
      {"header at offset 0", build_carrier(bare).bytes, kOne + kTwo, 0},
  };
  for (const Own& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(sandbox.host("e"));
    sandbox.map_drive('E');
    write_file(sandbox.host("c/ARCHIVE.DAT"), c.bytes);
    RunResult r =
        run_extractor_in_child(sandbox.host("c/ARCHIVE.DAT"), sandbox.options({"E:\\OUT"}));
    EXPECT_EQ(r.out, kBanner + c.printed);
    EXPECT_EQ(r.status, c.status);
  }
  EXPECT_EQ(contents("e/OUT/FILE-TWO.BIN"), two_data().raw);
}

TEST_F(DamagedArchive, MissingProgramFileGivesMessageFive) {
  RunResult r = run_extractor_in_child(sandbox.host("c/MISSING.EXE"), sandbox.options({"E:\\OUT"}));
  EXPECT_EQ(r.out, kBanner + "WQ40005:  DosOpen error rc=2 on C:\\MISSING.EXE.\n");
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{"OUT/"}));
}

TEST_F(DamagedArchive, EntryCountBeyondTheRecordsEndsTheRunAtTheTrailer) {
  struct Count {
    const char* what;
    uint32_t count;
    uint32_t reserved2;  // the trailer's bytes 14 and 15 are read as a third name length
    std::string printed;
    int status;
  };
  const Count cases[] = {
      {"name runs past the end", 3, 40, kShortRead, 1},
      {"name length above 256", 3, 0xFFFFFFFF, damaged(3), 12},
      {"largest count", 0xFFFFFFFF, 0xFFFFFFFF, damaged(3), 12},
  };
  for (const Count& c : cases) {
    SCOPED_TRACE(c.what);
    ArchivePlan plan = base();
    plan.entry_count = c.count;
    plan.trailer_reserved2 = c.reserved2;
    RunResult r = run(plan);
    EXPECT_EQ(r.out, kBanner + kOne + kTwo + c.printed);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(contents("e/OUT/FILE-TWO.BIN"), two_data().raw);
  }
}

TEST_F(DamagedArchive, BytesAppendedBehindTheTrailerHideIt) {
  struct Appended {
    const char* what;
    Bytes bytes;
    std::string printed;
    int status;
  };
  auto second_trailer = [](uint32_t count, uint32_t offset) {
    ArchiveTrailer t = {};
    t.entry_count = count;
    t.archive_offset = offset;
    uint8_t bytes[kTrailerSize];
    encode_trailer(t, bytes);
    return Bytes(bytes, bytes + kTrailerSize);
  };
  const uint32_t header = static_cast<uint32_t>(build_carrier(base()).header);
  const Appended cases[] = {
      {"44 zero bytes: header at 0", Bytes(44, 0), kNotZazo, 6},
      {"a trailer of no entries", second_trailer(0, header), "", 0},
      {"a trailer of one entry", second_trailer(1, header), kOne, 0},
      // The last 44 bytes begin one byte into the real trailer: 0xFF00xxFF as archive offset.
      {"one byte", {0}, "WQ40004:  DosChgFilePtr seek error rc=87.\n", 4},
  };
  for (const Appended& c : cases) {
    SCOPED_TRACE(c.what);
    ArchivePlan plan = base();
    plan.appended = c.bytes;
    RunResult r = run(plan);
    EXPECT_EQ(r.out, kBanner + c.printed);
    EXPECT_EQ(r.status, c.status);
  }
}

// A backslash and that many B's.
std::string rooted_base(size_t length) {
  std::string base(length + 1, 'B');
  base[0] = '\\';
  return base;
}

TEST_F(DamagedArchive, NameLengthsOutsideTheNameBufferAreRefusedWithMessage12) {
  struct Name {
    const char* what;
    EntryPlan second;
    std::string printed;
    int status;
  };
  EntryPlan zero = two();
  zero.name_length = 0;
  EntryPlan too_long = entry(rooted_base(246) + "/" + std::string(8, 'T'), two_data());
  EntryPlan no_nul = two();
  no_nul.name_nul = false;
  EntryPlan longest = entry(rooted_base(246) + "/TWO.BIN", two_data());
  ASSERT_EQ(too_long.name.size(), 256u);
  ASSERT_EQ(longest.name.size(), 255u);
  const Name cases[] = {
      {"name length 0", zero, kOne + damaged(2), 12},
      {"name length 257", too_long, kOne + damaged(2), 12},
      {"no NUL at the end", no_nul, kOne + damaged(2), 12},
      {"name length 256", longest, kOne + "Exploding: E:\\OUT\\TWO.BIN\n", 0},
  };
  for (const Name& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run(archive({one(), c.second}));
    EXPECT_EQ(r.out, kBanner + c.printed);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(contents("e/OUT/FILE-ONE.BIN"), one_data().raw);
  }
}

// The NUL alone: an empty stored name, whose packed data follows right behind that byte.
TEST_F(DamagedArchive, EmptyStoredNameIsListedAndPassedOver) {
  ArchivePlan plan = archive({one(), entry("", one_data()), two()});
  // A lone star selects the entry whose own name is empty, too.
  RunResult r = run(plan, {"/I", "*"});
  EXPECT_EQ(r.out, kBanner +
                       "File:      1 \\BASE/FILE-ONE.BIN\nFile:      2 \n"
                       "File:      3 \\BASE/FILE-TWO.BIN\n");
  EXPECT_EQ(r.status, 0);
  r = run(plan, {"FILE-*"});
  EXPECT_EQ(r.out, kBanner + kOne + kTwo);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(contents("e/OUT/FILE-TWO.BIN"), two_data().raw);
}

TEST_F(DamagedArchive, PackedSizesOf2GiBAreRefusedAndOthersBeyondTheFilePassedOver) {
  struct Size {
    const char* what;
    size_t index;
    uint32_t packed_size;
    const char* pattern;
    std::string printed;
    int status;
  };
  const Size cases[] = {
      {"2^31 is refused", 0, 0x80000000u, "/X", damaged(1), 12},
      {"passed over, then the next record is missing", 0, 0x7FFFFFFF, "FILE-TWO*", kShortRead, 1},
      {"passed over as the last entry, unnoticed", 1, 0x7FFFFFFF, "FILE-ONE*", kOne, 0},
      {"read as the last entry", 1, 100000, "/X", kOne + kTwo + kShortRead, 1},
  };
  for (const Size& c : cases) {
    SCOPED_TRACE(c.what);
    ArchivePlan plan = base();
    plan.entries[c.index].packed_size = c.packed_size;
    RunResult r = run(plan, {c.pattern});
    EXPECT_EQ(r.out, kBanner + c.printed);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(DamagedArchive, EntryHeaderBytesDecodeToTheirFieldsAndRestore) {
  const uint8_t bytes[kEntryHeaderSize] = {0x0A, 0x00, 0x17, 0x1A, 0x00, 0x00, 0x1B, 0x00,
                                           0x00, 0x00, 0xA9, 0x28, 0x2E, 0x5A, 0x1A, 0x00};
  EntryHeader h = decode_entry_header(bytes);
  EXPECT_EQ(h.reserved1, 10);
  EXPECT_EQ(h.packed_size, 6679u);
  EXPECT_EQ(h.reserved2, 27u);
  EXPECT_EQ(h.file_date, 0x28A9);
  EXPECT_EQ(h.file_time, 0x5A2E);
  EXPECT_EQ(h.name_length, 26);
  EXPECT_EQ(h.file_date, dos_date(2000, 5, 9));
  EXPECT_EQ(h.file_time, dos_time(11, 17, 28));

  // The same header written by the builder, and restored through the stub.
  const std::string name = "\\WQ\\BASE/DIR\\README.TXT";
  Stream data = stream_of_size(6679);
  EntryPlan e = entry(name + std::string(25 - name.size(), 'X'), data);
  e.reserved2 = 27;
  ArchivePlan plan = archive({e});
  Carrier carrier = build_carrier(plan);
  ASSERT_TRUE(std::equal(std::begin(bytes), std::end(bytes),
                         carrier.bytes.begin() + static_cast<long>(carrier.entries[0].header)));
  RunResult r = run(carrier.bytes);
  EXPECT_EQ(r.out, kBanner + "Exploding: E:\\OUT\\README.TXTXX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(contents("e/OUT/README.TXTXX"), data.raw);
  struct stat st = {};
  ASSERT_EQ(stat(sandbox.host("e/OUT/README.TXTXX").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, local_time_of(0x28A9, 0x5A2E));
}

// The archive body cut at each record boundary and inside each field, the trailer still behind
// it: every read that runs into the trailer meets its 0xFF bytes.
TEST_F(DamagedArchive, RecordsCutShortBeforeTheTrailerEndWithTheirMessage) {
  const Carrier intact = build_carrier(base());
  auto body = [&](size_t file_offset) { return file_offset - intact.header; };
  struct Cut {
    std::string what;
    size_t keep;  // body bytes kept
    std::string printed;
    int status;
  };
  std::vector<Cut> cuts = {
      {"nothing but the trailer", 0, kNotZazo, 6},
      {"inside the magic", 3, kNotZazo, 6},
      {"magic without its NUL", 5, kNotZazo, 6},
      // The version bytes come from the trailer, and the first record starts inside it.
      {"inside the version bytes", 7, damaged(1), 12},
  };
  const std::string before[] = {"", kOne};
  const std::string exploding[] = {kOne, kTwo};
  for (size_t k = 0; k < 2; ++k) {
    const EntryLayout& e = intact.entries[k];
    const uint32_t n = static_cast<uint32_t>(k + 1);
    const std::string at = "entry " + std::to_string(n) + ": ";
    const size_t h = body(e.header);
    cuts.push_back({at + "at its start", h, before[k] + damaged(n), 12});
    cuts.push_back({at + "inside reserved1", h + 1, before[k] + damaged(n), 12});
    cuts.push_back({at + "inside packed_size", h + 3, before[k] + damaged(n), 12});
    // The name length comes from the trailer's entry_count: 2, and the name from its next two
    // bytes, 0 0: an empty name, whose output path is the target directory itself.
    cuts.push_back(
        {at + "inside reserved2", h + 8,
         before[k] + "Exploding: E:\\OUT\\\nWQ40003:  DosOpen error rc=5 on E:\\OUT\\.\n", 3});
    cuts.push_back({at + "inside file_date", h + 11, before[k] + damaged(n), 12});
    // Name length 255 from the trailer, more than the trailer has left.
    cuts.push_back({at + "inside file_time", h + 13, before[k] + kShortRead, 1});
    cuts.push_back({at + "inside name_length", h + 15, before[k] + damaged(n), 12});
    cuts.push_back({at + "after its header", body(e.name), before[k] + damaged(n), 12});
    cuts.push_back({at + "inside its name", body(e.name) + 3, before[k] + damaged(n), 12});
    cuts.push_back(
        {at + "after its name", body(e.packed), before[k] + exploding[k] + kShortRead, 1});
    cuts.push_back(
        {at + "inside its data", body(e.packed) + 100, before[k] + exploding[k] + kShortRead, 1});
  }
  cuts.push_back({"nothing cut", body(intact.entries[1].end), kOne + kTwo, 0});
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.what + " (" + std::to_string(c.keep) + " bytes kept)");
    ArchivePlan plan = base();
    plan.cut_body_at = c.keep;
    RunResult r = run(plan);
    EXPECT_EQ(r.out, kBanner + c.printed);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(DamagedArchive, AFlippedBitInEachFieldGivesThatFieldsOutcome) {
  const Carrier intact = build_carrier(base());
  const EntryLayout& e1 = intact.entries[0];
  const size_t t = intact.trailer;
  const std::string ff_label(kTrailerLabelSize, '\xFF');
  struct Flip {
    const char* what;
    size_t offset;
    int bit;
    std::string printed;
    int status;
  };
  const Flip flips[] = {
      {"magic", intact.header, 0, kNotZazo, 6},
      {"version_major", intact.header + 6, 7, kOne + kTwo, 0},
      {"entry reserved1", e1.header + 0, 3, kOne + kTwo, 0},
      {"packed_size bit 0: the stream loses its last byte", e1.header + 2, 0,
       kOne + "WQ40010:  Explode error rc=4 on E:\\OUT\\FILE-ONE.BIN.\n", 10},
      // The stream ends four bytes before its packed data, which hold the next header: the
      // stream ended early.
      {"packed_size bit 2: four bytes of the next header after the end code", e1.header + 2, 2,
       kOne + "WQ40010:  Explode error rc=4 on E:\\OUT\\FILE-ONE.BIN.\n", 10},
      {"packed_size bit 31", e1.header + 5, 7, damaged(1), 12},
      {"entry reserved2", e1.header + 6, 0, kOne + kTwo, 0},
      {"file_date month 1 to 0", e1.header + 10, 5,
       kOne + "WQ40008:  Unable to set date/time rc=87.\n", 8},
      {"file_date day 1 to 0", e1.header + 10, 0,
       kOne + "WQ40008:  Unable to set date/time rc=87.\n", 8},
      {"file_time hour 11 to 27", e1.header + 13, 7,
       kOne + "WQ40008:  Unable to set date/time rc=87.\n", 8},
      {"name_length bit 0", e1.header + 14, 0, damaged(1), 12},
      {"name_length bit 8", e1.header + 15, 0, damaged(1), 12},
      {"the slash of the name", e1.name + 5, 0, "Exploding: E:\\OUT\\BASE.FILE-ONE.BIN\n" + kTwo,
       0},
      {"the NUL of the name", e1.packed - 1, 0, damaged(1), 12},
      {"literal-mode byte", e1.packed, 1,
       kOne + "WQ40010:  Explode error rc=2 on E:\\OUT\\FILE-ONE.BIN.\n", 10},
      {"dictionary byte", e1.packed + 1, 0,
       kOne + "WQ40010:  Explode error rc=1 on E:\\OUT\\FILE-ONE.BIN.\n", 10},
      {"trailer reserved1", t + 0, 4, kOne + kTwo, 0},
      {"stored_options quiet", t + 2, 1, "", 0},
      {"stored_options information", t + 2, 6,
       "File:      1 \\BASE/FILE-ONE.BIN\nFile:      2 \\BASE/FILE-TWO.BIN\nVolume:      " +
           ff_label + "\n",
       0},
      {"stored_options bit 7", t + 2, 7, kOne + kTwo, 0},
      {"entry_count bit 0", t + 6, 0, kOne + kTwo + damaged(3), 12},
      {"entry_count bit 1", t + 6, 1, "", 0},
      {"entry_count bit 31", t + 9, 7, kOne + kTwo + damaged(3), 12},
      {"archive_offset bit 0", t + 10, 0, kNotZazo, 6},
      {"archive_offset bit 30", t + 13, 6, kShortRead, 1},
      {"archive_offset bit 31", t + 13, 7, "WQ40004:  DosChgFilePtr seek error rc=87.\n", 4},
      {"trailer reserved2", t + 14, 0, kOne + kTwo, 0},
      {"volume_label", t + 18, 0, kOne + kTwo, 0},
  };
  for (const Flip& f : flips) {
    SCOPED_TRACE(f.what);
    Bytes bytes = intact.bytes;
    bytes[f.offset] = static_cast<uint8_t>(bytes[f.offset] ^ (1u << f.bit));
    RunResult r = run(bytes);
    EXPECT_EQ(r.out, kBanner + f.printed);
    EXPECT_EQ(r.status, f.status);
  }
}

// What every run of a damaged file prints after the banner: only Exploding, listing and volume
// lines, the notices of stored options set aside, the magic message, and at most one numbered message, last, whose number is the status.
// A damaged record can hold a stored name with line feeds in it (bytes of the trailer read as a
// name), so a line that follows a line naming a file may be the rest of that name.
void expect_well_formed(const RunResult& r) {
  ASSERT_EQ(r.out.substr(0, kBanner.size()), kBanner);
  std::istringstream lines(r.out.substr(kBanner.size()));
  std::string line;
  int numbered = 0;
  bool last_numbered = false;
  bool after_name = false;
  while (std::getline(lines, line)) {
    last_numbered = false;
    bool names_file = line.rfind("Exploding: E:\\", 0) == 0 || line.rfind("File: ", 0) == 0 ||
                      line.rfind("WQ40003:  ", 0) == 0 || line.rfind("WQ40010:  ", 0) == 0 ||
                      line.rfind("WQ40011:  ", 0) == 0;
    if (names_file && line.rfind("WQ40", 0) != 0) {
      after_name = true;
      continue;
    }
    if (line.rfind("Volume:      ", 0) == 0 || line == "ERROR: not a ZAZO file " ||
        line == kAbsoluteSetAside || line == kVolumeSetAside) {
      continue;
    }
    if (line.rfind("WQ40", 0) != 0) {
      ASSERT_TRUE(after_name) << line;
      if (numbered != 0) last_numbered = true;  // the rest of a numbered message's name
      continue;
    }
    after_name = names_file;
    numbered = std::stoi(line.substr(3, 4));
    last_numbered = true;
  }
  EXPECT_EQ(numbered, r.status) << r.out;
  if (r.status != 0) {
    EXPECT_TRUE(last_numbered) << r.out;
  }
}

// Every cut of a small carrier, and a flipped bit in every byte of its archive: no crash, no
// hang, nothing outside E:, and well-formed output.
// Two entries, one in a subdirectory: the file that every cut and flipped bit below starts from.
ArchivePlan two_entry_plan() {
  return archive({entry("\\B/A.TXT", reference_stream("aiai.binary.large.pk")),
                  entry("\\B/SUB\\B.TXT", reference_stream("aiai.ascii.small.pk"))});
}

TEST_F(DamagedArchive, EveryCutOfTheFileEndsCleanly) {
  const Carrier intact = build_carrier(two_entry_plan());
  for (size_t length = intact.header; length < intact.bytes.size(); ++length) {
    SCOPED_TRACE("file cut to " + std::to_string(length) + " bytes");
    RunResult r =
        run(Bytes(intact.bytes.begin(), intact.bytes.begin() + static_cast<long>(length)));
    expect_well_formed(r);
  }
}

TEST_F(DamagedArchive, EveryCutOfTheBodyBeforeTheTrailerEndsCleanly) {
  ArchivePlan plan = two_entry_plan();
  const Carrier intact = build_carrier(plan);
  for (size_t keep = 0; keep < intact.trailer - intact.header; ++keep) {
    SCOPED_TRACE("body cut to " + std::to_string(keep) + " bytes, trailer kept");
    ArchivePlan cut = plan;
    cut.cut_body_at = keep;
    expect_well_formed(run(cut));
  }
}

TEST_F(DamagedArchive, AFlippedBitInEachByteEndsCleanly) {
  const Carrier intact = build_carrier(two_entry_plan());
  for (size_t offset = intact.header; offset < intact.bytes.size(); ++offset) {
    SCOPED_TRACE("bit " + std::to_string(offset % 8) + " of byte " + std::to_string(offset));
    Bytes bytes = intact.bytes;
    bytes[offset] = static_cast<uint8_t>(bytes[offset] ^ (1u << (offset % 8)));
    expect_well_formed(run(bytes, {"/D"}));
  }
}

}  // namespace
}  // namespace wq_test
