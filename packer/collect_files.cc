#include "packer/collect_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>

#include "packer/archive_writer.h"
#include "packer/printable_text.h"
#include "packer/stored_name.h"
#include "platform/letter_case.h"

namespace packer {

namespace {

struct Walk {
  const CollectSettings& settings;
  std::vector<SourceFile>* files;
  std::string* error;
};

bool add_file(Walk& walk, const std::string& host_path, const struct stat& st,
              const std::string& base, const std::string& relative) {
  if (walk.settings.skip && walk.settings.skip->first == static_cast<uint64_t>(st.st_dev) &&
      walk.settings.skip->second == static_cast<uint64_t>(st.st_ino)) {
    if (walk.settings.warn) {
      walk.settings.warn("skipping " + shown(host_path) + ": it is the output file");
    }
    return true;
  }
  if (static_cast<uint64_t>(st.st_size) >= kFileLimit) {
    *walk.error = shown(host_path) + " is 2 GiB or larger, more than an entry can hold";
    return false;
  }
  SourceFile file;
  NameResult result = form_stored_name(base, relative, &file.stored_name);
  if (result != NameResult::kOk) {
    *walk.error = "cannot store " + shown(host_path) + ": " + describe(result);
    return false;
  }
  file.host_path = host_path;
  file.stamp = dos_stamp_from_time(st.st_mtime);
  file.size = static_cast<uint64_t>(st.st_size);
  file.permission_bits = static_cast<uint16_t>(st.st_mode & kEntryPermissionBitsMask);
  walk.files->push_back(std::move(file));
  return true;
}

bool walk_directory(Walk& walk, const std::string& host_directory, const std::string& base,
                    const std::string& relative) {
  DIR* dir = opendir(host_directory.c_str());
  if (dir == nullptr) {
    *walk.error = "cannot read directory " + shown(host_directory) + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int read_error = errno;
  closedir(dir);
  if (read_error != 0) {
    *walk.error =
        "cannot read directory " + shown(host_directory) + ": " + std::strerror(read_error);
    return false;
  }
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    std::string host_path = host_directory == "/" ? "/" + name : host_directory + "/" + name;
    std::string below = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (lstat(host_path.c_str(), &st) != 0) {
      *walk.error = "cannot examine " + shown(host_path) + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!walk_directory(walk, host_path, base, below)) return false;
    } else if (S_ISREG(st.st_mode)) {
      if (!add_file(walk, host_path, st, base, below)) return false;
    } else if (walk.settings.warn) {
      const char* kind = S_ISLNK(st.st_mode) ? "a symbolic link" : "not a regular file";
      walk.settings.warn("skipping " + shown(host_path) + ": " + kind);
    }
  }
  return true;
}

// The absolute, normal form of a host path, without a trailing slash except for the root.
std::string absolute_host_path(const std::string& path) {
  std::error_code ignored;
  std::string formed = std::filesystem::absolute(path, ignored).lexically_normal().string();
  while (formed.size() > 1 && formed.back() == '/') formed.pop_back();
  return formed;
}

// Letters a to z folded to A to Z, as the extractor's file system compares names.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    c = fold_letter(c);
  }
  return out;
}

}  // namespace

bool collect_files(const std::vector<std::string>& sources, const CollectSettings& settings,
                   std::vector<SourceFile>* files, std::string* error) {
  files->clear();
  Walk walk{settings, files, error};
  for (const std::string& source : sources) {
    // A source itself is followed when it is a symbolic link, as the user named it.
    struct stat st;
    if (stat(source.c_str(), &st) != 0) {
      *error = "cannot examine " + shown(source) + ": " + std::strerror(errno);
      return false;
    }
    std::string absolute = absolute_host_path(source);
    std::string directory = absolute;
    std::string relative;
    if (S_ISREG(st.st_mode)) {
      size_t slash = absolute.rfind('/');
      directory = slash == 0 ? "/" : absolute.substr(0, slash);
      relative = absolute.substr(slash + 1);
    } else if (!S_ISDIR(st.st_mode)) {
      *error = shown(source) + " is neither a directory nor a regular file";
      return false;
    }
    std::string base;
    if (settings.base) {
      base = *settings.base;
    } else {
      NameResult result = base_from_host_directory(directory, &base);
      if (result != NameResult::kOk) {
        *error = "cannot form a base from " + shown(directory) + ": " + describe(result);
        return false;
      }
    }
    bool ok = S_ISREG(st.st_mode) ? add_file(walk, absolute, st, base, relative)
                                  : walk_directory(walk, directory, base, relative);
    if (!ok) return false;
  }

  std::sort(files->begin(), files->end(),
            [](const SourceFile& a, const SourceFile& b) { return a.stored_name < b.stored_name; });
  std::map<std::string, const SourceFile*> by_folded_name;
  for (size_t i = 0; i < files->size(); ++i) {
    const SourceFile& file = (*files)[i];
    if (i > 0 && (*files)[i - 1].stored_name == file.stored_name) {
      *error = shown((*files)[i - 1].host_path) + " and " + shown(file.host_path) +
               " would both be stored as " + shown(file.stored_name);
      return false;
    }
    auto [it, inserted] = by_folded_name.emplace(folded(file.stored_name), &file);
    if (!inserted && settings.warn) {
      settings.warn(shown(it->second->stored_name) + " and " + shown(file.stored_name) +
                    " differ only in letter case; the extractor restores them into one file");
    }
  }
  return true;
}

}  // namespace packer
