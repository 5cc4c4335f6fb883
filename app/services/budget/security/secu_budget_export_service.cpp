/*
 * Turns one security budget into three linked worksheets and saves them as a file. `exportBudget`
 * reads the data, `sheets` builds the cells without touching the backend, and `save` names and
 * stores the bytes. BUDGET is built first, because TOPSHEET points at its row numbers and reuses
 * its totals; the returned order is different. Formulas refer to fixed cells and rows, so moving a
 * row means changing the formulas that name it. Each figure is also summed here in C++, so that a
 * formula's cached result equals what a recalculation gives.
 */
#include "services/budget/security/secu_budget_export_service.h"

#include <QHash>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "models/day_key.h"
#include "platform/backend/backend_client.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/budget_export_file.h"
#include "services/budget/loc_budget_export_service.h"
#include "services/budget/security/security_fee_service.h"
#include "services/budget/security/security_service.h"

namespace {

const QString kMoney = QStringLiteral("#,##0");
// The column limit of an xlsx worksheet, whose last column is XFD.
constexpr int kMaxColumns = 16384;

XlsxCell textCell(const QString &t, bool bold = false) {
    XlsxCell c;
    c.value = t;
    c.bold = bold;
    return c;
}
XlsxCell numCell(double v, const QString &fmt = QString(), bool bold = false) {
    XlsxCell c;
    c.value = v;
    c.numFmt = fmt;
    c.bold = bold;
    return c;
}
// The cached value is what a reader that does not recalculate shows. Without one the cell carries
// an empty text, not a 0 that could pass for a result.
XlsxCell formulaCell(const QString &f, std::optional<double> cached, const QString &fmt = QString(),
                     bool bold = false) {
    XlsxCell c;
    c.formula = f;
    c.value = cached ? XlsxValue(*cached) : XlsxValue(QString());
    c.numFmt = fmt;
    c.bold = bold;
    return c;
}
XlsxCell header(const QString &t, const QString &fill) {
    XlsxCell c = textCell(t, true);
    c.fontColor = QStringLiteral("FFFFFFFF");
    c.fill = fill;
    c.center = true;
    return c;
}

XlsxRow rowOf(int width) {
    return XlsxRow(width);
}

// Orders the guards within a location: base, then day, then night together with any unknown type.
int rang(const QString &type) {
    return type == QLatin1String("base") ? 0 : type == QLatin1String("day") ? 1 : 2;
}

// TOPSHEET finds the guard rows by these texts, so a changed wording must be changed in its
// SUMPRODUCT formulas too. A type that is neither base nor night is labelled as a day guard, which
// matches the way `kindShifts` counts it.
QString guardLabel(const SecurityLine &l, const SecLocation &loc) {
    if (l.guardType == QLatin1String("base"))
        return QStringLiteral("base guard") + (loc.baseNev ? QStringLiteral(" (") + *loc.baseNev + QStringLiteral(")") : QString());
    if (l.guardType == QLatin1String("night")) return QStringLiteral("night guard");
    return QStringLiteral("day guard");
}

}  // namespace

SecuBudgetExportService::SecuBudgetExportService(backend::BackendClient &client) : client_(client) {}

QString SecuBudgetExportService::oraSzam(double hours) {
    // The bound keeps the cast within qint64. Infinity fails it and NaN fails the comparison
    // before it, so both go to the locale text below and never reach the cast.
    if (hours == std::trunc(hours) && std::abs(hours) < 1e15) return QString::number(qint64(hours));
    return QLocale::c().toString(hours, 'g', QLocale::FloatingPointShortest);
}

QString SecuBudgetExportService::fileName(const QString &stage, const QString &projectName,
                                          const QString &label, const QDate &today) {
    // A blank stage, spaces included, becomes DRAFT, as it does in the VERSION cell of TOPSHEET.
    const QString s = stage.trimmed().isEmpty() ? QStringLiteral("DRAFT") : BudgetExportFile::namePart(stage.trimmed());
    QString name = s + QLatin1Char('_') + BudgetExportFile::namePart(projectName) + QStringLiteral("_SECU_BUDGET");
    if (!label.isEmpty()) name += QLatin1Char('_') + BudgetExportFile::namePart(label);
    return name + QLatin1Char('_') + today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".xlsx");
}

std::optional<QList<XlsxSheet>> SecuBudgetExportService::sheets(const Input &in, const QString &stage,
                                                                const QString &label, const QDate &today) {
    if (in.locs.isEmpty()) return std::nullopt;
    QDate first, last;
    // Widens the range to take in one date. Invalid dates are ignored, so a key that does not
    // parse cannot disturb the range.
    const auto see = [&](const QDate &d) {
        if (!d.isValid()) return;
        if (!first.isValid() || d < first) first = d;
        if (!last.isValid() || d > last) last = d;
    };
    // The pointers lead into `in.locs`, which stays unchanged for the whole call.
    QHash<qint64, const SecLocation *> byId;
    for (const SecLocation &l : in.locs) {
        byId.insert(l.id, &l);
        for (const SecDay &d : l.days()) see(d.date);
    }
    // Decided by the locations' own days, before the lines are looked at: counts on lines alone do
    // not make a budget.
    if (!first.isValid()) return std::nullopt;
    // Every counted day (above 0, a date) of a written line is in the range and gets its cell.
    for (const SecurityLine &l : in.lines) {
        // A line without a location, or with one that is not in the schedule, gets no row below,
        // so it must not widen the range either.
        if (!l.secLocationId || !byId.contains(*l.secLocationId)) continue;
        for (const auto &[day, n] : l.napszamok)
            if (n > 0) see(QDate::fromString(day, QStringLiteral("yyyy-MM-dd")));
    }
    // A week of margin on both sides, with both ends counted. Days from 4 to 6 May give 27 April
    // to 13 May: `daysTo` is 16, so `n` is 17 and the sheet is 24 columns wide.
    const QDate from = first.addDays(-7), to = last.addDays(7);
    const int n = int(from.daysTo(to)) + 1;
    // Seven fixed columns leave room for 16377 days, about 44 years, so a single count with a
    // far-off year can reach the limit. Checked before any row of that width is allocated.
    if (7 + n > kMaxColumns)
        throw std::runtime_error("the security budget spans more days than a worksheet has columns");
    QList<QDate> days;
    QStringList keys;
    // `days`, `keys` and the sheet columns share one index: entry `i` belongs to column `7 + i`,
    // the first being H.
    for (QDate d = from; d <= to; d = d.addDays(1)) {
        days.append(d);
        keys.append(dayKey(d));
    }
    // The letter of the last day column, where each SHIFTS sum ends; with 17 days it is X.
    const QString z = XlsxWriter::colName(7 + n - 1);
    const int width = 7 + n;
    const double fx = std::round(in.fxRate);  // the cells hold the rounded rate; the quotients divide by it
    const QString suffix = label.isEmpty() ? QString() : QLatin1Char(' ') + label;
    // Without base hours of its own, a base shift counts as two normal ones: 12 hours give 24.
    const double baseHours = in.params.baseShiftHours.value_or(2 * in.params.shiftHours);

    // ---- BUDGET
    XlsxSheet budget;
    budget.name = QStringLiteral("BUDGET");
    auto emptyRow = [&] { return rowOf(width); };
    XlsxRow r1 = emptyRow();
    XlsxCell title = textCell(QStringLiteral("SECURITY BUDGET") + suffix, true);
    title.size = 20;
    r1[0] = title;
    budget.rows << r1 << emptyRow();
    XlsxRow r3 = emptyRow();
    r3[0] = textCell(QStringLiteral("Guard fee:"));
    r3[1] = numCell(in.params.guardFee, kMoney);
    r3[2] = textCell(QStringLiteral("HUF/h"));
    r3[3] = textCell(QStringLiteral("FX:"));
    // This has to remain cell E3, since the TOTAL FX formulas of this sheet divide by $E$3.
    r3[4] = numCell(fx);
    budget.rows << r3 << emptyRow() << emptyRow();
    // The header must stay the sixth row: the guard rows start at 7, and `nLast`, the TOPSHEET
    // ranges and the frozen pane at H7 all count on it.
    XlsxRow r6 = emptyRow();
    const char *heads[] = {"SCENE", "LOCATION", "TOTAL HUF", "TOTAL FX", "GUARD TYPE", "RATE/SHIFT", "SHIFTS"};
    for (int c = 0; c < 7; ++c) r6[c] = header(QString::fromLatin1(heads[c]), QStringLiteral("FF0D1B2A"));
    for (int i = 0; i < n; ++i) {
        XlsxCell h = header(QString(), QStringLiteral("FF0D1B2A"));
        // Written as a date serial with a number format, so the cell remains a real date and only
        // looks like "5. 4.". The small font suits the narrow day columns.
        h.value = double(XlsxWriter::dateSerial(days.at(i)));
        h.numFmt = QStringLiteral("m\".\" d\".\"");
        h.size = 7;
        r6[7 + i] = h;
    }
    budget.rows << r6;
    QList<int> guardRows;
    double guardTotal = 0;
    // Shifts by the guard kind the TOPSHEET counts them under (day, night, base), for the cached
    // values of its cost breakdown.
    double kindShifts[3] = {0, 0, 0};
    // Going by location keeps a place's guards together and leaves out lines of unknown locations,
    // from the sheet and from the totals alike. A location without lines gets no row here but is
    // still listed on LOCATIONS.
    for (const SecLocation &loc : in.locs) {
        QList<const SecurityLine *> own;
        for (const SecurityLine &l : in.lines)
            if (l.secLocationId == loc.id) own.append(&l);
        // Stable, so guards of the same type keep the order they came in.
        std::stable_sort(own.begin(), own.end(), [](const SecurityLine *a, const SecurityLine *b) {
            return rang(a->guardType) < rang(b->guardType);
        });
        QHash<QString, QString> kinds;
        for (const SecDay &d : loc.days()) kinds.insert(d.key(), d.kind);
        for (int k = 0; k < own.size(); ++k) {
            const SecurityLine &l = *own.at(k);
            // Worksheet rows count from 1, so the row about to be appended is the current size
            // plus one. It must be taken before the append, as the row's own formulas use it.
            const int rn = int(budget.rows.size()) + 1;
            const bool base = l.guardType == QLatin1String("base");
            const QString fill = base ? QStringLiteral("FFBBDEFB") : QString();
            // The cost breakdown of TOPSHEET multiplies by `guardFee * shiftHours` and
            // `baseRate()` instead, so the two sheets agree only while `rateFor` gives those same
            // rates.
            const double rate = in.params.rateFor(l.guardType);
            // A line's shifts are the counts its day cells hold (above 0, on a day of the range):
            // a stored negative count or a key that is no date is in no cell, so it counts in no
            // cached figure either, and a recalculation gives the same SHIFTS and totals.
            QHash<QString, double> counts;
            for (const auto &[day, cnt] : l.napszamok) counts.insert(day, cnt);
            double shifts = 0;
            for (const QString &key : keys) {
                const double cnt = counts.value(key);
                if (cnt > 0) shifts += cnt;
            }
            XlsxRow row = emptyRow();
            row[0] = textCell(k == 0 ? loc.displayName() : QString(), k == 0);
            row[1] = textCell(k == 0 ? loc.baseNev.value_or(QString()) : QString());
            // One `arg` replaces both places: row 7 gives "F7*G7". The cached product uses the
            // same rate and shifts that go into F and G below.
            row[2] = formulaCell(QStringLiteral("F%1*G%1").arg(rn), rate * shifts, kMoney);
            row[3] = formulaCell(QStringLiteral("C%1/$E$3").arg(rn), rate * shifts / fx);
            row[4] = textCell(guardLabel(l, loc));
            row[5] = numCell(rate, kMoney);
            // The three texts are put in together, so row 7 with last column X gives "SUM(H7:X7)".
            row[6] = formulaCell(QStringLiteral("SUM(H%1:%2%3)").arg(QString::number(rn), z, QString::number(rn)), shifts);
            // Row cells are optional, and an unset one must not be dereferenced. The seven fixed
            // cells have to be filled before this loop.
            for (int c = 0; c < 7; ++c) row[c]->fill = fill;
            for (int i = 0; i < n; ++i) {
                const double cnt = counts.value(keys.at(i));
                QString dayFill;
                if (base) dayFill = QStringLiteral("FFBBDEFB");
                else {
                    // The colour shows what happens at the location that day, whether or not the
                    // guard works. A day missing from the schedule has an empty kind and gets no
                    // colour.
                    const QString kind = kinds.value(keys.at(i));
                    if (kind == QLatin1String("shoot")) dayFill = QStringLiteral("FFFFCDD2");
                    else if (kind == QLatin1String("hold")) dayFill = QStringLiteral("FFCFE0FF");
                    else if (kind == QLatin1String("prep") || kind == QLatin1String("wrap")) dayFill = QStringLiteral("FFFFF9C4");
                }
                // A coloured day without a count still needs a cell to carry the fill. It holds an
                // empty text, which SUM ignores; a plain day without a count gets no cell at all.
                if (cnt > 0 || !dayFill.isEmpty()) {
                    XlsxCell c = cnt > 0 ? numCell(cnt) : textCell(QString());
                    c.fill = dayFill;
                    c.center = true;
                    row[7 + i] = c;
                }
            }
            budget.rows << row;
            guardRows << rn;
            guardTotal += rate * shifts;
            // Index 0 is day, 1 night and 2 base, the order of `kinds` in the TOPSHEET part.
            // Anything that is neither base nor night falls to 0, in line with its label.
            kindShifts[base ? 2 : l.guardType == QLatin1String("night") ? 1 : 0] += shifts;
        }
    }
    // The last guard row, right because the guard rows run without a gap from row 7: three of them
    // end at 9. With none it is 6, the header, a case the TOPSHEET formulas handle apart.
    const int nLast = 6 + int(guardRows.size());
    budget.rows << emptyRow();
    // Taken after the spacer row and before the total is appended: guards ending at row 9 put the
    // spacer on 10 and this total on 11.
    const int g = int(budget.rows.size()) + 1;
    XlsxRow tg = emptyRow();
    tg[1] = textCell(QStringLiteral("TOTAL GUARDS"), true);
    // The guard rows follow one another, so past the arguments a function takes their range
    // adds the same.
    tg[2] = formulaCell(XlsxWriter::sumOfRows(QStringLiteral("C"), guardRows), guardTotal, kMoney, true);
    tg[3] = formulaCell(QStringLiteral("C%1/$E$3").arg(g), guardTotal / fx, kMoney);
    budget.rows << tg << emptyRow();
    XlsxRow fh = emptyRow();
    const char *feeHeads[] = {"ADDITIONAL FEES", "TOTAL HUF", "TOTAL FX", "UNIT", "RATE", "QTY"};
    // The fee table starts one column further right, so RATE falls in F and QTY in G, the columns
    // that RATE/SHIFT and SHIFTS have above. The product formula is therefore the same for guards
    // and fees.
    for (int c = 0; c < 6; ++c) fh[1 + c] = header(QString::fromLatin1(feeHeads[c]), QStringLiteral("FF0D1B2A"));
    budget.rows << fh;
    QList<int> feeRows;
    double feeTotal = 0;
    for (const SecurityFee &f : in.fees) {
        const int rn = int(budget.rows.size()) + 1;
        XlsxRow row = emptyRow();
        row[1] = textCell(f.nev);
        row[2] = formulaCell(QStringLiteral("F%1*G%1").arg(rn), f.qty * f.rate, kMoney);
        row[3] = formulaCell(QStringLiteral("C%1/$E$3").arg(rn), f.qty * f.rate / fx);
        row[4] = textCell(f.unit.value_or(QString()));
        row[5] = numCell(f.rate, kMoney);
        row[6] = numCell(f.qty);
        budget.rows << row;
        feeRows << rn;
        feeTotal += f.qty * f.rate;
    }
    const int fRow = int(budget.rows.size()) + 1;
    XlsxRow tf = emptyRow();
    tf[1] = textCell(QStringLiteral("TOTAL FEES"), true);
    tf[2] = formulaCell(XlsxWriter::sumOfRows(QStringLiteral("C"), feeRows), feeTotal, kMoney, true);
    tf[3] = formulaCell(QStringLiteral("C%1/$E$3").arg(fRow), feeTotal / fx, kMoney);
    budget.rows << tf << emptyRow();
    const int t = int(budget.rows.size()) + 1;
    XlsxRow gt = emptyRow();
    gt[1] = textCell(QStringLiteral("GRAND TOTAL"), true);
    // Adds the two subtotals by their cells. A sum over the whole column would count each guard
    // and fee twice.
    gt[2] = formulaCell(QStringLiteral("C%1+C%2").arg(g).arg(fRow), guardTotal + feeTotal, kMoney, true);
    gt[3] = formulaCell(QStringLiteral("C%1/$E$3").arg(t), (guardTotal + feeTotal) / fx, kMoney);
    budget.rows << gt;
    budget.colWidths = {24, 14, 13, 11, 20, 11, 8};
    for (int i = 0; i < n; ++i) budget.colWidths << 5;
    // Keeps the six rows above and the seven columns to the left in view while the days scroll.
    budget.freeze = QStringLiteral("H7");

    // ---- TOPSHEET
    XlsxSheet top;
    top.name = QStringLiteral("TOPSHEET");
    // The rows of this sheet are named after their place: `t2` must land on row 2, `t14` on row
    // 14. The formulas name B12, E12, E14 and D18 directly, so the blank rows in between are part
    // of the layout and cannot be dropped freely.
    const auto row7 = [] { return rowOf(7); };
    top.rows << row7();
    XlsxRow t2 = row7();
    XlsxCell tt = textCell(QStringLiteral("FILM SECURITY BUDGET") + suffix, true);
    tt.size = 20;
    t2[0] = tt;
    XlsxRow t3 = row7();
    t3[0] = textCell(QStringLiteral("Production security cost overview & parameters"));
    XlsxRow t5 = row7();
    t5[0] = textCell(QStringLiteral("TOTAL BUDGET"), true);
    // `t` is the GRAND TOTAL row of BUDGET, known only once that sheet is complete.
    t5[2] = formulaCell(QStringLiteral("BUDGET!C%1").arg(t), guardTotal + feeTotal, kMoney, true);
    t5[4] = textCell(QStringLiteral("HUF"));
    top.rows << t2 << t3 << row7() << t5 << row7() << row7();
    XlsxRow t8 = row7();
    t8[0] = textCell(QStringLiteral("PRODUCTION"), true);
    t8[2] = textCell(QStringLiteral("VERSION"), true);
    t8[4] = textCell(QStringLiteral("DATE"), true);
    XlsxRow t9 = row7();
    t9[0] = textCell(in.projectName.toUpper());
    t9[2] = textCell((stage.trimmed().isEmpty() ? QStringLiteral("DRAFT") : stage.trimmed().toUpper()) +
                     (label.isEmpty() ? QString() : QLatin1Char(' ') + label));
    t9[4] = numCell(double(XlsxWriter::dateSerial(today)), QStringLiteral("yyyy.mm.dd"));
    top.rows << t8 << t9 << row7();
    XlsxRow t11 = row7();
    t11[0] = textCell(QStringLiteral("PARAMETERS"), true);
    XlsxRow t12 = row7();
    t12[0] = textCell(QStringLiteral("Guard Fee"));
    t12[1] = numCell(in.params.guardFee, kMoney);
    t12[2] = textCell(QStringLiteral("HUF/h"));
    t12[3] = textCell(QStringLiteral("Shift Length"));
    t12[4] = numCell(in.params.shiftHours);
    t12[5] = textCell(QStringLiteral("hours"));
    XlsxRow t13 = row7();
    t13[0] = textCell(QStringLiteral("Shift Rate (") + oraSzam(in.params.shiftHours) + QStringLiteral("h)"));
    t13[1] = formulaCell(QStringLiteral("B12*E12"), in.params.guardFee * in.params.shiftHours, kMoney);
    t13[2] = textCell(QStringLiteral("auto"));
    t13[3] = textCell(QStringLiteral("Base Rate (") + oraSzam(baseHours) + QStringLiteral("h)"));
    // Fixed notation gives the formula a plain decimal with a point and no exponent, whatever the
    // locale. The loop then trims zeros but leaves one after the point: 24 becomes "24.0000000000"
    // and ends as "24.0", while 7.5 ends as "7.5".
    QString baseText = QString::number(baseHours, 'f', 10);
    while (baseText.endsWith(QLatin1Char('0')) && !baseText.endsWith(QStringLiteral(".0"))) baseText.chop(1);
    t13[4] = formulaCell(QStringLiteral("B12*") + baseText, in.params.baseRate(), kMoney);
    t13[5] = textCell(QStringLiteral("auto"));
    XlsxRow t14 = row7();
    t14[0] = textCell(QStringLiteral("Currency"));
    t14[1] = textCell(in.currency);
    t14[3] = textCell(QStringLiteral("FX Rate"));
    t14[4] = numCell(fx);
    t14[5] = textCell(QStringLiteral("HUF/currency"));
    top.rows << t11 << t12 << t13 << t14 << row7();
    XlsxRow t16 = row7();
    XlsxCell cb = textCell(QStringLiteral("COST BREAKDOWN"), true);
    cb.size = 13;
    t16[0] = cb;
    XlsxRow t17 = row7();
    XlsxCell slateA = textCell(QString());
    slateA.fill = QStringLiteral("FF415A77");
    t17[0] = slateA;
    const char *slate[] = {"SHIFTS", "RATE/SHIFT", "TOTAL HUF", "TOTAL FX"};
    for (int c = 0; c < 4; ++c) t17[1 + c] = header(QString::fromLatin1(slate[c]), QStringLiteral("FF415A77"));
    top.rows << t16 << t17;
    // In the order of `kindShifts`, since the loop below reads both with the same index. `match`
    // has to equal the text that `guardLabel` writes.
    const struct {
        QString label;
        QString match;
        double rate;
    } kinds[] = {{QStringLiteral("Day Guard (") + oraSzam(in.params.shiftHours) + QStringLiteral("h)"),
                  QStringLiteral("day guard"), in.params.guardFee * in.params.shiftHours},
                 {QStringLiteral("Night Guard (") + oraSzam(in.params.shiftHours) + QStringLiteral("h)"),
                  QStringLiteral("night guard"), in.params.guardFee * in.params.shiftHours},
                 {QStringLiteral("Base Guard (") + oraSzam(baseHours) + QStringLiteral("h)"),
                  QStringLiteral("base guard"), in.params.baseRate()}};
    for (int k = 0; k < 3; ++k) {
        const int rn = int(top.rows.size()) + 1;
        XlsxRow row = row7();
        row[0] = textCell(kinds[k].label);
        QString sum;
        if (guardRows.isEmpty()) {
            row[1] = formulaCell(QStringLiteral("0"), 0.0);  // no guard rows: no range reaching over the header
        } else if (k == 2) {
            // A base guard's label may go on with the name of the base in brackets, so only its
            // first 10 characters, the length of "base guard", are compared. Day and night labels
            // have no such addition and are compared whole.
            sum = QStringLiteral("SUMPRODUCT((LEFT(BUDGET!E$7:E$%1,10)=\"base guard\")*(BUDGET!G$7:G$%1))").arg(nLast);
            row[1] = formulaCell(sum, kindShifts[k]);
        } else {
            sum = QStringLiteral("SUMPRODUCT((BUDGET!E$7:E$%1=\"%2\")*(BUDGET!G$7:G$%1))").arg(nLast).arg(kinds[k].match);
            row[1] = formulaCell(sum, kindShifts[k]);
        }
        // Shifts times rate, just like the formula: 10 shifts at 24000 are cached as 240000.
        const double cost = kindShifts[k] * kinds[k].rate;
        row[2] = numCell(kinds[k].rate, kMoney);
        row[3] = formulaCell(QStringLiteral("B%1*C%1").arg(rn), cost, kMoney);
        row[4] = formulaCell(QStringLiteral("D%1/E14").arg(rn), cost / fx);
        top.rows << row;
    }
    // The fees follow the guard kinds without a gap, so that the one SUM below covers both.
    for (const SecurityFee &f : in.fees) {
        const int rn = int(top.rows.size()) + 1;
        XlsxRow row = row7();
        const QString unit = f.unit.value_or(QString());
        row[0] = textCell(f.nev + (unit.isEmpty() ? QString() : QStringLiteral(" (") + unit + QStringLiteral(")")));
        row[1] = numCell(f.qty);
        row[2] = numCell(f.rate, kMoney);
        row[3] = formulaCell(QStringLiteral("B%1*C%1").arg(rn), f.qty * f.rate, kMoney);
        row[4] = formulaCell(QStringLiteral("D%1/E14").arg(rn), f.qty * f.rate / fx);
        top.rows << row;
    }
    // The last cost row, taken before the total is appended so that the sum does not include
    // itself. Rows 18 to 20 hold the guard kinds; with five fees `p` is 25 and the formula is
    // "SUM(D18:D25)".
    const int p = int(top.rows.size());
    XlsxRow tot = row7();
    tot[0] = textCell(QStringLiteral("TOTAL"), true);
    tot[3] = formulaCell(QStringLiteral("SUM(D18:D%1)").arg(p), guardTotal + feeTotal, kMoney, true);
    top.rows << tot;
    top.colWidths = {20, 14, 12, 14, 12, 14};

    // ---- LOCATIONS
    XlsxSheet places;
    places.name = QStringLiteral("LOCATIONS");
    // The hold days go in a last column of their own, so that a reader of the first eight
    // columns finds them where they always were.
    XlsxRow l1 = rowOf(9);
    l1[0] = textCell(QStringLiteral("HELYSZÍNEK ÉS DÁTUMOK"), true);
    places.rows << l1 << rowOf(7);
    XlsxRow l3 = rowOf(9);
    const char *lh[] = {"#", "SCENE", "LOC CODE", "SHOOT START", "SHOOT DAYS", "PREP DAYS", "WRAP DAYS", "BASE",
                        "HOLD DAYS"};
    for (int c = 0; c < 9; ++c) l3[c] = textCell(QString::fromLatin1(lh[c]), true);
    places.rows << l3;
    int ordinal = 1;
    for (const SecLocation &loc : in.locs) {
        XlsxRow row = rowOf(9);
        row[0] = numCell(ordinal++);
        row[1] = textCell(loc.displayName());
        row[2] = textCell(loc.nev.value_or(QString()));
        // A location without a first shoot day gets an empty text, not a serial that would show as
        // a wrong date.
        row[3] = loc.shootStart ? numCell(double(XlsxWriter::dateSerial(*loc.shootStart)), QStringLiteral("yyyy.mm.dd"))
                                : textCell(QString());
        row[4] = numCell(loc.shootDays);
        row[5] = numCell(loc.prepDays);
        row[6] = numCell(loc.wrapDays);
        // A base without a name is marked "igen", so an empty cell means that the location has no
        // base.
        row[7] = textCell(loc.hasBase ? loc.baseNev.value_or(QStringLiteral("igen")) : QString());
        // The hold days among the shoot days, as their day keys ("2026-05-05, 2026-05-06").
        row[8] = textCell(loc.holdNapok.join(QStringLiteral(", ")));
        places.rows << row;
    }
    places.colWidths = {4, 26, 16, 14, 11, 10, 10, 14, 24};
    // The order of the tabs, not the order of building.
    return QList<XlsxSheet>{top, budget, places};
}

QCoro::Task<std::optional<QString>> SecuBudgetExportService::exportBudget(QString stage, QString label) {
    SecurityService security(client_);
    // The workbook keeps what it is given: only the backend's own rows go into it.
    security.setNetworkOnly(true);
    Input in;
    QCoro::Task<SecurityParams> rates = security.fetchParams();
    // The rates come first because the fee read further down needs them.
    in.params = co_await std::move(rates);
    QCoro::Task<QList<SecLocation>> schedule = security.fetchSchedule();
    in.locs = co_await std::move(schedule);
    QCoro::Task<QList<SecurityLine>> lines = security.fetchLines();
    in.lines = co_await std::move(lines);
    // Checked before the fees are read, because that read adds default rows to a document that has
    // none. An export without locations thus leaves no fee rows behind.
    if (in.locs.isEmpty()) co_return std::nullopt;
    // A failed fee read ends the export: a grand total without the fees would be wrong silently.
    SecurityFeeService feeService(client_);
    QCoro::Task<QList<SecurityFee>> fees = feeService.fetchAll(in.params);
    in.fees = co_await std::move(fees);
    const LocBudgetExportService::Project project = LocBudgetExportService::Project::current();
    in.projectName = project.name;
    in.fxRate = project.rate;
    in.currency = project.currency;
    // None here means that the places exist but have no valid day; no file is written then.
    const std::optional<QList<XlsxSheet>> built = sheets(in, stage, label, QDate::currentDate());
    if (!built) co_return std::nullopt;
    QList<XlsxSheet> framed;
    for (const XlsxSheet &s : *built) framed << XlsxWriter::boxed(s);
    const QByteArray bytes = XlsxWriter::build(framed);
    QCoro::Task<QString> saving = save(bytes, in.projectName, stage, label);
    co_return co_await std::move(saving);
}

// The arguments are taken by value because a coroutine keeps its own copies while suspended;
// references could outlive the caller's strings.
QCoro::Task<QString> SecuBudgetExportService::save(QByteArray bytes, QString projectName, QString stage,
                                                   QString label) {
    const QString name = fileName(stage, projectName, label, QDate::currentDate());
    QCoro::Task<QString> saving = BudgetExportFile::save(client_, name, bytes);
    co_return co_await std::move(saving);
}
