// Import throughput of ReadNextMessage against the same statements run
// straight through sqlite3 / libpq, peak memory of the import, and the
// listing of a folder of done files. A benchmark, not a test: run it by
// hand (bench/run), it prints figures and judges nothing.
//
//   rostavel_bench_import [--lines N] [--departments N] [--no-postgres] WORKDIR
//
// PostgreSQL is taken from ROSTAVEL_TEST_PG_* and ODBCSYSINI (as set by
// scripts/lib/postgres.sh); without them only SQLite runs.
#include "bench/BenchFile.h"
#include "bench/StraightLoop.h"
#include "platform/fs/LineSplit.h"
#include "service/TRostavel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <cstdio>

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

void run(Engine& e, const QString& work, const QByteArray& file, int lines) {
    const QByteArrayList asLines = fs::splitLines(file);

    // The import, through the service's own cycle.
    bench::seed(e.target, lines);
    const QString folder = work + QStringLiteral("/in-") + QLatin1String(e.name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    {
        QFile f(folder + QStringLiteral("/staff.csv"));
        if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size())
            qFatal("cannot write the import file");
    }
    TRostavelHost host;
    host.eventSource = QStringLiteral("rostavel-bench");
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
    QElapsedTimer clock;
    clock.start();
    m.ReadNextMessage();
    const double importSeconds = double(clock.nsecsElapsed()) / 1e9;
    const qint64 peak = bench::peakMemory() - before;
    m.dbData.close();

    // The straight loop, from the same starting rows.
    bench::seed(e.target, lines);
    const double loopSeconds = bench::straightLoop(e.target, asLines);

    const double importRate = lines / importSeconds, loopRate = lines / loopSeconds;
    std::printf("%-10s import %9.0f lines/s   straight loop %9.0f lines/s   ratio %.2f\n", e.name,
                importRate, loopRate, importRate / loopRate);
    std::printf("%-10s peak memory growth %.1f MB for a %.1f MB file (%.2f x file)%s\n", e.name,
                peak / 1048576.0, file.size() / 1048576.0, double(peak) / double(file.size()),
                e.target.sqliteFile.isEmpty()
                    ? ""
                    : qPrintable(QStringLiteral("   [journal_mode=%1 synchronous=%2]")
                                     .arg(QString::fromLatin1(e.target.sqliteJournalMode))
                                     .arg(e.target.sqliteSynchronous)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int lines = 100000, departments = 1000;
    bool postgres = true;
    QString work;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--lines") && !args.isEmpty())
            lines = args.takeFirst().toInt();
        else if (a == QLatin1String("--departments") && !args.isEmpty())
            departments = args.takeFirst().toInt();
        else if (a == QLatin1String("--no-postgres"))
            postgres = false;
        else
            work = a;
    }
    if (work.isEmpty() || lines <= 0 || departments <= 0) {
        std::fprintf(stderr, "usage: %s [--lines N] [--departments N] [--no-postgres] WORKDIR\n",
                     argv[0]);
        return 2;
    }
    QDir().mkpath(work);
    work = QDir(work).absolutePath();
    const QByteArray file = bench::importFile(lines, departments);
    std::printf("%d lines, %d departments, half the employees new, %.1f MB\n", lines, departments,
                file.size() / 1048576.0);

    QList<Engine> engines;
    Engine sqlite{"sqlite", {}, {}};
    sqlite.target.sqliteFile = work + QStringLiteral("/bench.db");
    QFile(sqlite.target.sqliteFile).open(QIODevice::WriteOnly); // must exist to be opened
    sqlite.connectionString =
        QStringLiteral("Provider=SQLOLEDB.1;Data Source=") + sqlite.target.sqliteFile;
    engines << sqlite;
    const QString pgHost = qEnvironmentVariable("ROSTAVEL_TEST_PG_HOST");
    if (postgres && !pgHost.isEmpty()) {
        Engine pg{"postgres", {}, {}};
        pg.target.pgConnInfo = QStringLiteral("host=%1 port=%2 user=%3 password=%4 dbname=%5")
                                   .arg(pgHost, qEnvironmentVariable("ROSTAVEL_TEST_PG_PORT"),
                                        qEnvironmentVariable("ROSTAVEL_TEST_PG_USER"),
                                        qEnvironmentVariable("ROSTAVEL_TEST_PG_PASSWORD"),
                                        qEnvironmentVariable("ROSTAVEL_TEST_PG_DATABASE"))
                                   .toUtf8();
        pg.connectionString =
            QStringLiteral("Provider=SQLOLEDB.1;Password=%1;Persist Security Info=True;User ID=%2;"
                           "Initial Catalog=%3;Data Source=%4")
                .arg(qEnvironmentVariable("ROSTAVEL_TEST_PG_PASSWORD"),
                     qEnvironmentVariable("ROSTAVEL_TEST_PG_USER"),
                     qEnvironmentVariable("ROSTAVEL_TEST_PG_DATABASE"),
                     qEnvironmentVariable("ROSTAVEL_TEST_PG_DSN"));
        engines << pg;
    }
    for (Engine& e : engines) {
        try {
            run(e, work, file, lines);
        } catch (const std::exception& ex) {
            std::printf("%-10s failed: %s\n", e.name, ex.what());
        }
    }
    std::printf("listing of a folder of 100000 done files: %.2f ms\n",
                bench::listingMs(work + QStringLiteral("/done"), 100000));
    return 0;
}
