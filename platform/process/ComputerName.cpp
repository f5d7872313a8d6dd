#include "platform/process/ComputerName.h"

#include <climits>
#include <unistd.h>

namespace rostavel::process {

QByteArray computerName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) != 0) // room for the longest name and its NUL
        return {};
    return QByteArray(name);
}

} // namespace rostavel::process
