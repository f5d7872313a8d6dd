#pragma once

#include <sys/types.h>

namespace rostavel::fs {

// True when some process whose /proc/<pid>/fd the caller may read holds a
// descriptor of the file (device, inode) open for writing (O_WRONLY or
// O_RDWR). Processes the caller may not inspect are skipped. Never fails.
bool openForWritingSomewhere(dev_t device, ino_t inode);

} // namespace rostavel::fs
