#pragma once

#include <QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>

#include "models/petty_records.h"

namespace backend {
class BackendClient;
}

// The header fields a save writes; only those given are written.
struct PettyHeaderFields {
    std::optional<QString> nev = std::nullopt;
    std::optional<QDate> datum = std::nullopt;
    std::optional<double> athozat = std::nullopt;
    std::optional<int> sorszam = std::nullopt;
    std::optional<QString> jovahagyo = std::nullopt;
};

// The advance fields an update writes; only those given are written.
struct PettyAdvanceFields {
    std::optional<QString> honnan = std::nullopt;
    std::optional<QDate> mikor = std::nullopt;
    std::optional<double> osszeg = std::nullopt;
};

// The petty columns of a receipt line an update writes; only those given are written.
struct PettyItemFields {
    std::optional<QString> elado = std::nullopt;
    std::optional<QString> szamlaszam = std::nullopt;
    std::optional<QString> szemely = std::nullopt;
    std::optional<QString> megnevezes = std::nullopt;
    std::optional<QDate> datum = std::nullopt;
    std::optional<double> netto = std::nullopt;
    bool nettoTorles = false;  // clears the stored net price; wins over `netto`
    std::optional<bool> elkoltve = std::nullopt;
};

// The petty cash ledger of the current project: `petty_header`, `petty_advances`,
// `petty_handovers` (per project, no draft) and the petty columns of its budget lines. Reads go
// through the disk-cache race; writes go straight to the backend and report their failure (none
// is queued offline, none changes the cache). Without a current project the reads and writes
// carry no project condition and the cache keys end in "np".
class PettyService {
public:
    explicit PettyService(backend::BackendClient &client);

    // The header; the default one without a current project (no request) or without a row.
    QCoro::Task<PettyHeader> fetchHeader();
    // One upsert on `project_id` of the given fields (names trimmed). Nothing without a project.
    QCoro::Task<> saveHeader(PettyHeaderFields fields);

    // By `sorrend`, then `id`, both descending with empty values last.
    QCoro::Task<QList<PettyAdvance>> fetchAdvances();
    // A new advance: no source, amount 0.
    QCoro::Task<> addAdvance();
    QCoro::Task<> updateAdvance(qint64 id, PettyAdvanceFields fields);
    QCoro::Task<> deleteAdvance(qint64 id);

    // By date ascending, then `id` descending, empty values last.
    QCoro::Task<QList<PettyHandover>> fetchHandovers();
    QCoro::Task<> deleteHandover(qint64 id);

    // One movement of money from `kitol` (a name, "" for the cash holder, or "__prod" for the
    // production) to `kinek` (a name, "" for the cash holder). The production paying the cash
    // holder is an advance (its source the note, else "Produkció"); anything else a handover.
    QCoro::Task<> transfer(QDate datum, QString kinek, QString kitol, QString megjegyzes,
                           double osszeg);

    // The signed-in user's crew name in the current project (`budget_team.user_id`), trimmed;
    // none without a user, without a row, for a blank name, or when the read fails.
    QCoro::Task<std::optional<QString>> myName();

    // A new receipt line in the main location draft (else the active one, else no draft): the
    // name, 1 "pc" at the gross price in HUF, category "other"; seller and person only when not
    // blank.
    QCoro::Task<> addQuickItem(QDate datum, QString elado, QString megnevezes, QString szemely,
                               double brutto);
    // Sends nothing when no field is given.
    QCoro::Task<> updateItemFields(qint64 id, PettyItemFields fields);
    // The gross amount as the line's total, and as its unit price divided by quantity ×
    // multiplier (a factor of 0 counts as 1).
    QCoro::Task<> setBrutto(qint64 id, double brutto, double mennyiseg, double szorzo);
    // Every line's manual position; the updates run together and this ends when all have ended
    // (the first failure is raised then).
    QCoro::Task<> setSorrend(QHash<qint64, int> sorrendek);
    // Takes the line out of petty cash; it stays in the location budget.
    QCoro::Task<> removeFromPetty(qint64 id);

    static QString headerKey(const QString &projectId);
    static QString advancesKey();
    static QString handoversKey();

private:
    backend::BackendClient &client() const;
    QCoro::Task<> updateItem(qint64 id, QJsonObject patch);
    QCoro::Task<> insert(QString table, QJsonObject row);

    QPointer<backend::BackendClient> client_;
};
