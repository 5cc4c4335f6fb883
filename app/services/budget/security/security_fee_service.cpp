/*
 * Reads and edits the extra fee rows of a security document, and the weekly settlement amounts of
 * a project. Fee rows belong to a project and a draft, which `secuDraft` finds and `scope` turns
 * into query filters. `fetchAll` also writes: it seeds default rows into a document without any,
 * and a shared table of running reads keeps two reads from seeding the same one. Settlements have
 * no draft and are kept by project and week.
 */
#include "services/budget/security/security_fee_service.h"

#include <QCoroSignal>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <memory>
#include <stdexcept>

#include "platform/async/signal_wait.h"
#include "platform/backend/backend_client.h"
#include "services/budget/budget_doc_context.h"
#include "services/session/project_context.h"

namespace {

const QString kFees = QStringLiteral("security_fees");
const QString kColumns = QStringLiteral("id, nev, unit, qty, rate, sorrend");

// Uses the draft id already known and awaits `ensureFoDraft` only without one. A result without an
// id is valid and stands for the rows that have no draft.
QCoro::Task<std::optional<qint64>> secuDraft(backend::BackendClient *client) {
    if (const std::optional<qint64> known = draftIdOf(QStringLiteral("secu"))) co_return known;
    co_return co_await ensureFoDraft(QStringLiteral("secu"), client);
}

void scope(backend::Query &q, const QString &project, std::optional<qint64> draft) {
    q.eq(QStringLiteral("project_id"), project);
    // A missing draft needs an IS NULL filter, because in SQL a comparison with null matches no
    // row.
    if (draft)
        q.eq(QStringLiteral("draft_id"), *draft);
    else
        q.isFilter(QStringLiteral("draft_id"), QJsonValue::Null);
}

QJsonValue orNull(std::optional<qint64> v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// One seeding per project and document at a time in the program: a second read waits for it.
class Seeding : public QObject {
    Q_OBJECT
public:
    bool done = false;
    void finish() {
        done = true;
        emit finished();
    }
signals:
    void finished();
};

// Lives as long as the program and has no lock, so the reads must all run on one thread.
QHash<QString, std::shared_ptr<Seeding>> &seedings() {
    static QHash<QString, std::shared_ptr<Seeding>> running;
    return running;
}

QCoro::Task<QJsonArray> readFees(backend::BackendClient *c, QString project, std::optional<qint64> draft) {
    backend::Query q = c->from(kFees);
    q.select(kColumns);
    scope(q, project, draft);
    // Highest `sorrend` first, with the id settling ties. Of the seeded rows 0 to 4, "Other" (4)
    // leads and "Administration Fee" (0) comes last; a row added later gets 5 and goes on top.
    q.order(QStringLiteral("sorrend"), backend::Order::Descending, backend::Nulls::Last)
        .order(QStringLiteral("id"));
    co_return co_await q.fetchAll();
}

}  // namespace

SecurityFeeService::SecurityFeeService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &SecurityFeeService::client() const {
    return backend::requireClient(client_);
}

QCoro::Task<QList<SecurityFee>> SecurityFeeService::fetchAll(SecurityParams params) {
    backend::BackendClient *c = &client();
    const std::optional<QString> project = currentProjectId();
    if (!project) co_return {};
    const std::optional<qint64> draft = co_await secuDraft(c);
    // The draft is part of the key, so reads of different documents do not wait for each other.
    const QString key = *project + QLatin1Char('/') + (draft ? QString::number(*draft) : QStringLiteral("-"));
    // The reads of one document run one after another, so only one of them can find it empty and
    // seed it; the next one reads the seeded rows.
    const std::shared_ptr<Seeding> previous = seedings().value(key);
    const auto mine = std::make_shared<Seeding>();
    seedings().insert(key, mine);
    struct Release {
        QString key;
        std::shared_ptr<Seeding> seeding;
        // Runs when the coroutine ends, by return or by exception, so a failed read still lets the
        // next one go on. The entry is removed only if it is still this read's own; a later read
        // may have put itself there, and its successor must find that one.
        ~Release() {
            if (seedings().value(key) == seeding) seedings().remove(key);
            seeding->finish();
        }
    } release{key, mine};
    // The signal is sent once, so waiting for a read that is already done would never end.
    if (previous && !previous->done) {
        co_await awaitSignal(previous.get(), &Seeding::finished);
    }
    QCoro::Task<QJsonArray> first = readFees(c, *project, draft);
    QJsonArray rows = co_await std::move(first);
    // Judged by the rows alone: a document whose fees were all removed is seeded again by its next
    // read.
    if (rows.isEmpty()) {
        const struct {
            const char *nev, *unit;
            double qty, rate;
        } defaults[] = {{"Administration Fee", "weeks", params.adminDb.value_or(0), params.adminHeti},
                        {"Extra Location Fee", "hours", 0, 0},
                        {"Permission Fee", "per loc", params.permissionDb, params.permissionFee},
                        {"Insurance Extra", "per day", 0, 0},
                        {"Other", "", 0, 0}};
        int sorrend = 0;
        for (const auto &d : defaults) {
            QJsonObject row;
            row.insert(QStringLiteral("draft_id"), orNull(draft));
            row.insert(QStringLiteral("project_id"), *project);
            row.insert(QStringLiteral("nev"), QString::fromLatin1(d.nev));
            row.insert(QStringLiteral("unit"), QString::fromLatin1(d.unit));
            row.insert(QStringLiteral("sorrend"), sorrend++);
            row.insert(QStringLiteral("qty"), d.qty);
            row.insert(QStringLiteral("rate"), d.rate);
            backend::Query insert = c->from(kFees);
            insert.insert(row);
            co_await insert.execute();
        }
        // Read again because the new ids come from the backend, and to get the rows in their usual
        // order.
        QCoro::Task<QJsonArray> again = readFees(c, *project, draft);
        rows = co_await std::move(again);
    }
    QList<SecurityFee> out;
    for (const QJsonValue &v : rows) out.append(SecurityFee::fromMap(v.toObject()));
    co_return out;
}

QCoro::Task<> SecurityFeeService::add() {
    backend::BackendClient *c = &client();
    const std::optional<QString> project = currentProjectId();
    // Unlike `fetchAll`, which answers with an empty list without a project, a write has to fail.
    if (!project) throw std::runtime_error("no project is open: a fee row would belong to no project");
    const std::optional<qint64> draft = co_await secuDraft(c);
    backend::Query top = c->from(kFees);
    top.select(QStringLiteral("sorrend"));
    scope(top, *project, draft);
    top.order(QStringLiteral("sorrend"), backend::Order::Descending, backend::Nulls::Last).limit(1);
    const QJsonArray rows = co_await top.rows();
    int next = 0;
    if (!rows.isEmpty()) {
        const QJsonValue v = rows.first().toObject().value(QStringLiteral("sorrend"));
        // One above the highest: 4 gives 5. A row without a number counts as 0 and gives 1, and a
        // document without rows starts at 0.
        next = (v.isDouble() ? int(v.toDouble()) : 0) + 1;
    }
    QJsonObject row;
    row.insert(QStringLiteral("draft_id"), orNull(draft));
    row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("nev"), QStringLiteral("Other"));
    row.insert(QStringLiteral("unit"), QString());
    row.insert(QStringLiteral("qty"), 0);
    row.insert(QStringLiteral("rate"), 0);
    row.insert(QStringLiteral("sorrend"), next);
    backend::Query insert = c->from(kFees);
    insert.insert(row);
    co_await insert.execute();
}

QCoro::Task<> SecurityFeeService::update(qint64 id, std::optional<double> qty, std::optional<double> rate,
                                         std::optional<QString> nev, std::optional<QString> unit) {
    backend::BackendClient &c = client();
    // Only the fields given are sent, and the others keep their stored values. An empty text is a
    // value and is written; with nothing given, no request is made.
    QJsonObject change;
    if (qty) change.insert(QStringLiteral("qty"), *qty);
    if (rate) change.insert(QStringLiteral("rate"), *rate);
    if (nev) change.insert(QStringLiteral("nev"), *nev);
    if (unit) change.insert(QStringLiteral("unit"), *unit);
    if (change.isEmpty()) co_return;
    backend::Query q = c.from(kFees);
    q.update(change).eq(QStringLiteral("id"), id);
    co_await q.execute();
}

QCoro::Task<> SecurityFeeService::remove(qint64 id) {
    backend::BackendClient &c = client();
    backend::Query q = c.from(kFees);
    q.deleteRows().eq(QStringLiteral("id"), id);
    co_await q.execute();
}

SettlementService::SettlementService(backend::BackendClient &client) : client_(&client) {}

QCoro::Task<SecuritySettlements> SettlementService::fetchAll() {
    backend::BackendClient &c = backend::requireClient(client_);
    const std::optional<QString> project = currentProjectId();
    if (!project) co_return {};
    backend::Query q = c.from(QStringLiteral("security_settlements"));
    q.select(QStringLiteral("week_start, osszeg")).eq(QStringLiteral("project_id"), *project);
    const QJsonArray rows = co_await q.fetchAll();
    SecuritySettlements out;
    for (const QJsonValue &v : rows) {
        const QJsonObject r = v.toObject();
        const QJsonValue amount = r.value(QStringLiteral("osszeg"));
        // The amount may arrive as a number or as text: "1250.5" is read as 1250.5, and null or
        // unreadable text as 0.
        out.insert(r.value(QStringLiteral("week_start")).toVariant().toString(),
                   amount.isDouble() ? amount.toDouble() : amount.toVariant().toString().toDouble());
    }
    co_return out;
}

QCoro::Task<> SettlementService::upsert(QString weekStart, double amount) {
    backend::BackendClient &c = backend::requireClient(client_);
    const std::optional<QString> project = currentProjectId();
    if (!project) throw std::runtime_error("no project is open: a payment would belong to no project");
    QJsonObject row;
    row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("week_start"), weekStart);
    row.insert(QStringLiteral("osszeg"), amount);
    backend::Query q = c.from(QStringLiteral("security_settlements"));
    // Project and week identify the row, so a second amount for a week replaces the first: 500 and
    // then 700 leaves 700, not 1200.
    q.upsert(row, QStringLiteral("project_id,week_start"));
    co_await q.execute();
}

#include "security_fee_service.moc"
