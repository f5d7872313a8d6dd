#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <sys/types.h>

// Writing bytes the way the logs and the settings writer need it.
namespace rostavel::fs {

// Writes every byte, going on after interrupted or partial writes. Returns
// false (errno set) when a write fails or writes nothing.
bool writeAll(int fd, QByteArrayView bytes);

// Appends the bytes to a file, created with the given mode when missing, in
// one O_APPEND write sequence, so that entries of several processes do not
// interleave within a line. Returns false (errno set) on failure; never
// throws, so a log that cannot be written never takes its caller down.
bool appendToFile(const QByteArray& path, QByteArrayView bytes, mode_t mode);

} // namespace rostavel::fs
