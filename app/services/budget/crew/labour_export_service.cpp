#include "services/budget/crew/labour_export_service.h"

#include <QCoroFuture>
#include <QDir>
#include <QFuture>
#include <QSaveFile>
#include <QtConcurrent>
#include <cmath>
#include <stdexcept>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/crew/team_service.h"
#include "services/budget/loc_budget_export_service.h"
#include "services/files/storage_service.h"
#include "services/session/project_context.h"

namespace {

XlsxCell text(const QString &t, bool bold = false, bool center = false) {
    XlsxCell c;
    c.value = t;
    c.bold = bold;
    c.center = center;
    return c;
}

// The final extras as written into the cost formula: two decimals, so the formula and its cached
// result agree after any recalculation.
double twoDecimals(double v) { return std::round(v * 100) / 100; }

QString decimalText(double v) {
    QString s = QString::number(v, 'f', 2);
    while (s.contains(QLatin1Char('.')) && s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    return s;
}

const char *const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};

}  // namespace

LabourExportService::LabourExportService(backend::BackendClient &client) : client_(client) {}

std::optional<std::pair<QDate, QDate>> LabourExportService::period(std::optional<QDate> first,
                                                                   std::optional<QDate> last,
                                                                   const QList<BudgetPhase> &phases) {
    for (const BudgetPhase &ph : phases) {
        if (!ph.startDate) continue;
        const QDate end = ph.startDate->addDays(ph.days - 1);
        if (!first || *ph.startDate < *first) first = *ph.startDate;
        if (!last || end > *last) last = end;
    }
    if (!first || !last || !first->isValid() || !last->isValid() || *last < *first) return std::nullopt;
    return std::pair{*first, *last};
}

QString LabourExportService::fileName(const std::optional<QString> &stage, const QString &projectName,
                                      const std::optional<QString> &label, const QDate &today) {
    // Every part is cleaned like the project name, so no text reaches another folder; what
    // "../" leaves at the ends goes.
    const auto part = [](const QString &t) {
        QString p = LocBudgetExportService::fileNamePart(t.trimmed());
        while (p.startsWith(QLatin1Char('_'))) p.remove(0, 1);
        while (p.endsWith(QLatin1Char('_'))) p.chop(1);
        return p;
    };
    const QString s = part(stage.value_or(QString()));
    QString name = (s.isEmpty() ? QStringLiteral("DRAFT") : s) + QLatin1Char('_') +
                   LocBudgetExportService::fileNamePart(projectName) + QStringLiteral("_TEAM_PLAN");
    const QString l = part(label.value_or(QString()));
    if (!l.isEmpty()) name += QLatin1Char('_') + l;
    return name + QLatin1Char('_') + today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".xlsx");
}

XlsxSheet LabourExportService::sheet(const QString &projectName, const QList<TeamMember> &rows,
                                     const QList<DayCol> &days) {
    XlsxSheet sh;
    sh.name = QStringLiteral("labour");
    const int nDays = int(days.size());
    const int width = 5 + nDays;
    const QString last = XlsxWriter::colName(4 + nDays);
    const auto emptyRow = [width] { return XlsxRow(width); };
    for (int i = 0; i < 5; ++i) sh.rows.append(emptyRow());

    sh.rows[0][0] = text(projectName.toUpper() + QStringLiteral(" - LOCATION DEPARTMENT TEAMPLAN"), true, true);
    QStringList bandMerges, weekMerges, monthMerges;
    // Row 1: the phase bands; row 2: the week runs inside them.
    for (int i = 0; i < nDays;) {
        int j = i;
        while (j + 1 < nDays && days[j + 1].block == days[i].block) ++j;
        if (days[i].phaseType != QLatin1String("off")) {
            XlsxCell c = text(days[i].phaseLabel.toUpper(), true, true);
            const bool shoot = days[i].phaseType == QLatin1String("shoot");
            c.fill = shoot ? QStringLiteral("FFF0373A") : QStringLiteral("FFFFF9C4");
            if (shoot) c.fontColor = QStringLiteral("FFFFFFFF");
            sh.rows[0][5 + i] = c;
            if (j > i)
                bandMerges << XlsxWriter::colName(5 + i) + QStringLiteral("1:") + XlsxWriter::colName(5 + j) +
                                  QStringLiteral("1");
            for (int a = i; a <= j;) {
                int b = a;
                while (b + 1 <= j && days[b + 1].week == days[a].week) ++b;
                sh.rows[1][5 + a] = text(QStringLiteral("WEEK ") + QString::number(days[a].week), true, true);
                if (b > a)
                    weekMerges << XlsxWriter::colName(5 + a) + QStringLiteral("2:") + XlsxWriter::colName(5 + b) +
                                      QStringLiteral("2");
                a = b + 1;
            }
        }
        i = j + 1;
    }
    // Row 3: the months.
    for (int i = 0; i < nDays;) {
        int j = i;
        const QDate d = days[i].day();
        while (j + 1 < nDays && days[j + 1].day().month() == d.month() && days[j + 1].day().year() == d.year()) ++j;
        sh.rows[2][5 + i] = text(QString::fromLatin1(kMonths[d.month() - 1]), true, true);
        if (j > i)
            monthMerges << XlsxWriter::colName(5 + i) + QStringLiteral("3:") + XlsxWriter::colName(5 + j) +
                               QStringLiteral("3");
        i = j + 1;
    }
    // Row 4: the heads and the dates.
    const char *const heads[] = {"NAME", "POSITION", "TOTAL COSTS", "RATE", "ESTIMATED DAYS"};
    for (int c = 0; c < 5; ++c) sh.rows[3][c] = text(QString::fromLatin1(heads[c]), true);
    for (int i = 0; i < nDays; ++i) {
        XlsxCell c;
        c.value = XlsxWriter::dateSerial(days[i].day());
        c.bold = true;
        c.center = true;
        c.numFmt = QStringLiteral("m\".\" d\".\"");
        if (days[i].holiday) {
            c.fill = QStringLiteral("FFC00000");
            c.fontColor = QStringLiteral("FFFFFFFF");
        } else if (days[i].weekend) {
            c.fill = QStringLiteral("FFEDEDED");
        }
        sh.rows[3][5 + i] = c;
    }

    QList<TeamMember> crew, extras;
    for (const TeamMember &m : rows) {
        const bool lump = m.atalany && *m.atalany > 0;
        // Extra items are listed whether active or not, as the crew tab's TOTAL LABOUR counts them.
        if (lump) extras.append(m);
        else if (m.isActive) crew.append(m);
    }
    QStringList crewCells, extraCells;
    double total = 0;
    for (const TeamMember &m : crew) {
        const int r = int(sh.rows.size()) + 1;
        XlsxRow row = emptyRow();
        row[0] = text(m.nev);
        row[1] = text(m.pozicio);
        const double rate = m.napidij.value_or(0);
        const int planDays = m.napok();
        const double extra = twoDecimals(m.finalExtras());
        XlsxCell cost;
        cost.value = rate * planDays + (extra > 0 ? extra : 0);
        QString formula = QStringLiteral("D%1*E%1").arg(r);
        if (extra > 0) formula += QLatin1Char('+') + decimalText(extra);
        cost.formula = formula;
        cost.bold = true;
        cost.numFmt = QStringLiteral("#,##0");
        row[2] = cost;
        total += std::get<double>(cost.value);
        XlsxCell rateCell;
        rateCell.value = rate;
        rateCell.numFmt = QStringLiteral("#,##0");
        row[3] = rateCell;
        XlsxCell dayCount;
        dayCount.value = qint64(planDays);
        dayCount.formula = QStringLiteral("SUM(F") + QString::number(r) + QLatin1Char(':') + last + QString::number(r) + QLatin1Char(')');
        dayCount.center = true;
        row[4] = dayCount;
        QHash<QString, double> plan;
        for (const auto &[k, v] : m.napszamok) plan.insert(k, v);
        for (int i = 0; i < nDays; ++i) {
            if (plan.value(days[i].key(), 0) > 0) {
                XlsxCell one;
                one.value = qint64(1);
                one.center = true;
                row[5 + i] = one;
            } else if (days[i].weekend) {
                XlsxCell grey;
                grey.fill = QStringLiteral("FFEDEDED");
                row[5 + i] = grey;
            }
        }
        sh.rows.append(row);
        sh.rows.append(emptyRow());
        crewCells << QStringLiteral("C%1").arg(r);
    }
    for (const TeamMember &m : extras) {
        const int r = int(sh.rows.size()) + 1;
        XlsxRow row = emptyRow();
        row[0] = text(QString());
        row[1] = text(m.pozicio);
        XlsxCell lump;
        lump.value = m.atalany.value_or(0);
        lump.bold = true;
        lump.numFmt = QStringLiteral("#,##0");
        row[2] = lump;
        total += m.atalany.value_or(0);
        sh.rows.append(row);
        extraCells << QStringLiteral("C%1").arg(r);
    }
    const int tr = int(sh.rows.size()) + 1;
    XlsxRow totalRow = emptyRow();
    totalRow[0] = text(QStringLiteral("TOTAL LABOUR"), true);
    XlsxCell sum;
    sum.value = total;
    QString f;
    if (!crewCells.isEmpty()) {
        f = QStringLiteral("SUM(") + crewCells.join(QLatin1Char(',')) + QLatin1Char(')');
        if (!extraCells.isEmpty()) f += QLatin1Char('+') + extraCells.join(QLatin1Char('+'));
    } else if (!extraCells.isEmpty()) {
        f = extraCells.join(QLatin1Char('+'));
    } else {
        f = QStringLiteral("0");
    }
    sum.formula = f;
    sum.bold = true;
    sum.fill = QStringLiteral("FFDCE6F5");
    sum.numFmt = QStringLiteral("#,##0");
    totalRow[2] = sum;
    sh.rows.append(totalRow);

    sh.merges = bandMerges;
    sh.merges << QStringLiteral("A1:E2");
    sh.merges << weekMerges << monthMerges;
    sh.merges << QStringLiteral("A%1:B%1").arg(tr);
    sh.colWidths = {30.3, 26.8, 20.3, 10.5, 11.5};
    for (int i = 0; i < nDays; ++i) sh.colWidths << 5.66;
    sh.rowHeights.insert(4, 32);
    sh.freeze = QStringLiteral("F5");
    return sh;
}

QCoro::Task<std::optional<QString>> LabourExportService::exportPlan(std::optional<QString> stage,
                                                                    std::optional<QString> label) {
    const std::optional<Project> project = currentProject().value();
    QString name = QStringLiteral("projekt");
    std::optional<QDate> start, end;
    if (project) {
        if (!project->nev.trimmed().isEmpty()) name = project->nev;
        if (project->kezdoDatum) start = project->kezdoDatum->date();
        if (project->vegDatum) end = project->vegDatum->date();
    }
    TeamService team(client_);
    QCoro::Task<QList<TeamMember>> rowsTask = team.fetchWithActuals();
    const QList<TeamMember> rows = co_await std::move(rowsTask);
    QCoro::Task<QList<BudgetPhase>> phasesTask = team.fetchPhases();
    const QList<BudgetPhase> phases = co_await std::move(phasesTask);
    const auto p = period(start, end, phases);
    if (!p) co_return std::nullopt;
    // A year typed wrong would give more columns than a sheet holds.
    if (p->first.daysTo(p->second) + 1 > kMaxDays)
        throw std::runtime_error(QStringLiteral("A tervezési időszak túl hosszú a munkalaphoz (%1 nap).")
                                     .arg(p->first.daysTo(p->second) + 1)
                                     .toStdString());
    QCoro::Task<QMap<QString, QString>> h = team.fetchHolidays(p->first, p->second);
    const QMap<QString, QString> holidays = co_await std::move(h);
    const QList<DayCol> days = buildDayCols(p->first, p->second, phases, holidays);
    if (days.isEmpty()) co_return std::nullopt;
    const QByteArray bytes = XlsxWriter::build({XlsxWriter::boxed(sheet(name, rows, days))});

    const QString file = fileName(stage, name, label, QDate::currentDate());
    const QString path = QDir(AppPaths::exportsDir()).filePath(file);
    QFuture<QString> writing = QtConcurrent::run([path, bytes]() -> QString {
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly)) return out.errorString();
        if (out.write(bytes) != bytes.size()) return out.errorString();
        if (!out.commit()) return out.errorString();
        return {};
    });
    const QString error = co_await writing;
    if (!error.isEmpty())
        throw std::runtime_error(QStringLiteral("A fájl nem menthető: %1 (%2)").arg(path, error).toStdString());
    try {
        if (exportUploadDocs().value()) {
            StorageService storage(client_);
            co_await storage.uploadBytes(
                QStringLiteral("02_Budget"), file, bytes,
                QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
        }
    } catch (...) {
        // The file is saved; the copy in the project's folder waits for the next export.
    }
    co_return path;
}
