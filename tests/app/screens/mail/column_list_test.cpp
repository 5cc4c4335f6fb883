// The column list: stored widths and their bounds, the column chooser, sorting by a header
// click, and a thread's row (its count pill and its highlight while a message of it is open).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/mail/column_list.h"
#include "services/mail/mail_text.h"
#include "support/task_runner.h"
#include "theme/theme.h"

using testing_support::spinUntil;

namespace {

MailMessage message(int n, const QString &subject, qint64 secsAgo) {
    MailMessage m;
    m.uid = quint32(n);
    m.envelope.date = QDateTime::currentDateTime().addSecs(-secsAgo);
    m.envelope.subject = subject;
    m.envelope.from = {{QStringLiteral("Feladó %1").arg(n), QStringLiteral("f%1@example.org").arg(n)}};
    m.envelope.to = {{QString(), QStringLiteral("anna@example.org")}};
    m.envelope.messageId = QStringLiteral("<%1@example.org>").arg(n);
    m.flags = QStringList{QStringLiteral("\\Seen")};
    m.size = 2048;
    return m;
}

QVariant stored(const QString &key) { return AppPaths::settings()->value(key); }

class ColumnListTest : public ::testing::Test {
protected:
    void SetUp() override {
        kestrova::appLang().set(QStringLiteral("hu"));
        emailColumns().set(QStringLiteral("flag,attach,from,subject,date,size"));
        emailColWidths().set(QString());
        emailSortKey().set(QStringLiteral("date"));
        emailNewestTop().set(true);
        emailCompact().set(false);
    }
    // A mouse event straight to a widget, as the window system would deliver it.
    static void mouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    static QRect cellOf(const OszloposLista &list, const QString &key) {
        for (const auto &[k, r] : list.helyek(list.header()->width(), list.header()->height()))
            if (k == key) return r;
        return {};
    }
};

}  // namespace

// Stored widths: bad pieces ignored, decimals kept, and a width out of bounds held at the bound
// when read; a drag far either way stops at 28 or 520, stored as whole numbers.
TEST_F(ColumnListTest, WidthsReadClampedAndResized) {
    struct Case {
        const char *stored;
        QList<std::pair<QString, double>> expected;  // key, width shown
    };
    const QList<Case> cases{
        {"from:230,bad,date:x,size:90.5",
         {{QStringLiteral("from"), 230}, {QStringLiteral("size"), 90.5}, {QStringLiteral("date"), 155}, {QStringLiteral("to"), 170}}},
        {"from:9999,size:-40,date:1e9,to:nan", {{QStringLiteral("from"), 520}, {QStringLiteral("size"), 28}, {QStringLiteral("date"), 520}, {QStringLiteral("to"), 170}}},
        {"from:100,from:140,a:b:c", {{QStringLiteral("from"), 140}, {QStringLiteral("flag"), 32}, {QStringLiteral("attach"), 30}}},
    };
    for (const Case &c : cases) {
        emailColWidths().set(QString::fromLatin1(c.stored));
        OszloposLista list;
        for (const auto &[key, width] : c.expected) EXPECT_DOUBLE_EQ(list.w(key), width) << c.stored << " " << key.toStdString();
    }

    emailColWidths().set(QStringLiteral("size:90.5"));
    OszloposLista list;
    list.resize(900, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.atmeretez(QStringLiteral("from"), -1000);
    EXPECT_DOUBLE_EQ(list.w(QStringLiteral("from")), 28);
    list.atmeretez(QStringLiteral("date"), 1000);
    EXPECT_DOUBLE_EQ(list.w(QStringLiteral("date")), 520);
    list.atmeretez(QStringLiteral("date"), -0.4);
    EXPECT_EQ(stored(QStringLiteral("email_col_widths")).toString(), QStringLiteral("size:91,from:28,date:520"));

    // A real drag on the handle right of "from" widens it step by step, stored at every step.
    const QRect from = cellOf(list, QStringLiteral("from"));
    const QPoint handle(from.right() + 3, 10);
    mouse(list.header(), QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::LeftButton);
    mouse(list.header(), QEvent::MouseMove, handle + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(stored(QStringLiteral("email_col_widths")).toString(), QStringLiteral("size:91,from:58,date:520"));
    mouse(list.header(), QEvent::MouseMove, handle + QPoint(50, 0), Qt::NoButton, Qt::LeftButton);
    mouse(list.header(), QEvent::MouseButtonRelease, handle + QPoint(50, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_DOUBLE_EQ(list.w(QStringLiteral("from")), 78);
    EXPECT_EQ(emailSortKey().value(), QStringLiteral("date")) << "a drag is not a sort click";
}

// The chooser keeps the fixed order and never switches the last column off; the menu lists the
// seven columns with a check on the visible ones.
TEST_F(ColumnListTest, ChooserOrderAndLastColumn) {
    OszloposLista list;
    emailColumns().set(QStringLiteral("subject,from"));
    list.valaszt(QStringLiteral("date"));
    EXPECT_EQ(stored(QStringLiteral("email_columns")).toString(), QStringLiteral("from,subject,date"));
    EXPECT_EQ(OszloposLista::lathato(), (QStringList{"from", "subject", "date"}));

    emailColumns().set(QStringLiteral("subject,bogus"));
    EXPECT_EQ(OszloposLista::lathato(), QStringList{"subject"}) << "unknown keys are dropped";
    saveUiPref(QStringLiteral("email_columns"), QStringLiteral("subject,bogus"));
    list.valaszt(QStringLiteral("subject"));
    EXPECT_EQ(emailColumns().value(), QStringLiteral("subject,bogus"));
    EXPECT_EQ(stored(QStringLiteral("email_columns")).toString(), QStringLiteral("subject,bogus"));

    QMenu *menu = list.oszlopMenu(QPoint(100, 100));
    ASSERT_EQ(menu->actions().size(), 7);
    QStringList titles;
    for (QAction *a : menu->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"Állapot", "Melléklet", "Feladó", "Címzett", "Tárgy", "Beérkezés dátuma", "Méret"}));
    menu->actions()[3]->trigger();
    EXPECT_EQ(emailColumns().value(), QStringLiteral("to,subject"));
    menu->close();
}

// A header click on "Címzett" sorts by "to" and draws the arrow there; the same column again flips
// the direction only; another sortable column keeps the direction; "flag" does nothing.
TEST_F(ColumnListTest, HeaderClickSorts) {
    emailColumns().set(QStringLiteral("flag,from,to,subject,date"));
    OszloposLista list;
    list.resize(1000, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QRect to = cellOf(list, QStringLiteral("to"));
    const QImage before = list.header()->grab().toImage();
    QTest::mouseClick(list.header(), Qt::LeftButton, Qt::NoModifier, to.center());
    EXPECT_EQ(emailSortKey().value(), QStringLiteral("to"));
    EXPECT_EQ(stored(QStringLiteral("email_sort_key")).toString(), QStringLiteral("to"));
    EXPECT_TRUE(emailNewestTop().value());
    // The arrow: the "to" cell is drawn anew, the title darker and the arrow after it.
    const QImage after = list.header()->grab().toImage();
    const qreal dpr = after.devicePixelRatio();
    bool changed = false;
    for (int x = to.left(); x < to.right() && !changed; ++x)
        for (int y = 0; y < list.header()->height() && !changed; ++y)
            changed = before.pixel(QPoint(x, y) * dpr) != after.pixel(QPoint(x, y) * dpr);
    EXPECT_TRUE(changed);

    QTest::mouseClick(list.header(), Qt::LeftButton, Qt::NoModifier, to.center());
    EXPECT_EQ(emailSortKey().value(), QStringLiteral("to"));
    EXPECT_FALSE(emailNewestTop().value());
    EXPECT_EQ(stored(QStringLiteral("email_newest_top")).toBool(), false);
    QTest::mouseClick(list.header(), Qt::LeftButton, Qt::NoModifier, cellOf(list, QStringLiteral("date")).center());
    EXPECT_EQ(emailSortKey().value(), QStringLiteral("date"));
    EXPECT_FALSE(emailNewestTop().value()) << "another column keeps the direction";
    QTest::mouseClick(list.header(), Qt::LeftButton, Qt::NoModifier, cellOf(list, QStringLiteral("flag")).center());
    EXPECT_EQ(emailSortKey().value(), QStringLiteral("date"));
    EXPECT_FALSE(emailNewestTop().value());
}

// A thread of three: its row is highlighted whichever of its messages is open, and shows the
// pill; clicks open, Ctrl ticks, Shift selects from the anchor; the flag toggles.
TEST_F(ColumnListTest, ThreadRowsOpenAndClick) {
    const QList<MailMessage> thread{message(3, QStringLiteral("Re: Helyszín"), 60), message(2, QStringLiteral("Re: Helyszín"), 120),
                                    message(1, QStringLiteral("Helyszín"), 180)};
    const QList<MailMessage> single{message(4, QStringLiteral("Egyedül"), 300)};
    const QList<MailMessage> third{message(5, QStringLiteral("Harmadik"), 400)};
    QList<quint32> opened, starred, ticked;
    QList<QList<quint32>> many;
    OszloposLista::Fields f;
    f.threads = {thread, single, third};
    f.onOpen = [&](MailMessage m) { opened << *m.uid; };
    f.onToggleStar = [&](MailMessage m) { starred << *m.uid; };
    f.onToggleSelect = [&](MailMessage m) { ticked << *m.uid; };
    f.onSelectMany = [&](QList<MailMessage> ms) {
        QList<quint32> uids;
        for (const MailMessage &m : ms) uids << *m.uid;
        many << uids;
    };
    OszloposLista list;
    list.resize(900, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    for (const MailMessage &open : thread) {
        f.openMessage = open;
        list.setFields(f);
        EXPECT_TRUE(list.rowOpen(0)) << *open.uid;
        EXPECT_FALSE(list.rowOpen(1));
    }
    // The highlight is painted in the selected tint; the other row is not.
    QTest::qWait(30);
    const QImage rows = list.view()->viewport()->grab().toImage();
    const qreal dpr = rows.devicePixelRatio();
    const QRect first = list.view()->visualRect(list.view()->model()->index(0, 0));
    const QRect second = list.view()->visualRect(list.view()->model()->index(1, 0));
    const QRgb tint = Kvo::t(&list).selected;
    const QPoint inRow(cellOf(list, QStringLiteral("subject")).right() - 4, 0);
    EXPECT_EQ(rows.pixel((first.topLeft() + inRow + QPoint(0, 3)) * dpr), tint);
    EXPECT_NE(rows.pixel((second.topLeft() + inRow + QPoint(0, 3)) * dpr), tint);
    // The pill "3": the thread's subject cell holds ink past its subject where the single has none.
    const QRect subject = cellOf(list, QStringLiteral("subject"));
    QFont rowFont = list.font();
    rowFont.setPixelSize(12);
    auto inked = [&](const QRect &row, const QString &text) {
        const int textEnd = subject.left() + 7 + QFontMetrics(rowFont).horizontalAdvance(text) + 2;
        const QRgb ground = rows.pixel((QPoint(textEnd + 40, row.top() + 2)) * dpr);
        for (int x = textEnd; x < textEnd + 28; ++x)
            for (int y = row.top() + 4; y < row.bottom() - 4; ++y)
                if (rows.pixel(QPoint(x, y) * dpr) != ground) return true;
        return false;
    };
    EXPECT_TRUE(inked(first, QStringLiteral("Re: Helyszín")));
    EXPECT_FALSE(inked(second, QStringLiteral("Egyedül"))) << "a thread of one has no pill";

    const QPoint mid = second.center();
    QTest::mouseClick(list.view()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(subject.center().x(), mid.y()));
    EXPECT_EQ(opened, QList<quint32>{4});
    QTest::mouseClick(list.view()->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(subject.center().x(), list.view()->visualRect(list.view()->model()->index(2, 0)).center().y()));
    ASSERT_EQ(many.size(), 1);
    EXPECT_EQ(many.first(), (QList<quint32>{4, 5}));
    QTest::mouseClick(list.view()->viewport(), Qt::LeftButton, Qt::ControlModifier, QPoint(subject.center().x(), first.center().y()));
    EXPECT_EQ(ticked, QList<quint32>{3});
    EXPECT_EQ(list.anchor(), mail_text::uzenetKulcs(thread.first()));
    // The flag sits 11 pixels into the first cell, after the unread dot's place.
    QTest::mouseClick(list.view()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(cellOf(list, QStringLiteral("flag")).left() + 7 + 11 + 6, first.center().y()));
    EXPECT_EQ(starred, QList<quint32>{3});
    EXPECT_EQ(opened, QList<quint32>{4});
}
