#include "platform/fs/ReadAccess.h"

#include <acl/libacl.h>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rostavel::fs {
namespace {

// Who may read a file: its owner and named users, its group and named
// groups, and everybody else.
struct Readers {
    std::set<uid_t> users;
    std::set<gid_t> groups;
    bool others = false;
};

bool permits(acl_entry_t entry, acl_perm_t perm) {
    acl_permset_t set = nullptr;
    return acl_get_permset(entry, &set) == 0 && acl_get_perm(set, perm) == 1;
}

// The readers of an open file, from its access control list. A file
// without one (or on a file system that keeps none) gets the list its mode
// bits stand for, so one reading covers both.
std::optional<Readers> readersOf(int fd, const struct stat& st) {
    acl_t acl = acl_get_fd(fd);
    if (!acl)
        return std::nullopt;
    // Named users, the owning group and named groups read only as far as
    // the mask lets them; a list without a mask has no named entries.
    bool maskReads = true;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK)
            maskReads = permits(entry, ACL_READ);
    }
    Readers readers;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) != 0 || !permits(entry, ACL_READ))
            continue;
        void* qualifier = nullptr;
        switch (tag) {
        case ACL_USER_OBJ:
            readers.users.insert(st.st_uid);
            break;
        case ACL_OTHER:
            readers.others = true;
            break;
        case ACL_GROUP_OBJ:
            if (maskReads)
                readers.groups.insert(st.st_gid);
            break;
        case ACL_USER:
            if (maskReads && (qualifier = acl_get_qualifier(entry))) {
                readers.users.insert(*static_cast<uid_t*>(qualifier));
                acl_free(qualifier);
            }
            break;
        case ACL_GROUP:
            if (maskReads && (qualifier = acl_get_qualifier(entry))) {
                readers.groups.insert(*static_cast<gid_t*>(qualifier));
                acl_free(qualifier);
            }
            break;
        default:
            break;
        }
    }
    acl_free(acl);
    return readers;
}

bool addEntry(acl_t* acl, acl_tag_t tag, const void* qualifier, bool read, bool write) {
    acl_entry_t entry = nullptr;
    acl_permset_t set = nullptr;
    if (acl_create_entry(acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0 ||
        (qualifier && acl_set_qualifier(entry, qualifier) != 0) ||
        acl_get_permset(entry, &set) != 0 || acl_clear_perms(set) != 0)
        return false;
    if (read && acl_add_perm(set, ACL_READ) != 0)
        return false;
    if (write && acl_add_perm(set, ACL_WRITE) != 0)
        return false;
    return acl_set_permset(entry, set) == 0;
}

// The list for a file owned by `st`'s owner and group that `readers` may
// read; the owner also writes it.
acl_t accessFor(const Readers& readers, const struct stat& st) {
    acl_t acl = acl_init(int(readers.users.size() + readers.groups.size()) + 4);
    if (!acl)
        return nullptr;
    bool ok = addEntry(&acl, ACL_USER_OBJ, nullptr, true, true) &&
              addEntry(&acl, ACL_GROUP_OBJ, nullptr, readers.groups.count(st.st_gid) > 0, false) &&
              addEntry(&acl, ACL_OTHER, nullptr, readers.others, false);
    for (uid_t uid : readers.users)
        if (ok && uid != st.st_uid)
            ok = addEntry(&acl, ACL_USER, &uid, true, false);
    for (gid_t gid : readers.groups)
        if (ok && gid != st.st_gid)
            ok = addEntry(&acl, ACL_GROUP, &gid, true, false);
    if (!ok || acl_calc_mask(&acl) != 0 || acl_valid(acl) != 0) {
        acl_free(acl);
        return nullptr;
    }
    return acl;
}

} // namespace

int copyReadAccess(const Folder& folder, const QByteArray& model, int target) {
    if (!isEntryName(model))
        return EINVAL;
    // Non-blocking: a FIFO put under the name never holds the caller.
    const int fd = ::openat(folder.fd(), model.constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat from {};
    struct stat to {};
    std::optional<Readers> readers;
    if (::fstat(fd, &from) != 0 || ::fstat(target, &to) != 0)
        readers = std::nullopt;
    else if (!S_ISREG(from.st_mode))
        errno = EINVAL;
    else
        readers = readersOf(fd, from);
    const int readError = errno;
    ::close(fd);
    if (!readers)
        return readError ? readError : EIO;

    acl_t acl = accessFor(*readers, to);
    if (!acl)
        return errno ? errno : EINVAL;
    const int set = acl_set_fd(target, acl);
    const int setError = errno;
    acl_free(acl);
    if (set == 0)
        return 0;
    if (setError != ENOTSUP && setError != EOPNOTSUPP)
        return setError;
    // No lists here: the mode bits say what they can.
    const mode_t mode = S_IRUSR | S_IWUSR | (readers->groups.count(to.st_gid) ? S_IRGRP : 0) |
                        (readers->others ? S_IROTH : 0);
    return ::fchmod(target, mode) == 0 ? 0 : errno;
}

} // namespace rostavel::fs
