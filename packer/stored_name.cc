/*
 * Turns host paths and command-line bases into the names an archive stores, and finds links whose
 * path leads through another link. A base comes from a host directory or from typed text;
 * form_stored_name then joins it to a checked relative path with the one forward slash. These
 * functions build their result in a local string and move it out only on success, so a refused
 * input leaves the caller's string as it was. The link search works on finished names, splitting
 * them again into components that can be looked up.
 */
#include "packer/stored_name.h"

#include <map>
#include <utility>

#include "archive/extension_block.h"
#include "packer/printable_text.h"
#include "platform/letter_case.h"

namespace packer {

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
  // Reached only by a value outside the enumeration; with no default label above, a compiler can
  // warn when a new result has no text.
  return "unknown";
}

namespace {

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
  // With a trailing slash, as in "a/", the last round starts at path.size() and sees an empty
  // component, which is skipped.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (!component.empty()) {
      NameResult result = check_host_component(component);
      if (result != NameResult::kOk) return result;
      // The first component gets no backslash, because form_stored_name puts the '/' there:
      // "sub/dir/b" becomes "sub\dir\b".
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
  // Only the base's own length is tested here; form_stored_name tests it again together with the
  // relative part.
  if (formed.size() > kMaxStoredNameCharacters) return NameResult::kTooLong;
  *base = std::move(formed);
  return NameResult::kOk;
}

NameResult base_from_text(std::string_view text, std::string* base) {
  // The empty test must come first, since front() and back() need at least one character.
  if (text.empty() || text.front() != '\\') return NameResult::kBaseNotRooted;
  // "\" becomes empty here, so the loop does not run and the base is empty. "\APP\\" keeps one of
  // its two trailing backslashes, and the loop then finds an empty component after it.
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
    // Stay on the backslash instead of stepping past it: the next round expects text[start] to be
    // the separator.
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
  // The 1 is the slash between the parts. The base is not checked for anything but length, so it
  // must come from one of the two base functions.
  if (base.size() + 1 + rel.size() > kMaxStoredNameCharacters) return NameResult::kTooLong;
  std::string formed(base);
  formed.push_back('/');
  formed.append(rel);
  *stored_name = std::move(formed);
  return NameResult::kOk;
}

namespace {

// The restored path's components of a stored name, letters folded unless exact_case, each ended
// by '\\': all of the name when whole, else its relative part. ends receives the length after
// each component.
std::string restored_key(const std::string& name, bool whole, bool exact_case,
                         std::vector<size_t>* ends) {
  std::string_view part = name;
  if (!whole) {
    // Relative parts hold backslashes only, so the last '/' is the one that ends the base.
    const size_t slash = part.rfind('/');
    if (slash != std::string_view::npos) part.remove_prefix(slash + 1);
  }
  std::string key;
  ends->clear();
  bool in_component = false;
  for (const char c : part) {
    if (c == '/' || c == '\\') {
      if (in_component) {
        // The closing backslash keeps "a" from matching the start of "ab". For "sub\dir\b" the key
        // is "sub\dir\b\" and ends holds 4, 8 and 10; leading or doubled separators add nothing.
        key += '\\';
        ends->push_back(key.size());
      }
      in_component = false;
    } else {
      key += exact_case ? c : fold_letter(c);
      in_component = true;
    }
  }
  if (in_component) {
    key += '\\';
    ends->push_back(key.size());
  }
  return key;
}

}  // namespace

std::vector<size_t> links_beneath_links(const std::vector<std::string>& names, bool exact_case) {
  std::vector<size_t> beneath(names.size(), kNotBeneathLink);
  std::vector<size_t> ends;
  // Relative parts first, then whole names. "\x/y" and "\x\y/z" show nothing at their relative
  // parts, but as whole names the second lies below the first.
  for (const bool whole : {false, true}) {
    std::map<std::string, size_t> by_key;
    for (size_t i = 0; i < names.size(); ++i) {
      // For equal keys emplace keeps the first index. What this leaves in ends is not used; the
      // next loop fills it again for each name.
      by_key.emplace(restored_key(names[i], whole, exact_case, &ends), i);
    }
    for (size_t i = 0; i < names.size(); ++i) {
      if (beneath[i] != kNotBeneathLink) continue;
      const std::string key = restored_key(names[i], whole, exact_case, &ends);
      // Each directory on the name's way, from the top: the first that is a link's path.
      for (size_t k = 0; k + 1 < ends.size(); ++k) {
        // The name's own full path is left out by the loop's bound. With "/a" and "/a\b", the
        // second name's key is "a\b\", its first prefix "a\" finds index 0, and that is the result
        // for it.
        const auto found = by_key.find(key.substr(0, ends[k]));
        if (found == by_key.end() || found->second == i) continue;
        // The map only proposes a link; this check decides, and when it says no the search goes on
        // one directory deeper.
        if (lies_beneath_link(names[i].c_str(), names[found->second].c_str(), whole)) {
          beneath[i] = found->second;
          break;
        }
      }
    }
  }
  return beneath;
}

}  // namespace packer
