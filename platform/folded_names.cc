// Folded comparison, the directory scan and the index of a directory's folded names.
//
// Layout of an index: a table of kTableReserve / 4 slots at most, each 0 (free) or 1 + the offset
// of a record in the names area; open addressing with linear probing, the table at most half
// full. A record is the 32-bit hash of the folded name, a 16-bit length with kVariantsBit set when
// several names on disk fold to it, then the name's bytes: the first in byte order of them.
#include "platform/folded_names.h"

#include <errno.h>

#include <cstring>

#include "platform/host.h"
#include "platform/letter_case.h"

namespace platform {
namespace {

// Address space reserved for one index: a table of 512 Ki slots (256 Ki names) and 4 MiB of
// names. Only what is written takes memory, and kIndexBudget bounds that for all indexes.
constexpr size_t kTableReserve = 2 * 1024 * 1024;
constexpr size_t kNamesReserve = 4 * 1024 * 1024;
constexpr uint32_t kFirstCapacity = 1024;  // slots of a new table
constexpr size_t kRecordHeader = 6;        // hash (4), length and flag (2)
constexpr uint16_t kVariantsBit = 0x8000;
constexpr uint16_t kLengthBits = 0x7FFF;
// A released index whose memory was larger than this gives its mappings back to the host; a
// smaller one keeps them for the next directory.
constexpr size_t kKeptBytes = 64 * 1024;

struct Index {
  bool used;           // holds the index of key
  bool mapped;         // table and names are mapped
  uint32_t* table;     // capacity slots
  uint8_t* names;      // records, names_used bytes of them
  uint32_t capacity;   // slots in use of the table's room (a power of two)
  uint32_t count;      // records
  size_t names_used;   // bytes of records
  uint64_t last_used;  // tick of the last lookup, for choosing which index gives way
  char key[kIndexKeySize];
};

Index indexes[kIndexedDirectories];
uint64_t ticks = 0;

uint32_t folded_hash(const char* name, size_t n) {
  uint32_t hash = 2166136261u;  // 32-bit FNV-1a over the folded bytes
  for (size_t i = 0; i < n; ++i) {
    hash ^= static_cast<uint8_t>(fold_letter(name[i]));
    hash *= 16777619u;
  }
  return hash;
}

size_t memory_of(const Index& index) {
  return index.mapped ? index.capacity * sizeof(uint32_t) + index.names_used : 0;
}

size_t memory_of_all() {
  size_t total = 0;
  for (const Index& index : indexes) total += memory_of(index);
  return total;
}

void unmap(Index& index) {
  if (!index.mapped) return;
  host.unmap_memory(index.table, kTableReserve);
  host.unmap_memory(index.names, kNamesReserve);
  index.mapped = false;
  index.table = nullptr;
  index.names = nullptr;
}

void release(Index& index) {
  if (memory_of(index) > kKeptBytes) unmap(index);
  index.used = false;
  index.count = 0;
  index.names_used = 0;
}

// Makes index an empty index of key; false when the host gives no memory.
bool start(Index& index, const char* key) {
  release(index);
  const size_t key_length = strlen(key);
  if (key_length + 1 > sizeof index.key) return false;
  if (!index.mapped) {
    void* table = host.map_memory(kTableReserve);
    void* names = table == nullptr ? nullptr : host.map_memory(kNamesReserve);
    if (names == nullptr) {
      if (table != nullptr) host.unmap_memory(table, kTableReserve);
      return false;
    }
    index.table = static_cast<uint32_t*>(table);
    index.names = static_cast<uint8_t*>(names);
    index.mapped = true;
  } else {
    memset(index.table, 0, index.capacity * sizeof(uint32_t));
  }
  index.capacity = kFirstCapacity;
  memcpy(index.key, key, key_length + 1);
  index.used = true;
  index.last_used = ++ticks;
  return true;
}

struct Record {
  uint32_t hash;
  uint16_t length;  // with kVariantsBit
  const uint8_t* bytes;
};

Record record_at(const Index& index, uint32_t offset) {
  Record r;
  memcpy(&r.hash, index.names + offset, sizeof r.hash);
  memcpy(&r.length, index.names + offset + 4, sizeof r.length);
  r.bytes = index.names + offset + kRecordHeader;
  return r;
}

// The table slot that holds name, or the free slot where it would go.
uint32_t probe(const Index& index, uint32_t hash, const char* name, size_t n) {
  const uint32_t mask = index.capacity - 1;
  for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
    const uint32_t entry = index.table[at];
    if (entry == 0) return at;
    const Record r = record_at(index, entry - 1);
    if (r.hash == hash && (r.length & kLengthBits) == n &&
        equal_folded(reinterpret_cast<const char*>(r.bytes), name, n)) {
      return at;
    }
  }
}

// Room for `more` bytes of memory in this index: others give way (the least recently used first)
// until the budget holds it. False when it cannot.
bool make_room(const Index& index, size_t more) {
  while (memory_of_all() + more > kIndexBudget) {
    Index* oldest = nullptr;
    for (Index& other : indexes) {
      if (&other == &index || !other.mapped) continue;
      if (oldest == nullptr || other.last_used < oldest->last_used) oldest = &other;
    }
    if (oldest == nullptr) return false;
    oldest->used = false;
    unmap(*oldest);
  }
  return true;
}

// Doubles the table and places every record again.
bool grow(Index& index) {
  const uint32_t capacity = index.capacity * 2;
  if (capacity * sizeof(uint32_t) > kTableReserve) return false;
  if (!make_room(index, index.capacity * sizeof(uint32_t))) return false;
  index.capacity = capacity;
  memset(index.table, 0, capacity * sizeof(uint32_t));
  for (size_t offset = 0; offset < index.names_used;) {
    const Record r = record_at(index, static_cast<uint32_t>(offset));
    const size_t n = r.length & kLengthBits;
    const uint32_t at = probe(index, r.hash, reinterpret_cast<const char*>(r.bytes), n);
    index.table[at] = static_cast<uint32_t>(offset) + 1;
    offset += kRecordHeader + n;
  }
  return true;
}

// Adds a name; of two that fold alike the record keeps the first in byte order. False when it
// does not fit.
bool insert(Index& index, const char* name, size_t n) {
  const uint32_t hash = folded_hash(name, n);
  uint32_t at = probe(index, hash, name, n);
  if (index.table[at] != 0) {
    const uint32_t offset = index.table[at] - 1;
    uint8_t* bytes = index.names + offset + kRecordHeader;
    if (memcmp(bytes, name, n) == 0) return true;
    if (memcmp(name, bytes, n) < 0) memcpy(bytes, name, n);
    uint16_t length = 0;
    memcpy(&length, index.names + offset + 4, sizeof length);
    length |= kVariantsBit;
    memcpy(index.names + offset + 4, &length, sizeof length);
    return true;
  }
  if ((index.count + 1) * 2 > index.capacity) {
    if (!grow(index)) return false;
    at = probe(index, hash, name, n);
  }
  const size_t size = kRecordHeader + n;
  if (index.names_used + size > kNamesReserve || !make_room(index, size)) return false;
  const uint16_t length = static_cast<uint16_t>(n);
  uint8_t* record = index.names + index.names_used;
  memcpy(record, &hash, sizeof hash);
  memcpy(record + 4, &length, sizeof length);
  memcpy(record + kRecordHeader, name, n);
  index.table[at] = static_cast<uint32_t>(index.names_used) + 1;
  index.names_used += size;
  ++index.count;
  return true;
}

Index* find(const char* key) {
  for (Index& index : indexes) {
    if (index.used && strcmp(index.key, key) == 0) return &index;
  }
  return nullptr;
}

// The index for key: its own, else a free one, else the one used longest ago.
Index& slot_for(const char* key) {
  if (Index* own = find(key)) return *own;
  Index* choice = &indexes[0];
  for (Index& index : indexes) {
    if (!index.used) return index;
    if (index.last_used < choice->last_used) choice = &index;
  }
  return *choice;
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

bool equal_folded(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (fold_letter(a[i]) != fold_letter(b[i])) return false;
  }
  return true;
}

bool has_ascii_letter(const char* name, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

bool scan_for_folded(int listing, const char* name, size_t n, char* spelled) {
  DIR* entries = host.fdopendir(listing);
  if (entries == nullptr) {
    host.close(listing);
    return false;
  }
  bool found = false;
  // Every candidate equals the name up to folding, and so does the best one kept in spelled,
  // which is why comparing against it still finds every match.
  while (const struct dirent* entry = host.readdir(entries)) {
    const char* candidate = entry->d_name;
    if (strlen(candidate) != n || !equal_folded(candidate, name, n)) continue;
    if (!found || memcmp(candidate, spelled, n) < 0) {
      memcpy(spelled, candidate, n);
      found = true;
    }
  }
  host.closedir(entries);  // closes listing too
  return found;
}

IndexAnswer index_lookup(const char* key, const char* name, size_t n, char* spelled) {
  Index* index = find(key);
  if (index == nullptr) return IndexAnswer::kNotIndexed;
  index->last_used = ++ticks;
  const uint32_t at = probe(*index, folded_hash(name, n), name, n);
  if (index->table[at] == 0) return IndexAnswer::kAbsent;
  const Record r = record_at(*index, index->table[at] - 1);
  if (memcmp(r.bytes, name, n) == 0) return IndexAnswer::kExact;
  memcpy(spelled, r.bytes, n);
  return (r.length & kVariantsBit) ? IndexAnswer::kVariants : IndexAnswer::kFolded;
}

bool index_build(const char* key, int listing) {
  Index& index = slot_for(key);
  DIR* entries = host.fdopendir(listing);
  if (entries == nullptr) {
    host.close(listing);
    index_forget(key);
    return false;
  }
  bool whole = start(index, key);
  while (whole) {
    errno = 0;
    const struct dirent* entry = host.readdir(entries);
    if (entry == nullptr) {
      whole = errno == 0;  // the end, or a directory that could not be read to it
      break;
    }
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    whole = insert(index, entry->d_name, strlen(entry->d_name));
  }
  host.closedir(entries);  // closes listing too
  if (!whole) release(index);
  return whole;
}

void index_start_empty(const char* key) { (void)start(slot_for(key), key); }

void index_add(const char* key, const char* name, size_t n) {
  Index* index = find(key);
  if (index != nullptr && !insert(*index, name, n)) release(*index);
}

void index_forget(const char* key) {
  if (Index* index = find(key)) release(*index);
}

void index_forget_all() {
  for (Index& index : indexes) {
    index.used = false;
    unmap(index);
    index.count = 0;
    index.names_used = 0;
  }
}

}  // namespace platform
