#pragma once

// A signed-in member of a team with one project, chosen as the current team and project, for
// the project map's service against the local backend.
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <memory>

#include "core/app_paths.h"
#include "models/project.h"
#include "models/team.h"
#include "services/offline/local_data_cache.h"
#include "services/projectmap/map_features_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/project_fixture.h"
#include "support/request_log.h"

namespace projectmap_test {

using project_fixture::SignedInProject;
using testing_support::LocalBackend;
using testing_support::runTask;

// The project map's tests read each request's query too.
struct RequestLog : testing_support::RequestLog {
    explicit RequestLog(backend::BackendClient &client)
        : testing_support::RequestLog(client, Form::PathAndQuery) {}
};

class ProjectMapTest : public SignedInProject {
protected:
    void SetUp() override {
        SignedInProject::SetUp();
        Team t;
        t.id = team;
        t.nev = QStringLiteral("Stáb");
        t.szerep = QStringLiteral("owner");
        currentTeam().set(t);
        setProject(project);
        service = std::make_unique<MapFeaturesService>(*client);
    }
    void TearDown() override {
        currentTeam().set(std::nullopt);
        currentProject().set(std::nullopt);
        LocalDataCache::instance().waitForIdle();
        SignedInProject::TearDown();
    }

    static void setProject(const std::optional<QString> &id) {
        if (!id) {
            currentProject().set(std::nullopt);
            return;
        }
        Project p;
        p.id = *id;
        p.nev = QStringLiteral("Tavasz");
        currentProject().set(p);
    }

    // A row as JSON, read outside row security.
    static QJsonObject dbRow(const QString &table, qint64 id) {
        const QString json = sqlValue(
            QStringLiteral("select to_jsonb(t) from public.%1 t where id = $1").arg(table), {id});
        return QJsonDocument::fromJson(json.toUtf8()).object();
    }
    static qint64 sqlId(const QString &statement, const QList<QVariant> &params = {}) {
        return sqlValue(statement, params).toLongLong();
    }
    // A layer made outside the program, of this project or (noProject) of the user's own map.
    qint64 layer(const QString &nev, const QVariant &sorrend = {}, bool noProject = false) const {
        const QVariant p = noProject ? QVariant() : QVariant(project);
        return sqlId(QStringLiteral("insert into public.map_layers (project_id, created_by, nev, "
                                    "sorrend) values ($1::uuid, $2::uuid, $3, $4::int) returning id"),
                     {p, userId, nev, sorrend});
    }
    qint64 feature(qint64 layerId, const QString &tipus = QStringLiteral("pin"),
                   bool noProject = false) const {
        const QVariant p = noProject ? QVariant() : QVariant(project);
        return sqlId(QStringLiteral("insert into public.map_features (project_id, created_by, "
                                    "layer_id, tipus, coords) values ($1::uuid, $2::uuid, $3, $4, "
                                    "'[[47.5, 19.04]]') returning id"),
                     {p, userId, layerId, tipus});
    }
    // An annex of a new location of the team.
    qint64 annex() const {
        const qint64 loc = makeLocation();
        return sqlId(QStringLiteral("insert into public.location_annex (location_id, project_id, "
                                    "team_id, nev) values ($1, $2, $3, 'Parkoló') returning id"),
                     {loc, project, team});
    }
    // The stored state of the annex on this project's map: "<lathato>/<layer_id or null>".
    QString annexRow(qint64 annexId) const {
        return sqlValue(QStringLiteral("select lathato::text || '/' || coalesce(layer_id::text, "
                                       "'null') from public.map_annex_state where project_id = $1 "
                                       "and annex_id = $2"),
                        {project, annexId});
    }

    // A second signed-in user with a team of their own.
    std::unique_ptr<backend::BackendClient> outsider() const {
        auto &lb = LocalBackend::shared();
        const QString email = lb.uniqueEmail(QStringLiteral("map-other"));
        const QString other = lb.createUser(email, password);
        lb.createTeam(QStringLiteral("Más stáb ") + email, other);
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir() + QStringLiteral("/other");
        options.useKeychain = false;
        options.autoRefresh = false;
        auto c = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        runTask(c->initialize());
        runTask(c->auth().signInWithPassword(email, password));
        return c;
    }

    std::unique_ptr<MapFeaturesService> service;
};

}  // namespace projectmap_test
