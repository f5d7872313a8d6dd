/*
 * Builds strace command lines and runs them through runProgram, so a traced program gives back the
 * same kind of result as a plain one.
 */
#include "tests/support/Strace.h"

namespace rostavel::test {

bool haveStrace() {
    return runProgram(QStringLiteral("strace"), {QStringLiteral("-V")}).status == 0;
}

QStringList straceArgs(const QStringList& options, const QString& program, const QStringList& args,
                       const QString& output) {
    // "--" ends strace's own options, so that those in args reach the program.
    return QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), output} +
           options + QStringList{QStringLiteral("--"), program} + args;
}

QProcessEnvironment traceableEnvironment(QProcessEnvironment env) {
    // Appended last, so it wins over an earlier setting: "detect_leaks=1" becomes
    // "detect_leaks=1:detect_leaks=0".
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    return env;
}

ProgramRun runUnderStrace(const QStringList& options, const QString& program,
                          const QStringList& args, const QProcessEnvironment& env,
                          const QByteArray& input, const QString& output) {
    return runProgram(QStringLiteral("strace"), straceArgs(options, program, args, output),
                      traceableEnvironment(env), input);
}

} // namespace rostavel::test
