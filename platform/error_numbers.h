// The host system's error numbers and handle type, shared by every unit of the platform.
#pragma once

#include <cstdint>

using APIRET = uint16_t;  // 0, or a host error number
using HFILE = uint16_t;

// Host error numbers, translated from POSIX errors in one place (host_error in host.h).
inline constexpr APIRET kErrorFileNotFound = 2;
inline constexpr APIRET kErrorPathNotFound = 3;
inline constexpr APIRET kErrorTooManyOpenFiles = 4;  // no handle number left (fd above 0xFFFF)
inline constexpr APIRET kErrorAccessDenied = 5;
inline constexpr APIRET kErrorInvalidHandle = 6;
inline constexpr APIRET kErrorNotEnoughMemory = 8;
inline constexpr APIRET kErrorInvalidDrive = 15;
inline constexpr APIRET kErrorWriteProtect = 19;
inline constexpr APIRET kErrorNotSameDevice = 17;  // the path is on another file system
inline constexpr APIRET kErrorGenFailure = 31;
inline constexpr APIRET kErrorSharingViolation = 32;
inline constexpr APIRET kErrorNotSupported = 50;  // e.g. a file system without unnamed files
inline constexpr APIRET kErrorInvalidParameter = 87;
inline constexpr APIRET kErrorBufferOverflow = 111;
inline constexpr APIRET kErrorDiskFull = 112;
inline constexpr APIRET kErrorFilenameExceedRange = 206;
// A symbolic link stands on the way of a walk that may follow none (write_root.h).
inline constexpr APIRET kErrorLinkOnTheWay = 1921;
