#include "packer/create_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <system_error>
#include <utility>

#include "archive/options.h"
#include "archive/wq4zip_fields.h"
#include "packer/archive_writer.h"
#include "packer/collect_files.h"
#include "packer/options_and_label.h"
#include "packer/ordered_work.h"
#include "packer/output_file.h"
#include "packer/printable_text.h"
#include "packer/whole_writes.h"

namespace packer {

namespace {

// The files' bytes that may be in memory at once while they are compressed (a larger file is
// taken alone once every file before it is written).
constexpr uint64_t kPackingBytes = uint64_t{256} << 20;

// The text of an error number; unlike strerror, safe on the packing threads.
std::string errno_text(int error_number) { return std::generic_category().message(error_number); }

// Writes to a file descriptor, whole or not at all.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool write(std::span<const uint8_t> bytes) override {
    if (write_whole(fd_, bytes.data(), bytes.size())) return true;
    error_number = errno;
    return false;
  }
  bool write_at(uint64_t offset, std::span<const uint8_t> bytes) override {
    if (write_whole_at(fd_, bytes.data(), bytes.size(), offset)) return true;
    error_number = errno;
    return false;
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

// Standard output cannot be written at an offset, which the extension block needs once the
// entries are known: for it the file is made in an unnamed file in $TMPDIR (or /tmp) and copied
// out once whole.
class Spool {
 public:
  ~Spool() {
    if (fd >= 0) close(fd);
  }
  bool open(std::string* error) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string directory = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return true;
    std::string pattern = directory + "/.wq4zip-spool.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      *error = "cannot create a spool file in " + shown(directory) + ": " + errno_text(errno);
      return false;
    }
    unlink(name.data());
    return true;
  }
  // Copies everything written so far to out.
  bool copy_to(ByteSink& out, std::string* error) {
    uint8_t buffer[1 << 16];
    off_t at = 0;
    for (;;) {
      ssize_t got = pread(fd, buffer, sizeof buffer, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *error = "cannot read the spool file: " + errno_text(errno);
        return false;
      }
      if (got == 0) return true;
      if (!out.write(std::span<const uint8_t>(buffer, static_cast<size_t>(got)))) {
        *error = "cannot write to standard output";
        return false;
      }
      at += got;
    }
  }
  int fd = -1;
};

// What reading a walked file found.
enum class ReadOutcome : uint8_t {
  kRead,     // read whole; `warning` may say that it changed while read
  kSkipped,  // no longer a regular file (or now a symbolic link): `warning` says so
  kFailed,   // *error says why
};

// Reads a file that the walk found, without following a symbolic link at its path (unless the
// walk followed one there), and checks that it is still the walked one: a regular file of the
// same device, inode and status change time. A file replaced by another one or changed since
// the walk, or whose size or change time moves while it is read, is stored as read with one
// warning. The mode and time are those of the opened file, never the walk's.
ReadOutcome read_walked_file(const SourceFile& file, std::vector<uint8_t>* data,
                             struct stat* opened, std::string* warning, std::string* error) {
  data->clear();
  // A link the walk followed (with -L, or a source named as a link) is followed again; the
  // device and inode still say whether it leads to the walked file.
  const int no_follow = file.through_link ? 0 : O_NOFOLLOW;
  int fd = open(file.host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | no_follow);
  if (fd < 0) {
    if (errno == ELOOP) {
      *warning = "skipping " + shown(file.host_path) + ": it became a symbolic link";
      return ReadOutcome::kSkipped;
    }
    if (errno == ENOENT) {
      *warning = "skipping " + shown(file.host_path) + ": it was removed";
      return ReadOutcome::kSkipped;
    }
    *error = "cannot open " + shown(file.host_path) + ": " + errno_text(errno);
    return ReadOutcome::kFailed;
  }
  auto give_up = [&](ReadOutcome outcome) {
    close(fd);
    return outcome;
  };
  if (fstat(fd, opened) != 0) {
    *error = "cannot examine " + shown(file.host_path) + ": " + errno_text(errno);
    return give_up(ReadOutcome::kFailed);
  }
  if (!S_ISREG(opened->st_mode)) {
    *warning = "skipping " + shown(file.host_path) + ": no longer a regular file";
    return give_up(ReadOutcome::kSkipped);
  }
  // A file made anew may get the inode number of the one removed: its change time still moves.
  bool changed = static_cast<uint64_t>(opened->st_dev) != file.device ||
                 static_cast<uint64_t>(opened->st_ino) != file.inode ||
                 static_cast<int64_t>(opened->st_ctim.tv_sec) != file.change_seconds ||
                 static_cast<int64_t>(opened->st_ctim.tv_nsec) != file.change_nanoseconds;
  const uint64_t expected = static_cast<uint64_t>(opened->st_size);
  data->reserve(static_cast<size_t>(std::min<uint64_t>(expected, kFileLimit)));
  uint8_t buffer[1 << 16];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + shown(file.host_path) + ": " + errno_text(errno);
      return give_up(ReadOutcome::kFailed);
    }
    if (got == 0) break;
    data->insert(data->end(), buffer, buffer + got);
    if (data->size() >= kFileLimit) {
      *error = shown(file.host_path) + " is 2 GiB or larger, more than an entry can hold";
      return give_up(ReadOutcome::kFailed);
    }
  }
  struct stat after;
  if (fstat(fd, &after) == 0) {
    changed = changed || static_cast<uint64_t>(after.st_size) != expected ||
              after.st_ctim.tv_sec != opened->st_ctim.tv_sec ||
              after.st_ctim.tv_nsec != opened->st_ctim.tv_nsec;
  }
  changed = changed || data->size() != expected;
  close(fd);
  if (changed) *warning = shown(file.host_path) + ": file changed as we read it";
  return ReadOutcome::kRead;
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
  // The stub is the program that the file runs as: an ELF file, which begins with these bytes.
  static constexpr uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
  if (stub.size() < sizeof kElfMagic ||
      std::memcmp(stub.data(), kElfMagic, sizeof kElfMagic) != 0) {
    *error = "stub " + shown(request.stub) +
             " is not a program this system runs (no ELF header); name the wq4sfx stub with "
             "--stub FILE";
    return false;
  }

  // The output, when it exists already, is replaced and is not stored.
  CollectSettings settings;
  settings.base = request.base;
  settings.warn = request.warn;
  settings.filter = request.filter;
  settings.follow_links = request.follow_links;
  settings.listed = request.listed;
  StampRule stamps;
  if (request.stamps) {
    stamps = *request.stamps;
  } else if (!stamp_rule_from_environment(&stamps, error)) {
    return false;
  }
  settings.stamps = stamps;
  std::vector<SourceLink> links;
  std::vector<SourceDirectory> directories;
  if (!request.follow_links) settings.links = &links;
  settings.directories = &directories;
  OutputKind output_kind;
  std::pair<uint64_t, uint64_t> output_identity;
  if (!check_output(request.output, request.force, &output_kind, &output_identity, error)) {
    return false;
  }
  if (output_identity != std::pair<uint64_t, uint64_t>{0, 0}) settings.skip = output_identity;
  std::vector<SourceFile> files;
  if (!collect_files(request.sources, settings, &files, error)) return false;
  if (request.after_walk) request.after_walk();
  if (files.empty() && request.warn) request.warn("no files to store: the archive is empty");
  if ((request.stored_options & OPT_DIRS) == 0 && request.warn) {
    std::string clashes = flat_name_clashes(files);
    if (!clashes.empty()) request.warn(clashes);
  }
  CreateProgress progress;
  progress.files_total = files.size();
  for (const SourceFile& file : files) progress.bytes_total += file.size;
  if (request.advance) request.advance(progress);

  OutputFile output_file;
  if (!output_file.open(request.output, output_kind, error)) return false;

  Spool spool;
  if (output_kind == OutputKind::kStandardOutput && !spool.open(error)) return false;
  FdSink sink(spool.fd >= 0 ? spool.fd : output_file.fd());
  ArchiveWriter writer(sink);
  auto failed = [&](WriteResult result, const std::string& what) {
    *error = what + ": " +
             (result == WriteResult::kWriteFailed ? "cannot write " + shown(output_file.path()) +
                                                        ": " + errno_text(sink.error_number)
                                                  : std::string(describe(result)));
    return false;
  };
  // The block's records of links and directories, the offset of the stamps, and room for one
  // unpacked size and one checksum per file found.
  BlockPlan plan;
  plan.max_entries = static_cast<uint32_t>(std::min<size_t>(files.size(), UINT32_MAX));
  for (const SourceLink& link : links) plan.links.push_back({link.stored_name, link.target});
  for (const SourceDirectory& directory : directories) {
    plan.directories.push_back({directory.stored_name, directory.permission_bits});
  }
  plan.utc_offset = stamps.utc_offset;
  plan.setup_command = request.setup_command;
  plan.signature = request.reserve_signature;
  WriteResult result = writer.write_image(stub);
  if (result != WriteResult::kOk) return failed(result, "stub " + shown(request.stub));
  result = writer.begin_archive(plan);
  if (result != WriteResult::kOk) return failed(result, "extension block");
  figures->stub_bytes = stub.size();
  figures->links = static_cast<uint32_t>(links.size());
  figures->directories = static_cast<uint32_t>(directories.size());

  // Each file is read and compressed on one of the threads; the streams are written in the
  // files' order, so the file made is the same for any number of threads, and a failure is the
  // one of the first file in that order that fails.
  struct PackedFile {
    std::string error;    // empty when the stream is made
    std::string warning;  // a file that changed or was skipped
    bool skipped = false;
    uint16_t permission_bits = 0;  // of the file opened
    DosStamp stamp = kEarliestStamp;
    uint64_t unpacked_bytes = 0;
    uint32_t crc = kCrc32Start;  // of the unpacked bytes
    std::vector<uint8_t> stream;
  };
  std::function<PackedFile(size_t)> pack = [&](size_t i) {
    const SourceFile& file = files[i];
    PackedFile packed;
    std::vector<uint8_t> data;
    struct stat opened;
    switch (read_walked_file(file, &data, &opened, &packed.warning, &packed.error)) {
      case ReadOutcome::kFailed:
        return packed;
      case ReadOutcome::kSkipped:
        packed.skipped = true;
        return packed;
      case ReadOutcome::kRead:
        break;
    }
    packed.permission_bits = static_cast<uint16_t>(opened.st_mode & kEntryPermissionBitsMask);
    packed.stamp = dos_stamp_by_rule(stamps, opened.st_mtime);
    packed.unpacked_bytes = data.size();
    packed.crc = crc32_update(kCrc32Start, data.data(), data.size());
    packed.stream = pack_stream(data, request.literals, request.dictionary_bits, request.effort);
    if (packed.stream.empty()) packed.error = "cannot compress " + shown(file.host_path);
    return packed;
  };
  std::function<bool(size_t, PackedFile &&)> store = [&](size_t i, PackedFile&& packed) {
    const SourceFile& file = files[i];
    if (!packed.error.empty()) {
      *error = std::move(packed.error);
      return false;
    }
    if (!packed.warning.empty() && request.warn) request.warn(packed.warning);
    if (packed.skipped) {
      ++progress.files_done;
      progress.bytes_done += file.size;
      if (request.advance) request.advance(progress);
      return true;
    }
    const EntryChecks checks = {packed.permission_bits, packed.crc};
    result = writer.add_entry(file.stored_name, packed.stamp, checks, packed.stream,
                              packed.unpacked_bytes);
    if (result != WriteResult::kOk) return failed(result, shown(file.host_path));
    ++figures->entries;
    figures->unpacked_bytes += packed.unpacked_bytes;
    figures->packed_bytes += packed.stream.size();
    if (request.progress) {
      // The stored name in the tool's one dialect: '/' for every separator.
      std::string path = file.stored_name;
      std::replace(path.begin(), path.end(), '\\', '/');
      request.progress(printable(path) + " (" + std::to_string(packed.unpacked_bytes) + " -> " +
                       std::to_string(packed.stream.size()) + " bytes)");
    }
    ++progress.files_done;
    progress.bytes_done += file.size;
    if (request.advance) request.advance(progress);
    return true;
  };
  OrderedWorkLimits limits;
  limits.threads = request.threads == 0 ? online_processors() : request.threads;
  limits.max_items = size_t{4} * limits.threads;
  limits.max_weight = kPackingBytes;
  if (!run_in_order<PackedFile>(
          files.size(), limits, [&](size_t i) { return files[i].size; }, pack, store)) {
    return false;
  }
  result = writer.finish(request.stored_options, request.label);
  if (result != WriteResult::kOk) return failed(result, "trailer");

  if (spool.fd >= 0) {
    FdSink out(output_file.fd());
    if (!spool.copy_to(out, error)) {
      if (out.error_number != 0) *error += ": " + errno_text(out.error_number);
      return false;
    }
  }
  if (!output_file.finish(executable_mode(), error)) return false;
  figures->file_bytes = writer.length();
  figures->signature_offset = writer.signature_payload_offset();
  if (request.seal) {
    struct stat sealed;
    if (!request.seal(output_file.path(), error)) return false;
    if (stat(output_file.path().c_str(), &sealed) == 0) {
      figures->file_bytes = static_cast<uint64_t>(sealed.st_size);
    }
  }
  if (request.before_rename && !request.before_rename(*figures, error)) return false;
  if (!output_file.commit(error)) return false;
  return true;
}

}  // namespace packer
