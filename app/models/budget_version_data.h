#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The data of one closed version as a read-only viewer shows it.
struct BudgetVersionData {
    qint64 versionId = 0;
    QString module;
    QString cim;  // title
    QString label;
    bool kikuldve = false;
    std::optional<int> kikuldottVerzio;
    QString stage;
    QString datum;  // "yyyy. MM. dd."
    QString projekt;
    double fxRate = 400;
    QString fxCurrency = QStringLiteral("EUR");
    QJsonObject snapshot;

    // The title and the module's name: "<cim> · Location".
    QString titulus() const;
    // The twelve keys "versionId" … "snapshot".
    QJsonObject toJson() const;
    // A record from such a map: numbers to integers by dropping the fraction, texts in their
    // text form, "kikuldve" true only for the boolean true, the defaults for what is missing.
    static BudgetVersionData fromJson(const QJsonObject &map);

    bool operator==(const BudgetVersionData &) const = default;
};
