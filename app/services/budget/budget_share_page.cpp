/*
 * Builds a self-contained HTML page of a budget version from its JSON snapshot. html() writes the
 * head, the style and the title bar and calls body(), which picks the sections for the module and
 * turns the snapshot's tables into rows of text; tabla() wraps each set of rows in a table. On the
 * way textOf and numberOf read loosely typed JSON, num and dateCell format it, and esc prepares it
 * for HTML. tabla() escapes its title and heads but takes cells as finished HTML, so a cell must
 * be escaped once, and only once, before it gets there.
 */
#include "services/budget/budget_share_page.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <vector>

#include "l10n/i18n_runtime.h"
#include "services/budget/budget_labels.h"
#include "services/budget/budget_version_viewer.h"

namespace BudgetSharePage {

namespace {

// Reads a JSON value as text whatever its type, so an id stored as 42 and one stored as "42" give
// the same lookup key. Null and a missing key give an empty text.
QString textOf(const QJsonValue &v) {
    switch (v.type()) {
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Double:
            // Fifteen significant digits hide the rounding noise of a double: 0.1 + 0.2 gives
            // "0.3", and 1200 gives "1200" without a decimal point.
            return QString::number(v.toDouble(), 'g', 15);
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        default:
            return QString();
    }
}

std::optional<double> numberOf(const QJsonValue &v) {
    if (v.isDouble()) return v.toDouble();
    const QString t = textOf(v).trimmed();
    if (t.isEmpty()) return std::nullopt;
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}

// For sums and sorting, where an unreadable value counts as 0; num() shows such a text as it
// stands instead.
double dOf(const QJsonValue &v) {
    return numberOf(v).value_or(0);
}

// A table that is missing or not an array gives an empty list, and entries that are not objects
// are dropped, so callers need not check the snapshot's shape.
QList<QJsonObject> rowsOf(const QJsonObject &snapshot, const QString &table) {
    QList<QJsonObject> out;
    for (const QJsonValue &v : snapshot.value(table).toArray())
        if (v.isObject()) out.append(v.toObject());
    return out;
}

// The result is already escaped and goes into a tabla() row as it is; passing it through esc again
// would show the entities as text.
QString cell(const QJsonObject &row, const char *key) {
    return esc(textOf(row.value(QLatin1String(key))));
}

QString numCell(const QJsonObject &row, const char *key) {
    return num(row.value(QLatin1String(key)));
}

// datum() is tried first. When it gives nothing, the first ten characters are read as an ISO date,
// so "2026-03-07" becomes "2026. 03. 07."; a text that fits neither leaves the cell empty.
QString dateCell(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    QString d = BudgetVersionViewer::datum(v);
    if (d.isEmpty() && v.isString()) {
        // A bare date ("2026-03-07").
        const QDate date = QDate::fromString(v.toString().left(10), Qt::ISODate);
        if (date.isValid()) d = date.toString(QStringLiteral("yyyy. MM. dd."));
    }
    return esc(d);
}

// Translates and escapes, for text put straight into the page. Titles and heads meant for tabla()
// go through the lambda k in body() instead, which leaves the escaping to tabla().
QString tr(const char *hu) {
    return esc(kestrova::tr(QString::fromUtf8(hu)));
}

// A location line's category, unit and note as the location tab shows them, not their keys.
QString categoryCell(const QJsonObject &row) {
    const QString key = textOf(row.value(QStringLiteral("kategoria")));
    // An empty key stays an empty cell and is not handed to categoryText.
    return key.isEmpty() ? QString() : esc(categoryText(key));
}

QString unitCell(const QJsonObject &row) {
    return esc(unitText(textOf(row.value(QStringLiteral("egyseg")))));
}

QString noteCell(const QJsonObject &row) {
    return esc(budgetNoteLabel(textOf(row.value(QStringLiteral("megjegyzes")))));
}

// Written into the page's head, so the page needs no stylesheet beside it. The class names are
// repeated in the markup of tabla(), body() and html(), so a renamed one has to change in both
// places. The print rule hides the button on paper.
const char *kStyle =
    "body{font:13px/1.45 -apple-system,'Segoe UI',sans-serif;color:#1c1c1e;margin:0;background:#f2f1ee}\n"
    ".wrap{max-width:1060px;margin:0 auto;padding:26px 30px 60px}\n"
    "header{display:flex;align-items:baseline;gap:12px;flex-wrap:wrap;border-bottom:3px solid #0E7C7B;padding-bottom:10px;margin-bottom:6px}\n"
    "h1{font-size:21px;margin:0}\n"
    ".meta{color:#666;font-size:12px}\n"
    ".lock{display:inline-block;background:#FFF3D6;color:#8a6400;border:1px solid #E8C978;border-radius:6px;padding:2px 9px;font-size:11.5px;font-weight:700}\n"
    ".sent{display:inline-block;background:#0E7C7B;color:#fff;border-radius:6px;padding:2px 9px;font-size:11.5px;font-weight:700}\n"
    "h2{font-size:14px;margin:26px 0 6px;color:#0E7C7B}\n"
    "table{border-collapse:collapse;width:100%;background:#fff;box-shadow:0 1px 2px rgba(0,0,0,.07)}\n"
    "th,td{border:1px solid #d9d7d2;padding:4px 8px;text-align:left;vertical-align:top}\n"
    "th{background:#eceae5;font-size:11px;text-transform:uppercase;letter-spacing:.03em}\n"
    "td.r,th.r{text-align:right;font-variant-numeric:tabular-nums}\n"
    "tr.sum td{font-weight:800;background:#f6f4ef;border-top:2px solid #888}\n"
    ".grand{font-size:15px;text-align:right}\n"
    ".ures{color:#888}\n"
    ".print{position:fixed;right:18px;top:14px;background:#0E7C7B;color:#fff;border:0;border-radius:8px;padding:8px 14px;font-weight:700;cursor:pointer}\n"
    "@media print{.print{display:none}body{background:#fff}}\n";

}  // namespace

// Escapes what matters in element text; quotes are left alone, so the result is not meant for
// attribute values.
QString esc(const QString &text) {
    // One pass; a text with nothing to escape is returned as it is, without a copy.
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    const QChar *first = begin;
    while (first != end && *first != u'&' && *first != u'<' && *first != u'>') ++first;
    if (first == end) return text;
    QString out;
    out.reserve(text.size() + 16);
    out.append(begin, first - begin);
    // Each source character is looked at once, so the ampersand of an entity written here is not
    // escaped again.
    for (const QChar *c = first; c != end; ++c) {
        switch (c->unicode()) {
            case u'&':
                out.append(QLatin1String("&amp;"));
                break;
            case u'<':
                out.append(QLatin1String("&lt;"));
                break;
            case u'>':
                out.append(QLatin1String("&gt;"));
                break;
            default:
                out.append(*c);
        }
    }
    return out;
}

namespace {

// A number as num() shows it, written straight into a small buffer.
QString numberText(double v) {
    // Only the magnitude is split here; the sign is added later from v itself. 1234.5 gives whole
    // 1234 and fraction 0.5 and ends as 1 234,50.
    double whole = std::floor(std::fabs(v));
    const double fraction = std::fabs(v) - whole;
    qint64 hundredths = 0;
    bool decimals = false;
    // A fraction of 0.004 or less is dropped, so 5.003 shows as 5 without decimals.
    if (fraction > 0.004) {
        hundredths = qint64(std::llround(fraction * 100));
        decimals = true;
        // Rounding can carry: 2.999 gives 100 hundredths, which the two decimal digits cannot
        // hold, so it becomes 3 without decimals.
        if (hundredths >= 100) {
            whole += 1;
            hundredths = 0;
            decimals = false;
        }
    }
    const qint64 w = qint64(whole);
    char digits[24];
    int n = 0;
    // qint64(whole) of a value beyond its range is negative: its digits are written as
    // QString::number writes them, sign first.
    const bool minus = w < 0;
    // Negated as unsigned, because the magnitude of the lowest qint64 has no signed counterpart.
    quint64 rest = minus ? quint64(0) - quint64(w) : quint64(w);
    // The digits come out lowest first and are read back from the end further down. The body runs
    // at least once, so 0 still yields a digit.
    do {
        digits[n++] = char('0' + rest % 10);
        rest /= 10;
    } while (rest);
    // The longest result takes 30 places: two signs, 19 digits, 6 separators, and a comma with two
    // decimals.
    QChar out[48];
    int at = 0;
    if (v < 0) out[at++] = QChar(0x2212);
    const int count = n + (minus ? 1 : 0);
    int i = 0;
    if (minus) {
        out[at++] = QLatin1Char('-');
        ++i;
    }
    for (; i < count; ++i) {
        // A no-break space goes in where a multiple of three characters is left: 1234567 breaks
        // with 6 and with 3 left, giving 1 234 567. The test for i > 0 keeps 123456 from starting
        // with a space.
        if (i > 0 && (count - i) % 3 == 0) out[at++] = QChar(0x00A0);
        out[at++] = QLatin1Char(digits[--n]);
    }
    if (decimals) {
        // Both decimal places are written, the tens first, so 1.05 gives 1,05 and 1.5 gives 1,50.
        out[at++] = QLatin1Char(',');
        out[at++] = QLatin1Char(char('0' + hundredths / 10));
        out[at++] = QLatin1Char(char('0' + hundredths % 10));
    }
    return QString(out, at);
}

}  // namespace

// Shows a number, or a text that reads as one, in the page's format: 12.5 and "12.5" both give
// 12,50. A blank value stays blank and does not turn into 0, and other text is shown escaped, as
// it is.
QString num(const QJsonValue &value) {
    if (value.isDouble()) return numberText(value.toDouble());
    const QString text = textOf(value);
    if (text.trimmed().isEmpty()) return QString();
    const std::optional<double> parsed = numberOf(value);
    if (!parsed) return esc(text);
    return numberText(*parsed);
}

// Adds the stored osszeg values as they are, without looking at a currency; a missing or
// unreadable one adds 0.
double sum(const QList<QJsonObject> &rows) {
    double s = 0;
    for (const QJsonObject &r : rows) s += dOf(r.value(QStringLiteral("osszeg")));
    return s;
}

// Without rows it returns an empty text, with no title and no total. body() counts on this: a
// section without data leaves no trace, and an output that is still empty means the version holds
// nothing to show.
QString tabla(const QString &title, const QStringList &heads, const QList<QStringList> &rows,
              const QList<bool> &right, std::optional<double> total) {
    if (rows.isEmpty()) return QString();
    // `right` may be shorter than the row; the columns beyond its end are aligned left.
    const auto isRight = [&right](qsizetype c) { return c < right.size() && right.at(c); };
    QString out = QStringLiteral("<h2>") + esc(title) + QStringLiteral("</h2>\n<table><thead><tr>");
    for (int c = 0; c < heads.size(); ++c)
        out += (isRight(c) ? QLatin1String("<th class=\"r\">") : QLatin1String("<th>")) + esc(heads.at(c)) +
               QLatin1String("</th>");
    out += QStringLiteral("</tr></thead><tbody>\n");
    qsizetype size = out.size() + 200;
    for (const QStringList &row : rows) {
        // An estimate for a single allocation: the row tags take 10 characters, and the 15 per
        // cell lie between the 9 of a plain cell and the 19 of a right-aligned one.
        size += 10 + 15 * row.size();
        for (const QString &cell : row) size += cell.size();
    }
    out.reserve(size);
    for (const QStringList &row : rows) {
        out += QLatin1String("<tr>");
        for (qsizetype c = 0; c < row.size(); ++c) {
            out += isRight(c) ? QLatin1String("<td class=\"r\">") : QLatin1String("<td>");
            out += row.at(c);
            out += QLatin1String("</td>");
        }
        out += QLatin1String("</tr>\n");
    }
    if (total) {
        // The label spans the columns before the last and the total stands in the last one: with
        // six heads the label takes five.
        out += QStringLiteral("<tr class=\"sum\"><td colspan=\"%1\">").arg(heads.size() - 1) +
               tr("Összesen") + QStringLiteral("</td><td class=\"r\">") + num(*total) +
               QStringLiteral("</td></tr>\n");
    }
    out += QStringLiteral("</tbody></table>\n");
    return out;
}

// An unknown key comes back as it is. The label is not escaped here; html() does that.
QString moduleLabel(const QString &module) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("loc"), QStringLiteral("Location budget")},
        {QStringLiteral("secu"), QStringLiteral("Secu budget")},
        {QStringLiteral("team"), QStringLiteral("Team / Labour")},
        {QStringLiteral("top"), QStringLiteral("Topsheet")},
        {QStringLiteral("all"), QStringLiteral("Teljes budget")}};
    return labels.value(module, module);
}

QString body(const QString &module, const QJsonObject &snapshot) {
    // The key "all" turns each section on; they follow in the fixed order below, whatever the
    // snapshot's own order.
    const auto is = [&module](const char *key) {
        return module == QLatin1String(key) || module == QLatin1String("all");
    };
    // Translates without escaping, because tabla() escapes its heads and title; with tr() here an
    // ampersand would be escaped twice.
    const auto k = [](const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); };
    QString out;
    if (is("loc")) {
        const QList<QJsonObject> unsorted = rowsOf(snapshot, QStringLiteral("budget_items"));
        // Ordered by sheet, then by line (the two keys read once per line).
        struct Keyed {
            // `at` is the line's index in `unsorted`, so the sort moves small records and not JSON
            // objects. dOf reads a missing position as 0, which comes ahead of positions from 1
            // up.
            double sheet = 0, order = 0;
            qsizetype at = 0;
        };
        std::vector<Keyed> order;
        order.reserve(size_t(unsorted.size()));
        for (qsizetype i = 0; i < unsorted.size(); ++i)
            order.push_back({dOf(unsorted.at(i).value(QStringLiteral("lap_sorrend"))),
                             dOf(unsorted.at(i).value(QStringLiteral("tetel_sorrend"))), i});
        // Stable, so lines with equal sheet and line positions keep the snapshot's order.
        std::stable_sort(order.begin(), order.end(), [](const Keyed &a, const Keyed &b) {
            if (a.sheet != b.sheet) return a.sheet < b.sheet;
            return a.order < b.order;
        });
        QList<QJsonObject> lines;
        lines.reserve(unsorted.size());
        for (const Keyed &entry : order) lines.append(unsorted.at(entry.at));
        // The sheets in the order of their first line, each with its lines in order.
        QStringList groups;
        // A QHash has no order of its own, so `groups` keeps the sheets' order and this map only
        // their lines.
        QHash<QString, QList<QJsonObject>> membersOf;
        const QHash<QString, QString> sheets = BudgetVersionViewer::locationSheets(snapshot);
        for (const QJsonObject &line : std::as_const(lines)) {
            const QString g = BudgetVersionViewer::sheetOf(line, sheets);
            auto it = membersOf.find(g);
            if (it == membersOf.end()) {
                groups.append(g);
                it = membersOf.insert(g, {});
            }
            it->append(line);
        }
        // A category's and a unit's shown text is looked up once per key, not once per line.
        QHash<QString, QString> categories, units;
        // `known` is keyed by the raw column text and holds finished HTML. Categories and units
        // have a map each, because the same key text could be shown differently in the two.
        const auto shown = [](QHash<QString, QString> &known, const QJsonObject &line, const QString &key,
                              QString (*make)(const QJsonObject &)) {
            const QString k = textOf(line.value(key));
            auto it = known.constFind(k);
            if (it == known.constEnd()) it = known.insert(k, make(line));
            return *it;
        };
        const QString kategoria = QStringLiteral("kategoria"), egyseg = QStringLiteral("egyseg");
        for (const QString &g : std::as_const(groups)) {
            QList<QStringList> rows;
            const QList<QJsonObject> &members = membersOf[g];
            rows.reserve(members.size());
            for (const QJsonObject &line : members) {
                // Only a JSON true gives the tick; a 1 or the text "true" leaves the column empty.
                const QJsonValue petty = line.value(QStringLiteral("petty"));
                rows.append({cell(line, "megnevezes"), shown(categories, line, kategoria, categoryCell),
                             numCell(line, "mennyiseg"), shown(units, line, egyseg, unitCell),
                             numCell(line, "egysegar"), numCell(line, "szorzo"), numCell(line, "osszeg"),
                             petty.isBool() && petty.toBool() ? QStringLiteral("✓") : QString(),
                             noteCell(line)});
            }
            out += tabla(g,
                         {k("Megnevezés"), k("Kategória"), k("Menny."), k("Egység"), k("Egységár"),
                          k("Szorzó"), k("Összeg"), QStringLiteral("KP"), k("Megjegyzés")},
                         rows, {false, false, true, false, true, true, true, false, false}, sum(members));
        }
        // With a single sheet this would only repeat the total under its table.
        if (groups.size() > 1)
            out += QStringLiteral("<p class=\"grand\">") + tr("Mindösszesen") + QStringLiteral(": <b>") +
                   num(sum(lines)) + QStringLiteral("</b></p>\n");
    }
    if (is("top")) {
        const QList<QJsonObject> extras = rowsOf(snapshot, QStringLiteral("budget_extras"));
        QList<QStringList> rows;
        for (const QJsonObject &e : extras) rows.append({cell(e, "megnevezes"), numCell(e, "osszeg")});
        out += tabla(QStringLiteral("Extra tételek"), {k("Megnevezés"), k("Összeg")}, rows, {false, true},
                     sum(extras));
    }
    if (is("team")) {
        const QList<QJsonObject> crew = rowsOf(snapshot, QStringLiteral("budget_team"));
        QList<QStringList> rows;
        for (const QJsonObject &m : crew) {
            // The flat fee shows when there is one.
            const double atalany = dOf(m.value(QStringLiteral("atalany")));
            // The fee is passed to num() as the number already read, so an unreadable atalany
            // gives an empty cell, not its text.
            rows.append({cell(m, "nev"), cell(m, "pozicio"), numCell(m, "napidij"), numCell(m, "napok"),
                         atalany > 0 ? num(atalany) : QString(), numCell(m, "osszeg")});
        }
        out += tabla(k("Stáb"), {k("Név"), k("Pozíció"), k("Napidíj"), k("Napok"), k("Átalány"), k("Összeg")},
                     rows, {false, false, true, true, true, true}, sum(crew));
        QList<QStringList> phases;
        for (const QJsonObject &p : rowsOf(snapshot, QStringLiteral("budget_phases")))
            phases.append({cell(p, "nev"), cell(p, "tipus"), dateCell(p, "start_date"), numCell(p, "days")});
        // No total is passed, as phases carry no amount, so tabla() leaves out the sum row.
        out += tabla(k("Fázisok"), {k("Név"), k("Típus"), k("Kezdés"), k("Napok")}, phases,
                     {false, false, false, true});
    }
    if (is("secu")) {
        const QList<QJsonObject> places = rowsOf(snapshot, QStringLiteral("security_locations"));
        QHash<QString, QString> placeName;
        QList<QStringList> rows;
        for (const QJsonObject &p : places) {
            // Filled here for the guard lines further down, so this loop has to run before theirs.
            // The names are stored unescaped and escaped where they are used.
            placeName.insert(textOf(p.value(QStringLiteral("id"))), textOf(p.value(QStringLiteral("nev"))));
            const QJsonValue hasBase = p.value(QStringLiteral("has_base"));
            QString base;
            if (hasBase.isBool() && hasBase.toBool()) {
                const QJsonValue n = p.value(QStringLiteral("base_nev"));
                // A base without a name still shows, as a tick; with no base the cell stays empty.
                base = n.isUndefined() || n.isNull() ? QStringLiteral("✓") : esc(textOf(n));
            }
            // Hold: the number of hold days.
            const QJsonValue hold = p.value(QStringLiteral("hold_napok"));
            // A list with two entries shows as 2; a value that is not a list goes through num() as
            // it is.
            const QString holdText = hold.isArray() ? num(double(hold.toArray().size())) : num(hold);
            rows.append({cell(p, "nev"), dateCell(p, "shoot_start"), numCell(p, "prep_days"),
                         numCell(p, "shoot_days"), numCell(p, "wrap_days"), holdText, base});
        }
        out += tabla(k("Helyszínek"),
                     {k("Név"), k("Forgatás kezdete"), QStringLiteral("Prep"), QStringLiteral("Shoot"),
                      QStringLiteral("Wrap"), QStringLiteral("Hold"), k("Bázis")},
                     rows, {false, false, true, true, true, true, false});
        QList<QStringList> lineRows;
        double linesTotal = 0;
        for (const QJsonObject &line : rowsOf(snapshot, QStringLiteral("security_lines"))) {
            // A line's shifts are the sum of its per-day counts; its amount shifts × fee.
            double shifts = 0;
            // Counts of 2 and 3 on two days give 5 shifts, and with a fee of 30000 an amount of
            // 150000. A value that is not an object reads as having no days, so 0 shifts.
            const QJsonObject days = line.value(QStringLiteral("napszamok")).toObject();
            for (auto it = days.begin(); it != days.end(); ++it) shifts += dOf(it.value());
            const double amount = shifts * dOf(line.value(QStringLiteral("muszakdij")));
            // Added up here because the amount is worked out from shifts and fee, while sum()
            // reads a stored osszeg.
            linesTotal += amount;
            // A line whose location id is not among the places gets an empty name and still counts
            // in the total.
            lineRows.append({esc(placeName.value(textOf(line.value(QStringLiteral("sec_location_id"))))),
                             cell(line, "guard_type"), num(shifts), numCell(line, "muszakdij"), num(amount)});
        }
        out += tabla(k("Őr-sorok"), {k("Helyszín"), k("Típus"), k("Műszak"), k("Műszakdíj"), k("Összeg")},
                     lineRows, {false, false, true, true, true}, linesTotal);
        QList<QStringList> fees;
        for (const QJsonObject &f : rowsOf(snapshot, QStringLiteral("security_fees")))
            fees.append({cell(f, "nev"), cell(f, "unit"), numCell(f, "qty"), numCell(f, "rate")});
        out += tabla(QStringLiteral("Additional fees"), {k("Megnevezés"), k("Egység"), k("Menny."), k("Díj")},
                     fees, {false, false, true, true});
    }
    // Reached empty when the chosen sections have no rows, and also for a module key that matches
    // no section.
    if (out.isEmpty()) out = QStringLiteral("<p class=\"ures\">") + tr("Ez a verzió üres.") + QStringLiteral("</p>\n");
    return out;
}

QString html(const BudgetVersion &version, const QString &module, const QJsonObject &row,
             const QJsonObject &snapshot, const QString &projekt) {
    const QString custom = row.value(QStringLiteral("custom_name")).toString().trimmed();
    const QJsonValue nev = row.value(QStringLiteral("nev"));
    // A custom name that is not blank comes first, then a nev stored as text, then the version's
    // own label.
    const QString name = !custom.isEmpty() ? custom : nev.isString() ? nev.toString() : version.label();
    const QString rowModule = row.value(QStringLiteral("module")).toString();
    // The module stored in the row goes before the argument, which fills in only when the row has
    // none.
    const QString labelKey = rowModule.isEmpty() ? module : rowModule;
    const QString label = esc(moduleLabel(labelKey));
    QString out = QStringLiteral("<!DOCTYPE html>\n<html lang=\"hu\"><head><meta charset=\"utf-8\">"
                                 "<title>") +
                  esc(name) + QStringLiteral(" — ") + label + QStringLiteral("</title>\n<style>\n") +
                  QString::fromUtf8(kStyle) + QStringLiteral("</style></head>\n<body>\n");
    out += QStringLiteral("<button class=\"print\" onclick=\"window.print()\">") + tr("Nyomtatás / PDF") +
           QStringLiteral("</button>\n<div class=\"wrap\"><header><h1>") + esc(projekt) +
           QStringLiteral("</h1><span class=\"meta\">") + label + QStringLiteral("</span><span class=\"meta\"><b>") +
           esc(name) + QStringLiteral("</b>");
    // The version's label follows in brackets only when another name is shown, so it does not
    // appear twice.
    if (name != version.label()) out += QStringLiteral(" (") + esc(version.label()) + QLatin1Char(')');
    out += QStringLiteral("</span>");
    const QJsonValue sent = row.value(QStringLiteral("kikuldve"));
    if (sent.isBool() && sent.toBool()) {
        const QJsonValue n = row.value(QStringLiteral("kikuldott_verzio"));
        // The number is added only when it is stored as a JSON number; 3 gives V3.
        out += QStringLiteral("<span class=\"sent\">") + tr("KIKÜLDVE") + QStringLiteral(" V") +
               (n.isDouble() ? QString::number(n.toInteger()) : QString());
        const QString stage = row.value(QStringLiteral("stage")).toString();
        if (!stage.isEmpty()) out += QStringLiteral(" · ") + esc(stage);
        out += QStringLiteral("</span>");
    }
    out += QStringLiteral("<span class=\"lock\">🔒 ") + tr("ZÁROLT VERZIÓ — csak olvasásra") +
           QStringLiteral("</span><span class=\"meta\">") +
           esc(BudgetVersionViewer::datum(row.value(QStringLiteral("closed_at")))) +
           QStringLiteral("</span></header>\n");
    // The row's module picks the sections unless it is missing or "all"; then the argument
    // decides, so a caller asking for "team" gets the team section alone.
    const QString sections = rowModule.isEmpty() || rowModule == QLatin1String("all") ? module : rowModule;
    out += body(sections, snapshot);
    out += QStringLiteral("</div>\n</body></html>\n");
    return out;
}

}  // namespace BudgetSharePage
