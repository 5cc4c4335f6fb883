#pragma once

// The assistant's tools as the model reaches them: a scripted tool_use reply calls the tool
// through the chat controller, and the tool_result sent back in the next model request is the
// answer. Rows are made and read with SQL outside row security.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariant>

#include "services/ai/ai_events.h"
#include "ai_fixture.h"

namespace ai_test {

class ToolTest : public AiTest {
protected:
    // Runs one tool call through a chat over `via` (the test's client when none) and returns the
    // tool_result the model was sent.
    QString call(const QString &tool, const QJsonObject &input,
                 backend::BackendClient *via = nullptr) {
        outside.clearLog();
        scriptReply(toolReply({{"tu_1", tool}}, input));
        scriptReply(textReply("Kész"));
        AiChatController chat(via ? *via : *client);
        runTask(chat.send(QStringLiteral("Csináld"), {}));
        const QList<QJsonObject> asked = modelRequests();
        if (asked.size() < 2) return QStringLiteral("<no second request>");
        const QJsonArray history = asked.at(1).value("messages").toArray();
        return history.at(2).toObject().value("content").toArray().at(0).toObject()
            .value("content").toString();
    }
    static QJsonValue parsed(const QString &answer) {
        const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8());
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    static int bumps() { return recceChanged().value(); }

    static qint64 sqlId(const QString &statement, const QList<QVariant> &params) {
        return sqlValue(statement, params).toLongLong();
    }
    // A row of `table` with the given columns (names fixed by the test).
    static qint64 insert(const QString &table, const QVariantMap &columns) {
        QStringList names, marks;
        QList<QVariant> values;
        for (auto it = columns.begin(); it != columns.end(); ++it) {
            names << it.key();
            values << it.value();
            marks << QStringLiteral("$%1").arg(values.size());
        }
        return sqlId(QStringLiteral("insert into public.%1 (%2) values (%3) returning id")
                         .arg(table, names.join(','), marks.join(',')),
                     values);
    }
    qint64 recce(const QString &nev = QStringLiteral("Bejárás"), const QVariantMap &more = {}) {
        QVariantMap c = more;
        c.insert("team_id", team);
        c.insert("project_id", project);
        c.insert("nev", nev);
        return insert("recces", c);
    }
    static qint64 stop(qint64 recceId, int nap, int sorrend, const QString &nev,
                       const QVariantMap &more = {}) {
        QVariantMap c = more;
        c.insert("recce_id", recceId);
        c.insert("nap", nap);
        c.insert("sorrend", sorrend);
        c.insert("megnevezes", nev);
        return insert("recce_stops", c);
    }
    qint64 location(const QString &nev, const QVariantMap &more = {}) {
        QVariantMap c = more;
        c.insert("team_id", team);
        if (!c.contains("project_id")) c.insert("project_id", project);
        c.insert("nev", nev);
        return insert("locations", c);
    }
    QString folder(const QString &nev, const QVariant &parent = {}) {
        return sqlValue(QStringLiteral("insert into public.folders (nev, team_id, project_id, "
                                       "parent_id) values ($1, $2, $3, $4) returning id"),
                        {nev, team, project, parent});
    }
    static QJsonObject row(const QString &table, qint64 id) {
        return QJsonDocument::fromJson(
                   sqlValue(QStringLiteral("select to_jsonb(t) from public.%1 t where id = $1")
                                .arg(table),
                            {id})
                       .toUtf8())
            .object();
    }
    // The stops of a recce as "name:day:order", by day and order.
    static QStringList stopsOf(qint64 recceId) {
        const QString text = sqlValue(
            "select string_agg(megnevezes || ':' || nap || ':' || sorrend, ',' order by nap, "
            "sorrend, id) from public.recce_stops where recce_id = $1",
            {recceId});
        return text.isEmpty() ? QStringList() : text.split(',');
    }
    // A team of another user with one recce and one stop.
    struct Foreign {
        QString team;
        qint64 recce = 0, stop = 0;
    };
    Foreign foreignRecce() {
        auto &lb = LocalBackend::shared();
        const QString owner = lb.createUser(lb.uniqueEmail("idegen"), "pw-idegen-1");
        Foreign f;
        f.team = lb.createTeam("Idegen stáb", owner);
        f.recce = sqlId("insert into public.recces (team_id, nev, datum, pickup) values ($1, "
                        "'Idegen', '2026-05-04', 'Bázis') returning id",
                        {f.team});
        f.stop = stop(f.recce, 1, 0, "Titok", {{"cim", "Eger"}});
        return f;
    }
};

}  // namespace ai_test
