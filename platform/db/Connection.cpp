// Placeholder until the access layer lands.
#include "platform/db/Connection.h"
namespace rostavel::db {
struct Connection::Impl {};
Connection::Connection() : d(std::make_unique<Impl>()) {}
Connection::~Connection() = default;
void Connection::setConnectionString(const QString&) {}
void Connection::open() { throw DbError(QStringLiteral("not implemented")); }
void Connection::close() noexcept {}
void Connection::cancel() noexcept {}
bool Connection::connected() const { return false; }
Backend Connection::backend() const { return Backend::None; }
QString Connection::redact(QString t) const { return t; }
QSqlDatabase Connection::database() const { return {}; }
int Connection::columnWidth(const QString&, const QString&) { return -1; }
quint64 Connection::generation() const { return 0; }
void Connection::attach(Query*) {}
void Connection::detach(Query*) {}
} // namespace rostavel::db
