#pragma once

// A signed-in member of a team with one project, chosen as the current team and project, for
// the locmap service and the locmap editor against the local backend; rows of the locmap tables
// read and made outside row security.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>

#include "models/project.h"
#include "models/team.h"
#include "services/locmap/locmap_service.h"
#include "services/offline/local_data_cache.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/project_fixture.h"
#include "support/request_log.h"

namespace locmap_test {

using project_fixture::SignedInProject;
using testing_support::LocalBackend;
using testing_support::runTask;

inline Project projectValue(const QString &id) {
    Project p;
    p.id = id;
    p.nev = QStringLiteral("Tavasz");
    return p;
}

inline Team teamValue(const QString &id) {
    Team t;
    t.id = id;
    t.nev = QStringLiteral("Stáb");
    t.szerep = QStringLiteral("owner");
    return t;
}

using testing_support::RequestLog;

class LocmapTest : public SignedInProject {
protected:
    void SetUp() override {
        SignedInProject::SetUp();
        currentTeam().set(teamValue(team));
        currentProject().set(projectValue(project));
        service = std::make_unique<LocmapService>(*client);
    }
    void TearDown() override {
        currentTeam().set(std::nullopt);
        currentProject().set(std::nullopt);
        LocalDataCache::instance().waitForIdle();
        SignedInProject::TearDown();
    }

    static LocalBackend &lb() { return LocalBackend::shared(); }
    // A row as JSON, read outside row security; an empty object when there is none.
    static QJsonObject dbRow(const QString &table, const QString &id) {
        const QString json = sqlValue(
            QStringLiteral("select to_jsonb(t) from public.%1 t where id = $1::uuid").arg(table),
            {id});
        return QJsonDocument::fromJson(json.toUtf8()).object();
    }
    static int count(const QString &statement, const QList<QVariant> &params = {}) {
        return sqlValue(statement, params).toInt();
    }
    // A document of `projectId` made outside the program (the creator is the caller of none).
    static QString sqlDoc(const QVariant &projectId, const QString &title = QStringLiteral("Kastély")) {
        return sqlValue(QStringLiteral("insert into public.locmap_documents (project_id, title) "
                                       "values ($1::uuid, $2) returning id"),
                        {projectId, title});
    }

    std::unique_ptr<LocmapService> service;
};

inline QJsonObject point(double lat, double lng) {
    return QJsonObject{{QStringLiteral("point"),
                        QJsonObject{{QStringLiteral("lat"), lat}, {QStringLiteral("lng"), lng}}}};
}

inline QJsonObject square(double lat, double lng, double d = 0.001) {
    auto c = [](double a, double b) {
        return QJsonObject{{QStringLiteral("lat"), a}, {QStringLiteral("lng"), b}};
    };
    return QJsonObject{{QStringLiteral("polygon"),
                        QJsonArray{c(lat, lng), c(lat, lng + d), c(lat + d, lng + d),
                                   c(lat + d, lng)}}};
}

}  // namespace locmap_test
