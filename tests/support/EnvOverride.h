#pragma once

#include <QByteArray>
#include <optional>

namespace rostavel::test {

// While it lives, this process's environment variable `name` holds `value`
// (or is unset, for std::nullopt); then it is as it was before, set or not.
// Settings the code under test reads from the environment are swapped this
// way, and so is where its logs and data sources are found.
class EnvOverride {
public:
    EnvOverride(const char* name, const std::optional<QByteArray>& value);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

    // What the variable held before, std::nullopt when it was unset.
    const std::optional<QByteArray>& before() const { return m_before; }

private:
    static void put(const char* name, const std::optional<QByteArray>& value);
    const char* m_name;
    std::optional<QByteArray> m_before;
};

} // namespace rostavel::test
