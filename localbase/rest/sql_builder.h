#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "localbase/pg_connection.h"
#include "localbase/rest/rest_query.h"
#include "localbase/schema_catalog.h"

namespace localbase {

// Collects the bound parameters of one statement.
struct Sql {
    PgParams params;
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
    QStringList parentCols;
    bool toOne = false;
    bool inner = false;
    bool hidden = false;  // an empty embed, used only for filtering
    QString outputName;
    std::vector<std::unique_ptr<Node>> embeds;  // in the order of the embed items
};

// Turns a parsed request (the node tree of its select list with the filters, orders and limits
// applied) into SQL text, binding every value the client sent as a parameter; names are checked
// against the catalogue and quoted.
class QueryBuilder {
public:
    QueryBuilder(const SchemaCatalog &catalog, Sql &sql) : catalog_(catalog), sql_(sql) {}

    QString newAlias() { return QStringLiteral("t%1").arg(aliasCounter_++); }

    const CatalogColumn &checkColumn(const CatalogTable &t, const QString &name);
    QString columnExpr(const CatalogTable &t, const QString &alias, const ColumnRef &ref);
    QString leafSql(const CatalogTable &t, const QString &alias, const FilterLeaf &f);
    QString conditionSql(const CatalogTable &t, const QString &alias, const Condition &c);
    // Builds the node tree of a select list.
    void buildEmbeds(Node &node);
    std::unique_ptr<Node> resolveEmbed(const CatalogTable &parent, const SelectItem &item);
    QString joinSql(const Node &child, const QString &childAlias, const QString &parentAlias);
    QString whereSql(const Node &node, const QString &alias);
    QString orderSql(const Node &node, const QString &alias);
    QString selectListSql(const Node &node, const QString &alias);
    QString limitSql(const Node &node);
    QString embedSql(const Node &child, const QString &parentAlias);
    Node *findNode(Node &root, const QStringList &path);

private:
    const SchemaCatalog &catalog_;
    Sql &sql_;
    int aliasCounter_ = 1;
};

}  // namespace localbase
