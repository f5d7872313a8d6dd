#pragma once

#include "platform/fs/LineSplit.h"
#include "platform/text/FileText.h"

#include <QByteArray>
#include <QByteArrayList>

namespace rostavel {

// The lines of a taken file, with the one copy of its text they point into.
// The lines are views, not copies: they stay valid while this value (or a
// move or copy of it) lives, since the text is shared, never copied.
struct FileLines {
    QByteArray text;           // the text the lines point into
    QByteArrayList InFile;     // the lines, in file order, without line ends
    fs::TextAfterNul afterNul; // what a NUL in the file left out
};

// Cuts a loaded file into its lines, read as `reading` chooses for it
// (UTF-8, the legacy code page or UTF-16, without a byte-order mark). The
// lines point into `bytes` itself where its text is the file's own bytes,
// else into what a UTF-16 file became: one copy of the text either way.
FileLines readLines(text::FileText& reading, QByteArray bytes);

} // namespace rostavel
