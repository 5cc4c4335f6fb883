/*
 * Reads the tables, keys and functions of the public schema from PostgreSQL's system catalogue and
 * answers lookups from that copy. A load runs its three queries first, builds a snapshot on the
 * side and swaps it in under the mutex, so other threads go on reading the previous one meanwhile.
 * Each lookup prefers the newest snapshot pinned by the calling thread and falls back to the
 * shared current one. The pointers handed out point into a snapshot, so a caller that keeps them
 * needs a Pin for as long as it uses them.
 */
#include "localbase/schema_catalog.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "localbase/pg_connection.h"

namespace localbase {

namespace {
// The snapshots the calling thread has pinned, newest last (see SchemaCatalog::Pin).
thread_local std::vector<std::shared_ptr<const SchemaCatalog::Snapshot>> *pinned = nullptr;
}  // namespace

namespace {
// Text that is no JSON array gives an empty list, the same as "[]".
QStringList jsonNames(const QByteArray &json) {
    QStringList out;
    for (const auto &v : QJsonDocument::fromJson(json).array()) out << v.toString();
    return out;
}
}  // namespace

// Compares the columns as sets, without regard to order: for a key (a, b) the list (b, a) matches,
// while (a) and (a, b, c) fail on the size. A table without keys gives false.
bool CatalogTable::isUnique(const QStringList &cols) const {
    for (const auto &key : uniqueKeys) {
        if (key.size() != cols.size()) continue;
        bool all = true;
        for (const auto &c : key) all = all && cols.contains(c);
        if (all) return true;
    }
    return false;
}

void SchemaCatalog::load(PgConnection &db) {
    QHash<QString, CatalogTable> tables;
    // The loop below reads the fields by position, so the select list and the row indexes have to
    // change together. Ordering by attnum puts the columns in table order. Identity columns have
    // no pg_attrdef row, hence the nextval expression built for them.
    PgResult cols = db.exec(QStringLiteral(
        "select c.relname, a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
        " case when a.attidentity <> '' then format('nextval(%L::regclass)', "
        "   pg_get_serial_sequence(format('%I.%I', n.nspname, c.relname), a.attname)) "
        "  else pg_get_expr(d.adbin, d.adrelid) end "
        "from pg_class c join pg_namespace n on n.oid = c.relnamespace "
        "join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped "
        "left join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum "
        "where n.nspname = 'public' and c.relkind in ('r', 'v', 'm', 'p', 'f') "
        "order by c.relname, a.attnum"));
    for (const auto &row : cols.rows) {
        const QString tname = QString::fromUtf8(*row[0]);
        CatalogTable &t = tables[tname];
        t.name = tname;
        CatalogColumn c{QString::fromUtf8(*row[1]), QString::fromUtf8(*row[2]), *row[3] == "t",
                        QString::fromUtf8(row[4].value_or(QByteArray()))};
        // Taken before the append, when the size is still the position the column is about to get:
        // 0 for the first one.
        t.columnIndex.insert(c.name, int(t.columns.size()));
        t.columns.append(c);
    }
    // Unnesting with ordinality keeps the key columns in the order of the constraint, so
    // columns[i] of a foreign key pairs with refColumns[i]. Foreign keys into other schemas are
    // left out.
    PgResult cons = db.exec(QStringLiteral(
        "select c.conname, c.contype, cl.relname, "
        " array_to_json(array(select a.attname from unnest(c.conkey) with ordinality k(n, o) "
        "  join pg_attribute a on a.attrelid = c.conrelid and a.attnum = k.n order by k.o)), "
        " fcl.relname, "
        " array_to_json(array(select a.attname from unnest(c.confkey) with ordinality k(n, o) "
        "  join pg_attribute a on a.attrelid = c.confrelid and a.attnum = k.n order by k.o)) "
        "from pg_constraint c join pg_class cl on cl.oid = c.conrelid "
        "join pg_namespace n on n.oid = cl.relnamespace "
        "left join pg_class fcl on fcl.oid = c.confrelid "
        "left join pg_namespace fn on fn.oid = fcl.relnamespace "
        "where n.nspname = 'public' and c.contype in ('p', 'u', 'f') "
        " and (c.contype <> 'f' or fn.nspname = 'public') "
        "order by c.conname"));
    for (const auto &row : cons.rows) {
        const QString tname = QString::fromUtf8(*row[2]);
        auto it = tables.find(tname);
        // find() is used instead of operator[], which would add a table without columns for a name
        // the first query did not return.
        if (it == tables.end()) continue;
        const QStringList keyCols = jsonNames(*row[3]);
        const QByteArray type = *row[1];
        if (type == "p") it->primaryKey = keyCols;
        // A primary key goes into both members, so isUnique() need not look at primaryKey.
        if (type == "p" || type == "u") it->uniqueKeys.append(keyCols);
        if (type == "f")
            it->foreignKeys.append({QString::fromUtf8(*row[0]), tname, keyCols,
                                    QString::fromUtf8(row[4].value_or(QByteArray())),
                                    jsonNames(row[5].value_or("[]"))});
    }
    QMultiHash<QString, CatalogFunction> functions;
    // Requiring proargmodes to be null keeps functions with plain input arguments only, so
    // argument names and types line up by index. Procedures, aggregates and trigger functions are
    // left out too.
    PgResult procs = db.exec(QStringLiteral(
        "select p.proname, coalesce(array_to_json(p.proargnames), '[]'), "
        " array_to_json(array(select format_type(t.oid, null) from "
        "  unnest(p.proargtypes::oid[]) with ordinality u(oid, o) join pg_type t on t.oid = u.oid "
        "  order by u.o)), "
        " p.pronargdefaults, p.proretset, format_type(p.prorettype, null), "
        " p.prorettype = 'void'::regtype, rt.typtype = 'c', p.provolatile = 'v' "
        "from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
        "join pg_type rt on rt.oid = p.prorettype "
        "where n.nspname = 'public' and p.prokind = 'f' and p.proargmodes is null "
        " and p.prorettype <> 'trigger'::regtype"));
    for (const auto &row : procs.rows) {
        CatalogFunction f;
        f.name = QString::fromUtf8(*row[0]);
        const QStringList names = jsonNames(*row[1]);
        const QStringList types = jsonNames(*row[2]);
        const int defaults = row[3]->toInt();
        // PostgreSQL allows defaults only on the last arguments: with 3 types and 1 default, only
        // i = 2 gets hasDefault. A function declared without argument names gets empty ones.
        for (int i = 0; i < types.size(); ++i)
            f.arguments.append(
                {i < names.size() ? names[i] : QString(), types[i], i >= types.size() - defaults});
        f.returnsSet = *row[4] == "t";
        f.returnType = QString::fromUtf8(*row[5]);
        f.returnsVoid = *row[6] == "t";
        f.returnsComposite = *row[7] == "t";
        f.isVolatile = *row[8] == "t";
        functions.insert(f.name, f);
    }
    auto fresh = std::make_shared<Snapshot>();
    fresh->tables = std::move(tables);
    fresh->functions = std::move(functions);
    {
        // The lock covers just the swap, not the queries, so readers wait only briefly.
        QMutexLocker lock(&mutex_);
        current_ = fresh;
        ++generation_;
    }
    // A thread that reloads within its own Pin sees the new snapshot from here on, while the older
    // ones stay in the list and keep earlier pointers valid.
    if (pinned) pinned->push_back(std::move(fresh));
}

// The lock ends with the return, so without a pin the reference lasts only until a later load()
// drops that snapshot.
const SchemaCatalog::Snapshot &SchemaCatalog::snapshot() const {
    if (pinned && !pinned->empty()) return *pinned->back();
    QMutexLocker lock(&mutex_);
    return *current_;
}

// Pins nest: each remembers the list that was active before it, and its destructor puts that back.
// They therefore have to end in reverse order, on the thread that made them.
SchemaCatalog::Pin::Pin(const SchemaCatalog &catalog) : previous_(pinned) {
    {
        QMutexLocker lock(&catalog.mutex_);
        held_.push_back(catalog.current_);
    }
    pinned = &held_;
}

SchemaCatalog::Pin::~Pin() {
    pinned = previous_;
}

QList<const CatalogFunction *> SchemaCatalog::functions(const QString &name) const {
    const Snapshot &s = snapshot();
    QList<const CatalogFunction *> out;
    // QMultiHash keeps entries of equal key next to each other, so the walk over the overloads can
    // stop at the first other name.
    for (auto it = s.functions.constFind(name); it != s.functions.constEnd() && it.key() == name;
         ++it)
        out.append(&*it);
    return out;
}

// Scans the tables and returns copies, which stay usable after the snapshot is gone.
QList<CatalogForeignKey> SchemaCatalog::referencing(const QString &table) const {
    QList<CatalogForeignKey> out;
    for (const auto &t : snapshot().tables)
        for (const auto &fk : t.foreignKeys)
            if (fk.refTable == table) out.append(fk);
    return out;
}

}  // namespace localbase
