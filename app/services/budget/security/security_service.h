#pragma once

#include <QCoroTask>
#include <QDate>
#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/sec_location.h"
#include "models/security_line.h"
#include "models/security_params.h"

class SyncQueue;

namespace backend {
class BackendClient;
}

// A change of the security rates (SecurityService::updateParams). The base shift hours are
// written only with setBaseShiftHours, and then none clears them.
struct SecurityParamsChange {
    double guardFee = 3800;
    double shiftHours = 12;
    double adminHeti = 0;
    double permissionFee = 0;
    double adminTotal = 0;
    std::optional<double> baseShiftHours = std::nullopt;
    bool setBaseShiftHours = false;
};

// The schedule places (`security_locations`), their guard lines (`security_lines`) and the rates
// (`security_params`) of the current project's security document: the active or main "secu"
// draft of the draft context, else ensureFoDraft's answer; none when neither knows one (then the
// rows without a document). No document is ever created here.
//
// Reads race the disk cache (one entry per project and document: "secsched_", "seclines_",
// "secparams_" + project + "_" + (draft or "fo")); without a project they ask nothing. Writes
// survive a lost connection: they are queued in the sync queue and mirrored in the cached list,
// and return as if they had worked; every other failure reaches the caller.
class SecurityService {
public:
    using DayCounts = QList<QPair<QString, double>>;

    // `queue`: the sync queue offline writes go to (SyncQueue::instance() when none).
    explicit SecurityService(backend::BackendClient &client, SyncQueue *queue = nullptr);

    // The places of the document, by shoot start and then creation, empty values last.
    QCoro::Task<QList<SecLocation>> fetchSchedule();
    // The guard lines of the document's places, in creation order.
    QCoro::Task<QList<SecurityLine>> fetchLines();
    // The document's rates; the defaults when it has no row (or no project is open). A failed
    // read with nothing cached is raised.
    QCoro::Task<SecurityParams> fetchParams();

    // Inserts a place; returns its id (a temporary negative one when queued offline). Refused
    // without a project. An invalid `shootStart` stores a place without a start.
    QCoro::Task<qint64> addScheduleLocation(std::optional<QString> baseNev, bool hasBase, QString nev,
                                            int prepDays, int shootDays, QDate shootStart,
                                            int wrapDays,
                                            std::optional<qint64> locationId = std::nullopt,
                                            QStringList holdNapok = {});
    // Writes the place's shoot start, day counts and base (name, pool link and hold days stay).
    QCoro::Task<> updateScheduleLocation(qint64 id, std::optional<QString> baseNev, bool hasBase,
                                         int prepDays, int shootDays, QDate shootStart,
                                         int wrapDays);
    // Writes only the place's base (switch and name).
    QCoro::Task<> updateScheduleBase(qint64 id, bool hasBase, std::optional<QString> baseNev);
    // Deletes the place alone (its lines are the caller's to delete first).
    QCoro::Task<> deleteScheduleLocation(qint64 id);
    // A new guard line of the place. Refused without a project.
    QCoro::Task<> addLine(QString guardType, qint64 secLocationId, double muszakdij,
                          DayCounts napszamok = {});
    // Writes the line's type, shift rate and whole day map.
    QCoro::Task<> updateLine(qint64 id, QString guardType, DayCounts napszamok, double muszakdij);
    // New guard lines of places, in one request; returns them as stored, in the order given (the
    // cached lines take them too), or none when they were queued offline (each as addLine queues
    // one). Refused without a project.
    struct NewLine {
        QString guardType;
        qint64 secLocationId = 0;
        double muszakdij = 0;
        DayCounts napszamok;
    };
    QCoro::Task<std::optional<QList<SecurityLine>>> addLines(QList<NewLine> lines);
    // Writes many lines as updateLine writes one, in one request: each takes its place in its
    // line's order of writes, as if each were written by updateLine at the call (a line named
    // twice gets its last entry). Offline each line is queued as updateLine queues one; against
    // a backend without the bulk procedure the lines are written one by one.
    struct LineWrite {
        qint64 id = 0;
        QString guardType;
        DayCounts napszamok;
        double muszakdij = 0;
        // false: the type and rate alone are written and the line's stored counts stay (a change
        // of the rates leaves every count as it is, and sends none of them).
        bool withCounts = true;
    };
    QCoro::Task<> updateLines(QList<LineWrite> writes);
    QCoro::Task<> deleteLine(qint64 id);
    // Writes the annex days filled into the line (sorted), which every later load reads with it.
    QCoro::Task<> setAnnexAutoNapok(qint64 id, QStringList days);
    // Waits until every write of these guard lines started before the call has ended (landed,
    // queued or refused), whoever started it, so a read begun after it sees all of them; a write
    // that has not ended after 30 seconds is not waited for any longer.
    static QCoro::Task<> lineWritesSettled(QList<qint64> ids);
    // Writes the document's rates: the row of (project, document) is updated, or inserted when
    // there is none; offline one upsert on (project_id, draft_id) is queued and the cached rates
    // patched. Refused without a project.
    QCoro::Task<> updateParams(SecurityParamsChange change);

    // The security document of the current scope (draftIdOf, else ensureFoDraft).
    QCoro::Task<std::optional<qint64>> draft();
    // "<prefix><project or np>_<draft or fo>".
    static QString cacheKey(const QString &prefix, std::optional<qint64> draft);
    static QString schedKey(std::optional<qint64> draft) { return cacheKey(QStringLiteral("secsched_"), draft); }
    static QString linesKey(std::optional<qint64> draft) { return cacheKey(QStringLiteral("seclines_"), draft); }
    static QString paramsKey(std::optional<qint64> draft) { return cacheKey(QStringLiteral("secparams_"), draft); }

    static const QString kScheduleColumns;
    static const QString kLineColumns;
    static const QString kParamsColumns;

    // Reads from now on ask the network alone and raise when it does not answer, for figures
    // that are kept for good (an export, a closed version).
    void setNetworkOnly(bool on) { networkOnly_ = on; }

private:
    backend::BackendClient &client() const;
    // The current document's rows as `load` reads them from the backend, raced against the
    // cache under the key `key` gives the document; none without a project.
    using RowsLoader = QCoro::Task<QJsonArray> (*)(QPointer<backend::BackendClient>, QString,
                                                   std::optional<qint64>);
    QCoro::Task<QJsonArray> documentRows(RowsLoader load, QString (*key)(std::optional<qint64>));

    QPointer<backend::BackendClient> client_;
    SyncQueue *queue_ = nullptr;
    bool networkOnly_ = false;
};
