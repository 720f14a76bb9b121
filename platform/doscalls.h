// The host system's file, directory, drive and volume services, as the extractor calls them.
//
// The extractor was written for a DOS-style host: drive letters, backslash paths, a current
// directory per drive, numbered error codes, file stamps as DOS date and time words and volume
// labels. This layer provides those services over POSIX. Paths handed to these calls are in DOS
// form (C:\DIR\FILE, \DIR, DIR/SUB, D:NAME); the drive table of startup.h maps each drive letter
// to a host directory, and no path can name a host file outside its drive's root.
//
// Every call returns 0 on success or a host error number (the kError* constants). Handles are
// small integers. None of the calls prints anything.
#pragma once

#include <cstdint>

#include "platform/error_numbers.h"

// DosOpen open flags: what to do when the file exists (low nibble) and when it does not.
inline constexpr uint16_t kOpenIfExists = 0x0001;     // open it
inline constexpr uint16_t kReplaceIfExists = 0x0002;  // truncate it
inline constexpr uint16_t kCreateIfNew = 0x0010;      // create it (else: fail)
// DosOpen open mode: access (bits 0-2), sharing (bits 4-6), media errors as codes (bit 13).
inline constexpr uint16_t kAccessReadOnly = 0x0000;
inline constexpr uint16_t kAccessReadWrite = 0x0002;
inline constexpr uint16_t kShareDenyRead = 0x0030;
inline constexpr uint16_t kShareDenyNone = 0x0040;
// Locality of reference (bits 8-10): mainly sequential. The platform then moves the handle's
// data in large blocks: a read-only handle reads ahead, a handle open for writing gathers its
// writes (DosBufReset writes them out). The calls' results stay as they would be without.
inline constexpr uint16_t kLocalitySequential = 0x0100;
inline constexpr uint16_t kFailOnError = 0x2000;

// What DosOpen did, in *action.
inline constexpr uint16_t kActionExisted = 1;
inline constexpr uint16_t kActionCreated = 2;
inline constexpr uint16_t kActionReplaced = 3;

// DosChgFilePtr methods.
inline constexpr uint16_t kSeekFromStart = 0;
inline constexpr uint16_t kSeekFromCurrent = 1;
inline constexpr uint16_t kSeekFromEnd = 2;

// The level-1 file information record: dates and times as DOS words (date: bits 0-4 day,
// 5-8 month, 9-15 years since 1980; time: bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours),
// then sizes and attributes. On the host system it is 22 bytes; kFileStatusSize is what
// DosSetFileInfo is told.
struct FILESTATUS {
  uint16_t creation_date;  // checked, otherwise ignored: POSIX keeps no creation time
  uint16_t creation_time;
  uint16_t last_access_date;  // the file's access time; 0 and 0 leave it as it is
  uint16_t last_access_time;
  uint16_t last_write_date;  // the file's modification time; 0 and 0 leave it as it is
  uint16_t last_write_time;
  uint32_t file_size;       // not applied: the write made the size
  uint32_t allocated_size;  // not applied
  uint16_t attributes;      // not applied
};
inline constexpr uint16_t kFileStatusSize = 22;
inline constexpr uint16_t kFileInfoLevelStandard = 1;
inline constexpr uint16_t kFsInfoLevelVolumeLabel = 2;

// Opens a file. The archive: kOpenIfExists with kAccessReadOnly (an existing file, never
// created). An output file: kCreateIfNew | kReplaceIfExists with kAccessReadWrite (created, or
// replaced; a symbolic link or a directory at the path is refused with kErrorAccessDenied): a new,
// unnamed file in the path's directory, which DosClose names, replacing what stood there (a
// replaced file's permission bits pass on). Beneath the write root the path is resolved from the
// root's descriptor (platform_set_write_root).
// Sharing modes are accepted and not enforced. *action tells what happened (1 existed,
// 2 created, 3 replaced).
APIRET DosOpen(const char* path, HFILE* handle, uint16_t* action, uint32_t size,
               uint16_t attributes, uint16_t open_flags, uint16_t open_mode, uint32_t reserved);
// Reads up to count bytes; *bytes_read is less than count only at the end of the file.
APIRET DosRead(HFILE handle, void* buffer, uint16_t count, uint16_t* bytes_read);
// Reads up to count bytes at offset from the file's start, without moving its position and
// without its read-ahead, so that several threads may read one handle at their own offsets;
// *bytes_read is less than count only at the end of the file. Asks the hook as DosCall::kRead.
APIRET DosReadAt(HFILE handle, uint32_t offset, void* buffer, uint16_t count, uint16_t* bytes_read);
// Writes count bytes; *bytes_written is less than count only when the device takes no more.
APIRET DosWrite(HFILE handle, const void* buffer, uint16_t count, uint16_t* bytes_written);
// Moves the file position by distance from the start, the current position or the end.
APIRET DosChgFilePtr(HFILE handle, int32_t distance, uint16_t method, uint32_t* new_position);
// Writes out what the platform gathered for the handle (see kLocalitySequential), whose later
// writes then go out as they come; 0 at once for a handle that gathers nothing. A host that
// takes no more gives kErrorDiskFull.
APIRET DosBufReset(HFILE handle);
// Closes a file; an output file gets its name here (failing with the host's error, the file then
// discarded and what stood at its name kept).
APIRET DosClose(HFILE handle);
// Level 1: sets the stamps from a FILESTATUS (size kFileStatusSize). A date or time word that
// names no real moment gives kErrorInvalidParameter.
APIRET DosSetFileInfo(HFILE handle, uint16_t level, const FILESTATUS* info, uint16_t size);
// Gives an open file the permission bits rwxrwxrwx (bits above the nine are ignored, so never
// set-user-ID, set-group-ID or sticky) less the process's umask as start-up found it. For an
// output file this replaces the bits that DosOpen gave it.
APIRET DosSetFilePermissions(HFILE handle, uint16_t permission_bits);
// Makes a symbolic link at path whose text is target (taken as it stands; the caller judges it).
// What stands at path is judged as for an output file, never followed: nothing, or a file or a
// symbolic link, which the new link replaces by a rename (so nothing is written through the old
// one); a directory is refused with kErrorAccessDenied. Beneath the write root no symbolic link
// on the way to path is followed: one there gives kErrorLinkOnTheWay, and a missing directory
// kErrorPathNotFound. A directory of path that lies nearer the root on the disk than its name
// says is refused with kErrorAccessDenied too, so that the ".." steps the caller allowed for the
// name's depth never lead out of the root.
APIRET DosMakeSymbolicLink(const char* path, const char* target);
// Makes the directory at path and gives it the permission bits rwxrwxrwx less the umask, as
// DosSetFilePermissions does; an existing directory there only takes the bits. Anything else
// there is refused with kErrorAccessDenied.
APIRET DosMakeDirectoryWithBits(const char* path, uint16_t permission_bits);
// The offset from UTC (seconds east) of the dates that DosSetFileInfo is given from now on: the
// stored dates of a file made by wq4zip are the UTC instant shifted by one fixed offset. Until
// this is called, dates are local time.
void DosSetStampOffset(int32_t seconds_east);
// Creates one directory (beneath the write root: resolved from the root's descriptor).
APIRET DosMkDir(const char* path, uint32_t reserved);
// Changes the current directory of the drive the path names (the current drive when it names
// none) to an existing directory.
APIRET DosChDir(const char* path, uint32_t reserved);
// The current directory of a drive (0: the current drive, 1: A, ...), without drive and
// without leading backslash, empty at the root. *length is the room in buffer, NUL included;
// when it is too small the answer is kErrorBufferOverflow with an empty buffer, and *length is
// set to the room that the answer needs. A drive whose current directory is unknown (the host's
// working directory could not be read) answers kErrorPathNotFound with an empty buffer.
APIRET DosQCurDir(uint16_t drive, char* buffer, uint16_t* length);
// The current drive (1 = A) and the map of drives (bit 0 = A).
APIRET DosQCurDisk(uint16_t* drive, uint32_t* drive_map);
// Level 2: sets the volume label of a drive (1 = A, 0 the current drive) from a record of one
// length byte, the label's characters and a NUL, of at most size bytes. The label ends at the
// first NUL, at the length byte's count or at the end of the record, whichever comes first. An
// empty label removes the label.
APIRET DosSetFSInfo(uint16_t drive, uint16_t level, const uint8_t* buffer, uint16_t size);
// 0 under DOS in real mode, 1 in protected mode; this platform is always protected mode.
APIRET DosGetMachineMode(uint8_t* mode);
// Ends the program: every output file still open is named (as it stands, without further
// stamps), the write root is closed, standard output is flushed, and the host keeps the low
// 8 bits of status.
[[noreturn]] void DosExit(uint32_t status);

// Not calls of the host system, but of this platform:
// Sets the write root, the directory beneath which every directory and file that the run creates
// is resolved from a directory descriptor (write_root.h): no symbolic link, ".." or rename then
// leads a write outside it. Returns 0, or the error that every call beneath it will answer.
APIRET platform_set_write_root(const char* dos_directory);
// Closes an output file without naming it: its data are dropped, what stood at its name stays.
void platform_discard_output(HFILE handle);
// Whether anything (a file, a link, a directory) stands at an output path, found as DosOpen finds
// an output file's name (beneath the write root, names compared with a to z folded). A path whose
// directory is missing is free; so is one that cannot be looked at, whose open then reports why.
[[nodiscard]] bool platform_output_path_taken(const char* dos_path);

// Test seam. When a hook is installed, each of the calls above asks it first: a nonzero answer
// makes the call fail with that number without doing anything (DosRead and DosWrite report 0
// bytes moved); for DosRead and DosWrite the hook may also lower *count, which makes the
// transfer short (as at the end of a file or on a full device). count is null for the other
// calls. The product never installs a hook.
enum class DosCall : uint8_t {
  kOpen,
  kRead,
  kWrite,
  kChgFilePtr,
  kClose,
  kSetFileInfo,
  kSetFilePermissions,
  kMkDir,
  kChDir,
  kQCurDir,
  kQCurDisk,
  kSetFSInfo,
  kBufReset,
  kMakeSymbolicLink,
  kMakeDirectoryWithBits,
};
using DosFaultHook = APIRET (*)(DosCall call, uint16_t* count);
void set_dos_fault_hook(DosFaultHook hook);
namespace platform {
// What the hook says about a call of this platform's own (spools.h); 0 to go ahead.
APIRET ask_dos_hook(DosCall call, uint16_t* count);
}  // namespace platform
