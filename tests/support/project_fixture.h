#pragma once

// A signed-in member of a team with one project, against the local stand-in backend: the set-up
// of the storage and location write tests.
#include <QDir>
#include <QJsonDocument>
#include <QList>
#include <QVariant>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "support/client_timeout.h"
#include "support/kept_lists.h"
#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "services/offline/local_data_cache.h"
#include "support/local_backend.h"
#include "support/task_runner.h"

namespace project_fixture {

using testing_support::LocalBackend;
using testing_support::runTask;

class SignedInProject : public ::testing::Test {
protected:
    void SetUp() override {
        auto &lb = LocalBackend::shared();
        lb.start();
        email = lb.uniqueEmail(QStringLiteral("projfiles"));
        userId = lb.createUser(email, password);
        team = lb.createTeam(QStringLiteral("Helyszín csapat ") + email, userId);
        project = lb.createProject(team, QStringLiteral("Tavaszi forgatás"));
        client = signedInClient(lb.url(), clientTimeoutMs);
        ASSERT_TRUE(client->auth().isSignedIn());
    }
    void TearDown() override { LocalBackend::shared().start(); }

    // A client of the user signed in at `url` (the backend, or a relay in front of it). A test
    // that holds a request back while other work runs gives a time-out that outlasts that work
    // on a loaded machine.
    std::unique_ptr<backend::BackendClient> signedInClient(const QString &url,
                                                           int requestTimeoutMs = testing_support::kClientTimeoutMs) const {
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        options.requestTimeoutMs = requestTimeoutMs;
        auto out = std::make_unique<backend::BackendClient>(url, LocalBackend::shared().anonKey(),
                                                            options);
        runTask(out->initialize());
        runTask(out->auth().signInWithPassword(email, password));
        return out;
    }

    static QString sqlValue(const QString &statement, const QList<QVariant> &params = {}) {
        return LocalBackend::shared().sqlValue(statement, params);
    }
    // The lists the earlier loads kept go, so that the next load reads what a test wrote outside
    // the program (see kept_lists.h).
    static void forgetKeptLists() { testing_support::forgetKeptLists(); }
    // A location of the team and project, made outside the program.
    qint64 makeLocation(const QString &nev = QStringLiteral("Kertész udvar")) const {
        return sqlValue(QStringLiteral("insert into public.locations (team_id, project_id, nev) "
                                       "values ($1, $2, $3) returning id"),
                        {team, project, nev})
            .toLongLong();
    }
    // The location's row as JSON, read outside row security.
    static QJsonObject row(qint64 id) {
        const QString json = sqlValue(
            QStringLiteral("select to_jsonb(l) from public.locations l where id = $1"), {id});
        return QJsonDocument::fromJson(json.toUtf8()).object();
    }

    QString password = QStringLiteral("titkos-jelszo");
    QString email, userId, team, project;
    std::unique_ptr<backend::BackendClient> client;
    // The request time-out of `client`; a fixture whose tests wait for a stalled answer to time
    // out sets a short one before SetUp.
    int clientTimeoutMs = testing_support::kClientTimeoutMs;
};

}  // namespace project_fixture
