#pragma once

#include "platform/db/Query.h"
#include "service/import/EmployeeRecord.h"

#include <QStringList>
#include <vector>

// The five statements of the service module: their texts and declared
// parameters. A statement's text is its lines joined by line breaks.
namespace rostavel::statements {

using T = db::ParamDecl::Type;

inline const QStringList kFindDeptText = {QStringLiteral("Select * from Dept"),
                                          QStringLiteral("where MyNo = :dept")};
inline const std::vector<db::ParamDecl> kFindDeptParams = {
    {QStringLiteral("dept"), T::Text, 12, false}};

inline const QStringList kInsDeptText = {QStringLiteral("Insert into Dept"),
                                         QStringLiteral("(MyNo)"), QStringLiteral("Values"),
                                         QStringLiteral("(:dept)")};
// Declared as "Dept"; the text says ":dept" and the program sets "dept".
inline const std::vector<db::ParamDecl> kInsDeptParams = {
    {QStringLiteral("Dept"), T::Text, 12, false}};

inline const QStringList kFindEmpText = {QStringLiteral("Select * from Emp"),
                                         QStringLiteral("where MyNo = :emp")};
inline const std::vector<db::ParamDecl> kFindEmpParams = {
    {QStringLiteral("emp"), T::Text, 12, false}};

// The insert of a new employee: the columns of kEmpColumns that it sends,
// each by its parameter, and the active flag.
inline QStringList insertEmpText() {
    QStringList columns, markers;
    for (const EmpColumn& c : kEmpColumns) {
        if (!c.inserted)
            continue;
        columns << c.name.toString();
        markers << QLatin1Char(':') + c.param.toString();
    }
    columns << QStringLiteral("Active");
    markers << QStringLiteral(":Active");
    return {QStringLiteral("Insert into Emp"),
            QLatin1Char('(') + columns.join(QStringLiteral(", ")) + QLatin1Char(')'),
            QStringLiteral("Values"),
            QLatin1Char('(') + markers.join(QStringLiteral(", ")) + QLatin1Char(')')};
}

inline std::vector<db::ParamDecl> insertEmpParams() {
    std::vector<db::ParamDecl> params;
    for (const EmpColumn& c : kEmpColumns)
        if (c.inserted)
            params.push_back({c.param.toString(), T::Text, c.width, !c.key});
    params.push_back({QStringLiteral("Active"), T::Boolean, 0, false});
    return params;
}

inline const QStringList kInsertEmpText = insertEmpText();
inline const std::vector<db::ParamDecl> kInsertEmpParams = insertEmpParams();

inline const QStringList kEmptyEmpText = {QStringLiteral("Update Emp Set Active = 0")};
// The same for an Active column that takes no integer (a PostgreSQL boolean
// or bit): its type reads its own false from the text '0'.
inline const QStringList kEmptyEmpFalseText = {QStringLiteral("Update Emp Set Active = '0'")};

} // namespace rostavel::statements
