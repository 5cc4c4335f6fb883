#include "services/budget/loc_budget_export_service.h"

#include <QSet>
#include <cmath>

#include "platform/backend/backend_client.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/budget_export_file.h"
#include "services/budget/budget_flags_service.h"
#include "services/budget/budget_service.h"
#include "services/session/project_context.h"

namespace {

const QString kGrey = QStringLiteral("FFD9D9D9");
const QString kBlueGrey = QStringLiteral("FFD6DCE4");
const QString kMoney = QStringLiteral("#,##0");
// The longest formula a spreadsheet reads.
constexpr int kMaxFormula = 8192;

struct Category {
    const char *key;
    const char *block;
    const char *top;
};
const Category kCategories[] = {
    {"rental", "Rental fee", "Rental Fee"},
    {"public_domain", "public domain - tech vehicles, trailers - inside the rented area", "Public Domain"},
    {"crew_parking", "crew cars parking - inside the rented area", "Crew Parking"},
    {"additional", "additional costs", "Additional Costs"},
};

// The block of a line: its category when it is one of the four, else "additional costs", so
// every line stands in a block and the formulas add what the cached totals add.
int blockOf(const BudgetItem &item) {
    const QString key = item.kategoria.value_or(QStringLiteral("other"));
    for (int i = 0; i < 3; ++i)
        if (key == QLatin1String(kCategories[i].key)) return i;
    return 3;
}

double hufRate(const BudgetItem &item, double rate) {
    const double price = item.egysegar.value_or(0);
    return item.deviza == QLatin1String("HUF") ? price : price * rate;
}

double hufOsszeg(const BudgetItem &item, double rate) {
    return item.mennyiseg.value_or(1) * item.szorzo.value_or(1) * hufRate(item, rate);
}

QString unitWord(const std::optional<QString> &egyseg) {
    const QString u = egyseg.value_or(QString());
    if (u == QLatin1String("hours")) return QStringLiteral("hours");
    if (u == QLatin1String("pc")) return QStringLiteral("piece");
    if (u == QLatin1String("flat")) return QStringLiteral("flat");
    if (u == QLatin1String("allowance")) return QStringLiteral("allowance");
    if (u == QLatin1String("sqm")) return QStringLiteral("sqm");
    return QStringLiteral("days");
}

QString numberText(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

XlsxCell text(const QString &t, bool bold = false, const QString &fill = {}, bool center = false) {
    XlsxCell c;
    c.value = t;
    c.bold = bold;
    c.fill = fill;
    c.center = center;
    return c;
}

XlsxCell formula(const QString &f, const XlsxValue &cached, bool bold = false, const QString &fill = {},
                 const QString &fmt = kMoney) {
    XlsxCell c;
    c.formula = f;
    c.value = cached;
    c.bold = bold;
    c.fill = fill;
    c.numFmt = fmt;
    return c;
}

XlsxRow row(int width) {
    XlsxRow r;
    for (int i = 0; i < width; ++i) r.append(std::nullopt);
    return r;
}

qint64 roundedRate(double rate) {
    return qint64(std::llround(rate));
}

}  // namespace

LocBudgetExportService::LocBudgetExportService(backend::BackendClient &client) : client_(client) {}

LocBudgetExportService::Project LocBudgetExportService::Project::current() {
    Project p;
    const std::optional<::Project> project = currentProject().value();
    p.name = project && !project->nev.isEmpty() ? project->nev : QStringLiteral("projekt");
    // A rate of 0 or below would divide by zero: it counts as none.
    p.rate = project && project->fxRate && *project->fxRate > 0 ? *project->fxRate : 330;
    const QString cur = project && project->fxCurrency ? project->fxCurrency->trimmed().toUpper() : QString();
    p.currency = cur.isEmpty() ? QStringLiteral("USD") : cur;
    return p;
}

QString LocBudgetExportService::quoted(const QString &sheet) {
    QString s = sheet;
    s.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

QStringList LocBudgetExportService::sheetCodes(const QStringList &groups) {
    QStringList out;
    // "TOP" is the summary sheet's: a group of that name becomes TOP_1.
    QSet<QString> taken{QStringLiteral("TOP")};
    for (int p = 0; p < groups.size(); ++p) {
        QString clean = groups.at(p).toUpper();
        for (const QChar ch : {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('*'),
                               QLatin1Char('['), QLatin1Char(']'), QLatin1Char(':')})
            clean.replace(ch, QLatin1Char(' '));
        clean = clean.trimmed();
        // A workbook drops apostrophes at the ends of a name; the formulas must name it so.
        while (clean.startsWith(QLatin1Char('\''))) clean = clean.mid(1).trimmed();
        while (clean.endsWith(QLatin1Char('\''))) clean = clean.chopped(1).trimmed();
        clean = clean.left(26).trimmed();
        QString name = clean.isEmpty() ? QStringLiteral("LAP%1").arg(p + 1) : clean;
        const QString base = clean.isEmpty() ? name : clean.left(24);
        for (int k = 1; taken.contains(name.toUpper()); ++k) name = base + QStringLiteral("_%1").arg(k);
        taken.insert(name.toUpper());
        out.append(name);
    }
    return out;
}

QString LocBudgetExportService::title(const QString &stage, const QString &label, const QDate &today) {
    const QString s = stage.trimmed().toUpper();
    QString t = (s.isEmpty() ? QStringLiteral("PRELIMINARY") : s) + QStringLiteral(" LOCATION BUDGET");
    if (!label.isEmpty()) t += QLatin1Char(' ') + label;
    return t + QStringLiteral(" %1/%2/%3").arg(today.day()).arg(today.month()).arg(today.year() % 100);
}

QString LocBudgetExportService::fileName(const QString &stage, const QString &projectName,
                                         const QString &label, const QDate &today) {
    // Stage and label are cleaned like the project name, so no text can reach another folder.
    // Underscores at the ends of the stage and the label (what "../" leaves) are dropped.
    const auto part = [](const QString &t) {
        QString p = BudgetExportFile::namePart(t.trimmed());
        while (p.startsWith(QLatin1Char('_'))) p.remove(0, 1);
        while (p.endsWith(QLatin1Char('_'))) p.chop(1);
        return p;
    };
    const QString s = part(stage);
    QString name = (s.isEmpty() ? QStringLiteral("DRAFT") : s) + QLatin1Char('_') +
                   BudgetExportFile::namePart(projectName) + QStringLiteral("_LOC_BUDGET");
    const QString l = part(label);
    if (!l.isEmpty()) name += QLatin1Char('_') + l;
    return name + QLatin1Char('_') + today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".xlsx");
}

QList<XlsxSheet> LocBudgetExportService::sheets(const QList<BudgetItem> &active, const QString &stage,
                                                const QString &label, const Project &project,
                                                const QDate &today) {
    const qint64 rate = roundedRate(project.rate);
    // Cached quotients divide by the rate the formulas hold.
    const double divisor = double(rate);
    struct Group {
        QString key;
        QString name;
        int order = 9999;
        QList<BudgetItem> lines;
    };
    // One worksheet per sheet of the tab: a location's lines stay together whatever sheet
    // name each carries.
    QList<Group> groups;
    for (const BudgetItem &item : active) {
        const QString key = item.sheetKey();
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.key == key; });
        if (it == groups.end()) {
            groups.append(Group{key, QString(), item.lapSorrend, {}});
            it = groups.end() - 1;
        }
        it->order = item.lapSorrend;  // the last line read counts
        it->lines.append(item);
    }
    for (Group &g : groups) g.name = BudgetItem::sheetNameOf(g.lines, QStringLiteral("General"));
    std::stable_sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) { return a.order < b.order; });
    QStringList names;
    for (const Group &g : groups) names << g.name;
    const QStringList codes = sheetCodes(names);

    QList<XlsxSheet> out;
    // Per sheet: its name and the rows of its four subtotal rows.
    QList<QList<int>> subtotalRows;
    double totals[4] = {0, 0, 0, 0};
    double grand = 0;
    for (int gi = 0; gi < groups.size(); ++gi) {
        const Group &g = groups.at(gi);
        XlsxSheet sheet;
        sheet.name = codes.at(gi);
        sheet.rows.append(row(10));  // the title row, filled below
        sheet.rows.append(row(0));
        QList<int> subtotals;
        double sheetTotal = 0;
        for (int ci = 0; ci < 4; ++ci) {
            QList<BudgetItem> lines;
            for (const BudgetItem &item : g.lines)
                if (blockOf(item) == ci) lines.append(item);
            XlsxRow head = row(7);
            head[0] = text(QString::fromUtf8(kCategories[ci].block), true, kGrey);
            if (ci == 0) {
                head[1] = text(QStringLiteral("no."), true, kGrey, true);
                head[2] = text(QStringLiteral("unit"), true, kGrey, true);
                head[3] = text(QStringLiteral("sqm / pc"), true, kGrey, true);
                head[4] = text(QStringLiteral("rate"), true, kGrey, true);
            } else {
                for (int c = 1; c <= 4; ++c) head[c] = text(QString(), false, kGrey);
            }
            head[5] = text(QStringLiteral("subtotal HUF"), true, kGrey, true);
            head[6] = text(QStringLiteral("subtotal ") + project.currency, true, kGrey, true);
            sheet.rows.append(head);
            const int subRow = int(sheet.rows.size()) + 1;  // 1-based number of the subtotal row
            subtotals.append(subRow);
            const int first = subRow + 2;
            double blockSum = 0;
            for (const BudgetItem &item : lines) blockSum += hufOsszeg(item, project.rate);
            XlsxRow sub = row(7);
            sub[5] = formula(lines.isEmpty() ? QStringLiteral("0")
                                             : QStringLiteral("SUM(F%1:F%2)").arg(first).arg(first + lines.size() - 1),
                             blockSum, true, kBlueGrey);
            sub[6] = formula(QStringLiteral("F%1/$J$1").arg(subRow), blockSum / divisor, false, kBlueGrey);
            sheet.rows.append(sub);
            sheet.rows.append(row(0));
            for (const BudgetItem &item : lines) {
                const int n = int(sheet.rows.size()) + 1;
                QString a = item.megnevezes;
                if (item.petty) a += QStringLiteral("_PETTY CASH");
                if (item.deviza != QLatin1String("HUF"))
                    a += QStringLiteral(" (") + numberText(item.egysegar.value_or(0)) + QLatin1Char(' ') +
                         item.deviza + QLatin1Char(')');
                const double amount = hufOsszeg(item, project.rate);
                XlsxRow line = row(7);
                line[0] = text(a);
                XlsxCell b;
                b.value = item.mennyiseg.value_or(1);
                line[1] = b;
                line[2] = text(unitWord(item.egyseg));
                XlsxCell d;
                d.value = item.szorzo.value_or(1);
                line[3] = d;
                XlsxCell e;
                e.value = hufRate(item, project.rate);
                e.numFmt = kMoney;
                line[4] = e;
                line[5] = formula(QStringLiteral("B%1*D%1*E%1").arg(n), amount);
                line[6] = formula(QStringLiteral("F%1/$J$1").arg(n), amount / divisor, false, {}, QString());
                sheet.rows.append(line);
            }
            totals[ci] += blockSum;
            sheetTotal += blockSum;
        }
        QStringList refs;
        for (const int r : subtotals) refs << QStringLiteral("F%1").arg(r);
        XlsxRow &t = sheet.rows[0];
        t[0] = text(g.name, true, kGrey);
        for (int c = 1; c <= 3; ++c) t[c] = text(QString(), false, kGrey);
        t[4] = text(QStringLiteral("SUBTOTAL:"), true, kGrey);
        t[5] = formula(QStringLiteral("SUM(") + refs.join(QLatin1Char('+')) + QLatin1Char(')'), sheetTotal, true, kGrey);
        // The sheet's total in the currency carries its value too: a reader that does not
        // recalculate would otherwise show 0 there.
        t[6] = formula(QStringLiteral("F1/J1"), sheetTotal / divisor, false, kGrey);
        t[8] = text(QStringLiteral("HUF/") + project.currency, true);
        XlsxCell j;
        j.value = rate;
        t[9] = j;
        sheet.colWidths = {77.8, 7.5, 13.2, 12.8, 16.3, 23.2, 23.3};
        grand += sheetTotal;
        subtotalRows.append(subtotals);
        out.append(sheet);
    }

    // A row's sum over every location sheet: one reference per sheet joined by "+". Past the
    // longest formula a spreadsheet reads, each location sheet carries the running sum up to it in
    // column L (its own subtotal plus the running sum of the sheet before it), and TOP takes the
    // last sheet's: every formula stays short at any number of sheets and names each sheet on its
    // own, which LibreOffice and Excel both read (LibreOffice reads a reference over a range of
    // sheets only unquoted, and names with blanks or accents need the quotes).
    const auto across = [&](int block) {
        const auto rowOf = [&](int gi) { return block < 0 ? 1 : subtotalRows.at(gi).at(block); };
        QStringList parts;
        for (int gi = 0; gi < out.size(); ++gi)
            parts << quoted(out.at(gi).name) + QStringLiteral("!F%1").arg(rowOf(gi));
        const QString joined = parts.join(QLatin1Char('+'));
        if (joined.size() <= kMaxFormula || out.isEmpty()) return joined;
        // L1 runs the sheets' totals, L2 to L5 the four blocks' subtotals.
        const int runRow = block + 2;
        double running = 0;
        for (int gi = 0; gi < out.size(); ++gi) {
            const XlsxRow &sub = out.at(gi).rows.at(rowOf(gi) - 1);
            if (sub.size() > 5 && sub.at(5) && std::holds_alternative<double>(sub.at(5)->value))
                running += std::get<double>(sub.at(5)->value);
            QString sum = QStringLiteral("F%1").arg(rowOf(gi));
            if (gi > 0) sum += QLatin1Char('+') + quoted(out.at(gi - 1).name) + QStringLiteral("!L%1").arg(runRow);
            XlsxRow &r = out[gi].rows[runRow - 1];
            while (r.size() < 12) r.append(std::nullopt);
            r[11] = formula(sum, running);
        }
        return quoted(out.last().name) + QStringLiteral("!L%1").arg(runRow);
    };

    XlsxSheet top;
    top.name = QStringLiteral("TOP");
    XlsxRow r1 = row(1);
    r1[0] = text(title(stage, label, today), true, kGrey, true);
    top.rows.append(r1);
    top.rows.append(row(0));
    top.rows.append(row(0));
    XlsxRow r4 = row(3);
    r4[1] = text(QStringLiteral("HUF"), true);
    r4[2] = text(project.currency, true);
    top.rows.append(r4);
    XlsxRow r5 = row(3);
    r5[0] = text(project.name.toUpper() + QStringLiteral(" - TOTAL"), true, kGrey);
    r5[1] = formula(across(-1), grand, true, kGrey);
    r5[2] = formula(QStringLiteral("B5/%1").arg(rate), grand / divisor, false, kGrey);
    top.rows.append(r5);
    top.rows.append(row(0));
    for (int ci = 0; ci < 4; ++ci) {
        const int n = 7 + ci;
        XlsxRow r = row(3);
        r[0] = text(QString::fromUtf8(kCategories[ci].top), true, ci == 0 ? QStringLiteral("FFA6A6A6") : kGrey);
        r[1] = formula(across(ci), totals[ci]);
        r[2] = formula(QStringLiteral("B%1/%2").arg(n).arg(rate), totals[ci] / divisor);
        top.rows.append(r);
    }
    XlsxRow r11 = row(3);
    r11[0] = text(QStringLiteral("TOTAL"), true, kGrey);
    r11[1] = formula(QStringLiteral("SUM(B7:B10)"), grand, true, kGrey);
    r11[2] = formula(QStringLiteral("B11/%1").arg(rate), grand / divisor, false, kGrey);
    top.rows.append(r11);
    top.colWidths = {26, 24, 16};
    out.prepend(top);
    return out;
}

QCoro::Task<std::optional<QString>> LocBudgetExportService::exportBudget(QString stage, QString label) {
    BudgetFlagsService flagsService(client_);
    const QMap<QString, LapFlag> flags = co_await flagsService.fetchAll();
    BudgetService service(client_);
    // The workbook keeps what it is given: only the backend's own rows go into it.
    service.setNetworkOnly(true);
    const QList<BudgetItem> lines = co_await service.fetchAll();
    const QList<BudgetItem> active = BudgetFlagsService::aktivak(lines, flags);
    if (active.isEmpty()) co_return std::nullopt;
    const Project project = Project::current();
    QList<XlsxSheet> list = sheets(active, stage, label, project, QDate::currentDate());
    for (XlsxSheet &s : list) s = XlsxWriter::boxed(s);
    const QByteArray bytes = XlsxWriter::build(list, QStringLiteral("Verdana"), 14);
    const QString path = co_await save(bytes, project.name, stage, label);
    co_return path;
}

QCoro::Task<QString> LocBudgetExportService::save(QByteArray bytes, QString projectName, QString stage,
                                                  QString label) {
    const QString name = fileName(stage, projectName, label, QDate::currentDate());
    QCoro::Task<QString> saving = BudgetExportFile::save(client_, name, bytes);
    co_return co_await std::move(saving);
}
