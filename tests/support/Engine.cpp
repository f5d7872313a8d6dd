/*
 * Turns engine and backend values into row names and test rows, and gives the reason an engine
 * cannot be used. An empty reason means usable, and only PostgreSQL can have one, when its
 * configured host is empty.
 */
#include "tests/support/Engine.h"

namespace rostavel::test {

const char* engineName(Engine engine) {
    return engine == Engine::SQLite ? "sqlite" : "postgres";
}

QString engineMissing(Engine engine) {
    if (engine == Engine::PostgreSQL && postgres().host.isEmpty())
        return QStringLiteral("PostgreSQL test server not configured (ROSTAVEL_TEST_PG_*)");
    return {};
}

void addEngines() {
    QTest::addColumn<Engine>("engine");
    for (const Engine engine : {Engine::SQLite, Engine::PostgreSQL})
        QTest::newRow(engineName(engine)) << engine;
}

QString Backend::name() const {
    QString text = QLatin1String(engineName(engine));
    // Keeps the two PostgreSQL rows of addBackends apart: "postgres" and "postgres-dsn".
    if (reach == Reach::DataSource)
        text += QStringLiteral("-dsn");
    return text;
}

void addBackends() {
    QTest::addColumn<Backend>("backend");
    for (const Backend backend : {Backend(Engine::SQLite), Backend(Engine::PostgreSQL),
                                  Backend(Engine::PostgreSQL, Backend::Reach::DataSource)})
        QTest::newRow(qPrintable(backend.name())) << backend;
}

} // namespace rostavel::test
