/*
 * Puts a handler in front of Qt's message handling that swallows the SQL drivers' warnings, told
 * by how their text begins, and hands other messages to the handler it replaced.
 */
#include "service/program/DriverWarnings.h"

#include <QRegularExpression>
#include <QtGlobal>
#include <atomic>

namespace rostavel {
namespace {

std::atomic<QtMessageHandler> g_previous{nullptr};

void filter(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && isDriverWarning(text))
        return;
    if (QtMessageHandler previous = g_previous.load())
        previous(type, context, text);
}

} // namespace

bool isDriverWarning(const QString& text) {
    // "QODBCResult::exec: ...", "QODBCDriver::...", "QSQLiteResult::...",
    // "QPSQLResult::..." (qWarning() << may put the first part in quotes).
    static const QRegularExpression driver(
        QStringLiteral("^\"?Q(ODBC|SQLite|PSQL)(Result|Driver)\\w*::"));
    return driver.match(text).hasMatch();
}

void dropDriverWarnings() {
    // Installing twice would store filter() as its own predecessor, and it would then call itself
    // without end.
    if (g_previous.load())
        return;
    g_previous.store(qInstallMessageHandler(filter));
}

} // namespace rostavel
