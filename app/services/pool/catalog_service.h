#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

namespace backend {
class BackendClient;
}

// What the location catalogue knows of some folder names: the catalogue's name of each hit and,
// when it has one, its code name.
struct CatalogEntries {
    QHash<QString, QString> names;
    QHash<QString, QString> codes;

    bool hit(const QString &folderName) const { return names.contains(folderName); }
};

// The outcome of the catalogue follow-up after an import: the locations whose contact details
// the backend filled in, and those it recorded as taken from the catalogue.
struct CatalogFollowUp {
    int contacts = 0;
    int assigned = 0;
};

// The backend's location catalogue, reached only through its procedures "catalog_lookup2",
// "backfill_private" and "register_manual_purchase". Neither call throws: an import goes on
// without catalogue data when the backend cannot be reached or answers otherwise.
class CatalogService {
public:
    explicit CatalogService(backend::BackendClient &client);

    // {p_codes: names}; an empty list asks nothing.
    QCoro::Task<CatalogEntries> lookup(QStringList folderNames);
    // The entries of a "catalog_lookup2" reply: only an object counts; for each member that is
    // an object, "nev" (the key itself when blank) and "kod" (when not blank), trimmed.
    static CatalogEntries read(const QJsonValue &reply);

    // "backfill_private" and then "register_manual_purchase" with {p_team}: contacts from the
    // first reply, assigned from the second (a null reply counts as 0). The second is not asked
    // when the first fails or does not answer with a number; a failed second leaves contacts.
    // Without a team nothing is asked.
    QCoro::Task<CatalogFollowUp> followUp(std::optional<QString> teamId);

private:
    QPointer<backend::BackendClient> client_;
};
