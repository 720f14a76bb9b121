// Hand-made extension blocks through the real stub: a link whose target is absolute or climbs
// above the write root is message 11 before anything is created, one that stays beneath it is
// made after the files and replaces a file or link (never a directory), a record type the stub does not know is passed over, and a record that
// reaches past the block is message 12 for entry 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/extension_block.h"
#include "archive/options.h"
#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

namespace fs = std::filesystem;

Bytes link_record(const std::string& name, const std::string& target) {
  Bytes out(kRecordHeaderSize + kMaxLinkPayload);
  out.resize(encode_link_record(name.data(), name.size(), target.data(), target.size(), out.data(),
                                out.size()));
  return out;
}

Bytes unknown_record() {
  Bytes out(kRecordHeaderSize + 5);
  out.resize(encode_zero_record(4242, 5, out.data(), out.size()));
  return out;
}

ArchivePlan plan_with(const Bytes& records) {
  ArchivePlan plan = marked_archive({marked_entry("\\B/file", stream_of_size(40))}, OPT_DIRS);
  plan.block_records = records;
  return plan;
}

TEST(TreeRecords, ALinkTargetMustStayBeneathTheWriteRoot) {
  struct Case {
    const char* what;
    std::string name;
    std::string target;
    bool made;
  };
  const Case cases[] = {
      {"an absolute target", "\\B/link", "/etc/passwd", false},
      {"one level up from the root", "\\B/link", "../outside", false},
      {"down and two up", "\\B/link", "sub/../../outside", false},
      {"two up from one level down", "\\B/dir\\link", "../../outside", false},
      {"one up from one level down", "\\B/dir\\link", "../file", true},
      // "dir" could be a link to anywhere beneath the root: ".." after a name is refused.
      {"down, up and down", "\\B/link", "dir/../file", false},
      {"a dangling name", "\\B/link", "no/such/file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    sandbox.map_drive('E');
    sandbox.install(build_carrier(plan_with(link_record(c.name, c.target))).bytes);
    RunResult r = sandbox.run({"/Q", "E:\\OUT"});
    if (c.made) {
      EXPECT_EQ(r.status, 0) << r.out;
      std::string link = c.name.substr(c.name.find('/') + 1);
      for (char& ch : link) {
        if (ch == '\\') ch = '/';
      }
      EXPECT_EQ(fs::read_symlink(sandbox.host("e/OUT/" + link)), c.target);
      EXPECT_TRUE(fs::exists(sandbox.host("e/OUT/file")));
    } else {
      EXPECT_EQ(r.status, 11);
      EXPECT_EQ(r.out, kBanner + "WQ40011:  Invalid file name " + c.name + ".\n");
      EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{"OUT/"}));
    }
  }
}

Bytes joined(const std::vector<Bytes>& records) {
  Bytes out;
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// A link's ".." steps are judged by the depth of its name; a link on the way to its directory
// that leads nearer the root (made by the same file or found in the target) must not let them
// climb out.
TEST(TreeRecords, ALinkIsNotMadeWhereALinkOnItsWayLeadsNearerTheRoot) {
  struct Case {
    const char* what;
    const char* existing_link;  // in the target before the run: "name -> text", or nullptr
    Bytes records;
    std::string failing;  // the output path refused, or "" when every link is made
  };
  const Case cases[] = {
      {"a sibling that leads up, then a link beneath it", nullptr,
       joined({link_record("\\B/dir\\up", ".."), link_record("\\B/dir\\up\\esc", "../outside")}),
       "E:\\OUT\\dir\\up\\esc"},
      {"a link in the target that leads to the target itself", "here -> .",
       link_record("\\B/here\\esc", "../outside"), "E:\\OUT\\here\\esc"},
      {"a link in the target that leads deeper", "deep -> a/b",
       link_record("\\B/deep\\back", "../file"), ""},
  };
  // Under qemu-user (WQ_TEST_ARCH) the kernel's openat2 is missing, and the stub's walk then
  // follows no link on the way at all.
  const bool follows_links = std::getenv("WQ_TEST_ARCH") == nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.failing.empty() && !follows_links) continue;
    Sandbox sandbox;
    sandbox.map_drive('E');
    sandbox.make_dirs("e/OUT/a/b");
    if (c.existing_link != nullptr) {
      const std::string text = c.existing_link;
      const size_t arrow = text.find(" -> ");
      fs::create_symlink(text.substr(arrow + 4), sandbox.host("e/OUT/" + text.substr(0, arrow)));
    }
    sandbox.install(build_carrier(plan_with(c.records)).bytes);
    RunResult r = sandbox.run({"/Q", "E:\\OUT"});
    EXPECT_TRUE(fs::exists(sandbox.host("e/OUT/file")));
    if (c.failing.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(fs::read_symlink(sandbox.host("e/OUT/a/b/back")), "../file");
    } else {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, kBanner + "WQ40003:  DosOpen error rc=5 on " + c.failing + ".\n");
      EXPECT_FALSE(fs::is_symlink(sandbox.host("e/OUT/esc")));
    }
  }
}

TEST(TreeRecords, UnknownRecordsArePassedOverAndARecordPastTheBlockIsDamage) {
  struct Case {
    const char* what;
    Bytes records;
    int status;
    std::string out;
  };
  Bytes past_end = link_record("\\B/link", "file");
  past_end.pop_back();  // the record's length now reaches one byte past the block
  const Case cases[] = {
      {"an unknown record before a link",
       [] {
         Bytes b = unknown_record();
         Bytes l = link_record("\\B/link", "file");
         b.insert(b.end(), l.begin(), l.end());
         return b;
       }(),
       0, ""},
      {"a record past the block's end", past_end, 12, "WQ40012:  Damaged archive entry 0.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    sandbox.map_drive('E');
    sandbox.install(build_carrier(plan_with(c.records)).bytes);
    RunResult r = sandbox.run({"/Q", "E:\\OUT"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, kBanner + c.out);
    if (c.status == 0) {
      EXPECT_TRUE(fs::exists(sandbox.host("e/OUT/file")));
      EXPECT_EQ(fs::read_symlink(sandbox.host("e/OUT/link")), "file");
    } else {
      EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{"OUT/"}));
    }
  }
}

TEST(TreeRecords, ALinkReplacesAFileOrALinkAtItsPathButNotADirectory) {
  struct Case {
    const char* what;
    void (*existing)(const std::string& path);
    int status;
  };
  const Case cases[] = {
      {"a file",
       [](const std::string& path) {
         write_file(path, Bytes{'o', 'l', 'd'});
       },
       0},
      {"a link", [](const std::string& path) { fs::create_symlink("/etc/passwd", path); }, 0},
      {"a directory",
       [](const std::string& path) {
         fs::create_directory(path);
         write_file(path + "/inside", Bytes{'x'});
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    sandbox.map_drive('E');
    sandbox.make_dirs("e/OUT");
    const std::string link = sandbox.host("e/OUT/link");
    c.existing(link);
    sandbox.install(build_carrier(plan_with(link_record("\\B/link", "file"))).bytes);
    RunResult r = sandbox.run({"/Q", "E:\\OUT"});
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(fs::read_symlink(link), "file");
    } else {
      EXPECT_EQ(r.out, kBanner + "WQ40003:  DosOpen error rc=5 on E:\\OUT\\link.\n");
      EXPECT_TRUE(fs::exists(link + "/inside"));
    }
  }
}

}  // namespace
}  // namespace wq_test
