/*
 * Moves key and signature texts between disk and the minisign parsers, and turns failures into
 * messages that name the file. The two loaders read through read_small_file and parse the result;
 * load_secret_key also hands the parser a callback that asks for the password. write_text_file
 * puts a finished text in place, either as a new file or over an old one. Buffers that may have
 * held a secret key are wiped before they are released.
 */
#include "packer/key_files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "packer/output_file.h"
#include "packer/printable_text.h"
#include "packer/whole_writes.h"

namespace packer {

namespace {}  // namespace

bool read_small_file(const std::string& path, std::string* text, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + shown(path) + ": " + std::strerror(errno);
    return false;
  }
  text->clear();
  // One byte more than the limit: a file of exactly kMaxFileSize leaves the buffer one short,
  // while a longer one fills it and is refused. The size is not asked for beforehand, so a file
  // that grows or a pipe is bounded too.
  std::vector<char> buffer(minisign::kMaxFileSize + 1);
  size_t held = 0;
  bool failed = false;
  while (held < buffer.size()) {
    ssize_t got = read(fd, buffer.data() + held, buffer.size() - held);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    held += static_cast<size_t>(got);
  }
  // Saved at once because close() may overwrite it before the message is made.
  const int error_number = errno;
  close(fd);
  if (failed) {
    *error = "cannot read " + shown(path) + ": " + std::strerror(error_number);
  } else if (held > minisign::kMaxFileSize) {
    *error = shown(path) + " is too large to be a key or signature file";
    failed = true;
  } else {
    text->assign(buffer.data(), held);
  }
  sodium_memzero(buffer.data(), buffer.size());
  return !failed;
}

bool load_public_key(const std::string& file_or_key, minisign::PublicKey* key, std::string* error) {
  struct stat st;
  // A file of that name comes first; the argument is tried as a key only when nothing exists
  // there. Any other failure of stat, such as a directory that may not be searched, goes on to
  // read_small_file, which reports it.
  if (stat(file_or_key.c_str(), &st) != 0 && errno == ENOENT) {
    minisign::FileResult result = minisign::parse_public_key(file_or_key, key);
    if (result == minisign::FileResult::kOk) return true;
    *error = "no public key file " + shown(file_or_key) + ", nor is it a public key";
    return false;
  }
  std::string text;
  if (!read_small_file(file_or_key, &text, error)) return false;
  minisign::FileResult result = minisign::parse_public_key(text, key);
  if (result == minisign::FileResult::kOk) return true;
  *error = "public key " + shown(file_or_key) + " is " + minisign::describe(result);
  return false;
}

bool load_secret_key(const std::string& path, const PasswordOrigin& origin,
                     minisign::SecretKey* key, std::string* error) {
  std::string text;
  if (!read_small_file(path, &text, error)) return false;
  std::string asked;
  const std::string prompt = "Password for " + printable(path) + ": ";
  minisign::FileResult result = minisign::parse_secret_key(
      text,
      [&](minisign::Password* password) {
        return read_password(origin, prompt.c_str(), false, password, &asked);
      },
      key);
  sodium_memzero(text.data(), text.size());
  if (result == minisign::FileResult::kOk) return true;
  *error = "secret key " + shown(path) + " is " + minisign::describe(result);
  if (result == minisign::FileResult::kNeedsPassword && !asked.empty()) *error += ": " + asked;
  return false;
}

bool write_text_file(const std::string& path, const std::string& text, mode_t mode, Placing placing,
                     std::string* error) {
  if (placing == Placing::kReplace) {
    OutputFile output;
    if (!output.open(path, OutputKind::kReplace, error)) return false;
    // The umask can be read only by setting it, so it is set to 0 and put back at once. finish()
    // is given the final mode: 0666 with a umask of 022 becomes 0644. In the other branch open()
    // applies the umask itself.
    const mode_t mask = umask(0);
    umask(mask);
    if (!write_whole(output.fd(), text.data(), text.size())) {
      *error = "cannot write " + shown(output.path()) + ": " + std::strerror(errno);
      return false;
    }
    return output.finish(mode & ~mask, error) && output.commit(error);
  }
  // O_EXCL makes open fail when anything is there, even a dangling symbolic link. The unlink after
  // a failed write relies on this: it can only hit the file created here.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    *error = errno == EEXIST ? shown(path) + " already exists; give --force to replace it"
                             : "cannot create " + shown(path) + ": " + std::strerror(errno);
    return false;
  }
  bool ok = write_whole(fd, text.data(), text.size()) && fsync(fd) == 0;
  int error_number = errno;
  // An error from close counts only if nothing failed before, so the message names the first
  // cause.
  if (close(fd) != 0 && ok) {
    ok = false;
    error_number = errno;
  }
  if (!ok) {
    unlink(path.c_str());
    *error = "cannot write " + shown(path) + ": " + std::strerror(error_number);
  }
  return ok;
}

bool parse_password_fd(const std::string& text, PasswordOrigin* origin) {
  // Nine digits at most, since 999999999 fits an int and ten digits may not. Signs, blanks and the
  // empty text are refused too, and origin is then left as it was.
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  origin->fd = std::atoi(text.c_str());
  return true;
}

}  // namespace packer
