/*
 * Checks how a resizable pane gets its width: from a stored preference at construction, from a
 * drag on its handle, and from a double click. Each pane is given its settings key, default,
 * minimum, maximum and child. The settings are shared by the process, so each key is set or
 * removed before its pane is built.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QSettings>
#include <QTest>

#include "core/app_paths.h"
#include "screens/mail/oszlop.h"

namespace {

double stored(const QString &key) { return AppPaths::settings()->value(key).toDouble(); }

// The pane's width: a stored width out of bounds at the nearest bound, one never stored (or not a
// number) at the default; a drag that ends writes its width; a double click restores and stores
// the default.
TEST(OszlopTest, WidthFromPreferenceDragAndReset) {
    struct Case {
        QVariant stored;
        double shown;
    };
    const QList<Case> cases{{QVariant(), 200}, {QVariant(90.0), 150}, {QVariant(999.0), 420},
                            {QVariant(260.5), 260.5}, {QVariant(QStringLiteral("széles")), 200}};
    for (const Case &c : cases) {
        auto prefs = AppPaths::settings();
        if (c.stored.isValid()) prefs->setValue(QStringLiteral("mail_sidebar_w"), c.stored);
        else prefs->remove(QStringLiteral("mail_sidebar_w"));
        // Lets go of the settings handle before the pane is built and the preference is read.
        prefs.reset();
        Oszlop pane(QStringLiteral("mail_sidebar_w"), 200, 150, 420, new QLabel(QStringLiteral("x")));
        pane.show();
        EXPECT_DOUBLE_EQ(pane.shownWidth(), c.shown) << c.stored.toString().toStdString();
        // Widget widths are whole pixels, so the stored 260.5 gives a child 261 wide.
        EXPECT_EQ(pane.child()->width(), qRound(c.shown));
    }

    AppPaths::settings()->remove(QStringLiteral("mail_list_w"));
    Oszlop pane(QStringLiteral("mail_list_w"), 330, 240, 620, new QLabel(QStringLiteral("lista")));
    pane.resize(400, 300);
    pane.show();
    QWidget *handle = pane.handle();
    const QPoint mid(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, mid);
    // Built by hand to state that the left button is held during the move, while the move itself
    // belongs to no button.
    QMouseEvent move(QEvent::MouseMove, QPointF(mid + QPoint(40, 0)), handle->mapToGlobal(QPointF(mid + QPoint(40, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    EXPECT_FALSE(AppPaths::settings()->contains(QStringLiteral("mail_list_w"))) << "written only when the drag ends";
    QTest::mouseRelease(handle, Qt::LeftButton, {}, mid + QPoint(40, 0));
    // The default 330 plus the 40 pixels of the drag.
    EXPECT_DOUBLE_EQ(pane.shownWidth(), 370);
    EXPECT_DOUBLE_EQ(stored(QStringLiteral("mail_list_w")), 370);
    pane.dragBy(-1000);
    // 370 - 1000 is far below the minimum, so the width stops at 240.
    EXPECT_DOUBLE_EQ(pane.shownWidth(), 240);

    QTest::mouseDClick(handle, Qt::LeftButton, {}, mid);
    EXPECT_DOUBLE_EQ(pane.shownWidth(), 330);
    EXPECT_DOUBLE_EQ(stored(QStringLiteral("mail_list_w")), 330);
}

}  // namespace
