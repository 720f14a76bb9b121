// The target directory through the real stub, checked before the first entry: a target that is
// a file or a dangling link, or that cannot be made, is message 7 before any entry's line, and a
// read-only one is the first file's message 3; each the same with one decoding thread and four,
// and nothing is made anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

namespace fs = std::filesystem;

// The user and group id that the runs take when the tests run as root, who may write anywhere:
// nobody's.
constexpr int kNobody = 65534;

TEST(TargetDirectory, ATargetThatCannotTakeFilesGivesOneMessageForAnyThreadCount) {
  struct Case {
    const char* what;
    std::string word;     // the target word
    std::string printed;  // after the banner
    int status;
  };
  const Case cases[] = {
      {"a file", "C:\\OUT", "WQ40007:  Invalid target directory C:\\OUT\\.\n", 7},
      {"a dangling link", "C:\\LINK", "WQ40007:  Invalid target directory C:\\LINK\\.\n", 7},
      {"below a file", "C:\\OUT\\SUB", "WQ40007:  Invalid target directory C:\\OUT\\SUB\\.\n", 7},
      {"read-only", "C:\\RO",
       "Exploding: C:\\RO\\F.TXT\nWQ40003:  DosOpen error rc=5 on C:\\RO\\F.TXT.\n", 3},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      Sandbox sandbox;
      sandbox.install(
          build_carrier(archive({entry("F.TXT", reference_stream("aiai.binary.large.pk")),
                                 entry("G.TXT", empty_stream())}))
              .bytes);
      sandbox.make_file("c/OUT", "a file\n");
      fs::create_symlink("NOWHERE", sandbox.host("c/LINK"));
      sandbox.make_dirs("c/RO");
      ASSERT_EQ(chmod(sandbox.host("c/RO").c_str(), 0555), 0);
      const auto before = sandbox.tree();
      RunOptions options = sandbox.options({c.word});
      options.threads = threads;
      if (geteuid() == 0) {
        // Root writes into a read-only directory: the run is nobody's, who may enter the
        // sandbox and run the file but write nothing in it.
        for (const std::string dir : {"", "c", "c/SFX"}) {
          ASSERT_EQ(chmod(sandbox.host(dir).c_str(), 0755), 0);
        }
        options.user = kNobody;
      }
      const RunResult r = run_program(sandbox.host(kCarrier), options);
      EXPECT_EQ(r.out, kBanner + c.printed);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(sandbox.tree(), before);
      EXPECT_EQ(fs::symlink_status(sandbox.host("c/LINK")).type(), fs::file_type::symlink);
      EXPECT_FALSE(fs::exists(sandbox.host("c/NOWHERE")));
    }
  }
}

}  // namespace
}  // namespace wq_test
