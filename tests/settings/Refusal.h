#pragma once

#include "tests/support/TestFiles.h"

#include <QDir>
#include <QString>
#include <QTest>

// Real refusals for tests that run as root, where permission bits refuse
// nothing: the immutable attribute (even root cannot write, rename over or
// create in such a path), and a tiny tmpfs that fills up. Each undoes
// itself when it goes out of scope, so declare it after the TempDir it
// works in.
namespace rostavel::test {

// True when the command ran and succeeded.
inline bool commandSucceeds(const QString& program, const QStringList& args) {
    return runProgram(program, args).status == 0;
}

class Immutable {
public:
    explicit Immutable(QString path) : m_path(std::move(path)) {
        m_ok = commandSucceeds(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path});
    }
    ~Immutable() {
        if (m_ok)
            commandSucceeds(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
    }
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_ok = false;
};

// A tmpfs of `kib` KiB mounted on `dir`; fill() takes all its free space.
class TinyDisk {
public:
    TinyDisk(QString dir, int kib) : m_dir(std::move(dir)) {
        QDir().mkpath(m_dir);
        m_ok = commandSucceeds(QStringLiteral("mount"),
                               {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                QStringLiteral("size=%1k,mode=0755").arg(kib),
                                QStringLiteral("rostavel-test"), m_dir});
    }
    ~TinyDisk() {
        if (m_ok)
            commandSucceeds(QStringLiteral("umount"), {m_dir});
    }
    bool ok() const { return m_ok; }
    void fill() const {
        commandSucceeds(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("cat /dev/zero > '%1/filler' 2>/dev/null; true").arg(m_dir)});
    }

private:
    QString m_dir;
    bool m_ok = false;
};

} // namespace rostavel::test

// A test that needs a real refusal fails in CI when it cannot make one, and
// is skipped elsewhere (a developer's machine without root).
#define ROSTAVEL_REQUIRE(refusal)                                                                  \
    do {                                                                                           \
        if (!(refusal).ok()) {                                                                     \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                               \
                QFAIL("cannot make a real refusal: " #refusal);                                    \
            QSKIP("cannot make a real refusal here (needs root): " #refusal);                      \
        }                                                                                          \
    } while (0)
