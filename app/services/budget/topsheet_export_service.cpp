/*
 * Turns the budget figures into a two-sheet workbook and stores it as an xlsx file. exportWorkbook
 * reads the figures and then the extras, passes them to sheets(), frames the result, builds the
 * bytes and stores them under the name from fileName(). The two sheet builders address cells by
 * row position: the exchange rate sits in TOPSHEET's B5, and the currency formulas on both sheets
 * divide by it. Formulas are written together with a value computed here from the same numbers, so
 * a change to one side needs the same change on the other.
 */
#include "services/budget/topsheet_export_service.h"

#include "platform/office/xlsx_writer.h"
#include "services/budget/budget_extra_service.h"

namespace {

const QString kMoney = QStringLiteral("#,##0");
const QString kGrey = QStringLiteral("FFD9D9D9");
const QString kDark = QStringLiteral("FF1F1F1F");

XlsxCell text(const QString &t, bool bold = false) {
    XlsxCell c;
    c.value = t;
    c.bold = bold;
    return c;
}
XlsxCell number(double v, const QString &fmt) {
    XlsxCell c;
    c.value = v;
    c.numFmt = fmt;
    return c;
}
// The value has to equal what the formula would give, since both go into the cell. The money
// format rounds to whole units on display only; the stored value keeps its decimals.
XlsxCell formula(const QString &f, double value) {
    XlsxCell c;
    c.formula = f;
    c.value = value;
    c.numFmt = kMoney;
    return c;
}
// A bold, centred cell on the grey fill (the currency heads).
XlsxCell head(const QString &t) {
    XlsxCell c = text(t, true);
    c.fill = kGrey;
    c.center = true;
    return c;
}
// The totals row's look: bold white on the dark fill.
XlsxCell dark(XlsxCell c) {
    // The cell arrives by value, so its formula, value and number format stay as they were and
    // just the look is overridden.
    c.bold = true;
    c.fill = kDark;
    c.fontColor = QStringLiteral("FFFFFFFF");
    return c;
}
XlsxCell title(const QString &t, double size) {
    XlsxCell c = text(t, true);
    c.size = size;
    return c;
}

QString stageOf(const QString &stage) {
    // Trimmed before the empty test, so a stage of blanks also becomes DRAFT, while " final "
    // becomes FINAL.
    const QString s = stage.trimmed().toUpper();
    return s.isEmpty() ? QStringLiteral("DRAFT") : s;
}

QString titled(const QString &heading, const QString &label) {
    return label.isEmpty() ? heading : heading + QLatin1Char(' ') + label;
}

XlsxSheet topSheet(const TopsheetTotals::Figures &f, const QList<BudgetExtra> &extras,
                   const LocBudgetExportService::Project &p, const QString &stage, const QString &label,
                   const QDate &today) {
    XlsxSheet s;
    s.name = QStringLiteral("TOPSHEET");
    s.colWidths = {38, 16, 14};
    s.rows << XlsxRow{title(titled(QStringLiteral("BUDGET TOPSHEET"), label), 20)} << XlsxRow();
    s.rows << XlsxRow{text(QStringLiteral("PRODUCTION"), true), std::nullopt, text(QStringLiteral("STAGE"), true),
                      text(QStringLiteral("DATE"), true)};
    // The date is written as a serial number with a date format, which keeps it a real date in the
    // spreadsheet instead of text.
    s.rows << XlsxRow{text(p.name.toUpper()), std::nullopt, text(stageOf(stage)),
                      number(double(XlsxWriter::dateSerial(today)), QStringLiteral("yyyy.mm.dd"))};
    // This has to stay the fifth row: title, blank, captions and values come before it, which puts
    // the rate in B5 where the formulas look for it.
    s.rows << XlsxRow{text(QStringLiteral("FX"), true), number(p.rate, QStringLiteral("#,##0.00")),
                      text(QStringLiteral("HUF/") + p.currency)};
    s.rows << XlsxRow();
    s.rows << XlsxRow{std::nullopt, head(QStringLiteral("HUF")), head(p.currency)};
    QStringList moduleCells;
    double full = 0;
    const auto moduleRow = [&](const QString &name, double amount) {
        // Taken before the append, so it is the 1-based row the new line will get: with seven rows
        // present the first module lands in row 8 and its formula is B8/$B$5.
        const int r = int(s.rows.size()) + 1;
        s.rows << XlsxRow{text(name), number(amount, kMoney),
                          formula(QStringLiteral("B%1/$B$5").arg(r), amount / p.rate)};
        // Cells are collected one by one because blank rows separate the groups. With two extras
        // the total reads SUM(B8,B9,B10,B12,B13) and stands in row 15.
        moduleCells << QStringLiteral("B%1").arg(r);
        full += amount;
    };
    moduleRow(QStringLiteral("Location Budget"), f.location.total);
    moduleRow(QStringLiteral("Security Budget"), f.security);
    moduleRow(QStringLiteral("Team Plan"), f.team);
    s.rows << XlsxRow();
    for (const BudgetExtra &e : extras) moduleRow(e.megnevezes, e.osszeg);
    if (!extras.isEmpty()) s.rows << XlsxRow();
    const int last = int(s.rows.size()) + 1;
    s.rows << XlsxRow{dark(text(QStringLiteral("FULL TOTAL"))),
                      dark(formula(QStringLiteral("SUM(") + moduleCells.join(QLatin1Char(',')) + QLatin1Char(')'), full)),
                      dark(formula(QStringLiteral("B%1/$B$5").arg(last), full / p.rate))};
    return s;
}

XlsxSheet locationsSheet(const TopsheetTotals::Sums &sums, const LocBudgetExportService::Project &p,
                         const QString &label) {
    XlsxSheet s;
    s.name = QStringLiteral("LOCATIONS");
    s.colWidths = {38, 16, 14};
    s.rows << XlsxRow{title(titled(QStringLiteral("LOCATION COSTS"), label), 14)} << XlsxRow();
    s.rows << XlsxRow{head(QStringLiteral("LOCATION")), head(QStringLiteral("HUF")), head(p.currency)};
    for (const auto &[name, amount] : sums.sheets) {
        const int r = int(s.rows.size()) + 1;
        // Refers to the other sheet by its name, so renaming TOPSHEET in topSheet() means changing
        // this string and the one in the total row.
        s.rows << XlsxRow{text(name), number(amount, kMoney),
                          formula(QStringLiteral("B%1/TOPSHEET!$B$5").arg(r), amount / p.rate)};
    }
    const int last = int(s.rows.size()) + 1;
    // Locations start in row 4. Three of them fill rows 4 to 6 and the total in row 7 is
    // SUM(B4:B6); with none the total itself is in row 4, and a range would take in its own cell,
    // hence the plain 0.
    const QString sum = sums.sheets.isEmpty() ? QStringLiteral("0")
                                              : QStringLiteral("SUM(B4:B%1)").arg(last - 1);
    s.rows << XlsxRow{dark(text(QStringLiteral("TOTAL"))), dark(formula(sum, sums.total)),
                      dark(formula(QStringLiteral("B%1/TOPSHEET!$B$5").arg(last), sums.total / p.rate))};
    return s;
}

}  // namespace

TopsheetExportService::TopsheetExportService(backend::BackendClient &client) : client_(client) {}

QList<XlsxSheet> TopsheetExportService::sheets(const TopsheetTotals::Figures &figures,
                                               const QList<BudgetExtra> &extras,
                                               const LocBudgetExportService::Project &project,
                                               const QString &stage, const QString &label, const QDate &today) {
    return {topSheet(figures, extras, project, stage, label, today),
            locationsSheet(figures.location, project, label)};
}

QString TopsheetExportService::fileName(const QString &stage, const QString &projectName, const QString &label,
                                        const QDate &today) {
    const QString s = stage.trimmed().isEmpty() ? QStringLiteral("DRAFT") : BudgetExportFile::namePart(stage.trimmed());
    QString name = s + QLatin1Char('_') + BudgetExportFile::namePart(projectName) + QStringLiteral("_TOPSHEET");
    // An empty label drops out together with its underscore, so the date follows TOPSHEET
    // directly.
    if (!label.isEmpty()) name += QLatin1Char('_') + BudgetExportFile::namePart(label);
    return name + QLatin1Char('_') + today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".xlsx");
}

QCoro::Task<BudgetExportFile::Saved> TopsheetExportService::exportWorkbook(QString stage, QString label) {
    // Taken before the first wait, so the name, rate and currency used for both sheets and the
    // file name come from one moment.
    const LocBudgetExportService::Project project = LocBudgetExportService::Project::current();
    QCoro::Task<TopsheetTotals::Figures> reading = TopsheetTotals::read(client_);
    const TopsheetTotals::Figures figures = co_await std::move(reading);
    BudgetExtraService extraService(client_);
    QCoro::Task<QList<BudgetExtra>> extrasRead = extraService.fetchAll();
    const QList<BudgetExtra> extras = co_await std::move(extrasRead);
    const QDate today = QDate::currentDate();
    QList<XlsxSheet> framed;
    for (const XlsxSheet &s : sheets(figures, extras, project, stage, label, today))
        framed << XlsxWriter::boxed(s);
    const QByteArray bytes = XlsxWriter::build(framed);
    QCoro::Task<BudgetExportFile::Saved> storing =
        BudgetExportFile::store(client_, fileName(stage, project.name, label, today), bytes);
    co_return co_await std::move(storing);
}
