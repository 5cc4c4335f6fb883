// The export dialog's lists reordered by a real drag: a mouse press, moves and a release on the
// list. A binary of its own on the minimal platform: the offscreen one ends every drag at once,
// while the minimal one runs the same drag loop as a desktop, driven by the mouse events.
#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "screens/pool/pool_export_dialog.h"
#include "support/task_runner.h"

using testing_support::runTask;
using testing_support::spinUntil;

namespace {

const bool platformSet = [] {
    qputenv("QT_QPA_PLATFORM", "minimal");
    return true;
}();

QList<Location> places(int n) {
    QList<Location> out;
    for (int i = 1; i <= n; ++i) {
        Location l;
        l.id = i;
        l.nev = "Helyszín " + QString::number(i);
        l.lat = 47.49 + i * 0.01;
        l.lng = 19.04 + i * 0.01;
        out.append(l);
    }
    return out;
}

// Drags row `from` of a list onto row `to` with the mouse: a press, moves past the drag distance
// and a release, as a hand does. Once the drag starts it runs its own event loop, so the moves
// and the release over the target are sent from there.
void dragRow(QListWidget *list, int from, int to) {
    QWidget *view = list->viewport();
    const QPoint start = list->visualItemRect(list->item(from)).center();
    const QRect target = list->visualItemRect(list->item(to));
    // The upper or lower part of the target row: the dragged one lands before or after it.
    const QPoint end(target.center().x(), to > from ? target.bottom() - 3 : target.top() + 3);
    QTest::mousePress(view, Qt::LeftButton, {}, start);
    QTimer::singleShot(0, view, [view, end] {
        QTest::mouseMove(view, end - QPoint(0, 1));
        QTest::mouseMove(view, end);
        QTest::mouseRelease(view, Qt::LeftButton, {}, end);
    });
    QTest::mouseMove(view, start + QPoint(0, 2));
    QTest::mouseMove(view, start + QPoint(0, QApplication::startDragDistance() + 8));
}

QStringList rowKeys(const QListWidget *list) {
    QStringList keys;
    for (int i = 0; i < list->count(); ++i) keys.append(list->item(i)->data(Qt::UserRole).toString());
    return keys;
}

}  // namespace

TEST(PoolExportDragTest, RowsDraggedWithTheMouseReorderTheSheetsAndTheColumns) {
    ASSERT_TRUE(platformSet);
    ASSERT_EQ(QGuiApplication::platformName(), "minimal");
    kestrova::appLang().set("hu");
    PoolExportTemplate t;
    t.breakdown = true;
    PoolExportDialog d(places(3), false, t);
    d.resize(1280, 800);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    auto *lapok = d.findChild<QListWidget *>("lapok");
    ASSERT_EQ(d.sablon().lapSorrend, QStringList({"lista", "breakdown", "avail", "terkep"}));

    // The list sheet dragged below the availability row.
    dragRow(lapok, 0, 2);
    ASSERT_TRUE(spinUntil([&] { return d.sablon().lapSorrend != t.lapSorrend; }));
    EXPECT_EQ(d.sablon().lapSorrend, QStringList({"breakdown", "avail", "lista", "terkep"}));
    EXPECT_EQ(rowKeys(lapok), d.sablon().lapSorrend);
    EXPECT_TRUE(d.sablon().lista && d.sablon().breakdown && !d.sablon().avail);  // nothing toggled
    EXPECT_EQ(d.sheetNames(), QStringList({"BREAKDOWN", "LOCATION LIST"}));
    EXPECT_TRUE(spinUntil([&] { return runTask(PoolExportTemplate::load()) == d.sablon(); }));

    // A column of the list sheet dragged to the top.
    auto *columns = d.findChild<QListWidget *>("oszlopok-lista");
    const QStringList before = d.sablon().listaSorrend;
    dragRow(columns, 3, 0);
    ASSERT_TRUE(spinUntil([&] { return d.sablon().listaSorrend != before; }));
    QStringList expected = before;
    expected.move(3, 0);
    EXPECT_EQ(d.sablon().listaSorrend, expected);
    EXPECT_EQ(rowKeys(columns), expected);
    EXPECT_TRUE(spinUntil([&] { return runTask(PoolExportTemplate::load()) == d.sablon(); }));
    kestrova::appLang().set("en");
}
