#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace localbase {

class PgConnection;

struct CatalogColumn {
    QString name;
    QString type;  // format_type(), e.g. "text[]", "jsonb", "uuid"
    bool notNull = false;
    QString defaultExpr;  // pg_get_expr() of the column default; for identity columns its nextval
};

struct CatalogForeignKey {
    QString name;
    QString table;
    QStringList columns;
    QString refTable;
    QStringList refColumns;
};

struct CatalogTable {
    QString name;
    QList<CatalogColumn> columns;
    QHash<QString, int> columnIndex;
    QStringList primaryKey;
    QList<QStringList> uniqueKeys;         // the primary key included
    QList<CatalogForeignKey> foreignKeys;  // those of this table

    const CatalogColumn *column(const QString &name) const {
        auto it = columnIndex.constFind(name);
        return it == columnIndex.constEnd() ? nullptr : &columns[*it];
    }
    bool isUnique(const QStringList &cols) const;
};

struct CatalogArgument {
    QString name;
    QString type;
    bool hasDefault = false;
};

struct CatalogFunction {
    QString name;
    QList<CatalogArgument> arguments;
    QString returnType;
    bool returnsSet = false;
    bool returnsVoid = false;
    bool returnsComposite = false;
    bool isVolatile = true;
};

// The tables, columns, keys and functions of the exposed schema ("public"), read from the system
// catalogue. Every table, column and function name of a request is checked here before it is put
// into a statement.
class SchemaCatalog {
public:
    void load(PgConnection &db);

    const CatalogTable *table(const QString &name) const {
        auto it = tables_.constFind(name);
        return it == tables_.constEnd() ? nullptr : &*it;
    }
    QList<const CatalogFunction *> functions(const QString &name) const;
    // Foreign keys of other tables (or this one) that reference `table`.
    QList<CatalogForeignKey> referencing(const QString &table) const;

private:
    QHash<QString, CatalogTable> tables_;
    QMultiHash<QString, CatalogFunction> functions_;
};

}  // namespace localbase
