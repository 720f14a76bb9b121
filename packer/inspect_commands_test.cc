/*
 * Builds small archives in memory, runs the list and test commands over them and compares the exit
 * status and the printed text with what a user should see. A test fills an ArchivePlan, may spoil
 * some of its fields, has build_carrier turn it into the bytes of a file and hands these to run(),
 * which returns status and text as an Outcome. Expected listings are put together by row(), so the
 * column widths stand in one place. The cases go from sound archives through damaged streams and
 * records to files that hold no archive. The tests share no state and can run in any order.
 */
#include "packer/inspect_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/options.h"
#include "tests/support/archive_builder.h"

namespace packer {
namespace {

using wq_test::ArchivePlan;
using wq_test::Bytes;
using wq_test::EntryPlan;

// The view borrows the bytes, so the Bytes object must outlive it and must not be resized while a
// source reads through it.
std::string_view view(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

struct Outcome {
  int status;
  CommandOutput output;
};

// Takes a plain function pointer, which list_archive and test_archive fit; list_archive_with has a
// third parameter, so its test makes its own source. The source lives only inside this call, so a
// temporary such as build_carrier(archive).bytes may be passed: it lasts until the full expression
// ends.
Outcome run(int (*command)(const ByteSource&, CommandOutput*), const Bytes& file) {
  MemorySource source(view(file));
  Outcome outcome;
  outcome.status = command(source, &outcome.output);
  return outcome;
}

// The two endings of the test command's summary line. Which one is printed depends on the wq4zip
// marker, not on whether damage was found.
constexpr const char* kNoChecksums =
    "the file carries no checksums: only the streams' structure could be checked";
constexpr const char* kChecksums = "the file carries CRC-32 checksums, each one checked";

// Takes its bytes by value, so the well-formed stream that several cases start from stays
// unchanged.
Bytes with(Bytes bytes, std::initializer_list<uint8_t> more) {
  bytes.insert(bytes.end(), more);
  return bytes;
}

// One line of a listing: the size, packed, ratio and date columns, then the rest.
std::string row(const char* size, const char* packed, const char* ratio, const char* date,
                const std::string& rest) {
  // The four columns and their gaps take 10+2+10+2+7+2+19+2 = 54 characters before the rest. An
  // empty date still fills its 19, which keeps the totals line's count of files under the path
  // column. Text past 511 bytes would be cut, so the names used here must stay short.
  char line[512];
  std::snprintf(line, sizeof line, "%10s  %10s  %7s  %-19s  %s\n", size, packed, ratio, date,
                rest.c_str());
  return line;
}

TEST(ListArchive, PrintsTheTrailerAndOneLinePerEntry) {
  ArchivePlan archive;
  // An entry without data: 0 bytes unpacked but 4 packed. With nothing to divide by, its ratio is
  // shown as a dash.
  archive.entries.push_back(wq_test::entry("\\APP/a.txt", wq_test::empty_stream()));
  archive.entries.push_back(
      wq_test::entry("\\APP/b\\c", wq_test::reference_stream("aiai.binary.large.pk")));
  // The highest date and time that the DOS fields can hold. 0xFF9F splits into year 127 (1980 +
  // 127 = 2107), month 12 and day 31; 0xBF7D into hour 23, minute 59 and 29 two-second units,
  // which is 58 seconds. A field taken as signed or shifted wrongly would show in the line.
  archive.entries.back().file_date = 0xFF9F;
  archive.entries.back().file_time = 0xBF7D;
  archive.stored_options = OPT_DIRS | OPT_VOLUME;
  archive.volume_label = "DISK1";
  wq_test::Carrier carrier = wq_test::build_carrier(archive);
  Outcome outcome = run(list_archive, carrier.bytes);
  EXPECT_EQ(outcome.status, 0);
  // The ratio is the share saved: (13 - 11) / 13 = 15.4%. The totals add up to 13 unpacked and 4 +
  // 11 = 15 packed; since that is larger, a dash stands where a negative percentage would. Both
  // '\' and '/' in the stored names come out as '/'.
  EXPECT_EQ(outcome.output.out, "archive offset: " + std::to_string(carrier.header) +
                                    "\n"
                                    "entries:        2\n"
                                    "stored options: DV\n"
                                    "volume label:   DISK1\n" +
                                    row("size", "packed", "ratio", "date       time", "path") +
                                    row("0", "4", "-", "2000-05-09 11:17:28", "a.txt") +
                                    row("13", "11", "15.4%", "2107-12-31 23:59:58", "b/c") +
                                    row("13", "15", "-", "", "2 files"));  // grown: nothing saved
  EXPECT_EQ(outcome.output.err, "");
}

TEST(ListArchive, ShowsThePermissionBitsAndTheCrcOfAMarkedFile) {
  // The third mode has all sixteen bits set, to show that the bits above the nine permission bits
  // do not disturb the text: it still reads rwxrwxrwx.
  ArchivePlan archive = wq_test::marked_archive(
      {wq_test::marked_entry("\\APP/run.sh", wq_test::reference_stream("aiai.binary.large.pk"),
                             0755),
       wq_test::marked_entry("\\APP/secret", wq_test::empty_stream(), 0600),
       wq_test::marked_entry("\\APP/odd", wq_test::empty_stream(), 0xFFFF)});
  wq_test::Carrier carrier = wq_test::build_carrier(archive);
  Outcome outcome = run(list_archive, carrier.bytes);
  EXPECT_EQ(outcome.status, 0);
  char crc[16];
  // Taken from the plan, where the CRC sits in the entry's reserved2 field, and printed as eight
  // digits with leading zeros. The empty entries show why the width matters: their CRC is
  // 00000000.
  std::snprintf(crc, sizeof crc, "%08x", archive.entries[0].reserved2);
  // The totals line has no mode or CRC, so 9 + 2 + 8 + 2 = 21 blanks put "3 files" under the path.
  // The packed total is 11 + 4 + 4 = 19.
  EXPECT_EQ(outcome.output.out,
            "archive offset: " + std::to_string(carrier.header) +
                "\n"
                "entries:        3\n"
                "stored options: none\n"
                "volume label:   (none)\n" +
                row("size", "packed", "ratio", "date       time", "mode       crc-32    path") +
                row("13", "11", "15.4%", "2000-05-09 11:17:28",
                    "rwxr-xr-x  " + std::string(crc) + "  run.sh") +
                row("0", "4", "-", "2000-05-09 11:17:28", "rw-------  00000000  secret") +
                row("0", "4", "-", "2000-05-09 11:17:28", "rwxrwxrwx  00000000  odd") +
                row("13", "19", "-", "", "                     3 files"));
}

// Every byte of a name that could move the cursor or reorder the line is shown as '?'; the base
// part ends at the name's last '/', as the stub splits it; --long adds the base part, padded to
// its widest cell.
TEST(ListArchive, MasksNamesThatSteerTheTerminalAndLongAddsTheBasePart) {
  ArchivePlan archive;
  archive.entries.push_back(wq_test::entry("\\A/evil\xE2\x80\xAEtxt.exe", wq_test::empty_stream()));
  archive.entries.push_back(
      wq_test::entry("\\A/bell\x07\x1B[2J\xC3\xA9\xFF", wq_test::empty_stream()));
  archive.entries.push_back(wq_test::entry("\\A/iso\xE2\x81\xA6x", wq_test::empty_stream()));
  archive.entries.push_back(wq_test::entry("no-base\\f", wq_test::empty_stream()));
  // With two '/' in the name the last one splits it: the base is "\A/two" and the path
  // "slashes\f". Splitting at the first would give the path "two/slashes/f".
  archive.entries.push_back(wq_test::entry("\\A/two/slashes\\f", wq_test::empty_stream()));
  wq_test::Carrier carrier = wq_test::build_carrier(archive);
  CommandOutput output;
  MemorySource source(view(carrier.bytes));
  EXPECT_EQ(list_archive(source, &output), 0);
  const std::string stamp = "2000-05-09 11:17:28";
  // Compares the end of the output only, because the lines about the trailer above the table are
  // covered by the first test. Five empty entries of 4 packed bytes make the total of 20.
  EXPECT_TRUE(output.out.ends_with(row("size", "packed", "ratio", "date       time", "path") +
                                   row("0", "4", "-", stamp.c_str(), "evil???txt.exe") +
                                   row("0", "4", "-", stamp.c_str(), "bell??[2J\xC3\xA9\xFF") +
                                   row("0", "4", "-", stamp.c_str(), "iso???x") +
                                   row("0", "4", "-", stamp.c_str(), "no-base/f") +
                                   row("0", "4", "-", stamp.c_str(), "slashes/f") +
                                   row("0", "20", "-", "", "5 files")))
      << output.out;
  // The same source is read a second time, so a listing must not depend on where an earlier one
  // stopped. The widest base is "/A/two" with 6 characters, and 2 blanks follow it: "/A" is
  // therefore padded to 8 columns, and the totals line starts with 8 blanks. A name without a base
  // shows a dash.
  CommandOutput long_output;
  EXPECT_EQ(list_archive_with(source, &long_output, ListSettings{true, false}), 0);
  EXPECT_TRUE(
      long_output.out.ends_with(row("size", "packed", "ratio", "date       time", "base    path") +
                                row("0", "4", "-", stamp.c_str(), "/A      evil???txt.exe") +
                                row("0", "4", "-", stamp.c_str(), "/A      bell??[2J\xC3\xA9\xFF") +
                                row("0", "4", "-", stamp.c_str(), "/A      iso???x") +
                                row("0", "4", "-", stamp.c_str(), "-       no-base/f") +
                                row("0", "4", "-", stamp.c_str(), "/A/two  slashes/f") +
                                row("0", "20", "-", "", "        5 files")))
      << long_output.out;
}

TEST(TestArchive, ChecksEveryCrcOfAMarkedFile) {
  // Both entries share one stream, so their right CRCs are equal and the damage below can be laid
  // to the changed field alone.
  const wq_test::Stream stream = wq_test::stream_of_size(300);
  ArchivePlan archive = wq_test::marked_archive(
      {wq_test::marked_entry("\\A/f", stream), wq_test::marked_entry("\\A/g", stream)});
  Outcome good = run(test_archive, wq_test::build_carrier(archive).bytes);
  EXPECT_EQ(good.output.out, std::string("2 of 2 entries tested, 0 damaged; ") + kChecksums + "\n");
  EXPECT_EQ(good.status, 0);

  const uint32_t right = archive.entries[1].reserved2;
  // Flips a single bit of the stored CRC and leaves the packed data as it was. The stream still
  // decodes cleanly, so nothing but the CRC comparison can find this; the line gives the computed
  // value first and the stored one second.
  archive.entries[1].reserved2 = right ^ 0x00010000;
  Outcome bad = run(test_archive, wq_test::build_carrier(archive).bytes);
  char line[128];
  std::snprintf(line, sizeof line,
                "entry 2 \\A/g: damaged: CRC-32 %08x of the unpacked bytes, %08x stored\n", right,
                right ^ 0x00010000);
  EXPECT_EQ(bad.output.out,
            std::string(line) + "2 of 2 entries tested, 1 damaged; " + kChecksums + "\n");
  EXPECT_EQ(bad.status, 1);

  // Without the marker the same wrong field is not read.
  archive.trailer_reserved1 = 0;
  Outcome unmarked = run(test_archive, wq_test::build_carrier(archive).bytes);
  EXPECT_EQ(unmarked.output.out,
            std::string("2 of 2 entries tested, 0 damaged; ") + kNoChecksums + "\n");
  EXPECT_EQ(unmarked.status, 0);
}

TEST(TestArchive, ReportsEachDamagedStream) {
  // The base for the variants below: one is cut by a byte, others get bytes appended, so what
  // differs from a sound stream is known exactly.
  const Bytes good = wq_test::stream_of_size(20).packed;
  Bytes cut = good;
  cut.pop_back();
  // The status also decides the damaged count in the expected summary, since there is one entry: 1
  // means one damaged, 0 means none. A note therefore goes with status 0.
  struct Case {
    const char* what;
    Bytes packed;
    const char* line;  // after "entry 1 \A/f: "; null for none
    int status;
  };
  // Leftover bytes are judged as a whole: {0, 0} is a note, but {0, 0x55} is damage and counts
  // both bytes, the zero included. The size is looked at before the content: 00 07 in six bytes is
  // a bad dictionary byte, while the same start in four bytes is restored as an empty file and
  // only noted. That is why the cases for decoder errors are padded to six bytes. The proper empty
  // stream is also four bytes long, yet gets no note.
  const Case cases[] = {
      {"well formed", good, nullptr, 0},
      {"the empty stream", wq_test::empty_stream().packed, nullptr, 0},
      {"one spare zero from the other encoder",
       wq_test::reference_stream("aiai.binary.medium.pk").packed,
       "note: 1 byte of zeros after the end code", 0},
      {"two spare zeros", with(good, {0, 0}), "note: 2 bytes of zeros after the end code", 0},
      {"a spare nonzero byte", with(good, {0, 0x55}),
       "damaged: the stream ends 2 bytes before its packed data does", 1},
      {"its last byte missing", cut, "damaged: the stream runs past its packed data", 1},
      {"dictionary byte 7",
       {0x00, 0x07, 0x00, 0x00, 0x00, 0x00},
       "damaged: decoder status 1 (dictionary byte not 4, 5 or 6)",
       1},
      {"literal-mode byte 2",
       {0x02, 0x06, 0x00, 0x00, 0x00, 0x00},
       "damaged: decoder status 2 (literal-mode byte not 0 or 1)",
       1},
      // 0x1F read from its low bit: flag 1 (a copy), length code 11 (3 bytes), distance code 11
      // and four zero bits (distance 1): a copy before anything has been written.
      {"a copy before any output",
       {0x00, 0x04, 0x1F, 0x00, 0x00, 0x00},
       "damaged: decoder status 4 (bad data)",
       1},
      {"no packed data", {}, "damaged: decoder status 3 (no packed data)", 1},
      // The stub restores packed data of 1 to 4 bytes as an empty file.
      {"one byte", {0x00}, "note: 1 byte of packed data, restored as an empty file", 0},
      {"four bytes that are no stream",
       {0x00, 0x07, 0x55, 0x55},
       "note: 4 bytes of packed data, restored as an empty file",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchivePlan archive;
    EntryPlan entry;
    entry.name = "\\A/f";
    entry.packed = c.packed;
    archive.entries.push_back(entry);
    Outcome outcome = run(test_archive, wq_test::build_carrier(archive).bytes);
    // Entries in good order print nothing of their own, so a null line leaves just the summary.
    // The whole output is compared, which also catches an unexpected extra line.
    std::string expected = c.line ? std::string("entry 1 \\A/f: ") + c.line + "\n" : "";
    expected += std::string("1 of 1 entries tested, ") + (c.status ? "1" : "0") + " damaged; " +
                kNoChecksums + "\n";
    EXPECT_EQ(outcome.output.out, expected);
    EXPECT_EQ(outcome.status, c.status);
  }
}

TEST(TestArchive, ReportsDamagedRecords) {
  const Bytes good = wq_test::stream_of_size(12).packed;
  // The damage is a function applied to the plan before the file is built, so the builder writes
  // the wrong field itself and no byte offsets are needed here.
  struct Case {
    const char* what;
    std::function<void(ArchivePlan&)> damage;
    const char* line;  // one of the lines expected in the report
    int status;
    int list_status;  // listing minds the layout only, not what a name asks for
  };
  // The last two columns part damage of the layout from names the stub refuses. With a ".."
  // component or a control byte the record can still be walked, so test fails and list succeeds; a
  // wrong length, a missing or stray NUL or a wrong count that runs off the entries fails both.
  // Counting too few entries loses nothing the walk needs, so it is a note with status 0 in both,
  // and the 33 bytes are the one stored entry that was not counted.
  const Case cases[] = {
      {"name length 0", [](ArchivePlan& s) { s.entries[0].name_length = 0; },
       "entry 1: damaged: name length 0", 1, 1},
      {"name length 257",
       [](ArchivePlan& s) {
         // The name really is longer than the length claimed (303 bytes against 257), so the
         // refusal comes from the limit of 256 and not from a lack of bytes.
         s.entries[0].name = "\\A/" + std::string(300, 'n');
         s.entries[0].name_length = 257;
       },
       "damaged: name length above 256", 1, 1},
      {"no NUL at the end", [](ArchivePlan& s) { s.entries[0].name_nul = false; },
       "entry 1 \\A/f: damaged: the stored name does not end in a NUL", 1, 1},
      {"a NUL inside", [](ArchivePlan& s) { s.entries[0].name = std::string("\\A/f\0g", 6); },
       "entry 1 \\A/f?g: damaged: a NUL inside the stored name", 1, 1},
      {"a parent component in the base", [](ArchivePlan& s) { s.entries[0].name = "\\A\\../f"; },
       "entry 1 \\A\\../f: damaged: a \"..\" component in the stored name", 1, 0},
      {"a parent component in the relative part",
       [](ArchivePlan& s) { s.entries[0].name = "\\A/x\\..\\f"; },
       "entry 1 \\A/x\\..\\f: damaged: a \"..\" component in the stored name", 1, 0},
      {"a control byte in the name", [](ArchivePlan& s) { s.entries[0].name = "\\A/f\x1b[2J"; },
       "entry 1 \\A/f?[2J: damaged: a control byte in the stored name", 1, 0},
      {"packed data into the trailer", [](ArchivePlan& s) { s.entries[0].packed_size = 13; },
       "entry 1: damaged: the file is cut short or damaged: an entry's packed data runs into the "
       "end of the archive; fetch the file again",
       1, 1},
      {"more entries counted than stored", [](ArchivePlan& s) { s.entry_count = 2; },
       "entry 2: damaged: the file is cut short or damaged: an entry runs into the end of the "
       "archive; fetch the file again",
       1, 1},
      {"fewer entries counted than stored", [](ArchivePlan& s) { s.entry_count = 0; },
       "note: 33 bytes between the last entry and the trailer", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchivePlan archive;
    archive.entries.push_back(wq_test::entry("\\A/f", wq_test::Stream{good, {}}));
    c.damage(archive);
    Outcome outcome = run(test_archive, wq_test::build_carrier(archive).bytes);
    // Looks for one line because the rest of the report differs from case to case. The newline
    // added to it makes sure the message ends there, while text may stand before it, as in the
    // case for a length above 256.
    EXPECT_NE(outcome.output.out.find(std::string(c.line) + "\n"), std::string::npos)
        << outcome.output.out;
    EXPECT_EQ(outcome.status, c.status);
    // Builds the same damaged plan again for list, whose status is expected to differ from that of
    // test in the cases about refused names.
    Outcome listed = run(list_archive, wq_test::build_carrier(archive).bytes);
    EXPECT_EQ(listed.status, c.list_status);
  }
}

TEST(ListArchive, RefusesFilesThatCarryNoArchive) {
  struct Case {
    const char* what;
    Bytes file;
    const char* error;
  };
  ArchivePlan lower_case;
  // The length 6 takes in the literal's closing NUL, which a string made from the literal alone
  // would drop. The case of the letters is thus what is wrong with this magic.
  lower_case.magic = std::string("-zazo", 6);
  ArchivePlan far_header;
  // 16 below 2^31, so the offset stays positive even as a signed 32-bit number. It must be refused
  // because it lies beyond the file, not because of its sign.
  far_header.archive_offset = 0x7FFFFFF0;
  const Case cases[] = {
      {"43 bytes", Bytes(43, 0),
       "not a self-extracting file made by wq4zip or a compatible tool (too short to hold an "
       "archive trailer)"},
      {"a magic in lower case", wq_test::build_carrier(lower_case).bytes,
       "not a self-extracting file made by wq4zip or a compatible tool (no archive trailer)"},
      {"a header beyond the file", wq_test::build_carrier(far_header).bytes,
       "not a self-extracting file made by wq4zip or a compatible tool (no archive trailer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both commands must refuse in the same words, with the reason in err and nothing in out, so a
    // script reading standard output never gets half a listing.
    for (auto command : {list_archive, test_archive}) {
      Outcome outcome = run(command, c.file);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.output.out, "");
      EXPECT_EQ(outcome.output.err, c.error);
    }
  }
}

TEST(ListArchive, EveryPrefixOfAnArchiveFailsCleanly) {
  ArchivePlan archive;
  // Without the program image in front the file is little more than its records, so the loop cuts
  // inside the entries and the trailer rather than mostly in the stub.
  archive.with_image = false;
  archive.entries.push_back(wq_test::entry("\\A/f", wq_test::stream_of_size(16)));
  archive.entries.push_back(wq_test::entry("\\A/g", wq_test::empty_stream()));
  archive.volume_label = "LABEL";
  const Bytes whole = wq_test::build_carrier(archive).bytes;
  // Makes sure the uncut file passes, as otherwise the failures below would prove nothing about
  // cutting.
  EXPECT_EQ(run(test_archive, whole).status, 0);
  // Runs from the empty file to the file less its last byte. Each cut must end in status 1, even
  // one that falls exactly between two records.
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(run(list_archive, prefix).status, 1);
    EXPECT_EQ(run(test_archive, prefix).status, 1);
  }
}

}  // namespace
}  // namespace packer
