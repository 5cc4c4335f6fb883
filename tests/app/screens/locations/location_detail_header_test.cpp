// The detail dialog's one-shot edits against the local backend: rename, type, the sets (add with
// suggestions, remove, drag before another, stored one at a time), delete, the folder picker,
// the contract folder and the jump to the contract, the rate card, and pictures.
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "core/app_requests.h"
#include "screens/locations/location_folder_picker.h"
#include "screens/locations/location_rate_card.h"
#include "screens/locations/location_set_chip.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "support/event_markers.h"
#include "support/png.h"
#include "support/wheel.h"
#include "detail_fixture.h"

using namespace detail_test;
using namespace std::chrono_literals;
using testing_support::wheelAt;

namespace {

// Waits for the shown child dialog, fills its field and presses OK (or Cancel).
void answer(QWidget *root, const QString &dialogName, const std::optional<QString> &text) {
    // ASSERT_TRUE returns from this helper, not from the test that called it: on a timeout nothing
    // is pressed, the failure is recorded and the test goes on to its next line.
    QDialog *ask = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // A dialog of the same name that was closed earlier can still be a child of root, so just
        // a visible one counts as the one to answer.
        for (QDialog *d : root->findChildren<QDialog *>(dialogName))
            if (d->isVisible()) ask = d;
        return ask != nullptr;
    }));
    // No text at all means Cancel. An empty or blank text is still typed in and confirmed with OK,
    // so the two ways of giving nothing can be tested apart.
    if (!text) {
        ask->findChild<QPushButton *>(QStringLiteral("askCancel"))->click();
        return;
    }
    ask->findChild<QLineEdit *>(QStringLiteral("askField"))->setText(*text);
    ask->findChild<QPushButton *>(QStringLiteral("askOk"))->click();
}

// The names in the order of setChips(), so comparing the list checks the order of the sets as well
// as their presence.
QStringList chipNames(LocationDetailDialog *d) {
    QStringList out;
    for (LocationSetChip *c : d->setChips()) out << c->name();
    return out;
}

// Plays a drag by hand: the dragged set's name travels as UTF-8 under kMime, and the drop is sent
// only if the chip accepted the enter event, as in a real drag. `accepted` reports the answer to
// the enter event, not to the drop. sendEvent delivers at once, but a write set off by the drop
// may still be under way on return.
void sendDrop(LocationSetChip *target, const QString &dragged, bool *accepted = nullptr) {
    QMimeData mime;
    mime.setData(QString::fromLatin1(LocationSetChip::kMime), dragged.toUtf8());
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    if (accepted) *accepted = enter.isAccepted();
    if (!enter.isAccepted()) return;
    QDropEvent drop(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
}

}  // namespace

// The title shows the code name once there is one. Renaming therefore changes kodnev and leaves
// nev as it was.
TEST_F(DetailTest, RenameWritesTheCodeNameAndRefusalsKeepTheTitle) {
    const qint64 id = add(QStringLiteral("Eredeti"), {{QStringLiteral("kodnev"), QStringLiteral("K-1")}});
    LocationDetailDialog *d = open(read(id));
    // The rename is launched rather than run to its end, because it waits for its dialog and the
    // next line has to answer that dialog.
    auto rename = [&](const std::optional<QString> &text) {
        launchBound(d, QString(), [d] { return d->renameLocation(); });
        answer(d, QStringLiteral("renameDialog"), text);
    };
    // The spaces around the name are cut off before it is stored: "  K-2  " becomes "K-2".
    rename(QStringLiteral("  K-2  "));
    ASSERT_TRUE(spinUntil([&] { return changes == 1; }));
    EXPECT_EQ(column(id, QStringLiteral("kodnev")), "K-2");
    EXPECT_EQ(column(id, QStringLiteral("nev")), "Eredeti");
    EXPECT_EQ(d->titleLabel()->text(), "K-2");
    // Blank text and cancel write nothing.
    rename(QStringLiteral("   "));
    rename(std::nullopt);
    // Comes before the checks that nothing changed. Without it a write still on its way would be
    // missed and the checks would pass too early.
    pastWrites(id);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(column(id, QStringLiteral("kodnev")), "K-2");
    // Refused: the title stays, the error shows.
    refuse(id);
    rename(QStringLiteral("K-3"));
    ASSERT_TRUE(spinUntil([&] { return snackText(d).contains("location is locked"); }));
    // "K-3" was typed but not stored, so the title has to show the last stored name, and the count
    // of changes stays at 1.
    EXPECT_EQ(d->titleLabel()->text(), "K-2");
    EXPECT_EQ(changes, 1);
}

// A type of blanks alone is stored as null rather than as an empty string, and the row that showed
// it goes away.
TEST_F(DetailTest, BlankTypeClearsItAndHidesTheRow) {
    const qint64 id = add(QStringLiteral("Gyár"), {{QStringLiteral("jelleg"), QStringLiteral("gyár")}});
    LocationDetailDialog *d = open(read(id));
    ASSERT_NE(d->jellegRow(), nullptr);
    // jellegRow() is clicked through a cast, so the row has to stay a QToolButton; the cast itself
    // checks nothing at run time.
    static_cast<QToolButton *>(d->jellegRow())->click();
    answer(d, QStringLiteral("jellegDialog"), QStringLiteral("  "));
    ASSERT_TRUE(spinUntil([&] { return changes == 1; }));
    EXPECT_EQ(column(id, QStringLiteral("jelleg")), "<null>");
    // The row is asked for again instead of being kept in a variable, since it is gone once the
    // type has been cleared.
    EXPECT_EQ(d->jellegRow(), nullptr);
    EXPECT_FALSE(d->location().jelleg.has_value());
}

TEST_F(DetailTest, SetsAddRemoveAndDrop) {
    // The other location has its sets only in the legacy text, parted by " / ", while the one
    // under test has them in the list column. Suggestions have to be gathered from both forms.
    add(QStringLiteral("Másik"), {{QStringLiteral("set_nev"), QStringLiteral("Pince / Hall / Konyha")}});
    const qint64 id = add(QStringLiteral("Setes"), {{QStringLiteral("set_nevek"), QStringList{QStringLiteral("Hall")}}});
    LocationDetailDialog *d = open(read(id));
    // The names arrive after the dialog has opened. Hall occurs in both locations but counts once,
    // so Pince, Hall and Konyha make 3.
    ASSERT_TRUE(spinUntil([&] { return d->allSetNameList().size() == 3; }));
    auto addSet = [&](const std::optional<QString> &text) {
        launchBound(d, QString(), [d] { return d->addSet(); });
        answer(d, QStringLiteral("addSetDialog"), text);
    };
    // Suggestions leave out the location's own sets.
    launchBound(d, QString(), [d] { return d->addSet(); });
    // This dialog is not handled by answer(), because its suggestion buttons have to be read while
    // it is open.
    QDialog *ask = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        ask = d->findChild<QDialog *>(QStringLiteral("addSetDialog"));
        return ask && ask->isVisible();
    }));
    QStringList offered;
    for (auto *b : ask->findChildren<QPushButton *>(QStringLiteral("setSuggestion"))) offered << b->text();
    // The offer is sorted by name, not kept in the stored order: "Pince / Hall / Konyha" without
    // the location's own Hall comes out as Konyha, Pince.
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Konyha"), QStringLiteral("Pince")}));
    // Clicking a suggestion adds the set straight away, with no press of OK. The first button is
    // Konyha, which lands after Hall.
    ask->findChildren<QPushButton *>(QStringLiteral("setSuggestion")).first()->click();
    ASSERT_TRUE(spinUntil([&] { return changes == 1; }));
    EXPECT_EQ(chipNames(d), (QStringList{QStringLiteral("Hall"), QStringLiteral("Konyha")}));

    // Sets are compared after trimming but with regard to case, so "  HALL  " becomes "HALL" and
    // is a third set beside "Hall". Typing "HALL" once more matches exactly and must not cause a
    // write, which is why the count stays at 2.
    addSet(QStringLiteral("  HALL  "));
    ASSERT_TRUE(spinUntil([&] { return changes == 2; }));
    addSet(QStringLiteral("HALL"));  // the same text: nothing
    pastWrites(id);
    EXPECT_EQ(changes, 2);
    // Each change writes both columns: the list, and the legacy text joined with " / ". They must
    // keep the same names in the same order.
    EXPECT_EQ(column(id, QStringLiteral("set_nevek")), "{Hall,Konyha,HALL}");
    EXPECT_EQ(column(id, QStringLiteral("set_nev")), "Hall / Konyha / HALL");

    // Drops: A on C -> B, A, C; C on A -> C, A, B; a chip on itself is refused.
    struct Drop {
        QStringList start;
        QString dragged, target;
        QStringList after;
    };
    const QStringList abc{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    // The place is counted after the dragged name has been taken out. A, B, C without A is B, C,
    // and in front of C that gives B, A, C; putting A at C's old index 2 would give B, C, A
    // instead.
    for (const Drop &c : {Drop{abc, "A", "C", {"B", "A", "C"}}, Drop{abc, "C", "A", {"C", "A", "B"}}}) {
        EXPECT_EQ(LocationSetChip::moveBefore(c.start, c.dragged, c.target), c.after);
    }
    // Brings the list back to Hall, Konyha, so the chips at 0 and 1 below are those two.
    runTask(d->removeSet(QStringLiteral("HALL")));
    LocationSetChip *hall = d->setChips().at(0);
    LocationSetChip *konyha = d->setChips().at(1);
    // Starts as true so that the first check can pass only if sendDrop really reported a refusal.
    bool accepted = true;
    sendDrop(hall, QStringLiteral("Hall"), &accepted);
    EXPECT_FALSE(accepted);
    sendDrop(hall, QStringLiteral("Konyha"), &accepted);
    EXPECT_TRUE(accepted);
    // The drop hands over no task to wait for, so the test watches the database until the new
    // order is there, and looks at the chips after that.
    ASSERT_TRUE(spinUntil([&] { return column(id, QStringLiteral("set_nev")) == "Konyha / Hall"; }));
    EXPECT_EQ(chipNames(d), (QStringList{QStringLiteral("Konyha"), QStringLiteral("Hall")}));
    (void)konyha;

    // Removing the last set: an empty list and no legacy text.
    runTask(d->removeSet(QStringLiteral("Konyha")));
    runTask(d->removeSet(QStringLiteral("Hall")));
    // With no sets left the list column holds an empty array, not null, whereas the legacy text
    // does become null.
    EXPECT_EQ(column(id, QStringLiteral("set_nevek")), "{}");
    EXPECT_EQ(column(id, QStringLiteral("set_nev")), "<null>");

    // A refused write puts the chips back to what is stored.
    refuse(id);
    addSet(QStringLiteral("Padlás"));
    ASSERT_TRUE(spinUntil([&] { return snackText(d).contains("location is locked"); }));
    // Both sets were removed above, so what is stored is an empty list. A chip for Padlás left
    // standing would show a set the database does not have.
    EXPECT_TRUE(chipNames(d).isEmpty());
}

// Every change stores the whole list, so the order in which the writes arrive decides what
// remains.
TEST_F(DetailTest, QuickSetChangesStoreTheNewestListLast) {
    const qint64 id = add(QStringLiteral("Gyors"));
    throughRelay();
    LocationDetailDialog *d = open(read(id));
    // Three quick changes, the first write held back while the others could pass: the last
    // list is the one stored.
    auto addSet = [d](const QString &n) {
        launchBound(d, QString(), [d, n] { return d->addSetNamed(n); });
    };
    // A's write is held while B and C are added. If the writes did not wait for each other, the
    // list with A alone could arrive last and wipe out the other two.
    holdFirstWrite([&] { addSet(QStringLiteral("A")); }, [&] {
        for (const QString &n : {QStringLiteral("B"), QStringLiteral("C")}) {
            // Gives the event loop some turns between the changes, so that each one starts after
            // the one before it, while A's write is still held.
            spin(30ms);
            addSet(n);
        }
    }, 2);
    // Three changes are expected, so the quick edits are stored one by one and not merged into a
    // single write. The long limit leaves room for the write that was held back.
    ASSERT_TRUE(spinUntil([&] { return changes == 3; }, 15s));
    EXPECT_EQ(column(id, QStringLiteral("set_nev")), "A / B / C");
}

TEST_F(DetailTest, DeleteAsksThenClosesAndTellsTheOpener) {
    const qint64 id = add(QStringLiteral("Törlendő"));
    LocationDetailDialog *d = open(read(id));
    // Launches the delete and presses the named button of the question. It is used three times on
    // the same dialog: cancelled, refused by the database, and carried out.
    auto confirm = [&](const QString &button) {
        launchBound(d, QString(), [d] { return d->deleteLocation(); });
        QDialog *ask = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            for (QDialog *x : d->findChildren<QDialog *>(QStringLiteral("deleteDialog")))
                if (x->isVisible()) ask = x;
            return ask != nullptr;
        }));
        // The question names the location, so the user can see which one is about to go.
        EXPECT_EQ(ask->windowTitle(), "Törlöd: Törlendő?");
        ask->findChild<QPushButton *>(button)->click();
    };
    confirm(QStringLiteral("deleteCancel"));
    pastWrites(id);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(lb().sqlValue(QStringLiteral("select count(*) from public.locations where id = $1"), {id}), "1");
    refuse(id);
    // An exception in a before-delete trigger makes PostgreSQL abort the statement, so the row
    // stays and the dialog gets a real database error to show.
    lb().sql(QStringLiteral("create or replace function public.detail_refuse_delete() returns trigger "
                            "language plpgsql as $$ begin raise exception 'kept by the archive'; end $$"));
    lb().sql(QStringLiteral("create trigger detail_refuse_del before delete on public.locations for "
                            "each row execute function public.detail_refuse_delete()"));
    confirm(QStringLiteral("deleteConfirm"));
    ASSERT_TRUE(spinUntil([&] { return snackText(d).startsWith(QStringLiteral("Törlés hiba: ")); }));
    // After a refused delete the dialog has to stay open, since the location it shows still
    // exists.
    EXPECT_TRUE(d->isVisible());
    // Just the delete trigger is dropped. What refuse(id) set up stays in force, and the last
    // delete still goes through, so that refusal does not cover deletes.
    lb().sql(QStringLiteral("drop trigger detail_refuse_del on public.locations"));
    confirm(QStringLiteral("deleteConfirm"));
    ASSERT_TRUE(spinUntil([&] { return !d->isVisible(); }));
    // The opener is told once, for the delete that succeeded; the cancelled and the refused
    // attempt add nothing.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(lb().sqlValue(QStringLiteral("select count(*) from public.locations where id = $1"), {id}), "0");
}

TEST_F(DetailTest, FolderPickerFilesCreatesAndRollsBack) {
    const QString dir = lb().sqlValue(QStringLiteral("insert into public.folders (team_id, nev, tipus) "
                                                     "values ($1, 'Budai villák', 'sajat') returning id"),
                                      {user.team});
    // This folder exists in the database and the location is filed in it, but it is left out of
    // the list given to the dialog. That is the case where the picker has a stored folder it
    // cannot show.
    const QString hidden = lb().sqlValue(QStringLiteral("insert into public.folders (team_id, nev, tipus) "
                                                        "values ($1, 'Rejtett', 'sajat') returning id"),
                                         {user.team});
    const qint64 id = add(QStringLiteral("Mappás"), {{QStringLiteral("folder_id"), hidden}});
    const QJsonArray folders{QJsonObject{{"id", dir}, {"nev", "Budai villák"}}};
    LocationDetailDialog *d = open(read(id), false, folders);
    LocationFolderPicker *picker = d->folderPicker();
    EXPECT_EQ(picker->currentIndex(), -1);  // not among those handed over: the hint
    EXPECT_EQ(picker->placeholderText(), "No folder");
    // One folder was handed over and there are three entries, so the picker adds two of its own.
    // The one for a new folder comes last.
    EXPECT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->valueAt(2), LocationFolderPicker::kNew);

    runTask(d->setFolder(dir));
    EXPECT_EQ(column(id, QStringLiteral("folder_id")), dir);
    EXPECT_EQ(picker->currentText(), "Budai villák");

    // "__new__": cancelled or blank creates nothing; saved makes a top-level folder and files.
    const QString before = lb().sqlValue(QStringLiteral("select count(*) from public.folders"));
    // No value cancels the dialog, and two spaces are confirmed with OK. Both must leave the count
    // of folders and the location's folder alone.
    for (const std::optional<QString> &text : {std::optional<QString>(), std::optional<QString>("  ")}) {
        // The signal is emitted by hand, which takes the same way into the dialog as a choice by
        // the user without having to open the list.
        emit picker->picked(LocationFolderPicker::kNew);
        answer(d, QStringLiteral("newFolderDialog"), text);
        pastWrites(id);
    }
    EXPECT_EQ(lb().sqlValue(QStringLiteral("select count(*) from public.folders")), before);
    EXPECT_EQ(column(id, QStringLiteral("folder_id")), dir);
    emit picker->picked(LocationFolderPicker::kNew);
    answer(d, QStringLiteral("newFolderDialog"), QStringLiteral("Új kör"));
    // Making the folder and filing the location in it both happen after OK, so the test waits for
    // the end of the chain: a folder_id other than the earlier one.
    ASSERT_TRUE(spinUntil([&] { return column(id, QStringLiteral("folder_id")) != dir; }));
    // Reads the id and the parent as one value, "id|parent", with "-" for a null parent. A second
    // part of "-" therefore means a top-level folder.
    const QString made = lb().sqlValue(
        QStringLiteral("select id::text || '|' || coalesce(parent_id::text, '-') from public.folders "
                       "where nev = 'Új kör' and team_id = $1"),
        {user.team});
    EXPECT_EQ(made.section('|', 0, 0), column(id, QStringLiteral("folder_id")));
    EXPECT_EQ(made.section('|', 1), "-");
    EXPECT_EQ(picker->currentText(), "Új kör");

    // A refused filing goes back to what is stored and says why.
    refuse(id);
    // Read before the refused attempt, as the value that both folder() and the picker have to
    // return to.
    const QString stored = column(id, QStringLiteral("folder_id"));
    runTask(d->setFolder(dir));
    EXPECT_EQ(d->folder(), stored);
    EXPECT_EQ(picker->currentText(), "Új kör");
    EXPECT_TRUE(snackText(d).contains("location is locked"));
}

// The wheel turned over the folder box of the scrolling column scrolls the column; no folder is
// chosen or stored, and "New folder" opens nothing.
TEST_F(DetailTest, WheelOverTheFolderBoxScrollsAndFilesNothing) {
    QJsonArray folders;
    QStringList ids;
    for (const char *name : {"Belváros", "Budapest", "Fürdők"}) {
        ids << lb().sqlValue(QStringLiteral("insert into public.folders (team_id, nev, tipus) "
                                            "values ($1, $2, 'sajat') returning id"),
                             {user.team, QString::fromUtf8(name)});
        folders.append(QJsonObject{{"id", ids.last()}, {"nev", QString::fromUtf8(name)}});
    }
    // The middle folder is the starting choice, so a wheel that did change the box would have an
    // entry to move to in either direction.
    const qint64 id = add(QStringLiteral("Görgetett"), {{QStringLiteral("folder_id"), ids.at(1)}});
    LocationDetailDialog *d = open(read(id), false, folders);
    d->setMaximumHeight(QWIDGETSIZE_MAX);
    // At this height the column is taller than its view, which gives the scroll bar a range to
    // move in.
    d->resize(700, 460);
    LocationFolderPicker *picker = d->folderPicker();
    QScrollBar *bar = d->scroller()->verticalScrollBar();
    ASSERT_TRUE(spinUntil([&] { return bar->maximum() > 0; }));  // laid out
    EXPECT_NE(picker->focusPolicy(), Qt::WheelFocus);  // the wheel gives it no focus
    const int chosen = picker->currentIndex();
    ASSERT_EQ(picker->valueAt(chosen), ids.at(1));
    // Down past "Fürdők" to "New folder", then back up: each notch over the box scrolls.
    for (const int delta : {-120, -120, -120, 120, 120}) {
        // The notch before may have moved the box out of view, so it is brought back before the
        // next one is aimed at it.
        d->scroller()->ensureWidgetVisible(picker, 0, 0);
        // At either end of its range the bar could not move any further and the check below would
        // fail for no good reason. Stepping 60 away from the end leaves room: a negative delta
        // scrolls down and raises the value, a positive one lowers it.
        if (delta < 0 && bar->value() == bar->maximum()) bar->setValue(bar->maximum() - 60);
        if (delta > 0 && bar->value() == 0) bar->setValue(60);
        spin(20ms);
        const int before = bar->value();
        const QPoint over = picker->mapTo(d, picker->rect().center());
        // Makes sure that the wheel event really meets the box. If it landed beside it, the column
        // would scroll anyway and the test would prove nothing.
        ASSERT_EQ(d->childAt(over), picker);
        wheelAt(d, over, delta);
        EXPECT_NE(bar->value(), before) << delta;
        EXPECT_EQ(picker->currentIndex(), chosen);
    }
    pastWrites(id);
    EXPECT_EQ(column(id, QStringLiteral("folder_id")), ids.at(1));
    EXPECT_EQ(d->folder(), ids.at(1));
    // If the wheel had reached the last entry and chosen it, the dialog for a new folder would
    // have been opened.
    EXPECT_FALSE(d->findChild<QDialog *>(QStringLiteral("newFolderDialog")));
}

TEST_F(DetailTest, ContractFolderOpensInTheDocumentsTab) {
    const QString project = lb().createProject(user.team, QStringLiteral("Tavasz"));
    Project p;
    p.id = project;
    p.teamId = user.team;
    currentProject().set(p);
    QStringList order;
    QObject context;
    // Both requests are emptied before anyone listens, so a value left by an earlier test does not
    // get into the log.
    docsPathRequest().set(std::nullopt);
    shellTabRequest().set(std::nullopt);
    // The two listeners write into one list, so it records which request came first. They are tied
    // to context, which is declared after order and is therefore destroyed before it.
    docsPathRequest().listen(&context, [&] {
        if (const auto v = docsPathRequest().value()) order << QStringLiteral("path:") + *v;
    });
    shellTabRequest().listen(&context, [&] {
        if (const auto v = shellTabRequest().value()) order << QStringLiteral("tab:") + *v;
    });
    struct Case {
        QString name;
        QString path;  // empty: nothing happens
    };
    // The name has to end up as a single folder name. A slash becomes a dash, so "A/B Studio" does
    // not make two levels; ".." becomes "__", so it does not lead up out of the contracts folder;
    // a blank name gives no folder, and no request is made.
    for (const Case &c : {Case{QStringLiteral("A/B Studio"), QStringLiteral("01_Contracts & Legal/A-B Studio")},
                          Case{QStringLiteral(".."), QStringLiteral("01_Contracts & Legal/__")},
                          Case{QStringLiteral("  "), QString()}}) {
        SCOPED_TRACE(c.name.toStdString());
        order.clear();
        Location l = read(add(QStringLiteral("x")));
        // The name is changed in this copy alone, and the row keeps "x". The code name is cleared
        // so that the folder takes its name from nev.
        l.nev = c.name;
        l.kodnev = std::nullopt;
        LocationDetailDialog *d = open(l);
        runTask(d->openContractFolder());
        if (c.path.isEmpty()) {
            EXPECT_TRUE(order.isEmpty());
            continue;
        }
        // The path has to be asked for before the tab is, so that it is already set when the
        // documents tab is called up.
        EXPECT_EQ(order, (QStringList{QStringLiteral("path:") + c.path, QStringLiteral("tab:docs")}));
        // The listeners skip empty values, so this adds nothing to the log, and the next case
        // starts with no request pending.
        docsPathRequest().set(std::nullopt);
        shellTabRequest().set(std::nullopt);
    }
    // Each folder stays one folder inside the project's storage.
    const QString prefix = user.team + QLatin1Char('/') + project + QStringLiteral("/01_Contracts & Legal/");
    const QString names = lb().sqlValue(
        QStringLiteral("select string_agg(name, ',' order by name) from storage.objects where "
                       "bucket_id = 'team-files' and name like $1"),
        {prefix + QStringLiteral("%")});
    EXPECT_TRUE(names.contains(prefix + QStringLiteral("A-B Studio/"))) << names.toStdString();
    // In the LIKE pattern the "_" of "01_Contracts" matches any character, so each name is
    // compared with the exact prefix once more.
    for (const QString &n : names.split(QLatin1Char(','))) EXPECT_TRUE(n.startsWith(prefix)) << n.toStdString();
}

TEST_F(DetailTest, JumpToContractScrollsAndFlashesOnce) {
    const qint64 id = add(QStringLiteral("Ugrás"));
    LocationDetailDialog *d = open(read(id), true);
    // Small enough that the contract part lies further down the column, so reaching it means a
    // scroll that can be measured.
    d->resize(760, 500);
    ASSERT_TRUE(spinUntil([&] { return d->contractFlashes() == 1; }, 5s));
    EXPECT_GT(d->scroller()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(d->isContractHighlighted());
    // The highlight goes out by itself. The count is read again after that and after the posted
    // events have run, so a second flash set off late would be noticed.
    ASSERT_TRUE(spinUntil([&] { return !d->isContractHighlighted(); }, 5s));
    ASSERT_TRUE(testing_support::spinPosted());
    EXPECT_EQ(d->contractFlashes(), 1);

    // Not laid out after 120 ms (never shown): neither scrolls nor flashes.
    auto hidden = std::make_unique<LocationDetailDialog>(read(id), QJsonArray(), [] {}, true, nullptr,
                                                         LocationDetailDialog::Services{svc, {}});
    // Past the jump's first turn of the event loop, its 120 ms and the scroll that would follow.
    ASSERT_TRUE(testing_support::spinPosted());
    // The waits are taken one after the other because the scroll would begin only when the first
    // delay is over; a zero read earlier would say nothing.
    ASSERT_TRUE(testing_support::spinPastTimers(120ms));
    ASSERT_TRUE(testing_support::spinPastTimers(420ms));
    EXPECT_EQ(hidden->contractFlashes(), 0);
    EXPECT_EQ(hidden->scroller()->verticalScrollBar()->value(), 0);
}

TEST_F(DetailTest, RateCardReadsTypedFeesAndStoresOneRowPerPhase) {
    const qint64 id = add(QStringLiteral("Díjas"));
    LocationDetailDialog *d = open(read(id));
    LocationRateCard *card = d->rateCard();
    ASSERT_TRUE(spinUntil([&] { return card->isLoaded(); }));
    // With no row stored a field is empty and shows 0 as a hint only, so an unset fee can be told
    // from a typed one.
    for (const QString &phase : LocationRateCard::phases()) {
        EXPECT_EQ(card->field(phase)->text(), "");
        EXPECT_EQ(card->field(phase)->placeholderText(), "0");
    }
    // Gives each row of a phase as "fee/unit/place", several of them joined by commas, or "-" if
    // there is none. A second row for the same phase would show up as a longer text, which is how
    // the checks below notice duplicates.
    auto stored = [&](const QString &phase) {
        return lb().sqlValue(QStringLiteral("select coalesce(string_agg(ar::text || '/' || egyseg || '/' || "
                                            "sorrend::text, ','), '-') from public.location_rate_card "
                                            "where location_id = $1 and nev = $2"),
                             {id, phase});
    };
    struct Case {
        QString typed;
        QString after;  // the rows of the phase after the submit
        QString shown;
    };
    // The cases build on each other: the first inserts the row, and the later ones find it there.
    // Plain and no-break spaces in a number are ignored, and a comma is the decimal sign: "1,5" is
    // stored as 1.5 but shown rounded as 2. An empty field stores 0 and stays empty. "abc" is no
    // number, so the text stays in the field and the row still holds the 0 of the case before.
    const QList<Case> cases = {
        {QStringLiteral("12 500"), QStringLiteral("12500/day/1"), QStringLiteral("12\u00A0500")},
        {QStringLiteral("12\u00A0500"), QStringLiteral("12500/day/1"), QStringLiteral("12\u00A0500")},
        {QStringLiteral("1,5"), QStringLiteral("1.5/day/1"), QStringLiteral("2")},
        {QStringLiteral(""), QStringLiteral("0/day/1"), QString()},
        {QStringLiteral("abc"), QStringLiteral("0/day/1"), QStringLiteral("abc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        card->field(QStringLiteral("shoot"))->setText(c.typed);
        runTask(card->submit(QStringLiteral("shoot")));
        EXPECT_EQ(stored(QStringLiteral("shoot")), c.after);
        EXPECT_EQ(card->field(QStringLiteral("shoot"))->text(), c.shown);
    }
    // The last case typed was "abc", so the field has to be marked as invalid at this point.
    EXPECT_TRUE(card->field(QStringLiteral("shoot"))->property("invalid").toBool());
    // The first fee of another phase inserts its row with its place.
    card->field(QStringLiteral("wrap"))->setText(QStringLiteral("30000"));
    runTask(card->submit(QStringLiteral("wrap")));
    // The last number is the phase's fixed place, not a running count: wrap gets 3 although its
    // row is only the second one inserted here.
    EXPECT_EQ(stored(QStringLiteral("wrap")), "30000/day/3");
    // Whole fees are grouped in threes from the right with no-break spaces, so a line cannot break
    // inside a number.
    EXPECT_EQ(LocationRateCard::feeText(1234567.0), QStringLiteral("1\u00A0234\u00A0567"));
    // A refused write says so and keeps the typed text.
    lb().sql(QStringLiteral("create or replace function public.detail_refuse_fee() returns trigger "
                            "language plpgsql as $$ begin raise exception 'rates are frozen'; end $$"));
    // The trigger acts on updates only. It catches the next submit because wrap already has its
    // row from the 30000 above.
    lb().sql(QStringLiteral("create trigger detail_refuse_fee before update on public.location_rate_card "
                            "for each row execute function public.detail_refuse_fee()"));
    card->field(QStringLiteral("wrap"))->setText(QStringLiteral("40000"));
    runTask(card->submit(QStringLiteral("wrap")));
    lb().sql(QStringLiteral("drop trigger detail_refuse_fee on public.location_rate_card"));
    EXPECT_TRUE(snackText(d).contains("rates are frozen"));
    // The text is left as typed, without the grouping a stored fee gets, so the user can try
    // again, while the row keeps the old 30000.
    EXPECT_EQ(card->field(QStringLiteral("wrap"))->text(), "40000");
    EXPECT_EQ(stored(QStringLiteral("wrap")), "30000/day/3");
}

// Saves pictures in both themes to be looked at; no pixels are compared here.
TEST_F(DetailTest, HeaderPartsPng) {
    add(QStringLiteral("Másik"), {{QStringLiteral("set_nev"), QStringLiteral("PINCE / KONYHA / LÉPCSŐHÁZ")}});
    const qint64 id = add(QStringLiteral("Képes"), {{QStringLiteral("set_nevek"), QStringList{QStringLiteral("HALL"), QStringLiteral("UDVAR"), QStringLiteral("TETŐ")}}});
    lb().sql(QStringLiteral("insert into public.location_rate_card (location_id, nev, egyseg, ar, sorrend) "
                            "values ($1, 'shoot', 'day', 125000, 1), ($1, 'prep', 'day', 40000, 0)"),
             {id});
    const QJsonArray folders{QJsonObject{{"id", "f1"}, {"nev", "Budai villák"}},
                             QJsonObject{{"id", "f2"}, {"nev", "Ipari"}}};
    for (const bool dark : {false, true}) {
        // The theme and the language are set before the dialog opens, so it is built with them
        // from the start.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("hu"));
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        LocationDetailDialog *d = open(read(id), false, folders);
        // The names of the sets and the fees both load after opening. Taking the pictures before
        // that would show an empty rate card.
        ASSERT_TRUE(spinUntil([&] { return d->allSetNameList().size() >= 3 && d->rateCard()->isLoaded(); }));
        launchBound(d, QString(), [d] { return d->addSet(); });
        QDialog *ask = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            ask = d->findChild<QDialog *>(QStringLiteral("addSetDialog"));
            return ask && ask->isVisible();
        }));
        // Leaves time for the dialog to be laid out and drawn before its picture is taken.
        spin(100ms);
        testing_support::savePng(ask, QStringLiteral("location_detail_add_set_") + theme);
        // Closing the dialog this way ends the launched addSet without adding a set, so the second
        // theme starts from the same data.
        ask->reject();
        spin(100ms);
        // No drag is running, so its look is switched on by hand on the first and the third chip,
        // HALL and TETŐ.
        d->setChips().at(0)->setHalvany(true);
        d->setChips().at(2)->setCel(true);
        spin(50ms);
        QWidget *row = d->findChild<QWidget *>(QStringLiteral("setRow"));
        testing_support::savePng(row, QStringLiteral("location_detail_set_drag_") + theme);
        // The parent is pictured instead of the picker itself, so that what stands around it is in
        // the image as well. The rate card is done the same way.
        testing_support::savePng(d->folderPicker()->parentWidget(), QStringLiteral("location_detail_folder_") + theme);
        testing_support::savePng(d->rateCard()->parentWidget(), QStringLiteral("location_detail_rate_card_") + theme);
        // Closes this theme's dialog before the loop opens the next one.
        d->done(0);
    }
}
