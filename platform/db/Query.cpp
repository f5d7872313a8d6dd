// Placeholder until the access layer lands.
#include "platform/db/Query.h"
namespace rostavel::db {
struct Query::Impl { QString text; };
Query::Query(Connection&, QStringList lines, std::vector<ParamDecl>) : d(std::make_unique<Impl>()) { d->text = lines.join(QLatin1Char('\n')); }
Query::~Query() = default;
const QString& Query::text() const { return d->text; }
void Query::setParam(QStringView, const QVariant&) {}
void Query::ExecSQL() { throw DbError(QStringLiteral("not implemented")); }
void Query::Open() { throw DbError(QStringLiteral("not implemented")); }
bool Query::Eof() const { return true; }
void Query::Close() noexcept {}
void Query::Edit() {}
void Query::setField(QStringView, const QVariant&) {}
void Query::Post() {}
QVariant Query::field(QStringView) const { return {}; }
void Query::release() noexcept {}
} // namespace rostavel::db
