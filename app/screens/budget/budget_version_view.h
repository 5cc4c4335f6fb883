#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

#include "models/budget_version_data.h"

class VersionLocPage;

// One closed version, read-only, from its record alone: the locked-version bar over the
// module's page (the location budget by sheet and category, the top sheet's totals and extras,
// the crew plan's day grid, or the security matrix of guard lines and days). Amounts are HUF in
// the Hungarian pattern with the second figure at the record's rate. Nothing is written, and nothing
// is read from the backend.
class BudgetVersionView : public QWidget {
public:
    // `onClose`, when given, adds the bar's close button (the viewer window's).
    explicit BudgetVersionView(BudgetVersionData data, std::function<void()> onClose = {},
                               QWidget *parent = nullptr);

    const BudgetVersionData &data() const { return data_; }

    // The helpers every page uses: the snapshot's rows of a table, a cell's number (0 when it
    // does not read), a number for display, "1 235 HUF", and "3 EUR" at the record's rate ("—"
    // unless the rate is above 0).
    QList<QJsonObject> rows(const QString &table) const;
    static double d(const QJsonValue &value);
    static QString n(double x);
    QString huf(double amount) const;
    QString fx(double amount) const;

    // The location page, when the record's module shows one.
    VersionLocPage *locPage() const { return locPage_; }

private:
    QWidget *zaroltSav();
    QWidget *topNezet();

    BudgetVersionData data_;
    std::function<void()> onClose_;
    VersionLocPage *locPage_ = nullptr;
};
