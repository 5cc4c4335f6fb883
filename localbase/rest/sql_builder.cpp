/*
 * Builds PostgreSQL query text from a tree of requested tables, checking column names against the
 * catalogue and binding filter values as parameters. buildEmbeds has to run first: it resolves
 * each embedded relation through foreign keys and adds a child node, which findNode, whereSql and
 * selectListSql rely on. Once filters, orders and limits sit on the nodes, the SQL methods recurse
 * through the tree and turn an embed into a subquery tied to its parent's alias. They share one
 * parameter list and one alias counter, so placeholders and aliases stay distinct within a
 * statement. Bad names, casts and relationships are thrown as RestError.
 */
#include "localbase/rest/sql_builder.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace localbase {

// Throws the code PostgreSQL uses for an undefined column, so a bad name fails here before any SQL
// is sent. Some callers ignore the result and use the call purely as this check.
const CatalogColumn &QueryBuilder::checkColumn(const CatalogTable &t, const QString &name) {
    const CatalogColumn *c = t.column(name);
    if (!c)
        throw RestError(400, QStringLiteral("42703"),
                        QStringLiteral("column %1.%2 does not exist").arg(t.name, name));
    return *c;
}

// Folds a JSON path into nested operators. For column data, path a, 0 and lastAsText, the loop
// first gives (t1.data->$1::text) and then ((t1.data->$1::text)->>$2::int), quoting aside. An
// empty path leaves the plain column.
QString QueryBuilder::columnExpr(const CatalogTable &t, const QString &alias,
                                 const ColumnRef &ref) {
    checkColumn(t, ref.column);
    QString e = alias + QLatin1Char('.') + quoteIdent(ref.column);
    // A key of up to nine digits is treated as an array index, since 999999999 still fits a 32-bit
    // int; a longer one is looked up as an object key.
    static const QRegularExpression digits(QStringLiteral("^-?\\d{1,9}$"));
    for (int i = 0; i < ref.path.size(); ++i) {
        const bool last = i == ref.path.size() - 1;
        const QString arrow =
            (last && ref.lastAsText) ? QStringLiteral("->>") : QStringLiteral("->");
        const QString key = ref.path[i];
        const QString p = digits.match(key).hasMatch() ? sql_.bind(key) + QStringLiteral("::int")
                                                       : sql_.bind(key) + QStringLiteral("::text");
        e = QLatin1Char('(') + e + arrow + p + QLatin1Char(')');
    }
    return e;
}

QString QueryBuilder::leafSql(const CatalogTable &t, const QString &alias, const FilterLeaf &f) {
    const QString col = columnExpr(t, alias, f.ref);
    const QString &op = f.op;
    // The right side of `is` is a keyword, which cannot be a bound parameter, so fixed text is
    // chosen here; a value matching none of the four becomes `is unknown`.
    if (op == QStringLiteral("is")) {
        if (f.value == QStringLiteral("null")) return col + QStringLiteral(" is null");
        if (f.value == QStringLiteral("not_null")) return col + QStringLiteral(" is not null");
        if (f.value == QStringLiteral("true")) return col + QStringLiteral(" is true");
        if (f.value == QStringLiteral("false")) return col + QStringLiteral(" is false");
        return col + QStringLiteral(" is unknown");
    }
    if (op == QStringLiteral("in")) {
        // SQL has no empty in-list, and membership in an empty set is false for every row.
        if (f.list.isEmpty()) return QStringLiteral("false");
        QStringList ps;
        for (const auto &v : f.list) ps << sql_.bind(v);
        return col + QStringLiteral(" in (") + ps.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (op == QStringLiteral("like") || op == QStringLiteral("ilike")) {
        QString pattern = f.value;
        // The client writes * as the wildcard, so a*b is bound as a%b; a % already in the value
        // keeps its wildcard meaning.
        pattern.replace(QLatin1Char('*'), QLatin1Char('%'));
        return col + QStringLiteral("::text ") +
               (op == QStringLiteral("like") ? "like " : "ilike ") + sql_.bind(pattern);
    }
    if (op == QStringLiteral("match"))
        return col + QStringLiteral("::text ~ ") + sql_.bind(f.value);
    if (op == QStringLiteral("imatch"))
        return col + QStringLiteral("::text ~* ") + sql_.bind(f.value);
    // Operators that share the shape column, operator, one bound value. An op without an entry
    // here or a branch above would get an empty operator, so extend one of them when adding an op.
    static const QHash<QString, QString> binary{
        {QStringLiteral("eq"), QStringLiteral(" = ")},
        {QStringLiteral("neq"), QStringLiteral(" <> ")},
        {QStringLiteral("gt"), QStringLiteral(" > ")},
        {QStringLiteral("gte"), QStringLiteral(" >= ")},
        {QStringLiteral("lt"), QStringLiteral(" < ")},
        {QStringLiteral("lte"), QStringLiteral(" <= ")},
        {QStringLiteral("cs"), QStringLiteral(" @> ")},
        {QStringLiteral("cd"), QStringLiteral(" <@ ")},
        {QStringLiteral("ov"), QStringLiteral(" && ")},
        {QStringLiteral("isdistinct"), QStringLiteral(" is distinct from ")}};
    return col + binary.value(op) + sql_.bind(f.value);
}

QString QueryBuilder::conditionSql(const CatalogTable &t, const QString &alias,
                                   const Condition &c) {
    QString s;
    if (c.kind == Condition::Kind::Leaf) {
        s = leafSql(t, alias, c.leaf);
    } else {
        QStringList parts;
        for (const auto &child : c.children) parts << conditionSql(t, alias, child);
        // A group without children must still be valid SQL, and `true` is what fills the
        // parentheses.
        if (parts.isEmpty()) parts << QStringLiteral("true");
        s = parts.join(c.kind == Condition::Kind::Or ? QStringLiteral(" or ")
                                                     : QStringLiteral(" and "));
    }
    // The parentheses keep and/or nesting intact and make `not` cover the whole group: a negated
    // or of two leaves x and y becomes not ((x) or (y)).
    s = QLatin1Char('(') + s + QLatin1Char(')');
    return c.negate ? QStringLiteral("not ") + s : s;
}

void QueryBuilder::buildEmbeds(Node &node) {
    for (const auto &item : node.select) {
        if (item.kind != SelectItem::Kind::Embed) continue;
        // One node is added per embed item in select order; selectListSql pairs them again by
        // counting, so neither list may be reordered afterwards.
        node.embeds.push_back(resolveEmbed(*node.table, item));
        buildEmbeds(*node.embeds.back());
    }
}

std::unique_ptr<Node> QueryBuilder::resolveEmbed(const CatalogTable &parent,
                                                 const SelectItem &item) {
    const CatalogTable *target = catalog_.table(item.relation);
    auto notFound = [&]() {
        return RestError(
            400, QStringLiteral("PGRST200"),
            QStringLiteral("Could not find a relationship between '%1' and '%2' in the "
                           "schema cache")
                .arg(parent.name, item.relation),
            QStringLiteral("Searched for a foreign key relationship between '%1' and "
                           "'%2' in the schema 'public', but no matches were found.")
                .arg(parent.name, item.relation));
    };
    if (!target) throw notFound();
    struct Candidate {
        CatalogForeignKey fk;
        // True when the parent holds the foreign key, false when the embedded table does; this
        // decides the join columns and the result shape.
        bool forward;
    };
    QList<Candidate> candidates;
    for (const auto &fk : parent.foreignKeys)
        if (fk.refTable == target->name) candidates.append({fk, true});
    for (const auto &fk : target->foreignKeys)
        if (fk.refTable == parent.name) candidates.append({fk, false});
    // A hint narrows the choice by constraint name or by the column of a single-column key, and
    // must be applied before the ambiguity check below.
    if (!item.hint.isEmpty()) {
        QList<Candidate> kept;
        for (const auto &c : candidates)
            if (c.fk.name == item.hint ||
                (c.fk.columns.size() == 1 && c.fk.columns[0] == item.hint))
                kept.append(c);
        candidates = kept;
    }
    if (candidates.isEmpty()) throw notFound();
    if (candidates.size() > 1) {
        QStringList choices;
        for (const auto &c : candidates) choices << item.relation + QLatin1Char('!') + c.fk.name;
        throw RestError(
            300, QStringLiteral("PGRST201"),
            QStringLiteral("Could not embed because more than one relationship was found "
                           "for '%1' and '%2'")
                .arg(parent.name, item.relation),
            {},
            QStringLiteral("Try changing '%1' to one of the following: %2. Find the "
                           "desired relationship in the 'details' key.")
                .arg(item.relation, choices.join(QStringLiteral(", "))));
    }
    auto node = std::make_unique<Node>();
    node->table = target;
    node->select = item.children;
    node->name = item.alias.isEmpty() ? item.relation : item.alias;
    node->outputName = node->name;
    node->inner = item.inner;
    node->hidden = item.children.isEmpty();
    const Candidate &c = candidates.first();
    if (c.forward) {
        node->childCols = c.fk.refColumns;
        node->parentCols = c.fk.columns;
        node->toOne = true;
    } else {
        node->childCols = c.fk.columns;
        node->parentCols = c.fk.refColumns;
        // With the key on the embedded side many rows may point at one parent, so a single object
        // is right only if the key columns are unique there.
        node->toOne = target->isUnique(c.fk.columns);
    }
    return node;
}

QString QueryBuilder::joinSql(const Node &child, const QString &childAlias,
                              const QString &parentAlias) {
    QStringList parts;
    // Columns pair up by position, so a two-column key gives t2.a = t1.x and t2.b = t1.y; both
    // lists need the same length.
    for (int i = 0; i < child.childCols.size(); ++i)
        parts << childAlias + QLatin1Char('.') + quoteIdent(child.childCols[i]) +
                     QStringLiteral(" = ") + parentAlias + QLatin1Char('.') +
                     quoteIdent(child.parentCols[i]);
    return parts.join(QStringLiteral(" and "));
}

QString QueryBuilder::whereSql(const Node &node, const QString &alias) {
    QStringList parts;
    for (const auto &c : node.where) parts << conditionSql(*node.table, alias, c);
    for (const auto &e : node.embeds) {
        // A filter on an embed that is not inner trims just that embed's own rows and leaves the
        // parent rows alone.
        if (!e->inner) continue;
        const QString a = newAlias();
        QString inner = QStringLiteral("exists (select 1 from public.") +
                        quoteIdent(e->table->name) + QStringLiteral(" as ") + a +
                        QStringLiteral(" where ") + joinSql(*e, a, alias);
        // Recursing brings in the embed's own filters and its inner embeds, so the requirement
        // reaches down through nested levels.
        const QString w = whereSql(*e, a);
        if (!w.isEmpty()) inner += QStringLiteral(" and ") + w;
        parts << inner + QLatin1Char(')');
    }
    return parts.join(QStringLiteral(" and "));
}

QString QueryBuilder::orderSql(const Node &node, const QString &alias) {
    QStringList parts;
    for (const auto &o : node.order) {
        QString p = columnExpr(*node.table, alias, o.ref) +
                    (o.desc ? QStringLiteral(" desc") : QStringLiteral(" asc"));
        // Unset differs from false: without a request the database's own placement of nulls
        // applies.
        if (o.nullsFirst)
            p += *o.nullsFirst ? QStringLiteral(" nulls first") : QStringLiteral(" nulls last");
        parts << p;
    }
    return parts.isEmpty() ? QString()
                           : QStringLiteral(" order by ") + parts.join(QStringLiteral(", "));
}

QString QueryBuilder::selectListSql(const Node &node, const QString &alias) {
    static const QSet<QString> casts{
        QStringLiteral("text"),      QStringLiteral("int"),     QStringLiteral("integer"),
        QStringLiteral("int4"),      QStringLiteral("int8"),    QStringLiteral("bigint"),
        QStringLiteral("smallint"),  QStringLiteral("numeric"), QStringLiteral("float8"),
        QStringLiteral("float4"),    QStringLiteral("real"),    QStringLiteral("double precision"),
        QStringLiteral("boolean"),   QStringLiteral("bool"),    QStringLiteral("json"),
        QStringLiteral("jsonb"),     QStringLiteral("date"),    QStringLiteral("timestamptz"),
        QStringLiteral("timestamp"), QStringLiteral("uuid"),    QStringLiteral("text[]")};
    QStringList parts;
    size_t embedIndex = 0;
    for (const auto &item : node.select) {
        switch (item.kind) {
            case SelectItem::Kind::Star:
                parts << alias + QStringLiteral(".*");
                break;
            case SelectItem::Kind::Column: {
                QString e = columnExpr(*node.table, alias, item.ref);
                if (!item.cast.isEmpty()) {
                    // The cast is pasted into the SQL as text, neither bound nor quoted, so it
                    // must be an entry of the set above.
                    if (!casts.contains(item.cast))
                        throw RestError(400, QStringLiteral("PGRST100"),
                                        QStringLiteral("failed to parse select parameter"),
                                        QStringLiteral("unsupported cast \"%1\"").arg(item.cast));
                    e = QLatin1Char('(') + e + QStringLiteral(")::") + item.cast;
                }
                const QString name = !item.alias.isEmpty()      ? item.alias
                                     : !item.ref.path.isEmpty() ? item.ref.path.last()
                                                                : item.ref.column;
                parts << e + QStringLiteral(" as ") + quoteIdent(name);
                break;
            }
            case SelectItem::Kind::Embed: {
                // The index moves on for hidden embeds too; otherwise the next embed item would be
                // paired with the wrong node.
                const Node &child = *node.embeds[embedIndex++];
                if (child.hidden) break;
                parts << embedSql(child, alias) + QStringLiteral(" as ") +
                             quoteIdent(child.outputName);
                break;
            }
        }
    }
    return parts.join(QStringLiteral(", "));
}

// A limit of 0 is kept and yields no rows, while an offset of 0 is left out because it changes
// nothing.
QString QueryBuilder::limitSql(const Node &node) {
    QString s;
    if (node.limit)
        s += QStringLiteral(" limit ") + sql_.bind(QString::number(*node.limit)) +
             QStringLiteral("::bigint");
    if (node.offset && *node.offset > 0)
        s += QStringLiteral(" offset ") + sql_.bind(QString::number(*node.offset)) +
             QStringLiteral("::bigint");
    return s;
}

QString QueryBuilder::embedSql(const Node &child, const QString &parentAlias) {
    const QString a = newAlias();
    QString sub = QStringLiteral("select ") + selectListSql(child, a) +
                  QStringLiteral(" from public.") + quoteIdent(child.table->name) +
                  QStringLiteral(" as ") + a + QStringLiteral(" where ") +
                  joinSql(child, a, parentAlias);
    const QString w = whereSql(child, a);
    if (!w.isEmpty()) sub += QStringLiteral(" and ") + w;
    sub += orderSql(child, a) + limitSql(child);
    // A to-one embed becomes one object, or SQL null when no row matches.
    if (child.toOne)
        return QStringLiteral("(select row_to_json(_e) from (") + sub + QStringLiteral(") _e)");
    // json_agg over no rows gives null, so coalesce turns an empty to-many embed into [].
    return QStringLiteral("(select coalesce(json_agg(_e), '[]'::json) from (") + sub +
           QStringLiteral(") _e)");
}

// Walks one level per name from the root; an empty path returns the root itself. The pointer stays
// owned by the tree.
Node *QueryBuilder::findNode(Node &root, const QStringList &path) {
    Node *n = &root;
    for (const auto &name : path) {
        Node *next = nullptr;
        for (auto &e : n->embeds)
            if (e->name == name) next = e.get();
        if (!next)
            throw RestError(
                400, QStringLiteral("PGRST108"),
                QStringLiteral("'%1' is not an embedded resource in this request").arg(name), {},
                QStringLiteral("Verify that '%1' is included in the 'select' query "
                               "parameter.")
                    .arg(name));
        n = next;
    }
    return n;
}
}  // namespace localbase
