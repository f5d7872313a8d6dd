#pragma once

#include <QString>

namespace rostavel {

// "RostavelService --release NAME": releases the held file NAME of the
// import folder ([Tavrella] Path of paths.ini), so that the next poll of the
// service imports it once, without the deactivation check. Only root, a
// member of the operators' group (rostavel) or the owner of the settings
// folder may; the release is a record in the settings folder
// (ReleaseRecord.h), never in the import folder. One information entry says
// who released which file. Without NAME (an empty one): the held files of
// the import folder are listed.
//
// Exit status: 0 released (or listed); 1 no such held file, or the record
// could not be written; 77 (EX_NOPERM) the caller may not release; 78
// (EX_CONFIG) no import folder is set. What happened is said on stdout, a
// failure on stderr.
int RunRelease(const QString& name);

} // namespace rostavel
