#include "platform/fs/DirectoryListing.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rostavel::fs {

namespace {

char foldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

unsigned char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A')
                                  : static_cast<unsigned char>(c);
}

enum class EntryKind { RegularFile, Link, Other };

EntryKind kindOf(int dirFd, const dirent* entry) {
    switch (entry->d_type) {
    case DT_REG:
        return EntryKind::RegularFile;
    case DT_LNK:
        return EntryKind::Link;
    case DT_UNKNOWN:
        break; // some file systems do not tell: ask the entry itself
    default:
        return EntryKind::Other;
    }
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::Other; // gone since readdir
    if (S_ISLNK(st.st_mode))
        return EntryKind::Link;
    return S_ISREG(st.st_mode) ? EntryKind::RegularFile : EntryKind::Other;
}

} // namespace

bool nameOrderLess(QByteArrayView a, QByteArrayView b) {
    // One pass: the folded bytes decide; names equal but for case ("a.csv",
    // "A.csv") fall back to their first differing plain byte, so the order
    // never depends on the file system.
    int plainOrder = 0;
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const unsigned char x = upperAscii(a[i]), y = upperAscii(b[i]);
        if (x != y)
            return x < y;
        if (plainOrder == 0 && a[i] != b[i])
            plainOrder =
                static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return plainOrder < 0;
}

bool matchesPattern(QByteArrayView name, QByteArrayView pattern) {
    // Iterative wildcard match with one backtrack point: linear enough for
    // file names and never recursive.
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || foldAscii(pattern[p]) == foldAscii(name[n]))) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

QList<QByteArrayList> listFiles(const Folder& folder, const QList<QByteArray>& patterns,
                                int* folderError, QByteArrayList* links) {
    QList<QByteArrayList> groups(patterns.size());
    if (folderError)
        *folderError = 0;
    if (links)
        links->clear();
    // A descriptor of its own (not a dup, which would share the read
    // position with the folder's and leave a second listing empty).
    const int dirFd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (dirFd < 0) {
        if (folderError)
            *folderError = errno;
        return groups; // unreadable: nothing waits there
    }
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        if (folderError)
            *folderError = errno;
        ::close(dirFd);
        return groups;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        for (qsizetype i = 0; i < patterns.size(); ++i) {
            if (!matchesPattern(name, patterns[i]))
                continue;
            const EntryKind kind = kindOf(dirFd, entry);
            if (kind == EntryKind::RegularFile)
                groups[i].append(QByteArray(name.data(), name.size()));
            else if (kind == EntryKind::Link && links)
                links->append(QByteArray(name.data(), name.size()));
            break;
        }
    }
    ::closedir(dir); // closes dirFd too
    for (QByteArrayList& group : groups)
        std::sort(group.begin(), group.end(),
                  [](const QByteArray& a, const QByteArray& b) { return nameOrderLess(a, b); });
    if (links)
        std::sort(links->begin(), links->end(),
                  [](const QByteArray& a, const QByteArray& b) { return nameOrderLess(a, b); });
    return groups;
}

QList<QByteArrayList> listFiles(const QByteArray& folder, const QList<QByteArray>& patterns,
                                int* folderError, QByteArrayList* links) {
    try {
        return listFiles(Folder::open(folder), patterns, folderError, links);
    } catch (const FsError& e) {
        if (folderError)
            *folderError = e.systemError();
        if (links)
            links->clear();
        return QList<QByteArrayList>(patterns.size()); // missing or unreadable
    }
}

} // namespace rostavel::fs
