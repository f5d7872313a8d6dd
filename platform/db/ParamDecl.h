#pragma once

#include <QString>

namespace rostavel::db {

// A declared parameter of a Query: the starting size of a text is only a
// starting size; a longer value widens it and is sent whole. A text is never
// sent as NULL (a null QString binds as the empty string).
struct ParamDecl {
    enum class Type { Text, Boolean };
    QString name;
    Type type = Type::Text;
    int size = 0;
    bool nullable = false;
};

} // namespace rostavel::db
