/*
 * Turns the sources the user named into sorted lists of files and, where asked, of links and empty
 * directories, each with its stored name. collect_files examines the sources first, then walks
 * each one whole or visits only the listed paths; visit decides by kind of path, and
 * walk_directory calls visit for what lies below. One Walk goes by reference through them and
 * carries the output, the error and the counts. False stops the run with the error set, while a
 * path passed over returns true. Duplicates and name clashes are dealt with last, once the names
 * are all known.
 */
#include "packer/collect_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>

#include "archive/entry_rules.h"
#include "archive/extension_block.h"
#include "packer/archive_writer.h"
#include "packer/printable_text.h"
#include "packer/stored_name.h"
#include "platform/letter_case.h"

namespace packer {

namespace {

// The state shared by the functions of one run. The settings, the list and the error string belong
// to the caller of collect_files; only the counts and the stack of open directories are the walk's
// own.
struct Walk {
  const CollectSettings& settings;
  std::vector<SourceFile>* files;
  std::string* error;
  CollectCounts counts;
  // The directories being walked, as device and inode, so a followed link that leads back to
  // one of them is not entered again.
  std::vector<std::pair<uint64_t, uint64_t>> open_directories;
};

bool add_file(Walk& walk, const std::string& host_path, const struct stat& st,
              const std::string& base, const std::string& relative, bool through_link) {
  // Compared by device and inode, not by path, so the output file is also recognised through a
  // hard link, a followed link or another spelling of its path.
  if (walk.settings.skip && walk.settings.skip->first == static_cast<uint64_t>(st.st_dev) &&
      walk.settings.skip->second == static_cast<uint64_t>(st.st_ino)) {
    if (walk.settings.warn) {
      walk.settings.warn("skipping " + shown(host_path) + ": it is the output file");
    }
    return true;
  }
  // Tests the size before packing: 2147483647 bytes pass, 2147483648 do not. This is an error and
  // not a skip, so the whole run stops.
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
  file.stamp = walk.settings.stamps ? dos_stamp_by_rule(*walk.settings.stamps, st.st_mtime)
                                    : dos_stamp_from_time(st.st_mtime);
  file.size = static_cast<uint64_t>(st.st_size);
  file.permission_bits = static_cast<uint16_t>(st.st_mode & kEntryPermissionBitsMask);
  file.device = static_cast<uint64_t>(st.st_dev);
  file.inode = static_cast<uint64_t>(st.st_ino);
  file.through_link = through_link;
  file.change_seconds = static_cast<int64_t>(st.st_ctim.tv_sec);
  file.change_nanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
  walk.files->push_back(std::move(file));
  return true;
}

// Declared ahead because visit and walk_directory call each other.
bool walk_directory(Walk& walk, const std::string& host_directory, const struct stat& st,
                    const std::string& base, const std::string& relative);

// A symbolic link kept as a link: its stored name and its text.
bool add_link(Walk& walk, const std::string& host_path, const struct stat& st,
              const std::string& base, const std::string& relative) {
  if (!walk.settings.filter.keeps_file(relative)) return true;
  // One byte more than the link's reported length. readlink cuts a long text without saying so and
  // adds no NUL, so only a result shorter than the buffer is known to be whole: a text of 5
  // characters gets a buffer of 6 and returns 5. A reported size of 0 starts with 1 byte and grows
  // by doubling.
  std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
  for (;;) {
    ssize_t got = readlink(host_path.c_str(), target.data(), target.size());
    if (got < 0) {
      *walk.error =
          "cannot read the symbolic link " + shown(host_path) + ": " + std::strerror(errno);
      return false;
    }
    if (static_cast<size_t>(got) < target.size()) {
      target.resize(static_cast<size_t>(got));
      break;
    }
    target.resize(target.size() * 2);  // the link changed since it was examined
  }
  // A warning and a skip, not an error, so one link that cannot be held does not stop the rest of
  // the tree.
  if (target.empty() || target.size() >= kLinkTargetSize) {
    if (walk.settings.warn) {
      walk.settings.warn("skipping " + shown(host_path) +
                         ": a symbolic link whose text is longer than 255 characters");
    }
    return true;
  }
  SourceLink link;
  NameResult result = form_stored_name(base, relative, &link.stored_name);
  if (result != NameResult::kOk) {
    *walk.error = "cannot store " + shown(host_path) + ": " + describe(result);
    return false;
  }
  // The stub refuses, before it writes anything, a link that leads out of the tree it restores.
  if (!link_target_stays_beneath(target.c_str(),
                                 stored_name_depth(link.stored_name.c_str(), false))) {
    if (walk.settings.warn) {
      walk.settings.warn("skipping " + shown(host_path) + ": a symbolic link to " + shown(target) +
                         ", outside the tree; --follow-links stores what it points to");
    }
    return true;
  }
  link.host_path = host_path;
  link.target = std::move(target);
  walk.settings.links->push_back(std::move(link));
  return true;
}

// One path below a source: a directory is walked, a file stored, anything else passed over.
bool visit(Walk& walk, const std::string& host_path, const std::string& base,
           const std::string& relative) {
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0) {
    *walk.error = "cannot examine " + shown(host_path) + ": " + std::strerror(errno);
    return false;
  }
  const bool followed = S_ISLNK(st.st_mode);
  if (followed) {
    // A link has three ways from here: kept as a link when the caller gave a list for them, merely
    // counted when it gave none, or followed when follow_links is set.
    if (!walk.settings.follow_links && walk.settings.links != nullptr) {
      return add_link(walk, host_path, st, base, relative);
    }
    if (!walk.settings.follow_links) {
      ++walk.counts.links_skipped;
      return true;
    }
    // Overwrites st with what the link points to, so the tests below see a directory or a file.
    // The path, and with it the stored name, remains the link's own.
    if (stat(host_path.c_str(), &st) != 0) {
      if (walk.settings.warn) {
        walk.settings.warn("skipping " + shown(host_path) + ": a symbolic link to nothing (" +
                           std::strerror(errno) + ")");
      }
      return true;
    }
  }
  if (S_ISDIR(st.st_mode)) {
    // A directory turned down here is not entered, so nothing below it reaches the filter.
    if (!walk.settings.filter.keeps_directory(relative)) return true;
    return walk_directory(walk, host_path, st, base, relative);
  }
  if (S_ISREG(st.st_mode)) {
    if (!walk.settings.filter.keeps_file(relative)) return true;
    return add_file(walk, host_path, st, base, relative, followed);
  }
  if (walk.settings.warn)
    walk.settings.warn("skipping " + shown(host_path) + ": not a regular file");
  return true;
}

bool walk_directory(Walk& walk, const std::string& host_directory, const struct stat& st,
                    const std::string& base, const std::string& relative) {
  const std::pair<uint64_t, uint64_t> identity{static_cast<uint64_t>(st.st_dev),
                                               static_cast<uint64_t>(st.st_ino)};
  // Only the directories above this one are looked at. A link a/b that points to a is stopped, or
  // the walk would go a/b/b/b without end; a directory reached through two separate links is
  // walked twice, under two names.
  if (std::find(walk.open_directories.begin(), walk.open_directories.end(), identity) !=
      walk.open_directories.end()) {
    if (walk.settings.warn) {
      walk.settings.warn("skipping " + shown(host_directory) +
                         ": it leads back to a directory it lies in");
    }
    return true;
  }
  DIR* dir = opendir(host_directory.c_str());
  if (dir == nullptr) {
    *walk.error = "cannot read directory " + shown(host_directory) + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call because storing the name in between may set it.
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // Saved before closedir, which may change errno.
  int read_error = errno;
  closedir(dir);
  if (read_error != 0) {
    *walk.error =
        "cannot read directory " + shown(host_directory) + ": " + std::strerror(read_error);
    return false;
  }
  // Tells whether the directory itself has no names in it; one whose contents are all filtered out
  // does not count as empty. A source, whose relative path is empty, is not recorded either.
  if (names.empty() && !relative.empty()) {
    if (walk.settings.directories == nullptr) {
      ++walk.counts.empty_directories;
    } else if (walk.settings.filter.keeps_file(relative)) {
      SourceDirectory directory;
      NameResult result = form_stored_name(base, relative, &directory.stored_name);
      if (result != NameResult::kOk) {
        *walk.error = "cannot store " + shown(host_directory) + ": " + describe(result);
        return false;
      }
      directory.host_path = host_directory;
      directory.permission_bits = static_cast<uint16_t>(st.st_mode & kEntryPermissionBitsMask);
      walk.settings.directories->push_back(std::move(directory));
    }
  }
  // readdir gives names in no fixed order. Sorting them makes the walk, its warnings and the first
  // error met the same on each run.
  std::sort(names.begin(), names.end());

  // Pushed before the children are visited and popped after them, so the list holds exactly the
  // directories above the current path. A failure leaves it unpopped, which does no harm because
  // the run ends there.
  walk.open_directories.push_back(identity);
  for (const std::string& name : names) {
    // The root needs its own case, or the path would begin with two slashes.
    std::string host_path = host_directory == "/" ? "/" + name : host_directory + "/" + name;
    std::string below = relative.empty() ? name : relative + "/" + name;
    if (!visit(walk, host_path, base, below)) return false;
  }
  walk.open_directories.pop_back();
  return true;
}

// The absolute, normal form of a host path, without a trailing slash except for the root.
std::string absolute_host_path(const std::string& path) {
  // Works on the text alone: /a/b/../c/ becomes /a/c, and symbolic links in the path are not
  // resolved.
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

// Every name that a stored name makes in the target: the directories of its relative part, and
// the name itself.
template <typename Each>
void names_made_by(const std::string& stored_name, Each each) {
  // For \B/d\x this passes on \B/d and then \B/d\x. The base is left out because the scan starts
  // at the relative part.
  for (size_t at = relative_part_offset(stored_name.data(), stored_name.size());
       at < stored_name.size(); ++at) {
    if (stored_name[at] == '\\') each(stored_name.substr(0, at));
  }
  each(stored_name);
}

// The extractor matches names without regard to the case of a to z: a link or an empty directory
// whose name is, so folded, another stored name or a directory of one, meets it at one path
// (where a link replaces a file, and a link or an empty directory at a directory's path stops the
// run). One warning for each such name; files among themselves are warned of above.
void warn_of_case_clashes_in_tree(const std::vector<SourceFile>& files,
                                  const CollectSettings& settings) {
  // emplace does not replace an existing key, so a folded name stays with the spelling that came
  // first. The caller must have checked settings.warn, which is called below without a test.
  std::map<std::string, std::string> taken;  // folded -> as stored, the first of each
  for (const SourceFile& file : files) {
    names_made_by(file.stored_name,
                  [&](const std::string& name) { taken.emplace(folded(name), name); });
  }
  auto meet = [&](const std::string& stored_name) {
    names_made_by(stored_name, [&](const std::string& name) {
      auto [it, inserted] = taken.emplace(folded(name), name);
      // Warns only for the full name of the link or directory, not for a directory on the way to
      // it, which would repeat the warning for each thing below. With a file \B/Lib\a, a link
      // \B/lib is reported, while a link \B/lib\x is not.
      if (!inserted && it->second != name && name == stored_name) {
        settings.warn(shown(it->second) + " and " + shown(name) +
                      " differ only in letter case; the extractor takes them as one name");
      }
    });
  };
  if (settings.directories != nullptr) {
    // Directories go first, so the links after them are also compared with the directories' names.
    for (const SourceDirectory& directory : *settings.directories) meet(directory.stored_name);
  }
  if (settings.links != nullptr) {
    for (const SourceLink& link : *settings.links) meet(link.stored_name);
  }
}

// One source as the walk sees it: the directory its names are relative to, the relative part
// of the source itself (empty for a directory, the name for a file), and the base.
struct Source {
  std::string directory;
  std::string relative;
  std::string base;
  struct stat st;
  bool named_link = false;  // the source is a symbolic link, followed as the user named it
};

bool prepare_source(const std::string& given, const CollectSettings& settings, Source* source,
                    std::string* error) {
  // A source itself is followed when it is a symbolic link, as the user named it.
  if (stat(given.c_str(), &source->st) != 0) {
    *error = "cannot examine " + shown(given) + ": " + std::strerror(errno);
    return false;
  }
  struct stat own;
  // stat above has already followed the link, so a second look with lstat is needed to learn that
  // there was one. The answer ends up in the file's through_link.
  source->named_link = lstat(given.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  std::string absolute = absolute_host_path(given);
  source->directory = absolute;
  source->relative.clear();
  if (S_ISREG(source->st.st_mode)) {
    // A file is split into its parent and its own name: /home/a.txt gives /home and a.txt. For
    // /a.txt the slash is at 0 and the parent is the root, which would otherwise come out empty.
    size_t slash = absolute.rfind('/');
    source->directory = slash == 0 ? "/" : absolute.substr(0, slash);
    source->relative = absolute.substr(slash + 1);
  } else if (!S_ISDIR(source->st.st_mode)) {
    *error = shown(given) + " is neither a directory nor a regular file";
    return false;
  }
  // A given base serves for all the sources alike, so files from two of them can get one stored
  // name; collect_files finds that after sorting.
  if (settings.base) {
    source->base = *settings.base;
    return true;
  }
  // The directory's own name: its last component, or nothing for the root.
  const std::string& directory = source->directory;
  // The slash stays with the name: /home/src gives /src. For a file source this is the name of the
  // directory that holds it.
  std::string own_name = directory == "/" ? "/" : directory.substr(directory.rfind('/'));
  NameResult result = base_from_host_directory(own_name, &source->base);
  if (result != NameResult::kOk) {
    *error = "cannot form a base from " + shown(directory) + ": " + describe(result);
    return false;
  }
  return true;
}

// A --files-from path: stored as below the source that holds it most closely.
bool visit_listed(Walk& walk, const std::vector<Source>& sources, const std::string& listed) {
  std::string absolute = absolute_host_path(listed);
  // The longest source directory that holds the path wins. With sources /a and /a/b, the path
  // /a/b/c is held by both and is stored as c below /a/b.
  const Source* holder = nullptr;
  std::string relative;
  for (const Source& source : sources) {
    std::string below;
    if (!source.relative.empty()) {
      std::string file = source.directory == "/" ? "/" + source.relative
                                                 : source.directory + "/" + source.relative;
      // A source that is a file holds no path but its own.
      if (absolute != file) continue;
      below = source.relative;
    } else if (absolute == source.directory) {
      below.clear();
    } else if (source.directory == "/" ? absolute.starts_with("/")
                                       : absolute.starts_with(source.directory + "/")) {
      // Cuts off the directory and its slash. The prefix test above includes the slash, so that
      // /ab is not taken to lie below /a.
      below = absolute.substr(source.directory == "/" ? 1 : source.directory.size() + 1);
    } else {
      continue;
    }
    // Strictly longer, so of two sources with equally long directories the earlier one is kept.
    if (holder == nullptr || source.directory.size() > holder->directory.size()) {
      holder = &source;
      relative = below;
    }
  }
  if (holder == nullptr) {
    *walk.error = shown(listed) + " from --files-from is below no SOURCE";
    return false;
  }
  // The listed path is a source directory itself, so it is followed with stat as a source is;
  // visit would use lstat and could treat it as a link.
  if (relative.empty()) {
    struct stat st;
    if (stat(absolute.c_str(), &st) != 0) {
      *walk.error = "cannot examine " + shown(listed) + ": " + std::strerror(errno);
      return false;
    }
    return walk_directory(walk, absolute, st, holder->base, relative);
  }
  return visit(walk, absolute, holder->base, relative);
}

}  // namespace

bool collect_files(const std::vector<std::string>& sources, const CollectSettings& settings,
                   std::vector<SourceFile>* files, std::string* error, CollectCounts* counts) {
  // The lists are emptied first, so that after the run they hold nothing from an earlier one.
  files->clear();
  if (settings.links != nullptr) settings.links->clear();
  if (settings.directories != nullptr) settings.directories->clear();
  Walk walk{settings, files, error, {}, {}};
  std::vector<Source> prepared(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    // The sources are all examined before the first is walked, so a mistyped one fails before any
    // directory is read.
    if (!prepare_source(sources[i], settings, &prepared[i], error)) return false;
  }
  // With a list, the sources are not walked by themselves; they only say what the listed paths are
  // relative to.
  if (settings.listed) {
    for (const std::string& listed : *settings.listed) {
      if (!visit_listed(walk, prepared, listed)) return false;
    }
  } else {
    for (const Source& source : prepared) {
      // An empty relative part marks a directory. A source that is a file still has to pass the
      // filter, and one that does not is left out without a warning.
      bool ok = source.relative.empty()
                    ? walk_directory(walk, source.directory, source.st, source.base, "")
                : settings.filter.keeps_file(source.relative)
                    ? add_file(walk, absolute_host_path(source.directory + "/" + source.relative),
                               source.st, source.base, source.relative, source.named_link)
                    : true;
      if (!ok) return false;
    }
  }

  // The order of stored names is the order of the result. The host path decides between equal
  // names, which puts repeats of one file side by side for the removal below.
  std::sort(files->begin(), files->end(), [](const SourceFile& a, const SourceFile& b) {
    return a.stored_name != b.stored_name ? a.stored_name < b.stored_name
                                          : a.host_path < b.host_path;
  });
  // A file listed twice, or listed with a directory that holds it, is one entry.
  if (settings.listed) {
    // Both names must agree. Two different files with one stored name stay in the list, so that
    // the check further down can report them.
    files->erase(std::unique(files->begin(), files->end(),
                             [](const SourceFile& a, const SourceFile& b) {
                               return a.stored_name == b.stored_name && a.host_path == b.host_path;
                             }),
                 files->end());
  }
  auto by_name = [](const auto& a, const auto& b) { return a.stored_name < b.stored_name; };
  auto same_name = [](const auto& a, const auto& b) { return a.stored_name == b.stored_name; };
  if (settings.links != nullptr) {
    std::vector<SourceLink>& links = *settings.links;
    std::sort(links.begin(), links.end(), by_name);
    // unique compares neighbours only and relies on the sort just before it.
    links.erase(std::unique(links.begin(), links.end(), same_name), links.end());
    // A link whose path passes through another stored link (named through a link on the way, as
    // --files-from can) would be refused by the stub; the rest of the tree restores without it.
    std::vector<std::string> names;
    // Copied beforehand because the loop below moves links out of the list, and a warning may name
    // a link that has already been moved.
    std::vector<std::string> host_paths;
    for (const SourceLink& link : links) {
      names.push_back(link.stored_name);
      host_paths.push_back(link.host_path);
    }
    const std::vector<size_t> beneath = links_beneath_links(names, true);
    std::vector<SourceLink> kept;
    for (size_t i = 0; i < links.size(); ++i) {
      // beneath[i] is the index of the link that link i passes through, or the marker for none.
      if (beneath[i] == kNotBeneathLink) {
        kept.push_back(std::move(links[i]));
      } else if (settings.warn) {
        settings.warn("skipping " + shown(host_paths[i]) +
                      ": a symbolic link whose path passes through the symbolic link " +
                      shown(host_paths[beneath[i]]) +
                      ", and the extractor makes no link through another");
      }
    }
    links = std::move(kept);
  }
  if (settings.directories != nullptr) {
    std::vector<SourceDirectory>& directories = *settings.directories;
    std::sort(directories.begin(), directories.end(), by_name);
    directories.erase(std::unique(directories.begin(), directories.end(), same_name),
                      directories.end());
  }
  // Points into the files list, which must not grow or be reordered from here on.
  std::map<std::string, const SourceFile*> by_folded_name;
  for (size_t i = 0; i < files->size(); ++i) {
    const SourceFile& file = (*files)[i];
    // The list is sorted, so equal names are neighbours and one look back finds them. This stops
    // the run, unlike names that differ only in case.
    if (i > 0 && (*files)[i - 1].stored_name == file.stored_name) {
      *error = shown((*files)[i - 1].host_path) + " and " + shown(file.host_path) +
               " would both be stored as " + shown(file.stored_name);
      return false;
    }
    // The first file with a folded name stays in the map, so \B/A, \B/a and a further spelling are
    // each compared with the first.
    auto [it, inserted] = by_folded_name.emplace(folded(file.stored_name), &file);
    if (!inserted && settings.warn) {
      settings.warn(shown(it->second->stored_name) + " and " + shown(file.stored_name) +
                    " differ only in letter case; the extractor restores them into one file");
    }
  }
  if (settings.warn) warn_of_case_clashes_in_tree(*files, settings);
  if (settings.warn) {
    // Counted only when links are neither followed nor collected, so this is 0 whenever the caller
    // asked for either.
    const uint64_t links = walk.counts.links_skipped;
    if (links > 0) {
      settings.warn("skipped " + std::to_string(links) +
                    (links == 1 ? " symbolic link" : " symbolic links") +
                    "; --follow-links stores what they point to");
    }
    // Also 0 when the caller collects directories, since the count rises only without a list for
    // them.
    const uint64_t empty = walk.counts.empty_directories;
    if (empty > 0) {
      settings.warn(std::to_string(empty) +
                    (empty == 1 ? " empty directory is" : " empty directories are") +
                    " not stored: the archive holds files, not directories");
    }
  }
  if (counts != nullptr) *counts = walk.counts;
  return true;
}

std::string flat_name_clashes(const std::vector<SourceFile>& files) {
  std::map<std::string, const SourceFile*> by_flat_name;
  size_t clashes = 0;
  const SourceFile* first = nullptr;
  const SourceFile* second = nullptr;
  for (const SourceFile& file : files) {
    const std::string& name = file.stored_name;
    size_t cut = name.rfind('\\');
    size_t slash = name.find('/');
    // Takes whichever separator comes last. In \B/d\x it is the second backslash, leaving x; in
    // \B/x the only backslash lies before the slash, so the slash is used and the base does not
    // become part of the name.
    if (cut == std::string::npos || cut < slash) cut = slash;
    auto [it, inserted] = by_flat_name.emplace(folded(name.substr(cut + 1)), &file);
    if (inserted) continue;
    // Counts the files that meet an earlier name, not the names: three files called x make 2
    // clashes. Only the first such pair is kept, as the example in the message.
    ++clashes;
    if (first == nullptr) {
      first = it->second;
      second = &file;
    }
  }
  if (clashes == 0) return "";
  return "without the D option, " + std::to_string(clashes) +
         (clashes == 1 ? " file would overwrite another" : " files would overwrite others") +
         " of the same name on restore (such as " + shown(first->stored_name) + " and " +
         shown(second->stored_name) +
         "); store D (the default when --options is not given) to keep the tree";
}

}  // namespace packer
