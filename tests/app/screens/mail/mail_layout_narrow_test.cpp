// The narrow mail window: when it shows, the list screen (chooser, loader, pills, date headers,
// rows) and the reader screen.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/mail/compact_mail_row.h"
#include "screens/mail/mail_layout.h"
#include "screens/mail/mail_layout_narrow.h"
#include "screens/mail/thread_reader.h"
#include "support/task_runner.h"
#include "widgets/elided_line.h"

using testing_support::spinUntil;

namespace {

MailMessage message(int n, const QString &subject, const QDateTime &date, QStringList flags = {QStringLiteral("\\Seen")}) {
    MailMessage m;
    m.uid = quint32(n);
    m.envelope.date = date;
    m.envelope.subject = subject;
    m.envelope.from = {{QStringLiteral("Feladó %1").arg(n), QStringLiteral("f%1@example.org").arg(n)}};
    m.envelope.messageId = QStringLiteral("<%1@example.org>").arg(n);
    m.flags = flags;
    return m;
}

mail::MailMailbox box(const char *path, QStringList flags = {}) {
    mail::MailMailbox b;
    b.path = path;
    b.name = QString::fromLatin1(path);
    b.flags = flags;
    return b;
}

class MailLayoutNarrowTest : public ::testing::Test {
protected:
    void SetUp() override {
        kestrova::appLang().set(QStringLiteral("hu"));
        emailThreading().set(true);
        emailNewestTop().set(true);
        emailSortKey().set(QStringLiteral("date"));
        emailUnreadFirst().set(false);
        emailPreviewLines().set(2);
        emailColumnLayout().set(false);
        for (Observable<bool> *chip : {&emailOnlyUnread(), &emailOnlyFlagged(), &emailOnlyAttach(), &emailOnlyToMe()}) chip->set(false);
    }
    // Today's flagged message, an unread one of yesterday and a read one of long ago, in the
    // inbox of the four folders.
    MailLayout::Fields fields() {
        const QDateTime now = QDateTime::currentDateTime();
        MailLayout::Fields f;
        EmailAccount a;
        a.email = QStringLiteral("anna@example.org");
        f.account = a;
        f.boxes = {box("INBOX", {QStringLiteral("\\Inbox")}), box("Sent", {QStringLiteral("\\Sent")}), box("[Gmail]", {QStringLiteral("\\Noselect")}),
                   box("Munka")};
        f.box = f.boxes.first();
        f.messages = {message(3, QStringLiteral("Zászlós"), now.addSecs(-60), {QStringLiteral("\\Seen"), QStringLiteral("\\Flagged")}),
                      message(2, QStringLiteral("Tegnapi"), now.addDays(-1), {}),
                      message(1, QStringLiteral("Régi"), now.addDays(-40))};
        f.messagesId = 1;
        f.onSelect = [this](MailMessage m) { opened << *m.uid; };
        f.onToggleStar = [this](MailMessage m) { starred << *m.uid; };
        f.onRefresh = [this] { ++refreshes; };
        f.onOpenBox = [this](mail::MailMailbox b) { boxesOpened << QString::fromLatin1(b.path); };
        f.onCloseReader = [this] { ++closed; };
        return f;
    }
    static QStringList rowTexts(const KeskenyLista *list) {
        QStringList out;
        for (const KeskenyBejegyzes &e : list->entries())
            out << (e.fejlec ? QStringLiteral("# ") + *e.fejlec : e.msg->decodedSubject().value_or(QString()));
        return out;
    }
    QList<quint32> opened, starred;
    QStringList boxesOpened;
    int refreshes = 0, closed = 0;
};

}  // namespace

// Below 700 pixels the narrow list; at 700 the wide window. The flagged view is not applied and
// the pills show in the inbox even with the tabs off; a refresh puts the loader in the list's
// place until the load ends.
TEST_F(MailLayoutNarrowTest, NarrowBelowSevenHundredWithLoaderAndPills) {
    MailLayout layout;
    layout.resize(699, 600);
    layout.show();
    MailLayout::Fields f = fields();
    f.flaggedOnly = true;
    f.tabs = false;
    f.category = QStringLiteral("all");
    layout.build(f);
    KeskenyNezet *n = layout.narrowView();
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->isVisible());
    EXPECT_FALSE(n->onReader());
    EXPECT_EQ(n->area->currentWidget(), static_cast<QWidget *>(n->list));
    EXPECT_EQ(rowTexts(n->list), (QStringList{"# Ma", "Zászlós", "# Tegnap", "Tegnapi", "# Korábban", "Régi"}));
    EXPECT_TRUE(layout.categoryPills()->isVisible());
    EXPECT_TRUE(layout.filterChips()->isVisible());
    EXPECT_FALSE(n->refresh->toolTip().isEmpty());

    n->refresh->click();
    EXPECT_EQ(refreshes, 1);
    f.busy = true;
    layout.build(f);
    EXPECT_EQ(n->area->currentWidget(), n->loaderPage);
    EXPECT_FALSE(n->refresh->isEnabled());
    f.busy = false;
    layout.build(f);
    EXPECT_EQ(n->area->currentWidget(), static_cast<QWidget *>(n->list));

    // A search text hides the pills; an error shows in the list's place.
    f.query = QStringLiteral("régi");
    layout.build(f);
    EXPECT_FALSE(layout.categoryPills()->isVisible());
    EXPECT_EQ(rowTexts(n->list), (QStringList{"# Korábban", "Régi"}));
    f.query.clear();
    f.error = QStringLiteral("a szerver nem válaszol");
    layout.build(f);
    EXPECT_EQ(n->area->currentWidget(), static_cast<QWidget *>(n->error));
    EXPECT_EQ(n->error->text(), QStringLiteral("Nem sikerült betölteni a leveleket: a szerver nem válaszol"));
    f.error.reset();
    layout.build(f);

    // 700: the wide window, the chips and pills back in its list, the flagged view applied.
    layout.resize(700, 600);
    ASSERT_TRUE(spinUntil([&] { return layout.isWide() && !n->isVisible(); }));
    EXPECT_EQ(layout.visible().size(), 1);
    EXPECT_FALSE(layout.categoryPills()->isVisible());
    EXPECT_TRUE(layout.filterChips()->isVisible());
    layout.resize(600, 600);
    ASSERT_TRUE(spinUntil([&] { return n->isVisible(); }));
    EXPECT_EQ(n->list->entries().size(), 6u);
}

// The chooser offers the openable folders, the inbox as "Inbox" in Hungarian too and the others
// by their own names; a choice opens that folder; in a unified view none is marked.
TEST_F(MailLayoutNarrowTest, ChooserNamesAndUnifiedView) {
    MailLayout layout;
    layout.resize(680, 600);
    layout.show();
    MailLayout::Fields f = fields();
    layout.build(f);
    QComboBox *chooser = layout.narrowView()->chooser;
    QStringList names;
    for (int i = 0; i < chooser->count(); ++i) names << chooser->itemText(i);
    EXPECT_EQ(names, (QStringList{"Inbox", "Sent", "Munka"}));
    EXPECT_EQ(chooser->currentIndex(), 0);

    f.unified = QStringLiteral("inbox");
    f.box.reset();
    layout.build(f);
    EXPECT_EQ(chooser->currentIndex(), -1);
    emit chooser->activated(2);
    EXPECT_EQ(boxesOpened, QStringList{"Munka"});
}

// Date headers only under the date sort key; a tap opens, the star toggles the flag; with a
// message open the reader screen shows its conversation and the back arrow closes it.
TEST_F(MailLayoutNarrowTest, RowsHeadersAndReaderScreen) {
    MailLayout layout;
    layout.resize(600, 600);
    layout.show();
    MailLayout::Fields f = fields();
    emailSortKey().set(QStringLiteral("subject"));
    layout.build(f);
    KeskenyNezet *n = layout.narrowView();
    EXPECT_EQ(rowTexts(n->list), (QStringList{"Zászlós", "Tegnapi", "Régi"})) << "no headers and the list's own order";
    emailSortKey().set(QStringLiteral("date"));
    layout.build(f);
    ASSERT_EQ(n->list->entries().size(), 6u);

    QTest::qWait(20);
    const QRect second = n->list->visualRect(n->list->model()->index(3, 0));
    QTest::mouseClick(n->list->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    EXPECT_EQ(opened, QList<quint32>{2});
    QTest::mouseClick(n->list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(second.left() + 18, second.center().y()));
    EXPECT_EQ(starred, QList<quint32>{2});
    EXPECT_EQ(opened, QList<quint32>{2});

    f.openMessage = f.messages[1];
    layout.build(f);
    EXPECT_TRUE(n->onReader());
    ASSERT_TRUE(n->reader);
    EXPECT_EQ(n->reader->fields().thread.size(), 1);
    EXPECT_EQ(n->subject->full(), QStringLiteral("Tegnapi"));
    // A message from server search results, not among the loaded ones, is shown alone.
    f.openMessage = message(9, QStringLiteral("Találat"), QDateTime::currentDateTime());
    layout.build(f);
    EXPECT_EQ(n->reader->fields().thread.size(), 1);
    EXPECT_EQ(n->subject->full(), QStringLiteral("Találat"));
    n->back->click();
    EXPECT_EQ(closed, 1);
    f.openMessage.reset();
    layout.build(f);
    EXPECT_FALSE(n->onReader());
}
