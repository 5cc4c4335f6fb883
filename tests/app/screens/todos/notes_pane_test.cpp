// The notes pane: its groups and times, the first line as the title, and the pane against the
// local backend: the pause before a save, a switch and a pin that save what waits first, a save
// that fails (kept over a reload and marked), another member's shared note, a refused pin, a
// failed creation, search, delete, the view switch of the to-do tab, and a picture.
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/screens/todos/todo_tab_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/todos/notes_pane.h"
#include "screens/todos/todo_screen.h"
#include "services/frame/autosave.h"
#include "services/frame/error_reporter.h"
#include "support/dialog_answers.h"
#include "support/png.h"
#include "support/signin_fixture.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"

using namespace recce_test;
using todo_test::Hungarian;
using testing_support::spinUntil;
using testing_support::TcpRelay;

namespace {

Note noteAt(qint64 id, const QDateTime &at, bool pinned = false, const QString &body = QStringLiteral("x")) {
    Note n;
    n.id = id;
    n.body = body;
    n.pinned = pinned;
    n.updatedAt = at;
    return n;
}

// The list as text: headers in brackets, rows by note id, a divider as "-".
QStringList layout(const QList<NotesPane::Entry> &entries, const QList<Note> &notes) {
    QStringList out;
    for (const NotesPane::Entry &e : entries) {
        if (e.kind == NotesPane::Entry::Header) out << QStringLiteral("[%1]").arg(e.text);
        else out << (e.divider ? QStringLiteral("-") : QString()) + QString::number(notes.at(e.note).id);
    }
    return out;
}

}  // namespace

TEST(NotesPaneGroups, GroupsAndTimesOfTheListAsOneTable) {
    Hungarian hu;
    const QDate today(2026, 3, 20);
    const QDateTime noon(today, QTime(9, 7));
    const struct {
        const char *what;
        QDateTime at;
        QString group, rel;
    } cases[] = {
        {"today", noon, "Ma", "09:07"},
        {"yesterday", noon.addDays(-1), "Tegnap", "tegnap"},
        {"3 days ago", noon.addDays(-3), "Előző 7 nap", "3 napja"},
        {"10 days ago", noon.addDays(-10), "Előző 30 nap", "2026. 03. 10."},
        {"40 days ago", noon.addDays(-40), "2026. február", "2026. 02. 08."},
        {"a clock that ran ahead", noon.addDays(2), "Ma", "09:07"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(NotesPane::csoportNev(c.at, today), c.group) << c.what;
        EXPECT_EQ(NotesPane::relIdo(c.at, today), c.rel) << c.what;
    }
    EXPECT_EQ(NotesPane::hosszuDatum(QDateTime(QDate(2026, 3, 5), QTime(9, 7))), "2026. március 5., 09:07");
    EXPECT_EQ(NotesPane::ket(7), "07");

    // A new note at the very top stands above the pinned ones under a "Ma" of its own.
    const QList<Note> fresh{noteAt(9, noon), noteAt(1, noon.addDays(-50), true), noteAt(2, noon, true),
                            noteAt(3, noon.addDays(-3)), noteAt(4, noon.addDays(-4))};
    EXPECT_EQ(layout(NotesPane::csoportositva(fresh, today), fresh),
              (QStringList{"[Ma]", "9", "[Kitűzöttek]", "1", "-2", "[Előző 7 nap]", "3", "-4"}));
    // An edited note keeps its place: "Ma" of its own, and the older group's header again after it.
    const QList<Note> edited{noteAt(3, noon.addDays(-3)), noteAt(5, noon), noteAt(4, noon.addDays(-4))};
    EXPECT_EQ(layout(NotesPane::csoportositva(edited, today), edited),
              (QStringList{"[Előző 7 nap]", "3", "[Ma]", "5", "[Előző 7 nap]", "4"}));
}

TEST(NotesPaneGroups, TheFirstLineIsTheTitle) {
    const struct {
        QString text, title, rest;
    } cases[] = {
        {"", "", ""},
        {"Egy sor", "Egy sor", ""},
        {"Cím\nTörzs\nmég", "Cím", "\nTörzs\nmég"},
        {"\nÜres első sor", "", "\nÜres első sor"},
    };
    for (const auto &c : cases) {
        const ElsoSorCimController::Span span = ElsoSorCimController::buildTextSpan(c.text);
        EXPECT_EQ(span.title, c.title) << c.text.toStdString();
        EXPECT_EQ(span.rest, c.rest) << c.text.toStdString();
    }
    // The editor draws the first block larger than the rest.
    QPlainTextEdit edit;
    ElsoSorCimController controller(edit.document());
    edit.setPlainText(QStringLiteral("Cím\nTörzs"));
    const QTextBlock first = edit.document()->firstBlock();
    const auto formats = first.layout()->formats();
    ASSERT_FALSE(formats.isEmpty());
    EXPECT_EQ(formats.first().format.fontWeight(), QFont::ExtraBold);
    EXPECT_TRUE(first.next().layout()->formats().isEmpty());
}

TEST(NotesPaneGroups, EmptyNoteHintIsDrawnAsATitlePicture) {
    signin_test::applyTheme();
    Hungarian hu;
    NoteEditor edit;
    QFont base = edit.font();
    base.setPixelSize(15);
    edit.setFont(base);
    edit.setHint(QStringLiteral("Írj ide — az első sor lesz a cím"));
    edit.resize(520, 160);
    EXPECT_EQ(edit.hintFont().weight(), QFont::ExtraBold);
    EXPECT_GT(QFontInfo(edit.hintFont()).pixelSize(), QFontInfo(base).pixelSize());
    // The rows the hint's ink covers: as tall as the title's letters, taller than the base's line.
    const auto inkRows = [&] {
        const QImage shot = edit.viewport()->grab().toImage();
        const QColor ground = shot.pixelColor(shot.width() - 2, shot.height() - 2);
        int first = -1, last = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixelColor(x, y) != ground) {
                    if (first < 0) first = y;
                    last = y;
                    break;
                }
        return first < 0 ? 0 : last - first + 1;
    };
    const QString path = testing_support::savePng(&edit, QStringLiteral("notes_editor_hint"));
    EXPECT_FALSE(QImage(path).isNull());
    EXPECT_GT(inkRows(), QFontMetrics(base).height() * 5 / 4) << inkRows();
    // Once there is text the hint is gone.
    edit.setPlainText(QStringLiteral("x"));
    edit.setPlainText(QString());
    edit.insertPlainText(QStringLiteral("."));
    EXPECT_LT(inkRows(), QFontMetrics(edit.hintFont()).height());
}

TEST(NotesPaneGroups, TheEditorSpacesItsLinesAndTheTitleLine) {
    signin_test::applyTheme();
    NoteEditor edit;
    QFont base = edit.font();
    base.setPixelSize(15);
    edit.setFont(base);
    ElsoSorCimController controller(edit.document());
    edit.resize(520, 260);
    edit.show();
    // The same text in a field of the same styles with no spacing: each line at its natural height.
    QTextEdit natural;
    natural.setFont(base);
    ElsoSorCimController naturalTitle(natural.document());
    natural.resize(edit.size());
    natural.show();
    // A block's height over the natural height of the same line: its line spacing.
    const auto spacing = [&](int number) {
        natural.setPlainText(edit.toPlainText());
        const auto height = [number](QTextEdit &e) {
            // From the block's top to the next one's: where the next line is drawn.
            const QTextBlock b = e.document()->findBlockByNumber(number);
            QAbstractTextDocumentLayout *layout = e.document()->documentLayout();
            return layout->blockBoundingRect(b.next()).top() - layout->blockBoundingRect(b).top();
        };
        return height(edit) / height(natural);
    };
    const auto expectSpacing = [&](const char *when, int lines) {
        EXPECT_NEAR(spacing(0), 1.4, 0.06) << when;
        for (int i = 1; i + 1 < lines; ++i) EXPECT_NEAR(spacing(i), 1.5, 0.06) << when << " line " << i;
    };
    edit.setPlainText(QStringLiteral("Cím\nElső sor\nMásodik sor"));
    expectSpacing("set", 3);
    // Setting a text leaves nothing to undo.
    EXPECT_EQ(edit.document()->availableUndoSteps(), 0);
    const QString path = testing_support::savePng(&edit, QStringLiteral("notes_editor_spacing"));
    EXPECT_FALSE(QImage(path).isNull());
    // A line broken off the title is a body line; the title keeps its own spacing.
    QTextCursor c(edit.document()->firstBlock());
    c.movePosition(QTextCursor::EndOfBlock);
    edit.setTextCursor(c);
    QTest::keyClick(&edit, Qt::Key_Return);
    edit.insertPlainText(QStringLiteral("Új"));
    expectSpacing("enter after the title", 4);
    // With the first line gone the next one is the title, spaced as one.
    c = QTextCursor(edit.document()->firstBlock());
    c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    expectSpacing("first line removed", 3);
    // A pasted text of several lines is spaced too, and the spacing is undone with the edit.
    edit.moveCursor(QTextCursor::End);
    edit.insertPlainText(QStringLiteral("\negy\nkettő"));
    expectSpacing("paste", 5);
    edit.undo();
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("Új\nElső sor\nMásodik sor"));
    expectSpacing("undo", 3);
}

namespace {

class NotesPaneTest : public RecceTest {
protected:
    void SetUp() override {
        RecceTest::SetUp();
        NotesPane::saveDelayMs = 60'000;  // a pause no test waits out unless it says so
    }
    void TearDown() override {
        pane.reset();
        NotesPane::saveDelayMs = 600;
        RecceTest::TearDown();
    }
    // A note written outside the program, `age` days old.
    qint64 note(const QString &body, int age = 0, const QString &title = {}, bool shared = false,
                std::optional<QString> owner = {}) const {
        return sqlValue(QStringLiteral("insert into public.notes (team_id, project_id, owner_id, title, body, "
                                       "megosztott, updated_at) values ($1, $2, $3, $4, $5, $6, "
                                       "now() - make_interval(days => $7)) returning id"),
                        {team, project, owner.value_or(userId), title, body, shared, age})
            .toLongLong();
    }
    QString stored(qint64 id, const QString &column = QStringLiteral("body")) const {
        return sqlValue(QStringLiteral("select %1::text from public.notes where id = $1").arg(column), {id});
    }
    NotesPane &open(backend::BackendClient &c, QSize size = {1000, 640}) {
        pane = std::make_unique<NotesPane>(NotesService(c), &reporter, &autosave);
        pane->resize(size);
        pane->show();
        EXPECT_TRUE(spinUntil([&] { return !pane->loading(); }));
        return *pane;
    }
    // Types at the end of the editor's text.
    void type(const QString &text) {
        NoteEditor *e = pane->editor();
        e->moveCursor(QTextCursor::End);
        // Key events carry ASCII only; the accented letters go in as an input method puts them.
        e->textCursor().insertText(text);
    }
    QToolButton *button(const char *name) const { return pane->findChild<QToolButton *>(name); }
    bool unsavedShown() const {
        auto *mark = pane->findChild<QLabel *>("noteUnsaved");
        return mark && mark->isVisibleTo(pane.get());
    }

    ErrorReporter reporter;
    Autosave autosave;
    std::unique_ptr<NotesPane> pane;
};

}  // namespace

TEST_F(NotesPaneTest, TypingMakesABodyOnlyNoteAndSelectingNeverDirties) {
    const qint64 titled = note(QString(), 0, QStringLiteral("Engedélyek"));
    note(QStringLiteral("Régebbi\nmásodik sor"), 2);
    NotesPane::saveDelayMs = 20;
    NotesPane &p = open(*client);
    // The wide layout selects the first note after the frame; selecting is no edit.
    ASSERT_TRUE(spinUntil([&] { return p.selectedId().has_value(); }));
    EXPECT_EQ(*p.selectedId(), titled);
    EXPECT_EQ(p.editor()->toPlainText(), "Engedélyek");
    EXPECT_FALSE(p.dirty());
    EXPECT_EQ(autosave.count(), 1);

    type(QStringLiteral("\nkérvény a kerületnek"));
    EXPECT_TRUE(p.dirty());
    ASSERT_TRUE(spinUntil([&] { return !p.dirty(); }));
    EXPECT_EQ(stored(titled, "title"), "");
    EXPECT_EQ(stored(titled), "Engedélyek\nkérvény a kerületnek");
    EXPECT_EQ(p.selectedNote()->displayTitle(), "Engedélyek");
    EXPECT_EQ(p.selectedNote()->snippet(), "kérvény a kerületnek");

    // A reload keeps the selection and never makes it dirty.
    runTask(p.load());
    EXPECT_EQ(*p.selectedId(), titled);
    EXPECT_FALSE(p.dirty());
    pane.reset();
    EXPECT_EQ(autosave.count(), 0);
}

TEST_F(NotesPaneTest, ASwitchWithinThePauseSavesFirstAndSoDoesAPinToggle) {
    const qint64 a = note(QStringLiteral("Első"));
    const qint64 b = note(QStringLiteral("Második"), 1);
    NotesPane &p = open(*client);
    ASSERT_TRUE(spinUntil([&] { return p.selectedId() == a; }));
    type(QStringLiteral(" jegyzet"));
    p.select(b);
    EXPECT_FALSE(p.dirty());
    EXPECT_EQ(p.editor()->toPlainText(), "Második");
    EXPECT_TRUE(spinUntil([&] { return stored(a) == "Első jegyzet"; }));
    runTask(p.flush());  // that save has ended: nothing is on its way now

    // An edit waiting for its pause lands before the pin's reload reads the row back.
    type(QStringLiteral(" sor"));
    runTask(p.togglePin(b));
    EXPECT_EQ(stored(b), "Második sor");
    EXPECT_EQ(stored(b, "pinned"), "true");
    EXPECT_EQ(p.editor()->toPlainText(), "Második sor");
    EXPECT_EQ(p.notes().first().id, b);
    EXPECT_TRUE(p.notes().first().pinned);
    EXPECT_FALSE(p.dirty());
    EXPECT_TRUE(reporter.queue().isEmpty());
}

TEST_F(NotesPaneTest, AFailedSaveStaysMarkedAndItsTextOutlivesAReload) {
    Hungarian hu;
    const qint64 id = note(QStringLiteral("Helyszín"));
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    NotesPane &p = open(*viaRelay);
    ASSERT_TRUE(spinUntil([&] { return p.selectedId() == id; }));
    relay.dropWhen = TcpRelay::startsWith("PATCH /rest/v1/notes");
    type(QStringLiteral(" — bejárás 9-kor"));
    runTask(p.flush());
    EXPECT_TRUE(p.dirty());
    EXPECT_TRUE(unsavedShown());
    EXPECT_EQ(stored(id), "Helyszín");

    // The reload reads the old row; the typed text stays on screen and waits to be sent.
    runTask(p.load());
    EXPECT_EQ(p.selectedNote()->body, "Helyszín — bejárás 9-kor");
    EXPECT_EQ(p.editor()->toPlainText(), "Helyszín — bejárás 9-kor");
    EXPECT_TRUE(unsavedShown());

    relay.dropWhen = nullptr;
    runTask(p.flush());
    EXPECT_FALSE(p.dirty());
    EXPECT_FALSE(unsavedShown());
    EXPECT_EQ(stored(id), "Helyszín — bejárás 9-kor");

    // A creation that cannot reach the backend adds nothing, says so, and is reported once.
    relay.cut = true;
    const int before = int(p.notes().size());
    runTask(p.newNote());
    EXPECT_EQ(p.notes().size(), before);
    EXPECT_EQ(testing_support::snackText(*p.window()), "A módosítás nem sikerült.");
    EXPECT_EQ(reporter.queue().size(), 1);
}

TEST_F(NotesPaneTest, AnotherMembersSharedNoteIsEditedButItsPinIsRefused) {
    auto &lb = LocalBackend::shared();
    const qint64 shared = note(QStringLiteral("Közös lista"), 0, {}, true);
    note(QStringLiteral("Titkos"), 0);
    const signin_test::User bob = signin_test::newUser("jegyzetpane");
    lb.addMember(team, bob.id);
    auto bobClient = signin_test::signedIn(bob);
    Hungarian hu;
    NotesPane &p = open(*bobClient);
    ASSERT_EQ(p.notes().size(), 1);
    ASSERT_TRUE(spinUntil([&] { return p.selectedId() == shared; }));
    EXPECT_FALSE(button("noteDelete")->isEnabled());
    EXPECT_FALSE(button("noteShare")->isEnabled());
    EXPECT_EQ(button("noteShare")->toolTip(), "A stáb megosztott jegyzete");

    type(QStringLiteral("\nBob: két kulcs"));
    runTask(p.flush());
    EXPECT_EQ(stored(shared), "Közös lista\nBob: két kulcs");

    // The backend lets only the owner pin: the flag goes back and the snack bar says so.
    runTask(p.togglePin(shared));
    EXPECT_FALSE(p.selectedNote()->pinned);
    EXPECT_EQ(button("notePin")->toolTip(), "Kitűzés");
    EXPECT_EQ(testing_support::snackText(*p.window()), "A módosítás nem sikerült.");
    EXPECT_EQ(stored(shared, "pinned"), "false");
    EXPECT_EQ(reporter.queue().size(), 1);
    // Sharing and deleting are not offered, and not done when asked.
    runTask(p.toggleMegoszt(shared));
    runTask(p.deleteRow(shared));
    EXPECT_EQ(stored(shared, "megosztott"), "true");
    EXPECT_EQ(p.notes().size(), 1);
}

TEST_F(NotesPaneTest, SearchInCapitalsAndDeletingTheSelectedNote) {
    const qint64 first = note(QStringLiteral("Kellékek\nkét szék és egy asztal"));
    const qint64 second = note(QStringLiteral("Parkolás"), 1);
    note(QStringLiteral("Áramforrás"), 3);
    Hungarian hu;
    NotesPane &p = open(*client);
    ASSERT_TRUE(spinUntil([&] { return p.selectedId() == first; }));
    auto *search = p.findChild<QLineEdit *>("noteSearch");
    search->setText(QStringLiteral("SZÉK"));
    ASSERT_EQ(p.shown().size(), 1);
    EXPECT_EQ(p.shown().first().id, first);
    search->setText(QStringLiteral("nincs ilyen"));
    EXPECT_EQ(p.findChild<QLabel *>("notesEmpty")->text(), "Nincs találat.");
    search->clear();
    EXPECT_EQ(p.findChild<QLabel *>("notesCount")->text(), "3 jegyzet");

    testing_support::Running run(p.deleteRow(first));
    QDialog *ask = testing_support::dialogNamed(p, "noteDeleteDialog");
    ASSERT_NE(ask, nullptr);
    testing_support::click(ask, "noteDeleteConfirm");
    run.finish();
    EXPECT_EQ(sqlValue("select count(*) from public.notes where id = $1", {first}), "0");
    // The first remaining note is chosen after the next frame.
    EXPECT_FALSE(p.selectedId().has_value());
    EXPECT_TRUE(spinUntil([&] { return p.selectedId() == second; }));
    EXPECT_EQ(p.editor()->toPlainText(), "Parkolás");
}

TEST_F(NotesPaneTest, TheToDoTabShowsThePaneWhileItsViewIsChosen) {
    note(QStringLiteral("A tábla mellett"));
    TodoScreen screen(*client, &reporter, nullptr, &autosave);
    screen.resize(1100, 700);
    screen.show();
    ASSERT_TRUE(spinUntil([&] { return !screen.loading(); }));
    screen.setView(QStringLiteral("notes"), false);
    ASSERT_NE(screen.notesPane(), nullptr);
    EXPECT_TRUE(screen.notesPane()->isVisible());
    EXPECT_TRUE(spinUntil([&] { return !screen.notesPane()->loading(); }));
    EXPECT_EQ(screen.notesPane()->notes().size(), 1);
    EXPECT_EQ(autosave.count(), 1);
    screen.setView(QStringLiteral("list"), false);
    EXPECT_EQ(screen.notesPane(), nullptr);
    EXPECT_EQ(autosave.count(), 0);
}

TEST_F(NotesPaneTest, TheNarrowLayoutShowsTheListOrTheEditor) {
    const qint64 id = note(QStringLiteral("Szűk ablak"));
    NotesPane &p = open(*client, {700, 600});
    auto *list = p.findChild<QWidget *>("notesListColumn");
    auto *editor = p.findChild<QWidget *>("notesEditorColumn");
    // Below 720 pixels nothing is chosen by itself, and the list stands alone.
    QTest::qWait(50);
    EXPECT_FALSE(p.selectedId().has_value());
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(editor->isVisible());
    p.select(id);
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(editor->isVisible());
    auto *back = button("noteBack");
    ASSERT_TRUE(back->isVisible());
    back->click();
    EXPECT_FALSE(p.selectedId().has_value());
    EXPECT_TRUE(list->isVisible());
    // Wide again: side by side, and the first note is chosen.
    p.resize(1600, 700);
    EXPECT_TRUE(spinUntil([&] { return p.selectedId() == id; }));
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(editor->isVisible());
    EXPECT_FALSE(back->isVisible());
}

TEST_F(NotesPaneTest, WidePanePicture) {
    signin_test::applyTheme();
    Hungarian hu;
    const qint64 pinned = note(QStringLiteral("Engedélyek\nkerületi hivatal, rendőrség, BKV"), 1);
    sqlValue(QStringLiteral("update public.notes set pinned = true where id = $1"), {pinned});
    const qint64 today = note(QStringLiteral("Bejárás a gyárban\nkulcs a portán, 8:30-tól"));
    note(QStringLiteral("Áramforrás\n63 A-es betáp a raktár mögött"), 3, {}, true);
    note(QStringLiteral("Parkolás\nkamionok a Dráva utcában"), 12);
    note(QStringLiteral("Catering\nebéd 12:30-kor"), 45);
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        NotesPane &p = open(*client, {1000, 620});
        ASSERT_TRUE(spinUntil([&] { return p.selectedId().has_value(); }));
        p.select(today);
        const QString path = testing_support::savePng(&p, dark ? QStringLiteral("notes_pane_dark")
                                                               : QStringLiteral("notes_pane_light"));
        const QImage picture(path);
        ASSERT_FALSE(picture.isNull());
        // The selected row is yellow.
        const QImage list = p.listView()->viewport()->grab().toImage();
        bool yellow = false;
        for (int y = 0; y < list.height() && !yellow; ++y) {
            const QColor c = list.pixelColor(list.width() / 2, y);
            yellow = std::abs(c.red() - 0xF7) + std::abs(c.green() - 0xDE) + std::abs(c.blue() - 0x79) < 12;
        }
        EXPECT_TRUE(yellow);
        pane.reset();
    }
    Kvo::apply(ThemeMode::Light);
}
