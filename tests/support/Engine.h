#pragma once

#include "tests/support/TestEnvironment.h"

#include <QMetaType>
#include <QString>
#include <QTest>

// The database engines the tests run over, one name each: SQLite, always
// here (a file in a temporary folder), and PostgreSQL, here when the test
// command set ROSTAVEL_TEST_PG_* for its server. Every data-driven row that
// picks a database names it by an Engine (or a Backend, where the way the
// connection string reaches the server matters), and every test that needs
// an engine asks ROSTAVEL_REQUIRE_ENGINE, which skips with the reason or,
// in CI, fails.
namespace rostavel::test {

enum class Engine { SQLite, PostgreSQL };

// The engine's name in data rows: "sqlite", "postgres".
const char* engineName(Engine engine);

// Why the engine cannot be used here, or empty when it can.
QString engineMissing(Engine engine);

// Adds the column "engine" and one row per engine, named by engineName, to
// the running _data function.
void addEngines();

// An engine as a connection string reaches it. A PostgreSQL server is
// named either by host and port (DSN-less) or by its ODBC data source.
struct Backend {
    enum class Reach { Direct, DataSource };

    Backend(Engine e = Engine::SQLite, Reach r = Reach::Direct) : engine(e), reach(r) {}

    // "sqlite", "postgres", "postgres-dsn".
    QString name() const;
    bool operator==(const Backend&) const = default;

    Engine engine;
    Reach reach;
};

// Adds the column "backend" and one row per backend: SQLite, PostgreSQL
// DSN-less and PostgreSQL through its data source.
void addBackends();

} // namespace rostavel::test

Q_DECLARE_METATYPE(rostavel::test::Engine)
Q_DECLARE_METATYPE(rostavel::test::Backend)

// Skips the running test (locally) or fails it (in CI) when the engine is
// not available here, saying why.
#define ROSTAVEL_REQUIRE_ENGINE(engine)                                                            \
    do {                                                                                           \
        const QString missingEngine = rostavel::test::engineMissing(engine);                       \
        if (!missingEngine.isEmpty()) {                                                            \
            if (rostavel::test::inCi())                                                            \
                QFAIL(qPrintable(missingEngine));                                                  \
            QSKIP(qPrintable(missingEngine));                                                      \
        }                                                                                          \
    } while (0)

// The same for PostgreSQL, in a test that needs no other engine.
#define ROSTAVEL_REQUIRE_POSTGRES() ROSTAVEL_REQUIRE_ENGINE(rostavel::test::Engine::PostgreSQL)
