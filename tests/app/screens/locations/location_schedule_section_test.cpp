// The shooting days and availability of the detail dialog: the normalisation and the day cycle,
// the range labels, the schedule panel, writes of the list against the local backend (one at a
// time, queued offline, refusals shown), the range dialog and the large view, and pictures.
#include <QCalendarWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "screens/locations/location_availability.h"
#include "services/recce/recce_service.h"
#include "screens/locations/location_schedule_section.h"
#include "services/frame/run_reported.h"
#include "services/offline/sync_queue.h"
#include "support/png.h"
#include "widgets/availability_calendar.h"
#include "widgets/mini_schedule_calendar.h"
#include "detail_fixture.h"

using namespace detail_test;
using namespace std::chrono_literals;

namespace {

// Leaves the note key out altogether when there is no note. That matters because ranges with a
// note are handled apart from the others: they are not split or merged.
QJsonObject range(const char *from, const char *to, const char *status = "ok", const char *note = nullptr) {
    QJsonObject r{{"from", from}, {"to", to}, {"status", status}};
    if (note) r.insert(QStringLiteral("note"), QString::fromUtf8(note));
    return r;
}

// Turns a list into one line for comparison, in list order, so a wrong order fails as well.
// Cutting five characters removes the year: "2025-05-01" becomes "05-01".
QString show(const QList<QJsonObject> &list) {
    QStringList out;
    for (const QJsonObject &r : list) {
        QString s = r.value("from").toVariant().toString().mid(5) + QLatin1Char('>') +
                    r.value("to").toVariant().toString().mid(5) + QLatin1Char(' ') +
                    r.value("status").toVariant().toString();
        if (r.contains("note")) s += QStringLiteral(" (") + r.value("note").toString() + QLatin1Char(')');
        out << s;
    }
    return out.join(QStringLiteral(", "));
}

QDate may(int day) { return QDate(2025, 5, day); }

}  // namespace

// Later ranges win over earlier ones. In the first case "no" on 10 to 12 May cuts the "ok" range
// of 1 to 15 into 1 to 9 and 13 to 15. Ranges without a note come out ordered by start date, and
// those with a note go before them.
TEST(Availability, Normalisation) {
    struct Case {
        const char *name;
        QList<QJsonObject> in;
        QString out;
    };
    QJsonObject numeric = range("2025-05-01", "2025-05-02");
    // A status that is not text must survive as its text form, not fall back to "ok" as a missing
    // one does.
    numeric.insert(QStringLiteral("status"), 7);
    const QList<Case> cases = {
        {"a later range splits an earlier one",
         {range("2025-05-01", "2025-05-15"), range("2025-05-10", "2025-05-12", "no")},
         "05-01>05-09 ok, 05-10>05-12 no, 05-13>05-15 ok"},
        {"touching ranges of one status merge",
         {range("2025-05-01", "2025-05-15"), range("2025-05-16", "2025-05-20")},
         "05-01>05-20 ok"},
        {"a noted range stays first and untouched",
         {range("2025-05-10", "2025-05-12", "no"), range("2025-05-01", "2025-05-20", "maybe", "csak délelőtt")},
         "05-01>05-20 maybe (csak délelőtt), 05-10>05-12 no"},
        {"end before start is stored in date order",
         {range("2025-05-09", "2025-05-05", "no")}, "05-05>05-09 no"},
        {"unreadable dates without a note are dropped",
         {range("május", "2025-05-05"), range("2025-05-01", "x", "no", "megjegyzés")},
         "x>x no (megjegyzés)"},
        {"a missing status is ok, another value its text",
         {QJsonObject{{"from", "2025-05-03"}, {"to", "2025-05-03"}}, numeric},
         "05-01>05-02 7, 05-03>05-03 ok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString got = show(LocationAvailability::normalize(c.in));
        // show() cuts the first five characters of a date, which leaves nothing of an end such as
        // "x", so this case compares the object itself.
        if (QString::fromUtf8(c.name).startsWith("unreadable")) {
            // The noted entry is kept as it is, with its unreadable end.
            ASSERT_EQ(LocationAvailability::normalize(c.in).size(), 1);
            EXPECT_EQ(LocationAvailability::normalize(c.in).first(), c.in.at(1));
            continue;
        }
        EXPECT_EQ(got, c.out);
    }
}

// Follows the status of a day through repeated clicks, then clicks days covered by longer ranges,
// where only the clicked day may change.
TEST(Availability, DayCycle) {
    using LocationAvailability::cycleDay;
    using LocationAvailability::normalize;
    // Each click is normalised straight away, so the expected lists are already merged and in date
    // order.
    auto click = [](QList<QJsonObject> list, QDate day) { return normalize(cycleDay(std::move(list), day)); };
    // A day with no range: a single "ok" day, merged with its "ok" neighbour.
    EXPECT_EQ(show(click({}, may(5))), "05-05>05-05 ok");
    // The new single day touches 1 to 4 May and has the same status, so the two become 1 to 5 May.
    EXPECT_EQ(show(click({range("2025-05-01", "2025-05-04")}, may(5))), "05-01>05-05 ok");
    // Its own entry steps on: no, maybe, removed, ok.
    QList<QJsonObject> list = click({}, may(5));
    // The result is fed back in, so each click starts from the state the last one left.
    list = click(list, may(5));
    EXPECT_EQ(show(list), "05-05>05-05 no");
    list = click(list, may(5));
    EXPECT_EQ(show(list), "05-05>05-05 maybe");
    list = click(list, may(5));
    // The step after "maybe" removes the entry, which leaves an empty list and not an entry with
    // some neutral status.
    EXPECT_EQ(show(list), "");
    list = click(list, may(5));
    EXPECT_EQ(show(list), "05-05>05-05 ok");
    // Inside a longer "ok" range: split around the day, which becomes "no".
    EXPECT_EQ(show(click({range("2025-05-01", "2025-05-10")}, may(5))),
              "05-01>05-04 ok, 05-05>05-05 no, 05-06>05-10 ok");
    // Inside a multi-day "maybe" range: carved out.
    EXPECT_EQ(show(click({range("2025-05-01", "2025-05-10", "maybe")}, may(5))),
              "05-01>05-04 maybe, 05-06>05-10 maybe");
    // Only a noted range decides the day: none cannot be expressed, it steps on to "ok".
    const QJsonObject noted = range("2025-05-01", "2025-05-10", "maybe", "hétvégén");
    // The question here is which status the day ends up with, so statusOf() is asked instead of
    // comparing the whole list.
    EXPECT_EQ(LocationAvailability::statusOf(click({noted}, may(5)), may(5)), "ok");
}

// The last argument is the year taken as current. A year is written only where it differs: with
// 2025, a range ending on 2 January 2026 shows 2026 at its end, and one within May 2024 shows 2024
// at the front. An unreadable date makes the label fall back to both raw texts with an arrow.
TEST(Availability, RangeLabels) {
    kestrova::appLang().set(QStringLiteral("hu"));
    struct Case {
        const char *from, *to, *label;
    };
    for (const Case &c : {Case{"2025-05-05", "2025-05-05", "máj 5."}, Case{"2025-05-05", "2025-05-09", "máj 5–9."},
                          Case{"2025-05-30", "2025-06-02", "máj 30. – jún 2."},
                          Case{"2025-12-30", "2026-01-02", "dec 30. – 2026. jan 2."},
                          Case{"2024-05-05", "2024-05-09", "2024. máj 5–9."},
                          Case{"május", "2025-05-09", "május → 2025-05-09"}}) {
        EXPECT_EQ(LocationAvailability::fmtRange(QString::fromUtf8(c.from), QString::fromUtf8(c.to), 2025),
                  QString::fromUtf8(c.label));
    }
    kestrova::appLang().set(QStringLiteral("en"));
    // A date outside the limits moves to the nearer one, so 2040 becomes the maximum and 2020 the
    // minimum. QCalendarWidget can then be given a date it is able to show.
    EXPECT_EQ(LocationAvailability::clampPick(QDate(2040, 3, 1), QDate(2024, 1, 1), QDate(2035, 1, 1)),
              QDate(2035, 1, 1));
    EXPECT_EQ(LocationAvailability::clampPick(QDate(2020, 3, 1), QDate(2024, 1, 1), QDate(2035, 1, 1)),
              QDate(2024, 1, 1));
}

// Covers the panel without a schedule, the summary text, the switch between the two layouts, and
// what happens after the schedule editor closes.
TEST_F(DetailTest, SchedulePanel) {
    kestrova::appLang().set(QStringLiteral("hu"));
    const qint64 id = add(QStringLiteral("Napos"));
    Location none = read(id);
    LocationScheduleSection bare(none, svc, [this] { ++changes; });
    bare.resize(720, 600);
    bare.show();
    EXPECT_EQ(bare.summaryLabel()->text(), "Nincs megadva — a Beállítás gombbal adhatod meg.");
    // Without a schedule the calendar is not created at all, so callers must expect a null pointer
    // and not a hidden widget.
    EXPECT_EQ(bare.scheduleCalendar(), nullptr);
    EXPECT_FALSE(bare.bigScheduleButton()->isVisible());
    EXPECT_TRUE(bare.setupButton()->isVisible());
    EXPECT_FALSE(bare.rangesLine()->isVisible());

    Location l = none;
    l.shoot_start = QDate(2025, 3, 5);
    l.prep_days = 2;
    l.shoot_days = 4;
    l.wrap_days = 1;
    EXPECT_EQ(LocationScheduleSection::summary(l), "Forgatás: 3.5-től · 2 prep + 4 shoot + 1 wrap");
    // The hold part appears once there are hold days, and its number is the length of the list.
    l.hold_napok = {QStringLiteral("2025-03-08"), QStringLiteral("2025-03-09")};
    EXPECT_EQ(LocationScheduleSection::summary(l), "Forgatás: 3.5-től · 2 prep + 4 shoot + 2 hold + 1 wrap");

    // Side by side from 680 px.
    for (const int width : {680, 679}) {
        // Tests both sides of the limit: at 680 the panels share a row, and at 679 they are
        // stacked.
        bare.resize(width, 600);
        // The new geometry may arrive only after events have run, so this waits for the flag and
        // the positions to agree. Its result is not used, because the checks below report what
        // went wrong.
        spinUntil([&] {
            const bool sideBySide =
                bare.schedulePanel()->geometry().top() == bare.availPanel()->geometry().top();
            return bare.isWide() == (width == 680) && sideBySide == (width == 680);
        });
        EXPECT_EQ(bare.isWide(), width == 680);
        const int top1 = bare.schedulePanel()->geometry().top();
        const int top2 = bare.availPanel()->geometry().top();
        EXPECT_EQ(top1 == top2, width == 680) << width;
    }

    // The schedule dialog: saved -> the opener first, then the fresh schedule; cancelled: nothing.
    std::vector<QString> events;
    // Both notifications are written to one list, so their order can be checked and not just that
    // they happened.
    LocationScheduleSection section(none, svc, [&] { events.push_back(QStringLiteral("changed")); });
    QObject::connect(&section, &LocationScheduleSection::locationRefreshed, &section,
                     [&](const Location &) { events.push_back(QStringLiteral("refreshed")); });
    section.setScheduleEditor([](QWidget *, Location) -> QCoro::Task<bool> { co_return false; });
    runTask(section.openSchedule());
    EXPECT_TRUE(events.empty());
    // This editor writes through the service and answers true, but it does not change the Location
    // it was given. The section therefore has to read the row again to show the new summary.
    section.setScheduleEditor([this, id](QWidget *, Location) -> QCoro::Task<bool> {
        co_await svc->updateSchedule(id, std::nullopt, {}, 2, 4, QDate(2025, 3, 5), 1);
        co_return true;
    });
    runTask(section.openSchedule());
    EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("changed"), QStringLiteral("refreshed")}));
    EXPECT_EQ(section.summaryLabel()->text(), "Forgatás: 3.5-től · 2 prep + 4 shoot + 1 wrap");
    // The same section had no calendar before the save, so the refresh must have created it.
    ASSERT_NE(section.scheduleCalendar(), nullptr);
}

// Goes through three outcomes of a write on one section: accepted, queued while offline, and
// refused. The list carries over from step to step.
TEST_F(DetailTest, AvailabilityWritesKeepTheNewestListQueueOfflineAndShowRefusals) {
    const qint64 id = add(QStringLiteral("Elérhető"));
    // Done before the dialog opens, so that the writes go through the relay the test can hold up.
    throughRelay();
    LocationDetailDialog *d = open(read(id));
    LocationScheduleSection *s = d->scheduleSection();
    ASSERT_NE(s, nullptr);
    // Three quick changes, the first write held back while the others could pass.
    auto cycle = [s](int day) {
        // Starts the change without waiting for it, so that the next one can be made while the
        // write is still under way.
        launchBound(s, QString(), [s, day] { return s->cycleDay(may(day)); });
    };
    // The first click makes 5 May "ok" and its write is held. Meanwhile the second turns that day
    // to "no" and the third adds 6 May. If the held write landed last, the stored list would fall
    // back to the 5th as "ok" alone.
    holdFirstWrite([&] { cycle(5); }, [&] {
        for (int day : {5, 6}) {
            spin(20ms);
            cycle(day);
        }
    }, 2);
    // Each successful write notifies the opener once, so a count of 3 means that all three are
    // done.
    ASSERT_TRUE(spinUntil([&] { return changes == 3; }, 15s));
    EXPECT_EQ(show(s->availability()), "05-05>05-05 no, 05-06>05-06 ok");
    // The column holds the list as JSON text. It is parsed and normalised before the comparison,
    // so that the row is checked as well as the list on screen.
    const QString stored = column(id, QStringLiteral("availability"));
    EXPECT_EQ(show(LocationAvailability::normalize([&] {
                  QList<QJsonObject> out;
                  for (const QJsonValue &v : QJsonDocument::fromJson(stored.toUtf8()).array()) out << v.toObject();
                  return out;
              }())),
              "05-05>05-05 no, 05-06>05-06 ok");

    // Offline: queued, no error.
    const int pending = SyncQueue::instance().pendingCount().value();
    lb().stop();
    runTask(s->cycleDay(may(7)));
    // The backend is back before the checks, because the refusal below needs a server that
    // answers.
    lb().start();
    EXPECT_GT(SyncQueue::instance().pendingCount().value(), pending);
    EXPECT_EQ(snackText(d), "");

    // Refused: the error shows and the normalised list stays.
    refuse(id);
    runTask(s->cycleDay(may(8)));
    EXPECT_TRUE(snackText(d).contains("location is locked"));
    // The 6th, 7th and 8th are all "ok" and merge into one range. Both the queued 7th and the
    // refused 8th stay in the list on screen.
    EXPECT_EQ(show(s->availability()), "05-05>05-05 no, 05-06>05-08 ok");
}

// Adds a range through the dialog with its ends picked in reverse, then removes it in the large
// view and follows the result down to the stored column.
TEST_F(DetailTest, RangeDialogAndLargeView) {
    const qint64 id = add(QStringLiteral("Időszakos"));
    LocationDetailDialog *d = open(read(id));
    LocationScheduleSection *s = d->scheduleSection();
    // addAvail() finishes only when its dialog closes, so it is started without waiting and the
    // dialog is looked up while it is open.
    launchBound(s, QString(), [s] { return s->addAvail(); });
    QDialog *dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        dialog = s->findChild<QDialog *>(QStringLiteral("availRangeDialog"));
        return dialog && dialog->isVisible();
    }));
    auto *add = dialog->findChild<QPushButton *>(QStringLiteral("availAdd"));
    // No dates are chosen yet, so there is nothing to add.
    EXPECT_FALSE(add->isEnabled());
    // Opens one of the two date pickers, checks its limits and accepts a day. The outer dialog
    // stays open throughout, so the picker is searched for among its children.
    auto pick = [&](const QString &button, const QString &picker, QDate day) {
        dialog->findChild<QPushButton *>(button)->click();
        QDialog *p = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            p = dialog->findChild<QDialog *>(picker);
            return p && p->isVisible();
        }));
        auto *calendar = p->findChild<QCalendarWidget *>(QStringLiteral("calendar"));
        EXPECT_EQ(calendar->minimumDate(), QDate(2024, 1, 1));
        EXPECT_EQ(calendar->maximumDate(), QDate(2035, 1, 1));
        calendar->setSelectedDate(day);
        p->findChild<QPushButton *>(QStringLiteral("ok"))->click();
        // Gives the picker time to close and the outer dialog time to take over the date before
        // the next check.
        spin(50ms);
    };
    pick(QStringLiteral("availFrom"), QStringLiteral("availPickFrom"), QDate(2025, 6, 10));
    // Picking the start while the end is still empty fills in the end as well, which gives a range
    // of one day.
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("availTo"))->text(), "2025-06-10");
    // The end may be picked before the start, and the add button stays usable.
    pick(QStringLiteral("availTo"), QStringLiteral("availPickTo"), QDate(2025, 6, 3));
    EXPECT_TRUE(add->isEnabled());
    dialog->findChild<QPushButton *>(QStringLiteral("status_maybe"))->click();
    // A note made only of spaces counts as no note. If it were kept, show() would print it in
    // brackets below.
    dialog->findChild<QLineEdit *>(QStringLiteral("availNote"))->setText(QStringLiteral("  "));
    add->click();
    ASSERT_TRUE(spinUntil([&] { return changes == 1; }));
    // The picked 10 June to 3 June is stored in date order, from the 3rd to the 10th.
    EXPECT_EQ(show(s->availability()), "06-03>06-10 maybe");

    // The large view lists by "from", removes, and shows the empty text.
    s->findChild<QToolButton *>(QStringLiteral("bigAvail"))->click();
    QDialog *large = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        large = s->findChild<QDialog *>(QStringLiteral("availLargeView"));
        return large && large->isVisible();
    }));
    auto rows = [&] { return large->findChildren<QWidget *>(QStringLiteral("rangeRow")); };
    // The rows are looked up again on each try, since they can be rebuilt when the list changes.
    ASSERT_TRUE(spinUntil([&] { return rows().size() == 1; }));
    rows().first()->findChild<QToolButton *>(QStringLiteral("rangeRemove"))->click();
    ASSERT_TRUE(spinUntil([&] {
        auto *none = large->findChild<QLabel *>(QStringLiteral("noRanges"));
        return none && none->isVisible();
    }));
    // Removing the last range stores an empty JSON list, not a null or an empty text.
    EXPECT_TRUE(spinUntil([&] { return column(id, QStringLiteral("availability")) == "[]"; }));
    large->findChild<QPushButton *>(QStringLiteral("largeDone"))->click();
}

// Saves pictures for both themes. The availability dates are counted from today, so the ranges
// stay near the current date whenever the test runs.
TEST_F(DetailTest, SchedulePng) {
    const qint64 id = add(QStringLiteral("Képes napok"),
                          {{QStringLiteral("shoot_start"), QStringLiteral("2025-03-05")},
                           {QStringLiteral("prep_days"), 2},
                           {QStringLiteral("shoot_days"), 4},
                           {QStringLiteral("wrap_days"), 1},
                           {QStringLiteral("availability"),
                            QStringLiteral("[{\"from\":\"%1\",\"to\":\"%2\",\"status\":\"ok\"},"
                                           "{\"from\":\"%3\",\"to\":\"%3\",\"status\":\"no\"},"
                                           "{\"from\":\"%4\",\"to\":\"%5\",\"status\":\"maybe\",\"note\":\"csak délelőtt\"}]")
                                .arg(RecceService::dateKey(QDate::currentDate().addDays(-3)),
                                     RecceService::dateKey(QDate::currentDate().addDays(4)),
                                     RecceService::dateKey(QDate::currentDate().addDays(6)),
                                     RecceService::dateKey(QDate::currentDate().addDays(9)),
                                     RecceService::dateKey(QDate::currentDate().addDays(11)))}});
    for (const bool dark : {false, true}) {
        // Theme and language are set before the section is built, so its widgets are created with
        // both in place.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("hu"));
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // One width on each side of the 680 px limit, so both layouts are pictured.
        for (const int width : {720, 420}) {
            LocationScheduleSection s(read(id), svc, [] {});
            // heightForWidth() gives -1 when the layout does not depend on the width, and 900 is
            // used in that case.
            s.resize(width, s.heightForWidth(width) > 0 ? s.heightForWidth(width) : 900);
            s.show();
            s.adjustSize();
            // adjustSize() may change the width as well, so the wanted width is set again together
            // with the preferred height.
            s.resize(width, s.sizeHint().height());
            spin(100ms);
            testing_support::savePng(&s, QStringLiteral("location_schedule_%1_").arg(width == 720 ? "wide" : "narrow") + theme);
            // The dialogs are pictured once for each theme, with the wide section only.
            if (width != 720) continue;
            launchBound(&s, QString(), [&s] { return s.addAvail(); });
            QDialog *dialog = nullptr;
            ASSERT_TRUE(spinUntil([&] {
                dialog = s.findChild<QDialog *>(QStringLiteral("availRangeDialog"));
                return dialog && dialog->isVisible();
            }));
            spin(50ms);
            testing_support::savePng(dialog, QStringLiteral("location_availability_range_") + theme);
            // Closing the dialog lets the pending addAvail() finish before the large view is
            // opened.
            dialog->reject();
            launchBound(&s, QString(), [&s] { return s.availNagyban(); });
            QDialog *large = nullptr;
            ASSERT_TRUE(spinUntil([&] {
                large = s.findChild<QDialog *>(QStringLiteral("availLargeView"));
                return large && large->isVisible();
            }));
            spin(100ms);
            testing_support::savePng(large, QStringLiteral("location_availability_large_") + theme);
            large->reject();
            // Lets the closing run to its end while the section still exists, since the section is
            // destroyed when this pass of the loop ends.
            spin(50ms);
        }
    }
}
