#pragma once

#include "platform/db/Query.h"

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

inline const QStringList kInsertEmpText = {
    QStringLiteral("Insert into Emp"),
    QStringLiteral("(MyNo, Badge, Dept, Pin, FirstName, LastName, CField1, CField2, Active)"),
    QStringLiteral("Values"),
    QStringLiteral(
        "(:emp, :Badge, :Dept, :Pin, :FirstName, :LastName, :CField1, :CField2, :Active)")};
inline const std::vector<db::ParamDecl> kInsertEmpParams = {
    {QStringLiteral("emp"), T::Text, 12, false},
    {QStringLiteral("Badge"), T::Text, 12, true},
    {QStringLiteral("Dept"), T::Text, 12, true},
    {QStringLiteral("Pin"), T::Text, 4, true},
    {QStringLiteral("FirstName"), T::Text, 20, true},
    {QStringLiteral("LastName"), T::Text, 20, true},
    {QStringLiteral("CField1"), T::Text, 50, true},
    {QStringLiteral("CField2"), T::Text, 50, true},
    {QStringLiteral("Active"), T::Boolean, 0, false}};

inline const QStringList kEmptyEmpText = {QStringLiteral("Update Emp Set Active = 0")};
// The same for an Active column that takes no integer (a PostgreSQL boolean
// or bit): its type reads its own false from the text '0'.
inline const QStringList kEmptyEmpFalseText = {QStringLiteral("Update Emp Set Active = '0'")};

} // namespace rostavel::statements
