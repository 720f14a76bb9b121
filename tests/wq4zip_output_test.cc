// wq4zip create's OUTPUT through the real programs: only a regular file or nothing is written,
// a file that is no self-extracting file is replaced only with --force, "-" is standard output,
// and a job ended by a signal leaves no temporary file and OUTPUT as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"
#include "tests/support/wq4zip_runner.h"

namespace {

namespace fs = std::filesystem;
using wq_test::names_in;
using wq_test::RunResult;
using wq_test::text_of_file;
using wq_test::wq4zip;

// The type and, for a link, the target of what lies at path, as a word for comparing.
std::string node_at(const std::string& path) {
  // lstat looks at the link itself, so a dangling link is reported as a link and not as "nothing";
  // stat would follow it and fail.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
  if (S_ISREG(st.st_mode)) return "file holding " + text_of_file(path);
  // The file type bits are printed in decimal: a FIFO, S_IFIFO or octal 010000, gives "node of
  // type 4096".
  return "node of type " + std::to_string(st.st_mode & S_IFMT);
}

// The restored listing of a self-extracting file: its /I run.
std::string listing_of(const std::string& setup) {
  // The file is run as a program, so a match shows that its stub starts and reads its own archive.
  // The exit status is dropped; a failed run shows only as text that differs from what the caller
  // expects.
  wq_test::RunOptions options;
  options.args = {"/I"};
  return wq_test::run_program(setup, options).out;
}

// Each case puts one kind of node at OUTPUT, runs create without --force and expects status 1, the
// exact refusal, and the same node and tree as before.
TEST(Wq4zipOutput, ALinkOrANodeThatIsNoRegularFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const wq_test::Sandbox&, const std::string&)> make;  // makes OUTPUT
    std::string refusal;  // standard error after "wq4zip: 'OUTPUT' "
  };
  const std::string no_regular =
      ", not a regular file: create writes only a regular file at OUTPUT; name one\n";
  // A vector and not an array, because the device case is appended only when the test runs as
  // root.
  std::vector<Case> cases = {
      {"a link to a file",
       [](const wq_test::Sandbox& s, const std::string& out) {
         s.make_file("target", "kept");
         fs::create_symlink(s.host("target"), out);
       },
       "is a symbolic link" + no_regular},
      {"a dangling link",
       [](const wq_test::Sandbox&, const std::string& out) { fs::create_symlink("nowhere", out); },
       "is a symbolic link" + no_regular},
      {"a FIFO",
       [](const wq_test::Sandbox&, const std::string& out) {
         ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
       },
       "is a FIFO" + no_regular},
      {"a socket",
       [](const wq_test::Sandbox&, const std::string& out) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         // Strictly less, because the copy below takes size() + 1 bytes: the path and its
         // terminating NUL must both fit in sun_path.
         ASSERT_LT(out.size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, out.c_str(), out.size() + 1);
         // bind is what creates the socket's node in the file system; the node stays after the
         // descriptor is closed.
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(fd);
       },
       "is a socket" + no_regular},
      {"a directory",
       [](const wq_test::Sandbox&, const std::string& out) { fs::create_directory(out); },
       "is a directory\n"},
      {"a file that is no self-extracting file",
       [](const wq_test::Sandbox&, const std::string& out) {
         // The file must hold something: an empty file at OUTPUT is replaced without --force, as
         // the next test shows.
         wq_test::write_file(out, wq_test::Bytes{'n', 'o', 't', 'e', 's'});
       },
       "exists and is not a self-extracting file; give --force to replace it\n"},
  };
  // Making a device node with mknod needs privilege, so other users skip this case.
  if (geteuid() == 0) {
    cases.push_back({"a character device",
                     [](const wq_test::Sandbox&, const std::string& out) {
                       ASSERT_EQ(mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                     },
                     "is a character device" + no_regular});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wq_test::Sandbox sandbox;
    sandbox.make_file("src/a", "x");
    sandbox.make_dirs("out");
    const std::string output = sandbox.host("out/setup");
    c.make(sandbox, output);
    // Both are taken after make has run and before create. Comparing the whole tree also catches
    // something left beside OUTPUT, which node_at alone would miss.
    const std::string before = node_at(output);
    const std::set<std::string> tree = sandbox.tree();
    RunResult result = wq4zip({"create", output, sandbox.host("src")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "wq4zip: '" + output + "' " + c.refusal);
    EXPECT_EQ(node_at(output), before);
    EXPECT_EQ(sandbox.tree(), tree);
  }
}

TEST(Wq4zipOutput, ASelfExtractingFileAnEmptyFileOrAForcedOneIsReplaced) {
  struct Case {
    const char* what;
    // Null and "" differ: null has the test build a real self-extracting file from old/, while ""
    // leaves a file of zero bytes.
    const char* old;  // what lies at OUTPUT before: a self-extracting file, or these bytes
    bool force;
  };
  const Case cases[] = {
      {"a self-extracting file", nullptr, false},
      {"an empty file", "", false},
      {"a file that is no self-extracting file, with --force", "notes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wq_test::Sandbox sandbox;
    // The old source holds b and the new one a, so a listing with \src/a alone proves that the old
    // archive was replaced and not kept or added to.
    sandbox.make_file("old/b", "y");
    sandbox.make_file("src/a", "x");
    const std::string output = sandbox.host("setup");
    if (c.old != nullptr) {
      sandbox.make_file("setup", c.old);
    } else {
      ASSERT_EQ(wq4zip({"create", output, sandbox.host("old")}).status, 0);
    }
    std::vector<std::string> args = {"create", output, sandbox.host("src")};
    // Inserted after the command word, giving: create --force OUTPUT SOURCE.
    if (c.force) args.insert(args.begin() + 1, "--force");
    RunResult result = wq4zip(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing_of(output), wq_test::kBanner + "File:      1 \\src/a\n");
  }
}

TEST(Wq4zipOutput, DashWritesTheFileToStandardOutputButNotToATerminal) {
  wq_test::Sandbox sandbox;
  sandbox.make_file("src/a", "x");
  const std::string piped = sandbox.host("piped");
  wq_test::RunOptions options;
  // Through a pipe; --verbose's lines go to standard error, so the file stays whole.
  options.args = {"-c", std::string("'") + WQ_ZIP + "' create -v - '" + sandbox.host("src") +
                            "' | cat > '" + piped + "' && chmod +x '" + piped + "'"};
  // The working directory is the sandbox's root, so a file wrongly created under the name "-"
  // would show up in the names checked below.
  options.cwd = sandbox.root();
  RunResult result = wq_test::run_program("/bin/sh", options);
  // A shell pipeline returns the status of its last command, so this covers cat and chmod. That
  // create itself succeeded is shown by its lines on standard error and by the listing of the
  // piped file.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("  /src/a (1 -> "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("standard output: 1 entries"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(listing_of(piped), wq_test::kBanner + "File:      1 \\src/a\n");
  // No file named "-" in the working directory.
  EXPECT_EQ(names_in(sandbox.root()), (std::set<std::string>{"c", "piped", "src"}));

  // Standard output on a terminal: refused, and the terminal receives nothing but the line.
  int terminal = -1;
  int child_side = -1;
  // The child gets child_side as its terminal; the test reads from the other end whatever the
  // child writes there.
  ASSERT_EQ(openpty(&terminal, &child_side, nullptr, nullptr, nullptr), 0);
  std::string zip = WQ_ZIP;
  std::vector<std::string> words = {zip, "create", "-", sandbox.host("src")};
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change or go away before execv. The
  // null pointer ends the list.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Both streams go to the terminal, so archive bytes written to standard output would appear in
    // seen beside the message.
    dup2(child_side, STDOUT_FILENO);
    dup2(child_side, STDERR_FILENO);
    close(terminal);
    execv(zip.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process. 127 cannot be
    // mistaken for the expected status 1.
    _exit(127);
  }
  // The parent's copy must be closed, or the read loop would never end. Once the child's copies
  // are gone too, read returns an error on Linux, which the > 0 test takes as the end.
  close(child_side);
  std::string seen;
  char buffer[4096];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<size_t>(got));
  }
  close(terminal);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 1) << wait_status;
  // The terminal turns the program's "\n" into "\r\n" on output.
  EXPECT_EQ(seen,
            "wq4zip: standard output is a terminal: redirect it to a file or a pipe, or name an "
            "OUTPUT file\r\n");
}

// Bytes that the encoder cannot shrink, so that packing them takes a while: a xorshift sequence.
std::string noise(size_t size) {
  std::string bytes(size, '\0');
  // The state must not be zero, since the shifts and xors would then yield zero for ever. The
  // fixed start gives the same bytes on every run.
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

// All three signals use one sandbox, so each round relies on the one before having left only setup
// in out/.
TEST(Wq4zipOutput, ASignalDuringCreateRemovesTheTemporaryFileAndKeepsOutput) {
  wq_test::Sandbox sandbox;
  sandbox.make_file("old/b", "y");
  sandbox.make_file("src/big", noise(size_t{48} << 20));
  sandbox.make_dirs("out");
  const std::string output = sandbox.host("out/setup");
  // OUTPUT is a real self-extracting file, so create accepts it without --force and gets as far as
  // packing.
  ASSERT_EQ(wq4zip({"create", output, sandbox.host("old")}).status, 0);
  const wq_test::Bytes before = wq_test::read_file(output);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    std::string zip = WQ_ZIP;
    // One thread and the best level, on 48 MiB of noise, stretch the packing so that the signal
    // arrives before it ends.
    std::vector<std::string> words = {zip,       "create", "--threads", "1",
                                      "--level", "best",   output,      sandbox.host("src")};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      execv(zip.c_str(), argv.data());
      _exit(127);
    }
    // The signal comes once the temporary file is there: the job is then packing.
    bool seen = false;
    // A second name beside setup is the temporary file. The sleeps alone allow 20000 times 500
    // microseconds, or 10 seconds, before the wait is given up.
    for (int tries = 0; tries < 20000 && !seen; ++tries) {
      seen = names_in(sandbox.host("out")).size() > 1;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_TRUE(seen);
    kill(pid, signal_number);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    // The process must die of the signal itself; an ordinary exit with an error status does not
    // pass.
    EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal_number) << wait_status;
    // Looked at only after waitpid, when the job has ended and can no longer add or remove a file.
    EXPECT_EQ(names_in(sandbox.host("out")), std::set<std::string>{"setup"});
    EXPECT_TRUE(wq_test::read_file(output) == before);
  }
}

}  // namespace
