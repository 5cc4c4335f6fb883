/*
 * Serves REST requests on tables and functions by turning each into a SQL statement run in a
 * transaction under the caller's role. Paths starting with rpc/ are matched to a function by
 * argument names; others name a table, whose select list becomes a node tree that the query
 * parameters are then applied to. Reads wrap the built query in a JSON aggregate; writes build a
 * mutation and, when rows are wanted back, read them from it. SQL text and its parameter list are
 * built together and must stay paired. RestError and PgError thrown while a request is processed
 * end as JSON error replies.
 */
#include "localbase/rest_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <memory>

#include "localbase/rest_query.h"

namespace localbase {

namespace {

using rest_syntax::parseColumnRef;

// An absent detail or hint is sent as JSON null, so the key is present in the error body either
// way.
QJsonValue nullable(const QString &s) {
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

HttpReply errorReply(int status, const QString &code, const QString &message,
                     const QString &details = {}, const QString &hint = {}) {
    HttpReply r =
        HttpReply::json(status, QJsonObject{{QStringLiteral("code"), code},
                                            {QStringLiteral("details"), nullable(details)},
                                            {QStringLiteral("hint"), nullable(hint)},
                                            {QStringLiteral("message"), message}});
    r.addHeader("Proxy-Status", "PostgREST; error=" + code.toUtf8());
    return r;
}

// Maps a PostgreSQL error state to an HTTP status. Exact codes are tested first, then the class
// prefix 08 for connection failures, then the PT form; whatever is left is treated as the client's
// mistake and gives 400.
int statusForSqlState(const QString &state, const QString &role) {
    if (state == QStringLiteral("23505") || state == QStringLiteral("23503")) return 409;
    if (state == QStringLiteral("42P01") || state == QStringLiteral("42883")) return 404;
    // Lacking a privilege means 401 for the anonymous role, as signing in may help, and 403 for a
    // role that is already known.
    if (state == QStringLiteral("42501")) return role == QStringLiteral("anon") ? 401 : 403;
    if (state == QStringLiteral("25006")) return 405;
    if (state == QStringLiteral("57014")) return 500;
    if (state.startsWith(QStringLiteral("08"))) return 503;
    // Lets SQL code pick the HTTP status: PT402 gives 402. The rest after PT must be a number from
    // 100 to 599, otherwise the code falls through to 400.
    if (state.startsWith(QStringLiteral("PT"))) {
        bool ok = false;
        const int code = state.mid(2).toInt(&ok);
        if (ok && code >= 100 && code <= 599) return code;
    }
    return 400;
}

// Collects the bound parameters of one statement.
struct Sql {
    // Position in this list is the placeholder number, so entries may be appended but not removed
    // or reordered once SQL text refers to them. An entry without a value is SQL null.
    PgParams params;
    // Appends first and then reads the size, which makes the number 1-based: the first value is
    // $1. As the text carries its number, fragments can be joined in another order than they were
    // bound.
    QString bind(const QString &value) {
        params.emplace_back(value.toUtf8());
        return QStringLiteral("$%1").arg(params.size());
    }
    QString bindBytes(const QByteArray &value) {
        params.emplace_back(value);
        return QStringLiteral("$%1").arg(params.size());
    }
};

// A table read in the request (the main one or an embedded one) with its part of the query.
struct Node {
    const CatalogTable *table = nullptr;
    QString name;  // alias or relation name: the prefix of its embedded filters
    QList<SelectItem> select;
    QList<Condition> where;
    QList<OrderTerm> order;
    std::optional<qint64> limit;
    std::optional<qint64> offset;
    // How an embedded node joins its parent: this table's `childCols` equal the parent's
    // `parentCols`.
    QStringList childCols;
    // Paired by position with childCols; both stay empty on the main table.
    QStringList parentCols;
    bool toOne = false;
    bool inner = false;
    bool hidden = false;  // an empty embed, used only for filtering
    QString outputName;
    std::vector<std::unique_ptr<Node>> embeds;  // in the order of the embed items
};

// Writes the SQL for one request from its node tree. The tree must be completed by buildEmbeds
// before filters are applied, and filters before text is produced; the text methods leave the
// nodes unchanged and add to the shared parameter list and alias counter.
class QueryBuilder {
public:
    QueryBuilder(const SchemaCatalog &catalog, Sql &sql) : catalog_(catalog), sql_(sql) {}

    // Embeds and exists checks take a fresh alias here, so a table that appears several times in a
    // statement can be told apart.
    QString newAlias() { return QStringLiteral("t%1").arg(aliasCounter_++); }

    const CatalogColumn &checkColumn(const CatalogTable &t, const QString &name) {
        const CatalogColumn *c = t.column(name);
        if (!c)
            throw RestError(400, QStringLiteral("42703"),
                            QStringLiteral("column %1.%2 does not exist").arg(t.name, name));
        return *c;
    }

    // Returns the column under the given alias, wrapped once per path step. Steps use -> to stay
    // in JSON, and the last one uses ->> when text was asked for; the parentheses keep a following
    // operator or cast attached to the full expression.
    QString columnExpr(const CatalogTable &t, const QString &alias, const ColumnRef &ref) {
        checkColumn(t, ref.column);
        QString e = alias + QLatin1Char('.') + quoteIdent(ref.column);
        static const QRegularExpression digits(QStringLiteral("^-?\\d{1,9}$"));
        for (int i = 0; i < ref.path.size(); ++i) {
            const bool last = i == ref.path.size() - 1;
            const QString arrow =
                (last && ref.lastAsText) ? QStringLiteral("->>") : QStringLiteral("->");
            const QString key = ref.path[i];
            // The explicit type matters because -> has one form for an integer index and one for a
            // text key: 0 is bound as ::int, name as ::text.
            const QString p = digits.match(key).hasMatch()
                                  ? sql_.bind(key) + QStringLiteral("::int")
                                  : sql_.bind(key) + QStringLiteral("::text");
            e = QLatin1Char('(') + e + arrow + p + QLatin1Char(')');
        }
        return e;
    }

    QString leafSql(const CatalogTable &t, const QString &alias, const FilterLeaf &f) {
        const QString col = columnExpr(t, alias, f.ref);
        const QString &op = f.op;
        if (op == QStringLiteral("is")) {
            if (f.value == QStringLiteral("null")) return col + QStringLiteral(" is null");
            if (f.value == QStringLiteral("not_null")) return col + QStringLiteral(" is not null");
            if (f.value == QStringLiteral("true")) return col + QStringLiteral(" is true");
            if (f.value == QStringLiteral("false")) return col + QStringLiteral(" is false");
            return col + QStringLiteral(" is unknown");
        }
        if (op == QStringLiteral("in")) {
            if (f.list.isEmpty()) return QStringLiteral("false");
            QStringList ps;
            for (const auto &v : f.list) ps << sql_.bind(v);
            return col + QStringLiteral(" in (") + ps.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
        if (op == QStringLiteral("like") || op == QStringLiteral("ilike")) {
            QString pattern = f.value;
            pattern.replace(QLatin1Char('*'), QLatin1Char('%'));
            // Casting the column to text lets patterns run on columns of other types as well, such
            // as numbers or uuids.
            return col + QStringLiteral("::text ") +
                   (op == QStringLiteral("like") ? "like " : "ilike ") + sql_.bind(pattern);
        }
        if (op == QStringLiteral("match"))
            return col + QStringLiteral("::text ~ ") + sql_.bind(f.value);
        if (op == QStringLiteral("imatch"))
            return col + QStringLiteral("::text ~* ") + sql_.bind(f.value);
        // cs, cd and ov are containment, contained-by and overlap for arrays, ranges and, for the
        // first two, jsonb; isdistinct treats null as an ordinary value, unlike neq, which yields
        // null for it.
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

    QString conditionSql(const CatalogTable &t, const QString &alias, const Condition &c) {
        QString s;
        if (c.kind == Condition::Kind::Leaf) {
            s = leafSql(t, alias, c.leaf);
        } else {
            QStringList parts;
            for (const auto &child : c.children) parts << conditionSql(t, alias, child);
            if (parts.isEmpty()) parts << QStringLiteral("true");
            s = parts.join(c.kind == Condition::Kind::Or ? QStringLiteral(" or ")
                                                         : QStringLiteral(" and "));
        }
        s = QLatin1Char('(') + s + QLatin1Char(')');
        return c.negate ? QStringLiteral("not ") + s : s;
    }

    // Builds the node tree of a select list.
    void buildEmbeds(Node &node) {
        // Depth first: a node is attached before its own select list is expanded, and its table
        // then serves as the parent for the next level.
        for (const auto &item : node.select) {
            if (item.kind != SelectItem::Kind::Embed) continue;
            node.embeds.push_back(resolveEmbed(*node.table, item));
            buildEmbeds(*node.embeds.back());
        }
    }

    // Finds how the item's relation is linked to the parent. Foreign keys are collected in both
    // directions, narrowed by the hint, and must come down to exactly one; none gives 400 and
    // several give 300 with the possible relation!constraint forms.
    std::unique_ptr<Node> resolveEmbed(const CatalogTable &parent, const SelectItem &item) {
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
            bool forward;
        };
        QList<Candidate> candidates;
        for (const auto &fk : parent.foreignKeys)
            if (fk.refTable == target->name) candidates.append({fk, true});
        for (const auto &fk : target->foreignKeys)
            if (fk.refTable == parent.name) candidates.append({fk, false});
        // With two keys from orders to addresses, billing_id and shipping_id, the hint billing_id
        // matches the one column of the first key and leaves a single candidate. A multi-column
        // key can be picked by constraint name only.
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
            for (const auto &c : candidates)
                choices << item.relation + QLatin1Char('!') + c.fk.name;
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
        // An embed with no select items adds nothing to the output but can still restrict the
        // parent through inner.
        node->hidden = item.children.isEmpty();
        const Candidate &c = candidates.first();
        if (c.forward) {
            // Example: books.author_id refers to authors.id. Embedding authors in books gives
            // childCols id and parentCols author_id, and a book has at most one author, hence an
            // object.
            node->childCols = c.fk.refColumns;
            node->parentCols = c.fk.columns;
            node->toOne = true;
        } else {
            // The other way round, authors embedding books, the child column is author_id and the
            // parent column id; it stays an array unless author_id is unique in books.
            node->childCols = c.fk.columns;
            node->parentCols = c.fk.refColumns;
            node->toOne = target->isUnique(c.fk.columns);
        }
        return node;
    }

    QString joinSql(const Node &child, const QString &childAlias, const QString &parentAlias) {
        QStringList parts;
        for (int i = 0; i < child.childCols.size(); ++i)
            parts << childAlias + QLatin1Char('.') + quoteIdent(child.childCols[i]) +
                         QStringLiteral(" = ") + parentAlias + QLatin1Char('.') +
                         quoteIdent(child.parentCols[i]);
        return parts.join(QStringLiteral(" and "));
    }

    // Returns the conditions without the word where, or an empty string if there are none, so
    // callers must test before adding the keyword or an `and`. Each call binds the values again,
    // which makes it usable for more than one alias.
    QString whereSql(const Node &node, const QString &alias) {
        QStringList parts;
        for (const auto &c : node.where) parts << conditionSql(*node.table, alias, c);
        for (const auto &e : node.embeds) {
            if (!e->inner) continue;
            const QString a = newAlias();
            // An inner embed is checked by exists instead of a join, so a parent with three
            // matching children still appears once.
            QString inner = QStringLiteral("exists (select 1 from public.") +
                            quoteIdent(e->table->name) + QStringLiteral(" as ") + a +
                            QStringLiteral(" where ") + joinSql(*e, a, alias);
            const QString w = whereSql(*e, a);
            if (!w.isEmpty()) inner += QStringLiteral(" and ") + w;
            parts << inner + QLatin1Char(')');
        }
        return parts.join(QStringLiteral(" and "));
    }

    QString orderSql(const Node &node, const QString &alias) {
        QStringList parts;
        for (const auto &o : node.order) {
            QString p = columnExpr(*node.table, alias, o.ref) +
                        (o.desc ? QStringLiteral(" desc") : QStringLiteral(" asc"));
            if (o.nullsFirst)
                p += *o.nullsFirst ? QStringLiteral(" nulls first") : QStringLiteral(" nulls last");
            parts << p;
        }
        return parts.isEmpty() ? QString()
                               : QStringLiteral(" order by ") + parts.join(QStringLiteral(", "));
    }

    QString selectListSql(const Node &node, const QString &alias) {
        static const QSet<QString> casts{
            QStringLiteral("text"),      QStringLiteral("int"),
            QStringLiteral("integer"),   QStringLiteral("int4"),
            QStringLiteral("int8"),      QStringLiteral("bigint"),
            QStringLiteral("smallint"),  QStringLiteral("numeric"),
            QStringLiteral("float8"),    QStringLiteral("float4"),
            QStringLiteral("real"),      QStringLiteral("double precision"),
            QStringLiteral("boolean"),   QStringLiteral("bool"),
            QStringLiteral("json"),      QStringLiteral("jsonb"),
            QStringLiteral("date"),      QStringLiteral("timestamptz"),
            QStringLiteral("timestamp"), QStringLiteral("uuid"),
            QStringLiteral("text[]")};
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
                        if (!casts.contains(item.cast))
                            throw RestError(
                                400, QStringLiteral("PGRST100"),
                                QStringLiteral("failed to parse select parameter"),
                                QStringLiteral("unsupported cast \"%1\"").arg(item.cast));
                        e = QLatin1Char('(') + e + QStringLiteral(")::") + item.cast;
                    }
                    // The alias wins, then the last path step, then the column:
                    // data->address->city without an alias is returned as city.
                    const QString name = !item.alias.isEmpty()      ? item.alias
                                         : !item.ref.path.isEmpty() ? item.ref.path.last()
                                                                    : item.ref.column;
                    parts << e + QStringLiteral(" as ") + quoteIdent(name);
                    break;
                }
                case SelectItem::Kind::Embed: {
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

    QString limitSql(const Node &node) {
        QString s;
        if (node.limit)
            s += QStringLiteral(" limit ") + sql_.bind(QString::number(*node.limit)) +
                 QStringLiteral("::bigint");
        if (node.offset && *node.offset > 0)
            s += QStringLiteral(" offset ") + sql_.bind(QString::number(*node.offset)) +
                 QStringLiteral("::bigint");
        return s;
    }

    // Writes the embed as a subquery in the parent's select list. Filters, order and limit sit
    // inside it, so a limit of 5 means five children for each parent row, not five overall.
    QString embedSql(const Node &child, const QString &parentAlias) {
        const QString a = newAlias();
        QString sub = QStringLiteral("select ") + selectListSql(child, a) +
                      QStringLiteral(" from public.") + quoteIdent(child.table->name) +
                      QStringLiteral(" as ") + a + QStringLiteral(" where ") +
                      joinSql(child, a, parentAlias);
        const QString w = whereSql(child, a);
        if (!w.isEmpty()) sub += QStringLiteral(" and ") + w;
        sub += orderSql(child, a) + limitSql(child);
        if (child.toOne)
            return QStringLiteral("(select row_to_json(_e) from (") + sub + QStringLiteral(") _e)");
        return QStringLiteral("(select coalesce(json_agg(_e), '[]'::json) from (") + sub +
               QStringLiteral(") _e)");
    }

    // Resolves the prefix of a key such as orders.items.limit: orders is sought under the root and
    // items under that. An unknown step is a 400, so a filter on a table that was not selected is
    // refused instead of ignored.
    Node *findNode(Node &root, const QStringList &path) {
        Node *n = &root;
        for (const auto &name : path) {
            Node *next = nullptr;
            for (auto &e : n->embeds)
                if (e->name == name) next = e.get();
            if (!next)
                throw RestError(
                    400, QStringLiteral("PGRST108"),
                    QStringLiteral("'%1' is not an embedded resource in this request").arg(name),
                    {},
                    QStringLiteral("Verify that '%1' is included in the 'select' query "
                                   "parameter.")
                        .arg(name));
            n = next;
        }
        return n;
    }

private:
    const SchemaCatalog &catalog_;
    Sql &sql_;
    // Starts at 1, which leaves t0 free for the fixed alias that updates and deletes use.
    int aliasCounter_ = 1;
};

struct Preferences {
    QString ret = QStringLiteral("minimal");
    bool countExact = false;
    // Either merge-duplicates or ignore-duplicates; empty means a plain insert in which a
    // duplicate key is an error.
    QString resolution;
    bool missingDefault = false;
    // Kept as the client wrote them, to be echoed in Preference-Applied.
    QStringList applied;
};

// Reads a comma-separated list; unknown entries are skipped without an error and stay out of the
// echo. When return or resolution is repeated, the last one counts.
Preferences parsePrefer(const QByteArray &header) {
    Preferences p;
    for (const QByteArray &raw : header.split(',')) {
        const QString pref = QString::fromUtf8(raw).trimmed();
        if (pref.isEmpty()) continue;
        if (pref == QStringLiteral("return=representation") ||
            pref == QStringLiteral("return=minimal") ||
            pref == QStringLiteral("return=headers-only")) {
            // Cuts off the seven characters of return=, leaving for example representation.
            p.ret = pref.mid(7);
            p.applied << pref;
        } else if (pref == QStringLiteral("count=exact") ||
                   pref == QStringLiteral("count=planned") ||
                   pref == QStringLiteral("count=estimated")) {
            // The three count modes all lead to a full count here.
            p.countExact = true;
            p.applied << pref;
        } else if (pref == QStringLiteral("missing=default")) {
            p.missingDefault = true;
            p.applied << pref;
        } else if (pref == QStringLiteral("resolution=merge-duplicates") ||
                   pref == QStringLiteral("resolution=ignore-duplicates")) {
            // Drops resolution=, which is eleven characters long.
            p.resolution = pref.mid(11);
            p.applied << pref;
        }
    }
    return p;
}

bool isReservedKey(const QString &key) {
    static const QSet<QString> reserved{QStringLiteral("select"),  QStringLiteral("order"),
                                        QStringLiteral("limit"),   QStringLiteral("offset"),
                                        QStringLiteral("columns"), QStringLiteral("on_conflict"),
                                        QStringLiteral("apikey")};
    return reserved.contains(key);
}

// Splits "a.b.col" at dots outside double quotes.
QStringList splitKey(const QString &key) {
    QStringList out;
    QString cur;
    bool quoted = false;
    for (const QChar c : key) {
        // The quotes stay in the part; they merely switch off splitting, so "a.b".c gives "a.b"
        // and c.
        if (c == QLatin1Char('"')) quoted = !quoted;
        if (c == QLatin1Char('.') && !quoted) {
            out << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    // The piece after the last dot is added here, so the result has at least one element even for
    // an empty key; applyQuery's takeLast depends on that.
    out << cur;
    return out;
}

// Accepts 0 and up; empty text, other characters, values beyond 64 bits and negatives such as -1
// are a 400 naming the parameter.
qint64 parseCount(const QString &text, const QString &what) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < 0)
        throw RestError(400, QStringLiteral("PGRST100"),
                        QStringLiteral("failed to parse %1 parameter (%2)").arg(what, text));
    return n;
}

// Applies the query parameters (filters, orders, limits) to the node tree.
void applyQuery(QueryBuilder &qb, Node &root, const HttpRequest &req) {
    // buildEmbeds must have run, because prefixed keys are resolved against the embed nodes.
    // Filters add up across keys, while a repeated order or limit replaces the earlier one.
    for (const auto &[key, value] : req.query) {
        if (isReservedKey(key)) {
            if (key == QStringLiteral("order"))
                root.order = rest_syntax::parseOrder(value);
            else if (key == QStringLiteral("limit"))
                root.limit = parseCount(value, key);
            else if (key == QStringLiteral("offset"))
                root.offset = parseCount(value, key);
            continue;
        }
        QStringList parts = splitKey(key);
        bool negLogic = false;
        QString last = parts.takeLast();
        // `not` belongs to the logic word, not to the path: orders.not.or leaves the path orders
        // with a negated or, and not.or alone leaves an empty path, meaning the main table.
        if ((last == QStringLiteral("or") || last == QStringLiteral("and")) && !parts.isEmpty() &&
            parts.last() == QStringLiteral("not")) {
            parts.removeLast();
            negLogic = true;
        }
        if (parts.isEmpty()) {
            if (last == QStringLiteral("or") || last == QStringLiteral("and"))
                root.where << rest_syntax::parseLogic(last, negLogic, value);
            else
                root.where << rest_syntax::parseFilter(key, value);
            continue;
        }
        Node *n = qb.findNode(root, parts);
        if (last == QStringLiteral("order"))
            n->order = rest_syntax::parseOrder(value);
        else if (last == QStringLiteral("limit"))
            n->limit = parseCount(value, last);
        else if (last == QStringLiteral("offset"))
            n->offset = parseCount(value, last);
        else if (last == QStringLiteral("or") || last == QStringLiteral("and"))
            n->where << rest_syntax::parseLogic(last, negLogic, value);
        else
            n->where << rest_syntax::parseFilter(last, value);
    }
}

bool wantsObject(const HttpRequest &req) {
    return req.header("accept").contains("application/vnd.pgrst.object+json");
}

// Turns the JSON array of a result into the reply body, checking the single-object request.
// Returns false (and fills `reply`) when a single object was asked for and the row count is not 1.
bool shapeBody(const HttpRequest &req, const QByteArray &array, qint64 rows, HttpReply &reply) {
    if (wantsObject(req)) {
        if (rows != 1) {
            // On the error path the entire reply is replaced, including status and headers set
            // before.
            reply = errorReply(406, QStringLiteral("PGRST116"),
                               QStringLiteral("Cannot coerce the result to a single JSON object"),
                               QStringLiteral("The result contains %1 rows").arg(rows));
            return false;
        }
        const QJsonArray a = QJsonDocument::fromJson(array).array();
        reply.body = QJsonDocument(a.at(0).toObject()).toJson(QJsonDocument::Compact);
        reply.setHeader("Content-Type", "application/vnd.pgrst.object+json; charset=utf-8");
        return true;
    }
    reply.body = array;
    reply.setHeader("Content-Type", "application/json; charset=utf-8");
    return true;
}

// Runs one request's SQL with the caller's role and request data in effect. Create it, execute,
// then call commit or rollback; leaving the scope without either, as when an exception passes
// through, rolls back. The connection is borrowed and must not have another transaction open.
class Transaction {
public:
    Transaction(PgConnection &db, const Caller &caller, const HttpRequest &req, bool readOnly)
        : db_(db) {
        db_.execScript(readOnly ? QStringLiteral("begin read only") : QStringLiteral("begin"));
        open_ = true;
        QJsonObject headers;
        // Credentials are kept out of the headers that SQL code can read through current_setting.
        for (auto it = req.headers.constBegin(); it != req.headers.constEnd(); ++it)
            if (it.key() != "authorization" && it.key() != "apikey")
                headers.insert(QString::fromUtf8(it.key()), QString::fromUtf8(it.value()));
        // Copied before the role is added, so the caller's own claims stay as they were and the
        // claim agrees with the role really used.
        QJsonObject claims = caller.claims;
        claims.insert(QStringLiteral("role"), caller.role);
        // The third argument true limits each setting to this transaction, so the connection
        // returns to its own role and search path afterwards. With the role changed here, the
        // statements that follow are subject to the caller's privileges.
        db_.exec(
            QStringLiteral("select set_config('role', $1, true), "
                           "set_config('request.jwt.claims', $2, true), "
                           "set_config('request.method', $3, true), "
                           "set_config('request.path', $4, true), "
                           "set_config('request.headers', $5, true), "
                           "set_config('search_path', 'public, extensions', true), "
                           "set_config('statement_timeout', '30s', true)"),
            {caller.role.toUtf8(), QJsonDocument(claims).toJson(QJsonDocument::Compact), req.method,
             req.path.toUtf8(), QJsonDocument(headers).toJson(QJsonDocument::Compact)});
    }
    // Destructors must not throw, least of all while another exception is passing, so a failed
    // rollback is swallowed.
    ~Transaction() {
        if (open_) {
            try {
                db_.execScript(QStringLiteral("rollback"));
            } catch (...) {
            }
        }
    }
    void commit() {
        db_.execScript(QStringLiteral("commit"));
        // Cleared only once the command has succeeded; if commit throws, the destructor still
        // tries to roll back.
        open_ = false;
    }
    void rollback() {
        db_.execScript(QStringLiteral("rollback"));
        open_ = false;
    }

private:
    PgConnection &db_;
    bool open_ = false;
};

QString contentRange(qint64 offset, qint64 rows, std::optional<qint64> total) {
    const QString tot = total ? QString::number(*total) : QStringLiteral("*");
    if (rows <= 0) return QStringLiteral("*/") + tot;
    return QStringLiteral("%1-%2/%3").arg(offset).arg(offset + rows - 1).arg(tot);
}

}  // namespace

// Identifies the caller, then takes the function branch for rpc/ paths or the table branch, which
// splits by method. Checks on the body return directly; failures deeper down arrive as exceptions
// at the end, and a Transaction that is open by then rolls back on its own.
HttpReply RestApi::handle(const HttpRequest &req, const QString &subPath) {
    CallerCheck who = identifyCaller(ctx_, req);
    if (!who.caller) return who.error;
    const Caller &caller = *who.caller;
    // PostgreSQL text cannot hold a NUL character, so such keys or values are refused before they
    // get near a parameter.
    for (const auto &[k, v] : req.query)
        if (k.contains(QChar(0)) || v.contains(QChar(0)))
            return errorReply(400, QStringLiteral("PGRST100"),
                              QStringLiteral("failed to parse query"),
                              QStringLiteral("NUL characters are not allowed"));
    try {
        if (subPath.startsWith(QStringLiteral("rpc/"))) {
            const QString fn = subPath.mid(4);
            if (req.method != "POST")
                return errorReply(405, QStringLiteral("PGRST101"),
                                  QStringLiteral("Only POST is supported for this function"));
            QJsonObject args;
            if (!req.body.trimmed().isEmpty()) {
                QJsonParseError pe;
                QJsonDocument doc = QJsonDocument::fromJson(req.body, &pe);
                if (pe.error != QJsonParseError::NoError || !doc.isObject())
                    return errorReply(400, QStringLiteral("PGRST102"),
                                      QStringLiteral("Empty or invalid json"));
                args = doc.object();
            }
            QList<const CatalogFunction *> found = ctx_.catalog.functions(fn);
            // The catalogue is a cache, so a miss triggers one reload in case the function is
            // newer. No pointers from the old content are held at this point, as the list is
            // empty.
            if (found.isEmpty()) {
                ctx_.catalog.load(ctx_.db);
                found = ctx_.catalog.functions(fn);
            }
            QList<const CatalogFunction *> matching;
            // An overload fits if its arguments without defaults are all given and no given name
            // is foreign to it. For f(a, b default 1), {a} and {a, b} fit, while {b} lacks a and
            // {a, c} has an unknown c.
            for (const auto *f : found) {
                bool ok = true;
                QSet<QString> names;
                for (const auto &a : f->arguments) {
                    names.insert(a.name);
                    if (!a.hasDefault && !args.contains(a.name)) ok = false;
                }
                for (auto it = args.constBegin(); it != args.constEnd(); ++it)
                    if (!names.contains(it.key())) ok = false;
                if (ok) matching.append(f);
            }
            QStringList argNames = args.keys();
            if (matching.isEmpty())
                return errorReply(
                    404, QStringLiteral("PGRST202"),
                    QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                        .arg(fn, argNames.join(QStringLiteral(", "))),
                    QStringLiteral("Searched for the function public.%1 with parameters %2 or "
                                   "with a single unnamed json/jsonb parameter, but no matches "
                                   "were found in the schema cache.")
                        .arg(fn, argNames.join(QStringLiteral(", "))));
            // Types are not compared, so overloads that differ in types alone remain ambiguous.
            if (matching.size() > 1)
                return errorReply(
                    300, QStringLiteral("PGRST203"),
                    QStringLiteral("Could not choose the best candidate function between "
                                   "the overloads of public.%1")
                        .arg(fn));
            const CatalogFunction &f = *matching.first();
            Sql sql;
            QStringList callArgs;
            for (const auto &a : f.arguments) {
                // Skipped arguments have a default, which the named notation used below lets
                // PostgreSQL fill in.
                if (!args.contains(a.name)) continue;
                const QJsonValue v = args.value(a.name);
                QString expr;
                // A JSON null is passed as a typed SQL null, so the cast still tells PostgreSQL
                // which argument type is meant.
                if (v.isNull() || (a.type.endsWith(QStringLiteral("[]")) && !v.isArray())) {
                    sql.params.emplace_back(std::nullopt);
                    expr = QStringLiteral("$%1::%2").arg(sql.params.size()).arg(a.type);
                } else if (a.type == QStringLiteral("json") || a.type == QStringLiteral("jsonb")) {
                    // QJsonDocument holds an object or an array but no bare scalar. A scalar 5 is
                    // therefore sent as [5] and taken out again in SQL with -> 0.
                    QByteArray j =
                        v.isObject()  ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)
                        : v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                      : QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
                    if (!v.isObject() && !v.isArray())
                        expr = QStringLiteral("(%1::jsonb -> 0)::%2").arg(sql.bindBytes(j), a.type);
                    else
                        expr = sql.bindBytes(j) + QStringLiteral("::") + a.type;
                } else if (a.type.endsWith(QStringLiteral("[]"))) {
                    // Array elements are unpacked as text and the whole is cast, so [1,2] for
                    // int4[] becomes an array of '1' and '2' converted to int4.
                    expr = QStringLiteral("array(select jsonb_array_elements_text(%1::jsonb))::%2")
                               .arg(sql.bindBytes(
                                        QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)),
                                    a.type);
                } else {
                    // Scalars go as text and PostgreSQL converts them by the cast. A number is
                    // printed by wrapping it in an array and cutting the brackets off, [1.5] to
                    // 1.5, so it is formatted as JSON does.
                    QString text;
                    if (v.isString())
                        text = v.toString();
                    else if (v.isBool())
                        text = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
                    else if (v.isDouble())
                        text = QString::fromUtf8(
                                   QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact))
                                   .mid(1)
                                   .chopped(1);
                    else
                        text = QString::fromUtf8(
                            QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
                    expr = sql.bind(text) + QStringLiteral("::") + a.type;
                }
                callArgs << quoteIdent(a.name) + QStringLiteral(" => ") + expr;
            }
            const QString call = QStringLiteral("public.") + quoteIdent(f.name) + QLatin1Char('(') +
                                 callArgs.join(QStringLiteral(", ")) + QLatin1Char(')');
            QString statement;
            // A set is gathered in a JSON array, [] when empty; a single result is converted by
            // to_json; a void function is just run.
            if (f.returnsVoid)
                statement = QStringLiteral("select ") + call;
            else if (f.returnsSet)
                statement =
                    QStringLiteral("select coalesce(json_agg(_r), '[]'::json)::text from ") + call +
                    QStringLiteral(" _r");
            else
                statement = QStringLiteral("select to_json(") + call + QStringLiteral(")::text");
            Transaction tx(ctx_.db, caller, req, false);
            PgResult res = ctx_.db.exec(statement, sql.params);
            tx.commit();
            if (f.returnsVoid) return HttpReply::empty(204);
            HttpReply r;
            r.status = 200;
            r.addHeader("Content-Type", "application/json; charset=utf-8");
            // to_json of SQL null is SQL null, not JSON, so the literal null is written as the
            // body.
            r.body = res.rows.empty() || res.isNull(0, 0) ? QByteArray("null") : res.value(0, 0);
            return r;
        }

        const QString tableName = subPath;
        const CatalogTable *table = ctx_.catalog.table(tableName);
        if (!table) {
            ctx_.catalog.load(ctx_.db);
            table = ctx_.catalog.table(tableName);
        }
        if (!table)
            return errorReply(
                404, QStringLiteral("PGRST205"),
                QStringLiteral("Could not find the table 'public.%1' in the schema cache")
                    .arg(tableName));

        const Preferences prefs = parsePrefer(req.header("prefer"));
        Sql sql;
        QueryBuilder qb(ctx_.catalog, sql);
        Node root;
        root.table = table;
        root.select = rest_syntax::parseSelect(req.queryValue(QStringLiteral("select")));
        // The order matters: embeds must exist before applyQuery looks up prefixed keys.
        qb.buildEmbeds(root);
        applyQuery(qb, root, req);

        if (req.method == "GET" || req.method == "HEAD") {
            qint64 offset = root.offset.value_or(0);
            std::optional<qint64> limit = root.limit;
            const QByteArray range = req.header("range").trimmed();
            if (!range.isEmpty()) {
                // Takes items=5-9, 5-9 and the open form 5-; other text is ignored and the request
                // runs without a range.
                static const QRegularExpression re(QStringLiteral("^(?:items=)?(\\d+)-(\\d*)$"));
                auto m = re.match(QString::fromUtf8(range));
                if (m.hasMatch()) {
                    const qint64 first = m.captured(1).toLongLong();
                    // The range counts within the query's own offset: offset=20 with range 5-9
                    // starts at 25 and allows 9 - 5 + 1 = 5 rows, or fewer if limit is smaller.
                    offset = offset + first;
                    if (!m.captured(2).isEmpty()) {
                        const qint64 lastRow = m.captured(2).toLongLong();
                        if (lastRow < first)
                            return errorReply(416, QStringLiteral("PGRST103"),
                                              QStringLiteral("Requested range not satisfiable"));
                        const qint64 n = lastRow - first + 1;
                        limit = limit ? std::min(*limit, n) : n;
                    }
                }
            }
            // The configured cap can lower a limit but not raise it, and applies even when the
            // client gave none; zero or less means no cap.
            if (ctx_.config.maxRows > 0)
                limit = limit ? std::min<qint64>(*limit, ctx_.config.maxRows) : ctx_.config.maxRows;
            root.limit = limit;
            root.offset = offset;
            const QString a = qb.newAlias();
            const QString where = qb.whereSql(root, a);
            QString inner = QStringLiteral("select ") + qb.selectListSql(root, a) +
                            QStringLiteral(" from public.") + quoteIdent(table->name) +
                            QStringLiteral(" as ") + a;
            if (!where.isEmpty()) inner += QStringLiteral(" where ") + where;
            inner += qb.orderSql(root, a) + qb.limitSql(root);
            QString countSql;
            if (prefs.countExact) {
                // The count uses its own alias and a second copy of the conditions, without limit
                // and offset, so it is the total before paging. Running it in the same statement
                // makes both numbers come from one snapshot.
                const QString ca = qb.newAlias();
                const QString cw = qb.whereSql(root, ca);
                countSql = QStringLiteral(", (select count(*) from public.") +
                           quoteIdent(table->name) + QStringLiteral(" as ") + ca +
                           (cw.isEmpty() ? QString() : QStringLiteral(" where ") + cw) +
                           QLatin1Char(')');
            }
            // Column 0 is the page as JSON text, column 1 its row count, and column 2, present if
            // a count was asked for, the total.
            const QString statement =
                QStringLiteral("select coalesce(json_agg(_r), '[]'::json)::text, count(*)") +
                countSql + QStringLiteral(" from (") + inner + QStringLiteral(") _r");
            Transaction tx(ctx_.db, caller, req, true);
            PgResult res = ctx_.db.exec(statement, sql.params);
            tx.commit();
            const qint64 rows = res.value(0, 1).toLongLong();
            std::optional<qint64> total;
            if (prefs.countExact) total = res.value(0, 2).toLongLong();
            // An offset equal to the total is still accepted as an empty page: with 20 rows, 20
            // passes and 21 gives 416.
            if (total && offset > 0 && offset > *total)
                return errorReply(
                    416, QStringLiteral("PGRST103"),
                    QStringLiteral("Requested range not satisfiable"),
                    QStringLiteral("An offset of %1 was requested, but there are only %2 rows.")
                        .arg(offset)
                        .arg(*total));
            HttpReply r;
            // Partial content needs a known total: 10 rows from offset 0 of 42 give 206, while the
            // last page, or no count, gives 200.
            r.status = (total && offset + rows < *total) ? 206 : 200;
            if (!shapeBody(req, res.value(0, 0), rows, r)) return r;
            r.addHeader("Content-Range", contentRange(offset, rows, total).toUtf8());
            if (!prefs.applied.isEmpty())
                r.addHeader("Preference-Applied",
                            prefs.applied.join(QStringLiteral(", ")).toUtf8());
            // HEAD runs the full query so its headers equal those of GET; just the body is
            // dropped.
            if (req.method == "HEAD") r.body.clear();
            return r;
        }

        const bool representation = prefs.ret == QStringLiteral("representation");
        // Holds the insert, update or delete without a returning clause, which is added at the end
        // to suit the reply.
        QString mutation;
        if (req.method == "POST") {
            QJsonParseError pe;
            QJsonDocument doc = QJsonDocument::fromJson(req.body, &pe);
            if (pe.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray()))
                return errorReply(400, QStringLiteral("PGRST102"),
                                  QStringLiteral("Empty or invalid json"));
            QJsonArray rows;
            if (doc.isObject())
                rows.append(doc.object());
            else
                rows = doc.array();
            for (const auto &v : rows)
                if (!v.isObject())
                    return errorReply(400, QStringLiteral("PGRST102"),
                                      QStringLiteral("Empty or invalid json"));
            // The column list comes from the columns parameter or else from the first row. In the
            // second case all rows need the same keys, as one list serves the entire insert; with
            // the parameter, rows may differ.
            QStringList columns;
            if (req.hasQuery(QStringLiteral("columns"))) {
                columns = rest_syntax::parseColumnsList(req.queryValue(QStringLiteral("columns")));
            } else if (!rows.isEmpty()) {
                columns = rows.at(0).toObject().keys();
                const QSet<QString> first(columns.begin(), columns.end());
                for (const auto &v : rows) {
                    const QStringList keys = v.toObject().keys();
                    if (QSet<QString>(keys.begin(), keys.end()) != first)
                        return errorReply(400, QStringLiteral("PGRST102"),
                                          QStringLiteral("All object keys must match"));
                }
            }
            for (const auto &c : columns)
                if (!table->column(c))
                    return errorReply(
                        400, QStringLiteral("PGRST204"),
                        QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                            .arg(c, table->name));
            // Nothing to insert: answered without a transaction, though the column names have
            // already been checked.
            if (rows.isEmpty()) {
                HttpReply r;
                r.status = 201;
                if (representation) shapeBody(req, "[]", 0, r);
                r.addHeader("Content-Range", "*/*");
                return r;
            }
            QStringList quoted;
            for (const auto &c : columns) quoted << quoteIdent(c);
            const QString target = QStringLiteral("public.") + quoteIdent(table->name);
            if (columns.isEmpty()) {
                // `default values` inserts exactly one row, so several empty objects cannot be
                // expressed.
                if (rows.size() != 1)
                    return errorReply(400, QStringLiteral("PGRST102"),
                                      QStringLiteral("All object keys must match"));
                mutation =
                    QStringLiteral("insert into ") + target + QStringLiteral(" default values");
            } else {
                const QString cols = quoted.join(QStringLiteral(", "));
                if (prefs.missingDefault) {
                    // A key missing from a row takes the column's default (read from the
                    // catalogue), not NULL.
                    QStringList exprs;
                    for (const auto &c : columns) {
                        const CatalogColumn *col = table->column(c);
                        const QString value = QStringLiteral("_p.") + quoteIdent(c);
                        // For a column with default 0, a row without the key gets 0, while an
                        // explicit null stays null, because ? tests for the key and not its value.
                        // Columns without a default need no test, as a missing key is null anyway.
                        exprs << (col->defaultExpr.isEmpty()
                                      ? value
                                      : QStringLiteral("case when _e.j ? ") + sql.bind(c) +
                                            QStringLiteral("::text then ") + value +
                                            QStringLiteral(" else ") + col->defaultExpr +
                                            QStringLiteral(" end"));
                    }
                    // jsonb is used since ? exists for it but not for json. Ordinality numbers the
                    // elements so that rows are inserted in request order, which shows in
                    // generated keys.
                    mutation = QStringLiteral("insert into ") + target + QStringLiteral(" (") +
                               cols + QStringLiteral(") select ") +
                               exprs.join(QStringLiteral(", ")) +
                               QStringLiteral(" from jsonb_array_elements(") +
                               sql.bindBytes(QJsonDocument(rows).toJson(QJsonDocument::Compact)) +
                               QStringLiteral(
                                   "::jsonb) with ordinality _e(j, n) cross join lateral "
                                   "jsonb_populate_record(null::") +
                               target + QStringLiteral(", _e.j) _p order by _e.n");
                } else {
                    // The table's own row type drives the conversion from JSON, so each column
                    // gets its proper type; keys outside the column list are not selected.
                    mutation = QStringLiteral("insert into ") + target + QStringLiteral(" (") +
                               cols + QStringLiteral(") select ") + cols +
                               QStringLiteral(" from json_populate_recordset(null::") + target +
                               QStringLiteral(", ") +
                               sql.bindBytes(QJsonDocument(rows).toJson(QJsonDocument::Compact)) +
                               QStringLiteral("::json) _j");
                }
            }
            if (!prefs.resolution.isEmpty()) {
                // The conflict target is the on_conflict list or, failing that, the primary key;
                // with neither there is nothing to detect duplicates by.
                QStringList conflict = req.hasQuery(QStringLiteral("on_conflict"))
                                           ? rest_syntax::parseColumnsList(
                                                 req.queryValue(QStringLiteral("on_conflict")))
                                           : table->primaryKey;
                if (conflict.isEmpty())
                    return errorReply(
                        400, QStringLiteral("42P10"),
                        QStringLiteral("there is no unique or exclusion constraint matching the "
                                       "ON CONFLICT specification"));
                QStringList qc;
                for (const auto &c : conflict) {
                    qb.checkColumn(*table, c);
                    qc << quoteIdent(c);
                }
                mutation += QStringLiteral(" on conflict (") + qc.join(QStringLiteral(", ")) +
                            QStringLiteral(") ");
                QStringList sets;
                // excluded is the row that was offered for insertion. All inserted columns are
                // overwritten, so posting id and name gives id = excluded.id, name =
                // excluded.name; columns that were not sent keep their value.
                for (const auto &c : quoted) sets << c + QStringLiteral(" = excluded.") + c;
                if (prefs.resolution == QStringLiteral("ignore-duplicates") || sets.isEmpty())
                    mutation += QStringLiteral("do nothing");
                else
                    mutation += QStringLiteral("do update set ") + sets.join(QStringLiteral(", "));
            }
        } else if (req.method == "PATCH" || req.method == "DELETE") {
            const QString a = QStringLiteral("t0");
            const QString where = qb.whereSql(root, a);
            // An unfiltered update or delete would hit the whole table, so at least one condition
            // on the main table is required. Inner embeds do not count as one.
            if (root.where.isEmpty())
                return errorReply(400, QStringLiteral("21000"),
                                  req.method == "PATCH"
                                      ? QStringLiteral("UPDATE requires a WHERE clause")
                                      : QStringLiteral("DELETE requires a WHERE clause"));
            const QString target = QStringLiteral("public.") + quoteIdent(table->name);
            if (req.method == "PATCH") {
                QJsonParseError pe;
                QJsonDocument doc = QJsonDocument::fromJson(req.body, &pe);
                if (pe.error != QJsonParseError::NoError || !doc.isObject())
                    return errorReply(400, QStringLiteral("PGRST102"),
                                      QStringLiteral("Empty or invalid json"));
                const QJsonObject patch = doc.object();
                QStringList sets;
                for (auto it = patch.constBegin(); it != patch.constEnd(); ++it) {
                    if (!table->column(it.key()))
                        return errorReply(
                            400, QStringLiteral("PGRST204"),
                            QStringLiteral(
                                "Could not find the '%1' column of '%2' in the schema cache")
                                .arg(it.key(), table->name));
                    // Only keys in the body are assigned: one sent as null sets the column to
                    // null, one left out stays untouched.
                    sets << quoteIdent(it.key()) + QStringLiteral(" = _j.") + quoteIdent(it.key());
                }
                // An empty object changes nothing, and set needs at least one assignment, so the
                // reply is made without SQL.
                if (sets.isEmpty()) {
                    HttpReply r = HttpReply::empty(representation ? 200 : 204);
                    if (representation) shapeBody(req, "[]", 0, r);
                    return r;
                }
                // The body becomes one typed row _j joined to each matching row. Its parameter is
                // numbered after those of where, although it stands earlier in the text.
                mutation = QStringLiteral("update ") + target + QStringLiteral(" as t0 set ") +
                           sets.join(QStringLiteral(", ")) +
                           QStringLiteral(" from json_populate_record(null::") + target +
                           QStringLiteral(", ") +
                           sql.bindBytes(QJsonDocument(patch).toJson(QJsonDocument::Compact)) +
                           QStringLiteral("::json) _j where ") + where;
            } else {
                mutation = QStringLiteral("delete from ") + target +
                           QStringLiteral(" as t0 where ") + where;
            }
        } else {
            return errorReply(
                405, QStringLiteral("PGRST117"),
                QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromUtf8(req.method)));
        }

        // Holds unless an upsert or an error changes it below: 201 for an insert, 200 when rows
        // are returned, 204 when not.
        const int okStatus = req.method == "POST" ? 201 : (representation ? 200 : 204);
        // An upsert that only merged existing rows answers 200: xmax is 0 only on rows the
        // statement inserted.
        const bool merging =
            req.method == "POST" && prefs.resolution == QStringLiteral("merge-duplicates");
        Transaction tx(ctx_.db, caller, req, false);
        HttpReply r;
        r.status = okStatus;
        // Stays -1 when not measured, which cannot be confused with the 0 tested below.
        qint64 inserted = -1;
        if (representation) {
            const QString a = qb.newAlias();
            QStringList tableColumns;
            for (const auto &c : table->columns) tableColumns << quoteIdent(c.name);
            // An update has _j in scope besides t0, so a bare * would return the body's columns as
            // well.
            const QString returning =
                (req.method == "POST" ? QStringLiteral(" returning *")
                                      : QStringLiteral(" returning t0.*")) +
                (merging ? QStringLiteral(", (xmax = 0) as _lb_inserted") : QString());
            // The mutation runs as a common table expression, and the select list is applied to
            // the rows it returned. Listing the table's columns by name keeps the helper column
            // _lb_inserted out of a select of *.
            const QString statement =
                QStringLiteral("with _mut as (") + mutation + returning +
                QStringLiteral(") select coalesce(json_agg(_r), '[]'::json)::text, count(*)") +
                (merging ? QStringLiteral(", (select count(*) from _mut where _lb_inserted)")
                         : QString()) +
                QStringLiteral(" from (select ") + qb.selectListSql(root, a) +
                QStringLiteral(" from (select ") + tableColumns.join(QStringLiteral(", ")) +
                QStringLiteral(" from _mut) as ") + a + QStringLiteral(") _r");
            PgResult res = ctx_.db.exec(statement, sql.params);
            const qint64 rows = res.value(0, 1).toLongLong();
            if (merging) inserted = res.value(0, 2).toLongLong();
            if (!shapeBody(req, res.value(0, 0), rows, r)) {
                // A single object was asked for but the count is not one, so the write is undone
                // and not merely reported.
                tx.rollback();
                return r;
            }
            tx.commit();
            r.addHeader("Content-Range", contentRange(0, rows, std::nullopt).toUtf8());
            // Three merged rows with none new give 200; a single new one among them keeps 201.
            if (merging && rows > 0 && inserted == 0) r.status = 200;
        } else {
            qint64 affected = 0;
            if (merging) {
                PgResult res =
                    ctx_.db.exec(QStringLiteral("with _mut as (") + mutation +
                                     QStringLiteral(" returning (xmax = 0) as i) select count(*), "
                                                    "count(*) filter (where i) from _mut"),
                                 sql.params);
                affected = res.value(0, 0).toLongLong();
                inserted = res.value(0, 1).toLongLong();
            } else {
                affected = ctx_.db.exec(mutation, sql.params).affected;
            }
            // The number of rows is known only after the write, so the check comes before commit
            // and takes the change back.
            if (wantsObject(req) && affected != 1) {
                tx.rollback();
                return errorReply(
                    406, QStringLiteral("PGRST116"),
                    QStringLiteral("Cannot coerce the result to a single JSON object"),
                    QStringLiteral("The result contains %1 rows").arg(affected));
            }
            tx.commit();
            // No rows are sent, so the range is *; the total after the slash appears if a count
            // was requested.
            r.addHeader("Content-Range", prefs.countExact
                                             ? QByteArray("*/") + QByteArray::number(affected)
                                             : QByteArray("*/*"));
            if (merging && affected > 0 && inserted == 0) r.status = 200;
        }
        if (!prefs.applied.isEmpty())
            r.addHeader("Preference-Applied", prefs.applied.join(QStringLiteral(", ")).toUtf8());
        return r;
    } catch (const RestError &e) {
        return errorReply(e.status, e.code, e.message, e.details, e.hint);
    } catch (const PgError &e) {
        // The role is needed since a refused privilege means 401 or 403 depending on it.
        return errorReply(statusForSqlState(e.sqlState, caller.role), e.sqlState, e.message,
                          e.detail, e.hint);
    }
}

}  // namespace localbase
