#include "platform/fs/ComputerName.h"

#include <climits>
#include <unistd.h>

namespace rostavel::fs {

QByteArray computerName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) != 0) // room for the longest name and its NUL
        return {};
    return QByteArray(name);
}

} // namespace rostavel::fs
