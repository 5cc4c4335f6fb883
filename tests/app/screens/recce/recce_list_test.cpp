// The recce list against the local backend: the views, the cards, the card actions with their
// dialogs, the new recce dialog and what it creates, the reloads.
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

#include "recce_screen_fixture.h"
#include "screens/recce/recce_list.h"
#include "services/ai/ai_events.h"
#include "services/recce/recce_service.h"
#include "support/event_markers.h"
#include "support/png.h"

using namespace recce_screen_test;
using testing_support::spinPosted;

namespace {

// Drives the recce list widget with requests to a local backend and checks both what the widget
// shows and what the database rows hold. A test builds the list with makeList, waits until its
// view leaves "loading", and then reads cards or recces. Card actions and the new recce dialog run
// as coroutine tasks: the task is started, its dialog is found by object name, filled and clicked,
// and the task is then run to its end. The open callback collects ids in opened, which
// NewRecceTest uses to learn the id of what a dialog created.
class RecceListTest : public RecceScreenTest {
protected:
    std::unique_ptr<RecceList> makeList() {
        auto list = std::make_unique<RecceList>(*client, [this](qint64 id) { opened << id; });
        list->resize(720, 520);
        list->show();
        return list;
    }
    // True for "error" and "empty" as well as "list", so callers that need certain rows test those
    // too.
    static bool settled(RecceList &list) { return list.view() != QLatin1String("loading"); }
    static QStringList labels(RecceList &list, const QString &name) {
        QStringList out;
        for (QLabel *l : list.findChildren<QLabel *>(name)) out << l->text();
        return out;
    }
    static QList<qint64> ids(const RecceList &list) {
        QList<qint64> out;
        for (const Recce &r : list.recces()) out << r.id;
        return out;
    }
    // An unknown id gives a default Recce, so a lookup before the rows are loaded yields blank
    // values, not a failure. Tests therefore wait for the list first.
    static Recce byId(const RecceList &list, qint64 id) {
        for (const Recce &r : list.recces())
            if (r.id == id) return r;
        return {};
    }
    QList<qint64> opened;
};

TEST_F(RecceListTest, NoTeamShowsTheEmptyTextWithoutAnyRequest) {
    currentTeam().set(std::nullopt);
    // The log is made before the list, so a request sent while the widget is being built would be
    // counted too.
    RequestLog log(*client);
    auto list = makeList();
    EXPECT_EQ(list->view(), "empty");
    ASSERT_TRUE(spinPosted());
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(", ").toStdString();
}

TEST_F(RecceListTest, CardsTitlesSubtitlesAndTheDeleteQuestion) {
    const qint64 bare = recce(QStringLiteral(""), {}, {}, "2026-01-01 09:00");
    const qint64 full = recce("Malmok", "2024-05-03", "Tavasz");
    // Gives the recce a child row, so the delete below can be seen to reach recce_stops as well.
    stop(bare, 1);
    auto list = makeList();
    ASSERT_TRUE(spinUntil([&] { return list->view() == "list"; }));
    EXPECT_EQ(labels(*list, "recceTitle"), (QStringList{"Malmok", "—"}));
    // Month and day lose their leading zeros, so 2024-05-03 shows as 2024.5.3. With neither date
    // nor project name the subtitle is empty, without a lone separator.
    EXPECT_EQ(labels(*list, "recceSubtitle"), (QStringList{"2024.5.3  ·  Tavasz", ""}));
    auto *menuButton = list->findChildren<QToolButton *>("recceMenu").value(0);
    ASSERT_NE(menuButton, nullptr);
    EXPECT_EQ(menuButton->toolTip(), "Actions");  // "Műveletek" through the table
    QStringList entries;
    for (QAction *a : menuButton->menu()->actions())
        entries << (a->isSeparator() ? QStringLiteral("|") : a->data().toString());
    EXPECT_EQ(entries, (QStringList{"ren", "dup", "|", "del"}));

    // No, then a closed dialog, then yes: only the yes deletes, and the stops go with it.
    for (const QString &answer : {QStringLiteral("cancelButton"), QStringLiteral("close"),
                                  QStringLiteral("deleteButton")}) {
        // The task runs up to its dialog and waits there. It must be kept in a variable and handed
        // to runTask after the dialog is answered, or the wait would have nothing to end it.
        QCoro::Task<> task = list->recceAkcio(byId(*list, bare), "del");
        QDialog *dialog = waitDialog("deleteRecceDialog");
        ASSERT_NE(dialog, nullptr);
        // The recce has an empty name, so the question falls back to the word "recce".
        EXPECT_EQ(dialog->findChild<QLabel *>("title")->text(), "Törlöd: recce?");
        if (answer == "close")
            dialog->reject();
        else
            click(dialog, answer);
        runTask(std::move(task));
        if (answer != "deleteButton") {
            EXPECT_EQ(count("recces", "id = $1", {bare}), 1);
            // The next round looks the recce up in the list again, so a reload still running has
            // to finish first.
            spinUntil([&] { return settled(*list); });
        }
    }
    EXPECT_EQ(count("recces", "id = $1", {bare}), 0);
    EXPECT_EQ(count("recce_stops", "recce_id = $1", {bare}), 0);
    // settled alone could be true before the reload starts; the expected ids prove that the rows
    // are the new ones.
    ASSERT_TRUE(spinUntil([&] { return settled(*list) && ids(*list) == QList<qint64>{full}; }));
}

TEST_F(RecceListTest, RenameWritesOnlyATrimmedNonBlankName) {
    const qint64 r = recce("Régi", "2024-05-03");
    auto list = makeList();
    ASSERT_TRUE(spinUntil([&] { return list->view() == "list"; }));
    RequestLog log(*client);
    struct Case {
        QString typed;
        QString button;
        QString stored;
    };
    // Spaces alone trim to nothing and leave "Régi" in place, a cancelled "Más" is dropped, and "
    // Új név " is stored without its outer spaces.
    const QList<Case> cases{{"   ", "saveButton", "Régi"},
                            {"Más", "cancelButton", "Régi"},
                            {"  Új név ", "saveButton", "Új név"}};
    for (const Case &c : cases) {
        QCoro::Task<> task = list->recceAkcio(byId(*list, r), "ren");
        QDialog *dialog = waitDialog("renameRecceDialog");
        ASSERT_NE(dialog, nullptr);
        auto *field = dialog->findChild<QLineEdit *>("nameField");
        // The dialog opens with the current name, which is still "Régi" in the third round because
        // the first two wrote nothing.
        EXPECT_EQ(field->text(), byId(*list, r).nev);
        field->setText(c.typed);
        click(dialog, c.button);
        runTask(std::move(task));
        EXPECT_EQ(column("recces", r, "nev"), c.stored) << c.typed.toStdString();
        spinUntil([&] { return settled(*list); });
    }
    // Counting requests catches a write that stores the old name again, which the column check
    // would not notice.
    EXPECT_EQ(log.count("PATCH /rest/v1/recces"), 1);
    ASSERT_TRUE(spinUntil([&] { return byId(*list, r).nev == "Új név"; }));
}

TEST_F(RecceListTest, ADuplicateShowsAboveItsOriginalWithASnackBar) {
    // Despite its variable name this one has the later date, and the list puts it first. The
    // expected order is 2024-06-01, then the copy, then the recce it was copied from.
    const qint64 older = recce("Első", "2024-06-01");
    const qint64 other = recce("Második", "2024-05-03");
    auto list = makeList();
    ASSERT_TRUE(spinUntil([&] { return list->view() == "list"; }));
    runTask(list->recceAkcio(byId(*list, other), "dup"));
    // The size is part of the wait because the two old rows also count as settled.
    ASSERT_TRUE(spinUntil([&] { return settled(*list) && list->recces().size() == 3; }));
    const QList<qint64> order = ids(*list);
    EXPECT_EQ(order[0], older);
    EXPECT_EQ(order[2], other);
    EXPECT_EQ(list->recces()[1].nev, "Második (másolat)");
    // Searched from the window, so the label is found even when it is not a child of the list.
    auto *snack = list->window()->findChild<QLabel *>("snackText");
    ASSERT_NE(snack, nullptr);
    EXPECT_EQ(snack->text(), "Plan duplicated (copy).");
    // An unknown action code has to end its task without a new row: the count stays at two
    // originals and one copy.
    runTask(list->recceAkcio(byId(*list, other), "other"));  // nothing
    EXPECT_EQ(count("recces", "team_id = $1", {team}), 3);
}

TEST_F(RecceListTest, AFailedReadShowsTheErrorAndRetryReadsAgain) {
    recce("Malmok", "2024-05-03");
    // Stopped after the recce is stored and before the list is built, so the list's first read is
    // the one that fails.
    LocalBackend::shared().stop();
    auto list = makeList();
    ASSERT_TRUE(spinUntil([&] { return list->view() == "error"; }, std::chrono::seconds(30)));
    EXPECT_EQ(list->findChild<QLabel *>("errorMessage")->text(),
              "Couldn't load the recces.");
    EXPECT_FALSE(list->findChild<QLabel *>("errorText")->text().isEmpty());
    // The backend has to be up before the click. Ending in "list" and not "empty" shows that the
    // stored recce was read.
    LocalBackend::shared().start();
    click(list.get(), "retryButton");
    ASSERT_TRUE(spinUntil([&] { return list->view() == "list"; }));
}

TEST_F(RecceListTest, AnAssistantChangeReloadsOnceAndTheNewestReadWins) {
    const qint64 malmok = recce("Malmok", "2024-05-03");
    auto list = makeList();
    ASSERT_TRUE(spinUntil([&] { return list->view() == "list"; }));
    RequestLog log(*client);
    notifyRecceChanged();
    // Checked with no event loop turn in between: the notification starts the reload before it
    // returns.
    EXPECT_EQ(list->view(), "loading");
    ASSERT_TRUE(spinUntil([&] { return settled(*list); }));
    runTask(RecceService(*client).fetchStops(malmok));  // a marker request after a second read
    EXPECT_EQ(log.count("GET /rest/v1/recces"), 1);

    // Two reads in a row: the list follows the second, made after a new recce.
    list->load();
    // The new recce is made through the program's client, a write of the program's own: the
    // second read begins after it and so waits for the backend's answer, where a list kept
    // before it could otherwise answer a slow read.
    backend::Query insert = client->from(QStringLiteral("recces"));
    // The 2030 date is later than that of Malmok and puts the new recce at the top, which the
    // check of the first id relies on.
    insert.insert(QJsonObject{{"team_id", team}, {"project_id", project}, {"nev", "Új"}, {"datum", "2030-01-01"}})
        .select(QStringLiteral("id"));
    const qint64 added = runTask(insert.single()).value("id").toInteger();
    list->load();
    // Both reads answered, and what their answers set off handled.
    ASSERT_TRUE(spinUntil([&] { return settled(*list) && log.count("GET /rest/v1/recces") == 3; }));
    // The three reads are one from the notification and two from the load calls. Handling posted
    // events as well gives a late first answer its chance to overwrite the list before the ids are
    // compared.
    ASSERT_TRUE(spinPosted());
    EXPECT_EQ(ids(*list).value(0), added);
}

// ---- New recce

class NewRecceTest : public RecceListTest {
protected:
    // Runs the dialog: sets the name and (when given) the days, then saves or cancels.
    qint64 create(RecceList &list, const QString &name,
                  const std::optional<QList<QDate>> &days = std::nullopt, bool save = true) {
        // Several runs may share one list, so older ids are dropped and the result belongs to this
        // run.
        opened.clear();
        QCoro::Task<> task = list.newRecce();
        auto *dialog = qobject_cast<NewRecceDialog *>(waitDialog("newRecceDialog"));
        // A fatal assertion needs a function returning void, so the failure is added by hand and 0
        // is returned.
        if (!dialog) {
            ADD_FAILURE() << "no dialog";
            return 0;
        }
        dialog->findChild<QLineEdit *>("nameField")->setText(name);
        // No value keeps the days the dialog starts with, while an empty list removes them; the
        // two give different rows.
        if (days) dialog->setDays(*days);
        click(dialog, save ? "saveButton" : "cancelButton");
        runTask(std::move(task));
        // 0 means that no recce was opened, which callers read as nothing created.
        return opened.value(0, 0);
    }
};

TEST_F(NewRecceTest, DaysAndDatesOfTheNewRecce) {
    auto list = makeList();
    const QDate today = QDate::currentDate();
    const QString todayKey = RecceService::dateKey(today);
    const QDate d0(2024, 5, 3);
    QList<QDate> four, five;
    // The first four days go to four and the last to five; joining them afterwards makes five run
    // from 5.3 to 5.7.
    for (int i = 0; i < 5; ++i) (i < 4 ? four : five) << d0.addDays(i);
    five = four + five;
    struct Case {
        std::optional<QList<QDate>> days;
        QString datum, vege, napok;
    };
    // A single day fills datum and leaves datum_vege null. Four days give the first and last as
    // the range, and no days leave both null with an empty napok.
    const QList<Case> cases{
        {std::nullopt, todayKey, "<null>", "[\"" + todayKey + "\"]"},
        {four, "2024-05-03", "2024-05-06",
         "[\"2024-05-03\", \"2024-05-04\", \"2024-05-05\", \"2024-05-06\"]"},
        {QList<QDate>{}, "<null>", "<null>", "[]"},
    };
    for (const Case &c : cases) {
        const qint64 id = create(*list, "Napok", c.days);
        ASSERT_NE(id, 0);
        EXPECT_EQ(column("recces", id, "datum"), c.datum);
        EXPECT_EQ(column("recces", id, "datum_vege"), c.vege);
        EXPECT_EQ(column("recces", id, "napok"), c.napok);
    }
    // Up to four days are written out. With five the count still says 5, but the last day becomes
    // an ellipsis.
    EXPECT_EQ(RecceList::daySummary(four, true), "4 nap: 5.3, 5.4, 5.5, 5.6");
    EXPECT_EQ(RecceList::daySummary(five, true), "5 nap: 5.3, 5.4, 5.5, 5.6…");
    EXPECT_EQ(RecceList::daySummary({}, true), "Dátum");
    EXPECT_EQ(RecceList::daySummary({}, false), "Date");
}

TEST_F(NewRecceTest, ABlankNameOrCancelCreatesNothing) {
    auto list = makeList();
    RequestLog log(*client);
    EXPECT_EQ(create(*list, "   "), 0);
    EXPECT_EQ(create(*list, "Terv", std::nullopt, false), 0);
    EXPECT_EQ(log.count("POST /rest/v1/recces"), 0);
    EXPECT_EQ(count("recces", "team_id = $1", {team}), 0);
}

TEST_F(NewRecceTest, ProjectAndCompanyNames) {
    struct Case {
        std::optional<QString> cegnev;
        bool withProject;
        QString projekt, ceg;
    };
    // The project's own company name wins when it has one, otherwise "Stáb" is used. Without a
    // project both names become "Stáb".
    const QList<Case> cases{{std::nullopt, true, "Tavasz", "Stáb"},
                            {QStringLiteral("Film Kft"), true, "Tavasz", "Film Kft"},
                            {std::nullopt, false, "Stáb", "Stáb"}};
    for (const Case &c : cases) {
        Project p = projectValue(project);
        p.cegnev = c.cegnev;
        // Set before the list is built, and a new list is built for each case, so no case sees the
        // project of the one before.
        currentProject().set(c.withProject ? std::optional<Project>(p) : std::nullopt);
        auto list = makeList();
        const qint64 id = create(*list, "  Terv  ");
        ASSERT_NE(id, 0);
        EXPECT_EQ(column("recces", id, "nev"), "Terv");
        EXPECT_EQ(column("recces", id, "projekt_nev"), c.projekt);
        EXPECT_EQ(column("recces", id, "ceg_nev"), c.ceg);
    }
}

TEST_F(NewRecceTest, PicturesOfTheListAndTheNewRecceDialog) {
    recce("Malmok", "2024-05-03", "Tavasz");
    recce(QStringLiteral(""), {}, {}, "2026-01-01 09:00");
    auto list = makeList();
    ASSERT_TRUE(spinUntil([&] { return list->view() == "list"; }));
    testing_support::savePng(list.get(), "recce_list");
    QCoro::Task<> task = list->newRecce();
    auto *dialog = qobject_cast<NewRecceDialog *>(waitDialog("newRecceDialog"));
    ASSERT_NE(dialog, nullptr);
    // Five days make the picture show the shortened summary, here in English, unlike the Hungarian
    // one checked above.
    dialog->setDays({QDate(2024, 5, 3), QDate(2024, 5, 4), QDate(2024, 5, 5), QDate(2024, 5, 6),
                     QDate(2024, 5, 7)});
    EXPECT_EQ(dialog->findChild<QLabel *>("daySummary")->text(), "5 days: 5.3, 5.4, 5.5, 5.6…");
    testing_support::savePng(dialog, "recce_new_dialog");
    click(dialog, "cancelButton");
    runTask(std::move(task));
}

}  // namespace
