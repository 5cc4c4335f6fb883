/*
 * Turns crew timesheets and invoices into an Excel workbook in the exports folder. exportDays
 * picks the project text and today's date, has sheets lay out the rows, and writes the built bytes
 * to a path named by fileName. sheets makes one block per member and appends the sheet from
 * szamlakLap when there is one. Both take a member's pay from jarandosag, so their amounts agree.
 * No state is kept between calls; crew, entries and invoices are joined by member id.
 */
#include "services/budget/crew/timesheet_export_service.h"

#include <QDir>

#include "core/app_paths.h"
#include "models/invoice_summary.h"
#include "models/project.h"
#include "platform/files/whole_file.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/budget_export_file.h"
#include "services/session/project_context.h"

namespace {

const QString kBand = QStringLiteral("FFDCE6F5");
const QString kMember = QStringLiteral("FFF1F1F1");
const QString kWeekend = QStringLiteral("FFEDEDED");
const QString kMoney = QStringLiteral("#,##0");
const QString kHours = QStringLiteral("0.#");
// The dots are quoted so they print as they stand: 2024-03-05 shows as 2024.03.05. with the
// closing dot.
const QString kDate = QStringLiteral("yyyy\".\"mm\".\"dd\".\"");

XlsxCell cell(XlsxValue v, bool bold = false, const QString &fill = {}, const QString &fmt = {},
              bool center = false) {
    XlsxCell c;
    c.value = std::move(v);
    c.bold = bold;
    c.fill = fill;
    c.numFmt = fmt;
    c.center = center;
    return c;
}

QString displayName(const TeamMember &m) { return m.nev.isEmpty() ? m.pozicio : m.nev; }

// A number, or an empty text for 0.
XlsxValue orEmpty(double v) { return v != 0 ? XlsxValue(v) : XlsxValue(QString()); }

// The day as a date serial with its format, or the text itself when it is no date.
XlsxCell dateCell(const QString &key, const QString &fill = {}) {
    // ISO text becomes a real date number that a spreadsheet can sort; other text is kept as it
    // came, so a malformed day still shows.
    const QDate d = QDate::fromString(key, Qt::ISODate);
    if (!d.isValid()) return cell(key);
    return cell(XlsxWriter::dateSerial(d), false, fill, kDate);
}

// Days with dolgozott false are dropped even when they carry hours or kilometres. jarandosag and
// sheets both use this filter, which keeps the paid days and the listed days the same.
QList<QPair<QString, TimesheetEntry>> workedDays(const QMap<QString, TimesheetEntry> &days) {
    QList<QPair<QString, TimesheetEntry>> out;
    for (auto it = days.constBegin(); it != days.constEnd(); ++it)  // QMap: key text order
        if (it->dolgozott) out.append({it.key(), *it});
    return out;
}

QString statusText(const QString &allapot) {
    if (allapot == QLatin1String("jovahagyva")) return QStringLiteral("jóváhagyva");
    if (allapot == QLatin1String("kifizetve")) return QStringLiteral("kifizetve");
    if (allapot == QLatin1String("elutasitva")) return QStringLiteral("elutasítva");
    return QStringLiteral("beadva");
}

// Indexed by QDate::dayOfWeek() - 1, so Monday must stay first: Saturday is 6 and picks entry 5,
// "Szo".
const char *const kWeekdays[] = {"H", "K", "Sze", "Cs", "P", "Szo", "V"};

}  // namespace

// Two worked days at a napidij of 30000, 3 overtime hours at a rate of 4000 and 50 km at 100 give
// 60000 + 12000 + 5000 = 77000. A missing napidij or fuelPerKm counts as 0.
double TimesheetExportService::jarandosag(const TeamMember &m, const QMap<QString, TimesheetEntry> &days) {
    int n = 0;
    double ot = 0, km = 0;
    for (const auto &[key, e] : workedDays(days)) {
        ++n;
        ot += e.tulora;
        km += e.km;
    }
    return n * m.napidij.value_or(0) + ot * m.overtimeRate() + km * m.fuelPerKm.value_or(0);
}

QString TimesheetExportService::fileName(const QString &projectText, const QString &dateText) {
    return QStringLiteral("TIMESHEET_") + BudgetExportFile::namePart(projectText) +
           QLatin1Char('_') + dateText + QStringLiteral(".xlsx");
}

// Stacks two blocks in the same six columns: the invoices one by one, then each member's balance.
// The empty cells in the balance rows keep its columns in line with the widths set at the end.
std::optional<XlsxSheet> TimesheetExportService::szamlakLap(const QString &title, const QList<TeamMember> &crew,
                                                            const Timesheet &entries, const InvoiceMap &invoices) {
    bool any = false;
    for (const TeamMember &m : crew)
        if (!invoices.value(m.id).isEmpty()) any = true;
    if (!any) return std::nullopt;
    XlsxSheet sh;
    sh.name = QStringLiteral("számlák");
    sh.rows.append({cell(title, true)});
    sh.rows.append(XlsxRow());
    XlsxRow head;
    for (const char *h : {"STÁBTAG", "DÁTUM", "ÖSSZEG", "SZÁMLASZÁM", "ÁLLAPOT", "MEGJEGYZÉS"})
        head.append(cell(QString::fromUtf8(h), true, kBand));
    sh.rows.append(head);
    for (const TeamMember &m : crew) {
        // A copy is sorted, so the caller's map stays as it was. Invoices of equal date text keep
        // the order they came in.
        QList<TimesheetInvoice> list = invoices.value(m.id);
        std::stable_sort(list.begin(), list.end(),
                         [](const TimesheetInvoice &a, const TimesheetInvoice &b) { return a.datum < b.datum; });
        for (const TimesheetInvoice &i : list) {
            sh.rows.append({cell(displayName(m)), dateCell(i.datum), cell(i.osszeg, false, {}, kMoney),
                            cell(i.szamlaszam.value_or(QString())), cell(statusText(i.allapot), false, {}, {}, true),
                            cell(i.megjegyzes.value_or(QString()))});
        }
    }
    sh.rows.append(XlsxRow());
    sh.rows.append({cell(QStringLiteral("STÁBTAG"), true, kBand), cell(QString(), false, kBand),
                    cell(QStringLiteral("SZÁMLÁZVA"), true, kBand), cell(QStringLiteral("JÁRANDÓSÁG"), true, kBand),
                    cell(QStringLiteral("HÁTRA"), true, kBand), cell(QString(), false, kBand)});
    double invoicedSum = 0, entitledSum = 0;
    for (const TeamMember &m : crew) {
        const double entitled = jarandosag(m, entries.value(m.id));
        const InvoiceSummary s = osszesitSzamlak(invoices.value(m.id), entitled);
        // These three totals alone count as invoiced. A rejected total is not added, though
        // rejected invoices are still listed in the block above.
        const double invoiced = s.beadva + s.jovahagyva + s.kifizetve;
        invoicedSum += invoiced;
        entitledSum += entitled;
        // The over-invoiced test comes first and wins if both hold; when neither holds the cell
        // stays empty.
        const QString state = s.tullepes() ? QStringLiteral("túlszámlázva")
                              : s.kesz()   ? QStringLiteral("kiszámlázva")
                                           : QString();
        sh.rows.append({cell(displayName(m), false, kMember), cell(QString(), false, kMember),
                        cell(invoiced, true, {}, kMoney), cell(entitled, false, {}, kMoney),
                        cell(s.hatra(), true, {}, kMoney), cell(state)});
    }
    // The remainder is taken from the two sums, so one member's excess offsets another's
    // shortfall: entitled 100 and 50 against invoiced 120 and 20 leaves 150 - 140 = 10.
    sh.rows.append({cell(QStringLiteral("MINDÖSSZESEN"), true, kBand), cell(QString(), false, kBand),
                    cell(invoicedSum, true, kBand, kMoney), cell(entitledSum, true, kBand, kMoney),
                    cell(entitledSum - invoicedSum, true, kBand, kMoney), cell(QString(), false, kBand)});
    sh.merges = {QStringLiteral("A1:F1")};
    sh.colWidths = {22, 13, 13, 16, 12, 30};
    return sh;
}

QList<XlsxSheet> TimesheetExportService::sheets(const QList<TeamMember> &crew, const Timesheet &entries,
                                                const InvoiceMap &invoices, const QString &projectText,
                                                const QString &dateText) {
    // One worked day in the whole crew is enough. After that each member gets a block, even one
    // without worked days, whose total is then 0.
    bool any = false;
    for (const TeamMember &m : crew)
        if (!workedDays(entries.value(m.id)).isEmpty()) any = true;
    if (!any) return {};
    XlsxSheet sh;
    sh.name = QStringLiteral("timesheet");
    sh.rows.append({cell(projectText + QStringLiteral(" — TIMESHEET · ") + dateText, true)});
    sh.rows.append(XlsxRow());
    int allDays = 0;
    double allOt = 0, allKm = 0, allPay = 0;
    for (const TeamMember &m : crew) {
        sh.rows.append({cell(displayName(m), true, kMember), cell(m.pozicio, false, kMember),
                        cell(QString(), false, kMember), cell(QString(), false, kMember),
                        cell(QString(), false, kMember)});
        sh.rows.append({cell(QStringLiteral("DÁTUM"), true, kBand), cell(QStringLiteral("NAP"), true, kBand, {}, true),
                        cell(QStringLiteral("TÚLÓRA (ó)"), true, kBand, {}, true),
                        cell(QStringLiteral("KM"), true, kBand, {}, true),
                        cell(QStringLiteral("NAPIDÍJ"), true, kBand, {}, true)});
        // The rows show the bare day rate. Overtime and fuel money enter only with the member's
        // total, so this column need not add up to it.
        const double rate = m.napidij.value_or(0);
        int n = 0;
        double ot = 0, km = 0;
        for (const auto &[key, e] : workedDays(entries.value(m.id))) {
            ++n;
            ot += e.tulora;
            km += e.km;
            const QDate d = QDate::fromString(key, Qt::ISODate);
            const bool weekend = d.isValid() && d.dayOfWeek() >= Qt::Saturday;
            const QString fill = weekend ? kWeekend : QString();
            XlsxCell day = dateCell(key, fill);
            // An invalid date has dayOfWeek() 0, which would index kWeekdays at -1; the check
            // gives an empty name instead.
            XlsxCell name = cell(d.isValid() ? QString::fromUtf8(kWeekdays[d.dayOfWeek() - 1]) : QString(), false,
                                 fill, {}, true);
            sh.rows.append({day, name, cell(orEmpty(e.tulora), false, {}, kHours, true),
                            cell(orEmpty(e.km), false, {}, kMoney, true), cell(rate, false, {}, kMoney)});
        }
        const double pay = jarandosag(m, entries.value(m.id));
        sh.rows.append({cell(QStringLiteral("Összesen"), true), cell(qint64(n), true, {}, {}, true),
                        cell(orEmpty(ot), true, {}, kHours, true), cell(orEmpty(km), true, {}, kMoney, true),
                        cell(pay, true, {}, kMoney)});
        sh.rows.append(XlsxRow());
        allDays += n;
        allOt += ot;
        allKm += km;
        allPay += pay;
    }
    sh.rows.append({cell(QStringLiteral("MINDÖSSZESEN"), true, kBand), cell(qint64(allDays), true, kBand, {}, true),
                    cell(orEmpty(allOt), true, kBand, kHours, true), cell(orEmpty(allKm), true, kBand, kMoney, true),
                    cell(allPay, true, kBand, kMoney)});
    sh.merges = {QStringLiteral("A1:E1")};
    sh.colWidths = {14.5, 6.5, 11, 9, 11};
    QList<XlsxSheet> out{sh};
    // Reached only when someone has a worked day, so invoices alone produce no workbook.
    if (auto s = szamlakLap(projectText + QStringLiteral(" — SZÁMLÁK · ") + dateText, crew, entries, invoices))
        out.append(*s);
    return out;
}

// The arguments are taken by value because the coroutine may be suspended after the caller's own
// variables are gone.
QCoro::Task<std::optional<QString>> TimesheetExportService::exportDays(QList<TeamMember> crew, Timesheet entries,
                                                                       InvoiceMap invoices) {
    const std::optional<Project> project = currentProject().value();
    // A name of white space alone counts as missing and gives PROJEKT. Trimming serves the test
    // only; a real name keeps its spaces.
    const QString projectText =
        (project && !project->nev.trimmed().isEmpty() ? project->nev : QStringLiteral("projekt")).toUpper();
    const QString dateText = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QList<XlsxSheet> list = sheets(crew, entries, invoices, projectText, dateText);
    if (list.isEmpty()) co_return std::nullopt;
    const QByteArray bytes = XlsxWriter::build(list);
    const QString path = QDir(AppPaths::exportsDir()).filePath(fileName(projectText, dateText));
    QCoro::Task<> writing = whole_file::saveInBackground(path, bytes);
    // The path is handed back only once the write has ended, so the caller does not meet a
    // half-written file.
    co_await std::move(writing);
    co_return path;
}
