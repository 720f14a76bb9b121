// Hand-made extension blocks through the real stub: a link whose target is absolute or climbs
// above the write root is message 11 before anything is created, one that stays beneath it is
// made after the files, through real directories only, and replaces a file or link (never a
// directory), a record type the stub does not know is passed over, and a record that reaches past
// the block is message 12 for entry 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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

Bytes directory_record(const std::string& name) {
  Bytes out(kRecordHeaderSize + kMaxLinkPayload);
  out.resize(encode_directory_record(name.data(), name.size(), 0755, out.data(), out.size()));
  return out;
}

// Whether a name's output path fits depends on the target, which a run may choose after reading
// the block: the first record in the block's order that cannot be restored is the one named.
TEST(TreeRecords, TheFirstRecordThatCannotBeRestoredUnderTheTargetIsNamed) {
  std::string relative;
  for (int i = 0; i < 5; ++i) relative += std::string(49, 'x') + "\\";
  relative += "z";  // 251 characters: too long beneath E:\OUT\, not beneath E:\ .
  const std::string long_name = "\\B/" + relative;
  Bytes bad_offset(kRecordHeaderSize + 3);
  bad_offset.resize(encode_zero_record(kRecordUtcOffset, 3, bad_offset.data(), bad_offset.size()));
  struct Case {
    const char* what;
    Bytes records;
    const char* target;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"a long name, then an absolute link",
       joined({directory_record(long_name), link_record("\\B/link", "/etc")}), "E:\\OUT", 11,
       "WQ40011:  Invalid file name " + long_name + ".\n"},
      {"an absolute link, then a long name",
       joined({link_record("\\B/link", "/etc"), directory_record(long_name)}), "E:\\OUT", 11,
       "WQ40011:  Invalid file name \\B/link.\n"},
      {"a long name, then a damaged record", joined({directory_record(long_name), bad_offset}),
       "E:\\OUT", 11, "WQ40011:  Invalid file name " + long_name + ".\n"},
      {"a damaged record, then a long name", joined({bad_offset, directory_record(long_name)}),
       "E:\\OUT", 12, "WQ40012:  Damaged archive entry 0.\n"},
      {"a long name that fits beneath a short target", directory_record(long_name), "E:\\", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    sandbox.map_drive('E');
    sandbox.install(build_carrier(plan_with(c.records)).bytes);
    RunResult r = sandbox.run({"/Q", c.target});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, kBanner + c.out);
    if (c.status == 0) {
      std::string made = relative;
      for (char& ch : made) {
        if (ch == '\\') ch = '/';
      }
      EXPECT_TRUE(fs::is_directory(sandbox.host("e/" + made)));
    } else {
      EXPECT_FALSE(fs::exists(sandbox.host("e/OUT/file")));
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

bool stands(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// A link's ".." components are counted by the directories its name holds, so the link is made
// only through real directories: a link on the way, whether the run made it or the target held
// it, is message 11 naming the link, and nothing is made for it.
TEST(TreeRecords, ALinkIsMadeOnlyThroughRealDirectories) {
  struct Case {
    const char* what;
    Bytes records;
    const char* existing_link;  // made in OUT before the run, with existing_target
    const char* existing_target;
    const char* refused;  // the stored name of message 11, or null for a run that ends well
    std::vector<std::string> made_links;  // below OUT, with '/'
    std::vector<std::string> absent;      // below e/
  };
  const Case cases[] = {
      {"a link to the target, then one through it climbing out",
       joined({link_record("\\B/a", "."), link_record("\\B/a\\b", "..")}),
       nullptr,
       nullptr,
       "\\B/a\\b",
       {"a"},
       {"OUT/b", "b"}},
      {"a link across into a subdirectory, then one through it climbing out",
       joined({link_record("\\B/d\\s", "../sub"), link_record("\\B/d\\s\\x", "../..")}),
       nullptr,
       nullptr,
       "\\B/d\\s\\x",
       {"d/s"},
       {"OUT/sub", "OUT/d/x"}},
      {"a sibling that leads up, then a link beneath it",
       joined({link_record("\\B/dir\\up", ".."), link_record("\\B/dir\\up\\esc", "../outside")}),
       nullptr,
       nullptr,
       "\\B/dir\\up\\esc",
       {"dir/up"},
       {"OUT/esc"}},
      {"a link that the target already holds",
       link_record("\\B/a\\b", ".."),
       "a",
       ".",
       "\\B/a\\b",
       {},
       {"OUT/b", "b"}},
      // Deeper on the disk than by name would stay inside, but the rule is one for every link.
      {"a link in the target that leads deeper",
       link_record("\\B/deep\\back", "../file"),
       "deep",
       "x/y",
       "\\B/deep\\back",
       {},
       {"OUT/x/y/back"}},
      {"a dangling link on the way",
       joined({link_record("\\B/a", "gone"), link_record("\\B/a\\b", "..")}),
       nullptr,
       nullptr,
       "\\B/a\\b",
       {"a"},
       {"OUT/gone"}},
      {"through real directories, made for the link or there before",
       joined({link_record("\\B/new\\deeper\\link", "../../file"),
               link_record("\\B/new\\up", "../file"), link_record("\\B/here", "new/up")}),
       nullptr,
       nullptr,
       nullptr,
       {"new/deeper/link", "new/up", "here"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    sandbox.map_drive('E');
    sandbox.make_dirs("e/OUT/x/y");
    if (c.existing_link != nullptr) {
      fs::create_symlink(c.existing_target, sandbox.host(std::string("e/OUT/") + c.existing_link));
    }
    sandbox.install(build_carrier(plan_with(c.records)).bytes);
    RunResult r = sandbox.run({"/Q", "E:\\OUT"});
    if (c.refused == nullptr) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, kBanner);
    } else {
      EXPECT_EQ(r.status, 11);
      EXPECT_EQ(r.out, kBanner + "WQ40011:  Invalid file name " + c.refused + ".\n");
    }
    EXPECT_TRUE(fs::exists(sandbox.host("e/OUT/file")));
    for (const std::string& link : c.made_links) {
      EXPECT_TRUE(fs::is_symlink(sandbox.host("e/OUT/" + link))) << link;
      // Followed, each link of a run that ends well reaches the file.
      if (c.refused == nullptr) {
        EXPECT_TRUE(fs::is_regular_file(sandbox.host("e/OUT/" + link))) << link;
      }
    }
    for (const std::string& path : c.absent)
      EXPECT_FALSE(stands(sandbox.host("e/" + path))) << path;
  }
}

}  // namespace
}  // namespace wq_test
