#include "packer/archive_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/run_state.h"

namespace packer {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(ArchiveWriter, TinyArchiveHasTheLayoutBytes) {
  MemorySink sink;
  ArchiveWriter writer(sink);
  const std::vector<uint8_t> stream = {0x00, 0x06, 0x11, 0x22, 0x33};
  ASSERT_EQ(writer.write_image(bytes_of("ST")), WriteResult::kOk);
  ASSERT_EQ(writer.write_image(bytes_of("UB")), WriteResult::kOk);
  ASSERT_EQ(writer.begin_archive(), WriteResult::kOk);
  ASSERT_EQ(writer.add_entry("\\B/x", DosStamp{0x28A9, 0x5A2E}, stream), WriteResult::kOk);
  ASSERT_EQ(writer.finish(OPT_DIRS, "LBL"), WriteResult::kOk);

  std::vector<uint8_t> expected = {
      'S',  'T',  'U',  'B',               // the stub's image
      '-',  'Z',  'A',  'Z',  'O',  0x00,  // header: magic
      0x02, 0x00,                          // version 2.0
      0x0A, 0x00,                          // entry: reserved1 10
      0x05, 0x00, 0x00, 0x00,              // packed_size 5
      0x00, 0x00, 0x00, 0x00,              // reserved2 0
      0xA9, 0x28,                          // file_date 2000-05-09
      0x2E, 0x5A,                          // file_time 11:17:28
      0x05, 0x00,                          // name_length 5, NUL included
      '\\', 'B',  '/',  'x',  0x00,        // stored name
      0x00, 0x06, 0x11, 0x22, 0x33,        // packed data
      0x00, 0x00,                          // trailer: reserved1 0
      0x04, 0x00, 0x00, 0x00,              // stored_options OPT_DIRS
      0x01, 0x00, 0x00, 0x00,              // entry_count 1
      0x04, 0x00, 0x00, 0x00,              // archive_offset 4
      0x62, 0x00, 0x00, 0x00,              // reserved2: length 82 plus 16 for one entry
      'L',  'B',  'L',                     // volume_label, NUL-filled to 26 bytes
  };
  expected.resize(82, 0x00);
  EXPECT_EQ(sink.bytes(), expected);
  EXPECT_EQ(writer.length(), 82u);
  EXPECT_EQ(writer.entry_count(), 1u);
}

TEST(ArchiveWriter, EmptyArchiveIsHeaderAndTrailer) {
  MemorySink sink;
  ArchiveWriter writer(sink);
  ASSERT_EQ(writer.begin_archive(), WriteResult::kOk);
  ASSERT_EQ(writer.finish(0, ""), WriteResult::kOk);
  ASSERT_EQ(sink.bytes().size(), kHeaderSize + kTrailerSize);
  uint8_t trailer_bytes[kTrailerSize];
  std::copy(sink.bytes().begin() + kHeaderSize, sink.bytes().end(), trailer_bytes);
  ArchiveTrailer trailer = decode_trailer(trailer_bytes);
  EXPECT_EQ(trailer.entry_count, 0u);
  EXPECT_EQ(trailer.archive_offset, 0u);
  EXPECT_EQ(trailer.reserved2, kHeaderSize + kTrailerSize);
  EXPECT_EQ(trailer_label_length(trailer), 0u);
}

TEST(ArchiveWriter, RefusesPartsOutOfOrder) {
  MemorySink sink;
  ArchiveWriter writer(sink);
  const std::vector<uint8_t> stream = {0, 6, 0, 0};
  EXPECT_EQ(writer.add_entry("\\a/b", kEarliestStamp, stream), WriteResult::kOutOfOrder);
  EXPECT_EQ(writer.finish(0, ""), WriteResult::kOutOfOrder);
  ASSERT_EQ(writer.begin_archive(), WriteResult::kOk);
  EXPECT_EQ(writer.write_image(stream), WriteResult::kOutOfOrder);
  EXPECT_EQ(writer.begin_archive(), WriteResult::kOutOfOrder);
  ASSERT_EQ(writer.finish(0, ""), WriteResult::kOk);
  EXPECT_EQ(writer.add_entry("\\a/b", kEarliestStamp, stream), WriteResult::kOutOfOrder);
  EXPECT_EQ(sink.bytes().size(), kHeaderSize + kTrailerSize);
}

TEST(ArchiveWriter, RefusesNamesAbove255CharactersAndLabelsAbove24) {
  MemorySink sink;
  ArchiveWriter writer(sink);
  const std::vector<uint8_t> stream = {0, 6, 0, 0};
  ASSERT_EQ(writer.begin_archive(), WriteResult::kOk);
  std::string longest = "\\a/" + std::string(252, 'n');
  EXPECT_EQ(writer.add_entry(longest, kEarliestStamp, stream), WriteResult::kOk);
  EXPECT_EQ(writer.add_entry(longest + "n", kEarliestStamp, stream), WriteResult::kNameTooLong);
  EXPECT_EQ(writer.add_entry("", kEarliestStamp, stream), WriteResult::kNameTooLong);
  EXPECT_EQ(writer.finish(0, std::string(25, 'L')), WriteResult::kBadLabel);
  EXPECT_EQ(writer.finish(0, std::string(24, 'L')), WriteResult::kOk);
  EXPECT_EQ(writer.entry_count(), 1u);
}

// Takes any number of bytes and keeps none.
class DiscardingSink final : public ByteSink {
 public:
  bool write(std::span<const uint8_t>) override { return true; }
};

TEST(ArchiveWriter, KeepsTheWholeFileBelowTwoGiB) {
  DiscardingSink sink;
  ArchiveWriter writer(sink);
  static const std::vector<uint8_t> megabyte(1 << 20);
  // The largest image that leaves room for a header and a trailer below 2^31.
  const uint64_t image = kFileLimit - 1 - kHeaderSize - kTrailerSize - 30;
  for (uint64_t written = 0; written < image;) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(megabyte.size(), image - written));
    ASSERT_EQ(writer.write_image(std::span(megabyte).first(piece)), WriteResult::kOk);
    written += piece;
  }
  EXPECT_EQ(writer.write_image(std::span(megabyte).first(31)), WriteResult::kFileTooLarge);
  ASSERT_EQ(writer.begin_archive(), WriteResult::kOk);
  // A record of 16 + 6 + 8 = 30 bytes still fits; one byte more would not, nor would a second.
  const std::vector<uint8_t> stream(9);
  EXPECT_EQ(writer.add_entry("\\a/bc", kEarliestStamp, stream), WriteResult::kFileTooLarge);
  EXPECT_EQ(writer.add_entry("\\a/bc", kEarliestStamp, std::span(stream).first(8)),
            WriteResult::kOk);
  EXPECT_EQ(writer.add_entry("\\a/b", kEarliestStamp, std::span(stream).first(4)),
            WriteResult::kFileTooLarge);
  EXPECT_EQ(writer.finish(0, ""), WriteResult::kOk);
  EXPECT_EQ(writer.length(), kFileLimit - 1);
}

TEST(DosStamp, FieldsBecomeWordsRoundedDownAndClamped) {
  struct Case {
    int year, month, day, hour, minute, second;
    uint16_t date, time;
  };
  const Case cases[] = {
      {2000, 5, 9, 11, 17, 28, 0x28A9, 0x5A2E},  // the delivered archive's first entry
      {2000, 5, 9, 11, 17, 29, 0x28A9, 0x5A2E},  // odd seconds round down
      {1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},     // the first moment the words hold
      {1980, 1, 1, 0, 0, 1, 0x0021, 0x0000},
      {1979, 12, 31, 23, 59, 59, 0x0021, 0x0000},  // earlier moments clamp to it
      {1970, 1, 1, 0, 0, 0, 0x0021, 0x0000},
      {2107, 12, 31, 23, 59, 58, 0xFF9F, 0xBF7D},  // the last moment the words hold
      {2107, 12, 31, 23, 59, 59, 0xFF9F, 0xBF7D},
      {2108, 1, 1, 0, 0, 0, 0xFF9F, 0xBF7D},     // later moments clamp to it
      {2024, 2, 29, 13, 5, 60, 0x585D, 0x68BD},  // a leap second counts as 59
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                    << ":" << c.minute << ":" << c.second);
    DosStamp stamp = dos_stamp_from_fields(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(stamp.date, c.date);
    EXPECT_EQ(stamp.time, c.time);
  }
}

TEST(DosStamp, HostTimesAreReadAsLocalTime) {
  std::tm local = {};
  local.tm_year = 2000 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 9;
  local.tm_hour = 11;
  local.tm_min = 17;
  local.tm_sec = 29;
  local.tm_isdst = -1;
  std::time_t when = std::mktime(&local);
  DosStamp stamp = dos_stamp_from_time(when);
  EXPECT_EQ(stamp.date, 0x28A9);
  EXPECT_EQ(stamp.time, 0x5A2E);

  DosStamp early = dos_stamp_from_time(-(std::time_t{1} << 40));
  EXPECT_EQ(early.date, kEarliestStamp.date);
  EXPECT_EQ(early.time, kEarliestStamp.time);
  DosStamp late = dos_stamp_from_time(std::time_t{1} << 40);
  EXPECT_EQ(late.date, kLatestStamp.date);
  EXPECT_EQ(late.time, kLatestStamp.time);
}

TEST(StoredName, BaseAndRelativePathJoinAtTheSlash) {
  struct Case {
    const char* base;
    std::string relative;
    NameResult result;
    const char* name;
  };
  const std::string base250 = "\\" + std::string(249, 'b');
  const Case cases[] = {
      {"\\home\\u\\app", "a.txt", NameResult::kOk, "\\home\\u\\app/a.txt"},
      {"\\home\\u\\app", "sub/dir/b", NameResult::kOk, "\\home\\u\\app/sub\\dir\\b"},
      {"", "x", NameResult::kOk, "/x"},  // the root's empty base
      {"\\b", "caf\xC3\xA9", NameResult::kOk, "\\b/caf\xC3\xA9"},
      {"\\b", "a:b *?", NameResult::kOk, "\\b/a:b *?"},
      {"\\b", "a\\b", NameResult::kBackslashInName, nullptr},
      {"\\b", "a/../b", NameResult::kDotComponent, nullptr},
      {"\\b", "./b", NameResult::kDotComponent, nullptr},
      {"\\b", "tab\there", NameResult::kControlCharacter, nullptr},
      {"\\b", "del\x7F", NameResult::kControlCharacter, nullptr},
      {"\\b", "", NameResult::kEmptyRelative, nullptr},
      {base250.c_str(), "abcd", NameResult::kOk, nullptr},  // 250 + 1 + 4 = 255 characters
      {base250.c_str(), "abcde", NameResult::kTooLong, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.relative);
    std::string name;
    ASSERT_EQ(form_stored_name(c.base, c.relative, &name), c.result);
    if (c.name != nullptr) {
      EXPECT_EQ(name, c.name);
    }
  }
}

TEST(StoredName, HostDirectoryBecomesBase) {
  struct Case {
    const char* directory;
    NameResult result;
    const char* base;
  };
  const Case cases[] = {
      {"/home/u/app", NameResult::kOk, "\\home\\u\\app"},
      {"/", NameResult::kOk, ""},
      {"/a\\b", NameResult::kBackslashInName, nullptr},
      {"/a\nb", NameResult::kControlCharacter, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    std::string base;
    ASSERT_EQ(base_from_host_directory(c.directory, &base), c.result);
    if (c.base != nullptr) {
      EXPECT_EQ(base, c.base);
    }
  }
}

TEST(StoredName, BaseTextIsChecked) {
  struct Case {
    const char* text;
    NameResult result;
    const char* base;
  };
  const Case cases[] = {
      {"\\APP\\V2", NameResult::kOk, "\\APP\\V2"},
      {"\\APP\\V2\\", NameResult::kOk, "\\APP\\V2"},  // one trailing backslash is dropped
      {"\\", NameResult::kOk, ""},                    // the root
      {"APP", NameResult::kBaseNotRooted, nullptr},
      {"", NameResult::kBaseNotRooted, nullptr},
      {"C:\\APP", NameResult::kBaseNotRooted, nullptr},
      {"\\APP/V2", NameResult::kBaseHasSlash, nullptr},
      {"\\APP\\\\V2", NameResult::kEmptyComponent, nullptr},
      {"\\APP\\\\", NameResult::kEmptyComponent, nullptr},
      {"\\\\", NameResult::kEmptyComponent, nullptr},
      {"\\APP\\..\\X", NameResult::kDotComponent, nullptr},
      {"\\.", NameResult::kDotComponent, nullptr},
      {"\\A\tB", NameResult::kControlCharacter, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string base;
    ASSERT_EQ(base_from_text(c.text, &base), c.result);
    if (c.base != nullptr) {
      EXPECT_EQ(base, c.base);
    }
  }
}

TEST(StoredOptions, LettersAreTheStubsOptionWords) {
  struct Case {
    const char* letters;
    bool ok;
    uint32_t options;
  };
  const Case cases[] = {
      {"", true, 0},
      {"D", true, OPT_DIRS},
      {"p", true, OPT_DIRS | OPT_ABSOLUTE},
      {"qdpvi", true, OPT_QUIET | OPT_DIRS | OPT_ABSOLUTE | OPT_VOLUME | OPT_INFO},
      {"DD", true, OPT_DIRS},
      {"X", false, 0},
      {"/D", false, 0},
      {"D ", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters);
    uint32_t options = 0xFFFF;
    ASSERT_EQ(parse_option_letters(c.letters, &options), c.ok);
    if (c.ok) {
      EXPECT_EQ(options, c.options);
    }
  }
}

TEST(StoredOptions, LabelsHoldAtMost24PrintableCharacters) {
  EXPECT_EQ(check_label(""), LabelResult::kOk);
  EXPECT_EQ(check_label(std::string(24, 'x')), LabelResult::kOk);
  EXPECT_EQ(check_label(std::string(25, 'x')), LabelResult::kTooLong);
  EXPECT_EQ(check_label("A\nB"), LabelResult::kControlCharacter);
}

TEST(PackStream, WindowsAndCodingsAreTheChosenOnes) {
  EXPECT_EQ(dictionary_bits_for_window(1024), 4u);
  EXPECT_EQ(dictionary_bits_for_window(2048), 5u);
  EXPECT_EQ(dictionary_bits_for_window(4096), 6u);
  EXPECT_EQ(dictionary_bits_for_window(8192), 0u);
  const std::vector<uint8_t> text = bytes_of("the text, the text, and the text again");
  struct Case {
    LiteralChoice literals;
    unsigned bits;
    uint8_t first, second;
  };
  const Case cases[] = {
      {LiteralChoice::kBinary, 4, 0, 4},
      {LiteralChoice::kText, 5, 1, 5},
      {LiteralChoice::kAuto, 6, 1, 6},  // lower-case text codes smaller with the literal code
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> stream = pack_stream(text, c.literals, c.bits);
    ASSERT_GE(stream.size(), 4u);
    EXPECT_EQ(stream[0], c.first);
    EXPECT_EQ(stream[1], c.second);
  }
  EXPECT_EQ(pack_stream({}, LiteralChoice::kAuto, 6).size(), 4u);
}

// A scratch directory, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wq4zip-unit-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDirectory() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  void write(const std::string& relative, std::string_view content) const {
    std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

 private:
  std::string path_;
};

TEST(CollectFiles, SortsByStoredNameAndPassesOverWhatIsNotAFile) {
  ScratchDirectory scratch;
  scratch.write("tree/b", "b");
  scratch.write("tree/a/c", "c");
  scratch.write("tree/a.txt", "a");
  scratch.write("tree/B", "B");
  std::filesystem::create_symlink("b", scratch.path() + "/tree/link");
  ASSERT_EQ(mkfifo((scratch.path() + "/tree/fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(scratch.path() + "/tree/empty");

  CollectSettings settings;
  std::vector<std::string> warnings;
  settings.warn = [&](const std::string& message) { warnings.push_back(message); };
  settings.base = "\\APP";
  std::vector<SourceFile> files;
  std::string error;
  ASSERT_TRUE(collect_files({scratch.path() + "/tree"}, settings, &files, &error)) << error;
  std::vector<std::string> names;
  for (const SourceFile& file : files) names.push_back(file.stored_name);
  EXPECT_EQ(names, (std::vector<std::string>{"\\APP/B", "\\APP/a.txt", "\\APP/a\\c", "\\APP/b"}));
  std::vector<std::string> expected = {
      "'\\APP/B' and '\\APP/b' differ only in letter case; the extractor restores them into one "
      "file",
      "'" + scratch.path() + "/tree/fifo': not a regular file",
      "'" + scratch.path() + "/tree/link': a symbolic link",
  };
  expected[1].insert(0, "skipping ");
  expected[2].insert(0, "skipping ");
  std::sort(warnings.begin(), warnings.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(warnings, expected);
}

TEST(CollectFiles, BaseIsTheSourcesOwnDirectory) {
  ScratchDirectory scratch;
  scratch.write("tree/sub/f", "f");
  scratch.write("single", "s");
  CollectSettings settings;
  std::vector<SourceFile> files;
  std::string error;
  ASSERT_TRUE(collect_files({scratch.path() + "/tree/", scratch.path() + "/single"}, settings,
                            &files, &error))
      << error;
  std::string base;
  ASSERT_EQ(base_from_host_directory(scratch.path(), &base), NameResult::kOk);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].stored_name, base + "/single");
  EXPECT_EQ(files[1].stored_name, base + "\\tree/sub\\f");
}

TEST(CollectFiles, RefusesNamesItCannotStore) {
  struct Case {
    const char* file;
    std::vector<std::string> sources;  // below the scratch directory
    const char* error_end;
  };
  const Case cases[] = {
      {"tree/back\\slash",
       {"tree"},
       "a name contains a backslash, which the archive uses as its separator"},
      {"tree/new\nline", {"tree"}, "a name contains a control character"},
      {"tree/x", {"tree", "tree"}, "would both be stored as '\\B/x'"},
      {"tree/f", {"tree/f", "nothing"}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDirectory scratch;
    scratch.write(c.file, "");
    std::vector<std::string> sources;
    for (const std::string& source : c.sources) sources.push_back(scratch.path() + "/" + source);
    CollectSettings settings;
    settings.base = "\\B";
    std::vector<SourceFile> files;
    std::string error;
    ASSERT_FALSE(collect_files(sources, settings, &files, &error));
    EXPECT_TRUE(error.ends_with(c.error_end)) << error;
  }
}

}  // namespace
}  // namespace packer
