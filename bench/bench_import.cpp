// Import throughput of ReadNextMessage, line by line and whole-file,
// against the same statements run straight through sqlite3 / libpq and the
// database's own bulk load; on PostgreSQL also through a relay that adds a
// 1 ms round trip. Each contender's rows are checked against the file (and
// the import's summary for "0 lines failed") before its figure counts. Also
// peak memory of the import and the listing of a folder of done files. A
// benchmark, not a test: run it by hand (bench/run); it prints the figures
// beside their targets and judges nothing. On SQLite each contender also
// shows how large the write-ahead log grew while it ran and, for the
// imports, its size once the file was done.
//
//   rostavel_bench_import [--lines N] [--latency-lines N] [--departments N]
//                         [--repeat N] [--no-postgres] WORKDIR
//
// PostgreSQL is taken from ROSTAVEL_TEST_PG_* and ODBCSYSINI (as set by
// scripts/lib/postgres.sh); without them only SQLite runs.
#include "bench/BenchFile.h"
#include "bench/LatencyRelay.h"
#include "bench/StraightLoop.h"
#include "bench/WalWatch.h"
#include "platform/db/OpenPlan.h"
#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/fs/LineSplit.h"
#include "service/TRostavel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <tuple>
#include <unistd.h>

using namespace rostavel;

namespace {

struct Engine {
    const char* name;
    bench::Target target;
    QString connectionString;
};

QByteArray pragma(TRostavel& m, const char* name) {
    QSqlQuery q(m.dbData.database());
    if (q.exec(QStringLiteral("pragma %1").arg(QLatin1String(name))) && q.next())
        return q.value(0).toString().toLatin1();
    return {};
}

qint64 fileSize(const QString& path) {
    return QFileInfo(path).exists() ? QFileInfo(path).size() : 0;
}

// Processor time of the calling thread, in seconds: the client's own work,
// without the relay's and the log watch's threads.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The processor time of the local PostgreSQL server's sessions that have
// ended, in seconds (the postmaster's children's time, ROSTAVEL_TEST_PG_DATADIR
// naming its data folder); -1 when it cannot be read. A session's time
// counts once it has closed and the postmaster has reaped it.
double endedSessionsCpuSeconds() {
    QFile pidFile(qEnvironmentVariable("ROSTAVEL_TEST_PG_DATADIR") +
                  QStringLiteral("/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray pid = pidFile.readLine().trimmed();
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command's closing parenthesis; cutime and cstime
    // are the 16th and 17th of the line.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15)
        return -1;
    return double(fields[13].toLongLong() + fields[14].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Waits until the sessions that closed have been counted.
double endedSessionsCpuSecondsSettled() {
    QThread::msleep(200);
    return endedSessionsCpuSeconds();
}

// How many times the event log file says that a whole-file import left its
// file to the lines.
qsizetype fallBacks(const QString& eventLog) {
    QFile f(eventLog);
    return f.open(QIODevice::ReadOnly) ? f.readAll().count("runs line by line, not as a whole file")
                                       : 0;
}

// The last summary entry of the event log file.
QByteArray lastSummary(const QString& eventLog) {
    QFile f(eventLog);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray last;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.contains("lines read"))
            last = line;
    return last;
}

// One contender's figures, printed only once its rows were checked.
struct Result {
    double seconds = 0;
    double cpuSeconds = 0;        // the importing thread's own processor time
    double serverCpuSeconds = -1; // PostgreSQL: the processor time of the sessions that ran it
    qint64 peak = -1;
    double requestsPerLine = -1; // client chunks through the relay per line, when there is one
    qint64 walPeak = -1;         // SQLite: the log's largest size during the run, in bytes
    qint64 walAfter = -1;        // SQLite: the log's size once the import returned
    QString problem;             // empty when the rows and the summary are right
};

// The import through the service's own cycle, line by line or whole-file.
Result runImport(Engine& e, const QString& work, const bench::Dataset& d, int lines, bool whole,
                 const QString& eventLog, bench::LatencyRelay* relay) {
    const QByteArray& file = d.file;
    bench::seed(e.target, d);
    const QString folder = work + QStringLiteral("/in-") + QLatin1String(e.name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    {
        QFile f(folder + QStringLiteral("/staff.csv"));
        if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size())
            qFatal("cannot write the import file");
    }
    const QString crashLog = excmagic::ExcMagic()->LogFile;
    const qint64 crashLogBefore = fileSize(crashLog);
    const qsizetype fallBacksBefore = fallBacks(eventLog);
    Result result;
    const bool pg = e.target.sqliteFile.isEmpty();
    const double serverBefore = pg ? endedSessionsCpuSecondsSettled() : -1;
    {
        TRostavelHost host;
        host.eventSource = QStringLiteral("rostavel-bench");
        host.environment.wholeFile = whole ? "1" : "0";
        TRostavel m(host);
        m.dbData.setConnectionString(e.connectionString);
        m.dbData.open();
        if (!e.target.sqliteFile.isEmpty()) {
            e.target.sqliteJournalMode = pragma(m, "journal_mode");
            e.target.sqliteSynchronous = pragma(m, "synchronous").toInt();
        }
        m.Tavrellaath = QFile::encodeName(folder);
        bench::resetPeakMemory();
        const qint64 before = bench::peakMemory();
        if (relay)
            relay->takeRequests();
        std::optional<bench::WalWatch> wal;
        if (!e.target.sqliteFile.isEmpty())
            wal.emplace(e.target.sqliteFile);
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = threadCpuSeconds();
        m.ReadNextMessage();
        result.cpuSeconds = threadCpuSeconds() - cpuBefore;
        result.seconds = double(clock.nsecsElapsed()) / 1e9;
        if (wal) {
            result.walAfter = wal->size(); // before the close, which removes the log
            result.walPeak = wal->stop();
        }
        if (relay)
            result.requestsPerLine = double(relay->takeRequests()) / lines;
        result.peak = bench::peakMemory() - before;
        m.dbData.close();
    }
    if (pg && serverBefore >= 0)
        result.serverCpuSeconds = endedSessionsCpuSecondsSettled() - serverBefore;
    const QByteArray summary = lastSummary(eventLog);
    if (!summary.contains(" 0 lines failed"))
        result.problem = QStringLiteral("summary is \"%1\"").arg(QString::fromUtf8(summary));
    else if (whole &&
             (fileSize(crashLog) != crashLogBefore || fallBacks(eventLog) != fallBacksBefore))
        result.problem = QStringLiteral("the whole-file import fell back to lines (see %1 and %2)")
                             .arg(crashLog, eventLog);
    if (result.problem.isEmpty())
        result.problem = bench::verify(e.target, d, fs::splitLines(file));
    return result;
}

Result runDirect(Engine& e, const bench::Dataset& d, int lines, bool bulk,
                 bench::LatencyRelay* relay) {
    const QByteArrayList asLines = fs::splitLines(d.file);
    bench::seed(e.target, d);
    Result result;
    if (relay)
        relay->takeRequests();
    std::optional<bench::WalWatch> wal;
    if (!e.target.sqliteFile.isEmpty())
        wal.emplace(e.target.sqliteFile);
    const bool pg = e.target.sqliteFile.isEmpty();
    const double serverBefore = pg ? endedSessionsCpuSecondsSettled() : -1;
    const double cpuBefore = threadCpuSeconds();
    result.seconds =
        bulk ? bench::bulkLoad(e.target, asLines) : bench::straightLoop(e.target, asLines);
    result.cpuSeconds = threadCpuSeconds() - cpuBefore;
    if (pg && serverBefore >= 0)
        result.serverCpuSeconds = endedSessionsCpuSecondsSettled() - serverBefore;
    if (wal)
        result.walPeak = wal->stop();
    if (relay)
        result.requestsPerLine = double(relay->takeRequests()) / lines;
    result.problem = bench::verify(e.target, d, asLines);
    return result;
}

void print(const char* engine, const char* mode, const char* contender, const Result& r,
           int lines) {
    if (!r.problem.isEmpty()) {
        std::printf("%-9s %-11s %-13s NOT COUNTED: %s\n", engine, mode, contender,
                    qPrintable(r.problem));
        return;
    }
    std::printf("%-9s %-11s %-13s %8.2f s %9.0f lines/s   client cpu %6.2f s", engine, mode,
                contender, r.seconds, lines / r.seconds, r.cpuSeconds);
    if (r.serverCpuSeconds >= 0)
        std::printf(", server cpu %6.2f s", r.serverCpuSeconds);
    if (r.requestsPerLine >= 0)
        std::printf("   %.2f requests/line", r.requestsPerLine);
    if (r.walPeak >= 0)
        std::printf("   log peak %.1f MB", r.walPeak / 1048576.0);
    if (r.walAfter >= 0)
        std::printf(", after %.1f MB", r.walAfter / 1048576.0);
    std::printf("\n");
}

void printRatio(const char* engine, const char* mode, const char* what, const Result& a,
                const Result& b, const char* target) {
    if (!a.problem.isEmpty() || !b.problem.isEmpty() || a.seconds == 0 || b.seconds == 0)
        return;
    std::printf("%-9s %-11s %-34s %6.2f   (target %s)\n", engine, mode, what, b.seconds / a.seconds,
                target);
}

int repeats = 3;
// The contenders that run (--only): all four unless some are named, e.g.
// to profile one of them.
QStringList only;
bool runs(const char* contender) {
    return only.isEmpty() || only.contains(QLatin1String(contender));
}

void run(Engine& e, const QString& work, const bench::Dataset& d, const char* mode,
         const QString& eventLog, bench::LatencyRelay* relay = nullptr) {
    const QByteArray& file = d.file;
    const int lines = int(fs::splitLines(file).size());
    e.target.pgActiveType = d.pgActiveType;
    // Each contender runs `repeats` times, the four taking turns, and its
    // best run counts: on a shared machine the other load only ever slows a
    // run down.
    Result line, whole, loop, bulk;
    auto keepBest = [](Result& best, const Result& r) {
        if (!r.problem.isEmpty() || best.seconds == 0 || r.seconds < best.seconds)
            if (best.problem.isEmpty())
                best = r;
    };
    for (int round = 0; round < repeats; ++round) {
        if (runs("line"))
            keepBest(line, runImport(e, work, d, lines, false, eventLog, relay));
        if (runs("whole"))
            keepBest(whole, runImport(e, work, d, lines, true, eventLog, relay));
        if (runs("loop"))
            keepBest(loop, runDirect(e, d, lines, false, relay));
        if (runs("bulk"))
            keepBest(bulk, runDirect(e, d, lines, true, relay));
    }
    for (const auto& [contender, name, r] :
         {std::tuple{"line", "line by line", &line}, std::tuple{"whole", "whole-file", &whole},
          std::tuple{"loop", "C loop", &loop}, std::tuple{"bulk", "bulk load", &bulk}})
        if (runs(contender))
            print(e.name, mode, name, *r, lines);
    printRatio(e.name, mode, "line by line / C loop (rate)", line, loop,
               e.target.sqliteFile.isEmpty() ? ">= 0.95" : ">= 1");
    if (whole.problem.isEmpty() && bulk.problem.isEmpty() && whole.seconds > 0 && bulk.seconds > 0)
        std::printf("%-9s %-11s %-34s %6.2f   (target <= 2, goal 1.5)\n", e.name, mode,
                    "whole-file time / bulk load time", whole.seconds / bulk.seconds);
    for (const auto& [name, r] : {std::pair{"line by line", line}, std::pair{"whole-file", whole}})
        if (r.problem.isEmpty() && r.seconds > 0)
            std::printf("%-9s %-11s peak memory growth, %-14s %.1f MB for a %.1f MB file (%.2f x "
                        "file; target < 3 x)\n",
                        e.name, mode, name, r.peak / 1048576.0, file.size() / 1048576.0,
                        double(r.peak) / double(file.size()));
    if (!e.target.sqliteFile.isEmpty())
        std::printf("%-9s [journal_mode=%s synchronous=%d]\n", e.name,
                    e.target.sqliteJournalMode.constData(), e.target.sqliteSynchronous);
    std::fflush(stdout);
}

} // namespace

// A backlog of small files drained by the service's own poll: the first
// tick from Timer1, the rest as the cycle brings them (a poll that imported
// a file is followed at once by the next). The poll interval is a day, so
// only that chaining can take the files after the first. Files per second.
double drainRate(Engine& e, const QString& work, int files, int linesPerFile) {
    bench::seed(e.target, bench::plainDataset(0, 1)); // the tables, empty
    const QString folder = work + QStringLiteral("/drain-") + QLatin1String(e.name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (int n = 0; n < files; ++n) {
        QByteArray text;
        for (int l = 0; l < linesPerFile; ++l)
            text += "D" + QByteArray::number(n * linesPerFile + l) + ",B,D1,1234,Ann,Lee,,,1\n";
        QFile f(folder + QStringLiteral("/staff_%1.csv").arg(n, 6, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            qFatal("cannot write a drain file");
    }
    TRostavelHost host;
    host.eventSource = QStringLiteral("rostavel-bench");
    TRostavel m(host);
    m.dbData.setConnectionString(e.connectionString);
    m.dbData.open();
    m.Tavrellaath = QFile::encodeName(folder);
    m.Timer1.setInterval(24 * 60 * 60 * 1000);
    QElapsedTimer clock;
    clock.start();
    m.Timer1Timer();
    while (m.NextFileTimer.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const qsizetype left = QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files).size();
    m.dbData.close();
    if (left != 0) {
        std::printf("drain: %lld files left behind\n", static_cast<long long>(left));
        return 0;
    }
    return files / seconds;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int lines = 100000, departments = 1000, latencyLines = 10000;
    bool postgres = true;
    QString work;
    QString datasets = QStringLiteral("both"); // realistic, plain or both
    bool usage = false, help = false;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--lines") && !args.isEmpty())
            lines = args.takeFirst().toInt();
        else if (a == QLatin1String("--repeat") && !args.isEmpty())
            repeats = std::max(1, args.takeFirst().toInt());
        else if (a == QLatin1String("--latency-lines") && !args.isEmpty())
            latencyLines = args.takeFirst().toInt();
        else if (a == QLatin1String("--departments") && !args.isEmpty())
            departments = args.takeFirst().toInt();
        else if (a == QLatin1String("--dataset") && !args.isEmpty())
            datasets = args.takeFirst();
        else if (a == QLatin1String("--only") && !args.isEmpty())
            only = args.takeFirst().split(QLatin1Char(','));
        else if (a == QLatin1String("--no-postgres"))
            postgres = false;
        else if (a == QLatin1String("--help"))
            help = true;
        else if (a.startsWith(QLatin1Char('-')) || !work.isEmpty())
            usage = true; // an unknown option is never taken for the work folder
        else
            work = a;
    }
    if (help || usage || work.isEmpty() || lines <= 0 || departments <= 0 || latencyLines <= 0 ||
        !QStringList{QStringLiteral("both"), QStringLiteral("realistic"), QStringLiteral("plain")}
             .contains(datasets)) {
        std::fprintf(help ? stdout : stderr,
                     "usage: %s [--lines N] [--latency-lines N] [--departments N] [--repeat N] "
                     "[--dataset realistic|plain|both] [--only line,whole,loop,bulk,drain,listing] "
                     "[--no-postgres] "
                     "WORKDIR\n",
                     argv[0]);
        return help ? 0 : 2;
    }
    QDir().mkpath(work);
    work = QDir(work).absolutePath();
    const QString eventLog = work + QStringLiteral("/events.log");
    eventlog::useFile(QFile::encodeName(eventLog));
    // Every handled failure is logged, as in the service: a whole-file import
    // that fell back to lines leaves its report there.
    if (excmagic::TExcMagic* reporter = excmagic::ExcMagic()) {
        std::lock_guard lock(reporter->mutex);
        reporter->Enabled = true;
        reporter->LogHandled = true;
        reporter->LogFile = work + QStringLiteral("/ExcMagic.Log");
    }

    Engine sqlite{"sqlite", {}, {}};
    sqlite.target.sqliteFile = work + QStringLiteral("/bench.db");
    QFile(sqlite.target.sqliteFile).open(QIODevice::WriteOnly); // must exist to be opened
    sqlite.connectionString =
        QStringLiteral("Provider=SQLOLEDB.1;Data Source=") + sqlite.target.sqliteFile;

    // PostgreSQL reached by host and port (the ODBC driver named in
    // ROSTAVEL_SQLSERVER_DRIVER), straight and through the latency relay.
    const QString pgHost = qEnvironmentVariable("ROSTAVEL_TEST_PG_HOST");
    const bool withPostgres = postgres && !pgHost.isEmpty();
    const int pgPort = qEnvironmentVariableIntValue("ROSTAVEL_TEST_PG_PORT");
    if (withPostgres)
        db::useSqlServerDriverName(qEnvironmentVariable("ROSTAVEL_TEST_PG_DRIVER"));
    auto engineAt = [&](int port) {
        Engine pg{"postgres", {}, {}};
        pg.target.pgConnInfo = QStringLiteral("host=%1 port=%2 user=%3 password=%4 dbname=%5")
                                   .arg(pgHost)
                                   .arg(port)
                                   .arg(qEnvironmentVariable("ROSTAVEL_TEST_PG_USER"),
                                        qEnvironmentVariable("ROSTAVEL_TEST_PG_PASSWORD"),
                                        qEnvironmentVariable("ROSTAVEL_TEST_PG_DATABASE"))
                                   .toUtf8();
        pg.connectionString =
            QStringLiteral("Provider=SQLOLEDB.1;Password=%1;Persist Security Info=True;"
                           "User ID=%2;Initial Catalog=%3;Data Source=%4,%5")
                .arg(qEnvironmentVariable("ROSTAVEL_TEST_PG_PASSWORD"),
                     qEnvironmentVariable("ROSTAVEL_TEST_PG_USER"),
                     qEnvironmentVariable("ROSTAVEL_TEST_PG_DATABASE"), pgHost)
                .arg(port);
        return pg;
    };

    // The realistic file first: its figures are the headline.
    for (const bool realistic : {true, false}) {
        if ((realistic && datasets == QLatin1String("plain")) ||
            (!realistic && datasets == QLatin1String("realistic")))
            continue;
        auto make = [&](int n) {
            return realistic ? bench::realisticDataset(n, departments)
                             : bench::plainDataset(n, departments);
        };
        const bench::Dataset d = make(lines);
        std::printf("\n== %s file: %d lines, %d departments, %.1f MB%s\n", d.name, lines,
                    departments, d.file.size() / 1048576.0,
                    realistic ? " (UTF-8 names, 0.5% repeated employees, 15% PIN \"N\", 3% "
                                "without department, 60% of departments and half the employees "
                                "stored; PostgreSQL Active boolean)"
                              : " (ASCII, half the employees stored)");
        std::fflush(stdout);
        try {
            run(sqlite, work, d, "no latency", eventLog);
        } catch (const std::exception& ex) {
            std::printf("sqlite failed: %s\n", ex.what());
        }
        if (!withPostgres)
            continue;
        try {
            Engine pg = engineAt(pgPort);
            run(pg, work, d, "no latency", eventLog);
            // A server 1 ms away: 0.5 ms each way.
            bench::LatencyRelay relay(pgPort, std::chrono::microseconds(500));
            Engine far = engineAt(relay.port());
            std::printf("with 1 ms round trip: %d lines\n", latencyLines);
            run(far, work, make(latencyLines), "1 ms RTT", eventLog, &relay);
        } catch (const std::exception& ex) {
            std::printf("postgres failed: %s\n", ex.what());
        }
    }
    if (runs("drain")) {
        constexpr int kFiles = 1000;
        constexpr int kLinesPerFile = 10;
        std::printf("drain of a backlog of %d files of %d lines (SQLite): %.1f files/s\n", kFiles,
                    kLinesPerFile, drainRate(sqlite, work, kFiles, kLinesPerFile));
    }
    if (runs("listing"))
        std::printf("listing of a folder of 100000 done files: %.2f ms\n",
                    bench::listingMs(work + QStringLiteral("/done"), 100000));
    return 0;
}
