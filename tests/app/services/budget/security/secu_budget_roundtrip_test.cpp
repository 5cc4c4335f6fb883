// The security budget workbook after it is saved: its copy in the project's "02_Budget" folder,
// and the workbook read back by the budget import into a new document.
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "app/services/budget/export_upload_check.h"
#include "app/services/budget/same_workbook_check.h"
#include "core/ui_prefs.h"
#include "services/budget/budget_import_service.h"
#include "services/budget/security/secu_budget_export_service.h"
#include "services/budget/security/security_service.h"

using namespace budget_test;

namespace {

QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A document's security plan as the program reads it: the rates, every place with its dates and
// base, and per place and guard type the shifts of each day (lines of one type added up).
struct Plan {
    double guardFee = 0, shiftHours = 0, baseRate = 0;
    QStringList places;
    QMap<QString, QMap<QString, QMap<QString, double>>> shifts;  // place → type → day → count
};

Plan planOf(backend::BackendClient &client, qint64 doc) {
    aktivSecuDraft().set(doc);
    SecurityService security(client);
    Plan out;
    const SecurityParams params = runTask(security.fetchParams());
    out.guardFee = params.guardFee;
    out.shiftHours = params.shiftHours;
    out.baseRate = params.baseRate();
    QMap<qint64, QString> names;
    for (const SecLocation &l : runTask(security.fetchSchedule())) {
        names.insert(l.id, l.displayName());
        out.places << QStringLiteral("%1 %2 %3/%4/%5 %6 %7")
                          .arg(l.displayName(), l.shootStart ? l.shootStart->toString(Qt::ISODate) : "-")
                          .arg(l.prepDays)
                          .arg(l.shootDays)
                          .arg(l.wrapDays)
                          .arg(l.hasBase ? "base" : "-", l.baseNev.value_or("-"));
    }
    for (const SecurityLine &line : runTask(security.fetchLines())) {
        EXPECT_EQ(line.muszakdij, params.rateFor(line.guardType)) << line.guardType.toStdString();
        QMap<QString, double> &days = out.shifts[names.value(*line.secLocationId)][line.guardType];
        for (const auto &[day, count] : line.napszamok)
            if (count > 0) days[day] += count;
    }
    return out;
}

class SecuBudgetSavedTest : public BudgetTest {
protected:
    // Place A: 05-04..05 with a prep and a wrap day and the base "b1", a night line, two day lines
    // (one counting 06-20, outside its days) and a base line; B: no start, a day line; C: no lines.
    qint64 plan() {
        const qint64 doc = draft(QStringLiteral("secu"), true);
        aktivSecuDraft().set(doc);
        sqlId("insert into public.security_params (project_id, draft_id, guard_fee, shift_hours) values ($1, $2, "
              "4000, 12) returning id",
              {project, doc});
        const auto place = [&](const char *columns, const char *values) {
            return sqlId(QStringLiteral("insert into public.security_locations (project_id, draft_id, %1) values "
                                        "($1, $2, %2) returning id")
                             .arg(QLatin1String(columns), QLatin1String(values)),
                         {project, doc});
        };
        const qint64 a = place("nev, shoot_start, shoot_days, prep_days, wrap_days, has_base, base_nev",
                               "'A', '2026-05-04', 2, 1, 1, true, 'b1'");
        const qint64 b = place("nev, shoot_days", "'B', 1");
        place("nev, shoot_start, shoot_days", "'C', '2026-05-10', 1");
        const auto line = [&](qint64 loc, const char *type, const char *counts) {
            sqlId(QStringLiteral("insert into public.security_lines (sec_location_id, guard_type, muszakdij, "
                                 "napszamok) values ($1, $2, $3, $4::jsonb) returning id"),
                  {loc, QString::fromLatin1(type), QString::fromLatin1(type) == "base" ? 96000 : 48000,
                   QString::fromLatin1(counts)});
        };
        line(a, "night", R"({"2026-05-04": 1, "2026-05-05": 1})");
        line(a, "day", R"({"2026-05-04": 2, "2026-06-20": 1})");
        line(a, "day", R"({"2026-05-04": 1, "2026-05-05": 2})");
        line(a, "base", R"({"2026-05-03": 1, "2026-05-06": 1})");
        line(b, "day", R"({"2026-05-05": 3, "2026-05-06": 0})");
        return doc;
    }
};

// The export's file lands in the project's "02_Budget" folder with the same bytes while uploads
// are on, not while off, and a refused copy (no team to store under) still gives the saved file.
TEST_F(SecuBudgetSavedTest, TheExportIsCopiedToTheBudgetFolderOnlyWhileAsked) {
    plan();
    SecuBudgetExportService service(*client);
    const struct {
        const char *label;
        bool upload, team, copied;
    } cases[] = {{"on", true, true, true}, {"off", false, true, false}, {"refused", true, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        exportUploadDocs().set(c.upload);
        if (!c.team) currentTeam().set(std::nullopt);
        const std::optional<QString> path = runTask(service.exportBudget("FINAL", c.label));
        currentTeam().set(teamValue(team));
        ASSERT_TRUE(path);
        const QString name = QFileInfo(*path).fileName();
        EXPECT_EQ(name, SecuBudgetExportService::fileName("FINAL", "Tavasz", c.label, QDate::currentDate()));
        const QByteArray bytes = fileBytes(*path);
        EXPECT_TRUE(bytes.startsWith("PK"));
        const std::optional<QByteArray> copy = budgetFolderCopy(*client, team, project, name);
        EXPECT_EQ(copy.has_value(), c.copied);
        if (c.copied && copy) {
            EXPECT_EQ(*copy, bytes);
        }
    }
}

// The exported workbook imported into a new document gives the same rates, places and shifts
// per place, type and day, each line priced by the rates. A place without a start comes back
// without one, and two lines of one type at a place come back as two lines.
TEST_F(SecuBudgetSavedTest, TheImportReadsTheExportBackIntoANewDocument) {
    exportUploadDocs().set(false);
    const qint64 doc = plan();
    const Plan before = planOf(*client, doc);
    ASSERT_EQ(before.places.size(), 3);
    SecuBudgetExportService service(*client);
    const std::optional<QString> path = runTask(service.exportBudget("PRELIM", "v1"));
    ASSERT_TRUE(path);
    const ImportParseResult read = BudgetImportService::parse(QFileInfo(*path).fileName(), fileBytes(*path));
    ASSERT_EQ(read.kind, "security");
    EXPECT_TRUE(read.warnings.isEmpty()) << read.warnings.join("; ").toStdString();

    const qint64 fresh = draft(QStringLiteral("secu"));
    aktivSecuDraft().set(fresh);
    BudgetImportService import(*client);
    runTask(import.commit({read}, false));
    const Plan after = planOf(*client, fresh);

    EXPECT_EQ(after.guardFee, 4000);
    EXPECT_EQ(after.shiftHours, 12);
    EXPECT_EQ(after.baseRate, before.baseRate);
    EXPECT_EQ(before.places.at(2), "B - 0/1/0 - -");
    EXPECT_EQ(after.places, before.places);
    EXPECT_EQ(after.shifts, before.shifts);
    EXPECT_EQ(after.shifts.value("A").value("day").value("2026-05-04"), 3);
    EXPECT_EQ(after.shifts.value("A").value("day").value("2026-06-20"), 1);
    // The old document is untouched.
    EXPECT_EQ(planOf(*client, doc).shifts, before.shifts);
}

// The security workbook written, imported into an empty document and written again gives the
// same cells, values and formulas: the hold days as hold days (blue day cells), the fee rows,
// the document's own base shift hours, a pool location's place linked again with its LOC CODE,
// a place without a start without one and the base names as written. A fee's unit that names
// guards stays a fee.
TEST_F(SecuBudgetSavedTest, AWorkbookImportedIntoAnEmptyDocumentIsWrittenAgainCellForCell) {
    exportUploadDocs().set(false);
    const qint64 doc = plan();
    sqlValue("update public.security_params set base_shift_hours = 20 where draft_id = $1", {doc});
    sqlValue("update public.security_locations set shoot_days = 3, hold_napok = array['2026-05-05'], "
             "base_nev = 'Bázis Kert' where draft_id = $1 and nev = 'A'",
             {doc});
    const qint64 villa = sqlId("insert into public.locations (team_id, project_id, nev, set_nev) values ($1, $2, "
                               "'Villa', 'Nappali') returning id",
                               {team, project});
    const qint64 coded = sqlId("insert into public.security_locations (project_id, draft_id, location_id, nev, "
                               "shoot_start, shoot_days) values ($1, $2, $3, 'V-07', '2026-05-12', 2) returning id",
                               {project, doc, villa});
    sqlId("insert into public.security_lines (sec_location_id, guard_type, muszakdij, napszamok) values ($1, 'day', "
          "48000, '{\"2026-05-12\": 1}'::jsonb) returning id",
          {coded});
    // A pool location's place without a name of its own (an empty LOC CODE).
    const qint64 mill = sqlId("insert into public.locations (team_id, project_id, nev) values ($1, $2, 'Malom') "
                              "returning id",
                              {team, project});
    sqlId("insert into public.security_locations (project_id, draft_id, location_id, shoot_start, shoot_days) values "
          "($1, $2, $3, '2026-05-14', 1) returning id",
          {project, doc, mill});
    for (const auto &[nev, unit, qty, rate, sorrend] :
         {std::tuple{"Őrház bérlet", "guard weeks", 2.0, 35000.0, 2}, std::tuple{"Engedély", "", 1.0, 12500.0, 1}})
        sqlId("insert into public.security_fees (project_id, draft_id, nev, unit, qty, rate, sorrend) values "
              "($1, $2, $3, $4, $5, $6, $7) returning id",
              {project, doc, QString::fromUtf8(nev), QString::fromUtf8(unit), qty, rate, sorrend});

    SecuBudgetExportService service(*client);
    const std::optional<QString> first = runTask(service.exportBudget("PRELIM", "v1"));
    ASSERT_TRUE(first);
    const QByteArray written = fileBytes(*first);
    const ImportParseResult read = BudgetImportService::parse(QFileInfo(*first).fileName(), written);
    ASSERT_EQ(read.kind, "security");
    EXPECT_TRUE(read.warnings.isEmpty()) << read.warnings.join("; ").toStdString();

    const qint64 fresh = draft(QStringLiteral("secu"));
    aktivSecuDraft().set(fresh);
    BudgetImportService import(*client);
    runTask(import.commit({read}, true));
    EXPECT_EQ(column("security_params", sqlId("select id from public.security_params where draft_id = $1", {fresh}),
                     "base_shift_hours"),
              "20");
    EXPECT_EQ(sqlValue("select location_id from public.security_locations where draft_id = $1 and nev = 'V-07'",
                       {fresh})
                  .toLongLong(),
              villa);
    EXPECT_EQ(sqlValue("select count(*) from public.security_locations where draft_id = $1 and location_id = $2",
                       {fresh, mill})
                  .toInt(),
              1);
    const std::optional<QString> again = runTask(service.exportBudget("PRELIM", "v1"));
    ASSERT_TRUE(again);
    expectSameWorkbook(written, fileBytes(*again));
}

}  // namespace
