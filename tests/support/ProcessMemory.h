#pragma once

#include <QtGlobal>

// The memory figures of this process that the memory tests measure.
namespace rostavel::test {

// The peak resident size (VmHWM) in KiB since the last reset, or -1.
qint64 peakKib();

// Starts the peak figure again from the present size; false when the
// kernel refuses.
bool resetPeak();

} // namespace rostavel::test
