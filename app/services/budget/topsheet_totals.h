#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>
#include <stdexcept>

#include "models/budget_item.h"

namespace backend {
class BackendClient;
}

// The whole budget's figures summed from the main document of each module, as the top sheet
// tab shows them, a closed top-sheet version stores them and the top-sheet workbook writes them:
// the location budget per location and in total (active sheets and sections only), the security
// total and the crew total, in HUF.
class TopsheetTotals {
public:
    // The security total of the main security draft: guard lines at their rates plus the fee
    // rows. No data gives 0; a failed read is raised. Read from the network only, unless
    // `fromCache` is given: then through the disk cache, and it becomes true when a cached read
    // was used.
    static QCoro::Task<double> foSecuOsszeg(backend::BackendClient &client, bool *fromCache = nullptr);
    // The crew total of the main crew draft: the final costs of the active members (read as the
    // security total is).
    static QCoro::Task<double> foTeamOsszeg(backend::BackendClient &client, bool *fromCache = nullptr);
    // The module's main draft: the draft context's value, else the backend's main draft (which
    // then becomes the value); none on any failure. The active document is not used.
    static QCoro::Task<std::optional<qint64>> foFul(QString module, backend::BackendClient &client);

    // The sums over counting lines: per location (the line's pool location's name, else its
    // sheet name, else "Általános") in first-appearance order, and in total.
    struct Sums {
        QList<QPair<QString, double>> sheets;
        double total = 0;
    };
    static Sums sheetSums(const QList<BudgetItem> &counting);

    // A read of one module's figure that failed: what() is the module's name, " — " and the
    // error's text.
    class ReadError : public std::runtime_error {
    public:
        ReadError(const QString &module, const QString &text);
    };

    // Every module's figure, read in the order sheet flags, location lines, security rates,
    // lines and fees, crew plan, each from the backend alone (no cached rows); a failed read is
    // raised as a ReadError naming its module
    // ("Location Budget", "Security Budget", "Team Plan").
    struct Figures {
        Sums location;
        double security = 0;
        double team = 0;
    };
    static QCoro::Task<Figures> read(backend::BackendClient &client);
    // The figures as a closed top-sheet version keeps them: {"topsheet_totals": {"location",
    // "team", "security", "loc_bontas": [{"nev", "osszeg"}]}}.
    static QJsonObject toJson(const Figures &figures);
};
