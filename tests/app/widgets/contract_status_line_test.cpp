// The contract status line and the stage pickers on real widgets: the progress line's geometry,
// the choice written into the caller's map (and taken back when storing it fails), the stage
// menu, the pickers' looks, the fill's animation, and pictures in both themes.
#include <QAction>
#include <QCoroTimer>
#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <stdexcept>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/contract_status_line.h"

using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// Text that does not parse gives an empty object rather than an error, because a failed
// QJsonDocument::fromJson returns a null document and object() on that is empty. A typo in a
// test's JSON therefore shows up as missing entries.
QJsonObject parse(const char *json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Theme and language are process-wide settings, so the fixture fixes both before a test and resets
// them afterwards. The expected strings below are Hungarian because SetUp selects "hu". A test
// that wants another theme or language switches it itself and leaves the reset to TearDown.
class ContractWidgets : public testing::Test {
protected:
    void SetUp() override {
        // A function-local static runs its initialiser once per process, so the fonts are
        // installed for the first test only. The cast below merely quiets the unused-variable
        // warning.
        static const bool fonts = KvoFonts::install();
        (void)fonts;
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("hu"));
    }
    // Runs even when an ASSERT has ended the test early, for example in the middle of the dark
    // pass of the picture test.
    void TearDown() override {
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("en"));
    }
};

// Records every onChanged call: the object it was given and the map as it stood then.
struct Recorder {
    // Pointers rather than copies, so a test can check the identity of the object that was passed.
    QList<QJsonObject *> objects;
    // Copies taken at call time. QJsonObject is implicitly shared and detaches on write, so later
    // edits to the caller's map do not alter them.
    QList<QJsonObject> seen;
    bool fail = false;
    // The lambda captures the recorder's address, so a Recorder has to outlive the rows that hold
    // its callback. The tests declare it before the rows, and locals are destroyed in reverse
    // order.
    ContractChanged callback() {
        return [this](QJsonObject *map) -> QCoro::Task<> {
            objects << map;
            seen << *map;
            // Thrown after both records are taken, so a failing call still shows what was sent.
            // Inside a coroutine the exception is stored in the task and rethrown to whoever
            // awaits it.
            if (fail) throw std::runtime_error("permission denied for table location_annex");
            co_return;
        };
    }
};

}  // namespace

TEST_F(ContractWidgets, ProgressLineGeometryAtSeveralWidths) {
    // Inputs first, then the expected results. The last node sits at width - 2r, the middle one at
    // half of that, and the fill is the track times the progress limited to 0..1. For width 200
    // and r 9: 200 - 18 = 182, half is 91, and progress 0.5 fills 91.
    struct G {
        qreal width, r, p;
        qreal middle, last, track, fill;
    };
    const G cases[] = {
        {200, 9, 0.5, 91, 182, 182, 91},
        {132, 7, 1.0, 59, 118, 118, 118},
        {300, 9, (4.0 / 7) / 3, 141, 282, 282, 282 * (4.0 / 7) / 3},
        {18, 9, 0.7, 0, 0, 0, 0},
        {10, 9, 2.0, -4, 0, 0, 0},  // below 2r: nothing to fill, the last node at 0
        {100, 9, -1.0, 41, 82, 82, 0},
    };
    for (const G &c : cases) {
        SCOPED_TRACE(c.width);
        const ContractLineGeometry g = ContractLineGeometry::of(c.width, c.r, c.p);
        EXPECT_DOUBLE_EQ(g.nodeX[0], 0);
        EXPECT_DOUBLE_EQ(g.nodeX[1], c.middle);
        // This value has a floor of 0 while the middle node has none: width 10 with r 9 gives 10 -
        // 18 = -8, so the middle is -4 but the last node is 0.
        EXPECT_DOUBLE_EQ(g.nodeX[2], c.last);
        EXPECT_DOUBLE_EQ(g.trackX, c.r);
        EXPECT_DOUBLE_EQ(g.trackWidth, c.track);
        EXPECT_DOUBLE_EQ(g.trackTop, c.r - 1.5);
        // Compared with a tolerance because the sevenths and thirds are not exact in binary, and a
        // different order of multiplication may differ in the last bits.
        EXPECT_NEAR(g.fillWidth, c.fill, 1e-9);
    }
}

TEST_F(ContractWidgets, ChoiceWritesTheStepIntoTheCallersMap) {
    QJsonObject map = parse(R"({"megjegyzes":"kulcs marad","szamla_st":"bekerve","extra":[1,2]})");
    Recorder rec;
    // The rows write through this pointer, so the map must stay alive, and at the same address, as
    // long as they do.
    ContractStageRows rows(&map, rec.callback());

    runTask(rows.valaszt(QStringLiteral("szerzodes"), QStringLiteral("alairva")));
    // ASSERT rather than EXPECT, since the at(0) calls that follow need an element to exist.
    ASSERT_EQ(rec.objects.size(), 1);
    EXPECT_EQ(rec.objects.at(0), &map);  // the very object, not a copy
    EXPECT_EQ(map.value("szerzodes_st"), QJsonValue("alairva"));
    EXPECT_EQ(map.value("szerzodes"), QJsonValue(true));
    EXPECT_EQ(rec.seen.at(0), map);  // both entries were written before the call
    EXPECT_EQ(map.value("megjegyzes"), QJsonValue("kulcs marad"));
    EXPECT_EQ(map.value("szamla_st"), QJsonValue("bekerve"));
    EXPECT_EQ(map.value("extra").toArray().size(), 2);
    // A choice touches only its own step's two entries. The invoice step had a stage but no flag,
    // and it must not gain one because the contract step changed.
    EXPECT_FALSE(map.contains("szamla"));
    EXPECT_EQ(rows.picker("szerzodes")->look(), ContractStagePicker::Look::done);
    EXPECT_EQ(rows.picker("szerzodes")->secondLine(), QStringLiteral("Aláírva"));

    // The same stage again writes the same values and calls again.
    runTask(rows.valaszt(QStringLiteral("szerzodes"), QStringLiteral("alairva")));
    EXPECT_EQ(rec.objects.size(), 2);
    EXPECT_EQ(rec.seen.at(1), rec.seen.at(0));

    // A stage that does not complete the step clears the flag; "Nincs még" writes null and false.
    runTask(rows.valaszt(QStringLiteral("szerzodes"), QStringLiteral("kikuldve")));
    EXPECT_EQ(map.value("szerzodes"), QJsonValue(false));
    EXPECT_EQ(rows.picker("szerzodes")->look(), ContractStagePicker::Look::inProgress);
    runTask(rows.valaszt(QStringLiteral("szerzodes"), std::nullopt));
    // The key has to stay with a null value, not vanish. QJsonObject::value gives Undefined for a
    // missing key, and isNull() is false for Undefined, so the next check would also notice a
    // removal.
    EXPECT_TRUE(map.contains("szerzodes_st"));
    EXPECT_TRUE(map.value("szerzodes_st").isNull());
    EXPECT_EQ(map.value("szerzodes"), QJsonValue(false));
    EXPECT_EQ(rows.picker("szerzodes")->look(), ContractStagePicker::Look::empty);
    EXPECT_EQ(rows.picker("szerzodes")->secondLine(), QStringLiteral("Nincs még"));
    // The menu's "Nincs még" entry carries the empty text, which means the same.
    runTask(rows.valaszt(QStringLiteral("utalva"), QString()));
    EXPECT_TRUE(map.value("utalva_st").isNull());
    // Five choices so far: "alairva" twice, "kikuldve", no value, and the empty text for the
    // payment step. Each one reached the callback, including the repeat that changed nothing.
    EXPECT_EQ(rec.objects.size(), 5);
    EXPECT_EQ(map.value("megjegyzes"), QJsonValue("kulcs marad"));
}

TEST_F(ContractWidgets, FailedStoreTakesTheChoiceBack) {
    QJsonObject map = parse(R"({"szamla_st":"kiallitva","szamla":false,"masik":1})");
    Recorder rec;
    rec.fail = true;
    ContractStageRows rows(&map, rec.callback());
    // A snapshot for comparing the whole object, so that a stray extra entry left behind by the
    // rollback would fail the test as well.
    const QJsonObject before = map;

    // The order under test is write, call, fail, restore, rethrow: the caller still sees the error
    // after the map has been put back.
    EXPECT_THROW(runTask(rows.valaszt(QStringLiteral("szamla"), QStringLiteral("beerkezett"))),
                 std::runtime_error);
    ASSERT_EQ(rec.seen.size(), 1);
    EXPECT_EQ(rec.seen.at(0).value("szamla"), QJsonValue(true));  // what was sent
    EXPECT_EQ(map, before);                                        // what is kept
    // The picker must follow the restored map. Had it kept the rejected choice it would show the
    // done look, since "beerkezett" had set the flag to true.
    EXPECT_EQ(rows.picker("szamla")->look(), ContractStagePicker::Look::inProgress);
    EXPECT_EQ(rows.picker("szamla")->secondLine(), QStringLiteral("Számla kiállítva"));

    // Entries that were absent are absent again.
    EXPECT_THROW(runTask(rows.valaszt(QStringLiteral("utalva"), QStringLiteral("utalva"))),
                 std::runtime_error);
    EXPECT_EQ(map, before);
    EXPECT_EQ(rows.picker("utalva")->look(), ContractStagePicker::Look::empty);
}

// Two choices for one step overlap, and the older one fails last. The rollback may only undo
// values that are still its own. Restoring blindly would return the map to its empty start and
// lose the newer choice.
TEST_F(ContractWidgets, LaterChoiceSurvivesAnEarlierFailedStore) {
    QJsonObject map;
    std::optional<QCoro::Task<>> first;
    bool release = false;
    int calls = 0;
    ContractStageRows rows(&map, [&](QJsonObject *) -> QCoro::Task<> {
        const int n = ++calls;
        if (n == 1) {
            // Suspends before looking at the flag, so control returns to the test while the first
            // store is still open. The second call skips this branch and finishes at once.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            throw std::runtime_error("offline");
        }
    });
    bool firstThrew = false;
    // The coroutine reads its captures through the closure object, so the closure is a named local
    // that lives until the task ends. Calling a temporary lambda here would leave the captures
    // dangling after the first suspension.
    auto runFirst = [&]() -> QCoro::Task<> {
        try {
            co_await rows.valaszt(QStringLiteral("szerzodes"), QStringLiteral("kikuldve"));
        } catch (const std::runtime_error &) {
            firstThrew = true;
        }
    };
    // QCoro tasks start running when called, so "kikuldve" is already in the map and its store is
    // waiting when this line returns. The task is kept in a variable because it is finished later,
    // by the event loop.
    auto pending = runFirst();
    runTask(rows.valaszt(QStringLiteral("szerzodes"), QStringLiteral("postazva")));
    // Set only after the second choice has been stored, which makes the failure arrive last.
    release = true;
    ASSERT_TRUE(spinUntil([&] { return firstThrew; }));
    EXPECT_EQ(map.value("szerzodes_st"), QJsonValue("postazva"));
    // Tells a kept choice from a rolled back one too: a missing flag would be Undefined, which
    // does not equal false.
    EXPECT_EQ(map.value("szerzodes"), QJsonValue(false));
}

TEST_F(ContractWidgets, StageMenuMarksTheStagesReached) {
    QJsonObject map = parse(R"({"szerzodes_st":"postazva"})");
    // Without a callback the rows still write choices into the map, as the end of this test shows.
    ContractStageRows rows(&map, nullptr);
    ContractStagePicker *picker = rows.picker("szerzodes");
    EXPECT_EQ(picker->look(), ContractStagePicker::Look::inProgress);
    EXPECT_EQ(picker->secondLine(), QStringLiteral("Postázva"));
    EXPECT_EQ(picker->accent().rgba(), ContractSzin::borostyan);
    EXPECT_EQ(picker->toolTip(), QStringLiteral("Szerződés"));

    // Made without a parent, so the test owns the menu and has to delete it.
    std::unique_ptr<QMenu> menu(picker->makeMenu(nullptr));
    const QList<QAction *> actions = menu->actions();
    // The "Nincs még" entry and the separator come first, then the seven stages. Stage n, counted
    // from 0, is therefore action n + 2.
    ASSERT_EQ(actions.size(), 2 + 7);
    EXPECT_EQ(actions.at(0)->text(), QStringLiteral("Nincs még"));
    EXPECT_EQ(actions.at(0)->data().toString(), QString());
    EXPECT_TRUE(actions.at(1)->isSeparator());
    QStringList reached, bold;
    for (int i = 2; i < actions.size(); ++i) {
        // Reached covers the current stage and those before it, while the extra-bold font marks
        // the current one alone.
        if (actions.at(i)->property("reached").toBool()) reached << actions.at(i)->text();
        if (actions.at(i)->font().weight() == QFont::ExtraBold) bold << actions.at(i)->text();
    }
    EXPECT_EQ(reached, (QStringList{"Mintát kértünk", "Minta megjött", "Kiküldve", "Postázva"}));
    EXPECT_EQ(bold, QStringList{"Postázva"});
    // Action 5 is the fourth stage, 2 + 3. The entry carries the stored key, not the translated
    // text.
    EXPECT_EQ(actions.at(5)->data().toString(), QStringLiteral("postazva"));

    // An unknown key: empty look, nothing checked or bold, yet the status counts as started.
    QJsonObject unknown = parse(R"({"szerzodes_st":"regi_kulcs"})");
    ContractStageRows other(&unknown, nullptr);
    EXPECT_EQ(other.picker("szerzodes")->look(), ContractStagePicker::Look::empty);
    std::unique_ptr<QMenu> menu2(other.picker("szerzodes")->makeMenu(nullptr));
    for (QAction *a : menu2->actions()) {
        EXPECT_FALSE(a->property("reached").toBool()) << a->text().toStdString();
        EXPECT_NE(a->font().weight(), QFont::ExtraBold) << a->text().toStdString();
    }
    ContractStatusLine line(unknown);
    EXPECT_EQ(line.pillText(), QStringLiteral("Folyamatban"));
    EXPECT_EQ(line.pillColor().rgba(), ContractSzin::borostyan);

    // A menu entry reaches the map through the picker's signal.
    kestrova::appLang().set(QStringLiteral("en"));
    // Picks up the new language for the existing pickers. The pointer fetched at the top is used
    // again afterwards, so build() must keep the picker objects.
    rows.build();
    EXPECT_EQ(picker->secondLine(), QStringLiteral("Posted"));
    emit picker->chosen(QStringLiteral("szerzodes"), QStringLiteral("alairt_visszakuldve"));
    // Waits on the event loop instead of assuming that the choice is in the map when the emit
    // returns.
    ASSERT_TRUE(spinUntil([&] { return map.value("szerzodes") == QJsonValue(true); }));
    EXPECT_EQ(map.value("szerzodes_st"), QJsonValue("alairt_visszakuldve"));
}

// The flag alone decides the done look and the full share of a step; the stage supplies the
// wording and a partial share.
TEST_F(ContractWidgets, LooksOfTheStepsAndTheLine) {
    // A done flag without a stage: the done look reading "Nincs még".
    QJsonObject map = parse(R"({"utalva":true})");
    ContractStageRows rows(&map, nullptr);
    EXPECT_EQ(rows.picker("utalva")->look(), ContractStagePicker::Look::done);
    EXPECT_EQ(rows.picker("utalva")->secondLine(), QStringLiteral("Nincs még"));
    EXPECT_EQ(rows.picker("szamla")->look(), ContractStagePicker::Look::empty);
    EXPECT_FALSE(rows.picker("szamla")->accent().isValid());

    ContractStatusLine empty(QJsonObject{});
    EXPECT_EQ(empty.pillText(), QStringLiteral("Nincs szerződés"));
    EXPECT_EQ(empty.pillColor().rgba(), ContractSzin::piros);
    EXPECT_DOUBLE_EQ(empty.progressLine()->shownProgress(), 0);
    EXPECT_EQ(empty.progressLine()->radius(), 9);

    ContractStatusLine compact(parse(R"({"szerzodes":true,"szamla":true,"utalva":true})"), true);
    EXPECT_TRUE(compact.pillText().isEmpty());
    EXPECT_EQ(compact.progressLine()->radius(), 7);
    // Twice the radius, so the line is exactly as high as its nodes.
    EXPECT_EQ(compact.progressLine()->height(), 14);
    // Three flags without stages fill the line completely: each finished step counts as one third.
    EXPECT_DOUBLE_EQ(compact.progressLine()->shownProgress(), 1.0);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(compact.progressLine()->doneSteps(), (std::array<bool, 3>{true, true, true}));

    // A new map eases the fill to its new share.
    empty.setContractStatus(parse(R"({"szerzodes_st":"postazva"})"));
    // The target changes at once, while shownProgress() follows by animation. "postazva" is stage
    // 4 of 7 in one of three steps, hence 4/7 divided by 3, about 0.19.
    EXPECT_DOUBLE_EQ(empty.progressLine()->progress(), (4.0 / 7) / 3);
    EXPECT_EQ(empty.pillText(), QStringLiteral("Folyamatban"));
    // An exact comparison is intended: the animation has to end on the target itself, not merely
    // near it.
    ASSERT_TRUE(spinUntil(
        [&] { return empty.progressLine()->shownProgress() == empty.progressLine()->progress(); }));
}

TEST_F(ContractWidgets, StatusLineAndStageRowsPicture) {
    struct State {
        const char *name;
        const char *map;
    };
    const State states[] = {
        {"empty", "{}"},
        {"in_progress", R"({"szerzodes_st":"postazva","szamla":true,"szamla_st":"beerkezett"})"},
        {"done", R"({"szerzodes":true,"szerzodes_st":"alairva","utalva_st":"beadva"})"},
        {"all_done", R"({"szerzodes":true,"szamla":true,"utalva":true,"utalva_st":"utalva"})"},
    };
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const State &s : states) {
            SCOPED_TRACE(s.name);
            // Declared before the box, so it outlives the rows in it, which keep a pointer to this
            // map.
            QJsonObject map = parse(s.map);
            QWidget box;
            // A plain QWidget ignores a style sheet background unless this attribute is set.
            // Without a painted background the pictures would not show the theme's surface.
            box.setAttribute(Qt::WA_StyledBackground);
            box.setAutoFillBackground(true);
            auto *layout = new QVBoxLayout(&box);
            layout->setContentsMargins(16, 16, 16, 16);
            layout->setSpacing(14);
            auto *full = new ContractStatusLine(map, false, &box);
            auto *compact = new ContractStatusLine(map, true, &box);
            compact->setFixedWidth(132);
            auto *rows = new ContractStageRows(&map, nullptr, &box);
            layout->addWidget(full);
            layout->addWidget(compact);
            layout->addWidget(rows);
            box.resize(520, box.sizeHint().height());
            // The picture is read back from the saved file, so the colour checks below apply to
            // what was actually written.
            const QString path = testing_support::savePng(
                &box, QStringLiteral("contract_status_%1_%2")
                          .arg(QString::fromLatin1(s.name), dark ? "dark" : "light"));
            const QImage img(path);
            ASSERT_FALSE(img.isNull());
            // Inside the first node of the full line (clear of its check mark): green when the
            // contract step is done, the surface colour otherwise.
            const QPoint node = full->progressLine()->mapTo(&box, QPoint(5, 5));
            const QColor centre = img.pixelColor(node * img.devicePixelRatio());
            // Goes by the flag, not the stage: "in_progress" has a contract stage but no flag, so
            // its node must still show the surface colour.
            const bool contractDone = map.value("szerzodes") == QJsonValue(true);
            if (contractDone) {
                // A margin instead of an exact value, so one check serves both themes.
                EXPECT_GT(centre.green(), centre.red() + 40) << centre.name().toStdString();
            } else {
                EXPECT_EQ(centre.rgb(), QColor::fromRgb(dark ? 0xFF073B3B : 0xFFFFFFFF).rgb())
                    << centre.name().toStdString();
            }
        }
    }
}
