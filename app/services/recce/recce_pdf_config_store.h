#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "models/recce_pdf_config.h"

namespace backend {
class BackendClient;
}

// Where the recce plan's layout settings live: the backend table `team_pdf_config` (one row per
// team and project, and one team-wide row with no project), and a local copy in the preference
// store under "recce_pdf_cfg_<team>_<project>" ("x" for a missing id) so that the last known
// settings work without a connection. Also keeps the per-recce counter of exported plans.
// It holds no state: every call reads the current team and project at that moment.
//
//     ReccePdfConfigStore store;
//     RecceePdfConfig cfg = co_await store.apply(RecceePdfConfig(cegnev, munkacim));
//     ... edit cfg ...
//     if (co_await store.save(cfg) == ReccePdfConfigStore::SaveResult::BackendFailed) ...
class ReccePdfConfigStore {
public:
    // The application's backend client (none when it has not been made: then only the local
    // copy is used).
    ReccePdfConfigStore();
    explicit ReccePdfConfigStore(backend::BackendClient &client);

    // Returns `cfg` filled from the stored settings and the current project. The backend row of
    // the project (else the team-wide one) wins and becomes the local copy, unless the local
    // copy holds a save that never reached the backend and is newer than the row: then that
    // copy is uploaded and used. When the backend answered and has no row, the local copy (if
    // any) is uploaded; after a failed read the local copy is used and nothing is sent. Without
    // anything stored `cfg` comes back as it was handed in. Never throws.
    QCoro::Task<RecceePdfConfig> apply(RecceePdfConfig cfg);

    enum class SaveResult {
        Saved,          // the local copy and the backend row
        LocalOnly,      // no current team: nothing is sent
        BackendFailed,  // the local copy only; it is marked unsent and goes up at a later apply
    };
    // Writes the local copy (a failure of that is thrown, and nothing is sent), then the
    // backend row.
    QCoro::Task<SaveResult> save(RecceePdfConfig cfg);

    // Increments the recce's export counter ("recce_export_ver_<id>", kept on this computer)
    // and returns it: 1 for the first export. A failure of the preference store is thrown.
    static int nextExportVersion(qint64 recceId);

    // The preference key of the local copy for the current team and project.
    static QString key();
    // The key that marks the local copy as not yet in the backend; it holds the save time.
    static QString unsentKey();
    // The current project's id.
    static std::optional<QString> pid();

    // The stored JSON text of the settings: the 32 keys in their fixed order, reals written as
    // reals (22.0), `logo` as standard Base64 or null.
    static QByteArray toJsonText(const RecceePdfConfig &cfg);
    // Copies the keys of a stored object into `cfg` in their fixed order (the older
    // "headerPadV" standing in for the four pads it replaced); stops silently at the first key
    // whose value has the wrong type. The project's names are not applied here.
    static void copyInto(RecceePdfConfig &cfg, const QJsonObject &stored);
    // Takes company and project names from the current project where it has them.
    static void applyProject(RecceePdfConfig &cfg);

    // What a read of the backend found.
    struct RemoteRead {
        bool answered = false;  // false: no team, no client, or a read failed
        std::optional<QJsonObject> config;
        // The JSON text of `config` as the row holds it (the row keeps the text it was sent, so
        // the key order and reals such as 22.0 survive); a row that holds an object instead
        // gives that object's text.
        QByteArray text;
        std::optional<QDateTime> updatedAt;
    };
    // The settings row of the current team and project, else the team-wide one.
    QCoro::Task<RemoteRead> fetchRemote();
    // Upserts the row of the current team and project with the JSON text of the settings, kept
    // as it is. Returns whether the backend took it.
    QCoro::Task<bool> saveRemote(QByteArray text);

private:
    QPointer<backend::BackendClient> client_;
};
