/*
 * Runs tables of inputs through the three functions that form bases and stored names, comparing
 * the result code and, where a row gives one, the text produced. A null expected text means that
 * only the code is compared, as in rows that must be refused.
 */
#include "packer/stored_name.h"

#include <gtest/gtest.h>

#include <string>

namespace packer {
namespace {

TEST(StoredName, BaseAndRelativePathJoinAtTheSlash) {
  struct Case {
    const char* base;
    std::string relative;
    NameResult result;
    const char* name;
  };
  // One backslash and 249 letters make 250 characters. The table keeps only a pointer into this
  // string, so it must outlive the rows.
  const std::string base250 = "\\" + std::string(249, 'b');
  // Bytes above 0x7F and characters such as ':', '*' and '?' pass unchanged; only separators, dot
  // components and control characters are refused in a relative path.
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
    // Names the row in a failure message, which matters because the ASSERT below ends the test at
    // the first wrong code.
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
  // Backslashes are doubled for C++: the third row is a directory whose name really holds one,
  // which is refused and not split.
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
  // Two backslashes alone lose the trailing one, and the other is left with an empty component
  // after it, whereas a single one gives the root. "C:\APP" already fails at its first character.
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
    // The root's expected base is an empty string, not null, so it is still compared.
    if (c.base != nullptr) {
      EXPECT_EQ(base, c.base);
    }
  }
}

}  // namespace
}  // namespace packer
