// Budget workbooks read back: the kinds by sheet names, the location budget reader on the
// program's own export and on hand-made sheets, and the commit against the local backend.
#include <QJsonArray>

#include <gtest/gtest.h>

#include "budget_fixture.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/budget_import_service.h"
#include "services/budget/loc_budget_export_service.h"

using namespace budget_test;

namespace {

XlsxCell cell(const XlsxValue &v) {
    XlsxCell c;
    c.value = v;
    return c;
}

// A sheet from rows of texts and numbers.
XlsxSheet sheetOf(const QString &name, const QList<QList<XlsxValue>> &rows) {
    XlsxSheet s;
    s.name = name;
    for (const auto &r : rows) {
        XlsxRow row;
        // A monostate value becomes a missing cell, while an empty QString still becomes a cell
        // with empty text. The hand-made sheets below use both.
        for (const XlsxValue &v : r)
            row.append(std::holds_alternative<std::monostate>(v) ? std::optional<XlsxCell>() : cell(v));
        s.rows.append(row);
    }
    return s;
}

QByteArray book(const QList<XlsxSheet> &sheets) {
    return XlsxWriter::build(sheets);
}

// Builds a line as the export expects it. The sheet name decides which worksheet it lands on, and
// the category decides its heading there.
BudgetItem line(const QString &name, const QString &sheet, const QString &category, double price,
                double qty, const QString &unit, bool petty = false) {
    BudgetItem i;
    i.megnevezes = name;
    i.lapNev = sheet;
    i.kategoria = category;
    i.egysegar = price;
    i.mennyiseg = qty;
    i.egyseg = unit;
    i.petty = petty;
    return i;
}

// Takes the lines through the real export, so the reader is tested on the layout the program
// writes and the two must change together. The rate ends up in the workbook and is read back from
// it as fxRates.
QByteArray exported(const QList<BudgetItem> &lines, double rate = 330) {
    LocBudgetExportService::Project p;
    p.name = "Film";
    p.rate = rate;
    p.currency = "EUR";
    QList<XlsxSheet> sheets = LocBudgetExportService::sheets(lines, "", "", p, QDate(2026, 3, 7));
    // Each sheet is replaced by its boxed form before the workbook is built from the list.
    for (XlsxSheet &s : sheets) s = XlsxWriter::boxed(s);
    return XlsxWriter::build(sheets, "Verdana", 14);
}

}  // namespace

TEST(BudgetImport, KindsBySheetNames) {
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *kind;
        const char *summary;
    };
    const XlsxSheet one = sheetOf("x", {{QString("a")}});
    // The cases also fix the precedence. The three security sheets win although a labour sheet is
    // present, names match regardless of case and outer blanks, and a lone sheet of another name
    // counts as a topsheet that brings no data. Two such sheets are unknown.
    const Case cases[] = {
        {"not a ZIP", "nem xlsx", "ismeretlen", "ismeretlen formátum"},
        {"security beside labour",
         book({sheetOf("TOPSHEET", {}), sheetOf("BUDGET", {}), sheetOf("LOCATIONS", {}), sheetOf("labour", {})}),
         "security", nullptr},
        {"labour", book({sheetOf("Labour", {}), one}), "team_plan", nullptr},
        {"top", book({sheetOf(" Top ", {}), one}), "loc_budget", "0 helyszín-lap, 0 tétel"},
        {"one sheet", book({sheetOf("Sheet1", {})}), "topsheet", "csak ellenőrzés (adat nem jön belőle)"},
        {"two other sheets", book({sheetOf("A", {}), sheetOf("B", {})}), "ismeretlen", "ismeretlen formátum"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ImportParseResult r = BudgetImportService::parse("f.xlsx", c.bytes);
        EXPECT_EQ(r.kind, c.kind);
        // A null summary means the case checks the kind alone.
        if (c.summary) {
            EXPECT_EQ(r.osszefoglalo(), c.summary);
        }
    }
    // Only the start of the warning is compared, since the reason that follows comes from the
    // failed read.
    EXPECT_TRUE(BudgetImportService::parse("f.xlsx", "nem xlsx").warnings.first().startsWith("Nem olvasható xlsx: "));
    EXPECT_EQ(BudgetImportService::fileNameOf("/home/a/B.xlsx"), "B.xlsx");
    // Both separators are cut whatever platform the test runs on.
    EXPECT_EQ(BudgetImportService::fileNameOf("C:\\a\\B.xlsx"), "B.xlsx");
}

// The program's own sheet with a 250 sqm × 450 line without a name reads back whole: the line
// counts, and F1 agrees with what was read.
TEST(BudgetImport, ALocationLineWithoutANameIsALine) {
    // The total is 2027500 + 450 × 250 = 2140000. Skipping the nameless line would leave the
    // recomputed total 112500 short of F1 and bring a warning, which is why the empty warning list
    // matters below.
    const QList<BudgetItem> lines{line("Bérlet", "Kert", "rental", 2027500, 1, "days"),
                                  line("", "Kert", "public_domain", 450, 250, "sqm")};
    const ImportParseResult r = BudgetImportService::parse("A.xlsx", exported(lines));
    // Has to be an ASSERT, because the checks below index into the list and would run past its end
    // if a line were lost.
    ASSERT_EQ(r.items.size(), 2);
    EXPECT_EQ(r.items.at(1).megnevezes, "");
    EXPECT_EQ(r.items.at(1).kategoria, "public_domain");
    EXPECT_EQ(r.items.at(1).mennyiseg * r.items.at(1).egysegar, 112500);
    EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join("\n").toStdString();
}

TEST(BudgetImport, TheLocationReaderOnTheExportAndOnHandMadeSheets) {
    // Two sheet names among three lines, so the export writes two location sheets. The lines
    // differ in category, unit and petty mark to show that each of these survives the round trip.
    const QList<BudgetItem> lines{line("Bérlet", "Kert", "rental", 1000, 2, "days"),
                                  line("Kávé", "Kert", "additional", 500, 1, "pc", true),
                                  line("Terület", "Udvar", "public_domain", 20, 3, "sqm")};
    const ImportParseResult r = BudgetImportService::parse("A.xlsx", exported(lines));
    ASSERT_EQ(r.kind, "loc_budget");
    ASSERT_EQ(r.items.size(), 3);
    EXPECT_EQ(r.osszefoglalo(), "2 helyszín-lap, 3 tétel");
    // The sheet name of a line is taken from the worksheet it was read from.
    EXPECT_EQ(r.items.at(0).lapNev, "Kert");
    EXPECT_EQ(r.items.at(0).kategoria, "rental");
    EXPECT_EQ(r.items.at(0).mennyiseg, 2);
    EXPECT_EQ(r.items.at(1).megnevezes, "Kávé");
    EXPECT_TRUE(r.items.at(1).petty);
    EXPECT_EQ(r.items.at(1).kategoria, "additional");
    EXPECT_EQ(r.items.at(1).egyseg, "pc");
    EXPECT_EQ(r.items.at(2).egyseg, "sqm");
    EXPECT_EQ(r.items.at(2).kategoria, "public_domain");
    EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join("\n").toStdString();
    EXPECT_EQ(r.fxRates, QList<double>{330});

    // Hand-made: J1 bounds, F1 checks, headings and lines, number and unit readings.
    const auto sheet = [](const QString &name, double f1, double j1, const QList<QList<XlsxValue>> &body) {
        // Lays out the first row with the name in A, the stated total in F1 and the rate in J1;
        // the body starts in row 2.
        QList<QList<XlsxValue>> rows{{name, {}, {}, {}, {}, f1, {}, {}, {}, j1}};
        rows += body;
        return sheetOf(name, rows);
    };
    // Body columns are name, quantity, unit, multiplier and price. S1 sums to 1 × 1 × 100 = 100.
    // S2 sums to 1 × 2.5 × 0.1 - 1 = -0.75. A text without numbers is a heading and sets the
    // category for the lines below it.
    const QByteArray hand = book({sheetOf("TOP", {}),
                                  sheet("S1", 101, 100, {{QString("Rental fee"), {}, {}, {}, QString()},
                                                         {QString("Studio rental"), 1.0, QString("days"), 1.0, 100.0}}),
                                  sheet("S2", 201.5, 400, {{QString("additional costs")},
                                                           {QString("Tétel"), QString("1 200"), QString("Weeks"), QString("2,5"), 0.1},
                                                           {QString("Rossz"), 1.0, QString("m2"), 1.0, -1.0}}),
                                  sheet("S3", 0, 330, {{QString("x"), 1.0, QString(), 1.0, 5.0}}),
                                  sheet("S4", 0, 1000, {})});
    const ImportParseResult h = BudgetImportService::parse("B.xlsx", hand);
    ASSERT_EQ(h.items.size(), 4);
    // The name contains "rental" like the heading above it, but the numbers beside it make it a
    // line.
    EXPECT_EQ(h.items.at(0).megnevezes, "Studio rental");
    EXPECT_EQ(h.items.at(0).kategoria, "rental");
    EXPECT_EQ(h.items.at(1).mennyiseg, 1);  // "1 200" is no number in a cell: the default
    // A decimal comma in a text cell is accepted, unlike the grouping blank in the quantity beside
    // it.
    EXPECT_EQ(h.items.at(1).szorzo, 2.5);
    // "Weeks" in the sheet is read as the unit days.
    EXPECT_EQ(h.items.at(1).egyseg, "days");
    EXPECT_EQ(h.items.at(1).kategoria, "additional");
    // "m2" is not a known unit, so the line is kept with pc and a warning names the original text.
    EXPECT_EQ(h.items.at(2).egyseg, "pc");
    // J1: 100 and 1000 are no rates; 400 and 330 are, and differ.
    EXPECT_EQ(h.fxRates, (QList<double>{400, 330}));
    const QString all = h.warnings.join("\n");
    // The differing rates are reported once for the whole workbook, with the values in sheet
    // order.
    EXPECT_EQ(all.count("FX-INKONZISZTENCIA a fájlban: 400 vs 330"), 1);
    EXPECT_TRUE(all.contains("S2: ismeretlen egység \"m2\" → pc"));
    EXPECT_TRUE(all.contains("S2: negatív ráta — Rossz"));
    // F1 off by 1 (S1: 101 vs 100) is fine; more (S2: 201.5 vs -0.75) is told.
    EXPECT_FALSE(all.contains("S1: a fájl F1"));
    // The comparison uses the exact sums, but the message shows whole numbers: 201.5 appears as
    // 202 and -0.75 as -1.
    EXPECT_TRUE(all.contains("S2: a fájl F1 totálja (202) ≠ újraszámolt (-1)")) << all.toStdString();
    // This helper does read a blank as grouping, although the quantity cell above with the same
    // text fell back to its default.
    EXPECT_EQ(BudgetImportService::n("1 200"), 1200);
    EXPECT_EQ(BudgetImportService::n("abc"), 0);
    EXPECT_TRUE(BudgetImportService::isNum("2,5"));
    EXPECT_FALSE(BudgetImportService::isNum(""));
}

TEST_F(BudgetTest, TheImportCommitAppendsReplacesAndNotes) {
    const qint64 doc = draft("loc", true);
    // The commit has no document argument: location lines go into the document set here as the
    // active one.
    aktivLocDraft().set(doc);
    item(doc, "Régi", 1);
    BudgetImportService service(*client);
    const ImportParseResult a = BudgetImportService::parse("A.xlsx", exported({line("Egy", "Kert", "rental", 10, 3, "days")}));
    const ImportParseResult b = BudgetImportService::parse("B.xlsx", exported({line("Kettő", "Udvar", "rental", 5, 1, "days")}));
    runTask(service.commit({a}, false));
    runTask(service.commit({a}, false));
    // Appending does not look for duplicates: the same file committed twice gives two equal rows,
    // each 3 × 10 = 30. With the old row that makes three.
    EXPECT_EQ(count("budget_items", "draft_id = $1 and megnevezes = 'Egy' and osszeg = 30", {doc}), 2);
    EXPECT_EQ(count("budget_items", "draft_id = $1", {doc}), 3);
    runTask(service.commit({a, b}, true));
    // With replace, a later file of the same kind also replaces the rows of the one before it, so
    // only the line of B.xlsx is left. The note still names both files.
    EXPECT_EQ(sqlValue("select string_agg(megnevezes, ',') from public.budget_items where draft_id = $1", {doc}), "Kettő");
    // The note writes month and day without leading zeros, so 7 March 2026 would read 2026.3.7.
    const QDate today = QDate::currentDate();
    EXPECT_EQ(column("budget_versions", doc, "note"),
              QStringLiteral("importálva: A.xlsx, B.xlsx — %1.%2.%3.").arg(today.year()).arg(today.month()).arg(today.day()));

    // A refused insert with replace leaves the old rows (never none) and writes no note.
    sqlValue("update public.budget_versions set note = null where id = $1", {doc});
    // The constraint turns down the line named Egy and lets other names through. With "not valid"
    // the rows already stored are not checked when it is added.
    LocalBackend::shared().sql("alter table public.budget_items add constraint import_refused "
                               "check (megnevezes is distinct from 'Egy') not valid");
    EXPECT_ANY_THROW(runTask(service.commit({a}, true)));
    // Dropped before the checks, since the schema is shared and the constraint would otherwise
    // refuse that name in later tests.
    LocalBackend::shared().sql("alter table public.budget_items drop constraint import_refused");
    EXPECT_EQ(count("budget_items", "draft_id = $1 and megnevezes = 'Kettő'", {doc}), 1);
    EXPECT_EQ(column("budget_versions", doc, "note"), "<null>");

    // A module the team may not open is not written.
    Team t = teamValue(team);
    // A plain member whose only right is the security budget, so the location workbook belongs to
    // a module closed to them.
    t.szerep = QStringLiteral("member");
    t.jogok = QStringList{QStringLiteral("budget_secu")};
    currentTeam().set(t);
    EXPECT_FALSE(BudgetImportService::allowed(a));
    const int before = count("budget_items", "draft_id = $1", {doc});
    // A module without permission is skipped quietly: the call must return normally and leave the
    // row count alone. A missing project, checked last, is an error instead.
    runTask(service.commit({a}, false));
    EXPECT_EQ(count("budget_items", "draft_id = $1", {doc}), before);
    currentProject().set(std::nullopt);
    EXPECT_ANY_THROW(runTask(service.commit({a}, false)));
}

namespace {

// Builds a crew plan of 24 columns. The first row carries the phase labels, the fourth the
// headings and dates, and people and extras follow. Without phases the first row stays blank but
// present, so the headings keep their place.
QByteArray labourBook(bool withPhases) {
    QList<QList<XlsxValue>> rows;
    QList<XlsxValue> band(24), empty1(24), empty2(24), header(24);
    if (withPhases) {
        // A label sits over the column where its phase begins. The dated columns end at index 11,
        // so the two labels at 20 and 22 have no date to attach to.
        band[5] = QString("PREP");
        band[7] = QString("SHOOT 1");
        band[8] = QString("SHOOT 2");
        band[10] = QString("WRAP");
        band[11] = QString("SHOOT 3");
        band[20] = QString("KÉSŐ 1");
        band[22] = QString("KÉSŐ 2");
    }
    header[0] = QString("NAME");
    header[1] = QString("POSITION");
    // Dates are stored as spreadsheet serial numbers. Column 5 is 1 March 2026 and column 11 is 7
    // March.
    for (int c = 5; c <= 11; ++c) header[c] = qint64(XlsxWriter::dateSerial(QDate(2026, 3, c - 4)));
    QList<XlsxValue> crew(24), extra(24);
    crew[0] = QString("Kovács Péter");
    crew[1] = QString("Operatőr");
    // The daily rate is in D and the day marks start in F. The marks 1, 2, 1 and 0 cover a normal
    // day, a value above one and a zero.
    crew[3] = 40000.0;
    crew[5] = 1.0;
    crew[6] = 2.0;
    crew[7] = 1.0;
    crew[8] = 0.0;
    // Has a name in A, no position and an amount in C but no daily rate or day marks, which makes
    // it an extra and not a crew member.
    extra[0] = QString("Benzin");
    extra[2] = 50000.0;
    rows << band << empty1 << empty2 << header << crew << extra;
    return book({sheetOf("Labour", rows)});
}

}  // namespace

TEST(BudgetImport, TheLabourReader) {
    const ImportParseResult r = BudgetImportService::parse("L.xlsx", labourBook(true));
    ASSERT_EQ(r.kind, "team_plan");
    ASSERT_EQ(r.crew.size(), 1);
    EXPECT_EQ(r.crew.at(0).nev, "Kovács Péter");
    EXPECT_EQ(r.crew.at(0).napidij, 40000);
    // The zero under 4 March leaves no entry at all.
    EXPECT_EQ(r.crew.at(0).napszamok.keys(), (QStringList{"2026-03-01", "2026-03-02", "2026-03-03"}));
    // The sheet says 2 for this day, but a day counts at most once.
    EXPECT_EQ(r.crew.at(0).napszamok.value("2026-03-02"), 1.0);
    ASSERT_EQ(r.extras.size(), 1);
    EXPECT_EQ(r.extras.at(0).nev, "Benzin");  // named after A when B is empty
    EXPECT_EQ(r.extras.at(0).osszeg, 50000);
    // PREP 1–2; SHOOT 1 and SHOOT 2 a day apart make one phase of 3 days; WRAP keeps SHOOT 3 apart.
    ASSERT_EQ(r.phases.size(), 4);
    EXPECT_EQ(r.phases.at(0).tipus, "prep");
    EXPECT_EQ(r.phases.at(0).days, 2);
    EXPECT_EQ(r.phases.at(1).nev, "SHOOT 1");
    EXPECT_EQ(r.phases.at(1).start, "2026-03-03");
    // WRAP begins in the column of 6 March, so the merged phase covers 3, 4 and 5 March.
    EXPECT_EQ(r.phases.at(1).days, 3);
    EXPECT_EQ(r.phases.at(2).tipus, "wrap");
    EXPECT_EQ(r.phases.at(3).nev, "SHOOT 3");
    EXPECT_EQ(r.osszefoglalo(), "1 stábtag + 1 extra + 4 fázis");
    // Two labels past the last day column: one warning with their count.
    EXPECT_EQ(r.warnings, QStringList{"TEAM: 2 sáv a dátum nélküli részre esik — a sablon hosszabb ütemtervre "
                                      "volt felhúzva, ez a rész kimarad."});
    // Names are compared without regard to case, accents, extra blanks or the order of family and
    // given name.
    EXPECT_EQ(BudgetImportService::normName("  Kovács   Péter "), BudgetImportService::normName("peter kovacs"));
}

TEST_F(BudgetTest, TheLabourCommitMatchesPeopleAndKeepsPhasesWithoutAny) {
    // The profile has the name in another order and without accents, so the link to the user below
    // depends on the normalised comparison.
    sqlValue("update public.profiles set teljes_nev = 'peter kovacs' where id = $1", {userId});
    const qint64 doc = draft("team", true);
    aktivTeamDraft().set(doc);
    sqlValue("insert into public.budget_team (project_id, draft_id, nev) values ($1, $2, 'Régi')", {project, doc});
    BudgetImportService service(*client);
    runTask(service.commit({BudgetImportService::parse("L.xlsx", labourBook(true))}, true));
    EXPECT_EQ(count("budget_team", "draft_id = $1 and nev = 'Régi'", {doc}), 0);
    const qint64 member = sqlId("select id from public.budget_team where draft_id = $1 and nev = 'Kovács Péter'", {doc});
    // The crew row is linked to the matching profile, but it keeps the name as the workbook spells
    // it.
    EXPECT_EQ(column("budget_team", member, "user_id"), userId);
    EXPECT_EQ(column("budget_team", member, "napok"), "3");
    // Three counted days × 40000 = 120000. The day marked 2 adds one day, not two.
    EXPECT_EQ(column("budget_team", member, "osszeg"), "120000");
    // An extra is stored in the crew table too, with its name as the position and its amount as a
    // flat sum.
    EXPECT_EQ(count("budget_team", "draft_id = $1 and pozicio = 'Benzin' and atalany = 50000", {doc}), 1);
    EXPECT_EQ(count("budget_phases", "draft_id = $1", {doc}), 4);
    // A workbook without phase labels still replaces the crew, here one person and one extra, but
    // leaves the four stored phases alone.
    runTask(service.commit({BudgetImportService::parse("L2.xlsx", labourBook(false))}, true));
    EXPECT_EQ(count("budget_phases", "draft_id = $1", {doc}), 4);
    EXPECT_EQ(count("budget_team", "draft_id = $1", {doc}), 2);
}

namespace {

// Builds the three sheets that mark a security workbook: rates at fixed cells of TOPSHEET, places
// in LOCATIONS, and guard shifts per day in BUDGET.
QByteArray securityBook(bool withRates) {
    QList<QList<XlsxValue>> top(15, QList<XlsxValue>(6));
    if (withRates) {
        // Indexes count from zero, so this is B12, the guard fee. The shift hours are in E12 and
        // the weekly administration fee in B15.
        top[11][1] = 4000.0;
        top[11][4] = 10.0;
        top[14][1] = 5000.0;
        top[14][4] = 0.0;
    }
    // The exchange rate is in E14 and is written whether or not the other rates are.
    top[13][4] = 390.0;
    QList<QList<XlsxValue>> locs;
    locs << QList<XlsxValue>{QString("SCENE"), QString(), QString(), QString(), QString("SHOOT START"),
                             QString("PREP DAYS"), QString("SHOOT DAYS"), QString("WRAP DAYS"), QString("BASE")};
    // Each place starts on 2 March with one wrap day. What varies is the prep and shoot values and
    // the text in the base column, since those are what the reader has to interpret.
    const auto place = [](const QString &n, const XlsxValue &prep, const XlsxValue &shoot, const QString &base) {
        return QList<XlsxValue>{n, {}, {}, {}, qint64(XlsxWriter::dateSerial(QDate(2026, 3, 2))), prep, shoot, 1.0, base};
    };
    locs << place("Kapu", 400.0, QString("2,6"), "igen") << place("Udvar", -2.0, 2.0, "Yes")
         << place("Pince", 1.0, 1.0, "x") << place("Tető", 1.0, 1.0, "0") << place("Kert", 1.0, 1.0, "no")
         << place("Garázs", 1.0, 1.0, "Parkoló");
    // Row 0 holds the headings, so index 4 is the fourth place.
    locs[4][4] = QString();  // Tető has no start
    QList<QList<XlsxValue>> budget;
    QList<XlsxValue> head(10);
    head[4] = QString("GUARD TYPE");
    head[6] = QString("SHIFTS");
    // The dated columns begin after SHIFTS; the number below a date is the count of guards for
    // that day.
    head[7] = qint64(XlsxWriter::dateSerial(QDate(2026, 3, 2)));
    head[8] = qint64(XlsxWriter::dateSerial(QDate(2026, 3, 3)));
    budget << head;
    QList<XlsxValue> day(10), night(10);
    day[0] = QString("Kapu");
    day[4] = QString("Day guard");
    day[7] = 2.0;
    night[4] = QString("Night guard (12h)");  // the place carries down
    night[8] = 1.0;
    budget << day << night;
    return book({sheetOf("TOPSHEET", top), sheetOf("BUDGET", budget), sheetOf("LOCATIONS", locs)});
}

}  // namespace

TEST(BudgetImport, TheSecurityReader) {
    const ImportParseResult r = BudgetImportService::parse("S.xlsx", securityBook(true));
    ASSERT_EQ(r.kind, "security");
    EXPECT_EQ(r.guardFee, 4000);
    EXPECT_EQ(r.shiftHours, 10);
    EXPECT_EQ(r.adminHeti, 5000);
    EXPECT_EQ(r.permissionFee, std::nullopt);
    EXPECT_EQ(r.fxRates, QList<double>{390});
    // Stops the test here if a place is missing, as the loop below reads six entries by index.
    ASSERT_EQ(r.secLocs.size(), 6);
    EXPECT_EQ(r.osszefoglalo(), "6 secu-helyszín");
    const ImportedSecLoc &kapu = r.secLocs.at(0);
    EXPECT_EQ(kapu.shootStart, "2026-03-02");
    EXPECT_EQ(kapu.prepDays, 0);   // 400 is no day count
    // The comma is read as a decimal point and 2.6 is rounded to whole days.
    EXPECT_EQ(kapu.shootDays, 3);  // "2,6"
    EXPECT_EQ(r.secLocs.at(1).prepDays, 0);  // −2
    EXPECT_EQ(r.secLocs.at(3).shootStart, std::nullopt);
    struct Base {
        bool has;
        std::optional<QString> name;
    };
    // In the order of the places: "igen", "Yes" and "x" mean a base without a name, "0" and "no"
    // mean none, and other text such as "Parkoló" means a base of that name.
    const Base bases[] = {{true, std::nullopt}, {true, std::nullopt}, {true, std::nullopt},
                          {false, std::nullopt}, {false, std::nullopt}, {true, QString("Parkoló")}};  // as written
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.secLocs.at(i).hasBase, bases[i].has);
        EXPECT_EQ(r.secLocs.at(i).baseNev, bases[i].name);
    }
    ASSERT_EQ(kapu.lines.size(), 2);
    EXPECT_EQ(kapu.lines.at(0).type, "day");
    // Only the day with a number gets an entry; the blank cell under 3 March leaves no zero
    // behind.
    EXPECT_EQ(kapu.lines.at(0).days, (QMap<QString, double>{{"2026-03-02", 2}}));
    EXPECT_EQ(kapu.lines.at(1).type, "night");
    EXPECT_EQ(kapu.lines.at(1).days, (QMap<QString, double>{{"2026-03-03", 1}}));
}

TEST_F(BudgetTest, TheSecurityCommitWritesPlacesLinesAndKeepsRatesItLacks) {
    const qint64 doc = draft("secu", true);
    aktivSecuDraft().set(doc);
    // The stored rates differ from the workbook's 4000 and 10, so an update is visible. The
    // permission fee of 777 has no counterpart in the workbook.
    sqlValue("insert into public.security_params (project_id, draft_id, guard_fee, shift_hours, permission_fee) "
             "values ($1, $2, 3000, 12, 777)", {project, doc});
    const qint64 old = sqlId("insert into public.security_locations (project_id, draft_id, nev) values ($1, $2, 'Régi') "
                             "returning id", {project, doc});
    BudgetImportService service(*client);
    runTask(service.commit({BudgetImportService::parse("S.xlsx", securityBook(true))}, true));
    // Looked up by id, so this shows that the old row itself is gone and not merely renamed.
    EXPECT_EQ(count("security_locations", "id = $1", {old}), 0);
    EXPECT_EQ(count("security_locations", "draft_id = $1", {doc}), 6);
    const qint64 kapu = sqlId("select id from public.security_locations where draft_id = $1 and nev = 'Kapu'", {doc});
    EXPECT_EQ(column("security_locations", kapu, "shoot_days"), "3");
    EXPECT_EQ(column("security_locations", kapu, "shoot_start"), "2026-03-02");
    // A place without a start in the workbook gets none, and its base name stays as written.
    EXPECT_EQ(sqlValue("select coalesce(shoot_start::text, '<none>') from public.security_locations "
                       "where draft_id = $1 and nev = 'Tető'", {doc}),
              "<none>");
    EXPECT_EQ(sqlValue("select base_nev from public.security_locations where draft_id = $1 and nev = 'Garázs'", {doc}),
              "Parkoló");
    // The price of a shift is the guard fee × the shift hours, 4000 × 10 = 40000. The "12h" in the
    // night guard's title does not change it.
    EXPECT_EQ(sqlValue("select string_agg(guard_type || ':' || muszakdij, ',' order by id) from public.security_lines "
                       "where sec_location_id = $1", {kapu}),
              "day:40000,night:40000");
    // The rates the workbook lacks keep the project's.
    EXPECT_EQ(sqlValue("select guard_fee || '/' || shift_hours || '/' || permission_fee from public.security_params "
                       "where draft_id = $1", {doc}),
              "4000/10/777");
    EXPECT_NE(column("budget_versions", doc, "note"), "<null>");
}
