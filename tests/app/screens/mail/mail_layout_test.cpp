#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/mail/mail_layout.h"
#include "screens/mail/thread_list.h"
#include "services/mail/mail_text.h"
#include "support/task_runner.h"

using testing_support::spinUntil;

namespace {

MailMessage message(int n, const QString &subject, const QDateTime &date, bool seen = true) {
    MailMessage m;
    m.uid = quint32(n);
    m.envelope.date = date;
    m.envelope.subject = subject;
    m.envelope.from = {{QStringLiteral("Feladó %1").arg(n), QStringLiteral("f%1@example.org").arg(n)}};
    m.envelope.messageId = QStringLiteral("<%1@example.org>").arg(n);
    m.flags = seen ? QStringList{QStringLiteral("\\Seen")} : QStringList{};
    return m;
}

class MailLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        kestrova::appLang().set(QStringLiteral("hu"));
        emailThreading().set(true);
        emailNewestTop().set(true);
        emailSortKey().set(QStringLiteral("date"));
        emailUnreadFirst().set(false);
        emailPreviewLines().set(2);
        emailColumnLayout().set(false);
        emailBottomPreview().set(false);
    }
    // Three messages of today, the newest first: 3 answers 1.
    MailLayout::Fields fields() {
        const QDateTime now = QDateTime::currentDateTime();
        MailLayout::Fields f;
        EmailAccount a;
        a.email = QStringLiteral("anna@example.org");
        f.account = a;
        MailMessage answer = message(3, QStringLiteral("Re: Alma"), now.addSecs(-60));
        answer.addHeader(QStringLiteral("in-reply-to"), QStringLiteral("<1@example.org>"));
        f.messages = {answer, message(2, QStringLiteral("Körte"), now.addSecs(-120), false),
                      message(1, QStringLiteral("Alma"), now.addSecs(-180))};
        f.messagesId = 1;
        f.onSelect = [this](MailMessage m) {
            opened << *m.uid;
            current.openMessage = m;
        };
        f.onRefresh = [this] { ++refreshes; };
        return f;
    }
    QList<quint32> opened;
    int refreshes = 0;
    MailLayout::Fields current;
};

// 700 pixels and more: the wide window; below: the interim narrow list. Nothing open: every
// button that needs a message is disabled and the reader says so.
TEST_F(MailLayoutTest, WideFromSevenHundredAndDisabledSelectionButtons) {
    MailLayout layout;
    layout.resize(700, 500);
    layout.show();
    layout.build(fields());
    EXPECT_TRUE(layout.isWide());
    auto *pages = layout.findChild<QStackedWidget *>(QStringLiteral("mailPages"));
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->currentIndex(), 0);
    layout.resize(699, 500);
    ASSERT_TRUE(spinUntil([&] { return pages->currentIndex() == 1; }));

    layout.resize(1000, 500);
    ASSERT_TRUE(spinUntil([&] { return pages->currentIndex() == 0; }));
    for (const char *name : {"archive", "delete", "flag", "unread", "reply", "replyAll", "forward", "junk", "move",
                             "print", "mute", "window", "more"})
        EXPECT_FALSE(layout.toolButton(QString::fromLatin1(name))->isEnabled()) << name;
    EXPECT_TRUE(layout.toolButton(QStringLiteral("refresh"))->isEnabled());
    EXPECT_EQ(layout.readerText(), QStringLiteral("Nincs kijelölt levél"));
    EXPECT_EQ(layout.titleText(), QStringLiteral("Beérkezők — anna@example.org"));
    EXPECT_EQ(layout.countText(), QStringLiteral("3 üzenet"));
}

// The counts over the list say one and many apart in English; Hungarian has one form.
TEST_F(MailLayoutTest, CountsSayOneAndManyInEnglish) {
    MailLayout layout;
    layout.resize(1000, 500);
    layout.show();
    MailLayout::Fields f = fields();
    kestrova::appLang().set(QStringLiteral("en"));
    layout.build(f);
    EXPECT_EQ(layout.countText(), QStringLiteral("3 messages"));
    f.messages.resize(1);
    f.messagesId = 2;
    layout.build(f);
    EXPECT_EQ(layout.countText(), QStringLiteral("1 message"));
    kestrova::appLang().set(QStringLiteral("hu"));
    layout.build(f);
    EXPECT_EQ(layout.countText(), QStringLiteral("1 üzenet"));
}

// The keys of the window, one table: what each does with nothing and with something open, and
// whether it was used.
TEST_F(MailLayoutTest, ShortcutTable) {
    MailLayout layout;
    layout.resize(1000, 500);
    layout.show();
    current = fields();
    layout.build(current);
    auto press = [&](int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false) {
        QKeyEvent e(QEvent::KeyPress, key, mods, QString(), repeat);
        const bool used = layout.handleKey(&e);
        layout.build(current);
        return used;
    };
    // Nothing open: the single keys that need a message pass on; Ctrl+R falls through to R.
    for (const int key : {int(Qt::Key_Delete), int(Qt::Key_E), int(Qt::Key_U), int(Qt::Key_S), int(Qt::Key_R)})
        EXPECT_FALSE(press(key)) << key;
    EXPECT_FALSE(press(Qt::Key_R, Qt::ControlModifier));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_TRUE(press(Qt::Key_N, Qt::MetaModifier | Qt::ShiftModifier));
    EXPECT_EQ(refreshes, 2);
    // Down with nothing open opens the first visible message; on the last it stays there.
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_EQ(opened, QList<quint32>{3});
    EXPECT_TRUE(press(Qt::Key_J));
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_EQ(opened, (QList<quint32>{3, 2, 1, 1}));
    EXPECT_TRUE(press(Qt::Key_K));
    EXPECT_EQ(opened.last(), 2u);
    EXPECT_FALSE(press(Qt::Key_Down, Qt::NoModifier, true)) << "a key repeat is ignored";
    // Something open, but delete, archive, read and flag have not landed: they still pass on.
    EXPECT_FALSE(press(Qt::Key_E));
    // R replies to what is open.
    int replies = 0;
    current.onReply = [&replies](MailMessage) { ++replies; };
    layout.build(current);
    EXPECT_TRUE(press(Qt::Key_R));
    EXPECT_EQ(replies, 1);
    // In the search field the letters are typing: R never replies there.
    layout.activateWindow();
    QApplication::setActiveWindow(&layout);
    layout.searchField()->setFocus();
    ASSERT_TRUE(spinUntil([&] { return layout.szovegbenAl(); }));
    EXPECT_FALSE(press(Qt::Key_J));
    EXPECT_EQ(opened.last(), 2u);
    EXPECT_FALSE(press(Qt::Key_R));
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier)) << "the Ctrl block works in a text field";
}

TEST_F(MailLayoutTest, PagingListenerTable) {
    MailLayout layout;
    struct Case {
        QString query;
        bool loadingMore, busy, hasMore, vertical;
        int max, position;
        bool wanted;
    };
    const QList<Case> cases{
        {QString(), false, false, true, true, 1000, 761, true},
        {QString(), false, false, true, true, 1000, 759, false},
        {QStringLiteral("alma"), false, false, true, true, 1000, 1000, false},
        {QString(), true, false, true, true, 1000, 1000, false},
        {QString(), false, true, true, true, 1000, 1000, false},
        {QString(), false, false, false, true, 1000, 1000, false},
        {QString(), false, false, true, false, 1000, 1000, false},
        {QString(), false, false, true, true, 0, 0, false},
    };
    for (const Case &c : cases) {
        MailLayout::Fields f = fields();
        f.query = c.query;
        f.loadingMore = c.loadingMore;
        f.busy = c.busy;
        f.hasMore = c.hasMore;
        layout.build(f);
        EXPECT_EQ(layout.lapozniKell(c.vertical, c.max, c.position), c.wanted)
            << c.query.toStdString() << c.loadingMore << c.busy << c.hasMore << c.vertical << " " << c.position;
    }
}

// The thread list: a thread of one has no badge, one of two shows 2 and one indented row when
// opened; Shift without an anchor opens, Shift after Ctrl selects from the Ctrl row, and an
// anchor that a reload took away is dropped; a date label repeats when unread-first goes back to
// an earlier group; no preview lines, smaller rows.
TEST_F(MailLayoutTest, ThreadListRowsAndSelection) {
    SzalLista list;
    list.resize(400, 600);
    list.show();
    const QDateTime now = QDateTime::currentDateTime();
    MailMessage answer = message(3, QStringLiteral("Re: Alma"), now.addSecs(-60));
    answer.addHeader(QStringLiteral("in-reply-to"), QStringLiteral("<1@example.org>"));
    const QList<MailMessage> messages{answer, message(2, QStringLiteral("Körte"), now.addSecs(-120)),
                                      message(1, QStringLiteral("Alma"), now.addSecs(-180))};
    QList<quint32> openedUids;
    QList<QList<quint32>> selected;
    QList<quint32> toggled;
    SzalLista::Fields f;
    f.threads = MailLayout::rendezettSzalak(messages, {});
    f.onOpen = [&](MailMessage m) { openedUids << *m.uid; };
    f.onSelectMany = [&](QList<MailMessage> ms) {
        QList<quint32> uids;
        for (const MailMessage &m : ms) uids << *m.uid;
        selected << uids;
    };
    f.onToggleSelect = [&](MailMessage m) { toggled << *m.uid; };
    list.setFields(f);
    // "Ma", the thread of two, the single message.
    ASSERT_EQ(list.entries().size(), 3);
    EXPECT_EQ(list.entries()[0].fejlec, QStringLiteral("Ma"));
    EXPECT_EQ(list.entries()[1].db, 2);
    EXPECT_EQ(list.entries()[2].db, 1);
    const QRect single = list.visualRect(list.model()->index(2, 0));
    EXPECT_EQ(list.helyAt(2, single.center()), SzalLista::Hely::None);
    list.toggleThread(*list.entries()[1].kulcs);
    ASSERT_EQ(list.entries().size(), 4);
    EXPECT_FALSE(list.entries()[2].kulcs) << "the indented child";
    EXPECT_EQ(*list.entries()[2].msg->uid, 1u);

    list.click(3, Qt::ShiftModifier);
    EXPECT_EQ(openedUids, QList<quint32>{2}) << "Shift without an anchor opens";
    list.click(1, Qt::ControlModifier);
    EXPECT_EQ(toggled, QList<quint32>{3});
    list.click(3, Qt::ShiftModifier);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0], (QList<quint32>{3, 1, 2}));

    // A reload without the anchor's message: Shift opens again.
    f.threads = MailLayout::rendezettSzalak(messages.mid(1), {});
    list.setFields(f);
    EXPECT_FALSE(list.anchor());
    list.click(list.entries().size() - 1, Qt::ShiftModifier);
    EXPECT_EQ(selected.size(), 1);
    EXPECT_EQ(openedUids.size(), 2);

    // Unread first over two days: today's read, yesterday's unread, today's unread.
    emailUnreadFirst().set(true);
    const QList<MailMessage> days{message(10, QStringLiteral("A"), now.addSecs(-10)),
                                  message(11, QStringLiteral("B"), now.addDays(-1), false),
                                  message(12, QStringLiteral("C"), now.addSecs(-20), false)};
    f.threads = MailLayout::rendezettSzalak(days, {});
    list.setFields(f);
    QStringList labels;
    for (const SzalBejegyzes &e : list.entries())
        if (e.fejlec) labels << *e.fejlec;
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Ma"), QStringLiteral("Tegnap"), QStringLiteral("Ma")}));
    emailSortKey().set(QStringLiteral("from"));
    list.setFields(f);
    for (const SzalBejegyzes &e : list.entries()) EXPECT_FALSE(e.fejlec) << "no headers under another key";
    emailSortKey().set(QStringLiteral("date"));
    emailUnreadFirst().set(false);

    const int withPreview = list.sizeHintForRow(1);
    emailPreviewLines().set(0);
    EXPECT_LT(list.sizeHintForRow(1), withPreview);
    emailPreviewLines().set(2);
}

// The filter chips together: each one that is on must pass; "to me" looks at To only and lets
// everything pass without an account address. Categories filter only in an inbox.
TEST_F(MailLayoutTest, FilterChipsAndCategories) {
    const QDateTime now = QDateTime::currentDateTime();
    auto make = [&](int n, bool seen, bool flagged, bool attachment, bool toMe, bool ccMe) {
        MailMessage m = message(n, QStringLiteral("Téma %1").arg(n), now.addSecs(-n), seen);
        if (flagged) m.flags->append(QStringLiteral("\\Flagged"));
        if (attachment) {
            mail::MimeMessage content;
            mail::MimeAttachment a;
            a.fileName = QStringLiteral("terv.pdf");
            content.attachments << a;
            m.content = content;
        }
        if (toMe) m.envelope.to = {{QString(), QStringLiteral("Anna@example.org")}};
        if (ccMe) m.envelope.cc = {{QString(), QStringLiteral("anna@example.org")}};
        return m;
    };
    MailLayout::Fields f = fields();
    f.messages = {make(1, false, true, true, true, false), make(2, true, true, true, true, false),
                  make(3, false, false, true, true, false), make(4, false, true, false, true, false),
                  make(5, false, true, true, false, true)};
    auto uids = [](const QList<MailMessage> &list) {
        QList<quint32> out;
        for (const MailMessage &m : list) out << *m.uid;
        return out;
    };
    for (Observable<bool> *chip : {&emailOnlyUnread(), &emailOnlyFlagged(), &emailOnlyAttach(), &emailOnlyToMe()}) chip->set(true);
    EXPECT_EQ(uids(MailLayout::lathatoLista(f)), QList<quint32>{1});
    EmailAccount none;
    f.account = none;
    EXPECT_EQ(uids(MailLayout::lathatoLista(f)), (QList<quint32>{1, 5})) << "no own address: every message is to me";
    for (Observable<bool> *chip : {&emailOnlyUnread(), &emailOnlyFlagged(), &emailOnlyAttach(), &emailOnlyToMe()}) chip->set(false);

    // A newsletter in the inbox is filtered out of "primary"; outside an inbox nothing is.
    MailMessage news = message(9, QStringLiteral("Heti ajánló"), now);
    news.addHeader(QStringLiteral("list-id"), QStringLiteral("hirek.example"));
    f.messages = {news, message(8, QStringLiteral("Szia"), now.addSecs(-5))};
    mail::MailMailbox inbox;
    inbox.name = QStringLiteral("INBOX");
    inbox.path = "INBOX";
    f.box = inbox;
    f.category = QStringLiteral("primary");
    EXPECT_EQ(uids(MailLayout::lathatoLista(f)), QList<quint32>{8});
    f.category = QStringLiteral("promo");
    EXPECT_EQ(uids(MailLayout::lathatoLista(f)), QList<quint32>{9});
    f.query = QStringLiteral("szia");
    EXPECT_EQ(uids(MailLayout::lathatoLista(f)), QList<quint32>{8}) << "a search text turns the category off";
    f.query.clear();
    mail::MailMailbox work;
    work.name = QStringLiteral("Work");
    work.path = "Work";
    f.box = work;
    EXPECT_EQ(MailLayout::lathatoLista(f).size(), 2);
}

// In a view over every account the To/Cc mark is worked out against the current account's
// address, also for a message listed from another account.
TEST_F(MailLayoutTest, UnifiedViewMarksToAndCcAgainstTheCurrentAccount) {
    const QDateTime now = QDateTime::currentDateTime();
    MailLayout::Fields f = fields();
    f.unified = QStringLiteral("inbox");
    MailMessage theirs = message(5, QStringLiteral("Másik fiók"), now);
    theirs.account = QStringLiteral("bela@example.org");
    theirs.envelope.to = {{QString(), QStringLiteral("bela@example.org")}};
    theirs.envelope.cc = {{QString(), QStringLiteral("Anna@example.org")}};
    MailMessage mine = message(4, QStringLiteral("Saját"), now.addSecs(-5));
    mine.account = QStringLiteral("anna@example.org");
    mine.envelope.to = {{QString(), QStringLiteral("anna@example.org")}};
    f.messages = {theirs, mine};
    MailLayout layout;
    layout.resize(1200, 800);
    layout.show();
    layout.build(f);
    ASSERT_TRUE(layout.threadList());
    const QString me = layout.threadList()->fields().myAddress;
    EXPECT_EQ(me, QStringLiteral("anna@example.org"));
    EXPECT_EQ(mail_list::toCcJel(theirs, me), QStringLiteral("Cc"));
    EXPECT_EQ(mail_list::toCcJel(mine, me), QStringLiteral("To"));
}

// The rows follow what the categories say without a new load: a list whose headers were filled
// in (the same load, another list) and a change of the interface language each show at the
// next build.
TEST_F(MailLayoutTest, RowsFollowTheCategoriesWithoutANewLoad) {
    const QDateTime now = QDateTime::currentDateTime();
    MailLayout::Fields f = fields();
    mail::MailMailbox inbox;
    inbox.name = QStringLiteral("INBOX");
    inbox.path = "INBOX";
    f.box = inbox;
    f.tabs = true;
    f.category = QStringLiteral("primary");
    f.messages = {message(2, QStringLiteral("Szia"), now), message(1, QStringLiteral("A számla"), now.addSecs(-5))};
    MailLayout layout;
    layout.resize(1200, 800);
    layout.show();
    auto rowUids = [&layout] {
        QList<quint32> out;
        for (const MailMessage &m : layout.rows()) out << *m.uid;
        return out;
    };
    layout.build(f);
    ASSERT_EQ(rowUids(), QList<quint32>{2});
    f.messages[0].addHeader(QStringLiteral("list-id"), QStringLiteral("hirek.example"));
    layout.build(f);
    EXPECT_EQ(rowUids(), QList<quint32>{}) << "the newsletter went to the promotions";
    kestrova::appLang().set(QStringLiteral("en"));
    layout.build(f);
    EXPECT_EQ(rowUids(), QList<quint32>{1}) << "\"számla\" is no update word in English";
    kestrova::appLang().set(QStringLiteral("hu"));
}

}  // namespace
