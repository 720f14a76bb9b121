#include "packer/create_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  OutputKind output_kind;
  std::pair<uint64_t, uint64_t> output_identity;
  if (!check_output(request.output, request.force, &output_kind, &output_identity, error)) {
    return false;
  }
  if (output_identity != std::pair<uint64_t, uint64_t>{0, 0}) settings.skip = output_identity;
  std::vector<SourceFile> files;
  if (!collect_files(request.sources, settings, &files, error)) return false;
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

  FdSink sink(output_file.fd());
  ArchiveWriter writer(sink);
  auto failed = [&](WriteResult result, const std::string& what) {
    *error = what + ": " +
             (result == WriteResult::kWriteFailed ? "cannot write " + shown(output_file.path()) +
                                                        ": " + errno_text(sink.error_number)
                                                  : std::string(describe(result)));
    return false;
  };
  WriteResult result = writer.write_image(stub);
  if (result == WriteResult::kOk) result = writer.begin_archive();
  if (result != WriteResult::kOk) return failed(result, "stub " + shown(request.stub));
  figures->stub_bytes = stub.size();

  // Each file is read and compressed on one of the threads; the streams are written in the
  // files' order, so the file made is the same for any number of threads, and a failure is the
  // one of the first file in that order that fails.
  struct PackedFile {
    std::string error;  // empty when the stream is made
    uint64_t unpacked_bytes = 0;
    uint32_t crc = kCrc32Start;  // of the unpacked bytes
    std::vector<uint8_t> stream;
  };
  std::function<PackedFile(size_t)> pack = [&](size_t i) {
    const SourceFile& file = files[i];
    PackedFile packed;
    std::vector<uint8_t> data;
    if (!read_whole_file(file.host_path, kFileLimit, &data, &packed.error)) return packed;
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
    const EntryChecks checks = {file.permission_bits, packed.crc};
    result = writer.add_entry(file.stored_name, file.stamp, checks, packed.stream);
    if (result != WriteResult::kOk) return failed(result, shown(file.host_path));
    ++figures->entries;
    figures->unpacked_bytes += packed.unpacked_bytes;
    figures->packed_bytes += packed.stream.size();
    if (request.progress) {
      request.progress(printable(file.stored_name) + " (" + std::to_string(packed.unpacked_bytes) +
                       " -> " + std::to_string(packed.stream.size()) + " bytes)");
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

  if (!output_file.finish(executable_mode(), error)) return false;
  figures->file_bytes = writer.length();
  if (request.before_rename && !request.before_rename(*figures, error)) return false;
  if (!output_file.commit(error)) return false;
  return true;
}

}  // namespace packer
