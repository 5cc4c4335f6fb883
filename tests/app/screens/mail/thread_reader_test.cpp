/*
 * Drives the thread reader widget with built-in threads, with a local mail server and with
 * attachments parsed from raw bytes, and checks what it shows, fetches, marks, prints and writes
 * to disk. Most tests go through the reader's fields and replaceable hooks: the loader, the
 * printer, the file launcher and the clock are swapped so that a test can hold a step back and
 * look at the state in between. The hooks have to be set before the step that uses them, so
 * several tests build an empty reader and hand over the thread afterwards. Language, theme and
 * read-marking delay are shared by the whole process, so tests that depend on them set them first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoroTimer>
#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <memory>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/mail/mail_actions.h"
#include "screens/mail/thread_export.h"
#include "screens/mail/thread_reader.h"
#include "services/mail/mail_export.h"
#include "core/app_paths.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "support/dialog_answers.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// A listed message of a thread; `body` empty gives a message without contents (to be fetched).
MailMessage msg(int n, bool seen = true, const QString &body = QStringLiteral("Szöveg"), bool withDate = true) {
    MailMessage m;
    m.uid = quint32(n);
    m.flags = seen ? QStringList{QStringLiteral("\\Seen")} : QStringList{};
    m.envelope.messageId = QStringLiteral("<t%1@example.org>").arg(n);
    m.envelope.subject = n == 1 ? QStringLiteral("Daruállítás") : QStringLiteral("Re: Daruállítás");
    m.envelope.from = {mail::MailAddress{QStringLiteral("Anna %1").arg(n), QStringLiteral("anna%1@example.org").arg(n)}};
    m.envelope.to = {mail::MailAddress{QString(), QStringLiteral("me@example.org")}};
    if (withDate) m.envelope.date = QDateTime(QDate(2026, 3, 1), QTime(9, 0)).addSecs(3600LL * n);
    // The text gets the number appended, "Szöveg 3" for the third message, which lets a test tell
    // from the output which message it came from. Without a body `content` stays unset, and that
    // is what makes the reader fetch.
    if (!body.isEmpty()) {
        mail::MimeMessage c;
        c.textPlain = body + QStringLiteral(" %1").arg(n);
        c.from = m.envelope.from;
        c.to = m.envelope.to;
        c.date = m.envelope.date;
        c.subject = m.envelope.subject;
        c.raw = "Subject: x\r\n\r\n" + body.toUtf8();
        m.content = c;
    }
    return m;
}

// Messages are numbered from 1 and run oldest first, each an hour after the one before. `unread`
// holds these numbers, not list indexes, so {3} means out[2].
QList<MailMessage> thread(int n, const QSet<int> &unread = {}, bool bodies = true) {
    QList<MailMessage> out;
    for (int i = 1; i <= n; ++i) out << msg(i, !unread.contains(i), bodies ? QStringLiteral("Szöveg") : QString());
    return out;
}

// `selected` counts from 1 like the message numbers and must lie within the thread. Left out, it
// falls on the last message; an empty thread leaves the selection unset.
SzalOlvaso::Fields fieldsOf(QList<MailMessage> t, std::optional<int> selected = {}) {
    SzalOlvaso::Fields f;
    f.thread = t;
    if (selected) f.selected = t[*selected - 1];
    else if (!t.isEmpty()) f.selected = t.last();
    return f;
}

// Sets the language and the read-marking delay for one test. The destructor puts the delay back to
// 0 even when a failed ASSERT leaves the test early; the language is left Hungarian.
struct Prefs {
    Prefs(int markDelay) {
        kestrova::appLang().set(QStringLiteral("hu"));
        emailMarkReadSec().set(markDelay);
    }
    ~Prefs() { emailMarkReadSec().set(0); }
};

// A fetch that waits until the test lets it go, then gives the messages with their bodies.
struct HeldLoader {
    std::shared_ptr<bool> open = std::make_shared<bool>(false);
    std::shared_ptr<int> started = std::make_shared<int>(0);
    std::function<QCoro::Task<QList<MailMessage>>(MailService *, QList<MailMessage>)> fn() {
        // The returned function keeps its own shares of the flag and the counter, so a fetch still
        // running does not depend on this struct, while the test can open the gate through its
        // copy of the pointer.
        auto o = open;
        auto s = started;
        return [o, s](MailService *, QList<MailMessage> messages) -> QCoro::Task<QList<MailMessage>> {
            ++*s;
            // Waiting on a short timer gives control back to the event loop, so the test can click
            // and inspect while the fetch hangs. The flag is read again every 5 ms.
            while (!*o) {
                QTimer tick;
                tick.setSingleShot(true);
                tick.start(5);
                co_await tick;
            }
            // The list was taken by value, so filling in the contents leaves the caller's messages
            // as they were. The text is built from the uid: message 6 comes back as "Letöltött 6",
            // unlike any text made by msg().
            for (MailMessage &m : messages) {
                mail::MimeMessage c;
                c.textPlain = QStringLiteral("Letöltött %1").arg(*m.uid);
                c.raw = "Subject: y\r\n\r\nLetöltött";
                m.content = c;
            }
            co_return messages;
        };
    }
};

// The default expansion and the folding of collapsed runs, with what the thread menu does.
TEST(ThreadReaderTest, ExpansionAndFolding) {
    // With a delay of -1 nothing is marked as read, so the unread flags stay as each case gives
    // them.
    Prefs prefs(-1);
    struct Case {
        const char *name;
        int count;
        QSet<int> unread;
        std::optional<int> selected;
        bool collapseAll;
        QStringList expected;
    };
    // The shapes shownItems() reports: "card" is an open message, "row" a collapsed one and
    // "bubble" a folded run with its length and label. arg() returns a new string, so both
    // patterns can be reused.
    const QString k = QStringLiteral("card:<t%1@example.org>"), r = QStringLiteral("row:<t%1@example.org>");
    // With nine messages and the fifth selected, 1 to 4 form a run of four and fold into a bubble,
    // while 6 to 8 are only three and stay as rows. The last message is open in each case.
    // Collapsing all closes even the selected fourth and the unread second and third, and the
    // bubble's label then counts the unread ones.
    const QList<Case> cases{
        {"one message", 1, {}, {}, false, {k.arg(1)}},
        {"six read, the third selected", 6, {}, 3, false,
         {r.arg(1), r.arg(2), k.arg(3), r.arg(4), r.arg(5), k.arg(6)}},
        {"nine read, the last selected", 9, {}, {}, false,
         {QStringLiteral("bubble:8:összecsukott levél"), k.arg(9)}},
        {"runs of four and three", 9, {}, 5, false,
         {QStringLiteral("bubble:4:összecsukott levél"), k.arg(5), r.arg(6), r.arg(7), r.arg(8), k.arg(9)}},
        {"unread ones open by default", 5, {2, 3}, {}, false, {r.arg(1), k.arg(2), k.arg(3), r.arg(4), k.arg(5)}},
        {"collapse all: a bubble with two unread, the last stays", 6, {2, 3}, 4, true,
         {QStringLiteral("bubble:5:2 olvasatlan"), k.arg(6)}},
    };
    // A new reader for each case, so that no expansion is carried over from the one before.
    for (const Case &c : cases) {
        SzalOlvaso reader(fieldsOf(thread(c.count, c.unread), c.selected));
        if (c.collapseAll) reader.osszesOsszecsukasa();
        EXPECT_EQ(reader.shownItems(), c.expected) << c.name << ": " << reader.shownItems().join(' ').toStdString();
    }

    // "Összes kinyitása" sets every message open (a second time too, it does not toggle).
    SzalOlvaso reader(fieldsOf(thread(9)));
    reader.osszesKinyitasa();
    reader.osszesKinyitasa();
    EXPECT_EQ(reader.shownItems().filter(QStringLiteral("card:")).size(), 9);
    // Tapping a bubble opens its run; a card's header collapses it again.
    SzalOlvaso folded(fieldsOf(thread(9)));
    // The run is handed over as newly built messages, so the reader has to recognise them by key,
    // not by object. Once the first is collapsed again it is a run of one, too short for a bubble,
    // and shows as a row.
    folded.kinyitFutamot(thread(9).mid(0, 8));
    EXPECT_EQ(folded.shownItems().size(), 9);
    folded.valt(thread(9)[0]);
    EXPECT_EQ(folded.shownItems().first(), r.arg(1));
}

TEST(ThreadReaderTest, ExcerptOfNinetyCharacters) {
    // This message has no contents, so the excerpt can only come from the preview text. Ninety
    // characters pass unchanged; with the 91st the text is cut to ninety and the ellipsis is added
    // after them.
    const MailMessage none = msg(1, true, QString());
    const QString ninety(90, QLatin1Char('a'));
    EXPECT_EQ(SzalOlvaso::kivonat(ninety, none), ninety);
    EXPECT_EQ(SzalOlvaso::kivonat(ninety + QLatin1Char('b'), none), ninety + QStringLiteral("…"));
    // Without a preview: the plain text, quoted lines and runs of blanks gone.
    MailMessage quoted = msg(2, true, QString());
    mail::MimeMessage c;
    // The two quoted lines drop out, and the line break left between "Rendben." and "Köszi"
    // becomes a single blank, as do the three blanks inside the last line.
    c.textPlain = QStringLiteral("Rendben.\n> régi\n>> régebbi\nKöszi   szépen");
    quoted.content = c;
    EXPECT_EQ(SzalOlvaso::kivonat(QString(), quoted), QStringLiteral("Rendben. Köszi szépen"));
}

// Read marking by "email_mark_read_sec", the delay's seconds shortened through the reader's
// clock: -1 never; 0 once the first frame is drawn, while the contents are still on their way;
// N seconds later unless collapsed before.
TEST(ThreadReaderTest, ReadMarkingFollowsTheDelay) {
    struct Case {
        int delay;
        bool collapse;
        bool marked;
    };
    // The last two cases differ only in the collapse: the same five-second delay marks the message
    // when it stays open and does nothing when it is closed first.
    for (const Case c : {Case{-1, false, false}, Case{0, false, true}, Case{5, false, true}, Case{5, true, false}}) {
        Prefs prefs(c.delay);
        HeldLoader loader;
        QList<MailMessage> marked;
        // Only message 3 is unread and it is also the one selected, so one mark is the most that
        // can happen. The loader is never opened in this loop, so marking cannot be waiting for
        // the contents.
        auto t = thread(3, {3}, false);
        SzalOlvaso::Fields f = fieldsOf(t);
        f.onMarkSeen = [&](MailMessage m) { marked << m; };
        // Starts empty because the loader and the shortened clock have to be in place before
        // setFields() brings in a thread that needs fetching and marking.
        SzalOlvaso reader(SzalOlvaso::Fields{});
        reader.betolto = loader.fn();
        // One second of delay lasts 20 ms here, so five seconds take 100 ms. The marker below then
        // fires after 5 * 20 * 4 = 400 ms, or after 50 ms for the delays 0 and -1.
        reader.msecPerSecond = 20;
        reader.resize(800, 600);
        reader.show();
        reader.setFields(f);
        if (c.collapse) reader.valt(t[2]);
        // A marker well after the delay: what was to happen has happened by then.
        bool late = false;
        QTimer::singleShot(c.delay > 0 ? c.delay * 20 * 4 : 50, [&] { late = true; });
        if (c.marked) {
            ASSERT_TRUE(spinUntil([&] { return !marked.isEmpty(); })) << c.delay;
            EXPECT_EQ(mail_text::uzenetKulcs(marked.first()), mail_text::uzenetKulcs(t[2]));
        }
        ASSERT_TRUE(spinUntil([&] { return late; }));
        // Counted only after the marker, so a second mark for the same message or a late one after
        // the collapse would show up here.
        EXPECT_EQ(marked.size(), c.marked ? 1 : 0) << c.delay << " collapse " << c.collapse;
        EXPECT_FALSE(reader.hasMarkTimer(t[2]));
    }
    // Delay 0 marks before the contents arrive.
    Prefs prefs(0);
    HeldLoader loader;
    bool markedWhileLoading = false;
    auto t = thread(2, {2}, false);
    SzalOlvaso::Fields f = fieldsOf(t);
    // The callback is written before the reader exists, so it goes through this pointer, which is
    // filled in later; until then the null test keeps the result false.
    SzalOlvaso *self = nullptr;
    f.onMarkSeen = [&](MailMessage m) { markedWhileLoading = self && !self->isLoaded(m); };
    // The selection is on the first message while the second is the unread one, so the mark has to
    // come from a message that is open without being selected.
    f.selected = t.first();
    auto reader = std::make_unique<SzalOlvaso>(SzalOlvaso::Fields{});
    reader->betolto = loader.fn();
    self = reader.get();
    reader->setFields(f);
    reader->show();
    ASSERT_TRUE(spinUntil([&] { return markedWhileLoading; }));
    // The fetch is still held at this point, which proves the order: first the mark, then the
    // contents once the gate opens.
    EXPECT_TRUE(reader->isFetching(t[1]));
    *loader.open = true;
    ASSERT_TRUE(spinUntil([&] { return reader->isLoaded(t[1]); }));
}

// A refresh with the same messages keeps what the user opened and allowed; another selected
// message starts afresh. A reply pressed while a message loads hands over the listed message,
// once loaded the fetched one.
TEST(ThreadReaderTest, RefreshSelectionAndRepliesWhileLoading) {
    Prefs prefs(-1);
    HeldLoader loader;
    QList<MailMessage> replies;
    auto t = thread(6, {}, false);
    SzalOlvaso::Fields f = fieldsOf(t, 6);
    f.onReply = [&](MailMessage m) { replies << m; };
    SzalOlvaso reader(SzalOlvaso::Fields{});
    reader.betolto = loader.fn();
    reader.setFields(f);
    reader.show();
    // Three kinds of state are set by hand, to be looked for again after the refresh: message 2
    // opened, the header details of message 6, and its permission for remote contents.
    reader.valt(t[1]);
    reader.setDetails(t[5], true);
    reader.allowRemote(t[5]);
    ASSERT_TRUE(reader.isExpanded(t[1]));

    // The card's reply button while the last message is still loading: the listed one.
    auto *card = reader.cardOf(t[5]);
    ASSERT_TRUE(card);
    card->findChild<QToolButton *>(QStringLiteral("cardReply"))->click();
    ASSERT_EQ(replies.size(), 1);
    EXPECT_FALSE(replies.last().content.has_value());

    // The same messages again (new values, one with a changed flag): all kept.
    auto refreshed = t;
    // A changed flag makes the first message differ in value while its key stays the same, so the
    // reader may not take the refresh for a new thread.
    refreshed[0].flags = QStringList{QStringLiteral("\\Seen"), QStringLiteral("\\Flagged")};
    SzalOlvaso::Fields again = f;
    again.thread = refreshed;
    again.selected = refreshed[5];
    reader.setFields(again);
    EXPECT_TRUE(reader.isExpanded(t[1]));
    EXPECT_TRUE(reader.detailsOpen(t[5]));
    EXPECT_TRUE(reader.remoteAllowed(t[5]));

    // Loaded: the reply hands over the fetched message.
    *loader.open = true;
    ASSERT_TRUE(spinUntil([&] { return reader.isLoaded(t[5]) && reader.isLoaded(t[1]); }));
    // The card is looked up again after the refresh and the load instead of using the earlier
    // pointer, which may belong to a card that has been replaced.
    reader.cardOf(t[5])->findChild<QToolButton *>(QStringLiteral("cardReply"))->click();
    ASSERT_EQ(replies.size(), 2);
    ASSERT_TRUE(replies.last().content.has_value());
    EXPECT_EQ(replies.last().content->textPlain, QStringLiteral("Letöltött 6"));

    // Another message of the thread selected: expansion, header blocks and allowances reset.
    SzalOlvaso::Fields other = again;
    // Only the selection moves, from message 6 to message 3; the thread is the same. Message 2,
    // opened by hand, closes again, and the newly selected one opens.
    other.selected = refreshed[2];
    reader.setFields(other);
    EXPECT_FALSE(reader.isExpanded(t[1]));
    EXPECT_TRUE(reader.isExpanded(t[2]));
    EXPECT_FALSE(reader.detailsOpen(t[5]));
    EXPECT_FALSE(reader.remoteAllowed(t[5]));
    EXPECT_TRUE(reader.isLoaded(t[5]));  // fetched messages stay
}

// The mail server is shared by the tests, so each mailbox gets a random name and starts empty.
// Id128 writes the UUID as bare hex digits, and the first ten are used.
QString newUser() {
    return QStringLiteral("t%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
}

// The password has to match the one given to addUser() in Inbox. Both hosts are this machine; the
// ports come from the port map that Inbox puts into the environment.
EmailAccount accountOf(const QString &user) {
    EmailAccount a;
    a.email = a.userName = user;
    a.password = QStringLiteral("pw");
    a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
    return a;
}

// `n` is the second digit of the hour, so it has to be a single digit: 2 gives 12:00. Later
// numbers are therefore later messages, which fixes the order after sorting. The body goes in byte
// for byte, so the caller must already have encoded it in `charset`.
QByteArray seeded(int n, const QByteArray &body, const QByteArray &charset = "UTF-8") {
    return "From: Kovács Anna <anna@example.org>\r\nTo: me@example.org\r\nSubject: =?UTF-8?Q?Daru=C3=A1ll=C3=ADt=C3=A1s?=\r\n"
           "Date: Mon, 2 Mar 2026 1" + QByteArray::number(n) + ":00:00 +0100\r\nMessage-ID: <srv" + QByteArray::number(n) +
           "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + charset +
           "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body + "\r\n";
}

// A mailbox filled on the test server and listed through a real MailService. Members are
// initialised in the order they are declared: the port map is in the environment before the
// service is built and, as destruction runs backwards, stays there until the service is gone.
struct Inbox {
    QString user = newUser();
    EnvGuard map{"KESTROVA_MAIL_PORT_MAP", testing_support::MailServer::shared().portMap()};
    MailService service;
    QList<MailMessage> listed;
    explicit Inbox(const QList<QByteArray> &messages) {
        // The user and the messages have to be on the server before the service connects and lists
        // the inbox.
        testing_support::MailServer::shared().addUser(user, QStringLiteral("pw"));
        testing_support::MailServer::shared().seed(user, messages);
        runTask(service.connect(accountOf(user)));
        listed = runTask(service.fetchInbox(50));
        MailService::sortByDate(listed);
        std::reverse(listed.begin(), listed.end());  // oldest first
    }
};

// Against the stand-in: the reader's fetches run one after another (never two of its fetches at
// once on the account's connection), each message once: the selected one alone, then the two
// that "Összes kinyitása" opened while it was on its way, together in one request; then it
// prints the fetched versions.
TEST(ThreadReaderTest, FetchesOneAtATimeThenPrints) {
    Prefs prefs(-1);
    Inbox inbox({seeded(1, "Első"), seeded(2, "Második"), seeded(3, "Harmadik")});
    ASSERT_EQ(inbox.listed.size(), 3);
    // The list brings no contents, so everything printed below must have come through the reader's
    // loader.
    for (const MailMessage &m : inbox.listed) ASSERT_FALSE(m.content.has_value());
    int inFlight = 0, most = 0;
    QList<int> asked;
    bool go = false;
    SzalOlvaso::Fields f = fieldsOf(inbox.listed);
    f.svcOf = [&](const MailMessage &) { return &inbox.service; };
    // The window owns the reader and deletes it; the snack bar of the failing print is looked up
    // in this window too.
    QWidget window;
    auto *reader = new SzalOlvaso(SzalOlvaso::Fields{}, &window);
    reader->betolto = [&](MailService *svc, QList<MailMessage> messages) -> QCoro::Task<QList<MailMessage>> {
        // `asked` notes how many messages each request carries, and `most` the highest number of
        // requests open at once. Two overlapping fetches would raise `most` to 2.
        asked << int(messages.size());
        most = std::max(most, ++inFlight);
        while (!go) {
            QTimer tick;
            tick.setSingleShot(true);
            tick.start(5);
            co_await tick;
        }
        QList<MailMessage> full = co_await svc->loadContentsOf(std::move(messages));
        --inFlight;
        co_return full;
    };
    QString printedTitle;
    QList<MailMessage> printed;
    reader->nyomtato = [&](QString title, QList<MailMessage> messages) -> QCoro::Task<> {
        printedTitle = title;
        printed = messages;
        co_return;
    };
    window.show();
    reader->setFields(f);
    // The first request must be out before the rest is opened. Otherwise all three messages could
    // go into one request, and the sizes would not be 1 and then 2.
    ASSERT_TRUE(spinUntil([&] { return asked.size() == 1; }));
    reader->osszesKinyitasa();
    go = true;
    // Printing starts while contents are still missing. The three bodies checked below show that
    // it waits for the fetches before handing the messages to the printer.
    runTask(reader->nyomtat());
    EXPECT_EQ(most, 1);
    EXPECT_EQ(asked, (QList<int>{1, 2}));
    EXPECT_EQ(printedTitle, QStringLiteral("Daruállítás"));
    ASSERT_EQ(printed.size(), 3);
    // The body travels with a closing line break, hence the trimming.
    EXPECT_EQ(printed[0].content->textPlain.value_or(QString()).trimmed(), QStringLiteral("Első"));
    EXPECT_EQ(printed[2].content->textPlain.value_or(QString()).trimmed(), QStringLiteral("Harmadik"));

    // A failing print is a snack bar; nothing is fetched again.
    reader->nyomtato = [](QString, QList<MailMessage>) -> QCoro::Task<> {
        throw std::runtime_error("nincs papír");
        // Never reached, but it makes the lambda a coroutine. The exception is then stored in the
        // task and comes out where the task is awaited, not at the call itself.
        co_return;
    };
    runTask(reader->nyomtat());
    EXPECT_EQ(testing_support::snackText(window), QStringLiteral("Hiba: nincs papír"));
    EXPECT_EQ(asked.size(), 2);
}

// The .eml of an 8-bit Latin-1 message is the server's own bytes; a second save takes " (2)";
// the raw source dialog copies its text.
TEST(ThreadReaderTest, EmlIsTheServersBytesAndRawSourceCopies) {
    // In Latin-1 each accented letter is one byte, so the text is not valid UTF-8 and a detour
    // through a string in the wrong charset would change it. Letters that Latin-1 lacks are lost
    // in toLatin1(); this does not matter, since the checks compare with the resulting bytes and
    // not with this literal.
    const QByteArray latin1 = QStringLiteral("Árvíztűrő? Nem: árvízt\u00FBrõ — Ügyelj, Öcsi!").toLatin1();
    Inbox inbox({seeded(1, "Tisztelt " + latin1, "ISO-8859-1")});
    ASSERT_EQ(inbox.listed.size(), 1);
    const MailMessage full = runTask(inbox.service.loadContents(inbox.listed.first()));
    // The reference bytes are fetched straight from the server, past the message parsing.
    // BODY.PEEK[] does not set the \Seen flag, and the server names the item BODY[] in its answer,
    // which is why the lookup below uses that key.
    const QList<mail::ImapFetch> direct =
        runTask(inbox.service.client()->fetch(QByteArray::number(*full.uid), "(BODY.PEEK[])", true));
    ASSERT_EQ(direct.size(), 1);
    const QByteArray serverBytes = direct.first().items.value("BODY[]").text;
    // Makes sure the reference itself holds the unconverted text before it is compared with the
    // file.
    ASSERT_TRUE(serverBytes.contains(latin1));

    QWidget window;
    window.resize(900, 700);
    window.show();
    thread_export::mentEml(&window, full);
    // The subject "Daruállítás" becomes the file name with an underscore for each accented letter:
    // á, í and á give "Daru_ll_t_s". The first save gets this plain name only if Downloads does
    // not have it yet.
    const QString first = mail_text::letoltesekUt() + QStringLiteral("/Daru_ll_t_s.eml");
    EXPECT_EQ(testing_support::snackText(window), QStringLiteral("Mentve: ") + first);
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), serverBytes);
    thread_export::mentEml(&window, full);
    EXPECT_EQ(testing_support::snackText(window),
              QStringLiteral("Mentve: ") + mail_text::letoltesekUt() + QStringLiteral("/Daru_ll_t_s (2).eml"));
    // A message whose contents never came: the error, no file.
    thread_export::mentEml(&window, inbox.listed.first());
    EXPECT_TRUE(testing_support::snackText(window).startsWith(QStringLiteral("Hiba: ")));

    QDialog *dialog = thread_export::nyersForras(&window, full);
    ASSERT_TRUE(dialog->isVisible());
    auto *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("rawSourceText"));
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("Message-ID: <srv1@example.org>")));
    // Emptied first, so the text found afterwards can only come from the copy button.
    QApplication::clipboard()->clear();
    testing_support::click(dialog, "copyButton");
    EXPECT_EQ(QApplication::clipboard()->text(), mail_export::nyersSzoveg(full));
    // The source is shown decoded by the message's own charset: the Latin-1 bytes have to reappear
    // as the letters they stand for.
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QString::fromLatin1(latin1)));
    EXPECT_TRUE(dialog->isVisible());
    testing_support::click(dialog, "closeButton");
    EXPECT_FALSE(dialog->isVisible());
}


// A message with attachments, parsed as the service parses a fetched one.
MailMessage withAttachments() {
    // A real picture, encoded in memory, so that one attachment truly decodes; the later
    // "nem-kep.png" has the same type but plain text as its bytes.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // Builds one part of the multipart body, from its boundary line to a closing line break, so
    // that parts can be joined one after another. Base64 lets the PNG bytes pass through
    // unchanged.
    auto part = [](const QByteArray &type, const QByteArray &disposition, const QByteArray &bytes) {
        return "--B\r\nContent-Type: " + type + "\r\nContent-Disposition: " + disposition +
               "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + bytes.toBase64() + "\r\n";
    };
    // The order of the parts fixes the indexes the tests use: 0 is x.pdf, 1 kep.png, 2
    // nem-kep.png, 3 the part without a name and 4 telepit.sh. The text part is the message body
    // and does not count as an attachment.
    const QByteArray raw = "From: Anna <anna@example.org>\r\nTo: me@example.org\r\nSubject: Tervek\r\n"
                           "Message-ID: <att1@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
                           "--B\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nCsatolom.\r\n" +
                           part("application/pdf", "attachment; filename=\"x.pdf\"", "%PDF-1.4 terv") +
                           part("image/png", "attachment; filename=\"kep.png\"", png) +
                           part("image/png", "attachment; filename=\"nem-kep.png\"", "ez nem kep") +
                           part("application/octet-stream", "attachment", "nevtelen") +
                           part("application/x-sh", "attachment; filename=\"telepit.sh\"", "#!/bin/sh\necho hi\n") +
                           "--B--\r\n";
    MailMessage m;
    m.uid = 77;
    m.flags = QStringList{QStringLiteral("\\Seen")};
    m.content = mail::parseMessage(raw);
    m.headers = m.content->headers;
    return m;
}

// Takes the place of the system's file opener. It reads the file at the moment it is handed over,
// so the recorded contents stay valid even if a later opening replaces the file at the same path.
struct RecordingLauncher : MailFileLauncher {
    QStringList opened;
    QList<QByteArray> contents;
    bool open(const QString &path) override {
        opened << path;
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        contents << f.readAll();
        return true;
    }
};

// Chips for named attachments, thumbnails for pictures that decode (the broken-image icon for
// bytes that are no picture, none for a part that cannot be had).
TEST(ThreadReaderTest, AttachmentChipsAndThumbnails) {
    emailMarkReadSec().set(-1);
    MailMessage m = withAttachments();
    ASSERT_EQ(m.content->attachments.size(), 5);
    // A sixth picture the message names but whose part is not there.
    m.content->attachments << mail::MimeAttachment{QStringLiteral("hianyzo.png"), QStringLiteral("image/png"), 10};
    SzalOlvaso reader(fieldsOf({m}));
    QStringList chips;
    for (auto *chip : reader.findChildren<QToolButton *>(QStringLiteral("attachmentChip"))) chips << chip->text();
    // Five chips for six attachments: the nameless part at index 3 gets none, while the picture
    // without bytes still has its chip because it has a name.
    EXPECT_EQ(chips, (QStringList{QStringLiteral("x.pdf"), QStringLiteral("kep.png"), QStringLiteral("nem-kep.png"),
                                  QStringLiteral("telepit.sh"), QStringLiteral("hianyzo.png")}));
    QStringList thumbs;
    for (auto *thumb : reader.findChildren<QWidget *>(QStringLiteral("thumbnail")))
        thumbs << thumb->toolTip() + (thumb->property("broken").toBool() ? QStringLiteral(":broken") : QString());
    EXPECT_EQ(thumbs, (QStringList{QStringLiteral("kep.png"), QStringLiteral("nem-kep.png:broken")}));
    // Index 5 is the picture added by hand, known only by name, type and size, so there are no
    // bytes to give. Index 0 comes back decoded from base64.
    EXPECT_FALSE(reader.mellekletBytes(m, 5).has_value());
    EXPECT_EQ(reader.mellekletBytes(m, 0), QByteArray("%PDF-1.4 terv"));
    emailMarkReadSec().set(0);
}

// Opening writes into the user's private folder, replacing (never following) what is at the
// path, and hands the file to the launcher; a script asks first; saves into Downloads take a
// free name.
TEST(ThreadReaderTest, OpenAndSaveAttachments) {
    emailMarkReadSec().set(-1);
    kestrova::appLang().set(QStringLiteral("hu"));
    const MailMessage m = withAttachments();
    QWidget window;
    window.resize(900, 700);
    auto *reader = new SzalOlvaso(fieldsOf({m}), &window);
    RecordingLauncher launcher;
    // Set before anything is opened, so the attachments go to the recorder and no program is
    // started.
    reader->launcher = &launcher;
    window.show();

    runTask(reader->megnyitMelleklet(m, 0));
    ASSERT_EQ(launcher.opened.size(), 1);
    const QString path = launcher.opened.first();
    const QString folder = SzalOlvaso::mellekletMappa();
    EXPECT_TRUE(path.startsWith(folder + QLatin1Char('/'))) << path.toStdString();
    EXPECT_TRUE(folder.startsWith(AppPaths::tempDir()));
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("x.pdf"));
    EXPECT_EQ(launcher.contents.first(), QByteArray("%PDF-1.4 terv"));
    const QFileInfo dir(folder);
    EXPECT_FALSE(dir.isSymLink());
    EXPECT_EQ(QFile::permissions(folder) & 0x0077, QFileDevice::Permissions());  // nothing for group or others
    EXPECT_FALSE(QFileInfo(path).isExecutable());

    // A link planted at the path: replaced by the file, its target untouched.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("keep");
    t.close();
    ASSERT_TRUE(QFile::remove(path));
    // link() puts a link at the path just cleared, pointing to the file outside. The next opening
    // of the same attachment meets it, since it writes to the same path. Writing through the link
    // would overwrite "keep", which is read back below.
    ASSERT_TRUE(QFile::link(target, path));
    runTask(reader->megnyitMelleklet(m, 0));
    ASSERT_EQ(launcher.opened.size(), 2);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(launcher.contents.last(), QByteArray("%PDF-1.4 terv"));
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("keep"));

    // A script asks first; "Mégse" opens nothing.
    testing_support::Running run(reader->megnyitMelleklet(m, 4));
    testing_support::click(testing_support::dialogNamed(window, "runConfirmDialog"), "cancelButton");
    run.finish();
    EXPECT_EQ(launcher.opened.size(), 2);
    testing_support::Running yes(reader->megnyitMelleklet(m, 4));
    testing_support::click(testing_support::dialogNamed(window, "runConfirmDialog"), "openButton");
    yes.finish();
    ASSERT_EQ(launcher.opened.size(), 3);
    EXPECT_TRUE(launcher.opened.last().endsWith(QStringLiteral("/telepit.sh")));
    EXPECT_FALSE(QFileInfo(launcher.opened.last()).isExecutable());

    // Downloads: "x.pdf", then "x (2).pdf".
    reader->downloadAttachment(m, 0);
    EXPECT_EQ(testing_support::snackText(window), QStringLiteral("Mentve: ") + mail_text::letoltesekUt() + QStringLiteral("/x.pdf"));
    reader->downloadAttachment(m, 0);
    EXPECT_EQ(testing_support::snackText(window), QStringLiteral("Mentve: ") + mail_text::letoltesekUt() + QStringLiteral("/x (2).pdf"));
    // A part that is not there.
    reader->downloadAttachment(m, 9);
    EXPECT_EQ(testing_support::snackText(window), QStringLiteral("Nem sikerült letölteni a mellékletet."));
    emailMarkReadSec().set(0);
}

// Asks pdfinfo for the page size and returns what follows the first colon with its blanks tidied,
// such as "612 x 792 pts (letter)". If the program cannot run or prints no such line, the result
// is empty and the comparison at the caller fails.
QString pageSizeOf(const QString &file) {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {file});
    p.waitForFinished(60000);
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Page size:"))) return line.section(QLatin1Char(':'), 1).simplified();
    return {};
}

// Printing lays the thread on the paper the print dialog chose; the saved PDF stays A4.
TEST(ThreadReaderTest, PrintUsesThePaperChosen) {
    QTemporaryDir dir;
    const QList<MailMessage> messages = thread(3);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("letter.pdf")));
    // Letter is 8.5 by 11 inches, which at 72 points an inch makes the 612 x 792 expected below.
    // A4, 210 by 297 mm, comes to about 595 x 842, so the two sizes cannot be mistaken for each
    // other.
    printer.setPageSize(QPageSize(QPageSize::Letter));
    printer.setFullPage(true);
    ASSERT_TRUE(mail_export::szalNyomtatas(printer, QStringLiteral("Daru"), messages));
    EXPECT_TRUE(pageSizeOf(dir.filePath(QStringLiteral("letter.pdf"))).startsWith(QStringLiteral("612 x 792")))
        << pageSizeOf(dir.filePath(QStringLiteral("letter.pdf"))).toStdString();
    QFile letter(dir.filePath(QStringLiteral("letter.pdf")));
    ASSERT_TRUE(letter.open(QIODevice::ReadOnly));
    // The "-" makes pdftotext write to its standard output. The text of the third message shows
    // that the thread was printed to its last message.
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {letter.fileName(), QStringLiteral("-")});
    text.waitForFinished(60000);
    const QString printedText = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(printedText.contains(QStringLiteral("Szöveg 3"))) << printedText.toStdString();

    // szalPdf() returns the document as bytes, while pdfinfo needs a file; it is closed before the
    // check so that everything is on disk.
    QFile a4(dir.filePath(QStringLiteral("a4.pdf")));
    ASSERT_TRUE(a4.open(QIODevice::WriteOnly));
    a4.write(mail_export::szalPdf(QStringLiteral("Daru"), messages));
    a4.close();
    EXPECT_TRUE(pageSizeOf(a4.fileName()).startsWith(QStringLiteral("595 x 842"))) << pageSizeOf(a4.fileName()).toStdString();
}

// The reader as a user sees it, light and dark, at three widths, in both languages.
TEST(ThreadReaderTest, ReaderPicture) {
    emailMarkReadSec().set(-1);
    // The thread mixes what the cards can show: an unread sixth message and a flagged last one
    // with HTML, a remote picture and two attachments whose bytes are not there.
    QList<MailMessage> t = thread(7, {6});
    t[6].flags = QStringList{QStringLiteral("\\Seen"), QStringLiteral("\\Flagged")};
    mail::MimeMessage html;
    html.textHtml = QStringLiteral("<p>Kedves Anna,</p><p>a daru <b>holnap 7-kor</b> áll be.</p><img src=\"https://example.org/x.png\">");
    html.from = t[6].envelope.from;
    html.to = t[6].envelope.to;
    html.attachments = {mail::MimeAttachment{QStringLiteral("terv.pdf"), QStringLiteral("application/pdf"), 1000},
                        mail::MimeAttachment{QStringLiteral("helyszin.jpg"), QStringLiteral("image/jpeg"), 1000}};
    t[6].content = html;
    for (const bool dark : {false, true}) {
        // Theme and language are set before the reader is built, so its texts and colours are made
        // with them from the start.
        Kvo::apply(dark ? Kvo::dark() : Kvo::light());
        for (const char *lang : {"hu", "en"}) {
            kestrova::appLang().set(QString::fromLatin1(lang));
            SzalOlvaso::Fields f = fieldsOf(t, 3);
            f.onOpenWindow = [] {};
            SzalOlvaso reader(f);
            reader.setDetails(t[2], true);
            for (const int width : {700, 1000, 1600}) {
                reader.resize(width, 900);
                reader.show();
                // Lets the pending layout and paint events for the new width run before the
                // picture is taken.
                QApplication::processEvents();
                const QString path = testing_support::savePng(
                    &reader, QStringLiteral("thread_reader_%1_%2_%3").arg(dark ? "dark" : "light", lang).arg(width));
                QImage image(path);
                ASSERT_FALSE(image.isNull());
                const QColor ground = QColor::fromRgba(dark ? kvoDarkTokens.surface : kvoLightTokens.surface);
                // Goes down the middle column from y = 100 in steps of four pixels until one has
                // exactly the theme's surface colour. A reader that drew no card, or drew it in
                // the other theme, would not give such a pixel.
                bool cardSeen = false;
                for (int y = 100; y < image.height() && !cardSeen; y += 4)
                    cardSeen = image.pixelColor(image.width() / 2, y) == ground;
                EXPECT_TRUE(cardSeen) << path.toStdString();
            }
        }
    }
    // Theme, language and delay outlive this test, so all three go back to the values the others
    // expect.
    Kvo::apply(Kvo::light());
    kestrova::appLang().set(QStringLiteral("hu"));
    emailMarkReadSec().set(0);
}



// The separate window holds the thread reader without a window button of its own; the
// attachment menu opens under its chip; save as writes where the save dialog says.
TEST(ThreadReaderTest, SeparateWindowAttachmentMenuAndSaveAs) {
    emailMarkReadSec().set(-1);
    kestrova::appLang().set(QStringLiteral("hu"));
    QWidget window;
    window.resize(700, 500);
    window.show();
    SzalOlvaso::Fields f = fieldsOf(thread(3));
    // The handler is set on purpose: the fields passed on contain it, and the separate window
    // still has to come up without the button.
    f.onOpenWindow = [] {};
    // The task lasts as long as the window is open, so it is held here while the window is
    // inspected and finished after reject() closes it.
    testing_support::Running run(mail_actions::kulonAblak(&window, f));
    QDialog *separate = testing_support::dialogNamed(window, "threadWindow");
    ASSERT_TRUE(separate);
    auto *inWindow = separate->findChild<SzalOlvaso *>();
    ASSERT_TRUE(inWindow);
    EXPECT_EQ(inWindow->fields().thread.size(), 3);
    EXPECT_FALSE(inWindow->findChild<QWidget *>(QStringLiteral("windowButton")));
    separate->reject();
    run.finish();

    const MailMessage m = withAttachments();
    auto *reader = new SzalOlvaso(fieldsOf({m}), &window);
    reader->resize(700, 500);
    reader->show();
    QToolButton *chip = nullptr;
    // The chip is found by the index it carries, the same number the attachment calls take, and
    // not by its place among the children.
    for (auto *c : reader->findChildren<QToolButton *>(QStringLiteral("attachmentChip")))
        if (c->property("attachmentIndex").toInt() == 0) chip = c;
    ASSERT_TRUE(chip);
    chip->click();
    QMenu *menu = nullptr;
    // The menu may appear only after the event loop has run, so the search is repeated until a
    // visible one is found; hidden menus of the same name are passed over.
    ASSERT_TRUE(spinUntil([&] {
        for (QMenu *candidate : reader->findChildren<QMenu *>(QStringLiteral("attachmentMenu")))
            if (candidate->isVisible()) menu = candidate;
        return menu != nullptr;
    }));
    // The menu's top left corner has to meet the chip's bottom left one; (0, height) is that
    // corner in the chip's own coordinates.
    EXPECT_EQ(menu->geometry().topLeft(), chip->mapToGlobal(QPoint(0, chip->height())));
    EXPECT_EQ(menu->actions().size(), 3);
    menu->close();

    QTemporaryDir dir;
    const QString chosen = dir.filePath(QStringLiteral("mentett.pdf"));
    testing_support::Running saving(reader->mentesMaskent(m, 0));
    auto *dialog = qobject_cast<QFileDialog *>(testing_support::dialogNamed(window, "saveAsDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->selectFile(chosen);
    // QFileDialog declares accept() as protected, so it is called by name through the meta-object
    // system.
    QMetaObject::invokeMethod(dialog, "accept");  // as the dialog's Save button does
    saving.finish();
    QFile saved(chosen);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("%PDF-1.4 terv"));
    EXPECT_EQ(testing_support::snackText(window), QStringLiteral("Mentve: ") + chosen);
    emailMarkReadSec().set(0);
}

}  // namespace
