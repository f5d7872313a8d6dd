#pragma once

#include <sys/types.h>

// Opening ExcMagic.Log for a report, from a signal handler as well.
//
// The log lives in the service user's log folder: beside the executable
// stands a link to it that root installed (/opt/rostavel/ExcMagic.Log ->
// /var/log/rostavel/ExcMagic.Log). Root runs the program too
// ("RostavelService CONSOLE", /install), and the service's user may put a
// link to any file in place of the log in its own folder: root would then
// append its report to that file. So the link at the log's own path is
// followed once, and only when root or the running user owns it (the
// installed one; only they can make one in a root-owned folder), and the
// file it leads to is opened with O_NOFOLLOW: a link found there is refused,
// never followed. Only a regular file is written to (never a FIFO, which
// could block the report, or a device).
namespace rostavel::excmagic {

// Opens `path` (or the file its link leads to, as above) for appending,
// creating it with `mode` less the umask. Returns the descriptor, or -1 with
// errno set; a refused link (ELOOP) or a file that is not a regular one
// (EINVAL) also gets one line on stderr naming it and saying what to do.
// Async-signal-safe: no allocation, only lstat, readlink, open, fstat,
// write and close.
int openReportFile(const char* path, mode_t mode);

} // namespace rostavel::excmagic
