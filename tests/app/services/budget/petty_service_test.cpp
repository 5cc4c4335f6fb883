// The petty cash service against the local backend: the header, the order of advances and
// handovers, transfers, receipt writes, the crew name, the offline paths, and the row security
// that keeps a restricted member to their own movements.
#include <QJsonArray>
#include <gtest/gtest.h>

#include "models/budget_format_error.h"
#include "petty_fixture.h"
#include "services/budget/petty_service.h"
#include "services/session/project_context.h"

using namespace petty_test;

namespace {

// Keeps the order of the list, so comparing the result with a literal id list checks the sorting
// as well as which rows came back.
QList<qint64> ids(const QList<PettyAdvance> &list) {
    QList<qint64> out;
    for (const PettyAdvance &a : list) out << a.id;
    return out;
}
QList<qint64> ids(const QList<PettyHandover> &list) {
    QList<qint64> out;
    for (const PettyHandover &h : list) out << h.id;
    return out;
}

}  // namespace

// Each save fills a single optional field and leaves the others unset. The closing read therefore
// shows whether a later save wiped what an earlier one stored.
TEST_F(PettyTest, HeaderDefaultsWithoutProjectAndSavesOneFieldAtATime) {
    PettyService service(*client);
    // The service is built before the project is cleared and reused after it is set again, so it
    // has to look up the current project on each call, not keep the one it was built with.
    currentProject().set(std::nullopt);
    // Without a project nothing is asked: the answer comes with the backend down too.
    LocalBackend::shared().stop();
    EXPECT_EQ(runTask(service.fetchHeader()), PettyHeader{});
    runTask(service.saveHeader({.nev = QStringLiteral("Anna")}));  // nothing happens
    // The backend has to be up again before a project is set, because from then on a read really
    // asks it.
    LocalBackend::shared().start();
    currentProject().set(projectValue(project));
    // A project that has no header row yet reads as the default header, the same answer as having
    // no project.
    EXPECT_EQ(runTask(service.fetchHeader()), PettyHeader{});

    // The stored name and approver come back without the surrounding blanks, while the spaces
    // inside them stay.
    runTask(service.saveHeader({.nev = QStringLiteral("  Nagy Péter ")}));
    runTask(service.saveHeader({.sorszam = 4}));
    runTask(service.saveHeader({.datum = QDate(2027, 4, 16)}));
    runTask(service.saveHeader({.athozat = 2500.5}));
    runTask(service.saveHeader({.jovahagyo = QStringLiteral(" Kovács Judit ")}));
    const PettyHeader h = runTask(service.fetchHeader());
    EXPECT_EQ(h.nev, "Nagy Péter");
    EXPECT_EQ(h.sorszam, 4);
    EXPECT_EQ(h.datum, QDate(2027, 4, 16));
    EXPECT_EQ(h.athozat, 2500.5);
    EXPECT_EQ(h.jovahagyo, "Kovács Judit");
    // Five saves must end in one row per project: the first creates it and the rest change it. A
    // plain insert on each save would leave five.
    EXPECT_EQ(count("petty_header", "project_id = $1", {project}), 1);
}

// Both lists are seeded with ties and missing values, so that the first sort key and the fallback
// on newest first are each exercised.
TEST_F(PettyTest, AdvancesByPositionThenNewestAndHandoversByDateThenNewest) {
    const qint64 a1 = advance("a1", 100);
    const qint64 a2 = advance("a2", 200, 5);
    const qint64 a3 = advance("a3", 300);
    const qint64 a4 = advance("a4", 400, 9, "2027-04-02");
    PettyService service(*client);
    const QList<PettyAdvance> advances = runTask(service.fetchAdvances());
    // Higher positions come first, so a4 (9) precedes a2 (5). The two without a position follow,
    // newest first, which puts a3 before a1 although a1 was inserted earlier.
    EXPECT_EQ(ids(advances), (QList<qint64>{a4, a2, a3, a1}));
    EXPECT_EQ(advances.first().mikor, QDate(2027, 4, 2));
    EXPECT_EQ(advances.first().osszeg, 400);

    const qint64 h1 = handover("", "Anna", 10, "2027-04-12");
    const qint64 h2 = handover("", "Béla", 20);
    const qint64 h3 = handover("Anna", "", 30, "2027-04-11");
    const qint64 h4 = handover("Produkció", "Anna", 40, "2027-04-12");
    // Dates run upwards here, unlike the positions above: h3 is from the 11th. h4 and h1 share the
    // 12th, so the newer h4 leads, and the undated h2 goes last.
    EXPECT_EQ(ids(runTask(service.fetchHandovers())), (QList<qint64>{h3, h4, h1, h2}));
}

// Checks which table a transfer lands in and how the note is used: as the source of an advance, or
// as the remark on a handover.
TEST_F(PettyTest, TransferIsAnAdvanceOnlyFromTheProductionToTheCashHolder) {
    struct Case {
        const char *kitol, *kinek, *note;
        const char *table, *expect;  // the row written, as "column=value|…"
    };
    // An empty `kinek` stands for the cash holder, and "__prod" for the production. Only that pair
    // gives an advance, whose source is the trimmed note, or "Produkció" when the note is blank.
    // With a named receiver "__prod" is stored as "Produkció" in a handover, and money from Béla
    // to the cash holder is a handover with an empty person.
    const Case cases[] = {
        {"__prod", "", "  Gyártásvezető ", "petty_advances", "Gyártásvezető|2027-04-10|1500"},
        {"__prod", "", "  ", "petty_advances", "Produkció|2027-04-10|1500"},
        {"__prod", "Anna", "taxi", "petty_handovers", "Produkció|Anna|2027-04-10|1500|taxi"},
        {" Béla ", "", "", "petty_handovers", "Béla||2027-04-10|1500|"},
    };
    PettyService service(*client);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kitol + std::string(" -> ") + c.kinek);
        // Both tables are emptied for each case. Otherwise rows of earlier cases would join the
        // aggregated text and break the total of one checked at the end.
        sqlValue("delete from public.petty_advances where project_id = $1", {project});
        sqlValue("delete from public.petty_handovers where project_id = $1", {project});
        // The receiver comes before the giver in this call, the reverse of the fixture's
        // `handover`. Both are strings, so swapping them compiles and records the money in the
        // wrong direction.
        runTask(service.transfer(QDate(2027, 4, 10), QString::fromUtf8(c.kinek),
                                 QString::fromUtf8(c.kitol), QString::fromUtf8(c.note), 1500));
        // In SQL, joining with || gives null as soon as one part is null, so a match also proves
        // that an empty person or note is stored as an empty string and not as null.
        const QString columns = QString::fromUtf8(c.table) == "petty_advances"
                                    ? "honnan || '|' || mikor || '|' || osszeg"
                                    : "kitol || '|' || szemely || '|' || datum || '|' || osszeg "
                                      "|| '|' || megjegyzes";
        EXPECT_EQ(sqlValue(QStringLiteral("select string_agg(%1, ';') from public.%2 where "
                                          "project_id = $1")
                               .arg(columns, QString::fromUtf8(c.table)),
                           {project}),
                  QString::fromUtf8(c.expect));
        // Adding up both tables proves that the transfer wrote its row once and left nothing in
        // the other table.
        EXPECT_EQ(count("petty_advances", "project_id = $1", {project}) +
                      count("petty_handovers", "project_id = $1", {project}),
                  1);
    }
}

// Covers the three states of the draft selection: none set, both set, and only the active one set.
TEST_F(PettyTest, QuickItemGoesToTheMainDraftWithoutBlankSellerOrPerson) {
    const qint64 main = draft(QStringLiteral("loc"), true);
    const qint64 other = draft(QStringLiteral("loc"));
    PettyService service(*client);
    // No draft has been selected at this point, so the item is stored with a null draft, shown as
    // "-" in the expected text.
    runTask(service.addQuickItem(QDate(2027, 4, 11), "  ", " Kávé ", " ", 1200));
    aktivLocDraft().set(other);
    foLocDraft().set(main);
    // With both drafts set, the one in `foLocDraft` wins, so this item belongs to `main` and not
    // to `other`.
    runTask(service.addQuickItem(QDate(2027, 4, 12), " OBI ", "Szalag", " Anna ", 800));
    foLocDraft().set(std::nullopt);
    // Once `foLocDraft` is cleared the item falls back to the active draft, `other`.
    runTask(service.addQuickItem(QDate(2027, 4, 13), "", "Taxi", "", 500));
    // The coalesce calls make nulls visible. Without them one null would turn the whole row's text
    // into null, and string_agg would silently skip the row. Blank sellers and persons are
    // expected as null, not as empty text. Each item has quantity 1 and factor 1, so its unit
    // price equals its amount, and the spent flag stays null until someone sets it.
    EXPECT_EQ(sqlValue("select string_agg(megnevezes || ':' || coalesce(draft_id::text, '-') || ':' "
                       "|| coalesce(petty_elado, '<null>') || ':' || coalesce(petty_szemely, "
                       "'<null>') || ':' || petty_datum || ':' || osszeg || ':' || egysegar || ':' "
                       "|| mennyiseg || egyseg || szorzo || kategoria || deviza || petty || ':' || "
                       "coalesce(petty_elkoltve::text, '<null>'), ';' order by id) from "
                       "public.budget_items where project_id = $1",
                       {project}),
              QStringLiteral("Kávé:-:<null>:<null>:2027-04-11:1200:1200:1pc1otherHUFtrue:<null>;"
                             "Szalag:%1:OBI:Anna:2027-04-12:800:800:1pc1otherHUFtrue:<null>;"
                             "Taxi:%2:<null>:<null>:2027-04-13:500:500:1pc1otherHUFtrue:<null>")
                  .arg(main)
                  .arg(other));
}

TEST_F(PettyTest, ItemWritesSetOnlyWhatIsGiven) {
    const qint64 d = draft(QStringLiteral("loc"), true);
    // The net amount starts at 787 so that clearing it is a visible change. An empty column would
    // pass the next check even if nothing were written.
    const qint64 id = receipt(d, "Kávé", 1000, "petty_netto = 787, mennyiseg = 0, szorzo = 2");
    PettyService service(*client);
    // The clearing flag beats a value given in the same call: the column becomes null, not 5.
    runTask(service.updateItemFields(id, {.netto = 5, .nettoTorles = true}));
    EXPECT_EQ(column("budget_items", id, "petty_netto"), "<null>");
    // Passing false for `elkoltve` is a value to write, different from leaving the field out.
    runTask(service.updateItemFields(id, {.elado = QStringLiteral(" OBI "),
                                          .szamlaszam = QStringLiteral(" A-1 "),
                                          .szemely = QStringLiteral(" Anna "),
                                          .megnevezes = QStringLiteral(" Kávé 2 "),
                                          .datum = QDate(2027, 4, 3),
                                          .netto = 800,
                                          .elkoltve = false}));
    // concat_ws prints a boolean as f and leaves nulls out altogether, so a field that was not
    // written would shorten the text and fail the comparison.
    EXPECT_EQ(sqlValue("select concat_ws('|', petty_elado, petty_szamlaszam, petty_szemely, "
                       "megnevezes, petty_datum, petty_netto, petty_elkoltve) from "
                       "public.budget_items where id = $1",
                       {id}),
              "OBI|A-1|Anna|Kávé 2|2027-04-03|800|f");
    // Nothing to set sends nothing: it ends with the backend down.
    LocalBackend::shared().stop();
    runTask(service.updateItemFields(id, {}));
    LocalBackend::shared().start();

    struct Case {
        double brutto, mennyiseg, szorzo, egysegar;
    };
    // The unit price is the gross amount divided by quantity times factor, with a zero counted as
    // 1: 1000 / (1 * 2) = 500, 1000 / (1 * 1) = 1000 and 1500 / (2 * 3) = 250. Without that rule
    // the first two cases would divide by zero.
    for (const Case &c : {Case{1000, 0, 2, 500}, Case{1000, 0, 0, 1000}, Case{1500, 2, 3, 250}}) {
        runTask(service.setBrutto(id, c.brutto, c.mennyiseg, c.szorzo));
        // QString::number keeps six significant digits by default and switches to exponents for
        // larger values, so a case of a million or more would need another way to format the
        // expected text.
        EXPECT_EQ(column("budget_items", id, "osszeg"), QString::number(c.brutto));
        EXPECT_EQ(column("budget_items", id, "egysegar"), QString::number(c.egysegar));
    }

    const qint64 second = receipt(d, "Taxi", 500);
    // Position 0 is a real position and must be stored as such, not taken for a missing one.
    runTask(service.setSorrend({{id, 10}, {second, 0}}));
    EXPECT_EQ(column("budget_items", id, "petty_sorrend"), "10");
    EXPECT_EQ(column("budget_items", second, "petty_sorrend"), "0");
    // Removing a receipt from the petty cash clears its flag. The budget item itself has to
    // survive, which the count below confirms.
    runTask(service.removeFromPetty(second));
    EXPECT_EQ(column("budget_items", second, "petty"), "false");
    EXPECT_EQ(count("budget_items", "id = $1", {second}), 1);
}

// No crew row, a blank name and an unreachable backend all give the same empty answer, so a caller
// can't tell them apart.
TEST_F(PettyTest, MyNameIsTheTrimmedCrewNameOrNone) {
    PettyService service(*client);
    EXPECT_EQ(runTask(service.myName()), std::nullopt);
    // The row is tied to the signed-in user by `user_id`. Its name is blanks only, which must
    // count as having no name.
    const qint64 row = sqlId("insert into public.budget_team (project_id, nev, user_id) values "
                             "($1, '   ', $2::uuid) returning id",
                             {project, userId});
    EXPECT_EQ(runTask(service.myName()), std::nullopt);
    sqlValue("update public.budget_team set nev = ' Tóth Réka ' where id = $1", {row});
    EXPECT_EQ(runTask(service.myName()), QStringLiteral("Tóth Réka"));
    LocalBackend::shared().stop();
    // The name was read successfully just before, yet it is not served from a cache, unlike the
    // ledger reads. The failure is turned into an empty answer instead of an exception.
    EXPECT_EQ(runTask(service.myName()), std::nullopt);
    LocalBackend::shared().start();
}

// The online reads have to come first, since they fill the cache that the offline reads are
// answered from.
TEST_F(PettyTest, OfflineReadsAnswerFromTheCacheAndWritesFail) {
    advance("Gyártásvezető", 300000);
    handover("", "Anna", 4000);
    PettyService service(*client);
    runTask(service.saveHeader({.nev = QStringLiteral("Nagy Péter")}));
    runTask(service.fetchHeader());
    runTask(service.fetchAdvances());
    runTask(service.fetchHandovers());
    // Waits for pending cache work to finish. Without it the offline reads could run before the
    // data had been stored.
    LocalDataCache::instance().waitForIdle();
    // The project id is part of the key, so one project's cached advances are not served for
    // another.
    EXPECT_EQ(PettyService::advancesKey(), "petty_advances_" + project);

    LocalBackend::shared().stop();
    EXPECT_EQ(runTask(service.fetchHeader()).nev, "Nagy Péter");
    EXPECT_EQ(runTask(service.fetchAdvances()).size(), 1);
    EXPECT_EQ(runTask(service.fetchHandovers()).first().szemely, "Anna");
    // Writes must throw while the backend is down, so that the caller learns that nothing was
    // recorded.
    EXPECT_ANY_THROW(runTask(service.addAdvance()));
    EXPECT_ANY_THROW(runTask(service.transfer(QDate(2027, 4, 1), "", "__prod", "", 10)));
    EXPECT_ANY_THROW(runTask(service.saveHeader({.sorszam = 2})));
    // Nothing was cached for another project: its read fails.
    currentProject().set(projectValue(LocalBackend::shared().createProject(team, "Másik")));
    EXPECT_ANY_THROW(runTask(service.fetchAdvances()));
    LocalBackend::shared().start();
}

TEST_F(PettyTest, ABadRowFailsTheWholeRead) {
    // The first row is valid and the second has text where a number belongs. The whole list must
    // be refused, because dropping the bad row would quietly give a wrong total.
    const QJsonArray rows{QJsonObject{{"id", 1}, {"osszeg", 5}},
                          QJsonObject{{"id", 2}, {"osszeg", "sok"}}};
    EXPECT_THROW(PettyAdvance::listFromRows(rows), BudgetFormatError);
    // An id has to be a JSON number, and even text made of digits is refused.
    EXPECT_THROW(PettyHandover::fromMap(QJsonObject{{"id", "3"}}), BudgetFormatError);
    // The other fields are more lenient than the id: a null text reads as empty, a number in a
    // text field becomes its digits, and a null amount counts as 0.
    const PettyHandover h = PettyHandover::fromMap(
        QJsonObject{{"id", 4}, {"szemely", QJsonValue()}, {"kitol", 12}, {"datum", "2027-04-05"},
                    {"osszeg", QJsonValue()}});
    EXPECT_EQ(h.szemely, "");
    EXPECT_EQ(h.kitol, "12");
    EXPECT_EQ(h.datum, QDate(2027, 4, 5));
    EXPECT_EQ(h.osszeg, 0);
    // A null serial number falls back to 1, not to 0 as a null amount does.
    EXPECT_EQ(PettyHeader::fromMap(QJsonObject{{"sorszam", QJsonValue()}}).sorszam, 1);
    // Month and day are padded to two digits, the form in which the dates are exchanged with the
    // database.
    EXPECT_EQ(petty_fields::dateText(QDate(2026, 3, 7)), "2026-03-07");
}

TEST_F(PettyTest, RowSecurityKeepsOtherTeamsOutAndRestrictedMembersToTheirOwnMovements) {
    auto &lb = LocalBackend::shared();
    runTask(PettyService(*client).saveHeader({.nev = QStringLiteral("Nagy Péter")}));
    const qint64 adv = advance("Gyártásvezető", 300000);
    // The name is stored with blanks around it on purpose: the restricted member must still see
    // this row, so the match has to ignore them.
    const qint64 toReka = handover("", " Tóth Réka ", 4000);
    const qint64 fromReka = handover("Tóth Réka", "Anna", 1000);
    // Neither side of this handover is Réka, so it must be missing from her list below.
    const qint64 others = handover("", "Anna", 2000);

    // A member of another team sees nothing.
    const QString strangerMail = lb.uniqueEmail(QStringLiteral("stranger"));
    const QString stranger = lb.createUser(strangerMail, password);
    lb.createTeam(QStringLiteral("Másik csapat"), stranger);
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    auto outsider = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
    runTask(outsider->initialize());
    runTask(outsider->auth().signInWithPassword(strangerMail, password));
    // Queries the tables directly instead of through the service, so the empty answers come from
    // the row rules and not from filtering in the service.
    for (const char *table : {"petty_header", "petty_advances", "petty_handovers"})
        EXPECT_TRUE(runTask(outsider->from(table).select("project_id").rows()).isEmpty()) << table;

    // A member without the budget right: own movements only, nothing changed or deleted.
    auto reka = member(QStringList{"pool", "budget_petty"}, QStringLiteral("Tóth Réka"));
    PettyService restricted(*reka);
    EXPECT_EQ(runTask(restricted.myName()), QStringLiteral("Tóth Réka"));
    // A header hidden by the row rules is not an error for the reader: it looks like a project
    // without one and gives the defaults.
    EXPECT_EQ(runTask(restricted.fetchHeader()), PettyHeader{});
    EXPECT_TRUE(runTask(restricted.fetchAdvances()).isEmpty());
    // One row names her as receiver and the other as giver, and either is enough. Neither has a
    // date, so the newer one comes first.
    EXPECT_EQ(ids(runTask(restricted.fetchHandovers())), (QList<qint64>{fromReka, toReka}));
    // Row security makes a forbidden delete or update match no rows instead of raising an error,
    // so the refusal shows in the empty list of returned rows.
    EXPECT_TRUE(runTask(reka->from("petty_handovers").deleteRows().eq("id", toReka).select("id").rows())
                    .isEmpty());
    EXPECT_TRUE(runTask(reka->from("petty_advances").deleteRows().eq("id", adv).select("id").rows())
                    .isEmpty());
    EXPECT_TRUE(runTask(reka->from("petty_handovers")
                            .update(QJsonObject{{"osszeg", 1}})
                            .eq("id", toReka)
                            .select("id")
                            .rows())
                    .isEmpty());
    // Counted through the fixture's own SQL helper, because to the restricted client a hidden row
    // and a deleted one look the same.
    EXPECT_EQ(count("petty_handovers", "id in ($1, $2, $3)", {toReka, fromReka, others}), 3);
    EXPECT_EQ(count("petty_advances", "id = $1", {adv}), 1);
    EXPECT_EQ(sqlValue("select osszeg from public.petty_handovers where id = $1", {toReka}), "4000");
    // They may hand on money of their own, never record it for someone else.
    runTask(restricted.transfer(QDate(2027, 4, 9), "Anna", "Tóth Réka", "", 500));
    // Here she would record money coming to her from the cash holder. Being the receiver lets her
    // see such a row but not create it.
    EXPECT_ANY_THROW(runTask(restricted.transfer(QDate(2027, 4, 9), "Tóth Réka", "", "", 500)));
    EXPECT_ANY_THROW(runTask(restricted.transfer(QDate(2027, 4, 9), "", "__prod", "", 500)));
    EXPECT_ANY_THROW(runTask(restricted.saveHeader({.nev = QStringLiteral("Tóth Réka")})));

    // A member with the budget right, and one without a rights list, see the whole ledger.
    for (const std::optional<QStringList> &rights :
         {std::optional<QStringList>(QStringList{"budget"}), std::optional<QStringList>()}) {
        // No crew name is given, so what this member sees follows from the rights alone and not
        // from being named in a movement.
        auto full = member(rights, std::nullopt);
        PettyService s(*full);
        EXPECT_EQ(runTask(s.fetchAdvances()).size(), 1);
        // Three seeded handovers plus the one Réka was allowed to record make four, so her refused
        // transfers left no rows behind.
        EXPECT_EQ(runTask(s.fetchHandovers()).size(), 4);
        EXPECT_EQ(runTask(s.fetchHeader()).nev, "Nagy Péter");
    }
}
