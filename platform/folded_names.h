// Names found without regard to the case of a to z: the one comparison, the scan of a directory,
// and an index of a directory's names that answers without reading the directory again.
//
// The rule, wherever a name is looked up: an entry of that exact spelling is used; otherwise the
// first entry in byte order whose name equals it with a to z folded; otherwise the name as
// written. Each directory that the run writes in is read once (one pass over its entries) into an
// index, which the run keeps up to date with the names it creates there, so a lookup costs the
// same in a directory of ten names as in one of a hundred thousand.
//
// Notes on the index:
// - Memory comes from the host in anonymous mappings, kept within kIndexBudget bytes for all the
//   indexes together: at most kIndexedDirectories directories are indexed at once (the ones used
//   last), and one whose names do not fit has no index (its lookups read the directory, as
//   without one). Every mapping goes back to the host when the write root is cleared.
// - An index can only fall behind the disk when another process changes the directory meanwhile.
//   What it says is there is checked on the disk before it is used (see the callers in
//   write_root.cc), and a name it no longer finds there sends the lookup to the disk; a name it
//   says is absent is created without following anything at it, so one that appeared meanwhile
//   is replaced or refused as it would be without the index. A name that another process adds
//   meanwhile in another case is not seen (as a scan does not see one added just after it).
// - Used by the thread that places names (the main thread), not by several at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Whether two names of n bytes are equal with a to z folded.
[[nodiscard]] bool equal_folded(const char* a, const char* b, size_t n);
// Whether a name holds one of a to z or A to Z: only then can folding match another name.
[[nodiscard]] bool has_ascii_letter(const char* name, size_t n);

// Reads the directory open for reading at listing (the descriptor is closed) and spells name
// (n bytes) as the first entry in byte order that equals it with a to z folded. False, and
// spelled untouched, when there is none or the directory cannot be read. spelled has room for n.
bool scan_for_folded(int listing, const char* name, size_t n, char* spelled);

// What an index says about a name.
enum class IndexAnswer : uint8_t {
  kNotIndexed,  // the directory has no index: look on the disk
  kAbsent,      // no entry equals the name, exactly or folded
  kExact,       // an entry has exactly this spelling
  kFolded,      // no exact entry; the first folded match is spelled out
  kVariants,    // the first folded match is spelled out, and other spellings of the name are
                // there too, this exact one perhaps among them: look for it on the disk first
};

// Indexes a few directories at a time, each known by a key (its path beneath the write root, as
// spelled there; at most kIndexKeySize bytes with the NUL).
inline constexpr size_t kIndexedDirectories = 4;
inline constexpr size_t kIndexBudget = 6 * 1024 * 1024;
inline constexpr size_t kIndexKeySize = 4096;

// Looks name (n bytes) up in the index of key; for kFolded the match is copied to spelled.
[[nodiscard]] IndexAnswer index_lookup(const char* key, const char* name, size_t n, char* spelled);
// Builds the index of key from the directory open for reading at listing (the descriptor is
// closed), replacing an index of key that there was. False when the directory cannot be read or
// its names do not fit: key then has no index.
bool index_build(const char* key, int listing);
// Starts the index of key with no names: a directory that the run has just made.
void index_start_empty(const char* key);
// Adds a name that the run creates in the directory of key (nothing when it has no index).
void index_add(const char* key, const char* name, size_t n);
// Forgets the index of key (what it said proved wrong), or every index, giving back the memory.
void index_forget(const char* key);
void index_forget_all();

}  // namespace platform
