#include "services/budget/budget_import_service.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <cmath>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "platform/office/xlsx_reader.h"
#include "services/budget/budget_doc_context.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

namespace {

// The module tab and draft module of a kind.
QString tabOf(const QString &kind) {
    if (kind == QLatin1String("loc_budget")) return QStringLiteral("loc");
    if (kind == QLatin1String("security")) return QStringLiteral("secu");
    if (kind == QLatin1String("team_plan")) return QStringLiteral("team");
    return QString();
}

QString rounded(double v) {
    return QString::number(qint64(std::llround(v)));
}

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

}  // namespace

bool ImportParseResult::writable() const {
    return kind == QLatin1String("loc_budget");
}

QString ImportParseResult::osszefoglalo() const {
    if (kind == QLatin1String("loc_budget")) {
        QSet<QString> sheets;
        for (const ImportedItem &i : items) sheets.insert(i.lapNev);
        return QStringLiteral("%1 helyszín-lap, %2 tétel").arg(sheets.size()).arg(items.size());
    }
    if (kind == QLatin1String("topsheet")) return QStringLiteral("csak ellenőrzés (adat nem jön belőle)");
    if (kind == QLatin1String("security") || kind == QLatin1String("team_plan"))
        return QStringLiteral("ebben a változatban még nem importálható");
    return QStringLiteral("ismeretlen formátum");
}

BudgetImportService::BudgetImportService(backend::BackendClient &client) : client_(client) {}

bool BudgetImportService::isNum(const QString &text) {
    if (text.isEmpty()) return false;
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    t.toDouble(&ok);
    return ok;
}

double BudgetImportService::n(const QString &text) {
    QString t = text;
    t.remove(QRegularExpression(QStringLiteral("\\s")));
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double d = t.toDouble(&ok);
    return ok ? d : 0;
}

QString BudgetImportService::fileNameOf(const QString &path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return cut < 0 ? path : path.mid(cut + 1);
}

ImportParseResult BudgetImportService::parse(const QString &fileName, const QByteArray &bytes) {
    QList<XlsxSheetData> sheets;
    try {
        sheets = XlsxReader::parseGrid(bytes);
    } catch (const std::exception &e) {
        ImportParseResult r{fileName, QStringLiteral("ismeretlen"), {}, {}, {}};
        r.warnings << QStringLiteral("Nem olvasható xlsx: ") + QString::fromUtf8(e.what());
        return r;
    }
    QStringList names;
    for (const XlsxSheetData &s : sheets) names << s.name.trimmed().toLower();
    ImportParseResult r{fileName, QString(), {}, {}, {}};
    if (names.contains(QStringLiteral("topsheet")) && names.contains(QStringLiteral("budget")) &&
        names.contains(QStringLiteral("locations"))) {
        r.kind = QStringLiteral("security");
        r.warnings << QStringLiteral("%1: a biztonsági workbook importja ebben a változatban még nem érhető el.").arg(fileName);
        return r;
    }
    if (names.contains(QStringLiteral("labour"))) {
        r.kind = QStringLiteral("team_plan");
        r.warnings << QStringLiteral("%1: a stáb-terv importja ebben a változatban még nem érhető el.").arg(fileName);
        return r;
    }
    if (names.contains(QStringLiteral("top"))) return parseLoc(fileName, sheets);
    if (sheets.size() == 1) {
        r.kind = QStringLiteral("topsheet");
        r.warnings << QStringLiteral("Topsheet: minden totál számított — adatot nem importálunk.");
        return r;
    }
    r.kind = QStringLiteral("ismeretlen");
    return r;
}

ImportParseResult BudgetImportService::parseLoc(const QString &fileName, const QList<XlsxSheetData> &sheets) {
    ImportParseResult r{fileName, QStringLiteral("loc_budget"), {}, {}, {}};
    static const QRegularExpression pettyMark(QStringLiteral("_petty[ _]cash"),
                                              QRegularExpression::CaseInsensitiveOption);
    for (const XlsxSheetData &sheet : sheets) {
        if (sheet.name.trimmed().toLower() == QLatin1String("top")) continue;
        const QString label = sheet.cell(0, 0).isEmpty() ? sheet.name : sheet.cell(0, 0);
        const double rate = n(sheet.cell(0, 9));
        if (rate > 100 && rate < 1000 && !r.fxRates.contains(rate)) r.fxRates << rate;
        QString category = QStringLiteral("rental");
        double total = 0;
        int lines = 0;
        for (int row = 1; row < sheet.rows.size(); ++row) {
            const QString a = sheet.cell(row, 0);
            if (a.isEmpty()) continue;
            const QString lower = a.toLower();
            std::optional<QString> cat;
            if (lower.contains(QLatin1String("rental"))) cat = QStringLiteral("rental");
            else if (lower.contains(QLatin1String("public"))) cat = QStringLiteral("public_domain");
            else if (lower.contains(QLatin1String("parking"))) cat = QStringLiteral("crew_parking");
            else if (lower.contains(QLatin1String("additional"))) cat = QStringLiteral("additional");
            const QString e = sheet.cell(row, 4);
            if (cat && !isNum(e)) {
                category = *cat;
                continue;
            }
            if (!isNum(e)) continue;
            ImportedItem item;
            item.lapNev = label;
            item.kategoria = category;
            if (lower.contains(QLatin1String("_petty cash")) || lower.contains(QLatin1String("_petty_cash"))) {
                QString name = a;
                name.remove(pettyMark);
                item.megnevezes = name.trimmed();
                item.petty = true;
            } else {
                item.megnevezes = a;
            }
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
            total += item.mennyiseg * item.szorzo * item.egysegar;
            ++lines;
        }
        const double f1 = n(sheet.cell(0, 5));
        if (lines > 0 && f1 > 0 && std::fabs(f1 - total) > 1)
            r.warnings << QStringLiteral("%1: a fájl F1 totálja (%2) ≠ újraszámolt (%3) — kézi képlet-hiba a fájlban")
                              .arg(label, rounded(f1), rounded(total));
    }
    if (r.fxRates.size() > 1) {
        QStringList rates;
        for (const double x : r.fxRates) rates << rounded(x);
        r.warnings << QStringLiteral("FX-INKONZISZTENCIA a fájlban: ") + rates.join(QStringLiteral(" vs ")) +
                          QStringLiteral(" — állítsd be a projekt-FX-et!");
    }
    return r;
}

bool BudgetImportService::allowed(const ImportParseResult &result) {
    const QString tab = tabOf(result.kind);
    if (tab.isEmpty()) return true;
    const std::optional<Team> team = currentTeam().value();
    return !team || team->canBudgetTab(tab);
}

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
    if (!project) throw backend::BackendError(QStringLiteral("Nincs kiválasztott projekt."));
    QList<qint64> received;
    for (const ImportParseResult &r : results) {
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
            QJsonObject row;
            row.insert(QStringLiteral("draft_id"), draft ? QJsonValue(*draft) : QJsonValue(QJsonValue::Null));
            row.insert(QStringLiteral("project_id"), *project);
            row.insert(QStringLiteral("lap_nev"), i.lapNev);
            row.insert(QStringLiteral("kategoria"), i.kategoria);
            row.insert(QStringLiteral("megnevezes"), i.megnevezes);
            row.insert(QStringLiteral("mennyiseg"), i.mennyiseg);
            row.insert(QStringLiteral("egyseg"), i.egyseg);
            row.insert(QStringLiteral("szorzo"), i.szorzo);
            row.insert(QStringLiteral("egysegar"), i.egysegar);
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
        for (qsizetype at = 0; at < old.size(); at += 500) {
            QJsonArray chunk;
            for (qsizetype k = at; k < std::min(old.size(), at + 500); ++k) chunk.append(old.at(k));
            backend::Query del = client_.from(QStringLiteral("budget_items"));
            del.deleteRows().inFilter(QStringLiteral("id"), chunk);
            co_await del.execute();
        }
    }
    if (received.isEmpty()) co_return;
    QStringList names;
    for (const ImportParseResult &r : results) names << r.fileName;
    const QDate today = QDate::currentDate();
    const QString note = QStringLiteral("importálva: ") + names.join(QStringLiteral(", ")) + QStringLiteral(" — ") +
                         QStringLiteral("%1.%2.%3.").arg(today.year()).arg(today.month()).arg(today.day());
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
