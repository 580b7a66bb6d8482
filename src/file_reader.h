#pragma once

#include <cstddef>
#include <string>

#include "error.h"

// No certificate material comes near this size; anything larger is a wrong
// path (a device, a log, a disk image) and is refused before it fills memory.
inline constexpr std::size_t kMaxInputFileSize = 64u << 20;

// Which files a read takes: any that can be read (a pipe, a device), or
// regular files only, for runs that must never wait on a file no one writes.
enum class FileKinds { readable, regularOnly };

// Reads the whole file at `path` into `contents`. Refuses directories and
// files larger than `limit`; reading stops one byte past the limit, so an
// endless source such as /dev/zero ends at once. With regularOnly, the file
// is opened without waiting for a writer and anything else is refused.
Error readFile(const std::string& path, std::string& contents, std::size_t limit = kMaxInputFileSize,
               FileKinds kinds = FileKinds::readable);
