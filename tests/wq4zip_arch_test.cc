// wq4zip create --arch through the real program: each architecture's stub is the one copied in
// front of the archive, the machine's own by default; a word that names no architecture, or
// --arch beside --stub, is refused; a stub that is not installed is named where it was looked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"
#include "tests/support/wq4zip_runner.h"

namespace {

namespace fs = std::filesystem;
using wq_test::Bytes;
using wq_test::RunResult;
using wq_test::wq4zip;

// The built stub of that name, beside the one for this machine.
std::string built_stub(const std::string& name) {
  return fs::path(WQ_STUB).replace_filename(name).string();
}

// The ELF machine field (e_machine) of a file's first bytes.
int elf_machine(const Bytes& bytes) { return bytes.size() < 20 ? -1 : bytes[18] | bytes[19] << 8; }

constexpr int kMachineX86_64 = 62;
constexpr int kMachineAarch64 = 183;

#if defined(__x86_64__)
constexpr int kOwnMachine = kMachineX86_64;
#elif defined(__aarch64__)
constexpr int kOwnMachine = kMachineAarch64;
#endif

TEST(CreateArch, EachArchitectureGetsItsOwnStub) {
  struct Case {
    std::vector<std::string> words;  // before OUTPUT and SOURCE
    int machine;
  };
  const Case cases[] = {
      {{}, kOwnMachine},
      {{"--arch", "x86_64"}, kMachineX86_64},
      {{"--arch", "aarch64"}, kMachineAarch64},
  };
  wq_test::Sandbox sandbox;
  sandbox.make_file("src/notes.txt", "notes\n");
  for (const Case& c : cases) {
    const std::string shown = c.words.empty() ? "no --arch" : c.words[1];
    SCOPED_TRACE(shown);
    const std::string stub =
        built_stub(c.machine == kOwnMachine ? "wq4sfx" : "wq4sfx-" + c.words[1]);
    ASSERT_TRUE(fs::exists(stub)) << stub << " was not built";
    std::vector<std::string> args = {"create", "--quiet"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const std::string output = sandbox.host("setup-" + shown);
    args.insert(args.end(), {output, sandbox.host("src")});
    RunResult made = wq4zip(args);
    ASSERT_EQ(made.status, 0) << made.err;
    const Bytes file = wq_test::read_file(output);
    const Bytes copied = wq_test::read_file(stub);
    ASSERT_GT(file.size(), copied.size());
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), file.begin()));
    EXPECT_EQ(elf_machine(file), c.machine);
    EXPECT_EQ(wq4zip({"test", output}).status, 0);
  }
}

TEST(CreateArch, WordsThatNameNoStubAreRefused) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const Case cases[] = {
      {{"--arch", "sparc"}, "bad --arch 'sparc': use x86_64 or aarch64"},
      {{"--arch", "arm64"}, "bad --arch 'arm64': use x86_64 or aarch64"},
      {{"--arch", "aarch64", "--stub", WQ_STUB},
       "--arch and --stub exclude each other: --stub names the stub itself"},
  };
  wq_test::Sandbox sandbox;
  sandbox.make_file("notes.txt", "notes\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    args.insert(args.end(), {sandbox.host("setup"), sandbox.host("notes.txt")});
    RunResult refused = wq4zip(args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "wq4zip: " + c.message + "\nTry 'wq4zip --help' for more information.\n");
    EXPECT_FALSE(fs::exists(sandbox.host("setup")));
  }
}

TEST(CreateArch, AStubThatIsNotInstalledIsNamedWhereItWasLookedFor) {
  wq_test::Sandbox sandbox;
  sandbox.make_file("notes.txt", "notes\n");
  sandbox.make_dirs("bin");
  fs::copy_file(WQ_ZIP, sandbox.host("bin/wq4zip"));
  fs::permissions(sandbox.host("bin/wq4zip"), fs::perms::owner_all);
  // This machine's own stub is installed; the other one is not.
  sandbox.make_dirs("lib/wq4zip");
  fs::copy_file(WQ_STUB, sandbox.host("lib/wq4zip/wq4sfx"));
  const std::string other = kOwnMachine == kMachineX86_64 ? "aarch64" : "x86_64";
  wq_test::RunOptions options;
  options.args = {"create", "--arch", other, sandbox.host("setup"), sandbox.host("notes.txt")};
  RunResult lonely = wq_test::run_program(sandbox.host("bin/wq4zip"), options);
  EXPECT_EQ(lonely.status, 1);
  EXPECT_EQ(lonely.err, "wq4zip: cannot find the stub wq4sfx-" + other + ": neither '" +
                            sandbox.host("bin/wq4sfx-" + other) + "' nor '" +
                            sandbox.host("lib/wq4zip/wq4sfx-" + other) +
                            "' exists; install wq4zip with its stub, or name a stub with --stub "
                            "FILE\n");
  EXPECT_FALSE(fs::exists(sandbox.host("setup")));
  // The own one is still found there.
  options.args = {"create", "--quiet", sandbox.host("setup"), sandbox.host("notes.txt")};
  EXPECT_EQ(wq_test::run_program(sandbox.host("bin/wq4zip"), options).status, 0);
}

}  // namespace
