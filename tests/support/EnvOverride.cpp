/*
 * Swaps an environment variable for the object's lifetime, with one put() serving both the change
 * and its undoing.
 */
#include "tests/support/EnvOverride.h"

#include <QtGlobal>

namespace rostavel::test {

EnvOverride::EnvOverride(const char* name, const std::optional<QByteArray>& value) : m_name(name) {
    // An unset variable leaves m_before empty, so the destructor unsets it again.
    if (qEnvironmentVariableIsSet(name))
        m_before = qgetenv(name);
    put(name, value);
}

EnvOverride::~EnvOverride() {
    put(m_name, m_before);
}

void EnvOverride::put(const char* name, const std::optional<QByteArray>& value) {
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

} // namespace rostavel::test
