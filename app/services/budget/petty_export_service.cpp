/*
 * Builds the petty cash settlement as a two-sheet workbook. The export loads receipts, advances,
 * header and handovers into one input, and two functions that do no loading turn it into sheets:
 * the settlement form, and the people with their handovers and balances. Sums are written as
 * formulas together with the value computed here, so row numbers in the formulas and the order in
 * which rows are appended must change together. The finished sheets are framed, packed into bytes
 * and stored under a dated name.
 */
#include "services/budget/petty_export_service.h"

#include <QMap>
#include <QSet>
#include <algorithm>

#include "platform/office/xlsx_writer.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_service.h"
#include "services/budget/loc_budget_export_service.h"
#include "services/budget/petty_service.h"

namespace {

const QString kMoney = QStringLiteral("#,##0");
// A spreadsheet number format, not a Qt one: here "mm" beside year and day means the month.
const QString kDate = QStringLiteral("yyyy.mm.dd");

XlsxCell text(const QString &t, bool bold = false, std::optional<double> size = std::nullopt) {
    XlsxCell c;
    c.value = t;
    c.bold = bold;
    c.size = size;
    return c;
}
XlsxCell money(double v, bool bold = false) {
    XlsxCell c;
    c.value = v;
    c.numFmt = kMoney;
    c.bold = bold;
    return c;
}
// A date cell; none for no date (the cell stays empty).
std::optional<XlsxCell> date(const std::optional<QDate> &d) {
    // An invalid date counts as no date too, so no meaningless serial number reaches the sheet.
    if (!d || !d->isValid()) return std::nullopt;
    XlsxCell c;
    c.value = XlsxWriter::dateSerial(*d);
    c.numFmt = kDate;
    return c;
}
// A formula with its computed value; a formula with no value beside it stores the empty text.
XlsxCell formula(const QString &f, std::optional<double> value) {
    XlsxCell c;
    c.formula = f;
    // Both branches must give the same variant type, hence the explicit wrapping. A value of 0 is
    // still a value and is stored as a number.
    c.value = value ? XlsxValue(*value) : XlsxValue(QString());
    c.bold = true;
    c.numFmt = kMoney;
    return c;
}

// A row of `width` empty cells.
XlsxRow row(int width) {
    return XlsxRow(width);
}

// "KP<sorszam>": rows as the settlement form has them; row numbers below are 1-based.
XlsxSheet kpSheet(const PettyExportService::Input &in) {
    // At least three rows, because project, holder and date take the first three whether or not
    // there are that many advances.
    const int k = std::max(3, int(in.advances.size()));
    const int m = int(in.receipts.size());
    // 1-based rows: R is the sum of the advances, E the heading row of the receipts, T their
    // total. Two advances and four receipts give k = 3, R = 11, E = 16, T = 21, with the receipts
    // in 17 to 20. A row added or dropped below shifts the real positions, and these three must
    // follow.
    const int R = 8 + k, E = R + 5, T = E + m + 1;
    double advances = 0, receipts = 0;
    for (const PettyAdvance &a : in.advances) advances += a.osszeg;
    for (const BudgetItem &b : in.receipts) receipts += b.pettyValue();
    const QString sorszam = QString::number(in.header.sorszam);

    XlsxSheet s;
    s.name = QStringLiteral("KP") + sorszam;
    s.colWidths = {24, 19, 21, 5, 36, 22, 11, 15, 15};
    // Five blank rows put the title in row 6 and the first advance in row 8, as the formulas
    // expect.
    for (int i = 0; i < 5; ++i) s.rows << XlsxRow();
    XlsxRow r6 = row(6);
    r6[0] = text(QStringLiteral("KÖLTSÉGELSZÁMOLÁS ") + sorszam, true, 14);
    r6[5] = text(QStringLiteral("Előleg"), true);
    s.rows << r6;
    XlsxRow r7 = row(8);
    r7[5] = text(QStringLiteral("Honnan"), true);
    r7[6] = text(QStringLiteral("Mikor"), true);
    r7[7] = text(QStringLiteral("Összeg"), true);
    s.rows << r7;
    // Rows 8 to R − 1: the advances, beside the project, the holder and the date in 8 to 10.
    for (int i = 0; i < k; ++i) {
        // Index 7 is column H, which the sum below reads; rows without an advance leave it empty
        // and add nothing.
        XlsxRow r = row(8);
        if (i == 0) r[0] = text(in.projectName.toUpper(), true);
        if (i == 1) {
            r[0] = text(QStringLiteral("Név:"));
            r[1] = text(in.header.nev, true);
        }
        if (i == 2) {
            r[0] = text(QStringLiteral("Dátum:"));
            r[1] = date(in.header.datum);
        }
        if (i < in.advances.size()) {
            const PettyAdvance &a = in.advances.at(i);
            r[5] = text(a.honnan);
            r[6] = date(a.mikor);
            r[7] = money(a.osszeg);
        }
        s.rows << r;
    }
    XlsxRow rR = row(8);
    rR[5] = text(QStringLiteral("Összesen felvett"), true);
    rR[7] = formula(QStringLiteral("SUM(H8:H%1)").arg(R - 1), advances);
    s.rows << rR;
    XlsxRow rR1 = row(8);
    rR1[0] = text(QStringLiteral("Jóváhagyó:"));
    rR1[2] = text(QStringLiteral("………………………….."));
    rR1[5] = text(QStringLiteral("Áthozat előző hétről"));
    // The carried-over amount stands in row R + 1, outside the sum of the advances, and enters
    // only the closing balance.
    rR1[7] = money(in.header.athozat);
    s.rows << rR1;
    XlsxRow rR2 = row(8);
    rR2[5] = text(QStringLiteral("Záró egyenleg"), true);
    // Advances plus carry-over minus receipts: 100000 + 5000 − 32000 leaves 73000. The formula
    // points forward to row T, which is appended later, so T has to be known from the receipt
    // count beforehand.
    rR2[7] = formula(QStringLiteral("H%1+H%2-H%3").arg(R).arg(R + 1).arg(T),
                     advances + in.header.athozat - receipts);
    s.rows << rR2;
    // This blank row and the heading after it are the two rows between the closing balance (R + 2)
    // and E.
    s.rows << XlsxRow();
    XlsxRow rR4 = row(1);
    rR4[0] = text(QStringLiteral("Költségek"), true, 13);
    s.rows << rR4;
    XlsxRow rE = row(9);
    rE[1] = text(QStringLiteral("Eladó"), true);
    rE[2] = text(QStringLiteral("Költötte"), true);
    rE[4] = text(QStringLiteral("Megnevezés - Megrendelésszám (ha van)"), true);
    rE[5] = text(QStringLiteral("Számlaszám"), true);
    rE[6] = text(QStringLiteral("Dátum"), true);
    rE[7] = text(QStringLiteral("Bruttó vételár"), true);
    rE[8] = text(QStringLiteral("Nettó vételár"), true);
    s.rows << rE;
    for (int i = 0; i < m; ++i) {
        const BudgetItem &b = in.receipts.at(i);
        XlsxRow r = row(9);
        XlsxCell n;
        n.value = qint64(i + 1);
        r[0] = n;
        r[1] = text(b.pettyElado.value_or(QString()));
        r[2] = text(b.pettySzemely.value_or(QString()));
        r[4] = text(b.megnevezes);
        r[5] = text(b.pettySzamlaszam.value_or(QString()));
        r[6] = date(b.pettyDatum);
        r[7] = money(b.pettyValue());
        // A missing net price stays an empty cell rather than 0, so it can't be read as a price of
        // nothing.
        if (b.pettyNetto) r[8] = money(*b.pettyNetto);
        s.rows << r;
    }
    XlsxRow rT = row(9);
    rT[0] = text(QStringLiteral("TOTAL"), true);
    // Without receipts T equals E + 1, and the range from E + 1 to E would take in the total's own
    // cell, a circular reference; a plain 0 stands there instead.
    const bool none = m == 0;
    rT[7] = formula(none ? QStringLiteral("0") : QStringLiteral("SUM(H%1:H%2)").arg(E + 1).arg(E + m),
                    receipts);
    // The net column sums the receipts that give a net price; the others leave their cell empty.
    double net = 0;
    for (const BudgetItem &b : in.receipts) net += b.pettyNetto.value_or(0);
    rT[8] = formula(none ? QStringLiteral("0") : QStringLiteral("SUM(I%1:I%2)").arg(E + 1).arg(E + m), net);
    s.rows << rT;
    return s;
}

// "EMBEREK": the handovers, then every balance. A handover lowers its giver's cash: the cash
// holder's row counts only what the cash holder gave, and a person's row what that person
// passed on, as the tab's balances do.
XlsxSheet peopleSheet(const PettyExportService::Input &in) {
    XlsxSheet s;
    s.name = QStringLiteral("EMBEREK");
    s.colWidths = {22, 18, 14, 14, 30};
    XlsxRow r1 = row(1);
    r1[0] = text(QStringLiteral("KIADOTT ELŐLEGEK"), true, 14);
    s.rows << r1 << XlsxRow();
    XlsxRow r3 = row(5);
    const char *heads[] = {"Kinek", "Kitől", "Mikor", "Összeg", "Megjegyzés"};
    for (int i = 0; i < 5; ++i) r3[i] = text(QString::fromUtf8(heads[i]), true);
    s.rows << r3;
    double handed = 0;
    // Keyed by trimmed name. Amounts with an empty name on either side belong to the cash holder
    // and are kept apart in the two numbers below.
    QMap<QString, double> received, passedOn;
    double holderGave = 0, holderReceived = 0;
    for (const PettyHandover &h : in.handovers) {
        XlsxRow r = row(5);
        r[0] = text(h.szemely);
        r[1] = text(h.kitol.isEmpty() ? in.header.nev : h.kitol);
        r[2] = date(h.datum);
        r[3] = money(h.osszeg);
        r[4] = text(h.megjegyzes);
        s.rows << r;
        handed += h.osszeg;
        // An empty receiver means money coming back to the cash holder, an empty giver means the
        // cash holder paid. Trimming lets "Anna " and "Anna" share one balance, while the cells
        // above show the names as entered.
        const QString to = h.szemely.trimmed(), from = h.kitol.trimmed();
        if (to.isEmpty()) holderReceived += h.osszeg;
        else received[to] += h.osszeg;
        if (from.isEmpty()) holderGave += h.osszeg;
        else passedOn[from] += h.osszeg;
    }
    const int h = int(in.handovers.size());
    XlsxRow rSum = row(4);
    rSum[0] = text(QStringLiteral("ÖSSZESEN KIADVA"), true);
    // Handovers start in row 4, so two of them give SUM(D4:D5) with the total in row 6. With none
    // the total itself is in row 4 and must not sum its own cell.
    rSum[3] = formula(h == 0 ? QStringLiteral("0") : QStringLiteral("SUM(D4:D%1)").arg(3 + h), handed);
    s.rows << rSum << XlsxRow();
    XlsxRow rHead = row(1);
    rHead[0] = text(QStringLiteral("EGYENLEGEK"), true, 14);
    s.rows << rHead;
    XlsxRow rCols = row(4);
    const char *cols[] = {"Név", "Kapott", "Költött", "Nála van"};
    for (int i = 0; i < 4; ++i) rCols[i] = text(QString::fromUtf8(cols[i]), true);
    s.rows << rCols;

    double advances = 0;
    for (const PettyAdvance &a : in.advances) advances += a.osszeg;
    double holderSpent = 0;
    QMap<QString, double> spent;
    QStringList names;
    QSet<QString> seen;
    // Keeps the first sighting of each name and skips empty ones, since the cash holder gets a
    // separate row.
    const auto addName = [&](const QString &n) {
        if (!n.isEmpty() && !seen.contains(n)) {
            seen.insert(n);
            names << n;
        }
    };
    for (const PettyHandover &x : in.handovers) addName(x.szemely.trimmed());
    for (const BudgetItem &b : in.receipts) {
        const QString who = b.pettySzemely.value_or(QString()).trimmed();
        // A receipt without a person was paid by the cash holder.
        if (who.isEmpty()) holderSpent += b.pettyValue();
        else spent[who] += b.pettyValue();
        addName(who);
    }
    // Sorting ignores case but merging does not: "anna" and "Anna" remain two rows, in the order
    // they were first seen.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    // Balances are written as plain numbers, without formulas, so editing a handover in the
    // workbook does not change them.
    const auto balance = [&](const QString &name, double got, double out, bool boldName) {
        XlsxRow r = row(4);
        r[0] = text(name, boldName);
        r[1] = money(got);
        r[2] = money(out);
        r[3] = money(got - out, true);
        s.rows << r;
    };
    // The cash holder comes first, outside the sorting. With advances of 100000, a carry-over of
    // 5000, 20000 spent and 30000 handed to Anna, the row shows 105000, 50000 and 55000. If Anna
    // spent 12000 she holds 18000, and together that is 73000, the closing balance of the
    // settlement sheet.
    balance(in.header.nev.isEmpty() ? QStringLiteral("Én") : in.header.nev,
            advances + in.header.athozat + holderReceived, holderSpent + holderGave, true);
    // A name absent from a map reads as 0, so someone with receipts but no handover gets a
    // negative balance: the amount they laid out.
    for (const QString &n : names) balance(n, received.value(n), spent.value(n) + passedOn.value(n), false);
    return s;
}

}  // namespace

PettyExportService::PettyExportService(backend::BackendClient &client) : client_(client) {}

QList<XlsxSheet> PettyExportService::sheets(const Input &in) {
    return {kpSheet(in), peopleSheet(in)};
}

QString PettyExportService::fileName(const QString &projectName, int sorszam, const QDate &today) {
    return BudgetExportFile::namePart(projectName) + QStringLiteral("_KP_ELSZAMOLAS_") +
           QString::number(sorszam) + QLatin1Char('_') + today.toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".xlsx");
}

// Loads one part after another and stores only at the end, so an exception from a load leaves no
// workbook behind.
QCoro::Task<std::optional<BudgetExportFile::Saved>> PettyExportService::exportWorkbook() {
    Input in;
    in.projectName = LocBudgetExportService::Project::current().name;
    BudgetService budget(client_);
    // The workbook keeps what it is given: only the backend's own rows go into it.
    budget.setNetworkOnly(true);
    // The document is chosen here, once, from the draft flag's value at the start; a later switch
    // does not affect this export.
    QCoro::Task<QList<BudgetItem>> lines = budget.fetchAll(foLocDraft().value());
    const QList<BudgetItem> all = co_await std::move(lines);
    for (const BudgetItem &b : all)
        if (b.petty) in.receipts << b;
    PettyService petty(client_);
    QCoro::Task<QList<PettyAdvance>> advances = petty.fetchAdvances();
    in.advances = co_await std::move(advances);
    QCoro::Task<PettyHeader> header = petty.fetchHeader();
    in.header = co_await std::move(header);
    QCoro::Task<QList<PettyHandover>> handovers = petty.fetchHandovers();
    in.handovers = co_await std::move(handovers);
    // The header does not count: a carry-over with no receipt, advance or handover still yields
    // none, and nothing is stored.
    if (in.receipts.isEmpty() && in.advances.isEmpty() && in.handovers.isEmpty())
        co_return std::nullopt;
    QList<XlsxSheet> framed;
    for (const XlsxSheet &s : sheets(in)) framed << XlsxWriter::boxed(s);
    const QByteArray bytes = XlsxWriter::build(framed);
    // The day is taken after the loads have finished, so an export running over midnight carries
    // the new date.
    const QString name = fileName(in.projectName, in.header.sorszam, QDate::currentDate());
    QCoro::Task<BudgetExportFile::Saved> storing = BudgetExportFile::store(client_, name, bytes);
    co_return co_await std::move(storing);
}
