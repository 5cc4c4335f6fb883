/*
 * Feeds folder lists to the mail sidebar and reads back its rows, selection, callbacks, menus and
 * geometry. In the first test the lists come from a real login on the local mail server; the last
 * one builds them by hand. They travel in a Fields value through setFields(), and tiles() then
 * gives the resulting rows in order. Which groups are open is kept in the "mail_sidebar_open"
 * setting, so the tests that check groups prepare that key before they construct a sidebar.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QUuid>

#include "core/app_paths.h"
#include "core/theme_mode.h"
#include "l10n/i18n_runtime.h"
#include "screens/mail/mail_sidebar.h"
#include "services/mail/mail_service.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/theme.h"

using testing_support::runTask;

namespace {

QByteArray plain(const QString &to, int n) {
    return QStringLiteral("From: F <f%1@example.org>\r\nTo: %2\r\nSubject: L %1\r\nMessage-ID: <sb%1-%2>\r\n\r\nx\r\n")
        .arg(n)
        .arg(to)
        .toUtf8();
}

// The member order matters: the port map guard is initialized from the server reference above it,
// and it stays in force for the whole test.
class MailSidebarTest : public ::testing::Test {
protected:
    testing_support::MailServer &server = testing_support::MailServer::shared();
    EnvGuard map{"KESTROVA_MAIL_PORT_MAP", server.portMap()};
    EmailAccount account(const QString &address) {
        EmailAccount a;
        a.email = a.userName = address;
        a.password = QStringLiteral("pw");
        a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
        return a;
    }
    // Eight hex digits of a new UUID follow the prefix, so an address on the shared server carries
    // no mail from an earlier test.
    QString fresh(const char *prefix) {
        return QStringLiteral("%1%2@example.org").arg(QLatin1String(prefix), QUuid::createUuid().toString(QUuid::Id128).left(8));
    }
    // Logs in with a service of its own, takes the list and logs out again, blocking on each step.
    // The unseen counts are therefore those of the moment of the call, and messages have to be
    // seeded before it.
    QList<mail::MailMailbox> foldersOf(const EmailAccount &a) {
        MailService service;
        runTask(service.connect(a));
        QList<mail::MailMailbox> boxes = runTask(service.mailboxes());
        runTask(service.disconnect());
        return boxes;
    }
};

// Two accounts on the stand-in: the first with three unread messages, the second without a
// sent folder (its list as the server gives it, minus Sent).
TEST_F(MailSidebarTest, GroupsFoldersCountsAndMenusPng) {
    kestrova::appLang().set(QStringLiteral("hu"));
    // With no stored value the sidebar starts from its default, which the checks below expect to
    // be the inbox group alone.
    AppPaths::settings()->remove(QStringLiteral("mail_sidebar_open"));
    const EmailAccount anna = account(fresh("a")), bela = account(fresh("b"));
    server.addUser(anna.email, QStringLiteral("pw"));
    server.addUser(bela.email, QStringLiteral("pw"));
    server.seed(anna.email, {plain(anna.email, 1), plain(anna.email, 2), plain(anna.email, 3)});
    const QList<mail::MailMailbox> annaBoxes = foldersOf(anna);
    QList<mail::MailMailbox> belaBoxes;
    for (const mail::MailMailbox &b : foldersOf(bela))
        if (!b.hasFlag(QStringLiteral("\\Sent"))) belaBoxes << b;
    // The inbox is found by name and the trash by its flag, since a trash folder's name is up to
    // the server.
    mail::MailMailbox annaInbox, annaTrash;
    for (const mail::MailMailbox &b : annaBoxes) {
        if (b.name == QLatin1String("INBOX")) annaInbox = b;
        if (b.hasFlag(QStringLiteral("\\Trash"))) annaTrash = b;
    }
    // Guards the later checks: a wrong count here is the server's or the service's doing, not the
    // sidebar's.
    ASSERT_EQ(annaInbox.unseenCount, 3);

    Oldalsav sidebar;
    sidebar.resize(240, 900);
    sidebar.show();
    QStringList calls;
    Oldalsav::Fields f;
    f.account = anna;
    f.accounts = {anna, bela};
    // The keys are lower-cased addresses.
    f.accountBoxes = {{anna.email.toLower(), annaBoxes}, {bela.email.toLower(), belaBoxes}};
    f.boxes = annaBoxes;
    // Trash is the open folder on purpose, so that a category under the inbox has to switch
    // folders first.
    f.box = annaTrash;
    // The three callbacks write to one list, which lets a single comparison check both what was
    // called and in which order. The bool appears as 0 or 1.
    f.onFlaggedOnly = [&](bool on) { calls << QStringLiteral("flagged:%1").arg(on); };
    f.onOpenBoxOf = [&](EmailAccount a, mail::MailMailbox b) { calls << QStringLiteral("open:") + a.email + QLatin1Char(':') + b.name; };
    f.onCategory = [&](QString key) { calls << QStringLiteral("category:") + key; };
    sidebar.setFields(f);

    // "Minden beérkező" open with one row per account, the other groups closed.
    EXPECT_TRUE(sidebar.nyitottE(QStringLiteral("inbox")));
    EXPECT_FALSE(sidebar.nyitottE(QStringLiteral("drafts")));
    EXPECT_FALSE(sidebar.nyitottE(QStringLiteral("sent")));
    QList<BoxTile *> tiles = sidebar.tiles();
    int inboxGroup = -1;
    for (int i = 0; i < tiles.size(); ++i)
        if (tiles[i]->fields().label == QStringLiteral("Minden beérkező")) inboxGroup = i;
    ASSERT_GE(inboxGroup, 0);
    // The account rows follow their group's row directly, in the order of f.accounts: anna at +1,
    // bela at +2.
    EXPECT_EQ(tiles[inboxGroup + 1]->fields().label, anna.email);
    EXPECT_EQ(tiles[inboxGroup + 1]->fields().count, 3);
    EXPECT_EQ(tiles[inboxGroup + 2]->fields().label, bela.email);
    EXPECT_EQ(tiles[inboxGroup + 2]->fields().count, 0);
    EXPECT_FALSE(tiles[inboxGroup + 2]->boldLabel()) << "no unread: a medium-weight label";

    // Opening "Minden elküldött" lists anna only: bela has no sent folder.
    sidebar.valt(QStringLiteral("sent"));
    // The whole set of open groups is stored, not just the toggled one: "inbox" is written
    // although it was open only by default.
    EXPECT_EQ(AppPaths::settings()->value(QStringLiteral("mail_sidebar_open")).toStringList(),
              (QStringList{QStringLiteral("inbox"), QStringLiteral("sent")}));
    // Fetched again because the toggle changed which rows exist, so the earlier pointers and
    // indexes no longer describe the column.
    tiles = sidebar.tiles();
    int sentGroup = -1;
    for (int i = 0; i < tiles.size(); ++i)
        if (tiles[i]->fields().label == QStringLiteral("Minden elküldött")) sentGroup = i;
    ASSERT_GE(sentGroup, 0);
    EXPECT_EQ(tiles[sentGroup + 1]->fields().label, anna.email);
    // Anna's row may be the last tile, so the index is checked before it is used.
    EXPECT_NE(sentGroup + 2 < tiles.size() ? tiles[sentGroup + 2]->fields().label : QString(), bela.email);

    // A category under anna's inbox while Trash is open: the inbox first, then the category.
    BoxTile *promo = sidebar.tileNamed(QStringLiteral("Promóciók"));
    ASSERT_TRUE(promo);
    // The handler is called directly, without a mouse event. It has to turn the flagged filter
    // off, open INBOX, then set the category.
    promo->fields().onTap();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("flagged:0"), QStringLiteral("open:") + anna.email + QStringLiteral(":INBOX"),
                                  QStringLiteral("category:promo")}));

    // The flagged view selects "Megjelölt" alone.
    f.flaggedOnly = true;
    sidebar.setFields(f);
    // f.box is still the trash here, so this also shows that the flagged view takes the selection
    // away from the open folder.
    for (BoxTile *tile : sidebar.tiles())
        EXPECT_EQ(tile->fields().selected, tile->fields().label == QStringLiteral("Megjelölt")) << tile->fields().label.toStdString();

    // The folder menus: eight commands, nine for the trash with its eraser after the expunge.
    auto commands = [&](const mail::MailMailbox &b) {
        // The menu is owned here and dies with the lambda, so the command ids are copied out as
        // strings. They come from the actions' data, not their labels, and do not depend on the
        // interface language.
        std::unique_ptr<QMenu> menu(sidebar.mappaMenu(anna, b, nullptr));
        QStringList out;
        for (QAction *a : menu->actions())
            if (!a->isSeparator()) out << a->data().toString();
        return out;
    };
    EXPECT_EQ(commands(annaInbox).size(), 8);
    EXPECT_EQ(commands(annaTrash), (QStringList{"newmail", "sync", "allread", "expunge", "emptytrash", "new", "rename", "delete", "export"}));

    f.flaggedOnly = false;
    // The inbox has to be the open folder for its row to be the selected one in the pictures.
    f.box = annaInbox;
    sidebar.setFields(f);
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        const QString file = testing_support::savePng(&sidebar, QStringLiteral("mail_sidebar_%1").arg(dark ? "dark" : "light"));
        const QImage image(file);
        ASSERT_FALSE(image.isNull());
        BoxTile *selected = sidebar.tileNamed(QStringLiteral("Beérkezők"));
        ASSERT_TRUE(selected);
        // A point 12 pixels in from the row's left edge at half its height; its colour is compared
        // with that of the pane's corner at (1, 1).
        const QPoint inside = selected->mapTo(&sidebar, QPoint(12, selected->height() / 2));
        EXPECT_NE(image.pixelColor(inside), image.pixelColor(QPoint(1, 1))) << "the selected row's ground";
    }
    // The theme applies to the whole process, so later tests get the light one back.
    Kvo::apply(ThemeMode::Light);
}

// The stored groups are read before anything can toggle one.
TEST_F(MailSidebarTest, StoredGroupsAreRead) {
    AppPaths::settings()->setValue(QStringLiteral("mail_sidebar_open"), QStringList{QStringLiteral("drafts")});
    Oldalsav sidebar;
    EXPECT_TRUE(sidebar.nyitottE(QStringLiteral("drafts")));
    EXPECT_FALSE(sidebar.nyitottE(QStringLiteral("inbox")));
    sidebar.valt(QStringLiteral("inbox"));
    // A newly opened group is appended, so the stored order is drafts, then inbox.
    EXPECT_EQ(AppPaths::settings()->value(QStringLiteral("mail_sidebar_open")).toStringList(),
              (QStringList{QStringLiteral("drafts"), QStringLiteral("inbox")}));
}

}  // namespace

// An address wider than the column is cut in its heading, and no row of the column is laid out
// wider than the pane (a heading's full width had pushed every row past the right edge, so the
// group rows were clipped without their ellipsis).
TEST_F(MailSidebarTest, ALongAddressKeepsEveryRowInsideThePane) {
    kestrova::appLang().set(QStringLiteral("hu"));
    const EmailAccount longOne = account(QStringLiteral("tavasziforgatas.produkcios.iroda@kestrova-film.example"));
    // Folders made by hand are enough here, as only widths are measured; no account logs in.
    mail::MailMailbox inbox;
    inbox.name = QStringLiteral("INBOX");
    inbox.path = "INBOX";
    mail::MailMailbox sent;
    sent.name = sent.path = QStringLiteral("Sent").toUtf8();
    sent.flags = {QStringLiteral("\\Sent")};
    Oldalsav sidebar;
    sidebar.resize(200, 700);
    Oldalsav::Fields f;
    f.account = longOne;
    f.accounts = {longOne};
    f.accountBoxes = {{longOne.email.toLower(), {inbox, sent}}};
    f.boxes = {inbox, sent};
    f.box = inbox;
    sidebar.setFields(f);
    sidebar.show();
    // Lets pending layout work finish, since the geometry read below would otherwise not be final.
    QCoreApplication::processEvents();
    ASSERT_FALSE(sidebar.tiles().isEmpty());
    // Maps each row's right edge into the sidebar's coordinates: a row at x = 8 that is 184 wide
    // ends at 192, inside the 200 of the pane.
    for (BoxTile *tile : sidebar.tiles())
        EXPECT_LE(tile->mapTo(&sidebar, QPoint(tile->width(), 0)).x(), sidebar.width()) << tile->fields().label.toStdString();
    // The search is recursive, so labels nested inside other widgets are measured as well as the
    // headings.
    for (QLabel *heading : sidebar.findChildren<QLabel *>())
        EXPECT_LE(heading->mapTo(&sidebar, QPoint(heading->width(), 0)).x(), sidebar.width()) << heading->text().toStdString();
}
