#include "packer/archive_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include "archive/options.h"
#include "codec/implode.h"
#include "packer/archive_inspect.h"
#include "platform/letter_case.h"

namespace packer {

// ---- DOS date and time words ---------------------------------------------------------------

namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2107;  // 1980 plus the 7-bit year field's 127

}  // namespace

DosStamp dos_stamp_from_fields(int year, int month, int day, int hour, int minute, int second) {
  if (year < kFirstYear) return kEarliestStamp;
  if (year > kLastYear) return kLatestStamp;
  if (second > 59) second = 59;
  DosStamp stamp;
  stamp.date = static_cast<uint16_t>((year - kFirstYear) << 9 | month << 5 | day);
  stamp.time = static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
  return stamp;
}

DosStamp dos_stamp_from_time(std::time_t when) {
  std::tm local;
  if (localtime_r(&when, &local) == nullptr) return when < 0 ? kEarliestStamp : kLatestStamp;
  return dos_stamp_from_fields(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec);
}

// ---- Stored names ----------------------------------------------------------------------------

const char* describe(NameResult result) {
  switch (result) {
    case NameResult::kOk:
      return "ok";
    case NameResult::kBaseNotRooted:
      return "the base must begin with a backslash";
    case NameResult::kBaseHasSlash:
      return "the base must not contain '/'";
    case NameResult::kEmptyComponent:
      return "the base has an empty component";
    case NameResult::kDotComponent:
      return "a path component is '.' or '..'";
    case NameResult::kBackslashInName:
      return "a name contains a backslash, which the archive uses as its separator";
    case NameResult::kControlCharacter:
      return "a name contains a control character";
    case NameResult::kTooLong:
      return "the stored name would be longer than 255 characters";
    case NameResult::kEmptyRelative:
      return "no file name";
  }
  return "unknown";
}

namespace {

bool is_control(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Checks one component of a host path, which will stand between two backslashes.
NameResult check_host_component(std::string_view component) {
  if (component == "." || component == "..") return NameResult::kDotComponent;
  for (char c : component) {
    if (c == '\\') return NameResult::kBackslashInName;
    if (is_control(c)) return NameResult::kControlCharacter;
  }
  return NameResult::kOk;
}

// Appends the components of a host path (split at '/', empty ones skipped), each after a
// backslash.
NameResult append_host_components(std::string_view path, std::string* out) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (!component.empty()) {
      NameResult result = check_host_component(component);
      if (result != NameResult::kOk) return result;
      if (!out->empty()) out->push_back('\\');
      out->append(component);
    }
    start = end + 1;
  }
  return NameResult::kOk;
}

}  // namespace

NameResult base_from_host_directory(std::string_view absolute_directory, std::string* base) {
  std::string formed;
  // A leading backslash for every component, so the empty root stays empty.
  size_t start = 0;
  while (start < absolute_directory.size()) {
    size_t end = absolute_directory.find('/', start);
    if (end == std::string_view::npos) end = absolute_directory.size();
    std::string_view component = absolute_directory.substr(start, end - start);
    if (!component.empty()) {
      NameResult result = check_host_component(component);
      if (result != NameResult::kOk) return result;
      formed.push_back('\\');
      formed.append(component);
    }
    start = end + 1;
  }
  if (formed.size() > kMaxStoredNameCharacters) return NameResult::kTooLong;
  *base = std::move(formed);
  return NameResult::kOk;
}

NameResult base_from_text(std::string_view text, std::string* base) {
  if (text.empty() || text.front() != '\\') return NameResult::kBaseNotRooted;
  if (text.back() == '\\') text.remove_suffix(1);
  std::string formed;
  size_t start = 0;
  while (start < text.size()) {
    // text[start] is a backslash; the component runs to the next one.
    size_t end = text.find('\\', start + 1);
    if (end == std::string_view::npos) end = text.size();
    std::string_view component = text.substr(start + 1, end - start - 1);
    if (component.empty()) return NameResult::kEmptyComponent;
    if (component == "." || component == "..") return NameResult::kDotComponent;
    for (char c : component) {
      if (c == '/') return NameResult::kBaseHasSlash;
      if (is_control(c)) return NameResult::kControlCharacter;
    }
    formed.push_back('\\');
    formed.append(component);
    start = end;
  }
  if (formed.size() > kMaxStoredNameCharacters) return NameResult::kTooLong;
  *base = std::move(formed);
  return NameResult::kOk;
}

NameResult form_stored_name(std::string_view base, std::string_view relative,
                            std::string* stored_name) {
  std::string rel;
  NameResult result = append_host_components(relative, &rel);
  if (result != NameResult::kOk) return result;
  if (rel.empty()) return NameResult::kEmptyRelative;
  if (base.size() + 1 + rel.size() > kMaxStoredNameCharacters) return NameResult::kTooLong;
  std::string formed(base);
  formed.push_back('/');
  formed.append(rel);
  *stored_name = std::move(formed);
  return NameResult::kOk;
}

// ---- Stored options and label ------------------------------------------------------------------

bool parse_option_letters(std::string_view letters, uint32_t* options) {
  uint32_t bits = 0;
  for (char c : letters) {
    const OptionLetter* option = find_option_letter(c);
    if (option == nullptr) return false;
    bits |= option->bits;
  }
  *options = bits;
  return true;
}

LabelResult check_label(std::string_view label) {
  if (label.size() > kMaxLabelCharacters) return LabelResult::kTooLong;
  for (char c : label) {
    if (is_control(c)) return LabelResult::kControlCharacter;
  }
  return LabelResult::kOk;
}

// ---- The archive image -----------------------------------------------------------------------

bool MemorySink::write(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return true;
}

const char* describe(WriteResult result) {
  switch (result) {
    case WriteResult::kOk:
      return "ok";
    case WriteResult::kWriteFailed:
      return "write failed";
    case WriteResult::kFileTooLarge:
      return "the self-extracting file would reach 2 GiB, beyond what the extractor can seek";
    case WriteResult::kNameTooLong:
      return "a stored name is empty or longer than 255 characters";
    case WriteResult::kBadLabel:
      return "the volume label is longer than 24 characters or holds a control character";
    case WriteResult::kOutOfOrder:
      return "archive parts written out of order";
  }
  return "unknown";
}

WriteResult ArchiveWriter::put(std::span<const uint8_t> bytes) {
  if (!sink_.write(bytes)) return WriteResult::kWriteFailed;
  length_ += bytes.size();
  return WriteResult::kOk;
}

WriteResult ArchiveWriter::write_image(std::span<const uint8_t> bytes) {
  if (stage_ != Stage::kImage) return WriteResult::kOutOfOrder;
  // Room for the header and the trailer must remain.
  if (length_ + bytes.size() + kHeaderSize + kTrailerSize >= kFileLimit) {
    return WriteResult::kFileTooLarge;
  }
  return put(bytes);
}

WriteResult ArchiveWriter::begin_archive() {
  if (stage_ != Stage::kImage) return WriteResult::kOutOfOrder;
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header + kHeaderMagicOffset, kArchiveMagic, kHeaderMagicSize);
  header[kHeaderVersionMajorOffset] = kArchiveVersionMajor;
  header[kHeaderVersionMinorOffset] = kArchiveVersionMinor;
  archive_offset_ = static_cast<uint32_t>(length_);  // below kFileLimit, see write_image
  WriteResult result = put(header);
  if (result == WriteResult::kOk) stage_ = Stage::kEntries;
  return result;
}

WriteResult ArchiveWriter::add_entry(std::string_view stored_name, DosStamp stamp,
                                     std::span<const uint8_t> stream) {
  if (stage_ != Stage::kEntries) return WriteResult::kOutOfOrder;
  if (stored_name.empty() || stored_name.size() > kMaxStoredNameCharacters) {
    return WriteResult::kNameTooLong;
  }
  uint64_t record = kEntryHeaderSize + stored_name.size() + 1 + stream.size();
  if (length_ + record + kTrailerSize >= kFileLimit) return WriteResult::kFileTooLarge;

  EntryHeader header;
  header.reserved1 = kEntryReserved1Value;
  header.packed_size = static_cast<uint32_t>(stream.size());
  header.reserved2 = 0;
  header.file_date = stamp.date;
  header.file_time = stamp.time;
  header.name_length = static_cast<uint16_t>(stored_name.size() + 1);
  uint8_t header_bytes[kEntryHeaderSize];
  encode_entry_header(header, header_bytes);

  // Header and name go out together; the stream, which may be large, on its own.
  std::vector<uint8_t> front(header_bytes, header_bytes + kEntryHeaderSize);
  front.insert(front.end(), stored_name.begin(), stored_name.end());
  front.push_back(0);
  WriteResult result = put(front);
  if (result == WriteResult::kOk) result = put(stream);
  if (result == WriteResult::kOk) ++entry_count_;
  return result;
}

WriteResult ArchiveWriter::finish(uint32_t stored_options, std::string_view label) {
  if (stage_ != Stage::kEntries) return WriteResult::kOutOfOrder;
  if (check_label(label) != LabelResult::kOk) return WriteResult::kBadLabel;
  ArchiveTrailer trailer = {};
  trailer.reserved1 = 0;
  trailer.stored_options = stored_options;
  trailer.entry_count = entry_count_;
  trailer.archive_offset = archive_offset_;
  // Below 2^31 plus 16 per entry, and every entry takes more than 16 bytes: it fits 32 bits.
  trailer.reserved2 = static_cast<uint32_t>(length_ + kTrailerSize + uint64_t{16} * entry_count_);
  std::memcpy(trailer.volume_label, label.data(), label.size());  // the rest stays NUL
  uint8_t bytes[kTrailerSize];
  encode_trailer(trailer, bytes);
  WriteResult result = put(bytes);
  if (result == WriteResult::kOk) stage_ = Stage::kDone;
  return result;
}

// ---- Compression -----------------------------------------------------------------------------

unsigned dictionary_bits_for_window(unsigned long window) {
  switch (window) {
    case 1024:
      return 4;
    case 2048:
      return 5;
    case 4096:
      return 6;
    default:
      return 0;
  }
}

std::vector<uint8_t> pack_stream(std::span<const uint8_t> data, LiteralChoice literals,
                                 unsigned dictionary_bits) {
  switch (literals) {
    case LiteralChoice::kBinary:
      return implode(data, LiteralCoding::kBinary, dictionary_bits);
    case LiteralChoice::kText:
      return implode(data, LiteralCoding::kText, dictionary_bits);
    case LiteralChoice::kAuto:
      break;
  }
  return implode_smaller(data, dictionary_bits);
}

// ---- Collecting the files ------------------------------------------------------------------------

namespace {

std::string shown(std::string_view host_path) {
  std::string text(1, '\'');
  text += printable(host_path);
  text += '\'';
  return text;
}

std::string errno_text(int error_number) { return std::strerror(error_number); }

struct Walk {
  const CollectSettings& settings;
  std::vector<SourceFile>* files;
  std::string* error;
};

bool add_file(Walk& walk, const std::string& host_path, const struct stat& st,
              const std::string& base, const std::string& relative) {
  if (walk.settings.skip && walk.settings.skip->first == static_cast<uint64_t>(st.st_dev) &&
      walk.settings.skip->second == static_cast<uint64_t>(st.st_ino)) {
    if (walk.settings.warn) {
      walk.settings.warn("skipping " + shown(host_path) + ": it is the output file");
    }
    return true;
  }
  if (static_cast<uint64_t>(st.st_size) >= kFileLimit) {
    *walk.error = shown(host_path) + " is 2 GiB or larger, more than an entry can hold";
    return false;
  }
  SourceFile file;
  NameResult result = form_stored_name(base, relative, &file.stored_name);
  if (result != NameResult::kOk) {
    *walk.error = "cannot store " + shown(host_path) + ": " + describe(result);
    return false;
  }
  file.host_path = host_path;
  file.stamp = dos_stamp_from_time(st.st_mtime);
  file.size = static_cast<uint64_t>(st.st_size);
  walk.files->push_back(std::move(file));
  return true;
}

bool walk_directory(Walk& walk, const std::string& host_directory, const std::string& base,
                    const std::string& relative) {
  DIR* dir = opendir(host_directory.c_str());
  if (dir == nullptr) {
    *walk.error = "cannot read directory " + shown(host_directory) + ": " + errno_text(errno);
    return false;
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int read_error = errno;
  closedir(dir);
  if (read_error != 0) {
    *walk.error = "cannot read directory " + shown(host_directory) + ": " + errno_text(read_error);
    return false;
  }
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    std::string host_path = host_directory == "/" ? "/" + name : host_directory + "/" + name;
    std::string below = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (lstat(host_path.c_str(), &st) != 0) {
      *walk.error = "cannot examine " + shown(host_path) + ": " + errno_text(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!walk_directory(walk, host_path, base, below)) return false;
    } else if (S_ISREG(st.st_mode)) {
      if (!add_file(walk, host_path, st, base, below)) return false;
    } else if (walk.settings.warn) {
      const char* kind = S_ISLNK(st.st_mode) ? "a symbolic link" : "not a regular file";
      walk.settings.warn("skipping " + shown(host_path) + ": " + kind);
    }
  }
  return true;
}

// The absolute, normal form of a host path, without a trailing slash except for the root.
std::string absolute_host_path(const std::string& path) {
  std::error_code ignored;
  std::string formed = std::filesystem::absolute(path, ignored).lexically_normal().string();
  while (formed.size() > 1 && formed.back() == '/') formed.pop_back();
  return formed;
}

// Letters a to z folded to A to Z, as the extractor's file system compares names.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    c = fold_letter(c);
  }
  return out;
}

}  // namespace

bool collect_files(const std::vector<std::string>& sources, const CollectSettings& settings,
                   std::vector<SourceFile>* files, std::string* error) {
  files->clear();
  Walk walk{settings, files, error};
  for (const std::string& source : sources) {
    // A source itself is followed when it is a symbolic link, as the user named it.
    struct stat st;
    if (stat(source.c_str(), &st) != 0) {
      *error = "cannot examine " + shown(source) + ": " + errno_text(errno);
      return false;
    }
    std::string absolute = absolute_host_path(source);
    std::string directory = absolute;
    std::string relative;
    if (S_ISREG(st.st_mode)) {
      size_t slash = absolute.rfind('/');
      directory = slash == 0 ? "/" : absolute.substr(0, slash);
      relative = absolute.substr(slash + 1);
    } else if (!S_ISDIR(st.st_mode)) {
      *error = shown(source) + " is neither a directory nor a regular file";
      return false;
    }
    std::string base;
    if (settings.base) {
      base = *settings.base;
    } else {
      NameResult result = base_from_host_directory(directory, &base);
      if (result != NameResult::kOk) {
        *error = "cannot form a base from " + shown(directory) + ": " + describe(result);
        return false;
      }
    }
    bool ok = S_ISREG(st.st_mode) ? add_file(walk, absolute, st, base, relative)
                                  : walk_directory(walk, directory, base, relative);
    if (!ok) return false;
  }

  std::sort(files->begin(), files->end(),
            [](const SourceFile& a, const SourceFile& b) { return a.stored_name < b.stored_name; });
  std::map<std::string, const SourceFile*> by_folded_name;
  for (size_t i = 0; i < files->size(); ++i) {
    const SourceFile& file = (*files)[i];
    if (i > 0 && (*files)[i - 1].stored_name == file.stored_name) {
      *error = shown((*files)[i - 1].host_path) + " and " + shown(file.host_path) +
               " would both be stored as " + shown(file.stored_name);
      return false;
    }
    auto [it, inserted] = by_folded_name.emplace(folded(file.stored_name), &file);
    if (!inserted && settings.warn) {
      settings.warn(shown(it->second->stored_name) + " and " + shown(file.stored_name) +
                    " differ only in letter case; the extractor restores them into one file");
    }
  }
  return true;
}

// ---- The whole job -------------------------------------------------------------------------------

namespace {

// Writes to a file descriptor, whole or not at all.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool write(std::span<const uint8_t> bytes) override {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t done = ::write(fd_, p, left);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        error_number = done < 0 ? errno : ENOSPC;
        return false;
      }
      p += done;
      left -= static_cast<size_t>(done);
    }
    return true;
  }
  int error_number = 0;

 private:
  int fd_;
};

bool read_whole_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* data,
                     std::string* error) {
  data->clear();
  // Not blocking on the open, in case the path names a FIFO; only regular files are read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot open " + shown(path) + ": " + errno_text(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = shown(path) + " is not a regular file";
    close(fd);
    return false;
  }
  data->reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit)));
  uint8_t buffer[1 << 16];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + shown(path) + ": " + errno_text(errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    data->insert(data->end(), buffer, buffer + got);
    if (data->size() >= limit) {
      *error = shown(path) + " is 2 GiB or larger, more than an entry can hold";
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

// Removes the temporary file unless the job reached its rename.
class TemporaryFile {
 public:
  ~TemporaryFile() {
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }
  void release() { path.clear(); }
  std::string path;
  int fd = -1;
};

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t executable_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>((0755 & ~mask) | 0700);
}

}  // namespace

bool create_self_extractor(const CreateRequest& request, CreateFigures* figures,
                           std::string* error) {
  *figures = CreateFigures{};
  if (check_label(request.label) != LabelResult::kOk) {
    *error = describe(WriteResult::kBadLabel);
    return false;
  }

  std::vector<uint8_t> stub;
  if (!read_whole_file(request.stub, kFileLimit, &stub, error)) {
    *error = "stub: " + *error;
    return false;
  }

  // The output, when it exists already, is replaced and is not stored.
  CollectSettings settings;
  settings.base = request.base;
  settings.warn = request.warn;
  struct stat output_st;
  if (stat(request.output.c_str(), &output_st) == 0) {
    if (S_ISDIR(output_st.st_mode)) {
      *error = shown(request.output) + " is a directory";
      return false;
    }
    settings.skip = std::make_pair(static_cast<uint64_t>(output_st.st_dev),
                                   static_cast<uint64_t>(output_st.st_ino));
  }
  std::vector<SourceFile> files;
  if (!collect_files(request.sources, settings, &files, error)) return false;
  if (files.empty() && request.warn) request.warn("no files to store: the archive is empty");

  TemporaryFile temporary;
  std::string base_name = request.output.substr(request.output.rfind('/') + 1);
  std::string pattern = directory_of(request.output) + "/." + base_name + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  temporary.fd = mkstemp(name.data());
  if (temporary.fd < 0) {
    *error =
        "cannot create a file in " + shown(directory_of(request.output)) + ": " + errno_text(errno);
    return false;
  }
  temporary.path = name.data();

  FdSink sink(temporary.fd);
  ArchiveWriter writer(sink);
  auto failed = [&](WriteResult result, const std::string& what) {
    *error = what + ": " +
             (result == WriteResult::kWriteFailed
                  ? "cannot write " + shown(temporary.path) + ": " + errno_text(sink.error_number)
                  : std::string(describe(result)));
    return false;
  };
  WriteResult result = writer.write_image(stub);
  if (result == WriteResult::kOk) result = writer.begin_archive();
  if (result != WriteResult::kOk) return failed(result, "stub " + shown(request.stub));
  figures->stub_bytes = stub.size();

  std::vector<uint8_t> data;
  for (const SourceFile& file : files) {
    if (!read_whole_file(file.host_path, kFileLimit, &data, error)) return false;
    std::vector<uint8_t> stream = pack_stream(data, request.literals, request.dictionary_bits);
    if (stream.empty()) {
      *error = "cannot compress " + shown(file.host_path);
      return false;
    }
    result = writer.add_entry(file.stored_name, file.stamp, stream);
    if (result != WriteResult::kOk) return failed(result, shown(file.host_path));
    ++figures->entries;
    figures->unpacked_bytes += data.size();
    figures->packed_bytes += stream.size();
    if (request.progress) {
      request.progress(printable(file.stored_name) + " (" + std::to_string(data.size()) + " -> " +
                       std::to_string(stream.size()) + " bytes)");
    }
  }
  result = writer.finish(request.stored_options, request.label);
  if (result != WriteResult::kOk) return failed(result, "trailer");

  if (fchmod(temporary.fd, executable_mode()) != 0 || fsync(temporary.fd) != 0) {
    *error = "cannot finish " + shown(temporary.path) + ": " + errno_text(errno);
    return false;
  }
  int fd = temporary.fd;
  temporary.fd = -1;
  if (close(fd) != 0) {
    *error = "cannot write " + shown(temporary.path) + ": " + errno_text(errno);
    return false;
  }
  if (rename(temporary.path.c_str(), request.output.c_str()) != 0) {
    *error = "cannot rename " + shown(temporary.path) + " to " + shown(request.output) + ": " +
             errno_text(errno);
    return false;
  }
  temporary.release();
  figures->file_bytes = writer.length();
  return true;
}

}  // namespace packer
