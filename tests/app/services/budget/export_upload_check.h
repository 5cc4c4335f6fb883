#pragma once

// What the budget workbook exports leave in the project's storage: the copy in "02_Budget" of
// the "team-files" bucket, looked up in the backend's table and read back over HTTP.
#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/backend/backend_client.h"
#include "services/files/storage_service.h"
#include "support/local_backend.h"
#include "support/task_runner.h"

namespace budget_test {

// The bytes of `<team>/<project>/02_Budget/<name>` as the signed-in client downloads them; none
// when the backend holds no such object.
inline std::optional<QByteArray> budgetFolderCopy(backend::BackendClient &client, const QString &team,
                                                  const QString &project, const QString &name) {
    const QString key = team + "/" + project + "/02_Budget/" + name;
    const int rows = testing_support::LocalBackend::shared()
                         .sqlValue("select count(*) from storage.objects where bucket_id = 'team-files' and name = $1",
                                   {key})
                         .toInt();
    if (rows == 0) return std::nullopt;
    StorageService storage(client);
    return testing_support::runTask(storage.download("02_Budget", name));
}

}  // namespace budget_test
