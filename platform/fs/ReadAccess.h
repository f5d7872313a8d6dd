#pragma once

#include "platform/fs/Folder.h"

#include <QByteArray>

namespace rostavel::fs {

// Lets whoever may read the entry `model` of `folder` read the open file
// `target` as well, and nobody else; the target's owner (this process's
// user) keeps reading and writing it. Meant for a file written about
// another one, such as the report beside an imported file: its readers are
// that file's readers, whichever layout gave them their right (the owner,
// the group, other users, or named users and groups of an access control
// list, each as far as the list's mask lets it read).
//
// Where the file system keeps no access control lists, the target's mode
// bits carry what they can: read for its group when the model has the same
// group and that group may read it, read for others when others may. The
// model's owner is then a reader only when one of those covers them.
//
// The model is opened without following a link and must be a regular file.
// Returns 0, or the errno of the step that failed; the target then keeps
// the access it had.
int copyReadAccess(const Folder& folder, const QByteArray& model, int target);

} // namespace rostavel::fs
