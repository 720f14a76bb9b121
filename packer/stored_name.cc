#include "packer/stored_name.h"

#include <utility>

#include "packer/printable_text.h"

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
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (!component.empty()) {
      NameResult result = check_host_component(component);
      if (result != NameResult::kOk) return result;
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
  if (formed.size() > kMaxStoredNameCharacters) return NameResult::kTooLong;
  *base = std::move(formed);
  return NameResult::kOk;
}

NameResult base_from_text(std::string_view text, std::string* base) {
  if (text.empty() || text.front() != '\\') return NameResult::kBaseNotRooted;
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
  if (base.size() + 1 + rel.size() > kMaxStoredNameCharacters) return NameResult::kTooLong;
  std::string formed(base);
  formed.push_back('/');
  formed.append(rel);
  *stored_name = std::move(formed);
  return NameResult::kOk;
}

}  // namespace packer
