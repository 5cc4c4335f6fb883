#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include "models/project.h"
#include "platform/backend/backend_client.h"

// The projects the backend lets the signed-in user read.
class ProjectService {
public:
    explicit ProjectService(backend::BackendClient &client);

    // Every readable project, newest first, read through the disk cache under
    // projectsCacheKey(): raced against the network, or with `cacheFirst` the cached rows at
    // once and a background refresh that replaces currentProject by its fresh copy (the first
    // fresh row with its id; none matching leaves it). A row that cannot be read as a project is
    // skipped. With nothing cached, throws the network's failure or the cache's offline failure.
    QCoro::Task<QList<Project>> myProjects(bool cacheFirst = false);

    // "projects_my_<user id>", or "projects_my_anon" without a session.
    static QString projectsCacheKey(const QString &userId);
    // The columns the project list reads.
    static QString projectsSelect();

private:
    QPointer<backend::BackendClient> client_;
};
