#pragma once

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Faults injected into a real program by strace: failing or short system
// calls, limited to one path with "-P" where a test needs that.
namespace rostavel::test {

// True when strace can be run here.
bool haveStrace();

// The arguments of strace that run `program args` with `options` (such as
// "-e", "inject=rename:error=EIO"), following every child it starts, with
// strace's own report written to `output` (by default nowhere).
QStringList straceArgs(const QStringList& options, const QString& program,
                       const QStringList& args = {},
                       const QString& output = QStringLiteral("/dev/null"));

// The environment for a program run under strace. LeakSanitizer cannot
// work under a tracer (it stops the world with ptrace itself), so a
// sanitized build's children check no leaks there; the module suites do.
QProcessEnvironment traceableEnvironment(QProcessEnvironment env);

// Runs `program args` under strace with `options` (see straceArgs), in
// `env` made traceable, to its end (runProgram), with `input` on its
// standard input.
ProgramRun runUnderStrace(const QStringList& options, const QString& program,
                          const QStringList& args, const QProcessEnvironment& env,
                          const QByteArray& input = {},
                          const QString& output = QStringLiteral("/dev/null"));

} // namespace rostavel::test

// Skips (locally) or fails (in CI) when strace is missing.
#define ROSTAVEL_REQUIRE_STRACE()                                                                  \
    do {                                                                                           \
        if (!rostavel::test::haveStrace()) {                                                       \
            if (rostavel::test::inCi())                                                            \
                QFAIL("strace is missing");                                                        \
            QSKIP("strace is missing");                                                            \
        }                                                                                          \
    } while (0)
