/*
 * Computes what the petty cash tab shows from the shared tab state: the listed receipts and
 * handovers, the known people and the cash totals. Nothing is cached, so a call walks the lists
 * again and sees changes made to them just before. The filter shapes the receipt list, and through
 * it manual reordering, but no total. Reordering is the one operation that writes to the state: it
 * starts from the listed receipts, renumbers them and hands the same positions to the service.
 */
#include "screens/budget/petty_ledger.h"

#include <QHash>
#include <QSet>
#include <algorithm>

#include "services/budget/petty_service.h"
#include "services/frame/run_reported.h"

namespace {

const QString kProd = QStringLiteral("Produkció");
constexpr int kNoPosition = 1073741824;  // 2^30: after every stored position

double amountOf(const BudgetItem &item) {
    return item.osszeg.value_or(0);
}

}  // namespace

QString PettyLedger::szemelyOf(const BudgetItem &item) {
    return item.pettySzemely.value_or(QString()).trimmed();
}

QList<BudgetItem> PettyLedger::showItems() const {
    QList<BudgetItem> out;
    const QString &f = s_.filter;
    if (f == QLatin1String("__none")) return out;
    for (const BudgetItem &item : s_.items) {
        if (f.isEmpty()) out.append(item);
        else if (f == QLatin1String("__en")) {
            if (szemelyOf(item).isEmpty()) out.append(item);
        } else if (szemelyOf(item) == f) {
            out.append(item);
        }
    }
    // The closing id comparison settles ties, so repeated calls list the receipts alike. A
    // position decides only between receipts with the same spent state and the same date, or both
    // undated: there, position 10 comes before a receipt without one.
    std::stable_sort(out.begin(), out.end(), [](const BudgetItem &a, const BudgetItem &b) {
        if (a.pettyElkoltve != b.pettyElkoltve) return a.pettyElkoltve;
        if (a.pettyDatum.has_value() != b.pettyDatum.has_value()) return a.pettyDatum.has_value();
        if (a.pettyDatum && *a.pettyDatum != *b.pettyDatum) return *a.pettyDatum < *b.pettyDatum;
        const int pa = a.pettySorrend.value_or(kNoPosition);
        const int pb = b.pettySorrend.value_or(kNoPosition);
        if (pa != pb) return pa < pb;
        return a.id < b.id;
    });
    return out;
}

QList<PettyHandover> PettyLedger::showHandovers() const {
    if (s_.fullView) return s_.handovers;
    QList<PettyHandover> out;
    // Without a crew name no handover can be matched, so a restricted user sees none. The name is
    // compared as it stands and has to arrive trimmed.
    if (!s_.myName) return out;
    for (const PettyHandover &h : s_.handovers) {
        if (h.szemely.trimmed() == *s_.myName || h.kitol.trimmed() == *s_.myName) out.append(h);
    }
    return out;
}

QStringList PettyLedger::nevek() const {
    QStringList out;
    QSet<QString> seen;
    auto add = [&](const QString &name) {
        if (name.isEmpty() || seen.contains(name)) return;
        seen.insert(name);
        out.append(name);
    };
    for (const PettyHandover &h : s_.handovers) {
        add(h.szemely.trimmed());
        const QString from = h.kitol.trimmed();
        if (from != kProd) add(from);
    }
    for (const BudgetItem &item : s_.items) add(szemelyOf(item));
    // Lower-case forms computed once: the sort compares them many times.
    QList<std::pair<QString, QString>> keyed;
    keyed.reserve(out.size());
    for (const QString &n : out) keyed.append({n.toLower(), n});
    // Names that differ only in case count as two; the stable sort leaves them in the order first
    // seen, handovers before receipts.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    out.clear();
    for (const auto &k : keyed) out.append(k.second);
    return out;
}

double PettyLedger::felvett() const {
    double sum = 0;
    for (const PettyAdvance &a : s_.advances) sum += a.osszeg;
    return sum;
}

double PettyLedger::koltsegek() const {
    double sum = 0;
    for (const BudgetItem &item : s_.items)
        if (item.pettyElkoltve) sum += amountOf(item);
    return sum;
}

double PettyLedger::varhato() const {
    double sum = 0;
    for (const BudgetItem &item : s_.items)
        if (!item.pettyElkoltve) sum += amountOf(item);
    return sum;
}

// Handovers are left out because they only move cash between people, while everyone's spent
// receipts count. With 1000 drawn, 200 carried over and 700 spent, 500 is left.
double PettyLedger::zaro() const {
    return felvett() + s_.header.athozat - koltsegek();
}

// Follows the cash holder's own purse: with 1000 drawn, 200 carried over, 50 handed back, 400
// handed out and 300 spent by the holder, 550 remains.
double PettyLedger::nalam() const {
    return felvett() + s_.header.athozat + inTo(QString()) - outOf(QString()) -
           koltesOf(std::nullopt);
}

double PettyLedger::koltesOf(const std::optional<QString> &name) const {
    const QString who = name.value_or(QString());
    double sum = 0;
    for (const BudgetItem &item : s_.items)
        if (item.pettyElkoltve && szemelyOf(item) == who) sum += amountOf(item);
    return sum;
}

double PettyLedger::outOf(const QString &name) const {
    double sum = 0;
    for (const PettyHandover &h : s_.handovers)
        if (h.kitol.trimmed() == name) sum += h.osszeg;
    return sum;
}

double PettyLedger::inTo(const QString &name) const {
    double sum = 0;
    for (const PettyHandover &h : s_.handovers)
        if (h.szemely.trimmed() == name) sum += h.osszeg;
    return sum;
}

bool PettyLedger::kezisorrend(qint64 dragged, qint64 target, PettyService *service) {
    QList<BudgetItem> list = showItems();
    int from = -1, to = -1;
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).id == dragged) from = i;
        if (list.at(i).id == target) to = i;
    }
    if (from < 0 || to < 0 || from == to) return false;
    const BudgetItem moved = list.takeAt(from);
    // Taking the receipt out moves everything behind it up by one, so a move downwards inserts at
    // to - 1. Dragging A onto C in A, B, C, D gives from 0 and to 2, hence B, A, C, D.
    list.insert(from < to ? to - 1 : to, moved);
    QHash<qint64, int> positions;
    for (int i = 0; i < list.size(); ++i) positions.insert(list.at(i).id, 10 * i);
    // Receipts hidden by the filter are not in the positions and keep their old pettySorrend.
    for (BudgetItem &item : s_.items) {
        const auto it = positions.constFind(item.id);
        if (it != positions.constEnd()) item.pettySorrend = *it;
    }
    if (service) runReported(service->setSorrend(positions), QStringLiteral("petty cash order"));
    return true;
}

QString PettyLedger::d(const std::optional<QDate> &date) {
    if (!date || !date->isValid()) return QStringLiteral("—");
    return date->toString(QStringLiteral("yyyy.MM.dd"));
}
