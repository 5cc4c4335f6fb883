/*
 * Exports the crew plan as a workbook with one row for each active crew member and one column for
 * each day, using formulas that also carry cached values. exportPlan fetches members and phases,
 * lets period settle the date range, loads the holidays for it, and passes the day columns to
 * sheet before the file is built and saved. A member with a positive atalany is an extra item with
 * a fixed amount; the others are crew, paid by the day. Cached figures and formulas are produced
 * side by side in sheet and must be changed together.
 */
#include "services/budget/crew/labour_export_service.h"

#include <QHash>
#include <cmath>
#include <stdexcept>

#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/budget_export_file.h"
#include "services/budget/crew/team_service.h"
#include "services/session/project_context.h"

namespace {

const QStringList kMonths = {"january", "february", "march",     "april",   "may",      "june",
                             "july",    "august",   "september", "october", "november", "december"};

XlsxCell text(const QString &t, bool bold = false, bool center = false) {
    XlsxCell c;
    c.value = t;
    c.bold = bold;
    c.center = center;
    return c;
}

// Grows the sheet as needed, so cells can be written in any order; the ones skipped stay empty.
// Writing to the same place again replaces the cell.
void put(XlsxSheet &s, int row, int col, XlsxCell cell) {
    while (s.rows.size() <= row) s.rows.append(XlsxRow());
    XlsxRow &r = s.rows[row];
    while (r.size() <= col) r.append(std::nullopt);
    r[col] = std::move(cell);
}

// The column counts from 0 but the row from 1, as in a cell reference: ref(5, 1) is "F1". The row
// passed to put counts from 0, so the same cell is put(s, 0, 5, ...).
QString ref(int col, int row) { return XlsxWriter::colName(col) + QString::number(row); }

double round2(double v) { return std::round(v * 100) / 100; }

}  // namespace

LabourExportService::LabourExportService(backend::BackendClient &client) : client_(client) {}

// The given dates are only a starting point: phases and planned days can widen the range but not
// narrow it. With a project from 1 to 31 May and a 10-day phase starting on 28 April, the result
// runs from 28 April to 31 May.
std::optional<std::pair<QDate, QDate>> LabourExportService::period(std::optional<QDate> start,
                                                                   std::optional<QDate> end,
                                                                   const QList<BudgetPhase> &phases,
                                                                   const QList<TeamMember> &members) {
    for (const BudgetPhase &p : phases) {
        if (!p.startDate) continue;
        // The first day counts as one of the phase's days, hence the minus 1: 10 days from 28
        // April end on 7 May.
        const QDate last = p.startDate->addDays(p.days - 1);
        if (!start || *p.startDate < *start) start = *p.startDate;
        if (!end || last > *end) end = last;
    }
    // Planned days alone do not make a period, since this return comes before they are looked at.
    // It also guarantees that both dates are set when the loop below reads them.
    if (!start || !end || *end < *start) return std::nullopt;
    // A planned day outside the period would count in a row's cached days and cost but in no day
    // cell its formulas add up: the period covers it.
    for (const TeamMember &m : members) {
        // These are the members that get no crew row in sheet, so their planned days must not
        // stretch the columns.
        if ((m.atalany && *m.atalany > 0) || !m.isActive) continue;
        for (const auto &[key, value] : m.napszamok) {
            // Only a day key ("yyyy-MM-dd" exactly) meets a day column; ISO date parsing would
            // also take "2027/05/09" or "2027-05-09x", which no column matches.
            const QDate day = QDate::fromString(key, QStringLiteral("yyyy-MM-dd"));
            if (value <= 0 || !day.isValid()) continue;
            if (day < *start) start = day;
            if (day > *end) end = day;
        }
    }
    return std::pair{*start, *end};
}

QString LabourExportService::fileName(const QString &stage, const QString &projectName, const QString &label,
                                      const QDate &today) {
    // Every part is cleaned, the stage too, so no text reaches another folder.
    const auto part = [](const QString &t) {
        // Underscores are stripped from both ends, so a stage that cleans down to underscores
        // alone counts as empty and becomes DRAFT.
        QString p = BudgetExportFile::namePart(t.trimmed());
        while (p.startsWith(QLatin1Char('_'))) p.remove(0, 1);
        while (p.endsWith(QLatin1Char('_'))) p.chop(1);
        return p;
    };
    const QString s = part(stage);
    QString name = (s.isEmpty() ? QStringLiteral("DRAFT") : s) + QLatin1Char('_') +
                   BudgetExportFile::namePart(projectName.isEmpty() ? QStringLiteral("projekt") : projectName) +
                   QStringLiteral("_TEAM_PLAN");
    const QString l = BudgetExportFile::namePart(label.trimmed());
    // The separator is added together with the label, so an empty label leaves no double
    // underscore before the date.
    if (!label.isEmpty() && !l.isEmpty()) name += QLatin1Char('_') + l;
    return name + QLatin1Char('_') + today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".xlsx");
}

XlsxSheet LabourExportService::sheet(const QString &projectName, const QList<DayCol> &cols,
                                     const QList<TeamMember> &members) {
    constexpr int kFirstDay = 5;  // column F
    // The five fixed columns count towards the limit, so the message gives kMaxColumns - 5 as the
    // most days that fit.
    if (kFirstDay + cols.size() > kMaxColumns)
        throw std::runtime_error(QStringLiteral("Az időszak %1 napos: egy munkalapra legfeljebb %2 nap fér.")
                                     .arg(cols.size())
                                     .arg(kMaxColumns - kFirstDay)
                                     .toStdString());
    XlsxSheet s;
    s.name = QStringLiteral("labour");
    const int lastCol = kFirstDay + int(cols.size()) - 1;
    // Without day columns lastCol would be column E, and the day sum in E would include its own
    // cell. Column F keeps the formula free of that circle.
    const QString lastLetter = cols.isEmpty() ? XlsxWriter::colName(kFirstDay) : XlsxWriter::colName(lastCol);
    // The number of cells in a full row: three day columns give lastCol 7 and width 8, and no day
    // columns leave the five fixed ones.
    const int width = std::max(kFirstDay, lastCol + 1);
    // Four heading rows and an empty fifth; the crew starts at row 6.
    for (int r = 0; r < 5; ++r) {
        XlsxRow row;
        for (int c = 0; c < width; ++c) row.append(std::nullopt);
        s.rows.append(row);
    }
    QStringList bandMerges, weekMerges, monthMerges;
    put(s, 0, 0, text(projectName.toUpper() + QStringLiteral(" - LOCATION DEPARTMENT TEAMPLAN"), true, true));
    // Runs of the day columns: bands (row 1), band weeks (row 2), months (row 3).
    const auto runs = [&](auto sameRun, auto onRun) {
        // Calls onRun with the first and last index of each stretch of equal neighbours, both
        // inclusive. Blocks 1, 1, 1, 2 give (0, 2) and then (3, 3).
        int i = 0;
        while (i < cols.size()) {
            int j = i;
            while (j + 1 < cols.size() && sameRun(cols[i], cols[j + 1])) ++j;
            onRun(i, j);
            i = j + 1;
        }
    };
    runs([](const DayCol &a, const DayCol &b) { return a.block == b.block; },
         [&](int i, int j) {
             // Days of type "off" get neither a band nor a week label, but they still count in the
             // month runs below.
             if (cols[i].phaseType == QLatin1String("off")) return;
             XlsxCell c = text(cols[i].phaseLabel.toUpper(), true, true);
             if (cols[i].phaseType == QLatin1String("shoot")) {
                 c.fill = QStringLiteral("FFF0373A");
                 c.fontColor = QStringLiteral("FFFFFFFF");
             } else {
                 c.fill = QStringLiteral("FFFFF9C4");
             }
             put(s, 0, kFirstDay + i, c);
             // A merge needs at least two cells, so a one-day run gets none. A run from 0 to 2
             // gives "F1:H1".
             if (j > i) bandMerges << ref(kFirstDay + i, 1) + ":" + ref(kFirstDay + j, 1);
         });
    // The block is compared as well as the week, because two neighbouring bands can both be in a
    // week of the same number and would otherwise share one label.
    runs([](const DayCol &a, const DayCol &b) { return a.block == b.block && a.week == b.week; },
         [&](int i, int j) {
             if (cols[i].phaseType == QLatin1String("off")) return;
             put(s, 1, kFirstDay + i, text(QStringLiteral("WEEK %1").arg(cols[i].week), true, true));
             if (j > i) weekMerges << ref(kFirstDay + i, 2) + ":" + ref(kFirstDay + j, 2);
         });
    runs([](const DayCol &a, const DayCol &b) {
             return a.day().year() == b.day().year() && a.day().month() == b.day().month();
         },
         [&](int i, int j) {
             // Months count from 1 and the list from 0, so May is entry 4.
             put(s, 2, kFirstDay + i, text(kMonths.value(cols[i].day().month() - 1), true, true));
             if (j > i) monthMerges << ref(kFirstDay + i, 3) + ":" + ref(kFirstDay + j, 3);
         });
    const QStringList heads = {"NAME", "POSITION", "TOTAL COSTS", "RATE", "ESTIMATED DAYS"};
    for (int c = 0; c < heads.size(); ++c) put(s, 3, c, text(heads[c], true));
    for (int i = 0; i < cols.size(); ++i) {
        XlsxCell c;
        // The day is stored as a date serial and only formatted as text, so it remains a real date
        // in the workbook: 9 May shows as "5. 9.".
        c.value = qint64(XlsxWriter::dateSerial(cols[i].day()));
        c.bold = true;
        c.center = true;
        c.numFmt = QStringLiteral("m\".\" d\".\"");
        // The holiday is tested first, so one that falls on a weekend is marked as a holiday.
        if (cols[i].holiday) {
            c.fill = QStringLiteral("FFC00000");
            c.fontColor = QStringLiteral("FFFFFFFF");
        } else if (cols[i].weekend) {
            c.fill = QStringLiteral("FFEDEDED");
        }
        put(s, 3, kFirstDay + i, c);
    }
    // Crew rows (each followed by an empty row), then the extra items. Inactive crew rows are left
    // out; extra items are listed whether active or not, as the Team tab's total counts them.
    QList<int> crewRows, extraRows;
    double total = 0;
    int r = 5;  // row 6
    for (const TeamMember &m : members) {
        if ((m.atalany && *m.atalany > 0) || !m.isActive) continue;
        // r is the index into s.rows and n the row number that formulas use: the first crew row
        // has r = 5 and n = 6. r has to advance with every row appended, or cells and formulas
        // point to different rows.
        const int n = r + 1;
        QHash<QString, double> plan;
        for (const auto &[k, v] : m.napszamok) plan.insert(k, v);
        const double extras = round2(m.finalExtras());
        const double rate = m.napidij.value_or(0);
        // The row's days are its day cells (a planned day on a column): a planned key that is no
        // date is in no column, so it counts in no cached figure either.
        qint64 days = 0;
        for (const DayCol &col : cols)
            if (plan.value(col.key(), 0) > 0) ++days;
        XlsxRow row;
        for (int c = 0; c < width; ++c) row.append(std::nullopt);
        s.rows.append(row);
        put(s, r, 0, text(m.nev));
        put(s, r, 1, text(m.pozicio));
        XlsxCell cost;
        // The extras are written with two decimals, and the cached value is what the formula gives.
        cost.value = rate * double(days) + (extras > 0 ? extras : 0.0);
        // With a rate of 40000, 3 days and extras of 1500.5, row 6 gets "D6*E6+1500.50" and the
        // cached value 121500.5. QString::number writes a decimal point in any locale, as the
        // formula needs. Extras of zero or below are left out of both.
        cost.formula = QStringLiteral("D%1*E%1").arg(n) +
                       (extras > 0 ? QStringLiteral("+") + QString::number(extras, 'f', 2) : QString());
        cost.bold = true;
        cost.numFmt = QStringLiteral("#,##0");
        put(s, r, 2, cost);
        XlsxCell d;
        d.value = rate;
        d.numFmt = QStringLiteral("#,##0");
        put(s, r, 3, d);
        XlsxCell e;
        e.value = days;
        // For row 6 and a last day column K this gives "SUM(F6:K6)".
        e.formula = QStringLiteral("SUM(F%1:%2%1)").arg(QString::number(n), lastLetter);
        e.center = true;
        put(s, r, 4, e);
        for (int i = 0; i < cols.size(); ++i) {
            // Any planned value above 0 is written as 1, so the sum over the row equals the cached
            // day count. Weekend shading goes only to cells without a planned day.
            if (plan.value(cols[i].key(), 0) > 0) {
                XlsxCell one;
                one.value = qint64(1);
                one.center = true;
                put(s, r, kFirstDay + i, one);
            } else if (cols[i].weekend) {
                XlsxCell blank;
                blank.fill = QStringLiteral("FFEDEDED");
                put(s, r, kFirstDay + i, blank);
            }
        }
        // std::get needs the cost to be held as a double and throws for any other type, so
        // cost.value must not become an integer.
        total += std::get<double>(cost.value);
        crewRows << n;
        r += 1;
        XlsxRow gap;
        for (int c = 0; c < width; ++c) gap.append(std::nullopt);
        s.rows.append(gap);
        r += 1;
    }
    for (const TeamMember &m : members) {
        // The opposite of the first test in the crew loop, so no member is listed twice. Extra
        // items carry their position and amount, without empty rows between them.
        if (!(m.atalany && *m.atalany > 0)) continue;
        XlsxRow row;
        for (int c = 0; c < width; ++c) row.append(std::nullopt);
        s.rows.append(row);
        put(s, r, 1, text(m.pozicio));
        XlsxCell c;
        c.value = *m.atalany;
        c.bold = true;
        c.numFmt = QStringLiteral("#,##0");
        put(s, r, 2, c);
        total += *m.atalany;
        extraRows << r + 1;
        r += 1;
    }
    XlsxRow last;
    for (int c = 0; c < width; ++c) last.append(std::nullopt);
    s.rows.append(last);
    put(s, r, 0, text(QStringLiteral("TOTAL LABOUR"), true));
    XlsxCell t;
    t.value = total;
    t.bold = true;
    t.fill = QStringLiteral("FFDCE6F5");
    t.numFmt = QStringLiteral("#,##0");
    // With crew in rows 6 and 8 and extra items in rows 10 and 11, the total is the sum of the
    // crew rows followed by "+C10+C11". Extra items without crew are joined by plus signs alone,
    // and with neither the formula is 0.
    QStringList extraRefs;
    for (const int n : extraRows) extraRefs << QStringLiteral("C%1").arg(n);
    // Between two crew rows stands only an empty row, so past the arguments a function takes the
    // range of the crew rows adds the same.
    if (!crewRows.isEmpty())
        t.formula = XlsxWriter::sumOfRows(QStringLiteral("C"), crewRows) +
                    (extraRefs.isEmpty() ? QString() : QStringLiteral("+") + extraRefs.join('+'));
    else if (!extraRefs.isEmpty())
        t.formula = extraRefs.join('+');
    else
        t.formula = QStringLiteral("0");
    put(s, r, 2, t);
    s.colWidths = {30.3, 26.8, 20.3, 10.5, 11.5};
    for (int i = 0; i < cols.size(); ++i) s.colWidths << 5.66;
    s.rowHeights.insert(4, 32);
    // F5 is the first cell below the four heading rows and to the right of the five fixed columns,
    // so both stay in view while scrolling.
    s.freeze = QStringLiteral("F5");
    s.merges = bandMerges;
    // The title takes two rows of the fixed columns. Bands and weeks start at column F, so their
    // merges do not overlap it.
    s.merges << QStringLiteral("A1:E2");
    s.merges << weekMerges << monthMerges;
    // r still points to the total row here, so r + 1 is its number in the sheet.
    s.merges << QStringLiteral("A%1:B%1").arg(r + 1);
    return s;
}

// Returns no path when there is no usable period or no day column, and in those cases nothing is
// saved.
QCoro::Task<std::optional<QString>> LabourExportService::exportPlan(QString stage, QString label) {
    const std::optional<Project> project = currentProject().value();
    const QString name = project && !project->nev.isEmpty() ? project->nev : QStringLiteral("projekt");
    std::optional<QDate> start, end;
    if (project && project->kezdoDatum) start = project->kezdoDatum->date();
    if (project && project->vegDatum) end = project->vegDatum->date();
    TeamService service(client_);
    // The workbook keeps what it is given: only the backend's own rows go into it.
    service.setNetworkOnly(true);
    QCoro::Task<QList<TeamMember>> rowsTask = service.fetchWithActuals();
    const QList<TeamMember> members = co_await std::move(rowsTask);
    QCoro::Task<QList<BudgetPhase>> phasesTask = service.fetchPhases();
    const QList<BudgetPhase> phases = co_await std::move(phasesTask);
    // This has to come before the holiday fetch: phases and planned days may widen the project's
    // dates, and the holidays are needed for the whole range.
    const auto range = period(start, end, phases, members);
    if (!range) co_return std::nullopt;
    QCoro::Task<QMap<QString, QString>> holidaysTask = service.fetchHolidays(range->first, range->second);
    const QMap<QString, QString> holidays = co_await std::move(holidaysTask);
    // daysTo leaves out the first day, hence the 1, and the 5 stands for the fixed columns.
    // Checking here reports the two dates before any column is built; sheet tests the column count
    // again for itself.
    if (range->first.daysTo(range->second) + 1 + 5 > kMaxColumns)
        throw std::runtime_error(QStringLiteral("Az időszak túl hosszú egy munkalaphoz (%1 – %2).")
                                     .arg(range->first.toString(Qt::ISODate), range->second.toString(Qt::ISODate))
                                     .toStdString());
    const QList<DayCol> cols = buildDayCols(range->first, range->second, phases, holidays);
    if (cols.isEmpty()) co_return std::nullopt;
    const QList<XlsxSheet> sheets{XlsxWriter::boxed(sheet(name, cols, members))};
    const QByteArray bytes = XlsxWriter::build(sheets);
    const QString file = fileName(stage, name, label, QDate::currentDate());
    QCoro::Task<QString> saving = BudgetExportFile::save(client_, file, bytes);
    const QString path = co_await std::move(saving);
    co_return path;
}
