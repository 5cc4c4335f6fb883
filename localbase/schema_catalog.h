#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <memory>
#include <QString>
#include <atomic>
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
//
// Requests run on several threads, and a request may reload the catalogue (a table made since it
// was read). A load therefore builds a new snapshot and swaps it in; a thread that serves a request
// pins the snapshot it started with (Pin), so the pointers it was handed stay valid to its end.
class SchemaCatalog {
public:
    struct Snapshot {
        QHash<QString, CatalogTable> tables;
        QMultiHash<QString, CatalogFunction> functions;
    };

    void load(PgConnection &db);

    const CatalogTable *table(const QString &name) const {
        const Snapshot &s = snapshot();
        auto it = s.tables.constFind(name);
        return it == s.tables.constEnd() ? nullptr : &*it;
    }
    QList<const CatalogFunction *> functions(const QString &name) const;
    // Foreign keys of other tables (or this one) that reference `table`.
    QList<CatalogForeignKey> referencing(const QString &table) const;

    // Keeps the current snapshot (and every one loaded meanwhile on this thread) for the calling
    // thread while it lives.
    class Pin {
    public:
        explicit Pin(const SchemaCatalog &catalog);
        ~Pin();
        Pin(const Pin &) = delete;
        Pin &operator=(const Pin &) = delete;

    private:
        std::vector<std::shared_ptr<const Snapshot>> *previous_;
        std::vector<std::shared_ptr<const Snapshot>> held_;
    };

    // Counts the loads: what is derived from the catalogue is kept while this stays the same.
    quint64 generation() const { return generation_.load(); }

private:
    const Snapshot &snapshot() const;
    std::atomic<quint64> generation_{0};

    mutable QMutex mutex_;
    std::shared_ptr<const Snapshot> current_ = std::make_shared<Snapshot>();
};

}  // namespace localbase
