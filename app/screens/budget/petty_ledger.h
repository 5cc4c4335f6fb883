#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/budget_item.h"
#include "models/petty_records.h"

class PettyService;

// What the petty cash tab holds of one project's ledger, as its load fills it.
struct PettyState {
    QList<BudgetItem> items;  // the receipts (budget lines with `petty`), in the order read
    QList<PettyAdvance> advances;
    QList<PettyHandover> handovers;
    PettyHeader header;
    bool loading = true;  // until the first load has ended
    std::optional<QString> error;  // the last failed load's text; none after a good one
    // Which receipts are listed: "" all, "__en" the cash holder's own (no person), "__none"
    // none, any other text that person's.
    QString filter;
    bool fullView = true;  // false: the user sees only what concerns their own crew name
    std::optional<QString> myName;  // the user's crew name
};

// The ledger's figures, computed from the tab state every time they are asked for: which receipts
// and handovers the user sees and in what order, the known people, the totals and each person's
// cash in hand. The empty name is the cash holder; names compare trimmed and case-sensitively.
class PettyLedger {
public:
    explicit PettyLedger(PettyState &state) : s_(state) {}

    // The receipt's trimmed person; "" for the cash holder.
    static QString szemelyOf(const BudgetItem &item);
    // The receipts the filter lets through, spent before expected, dated before undated (by
    // date), then by manual position (none counts as 2^30), then by id.
    QList<BudgetItem> showItems() const;
    // Every handover in the full view; otherwise those given to or by the user's crew name.
    QList<PettyHandover> showHandovers() const;
    // Every name of the handovers (givers other than "Produkció") and receipts, without repeats,
    // sorted ignoring case.
    QStringList nevek() const;

    double felvett() const;    // drawn from the production
    double koltsegek() const;  // spent receipts, whatever the filter
    double varhato() const;    // expected receipts, whatever the filter
    double zaro() const;       // closing balance towards the production
    double nalam() const;      // cash with the cash holder
    // Spent receipts of the person (none: the cash holder's own).
    double koltesOf(const std::optional<QString> &name) const;
    double outOf(const QString &name) const;  // handed out by the name ("" the cash holder)
    double inTo(const QString &name) const;   // handed to the name

    // Moves the dragged receipt just before the target in the listed order and numbers the
    // listed receipts 0, 10, 20, … in memory; the new positions are sent to `service` in the
    // background (a failure reaches the error reporter). False, with nothing changed, when
    // either id is not listed or both are the same.
    bool kezisorrend(qint64 dragged, qint64 target, PettyService *service);

    // "—" for none, else 2026.03.07.
    static QString d(const std::optional<QDate> &date);

private:
    PettyState &s_;
};
