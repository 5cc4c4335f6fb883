#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// One row of `budget_versions` as the budget screen handles it: a closed version, a parked copy
// or (as the record of a document) a draft.
struct BudgetVersion {
    qint64 id = 0;
    QString nev;
    std::optional<QString> note;
    int versionMajor = 0;
    std::optional<QString> versionSuffix;
    std::optional<QDateTime> createdAt;
    bool isAll = false;
    std::optional<QString> basedOnLabel;
    bool kikuldve = false;
    std::optional<int> kikuldottVerzio;
    std::optional<QString> customName;
    std::optional<QString> stage;
    bool isParked = false;
    bool isParkedOld = false;

    // "V" + major + suffix ("V3", "V3a").
    QString label() const;
    // "V" + the client number of a sent version; none otherwise.
    std::optional<QString> sentLabel() const;

    bool operator==(const BudgetVersion &) const = default;
};
