#include "platform/fs/ComputerName.h"

#include <climits>
#include <unistd.h>

namespace rostavel::fs {

QByteArray computerName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return QByteArray(name);
}

} // namespace rostavel::fs
