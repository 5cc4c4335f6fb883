/*
 * Reads budget workbooks into plain results and stores the accepted ones in the current project's
 * tables. parse chooses a reader by the sheet names and makes no request, so a result with its
 * summary and warnings can be shown before commit writes it. commit takes the results in turn: it
 * finds the receiving document with celFul, collects the ids of the rows to replace, writes the
 * new rows and deletes the old ones last. That order matters, because a failed write then leaves
 * the earlier rows in place.
 */
#include "services/budget/budget_import_service.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "models/sec_location.h"
#include "platform/office/xlsx_reader.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/security/security_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

namespace {

// The module tab and draft module of a kind.
QString tabOf(const QString &kind) {
    if (kind == QLatin1String("loc_budget")) return QStringLiteral("loc");
    if (kind == QLatin1String("security")) return QStringLiteral("secu");
    if (kind == QLatin1String("team_plan")) return QStringLiteral("team");
    // Kinds that store nothing end here. allowed() takes the empty tab as no restriction, and
    // commit passes over them by their kind.
    return QString();
}

QString rounded(double v) {
    // Goes through an integer because QString::number on a double would switch to exponent form
    // for large totals: 1234567.0 would read "1.23457e+06".
    return QString::number(qint64(std::llround(v)));
}

// Compares trimmed and in lower case. A blank cell counts as days; a word in none of the lists
// gives none, which parseLoc turns into "pc" with a warning.
std::optional<QString> unitOf(const QString &c) {
    const QString u = c.trimmed().toLower();
    static const QStringList days{"", "day", "days", "nap", "shooting", "week", "weeks", "het", "hét"};
    static const QStringList hours{"hour", "hours", "ora", "óra"};
    static const QStringList pcs{"pc", "pcs", "piece", "pieces", "db"};
    static const QStringList flat{"flat", "allowance", "atalany", "átalány"};
    if (days.contains(u)) return QStringLiteral("days");
    if (hours.contains(u)) return QStringLiteral("hours");
    if (pcs.contains(u)) return QStringLiteral("pc");
    if (flat.contains(u)) return QStringLiteral("flat");
    // The public-space unit the export writes comes back as it went out.
    if (u == QLatin1String("sqm")) return QStringLiteral("sqm");
    return std::nullopt;
}

// A new row of a document's table: its document (none as null) and project.
QJsonObject docRow(std::optional<qint64> draft, const QString &project) {
    QJsonObject row;
    row.insert(QStringLiteral("draft_id"), draft ? QJsonValue(*draft) : QJsonValue(QJsonValue::Null));
    row.insert(QStringLiteral("project_id"), project);
    return row;
}

// The project's pool locations by the name the security schedule shows them under ("name ·
// set"); empty when they cannot be read.
QCoro::Task<QMap<QString, QList<qint64>>> poolByNameOf(backend::BackendClient &client, QString project) {
    QMap<QString, QList<qint64>> out;
    try {
        backend::Query q = client.from(QStringLiteral("locations"));
        q.select(QStringLiteral("id, nev, set_nev")).eq(QStringLiteral("project_id"), project);
        const QJsonArray rows = co_await q.fetchAll();
        for (const QJsonValue &v : rows) {
            const QJsonObject o = v.toObject();
            SecLocation shown;
            shown.locationNev = o.value(QStringLiteral("nev")).toString();
            if (o.value(QStringLiteral("set_nev")).isString()) shown.setNev = o.value(QStringLiteral("set_nev")).toString();
            // Several locations can show the same name, so the ids are collected in a list. commit
            // links a place only when its list holds exactly one id.
            out[shown.displayName()] << o.value(QStringLiteral("id")).toInteger();
        }
    } catch (const std::exception &) {
        // With an empty map commit finds no match and stores the places unlinked, so a failed
        // lookup does not stop the import.
        out.clear();
    }
    co_return out;
}

// The rows of the "ADDITIONAL FEES" table of a security budget sheet, between its header and
// "TOTAL FEES": name, unit, rate and quantity by the header's words.
QList<ImportedSecFee> secuFees(const XlsxSheetData &budget) {
    QList<ImportedSecFee> out;
    int head = -1, nameCol = 1;
    // The break below leaves only the inner loop; the test on head ends the outer one, so the
    // first matching header is the one used.
    for (int row = 0; row < budget.rows.size() && head < 0; ++row) {
        const QStringList &cells = budget.rows.at(row);
        for (int c = 0; c < cells.size(); ++c)
            if (cells.at(c).compare(QLatin1String("ADDITIONAL FEES"), Qt::CaseInsensitive) == 0) {
                head = row;
                nameCol = c;
                break;
            }
    }
    if (head < 0) return out;
    int unit = -1, rate = -1, qty = -1;
    const QStringList &h = budget.rows.at(head);
    // The search starts to the right of the title cell, so columns before the fee table cannot be
    // taken for its unit, rate or quantity.
    for (int c = nameCol + 1; c < h.size(); ++c) {
        const QString word = h.at(c).toLower();
        if (word == QLatin1String("unit")) unit = c;
        if (word == QLatin1String("rate")) rate = c;
        if (word == QLatin1String("qty")) qty = c;
    }
    // Without a rate or a quantity column no fee can be worked out, so the table is dropped. The
    // unit column is optional and leaves the unit empty.
    if (rate < 0 || qty < 0) return out;
    for (int row = head + 1; row < budget.rows.size(); ++row) {
        const QString name = budget.cell(row, nameCol);
        if (name.compare(QLatin1String("TOTAL FEES"), Qt::CaseInsensitive) == 0) break;
        const QString r = budget.cell(row, rate), q = budget.cell(row, qty);
        // Blank spacer rows are skipped, but a row without a name stays as long as its rate or
        // quantity is a number. If "TOTAL FEES" never comes, the reading runs to the end of the
        // sheet.
        if (name.isEmpty() && !BudgetImportService::isNum(r) && !BudgetImportService::isNum(q)) continue;
        out << ImportedSecFee{name, unit >= 0 ? budget.cell(row, unit) : QString(), BudgetImportService::n(q),
                              BudgetImportService::n(r)};
    }
    return out;
}

}  // namespace

// These are the kinds commit has a branch for; a new kind has to be added in both places, and in
// tabOf if a tab guards it.
bool ImportParseResult::writable() const {
    return kind == QLatin1String("loc_budget") || kind == QLatin1String("team_plan") ||
           kind == QLatin1String("security");
}

QString ImportParseResult::osszefoglalo() const {
    if (kind == QLatin1String("loc_budget")) {
        // Sheets are counted by the distinct label on their lines: two sheets with the same label
        // count once, and a sheet that gave no line is not counted.
        QSet<QString> sheets;
        for (const ImportedItem &i : items) sheets.insert(i.lapNev);
        return QStringLiteral("%1 helyszín-lap, %2 tétel").arg(sheets.size()).arg(items.size());
    }
    if (kind == QLatin1String("topsheet")) return QStringLiteral("csak ellenőrzés (adat nem jön belőle)");
    if (kind == QLatin1String("team_plan")) {
        QString out = QStringLiteral("%1 stábtag + %2 extra").arg(crew.size()).arg(extras.size());
        if (!phases.isEmpty()) out += QStringLiteral(" + %1 fázis").arg(phases.size());
        return out;
    }
    if (kind == QLatin1String("security")) return QStringLiteral("%1 secu-helyszín").arg(secLocs.size());
    return QStringLiteral("ismeretlen formátum");
}

BudgetImportService::BudgetImportService(backend::BackendClient &client) : client_(client) {}

// Lets the readers tell a missing or textual cell from a real 0, which n() alone cannot do because
// it gives 0 for both. A decimal comma is accepted, so "1,5" is a number.
bool BudgetImportService::isNum(const QString &text) {
    if (text.isEmpty()) return false;
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    t.toDouble(&ok);
    return ok;
}

// Drops every blank, the no-break space included, and reads a comma as the decimal mark: "1 200,5"
// gives 1200.5. Unreadable text gives 0, so callers that need another default ask isNum first.
double BudgetImportService::n(const QString &text) {
    static const QRegularExpression blanks(QStringLiteral("\\s"));
    QString t = text;
    t.remove(blanks);
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double d = t.toDouble(&ok);
    return ok ? d : 0;
}

QString BudgetImportService::fileNameOf(const QString &path) {
    // Looks for both separators on any platform, as a path may use either. lastIndexOf gives -1
    // for an absent one, so the larger position is the last cut, and -1 means the text is already
    // a bare name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return cut < 0 ? path : path.mid(cut + 1);
}

ImportParseResult BudgetImportService::parse(const QString &fileName, const QByteArray &bytes) {
    QList<XlsxSheetData> sheets;
    try {
        sheets = XlsxReader::parseGrid(bytes);
    } catch (const std::exception &e) {
        // An unreadable workbook becomes a result of unknown kind with the reason as a warning, so
        // the caller handles it like any other file and commit writes nothing for it.
        ImportParseResult r;
        r.fileName = fileName;
        r.kind = QStringLiteral("ismeretlen");
        r.warnings << QStringLiteral("Nem olvasható xlsx: ") + QString::fromUtf8(e.what());
        return r;
    }
    QStringList names;
    for (const XlsxSheetData &s : sheets) names << s.name.trimmed().toLower();
    ImportParseResult r;
    r.fileName = fileName;
    // The checks run from the most specific to the least: a workbook with these three sheets is a
    // security one even if it also has a "labour" or "top" sheet, and "labour" wins over "top".
    if (names.contains(QStringLiteral("topsheet")) && names.contains(QStringLiteral("budget")) &&
        names.contains(QStringLiteral("locations")))
        return parseSecu(fileName, sheets);
    if (names.contains(QStringLiteral("labour"))) return parseTeam(fileName, sheets);
    if (names.contains(QStringLiteral("top"))) return parseLoc(fileName, sheets);
    // A lone sheet that matched no name above is taken for a topsheet, which is recognised only to
    // explain why nothing comes from it.
    if (sheets.size() == 1) {
        r.kind = QStringLiteral("topsheet");
        r.warnings << QStringLiteral("Topsheet: minden totál számított — adatot nem importálunk.");
        return r;
    }
    r.kind = QStringLiteral("ismeretlen");
    return r;
}

// Walks each sheet from top to bottom as a small state machine: category rows set the current
// category and priced rows become items under it. The sheet's own total is compared with the
// recomputed one but is not imported.
ImportParseResult BudgetImportService::parseLoc(const QString &fileName, const QList<XlsxSheetData> &sheets) {
    ImportParseResult r;
    r.fileName = fileName;
    r.kind = QStringLiteral("loc_budget");
    static const QRegularExpression pettyMark(QStringLiteral("_petty[ _]cash"),
                                              QRegularExpression::CaseInsensitiveOption);
    for (const XlsxSheetData &sheet : sheets) {
        if (sheet.name.trimmed().toLower() == QLatin1String("top")) continue;
        // The first cell names the sheet, and the tab name steps in when it is empty. This label
        // becomes lapNev, which ties the items of one sheet together in the stored rows.
        const QString label = sheet.cell(0, 0).isEmpty() ? sheet.name : sheet.cell(0, 0);
        const double rate = n(sheet.cell(0, 9));
        // Only a value strictly between 100 and 1000 is taken for a rate, so an empty cell (0) is
        // passed over. Distinct rates are collected over all sheets for the check after the loop.
        if (rate > 100 && rate < 1000 && !r.fxRates.contains(rate)) r.fxRates << rate;
        // Begins anew on every sheet, so lines above the first category row count as rental and no
        // category leaks over from the sheet before.
        QString category = QStringLiteral("rental");
        double total = 0;
        int lines = 0;
        // Row 0 is left out because it holds the label, the total and the rate read around this
        // loop.
        for (int row = 1; row < sheet.rows.size(); ++row) {
            const QString a = sheet.cell(row, 0);
            // A line is a row with a unit price; its name may be empty.
            if (a.isEmpty() && !isNum(sheet.cell(row, 4))) continue;
            const QString lower = a.toLower();
            std::optional<QString> cat;
            if (lower.contains(QLatin1String("rental"))) cat = QStringLiteral("rental");
            else if (lower.contains(QLatin1String("public"))) cat = QStringLiteral("public_domain");
            else if (lower.contains(QLatin1String("parking"))) cat = QStringLiteral("crew_parking");
            else if (lower.contains(QLatin1String("additional"))) cat = QStringLiteral("additional");
            const QString e = sheet.cell(row, 4);
            // A category word makes a header only when the row has no unit price. A priced line
            // called "Parking fee" therefore stays an item of the current category.
            if (cat && !isNum(e)) {
                category = *cat;
                continue;
            }
            // What is left without a price is a caption or a note and makes no item.
            if (!isNum(e)) continue;
            ImportedItem item;
            item.lapNev = label;
            item.kategoria = category;
            if (lower.contains(QLatin1String("_petty cash")) || lower.contains(QLatin1String("_petty_cash"))) {
                QString name = a;
                // The mark is cut from the name and kept as a flag: "Keys_petty cash" becomes
                // "Keys" with petty set.
                name.remove(pettyMark);
                item.megnevezes = name.trimmed();
                item.petty = true;
            } else {
                item.megnevezes = a;
            }
            // A missing quantity counts as 1, as does a missing multiplier below, so a line with
            // only a price keeps its amount. A written 0 is a number and stays 0.
            item.mennyiseg = isNum(sheet.cell(row, 1)) ? n(sheet.cell(row, 1)) : 1;
            const std::optional<QString> unit = unitOf(sheet.cell(row, 2));
            if (unit) {
                item.egyseg = *unit;
            } else {
                item.egyseg = QStringLiteral("pc");
                r.warnings << QStringLiteral("%1: ismeretlen egység \"%2\" → pc").arg(label, sheet.cell(row, 2));
            }
            item.szorzo = isNum(sheet.cell(row, 3)) ? n(sheet.cell(row, 3)) : 1;
            item.egysegar = n(e);
            if (item.egysegar < 0)
                r.warnings << QStringLiteral("%1: negatív ráta — %2").arg(label, item.megnevezes);
            r.items << item;
            // The same product commit stores as osszeg: 2 pieces with multiplier 3 at 1000 add
            // 6000.
            total += item.mennyiseg * item.szorzo * item.egysegar;
            ++lines;
        }
        const double f1 = n(sheet.cell(0, 5));
        // A difference of up to 1 is put down to rounding. A sheet without lines or with an empty
        // or zero total is not compared, as there is nothing to hold against it.
        if (lines > 0 && f1 > 0 && std::fabs(f1 - total) > 1)
            r.warnings << QStringLiteral("%1: a fájl F1 totálja (%2) ≠ újraszámolt (%3) — kézi képlet-hiba a fájlban")
                              .arg(label, rounded(f1), rounded(total));
    }
    // Two different rates in one workbook only raise a warning; neither is written to the project.
    if (r.fxRates.size() > 1) {
        QStringList rates;
        for (const double x : r.fxRates) rates << rounded(x);
        r.warnings << QStringLiteral("FX-INKONZISZTENCIA a fájlban: ") + rates.join(QStringLiteral(" vs ")) +
                          QStringLiteral(" — állítsd be a projekt-FX-et!");
    }
    return r;
}

// Draws on three sheets: the topsheet gives the rates, the locations sheet the places, and the
// budget sheet the guard counts and fees. The places are read before the guard rows, because a
// guard row is attached to a place by its name.
ImportParseResult BudgetImportService::parseSecu(const QString &fileName, const QList<XlsxSheetData> &sheets) {
    ImportParseResult r;
    r.fileName = fileName;
    r.kind = QStringLiteral("security");
    // Of sheets with the same name the last one counts.
    QMap<QString, const XlsxSheetData *> byName;
    // The pointers refer into the caller's list and are used only within this call. Names are
    // lower-cased here, so each lookup below must use lower case.
    for (const XlsxSheetData &s : sheets) byName.insert(s.name.trimmed().toLower(), &s);
    if (const XlsxSheetData *top = byName.value(QStringLiteral("topsheet"))) {
        // A zero, negative or unreadable cell gives none instead of 0, so commit keeps the
        // project's present value through value_or.
        const auto positive = [&](int row, int col) -> std::optional<double> {
            const double v = n(top->cell(row, col));
            return v > 0 ? std::optional<double>(v) : std::nullopt;
        };
        r.guardFee = positive(11, 1);
        r.shiftHours = positive(11, 4);
        r.adminHeti = positive(14, 1);
        r.permissionFee = positive(14, 4);
        const double rate = n(top->cell(13, 4));
        if (rate > 100 && rate < 1000) r.fxRates << rate;
        // D13 names the base shift's hours: "Base Rate (24h)".
        static const QRegularExpression baseHours(QStringLiteral("\\(\\s*([0-9]+(?:[.,][0-9]+)?)\\s*h\\s*\\)"),
                                                  QRegularExpression::CaseInsensitiveOption);
        const QString baseLabel = top->cell(12, 3);
        if (baseLabel.contains(QLatin1String("base"), Qt::CaseInsensitive)) {
            const QRegularExpressionMatch m = baseHours.match(baseLabel);
            // The bracketed number may have a decimal part in either notation: "(12,5 h)" gives
            // 12.5. A zero is ignored and leaves baseShiftHours unset.
            if (m.hasMatch() && n(m.captured(1)) > 0) r.baseShiftHours = n(m.captured(1));
        }
    }
    const XlsxSheetData *locs = byName.value(QStringLiteral("locations"));
    int header = -1;
    if (locs)
        for (int row = 0; row < std::min<int>(12, int(locs->rows.size())); ++row) {
            const QString j = locs->rows.at(row).join(QLatin1Char('|')).toLower();
            // Only the first 12 rows are searched. A row qualifies with "scene" in any cell, or
            // with "shoot" and "prep" both somewhere in it.
            if (j.contains(QLatin1String("scene")) || (j.contains(QLatin1String("shoot")) && j.contains(QLatin1String("prep")))) {
                header = row;
                break;
            }
        }
    if (header < 0) {
        r.warnings << QStringLiteral("SECU LOCATIONS: nem találtam fejléc-sort.");
        return r;
    }
    // -1 marks a column the sheet may lack, which the readers below answer with a fallback. The
    // name and the start have a usual column instead, used when no heading names them.
    int scene = 0, start = 4, shoot = -1, prep = -1, wrap = -1, base = -1, code = -1, hold = -1;
    bool startSet = false;
    const QStringList &head = locs->rows.at(header);
    for (int c = 0; c < head.size(); ++c) {
        const QString h = head.at(c).toLower();
        if (h.contains(QLatin1String("scene"))) scene = c;
        // A heading with both "shoot" and "start" always takes the column, while a plain "start"
        // counts only if none was found yet. With "Start" followed by "Shoot start" the second
        // wins; in the reverse order the first stays.
        if (h.contains(QLatin1String("shoot")) && h.contains(QLatin1String("start"))) {
            start = c;
            startSet = true;
        } else if (h.contains(QLatin1String("start")) && !startSet) {
            start = c;
            startSet = true;
        }
        if (h.contains(QLatin1String("shoot")) && h.contains(QLatin1String("day"))) shoot = c;
        if (h.contains(QLatin1String("prep")) && h.contains(QLatin1String("day"))) prep = c;
        if (h.contains(QLatin1String("wrap")) && h.contains(QLatin1String("day"))) wrap = c;
        // For the base, code and hold headings the first match counts, whereas a later match
        // replaces an earlier one for the scene and the day counts above.
        if (h.contains(QLatin1String("base")) && base < 0) base = c;
        if (h.contains(QLatin1String("code")) && code < 0) code = c;
        if (h.contains(QLatin1String("hold")) && hold < 0) hold = c;
    }
    // Gives a day count from 0 to 365, rounded to whole days. An absent column, text or a number
    // outside the range gives the fallback, so 2.6 reads as 3 and 400 as the fallback.
    const auto iAt = [&](int row, int col, int fallback) {
        if (col < 0) return fallback;
        const QString t = locs->cell(row, col);
        if (!isNum(t)) return fallback;
        const qint64 v = std::llround(n(t));
        return v >= 0 && v <= 365 ? int(v) : fallback;
    };
    QStringList order;
    QMap<QString, ImportedSecLoc> places;
    static const QRegularExpression isoDay(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}"));
    for (int row = header + 1; row < locs->rows.size(); ++row) {
        const QString nev = locs->cell(row, scene);
        if (nev.isEmpty()) continue;
        ImportedSecLoc p;
        p.nev = nev;
        // A heading such as "Scene code" matches both words and makes both columns the same one.
        // It is then read as the name only, and kod stays unset.
        if (code >= 0 && code != scene) p.kod = locs->cell(row, code);
        // A place without a name of its own shows as "—"; it comes back without one.
        if (p.nev == QStringLiteral("—") && p.kod.value_or(QString()).isEmpty()) p.nev.clear();
        if (hold >= 0) {
            static const QRegularExpression dayKeys(QStringLiteral("\\d{4}-\\d{2}-\\d{2}"));
            // Dates are picked out of the cell wherever they stand, so any separator works. The
            // calendar check drops a day such as 2023-02-30, and repeated days are kept once in
            // the order written.
            for (const QRegularExpressionMatch &m : dayKeys.globalMatch(locs->cell(row, hold))) {
                const QString key = m.captured(0);
                if (QDate::fromString(key, Qt::ISODate).isValid() && !p.holdNapok.contains(key)) p.holdNapok << key;
            }
        }
        const QString st = locs->cell(row, start);
        // The start may be a spreadsheet serial number or ISO text. Of the text only the first ten
        // characters are kept, which cuts off a time after the date; anything else leaves the
        // start unset.
        if (const std::optional<QString> d = XlsxReader::serialToDate(st)) p.shootStart = *d;
        else if (isoDay.match(st).hasMatch()) p.shootStart = st.left(10);
        // Prep and wrap fall back to no days, but shooting to one, so a place listed without a day
        // count still has a shooting day.
        p.prepDays = iAt(row, prep, 0);
        p.shootDays = iAt(row, shoot, 1);
        p.wrapDays = iAt(row, wrap, 0);
        // The yes and no words are read in any case; a base name comes back as it is written.
        const QString written = base >= 0 ? locs->cell(row, base) : QString();
        const QString b = written.toLower();
        p.hasBase = !b.isEmpty() && b != QLatin1String("0") && b != QLatin1String("no") && b != QLatin1String("false");
        // "Yes", "x" and "igen" only say that there is a base. Any other text that is not a no
        // word both sets hasBase and becomes the base's name, in its original spelling.
        if (p.hasBase && b != QLatin1String("yes") && b != QLatin1String("x") && b != QLatin1String("igen")) p.baseNev = written;
        // The key comes from the cell as written, not from p.nev, which may have been cleared
        // above, so budget rows showing the same text still find the place. A repeated name keeps
        // its first position but takes the later row's data.
        const QString key = nev.toLower();
        if (!places.contains(key)) order << key;
        places.insert(key, p);
    }
    const XlsxSheetData *budget = byName.value(QStringLiteral("budget"));
    if (!places.isEmpty() && budget) {
        int bh = -1;
        for (int row = 0; row < std::min<int>(12, int(budget->rows.size())); ++row) {
            const QString j = budget->rows.at(row).join(QLatin1Char('|')).toLower();
            if (j.contains(QLatin1String("guard type")) || j.contains(QLatin1String("shifts"))) {
                bh = row;
                break;
            }
        }
        // These columns hold unless the header names others. The days begin right after the
        // "shifts" column, so a date further left is not taken for a guard day.
        int typeCol = 4, firstDay = 7;
        QMap<int, QString> dayCols;
        if (bh >= 0) {
            const QStringList &h = budget->rows.at(bh);
            for (int c = 0; c < h.size(); ++c) {
                if (h.at(c).toLower().contains(QLatin1String("guard type"))) typeCol = c;
                if (h.at(c).toLower().contains(QLatin1String("shifts"))) firstDay = c + 1;
            }
            for (int c = firstDay; c < h.size(); ++c)
                if (const std::optional<QString> d = XlsxReader::serialToDate(h.at(c))) dayCols.insert(c, *d);
        }
        if (bh < 0 || dayCols.isEmpty()) {
            r.warnings << QStringLiteral("SECU BUDGET: dátum-fejléceket nem találtam — az őrszámok kimaradnak.");
        } else {
            QString current;
            for (int row = bh + 1; row < budget->rows.size(); ++row) {
                // The guard rows end at their total; the fee table below them is read apart.
                if (budget->cell(row, 1).compare(QLatin1String("TOTAL GUARDS"), Qt::CaseInsensitive) == 0) break;
                // The place name may stand only on the first row of its block; rows with an empty
                // first cell belong to the last name seen.
                if (!budget->cell(row, 0).isEmpty()) current = budget->cell(row, 0);
                const QString t = budget->cell(row, typeCol).toLower();
                // Subtotals and captions inside a block lack the word "guard" and are skipped,
                // after any name they carry has become the current one.
                if (!t.contains(QLatin1String("guard"))) continue;
                // "base" is tested before "night", so a "Base guard (night)" row is a base line. A
                // guard row with neither word counts as day.
                const QString type = t.contains(QLatin1String("base"))    ? QStringLiteral("base")
                                     : t.contains(QLatin1String("night")) ? QStringLiteral("night")
                                                                          : QStringLiteral("day");
                const QString key = current.toLower();
                // Rows of a place the locations sheet does not list are dropped. The check also
                // keeps places[key] below from creating an empty place that order does not know.
                if (!places.contains(key)) continue;
                // Each guard row is a line of its own (two day posts at one place stay two),
                // also one without a count.
                ImportedSecLine line{type, {}};
                for (auto it = dayCols.begin(); it != dayCols.end(); ++it) {
                    const QString v = budget->cell(row, it.key());
                    // Two columns with the same date add up instead of the later one replacing the
                    // earlier. Blank, zero and textual cells leave the day out of the line.
                    if (isNum(v) && n(v) > 0) line.days[it.value()] += n(v);
                }
                places[key].lines << line;
            }
        }
    }
    // places is sorted by its key; order brings back the sequence of the locations sheet, in which
    // commit then creates the places.
    for (const QString &k : order) r.secLocs << places.value(k);
    if (budget) r.secFees = secuFees(*budget);
    return r;
}

// Reads the first "labour" sheet in two parts: the band above the header gives the phases, the
// rows below it the crew and the extra items. Both depend on the dates in the header row, which
// tie a column to a day.
ImportParseResult BudgetImportService::parseTeam(const QString &fileName, const QList<XlsxSheetData> &sheets) {
    ImportParseResult r;
    r.fileName = fileName;
    r.kind = QStringLiteral("team_plan");
    const XlsxSheetData *sheet = nullptr;
    for (const XlsxSheetData &s : sheets)
        if (s.name.trimmed().toLower() == QLatin1String("labour")) {
            sheet = &s;
            break;
        }
    if (!sheet) return r;
    int header = -1;
    for (int row = 0; row < std::min<int>(10, int(sheet->rows.size())); ++row) {
        const QString joined = sheet->rows.at(row).join(QLatin1Char('|')).toLower();
        if (joined.contains(QLatin1String("name")) && joined.contains(QLatin1String("position"))) {
            header = row;
            break;
        }
    }
    if (header < 0) {
        r.warnings << QStringLiteral("TEAM: nem találtam NAME/POSITION fejléc-sort.");
        return r;
    }
    QMap<int, QString> dayCols;
    const QStringList &head = sheet->rows.at(header);
    // Any header cell that reads as a date makes its column a day column. The map is ordered by
    // column, so loops over it run from left to right.
    for (int c = 0; c < head.size(); ++c)
        if (const std::optional<QString> day = XlsxReader::serialToDate(head.at(c))) dayCols.insert(c, *day);
    if (header > 0) {
        // The phase labels stand three rows above the header, or in the first row when there are
        // fewer rows above: header row 5 gives band row 2, header row 1 gives row 0.
        const int band = header >= 3 ? header - 3 : 0;
        // The search goes well beyond the last dated column so that labels over undated columns
        // are still found and reported by the warning below.
        const int last = (dayCols.isEmpty() ? 0 : dayCols.lastKey()) + 300;
        QList<QPair<int, QString>> labels;
        for (int c = 5; c <= last; ++c) {
            const QString t = sheet->cell(band, c).trimmed();
            if (!t.isEmpty() && !isNum(t)) labels.append({c, t});
        }
        // Where the sheet merges its band labels over their days (the labour export does), a label
        // covers its merged cells and an unmerged one its own column, so the days between two
        // phases stay outside both. A sheet without merged labels runs each to the next one.
        QMap<int, int> mergedTo;
        for (const XlsxMergedRange &m : sheet->merges)
            if (m.firstRow == band && m.firstColumn >= 5) mergedTo.insert(m.firstColumn, m.lastColumn);
        for (int k = 0; k < labels.size(); ++k) {
            const int from = labels.at(k).first;
            // With labels at columns 5 and 12, the first runs to 11. If the sheet has merges and
            // this label is merged over 5 to 9, it ends at 9; an unmerged label in such a sheet
            // covers only its own column.
            int to = k + 1 < labels.size() ? labels.at(k + 1).first - 1 : last;
            if (!mergedTo.isEmpty()) to = std::min(to, mergedTo.value(from, from));
            QStringList days;
            for (auto it = dayCols.begin(); it != dayCols.end(); ++it)
                if (it.key() >= from && it.key() <= to) days << it.value();
            // Days come in column order, which need not be date order. ISO dates sort as text in
            // calendar order, so first() and last() are the true ends of the phase.
            std::sort(days.begin(), days.end());
            const QString label = labels.at(k).second;
            if (days.isEmpty()) {
                r.warnings << QStringLiteral("TEAM: a(z) \"%1\" sáv a dátum nélküli részre esik — a sablon hosszabb "
                                             "ütemtervre volt felhúzva, ez a rész kimarad.").arg(label);
                continue;
            }
            const QString upper = label.toUpper();
            // The order of the tests decides for labels with several words: "shoot" goes before
            // "wrap" and "wrap" before "soft". A label with none of them is prep.
            const QString tipus = upper.contains(QLatin1String("SHOOT")) ? QStringLiteral("shoot")
                                  : upper.contains(QLatin1String("WRAP")) ? QStringLiteral("wrap")
                                  : upper.contains(QLatin1String("SOFT")) ? QStringLiteral("soft_prep")
                                                                          : QStringLiteral("prep");
            const QDate first = QDate::fromString(days.first(), Qt::ISODate);
            const QDate lastDay = QDate::fromString(days.last(), Qt::ISODate);
            if (!r.phases.isEmpty() && r.phases.last().tipus == tipus) {
                ImportedPhase &prev = r.phases.last();
                const QDate start = QDate::fromString(prev.start, Qt::ISODate);
                // Joins a phase to the previous one of the same type when at most one free day
                // lies between. A phase of 5 days from the 1st ends on the 5th: a next one
                // starting on the 7th is joined, one from the 8th is not. The joined phase keeps
                // the first label.
                if (!(start.addDays(prev.days + 1) < first)) {
                    prev.days = int(start.daysTo(lastDay)) + 1;
                    continue;
                }
            }
            // Both ends count, hence the + 1: from the 3rd to the 7th is 5 days. Days without a
            // column inside the span count as well.
            r.phases.append(ImportedPhase{int(first.daysTo(lastDay)) + 1, label, days.first(), tipus});
        }
        int undated = 0;
        // The warnings are recognised by their wording, so this phrase must stay the same as in
        // the message written in the loop above.
        for (const QString &w : r.warnings) undated += w.contains(QStringLiteral("dátum nélküli")) ? 1 : 0;
        // Several of them are folded into one message with their count; a single one stays, as it
        // names its label.
        if (undated > 1) {
            r.warnings.erase(std::remove_if(r.warnings.begin(), r.warnings.end(),
                                            [](const QString &w) { return w.contains(QStringLiteral("dátum nélküli")); }),
                             r.warnings.end());
            r.warnings << QStringLiteral("TEAM: %1 sáv a dátum nélküli részre esik — a sablon hosszabb ütemtervre volt "
                                         "felhúzva, ez a rész kimarad.").arg(undated);
        }
    }
    for (int row = header + 1; row < sheet->rows.size(); ++row) {
        const QString a = sheet->cell(row, 0), b = sheet->cell(row, 1), c = sheet->cell(row, 2), d = sheet->cell(row, 3);
        if (a.isEmpty() && b.isEmpty()) continue;
        // The sheet's closing total is no extra item.
        if (a.compare(QLatin1String("TOTAL LABOUR"), Qt::CaseInsensitive) == 0) continue;
        // A row with an amount in the third column but no daily rate in the fourth is a lump sum.
        // Its title is the second cell, or the first when that is empty. Rows with neither number
        // fall through both branches.
        if (!isNum(d) && isNum(c)) {
            r.extras << ImportedExtra{b.isEmpty() ? a : b, n(c)};
        } else if (isNum(d)) {
            ImportedCrew m{a, b, n(d), {}};
            for (auto it = dayCols.begin(); it != dayCols.end(); ++it) {
                const QString v = sheet->cell(row, it.key());
                // Any positive number marks the day as worked and is stored as 1, whatever its
                // size, so the size of napszamok is the number of days commit pays for.
                if (isNum(v) && n(v) > 0) m.napszamok.insert(it.value(), 1.0);
            }
            r.crew << m;
        }
    }
    return r;
}

// Makes names comparable across spellings: case, Hungarian accents, spacing and word order no
// longer matter. "Zöld Alma" and "alma  zold" both give "alma zold". teamUserMap and commit must
// both use it, or the lookups miss.
QString BudgetImportService::normName(const QString &name) {
    static const QString from = QStringLiteral("áéíóöőúüűÁÉÍÓÖŐÚÜŰ");
    static const QString to = QStringLiteral("aeiooouuuAEIOOOUUU");
    QString t = name.trimmed().toLower();
    for (int i = 0; i < t.size(); ++i) {
        // from and to run in parallel: the letter at a position in one is replaced by the letter
        // at the same position in the other. A change to either has to keep their lengths equal.
        const qsizetype at = from.indexOf(t.at(i));
        if (at >= 0) t[i] = to.at(at).toLower();
    }
    QStringList words = t.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    std::sort(words.begin(), words.end());
    return words.join(QLatin1Char(' '));
}

// Maps the normalised names of the project's team members to their user ids, so that commit can
// tie crew rows to accounts. Of two members with the same normalised name the later row counts. A
// failed request gives an empty map, and the crew is then stored without users.
QCoro::Task<QMap<QString, QString>> BudgetImportService::teamUserMap(QString project) {
    QMap<QString, QString> out;
    try {
        backend::Query p = client_.from(QStringLiteral("projects"));
        p.select(QStringLiteral("team_id")).eq(QStringLiteral("id"), project);
        const QJsonObject row = co_await p.single();
        const QJsonValue team = row.value(QStringLiteral("team_id"));
        // A project without a team has no members to match, so the second request is spared.
        if (!team.isString()) co_return out;
        backend::Query m = client_.from(QStringLiteral("team_members"));
        m.select(QStringLiteral("user_id, profiles(teljes_nev)")).eq(QStringLiteral("team_id"), team.toString());
        const QJsonArray rows = co_await m.rows();
        for (const QJsonValue &v : rows) {
            const QJsonObject o = v.toObject();
            const QString name = o.value(QStringLiteral("profiles")).toObject().value(QStringLiteral("teljes_nev")).toString().trimmed();
            // A member without a name would be stored under the empty key, which a crew row
            // without a name would then match.
            if (!name.isEmpty()) out.insert(normName(name), o.value(QStringLiteral("user_id")).toString());
        }
    } catch (...) {
        out.clear();
    }
    co_return out;
}

bool BudgetImportService::allowed(const ImportParseResult &result) {
    const QString tab = tabOf(result.kind);
    if (tab.isEmpty()) return true;
    const std::optional<Team> team = currentTeam().value();
    // Without a current team there is no rule to apply and the import is allowed; otherwise the
    // team decides by tab. commit asks this for each result, so one refused result does not hold
    // back the others.
    return !team || team->canBudgetTab(tab);
}

// Chooses the document that receives the rows of a module. The module's current draft comes first,
// if it is still a draft of this project; otherwise the project's draft of the module with fo set.
// None means that the rows are stored without a document.
QCoro::Task<std::optional<qint64>> BudgetImportService::celFul(QString module, QString project) {
    const std::optional<qint64> candidate = draftIdOf(module);
    if (candidate) {
        try {
            backend::Query q = client_.from(QStringLiteral("budget_versions"));
            q.select(QStringLiteral("id"))
                .eq(QStringLiteral("id"), *candidate)
                .eq(QStringLiteral("project_id"), project)
                .eq(QStringLiteral("status"), QStringLiteral("draft"))
                .limit(1);
            const QJsonArray rows = co_await q.rows();
            if (!rows.isEmpty()) co_return candidate;
        } catch (...) {
            // A check that could not be made does not count against the candidate; only an answer
            // without a row sends the search on to the next step.
            co_return candidate;
        }
    }
    try {
        backend::Query q = client_.from(QStringLiteral("budget_versions"));
        q.select(QStringLiteral("id"))
            .eq(QStringLiteral("status"), QStringLiteral("draft"))
            .eq(QStringLiteral("module"), module)
            .eq(QStringLiteral("fo"), true)
            .eq(QStringLiteral("project_id"), project)
            .limit(1);
        const QJsonArray rows = co_await q.rows();
        if (rows.isEmpty()) co_return std::nullopt;
        co_return rows.first().toObject().value(QStringLiteral("id")).toInteger();
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> BudgetImportService::commit(QList<ImportParseResult> results, bool replace) {
    const std::optional<QString> project = currentProjectId();
    // Thrown before the first request, so nothing has been read or written without a project.
    if (!project) throw backend::BackendError(QStringLiteral("Nincs kiválasztott projekt."));
    // The documents that took rows, each listed once even when several results go into the same
    // one. Only these get the note at the end.
    QList<qint64> received;
    // The ids of a table's rows of the project and document, read before anything is written.
    const auto idsOf = [this, &project](QString table, std::optional<qint64> draft) -> QCoro::Task<QJsonArray> {
        backend::Query q = client_.from(table);
        q.select(QStringLiteral("id")).eq(QStringLiteral("project_id"), *project);
        if (draft) q.eq(QStringLiteral("draft_id"), *draft);
        const QJsonArray rows = co_await q.fetchAll();
        QJsonArray ids;
        for (const QJsonValue &v : rows) ids.append(v.toObject().value(QStringLiteral("id")));
        co_return ids;
    };
    const auto deleteIds = [this](QString table, QJsonArray ids) -> QCoro::Task<> {
        // The ids travel in the filter of the request, so they go in groups of at most 500: 1200
        // ids make requests of 500, 500 and 200. An empty list makes none, which lets callers pass
        // it without a check.
        for (qsizetype at = 0; at < ids.size(); at += 500) {
            QJsonArray chunk;
            for (qsizetype k = at; k < std::min(ids.size(), at + 500); ++k) chunk.append(ids.at(k));
            backend::Query del = client_.from(table);
            del.deleteRows().inFilter(QStringLiteral("id"), chunk);
            co_await del.execute();
        }
    };
    const auto insertRows = [this](QString table, QJsonArray rows) -> QCoro::Task<> {
        if (rows.isEmpty()) co_return;
        backend::Query insert = client_.from(table);
        insert.insert(rows);
        co_await insert.execute();
    };
    for (const ImportParseResult &r : results) {
        if (r.kind == QLatin1String("security") && allowed(r)) {
            const std::optional<qint64> draft = co_await celFul(QStringLiteral("secu"), *project);
            if (draft && !received.contains(*draft)) received << *draft;
            QJsonArray oldPlaces;
            // Has to come before addScheduleLocation runs: read afterwards, the list would contain
            // the new places, and the last step would delete them too.
            if (replace) oldPlaces = co_await idsOf(QStringLiteral("security_locations"), draft);
            SecurityService security(client_);
            const SecurityParams current = co_await security.fetchParams();
            SecurityParamsChange change;
            // What the workbook leaves out keeps its present value. adminTotal is not read from a
            // workbook, so it is always carried over.
            change.guardFee = r.guardFee.value_or(current.guardFee);
            change.shiftHours = r.shiftHours.value_or(current.shiftHours);
            change.adminHeti = r.adminHeti.value_or(current.adminHeti);
            change.permissionFee = r.permissionFee.value_or(current.permissionFee);
            change.adminTotal = current.adminTotal;
            if (r.baseShiftHours) {
                // Twice the shift is what a document without base hours of its own works with.
                const double shift = change.shiftHours;
                change.setBaseShiftHours = true;
                // Measured against the shift just taken over, not the earlier one. With a shift of
                // 12, a base of 24 leaves the value empty and a base of 20 is stored as 20.
                if (*r.baseShiftHours != 2 * shift) change.baseShiftHours = r.baseShiftHours;
            }
            // Comes before the places because their lines take their rates from a fetchParams made
            // afterwards.
            co_await security.updateParams(change);
            // A place whose shown name is not its own name was a pool location's: it is linked
            // again to the project's one location shown under that name, with its own name.
            QMap<QString, QList<qint64>> pool;
            bool poolRead = false;
            for (const ImportedSecLoc &p : r.secLocs) {
                // The pool is read at the first place that needs it and only once; a workbook
                // without such places makes no request for it.
                if (!p.pooled() || poolRead) continue;
                const QString projectId = *project;
                pool = co_await poolByNameOf(client_, projectId);
                poolRead = true;
            }
            for (const ImportedSecLoc &p : r.secLocs) {
                // A place the workbook gives no start keeps none.
                const QDate start = p.shootStart ? QDate::fromString(*p.shootStart, Qt::ISODate) : QDate();
                std::optional<qint64> linked;
                // With no location or several under the shown name the right one cannot be told,
                // so the place stays unlinked and keeps the shown name.
                if (p.pooled() && pool.value(p.nev).size() == 1) linked = pool.value(p.nev).first();
                const QString name = linked ? *p.kod : p.nev;
                const qint64 id = co_await security.addScheduleLocation(p.baseNev, p.hasBase, name, p.prepDays,
                                                                        p.shootDays, start, p.wrapDays, linked,
                                                                        p.holdNapok);
                const SecurityParams rates = co_await security.fetchParams();
                // The lines need the id of the place, so they can only follow addScheduleLocation.
                // Their rate comes from the project's parameters, as the workbook's guard rows are
                // read for counts only.
                for (const ImportedSecLine &line : p.lines) {
                    SecurityService::DayCounts days;
                    for (auto it = line.days.begin(); it != line.days.end(); ++it) days.append({it.key(), it.value()});
                    const QString type = line.type;
                    co_await security.addLine(type, id, rates.rateFor(type), days);
                }
            }
            // A workbook without fee rows keeps the fees; its rows go in below the ones kept
            // (the table lists the highest position first), and replace the old ones last.
            if (!r.secFees.isEmpty()) {
                const std::optional<qint64> feeDoc = co_await security.draft();
                backend::Query q = client_.from(QStringLiteral("security_fees"));
                q.select(QStringLiteral("id, sorrend")).eq(QStringLiteral("project_id"), *project);
                // Without a document the filter asks for null explicitly; left out, it would match
                // the fees of every document of the project.
                if (feeDoc) q.eq(QStringLiteral("draft_id"), *feeDoc);
                else q.isFilter(QStringLiteral("draft_id"), QJsonValue::Null);
                const QJsonArray existing = co_await q.fetchAll();
                QJsonArray oldFees;
                // Starts at the number of new fees and sinks to the lowest position in use when
                // the old fees stay, so that the new rows fit below them.
                int below = int(r.secFees.size());
                for (const QJsonValue &v : existing) {
                    const QJsonObject o = v.toObject();
                    oldFees.append(o.value(QStringLiteral("id")));
                    if (!replace && o.value(QStringLiteral("sorrend")).isDouble())
                        below = std::min(below, o.value(QStringLiteral("sorrend")).toInt());
                }
                QJsonArray fees;
                int sorrend = replace ? int(r.secFees.size()) : below;
                for (const ImportedSecFee &f : r.secFees) {
                    QJsonObject row = docRow(feeDoc, *project);
                    row.insert(QStringLiteral("nev"), f.nev);
                    row.insert(QStringLiteral("unit"), f.unit);
                    row.insert(QStringLiteral("qty"), f.qty);
                    row.insert(QStringLiteral("rate"), f.rate);
                    // Counts down so that a table listing the highest position first shows the
                    // workbook's order. Three fees replacing the old ones get 2, 1 and 0; three
                    // added below a lowest position of 2 get 1, 0 and -1.
                    row.insert(QStringLiteral("sorrend"), --sorrend);
                    fees.append(row);
                }
                const QString feeTable = QStringLiteral("security_fees");
                co_await insertRows(feeTable, fees);
                if (replace) co_await deleteIds(feeTable, oldFees);
            }
            // The places that were there go last, their lines with them.
            co_await deleteIds(QStringLiteral("security_locations"), oldPlaces);
            continue;
        }
        if (r.kind == QLatin1String("team_plan") && allowed(r)) {
            const std::optional<qint64> draft = co_await celFul(QStringLiteral("team"), *project);
            if (draft && !received.contains(*draft)) received << *draft;
            QJsonArray oldTeam, oldPhases;
            if (replace) {
                oldTeam = co_await idsOf(QStringLiteral("budget_team"), draft);
                // A workbook without phases keeps the phases.
                if (!r.phases.isEmpty()) oldPhases = co_await idsOf(QStringLiteral("budget_phases"), draft);
            }
            QJsonArray phases;
            for (const ImportedPhase &ph : r.phases) {
                QJsonObject row = docRow(draft, *project);
                row.insert(QStringLiteral("nev"), ph.nev);
                row.insert(QStringLiteral("tipus"), ph.tipus);
                row.insert(QStringLiteral("start_date"), ph.start);
                row.insert(QStringLiteral("days"), ph.days);
                phases.append(row);
            }
            // Fetched once for the whole crew, before any row of this result is written.
            const QMap<QString, QString> users = co_await teamUserMap(*project);
            QJsonArray members;
            for (int i = 0; i < r.crew.size(); ++i) {
                const ImportedCrew &m = r.crew.at(i);
                QJsonObject days;
                for (auto it = m.napszamok.begin(); it != m.napszamok.end(); ++it) days.insert(it.key(), it.value());
                QJsonObject row = docRow(draft, *project);
                row.insert(QStringLiteral("nev"), m.nev);
                row.insert(QStringLiteral("pozicio"), m.pozicio);
                row.insert(QStringLiteral("napidij"), m.napidij);
                // The number of marked days, not a figure from the workbook. With a daily rate of
                // 40000 and 5 marked days, osszeg becomes 200000.
                row.insert(QStringLiteral("napok"), double(m.napszamok.size()));
                row.insert(QStringLiteral("osszeg"), m.napidij * double(m.napszamok.size()));
                row.insert(QStringLiteral("napszamok"), days);
                const QString user = users.value(normName(m.nev));
                // A crew member whose name matches no team member is still stored, with a null
                // user.
                row.insert(QStringLiteral("user_id"), user.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(user));
                row.insert(QStringLiteral("is_active"), true);
                // Keeps the workbook's order and leaves gaps (0, 10, 20) in which a row can be
                // placed later without renumbering.
                row.insert(QStringLiteral("sort_order"), 10 * i);
                members.append(row);
            }
            QJsonArray extras;
            for (const ImportedExtra &e : r.extras) {
                QJsonObject row = docRow(draft, *project);
                // An extra shares the crew's table but is no person: the name is empty, the title
                // stands in pozicio, and the lump sum is stored both as osszeg and as atalany,
                // with no days and no daily rate.
                row.insert(QStringLiteral("nev"), QString());
                row.insert(QStringLiteral("pozicio"), e.nev);
                row.insert(QStringLiteral("napidij"), 0);
                row.insert(QStringLiteral("napok"), 0);
                row.insert(QStringLiteral("osszeg"), e.osszeg);
                row.insert(QStringLiteral("atalany"), e.osszeg);
                row.insert(QStringLiteral("napszamok"), QJsonObject());
                row.insert(QStringLiteral("is_active"), true);
                extras.append(row);
            }
            // New rows first; the old ones go afterwards by their ids.
            co_await insertRows(QStringLiteral("budget_phases"), phases);
            co_await insertRows(QStringLiteral("budget_team"), members);
            co_await insertRows(QStringLiteral("budget_team"), extras);
            co_await deleteIds(QStringLiteral("budget_phases"), oldPhases);
            co_await deleteIds(QStringLiteral("budget_team"), oldTeam);
            continue;
        }
        // Results of other kinds stop here, as do refused ones of any kind, since the branches
        // above let a refused result through to this test.
        if (r.kind != QLatin1String("loc_budget") || !allowed(r)) continue;
        const std::optional<qint64> draft = co_await celFul(QStringLiteral("loc"), *project);
        if (draft && !received.contains(*draft)) received << *draft;
        // The rows there now, read before anything is written.
        QJsonArray old;
        if (replace) {
            backend::Query q = client_.from(QStringLiteral("budget_items"));
            q.select(QStringLiteral("id")).eq(QStringLiteral("project_id"), *project);
            if (draft) q.eq(QStringLiteral("draft_id"), *draft);
            const QJsonArray rows = co_await q.fetchAll();
            for (const QJsonValue &v : rows) old.append(v.toObject().value(QStringLiteral("id")));
        }
        QJsonArray rows;
        for (const ImportedItem &i : r.items) {
            QJsonObject row = docRow(draft, *project);
            row.insert(QStringLiteral("lap_nev"), i.lapNev);
            row.insert(QStringLiteral("kategoria"), i.kategoria);
            row.insert(QStringLiteral("megnevezes"), i.megnevezes);
            row.insert(QStringLiteral("mennyiseg"), i.mennyiseg);
            row.insert(QStringLiteral("egyseg"), i.egyseg);
            row.insert(QStringLiteral("szorzo"), i.szorzo);
            row.insert(QStringLiteral("egysegar"), i.egysegar);
            // Worked out from the three stored factors, as in parseLoc, so a total typed into the
            // sheet has no influence on the amount.
            row.insert(QStringLiteral("osszeg"), i.mennyiseg * i.szorzo * i.egysegar);
            row.insert(QStringLiteral("deviza"), QStringLiteral("HUF"));
            row.insert(QStringLiteral("petty"), i.petty);
            rows.append(row);
        }
        // The new rows first, in one request; only then the old ones go, by their ids.
        if (!rows.isEmpty()) {
            backend::Query insert = client_.from(QStringLiteral("budget_items"));
            insert.insert(rows);
            co_await insert.execute();
        }
        // Reached only when the insert has succeeded, since its exception would leave the function
        // first. Without replace the list is empty and nothing is deleted.
        for (qsizetype at = 0; at < old.size(); at += 500) {
            QJsonArray chunk;
            for (qsizetype k = at; k < std::min(old.size(), at + 500); ++k) chunk.append(old.at(k));
            backend::Query del = client_.from(QStringLiteral("budget_items"));
            del.deleteRows().inFilter(QStringLiteral("id"), chunk);
            co_await del.execute();
        }
    }
    // When no document took rows there is no budget_versions row to put the note on.
    if (received.isEmpty()) co_return;
    QStringList names;
    for (const ImportParseResult &r : results) names << r.fileName;
    const QDate today = QDate::currentDate();
    // The day and month have no leading zeros: 5 March 2024 reads "2024.3.5.".
    const QString note = QStringLiteral("importálva: ") + names.join(QStringLiteral(", ")) + QStringLiteral(" — ") +
                         QStringLiteral("%1.%2.%3.").arg(today.year()).arg(today.month()).arg(today.day());
    // The rows are already stored at this point, so a failure to write the note is swallowed;
    // raising it would make a finished import look failed and invite a second one.
    try {
        QJsonArray ids;
        for (const qint64 id : received) ids.append(id);
        QJsonObject patch;
        patch.insert(QStringLiteral("note"), note);
        backend::Query update = client_.from(QStringLiteral("budget_versions"));
        update.update(patch).inFilter(QStringLiteral("id"), ids);
        co_await update.execute();
    } catch (...) {
    }
}
