// A recce day's pick-up and drop-off against the local backend: the edit dialog's Save
// (recce-wide or for the day only), "Vissza az alaphoz", clearing, the rows' override chip and
// times, the fill of the lines with a refused write, and pictures.
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "recce_screen_fixture.h"
#include "screens/recce/endpoint_dialog.h"
#include "screens/recce/recce_editor.h"
#include "screens/recce/recce_stops_section.h"
#include "support/dialog_answers.h"
#include "support/outside_services.h"
#include "support/png.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"
#include "support/kept_lists.h"

using namespace recce_screen_test;
using namespace std::chrono_literals;

namespace {

class EndpointTest : public RecceScreenTest {
protected:
    void SetUp() override {
        RecceScreenTest::SetUp();
        lang_ = kestrova::appLang().value();
        kestrova::appLang().set(QStringLiteral("hu"));
        Kvo::apply(ThemeMode::Light);
    }
    void TearDown() override {
        kestrova::appLang().set(lang_);
        Kvo::apply(ThemeMode::Light);
        RecceScreenTest::TearDown();
    }
    std::unique_ptr<RecceEditor> openReady(qint64 id) {
        auto editor = std::make_unique<RecceEditor>(*client, id, [] {}, &autosave);
        editor->resize(1000, 1000);
        editor->show();
        EXPECT_TRUE(spinUntil([&] { return editor->view() == QLatin1String("editor"); }));
        const int runs = editor->state().stops.isEmpty() ? 0 : 1;
        EXPECT_TRUE(spinUntil([&] {
            return editor->state().recalcCount == runs && !editor->state().recalcRunning;
        }));
        return editor;
    }
    qint64 recceOf(int days, const QVariant &dayPoints = {}) {
        QStringList list;
        for (int i = 0; i < days; ++i) list << QStringLiteral("\"2025-03-%1\"").arg(7 + i, 2, 10, QLatin1Char('0'));
        const qint64 r = sqlId("insert into public.recces (team_id, project_id, nev, datum, napok, "
                               "pickup, pickup_ido, dropoff, dropoff_ido, day_points) values ($1, "
                               "$2, 'Pontok', '2025-03-07', $3::jsonb, 'Bázis', '7:30', 'Szálloda', "
                               "'18:00', $4::jsonb) returning id",
                               {team, project, QLatin1Char('[') + list.join(',') + QLatin1Char(']'),
                                dayPoints});
        for (int d = 1; d <= days; ++d) stop(r, d, QStringLiteral("M%1").arg(d));
        return r;
    }
    static QString dayPoints(qint64 r) {
        return sqlValue("select coalesce(day_points::text, '<null>') from public.recces where id = $1",
                        {r});
    }
    // Runs the dialog of `day`, lets `fill` set it up, and answers it with `answer`.
    void answer(RecceEditor &editor, int day, bool pickup,
                const std::function<void(EndpointDialog *)> &fill, const QString &answer) {
        QCoro::Task<> task = editor.editEndpoint(day, pickup);
        auto *dialog = qobject_cast<EndpointDialog *>(waitDialog("endpointDialog"));
        ASSERT_NE(dialog, nullptr);
        if (fill) fill(dialog);
        click(dialog, answer);
        runTask(std::move(task));
    }
    QString lang_;
    testing_support::OutsideServices outside;
};

TEST_F(EndpointTest, SavesRecceWideOrForOneDayAndBackToDefault) {
    // One day: no switch, the save is recce-wide, the title names day 1.
    const qint64 one = recceOf(1);
    auto editor = openReady(one);
    {
        QCoro::Task<> task = editor->editEndpoint(1, true);
        auto *dialog = qobject_cast<EndpointDialog *>(waitDialog("endpointDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->onlyThisDay(), nullptr);
        EXPECT_TRUE(dialog->windowTitle().endsWith(" · 1. nap"));
        EXPECT_EQ(dialog->addressField()->text(), "Bázis");
        EXPECT_EQ(dialog->timeField()->text(), "7:30");
        dialog->addressField()->setText(" Új bázis ");
        dialog->timeField()->setText("8:15");
        const int runs = editor->state().recalcCount;
        click(dialog, "saveButton");
        runTask(std::move(task));
        EXPECT_EQ(editor->state().recalcCount, runs + 1);
    }
    EXPECT_EQ(column("recces", one, "pickup"), "Új bázis");
    EXPECT_EQ(column("recces", one, "pickup_ido"), "8:15");
    EXPECT_EQ(dayPoints(one), "<null>");
    editor.reset();

    // Two days without overrides: the switch is on and the save makes an override of that day.
    const qint64 two = recceOf(2);
    editor = openReady(two);
    RecceEditorState &s = editor->state();
    answer(*editor, 2, true, [](EndpointDialog *d) {
        ASSERT_NE(d->onlyThisDay(), nullptr);
        EXPECT_TRUE(d->onlyThisDay()->isChecked());
        EXPECT_EQ(d->findChild<QWidget *>("backToDefaultButton"), nullptr);
        d->addressField()->setText("Reptér");
        d->timeField()->setText("6:00");
    }, "saveButton");
    EXPECT_EQ(dayPoints(two), R"({"2": {"pickup": "Reptér", "pickup_ido": "6:00"}})");
    EXPECT_EQ(column("recces", two, "pickup"), "Bázis");
    // A drop-off save of that day keeps its pick-up and time.
    answer(*editor, 2, false, [](EndpointDialog *d) {
        EXPECT_NE(d->findChild<QWidget *>("backToDefaultButton"), nullptr);
        d->addressField()->setText("Kemping");
    }, "saveButton");
    EXPECT_EQ(dayPoints(two),
              R"({"2": {"pickup": "Reptér", "dropoff": "Kemping", "pickup_ido": "6:00"}})");
    // Switched off: recce-wide; the override keeps winning on its day.
    answer(*editor, 2, false, [](EndpointDialog *d) {
        d->onlyThisDay()->setChecked(false);
        d->addressField()->setText("Panzió");
    }, "saveButton");
    EXPECT_EQ(column("recces", two, "dropoff"), "Panzió");
    EXPECT_EQ(s.dropoffOf(2), "Kemping");
    EXPECT_EQ(s.dropoffOf(1), "Panzió");
    // "Vissza az alaphoz" from the drop-off dialog removes the day's pick-up too.
    const int runs = s.recalcCount;
    answer(*editor, 2, false, {}, "backToDefaultButton");
    EXPECT_EQ(s.recalcCount, runs + 1);
    EXPECT_EQ(dayPoints(two), "<null>");
    EXPECT_EQ(s.pickupOf(2), "Bázis");
    // A per-day save of an empty address and time drops the day from day_points.
    answer(*editor, 1, true, [](EndpointDialog *d) {
        d->addressField()->setText("Kikötő");
    }, "saveButton");
    answer(*editor, 2, true, [](EndpointDialog *d) { d->addressField()->setText("Domb"); },
           "saveButton");
    answer(*editor, 1, true, [](EndpointDialog *d) {
        d->addressField()->clear();
        d->timeField()->clear();
    }, "saveButton");
    EXPECT_EQ(dayPoints(two), R"({"2": {"pickup": "Domb", "pickup_ido": "7:30"}})");
    EXPECT_EQ(s.pickupOf(1), "Bázis");
    answer(*editor, 2, true, [](EndpointDialog *d) {
        d->addressField()->clear();
        d->timeField()->clear();
    }, "saveButton");
    EXPECT_EQ(dayPoints(two), "<null>");
    // Cancel changes nothing.
    answer(*editor, 1, true, [](EndpointDialog *d) { d->addressField()->setText("x"); },
           "cancelButton");
    EXPECT_EQ(s.pickupOf(1), "Bázis");
}

TEST_F(EndpointTest, RowsShowTheOverrideOnBothEndsTheTimesAndTheFill) {
    const qint64 r = recceOf(3, R"({"2": {"pickup": "Reptér"}})");
    sqlValue("delete from public.recce_stops where recce_id = $1 and nap = 1", {r});
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    RecceStopsSection *section = editor->stopsSection();
    auto rows = [&](const QString &name) {
        QMap<int, QWidget *> out;
        for (QWidget *w : section->findChildren<QWidget *>(name))
            if (w->isVisibleTo(section)) out.insert(w->property("day").toInt(), w);
        return out;
    };
    // Day 1 has no stops: neither row. Day 2's pick-up override marks both of its rows.
    EXPECT_EQ(rows("pickupRow").keys(), (QList<int>{2, 3}));
    EXPECT_EQ(rows("dropoffRow").keys(), (QList<int>{2, 3}));
    auto chip = [](QWidget *row) {
        return row->findChild<QLabel *>("overrideChip")->isVisibleTo(row);
    };
    EXPECT_TRUE(chip(rows("pickupRow")[2]));
    EXPECT_TRUE(chip(rows("dropoffRow")[2]));
    EXPECT_FALSE(chip(rows("dropoffRow")[3]));
    // Without a computed arrival the last day shows the header's time, the others none.
    s.dropoffArrive.clear();
    s.dropoffIdoCtrl.setText(QStringLiteral("18:00"));
    emit s.rebuilt();
    EXPECT_EQ(rows("dropoffRow")[3]->findChild<QLabel *>("endpointTime")->text(), "18:00");
    EXPECT_FALSE(rows("dropoffRow")[2]->findChild<QLabel *>("endpointTime")->isVisibleTo(section));
    testing_support::savePng(section, "recce_endpoint_rows");

    // Fill: "darker" shows #B2B2B2 and writes its own column only; "Alap" writes null.
    sqlValue("update public.recces set dropoff_szin = 'none' where id = $1", {r});
    // Read again through the program: the list the last read kept does not hold this.
    testing_support::forgetKeptLists();
    runTask(s.load());
    runTask(s.setEndpointFill(true, QStringLiteral("darker")));
    EXPECT_EQ(rows("pickupRow")[2]->findChild<QToolButton *>("fillSwatch")->property("fill"),
              "#b2b2b2");
    EXPECT_EQ(column("recces", r, "pickup_szin"), "darker");
    EXPECT_EQ(column("recces", r, "dropoff_szin"), "none");
    QCoro::Task<> pick = editor->pickEndpointFill(true);
    QDialog *dialog = waitDialog("fillDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->findChild<QToolButton *>("swatch_darker")->property("present").toBool());
    dialog->findChild<QToolButton *>("swatch_default")->click();
    runTask(std::move(pick));
    EXPECT_EQ(column("recces", r, "pickup_szin"), "<null>");
    EXPECT_EQ(column("recces", r, "dropoff_szin"), "none");
    // A refused write says so and shows the stored choice again.
    LocalBackend::shared().stop();
    runTask(s.setEndpointFill(false, QStringLiteral("darker")));
    LocalBackend::shared().start();
    EXPECT_EQ(s.dropoffSzin, "none");
    auto *text = editor->window()->findChild<QLabel *>("snackText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith("Mentés sikertelen: ")) << text->text().toStdString();
    EXPECT_EQ(rows("dropoffRow")[3]->findChild<QToolButton *>("fillSwatch")->property("fill"),
              QColor::fromRgba(Kvo::t(section).surface).name());
}

TEST_F(EndpointTest, HeaderEditsRedrawTheRowsAtOnceAndAPointTheMapCannotFindIsMarked) {
    const qint64 r = recceOf(1);
    sqlValue("update public.recces set pickup = 'Sehol sincs utca 99', dropoff = 'Debrecen' "
             "where id = $1",
             {r});
    sqlValue("update public.recce_stops set lat = 47.50, lng = 19.04 where recce_id = $1", {r});
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    RecceStopsSection *section = editor->stopsSection();
    auto row = [&](const char *name) {
        for (QWidget *w : section->findChildren<QWidget *>(name))
            if (w->isVisibleTo(section)) return w;
        return static_cast<QWidget *>(nullptr);
    };
    auto marked = [&](const char *name) {
        return row(name)->findChild<QLabel *>("unlocatedMark")->isVisibleTo(section);
    };
    auto addressOf = [&](const char *name) {
        return row(name)->findChild<QLabel *>("endpointText")->property("fullText").toString();
    };
    // The pass went without the pick-up the map cannot find: its row and a snack say so; the
    // drop-off was found and is not marked.
    ASSERT_NE(row("pickupRow"), nullptr);
    EXPECT_TRUE(marked("pickupRow"));
    EXPECT_FALSE(marked("dropoffRow"));
    EXPECT_EQ(testing_support::snackText(*editor->window()),
              "⚠ Nem található a térképen, kimaradt az útvonalból: Sehol sincs utca 99");

    // An address typed in the header and saved with Enter shows in the row at once, without
    // the mark that belonged to the old address; so does a pick-up time.
    auto *address = editor->findChild<QLineEdit *>("pickupField");
    address->selectAll();
    QTest::keyClicks(address, "Budapest");
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ(addressOf("pickupRow"), "Budapest");
    EXPECT_FALSE(marked("pickupRow"));
    auto *time = editor->findChild<QLineEdit *>("pickupIdoField");
    time->selectAll();
    QTest::keyClicks(time, "9:15");
    QTest::keyClick(time, Qt::Key_Return);
    EXPECT_EQ(row("pickupRow")->findChild<QLabel *>("endpointTime")->text(), "9:15");
    EXPECT_TRUE(spinUntil([&] { return column("recces", r, "pickup_ido") == "9:15"; }));

    // A drop-off the map cannot find is marked and shows no arrival made of an undriven leg.
    auto *dropoff = editor->findChild<QLineEdit *>("dropoffField");
    dropoff->selectAll();
    QTest::keyClicks(dropoff, "Nincs ilyen tanya");
    QTest::keyClick(dropoff, Qt::Key_Return);
    EXPECT_EQ(addressOf("dropoffRow"), "Nincs ilyen tanya");
    runTask(s.recalcTimes());
    EXPECT_TRUE(marked("dropoffRow"));
    EXPECT_FALSE(marked("pickupRow"));
    EXPECT_FALSE(row("dropoffRow")->findChild<QLabel *>("endpointTime")->isVisibleTo(section));
    EXPECT_FALSE(s.dropoffArrive.contains(1));
}

TEST_F(EndpointTest, PictureOfTheDialog) {
    const qint64 r = recceOf(2, R"({"1": {"pickup": "Reptér", "pickup_ido": "6:00"}})");
    auto editor = openReady(r);
    QCoro::Task<> task = editor->editEndpoint(1, true);
    auto *dialog = qobject_cast<EndpointDialog *>(waitDialog("endpointDialog"));
    ASSERT_NE(dialog, nullptr);
    spin(50ms);
    testing_support::savePng(dialog, "recce_endpoint_dialog");
    click(dialog, "cancelButton");
    runTask(std::move(task));
}

}  // namespace
