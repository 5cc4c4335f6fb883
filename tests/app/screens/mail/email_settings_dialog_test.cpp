// The mail settings dialog: the frame and its tabs, the general pane's values, the accounts pane
// and disconnecting, the junk and rules panes' stored forms, the signature editor, the settings
// dialog's mail row, and pictures of the panes at three window widths in both themes and languages.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include "core/app_paths.h"
#include "core/app_requests.h"
#include "core/theme_mode.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/secure_store.h"
#include "screens/mail/email_settings_dialog.h"
#include "screens/settings/settings_dialog.h"
#include "services/mail/email_store.h"
#include "services/mail/mail_rule_store.h"
#include "services/mail/signature_store.h"
#include "services/session/project_context.h"
#include "support/dialog_answers.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/theme.h"
#include "widgets/kvo_switch.h"

using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// Reads the value back from the settings store, so a test can check what was written apart from
// what a notifier holds in memory.
QVariant stored(const QString &key) { return AppPaths::settings()->value(key); }

// Removes the mail keys only; other settings stay. The notifiers are separate objects, so a test
// that needs a given starting value sets its notifier as well.
void clearMailPrefs() {
    auto s = AppPaths::settings();
    // allKeys() returns a list of its own, so removing keys from the store inside the loop does
    // not disturb the walk.
    for (const QString &k : s->allKeys())
        if (k.startsWith(QLatin1String("email_"))) s->remove(k);
    AppPaths::commitSettings(*s);
}

// Each test gets a new fixture, so accounts saved into dir do not reach the next test. The
// settings store, the language and the notifiers are shared by the whole run, which is why SetUp
// and the ends of several tests put them back by hand. The order of the members matters: secrets
// and store use dir's path and store points at secrets, so they are built after what they need and
// destroyed before it.
class EmailSettingsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    backend::SecureStore secrets{QStringLiteral("kv-test"), dir.path(), false};
    EmailStore store{&secrets, dir.path(), [] { return QStringLiteral("u1"); }};

    // The expected texts are Hungarian, so the language is set before a dialog is built. The check
    // period is set on its notifier too, since removing the stored key is not enough to rely on
    // for the value in memory.
    void SetUp() override {
        kestrova::appLang().set(QStringLiteral("hu"));
        clearMailPrefs();
        emailCheckMin().set(5);
    }
    // Runs after a failed assertion as well, so a test that stopped while in English does not pass
    // that language on.
    void TearDown() override { kestrova::appLang().set(QStringLiteral("hu")); }

    // A complete account with the address doubling as the user name. The IMAP port is left at the
    // account's own default, which the accounts test expects to read as 993 on the card, while the
    // SMTP port is set here. An empty name is allowed and gives the card without a name.
    static EmailAccount account(const QString &address, const QString &name = {}) {
        EmailAccount a;
        a.email = a.userName = address;
        a.name = name;
        a.password = QStringLiteral("pw");
        a.imapHost = QStringLiteral("imap.example.org");
        a.smtpHost = QStringLiteral("smtp.example.org");
        a.smtpPort = 465;
        return a;
    }
    // A shown dialog over a window, loaded.
    std::unique_ptr<EmailSettingsDialog> open(QWidget *window = nullptr) {
        auto d = std::make_unique<EmailSettingsDialog>(window, EmailSettingsDialog::Options{&store, nullptr});
        d->show();
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning the dialog cannot do.
        EXPECT_TRUE(spinUntil([&] { return d->loaded(); }));
        return d;
    }
    // Finds a widget by name among those really on screen. isVisible() is false when any ancestor
    // is hidden, so widgets on a closed tab do not count and their tab has to be opened first.
    // Null means absent or hidden, and the tests use that to prove that a warning or an empty text
    // is not showing.
    template <typename W>
    static W *shown(EmailSettingsDialog &d, const QString &name) {
        for (W *w : d.findChildren<W *>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // Opens a tab as a user would and returns once the switch has taken effect. The wait needs
    // both the dialog's state and the button's "open" property, and looks the button up again on
    // each turn, so it still works if the tab row is redrawn after the click. A fatal assertion in
    // here leaves this helper only, not the calling test.
    static void tap(EmailSettingsDialog &d, const QString &key) {
        auto *b = d.findChild<QToolButton *>(QStringLiteral("ful_") + key);
        ASSERT_NE(b, nullptr) << key.toStdString();
        b->click();
        ASSERT_TRUE(spinUntil([&] {
            const QToolButton *open = shown<QToolButton>(d, QStringLiteral("ful_") + key);
            return d.state().ful == key && open && open->property("open").toBool();
        }));
    }
    // Picks the entry carrying the given data, not the given text, so it works in both languages.
    // findData() gives -1 for a value the choice does not offer, which fails the test before an
    // index is set.
    static void choose(QComboBox *c, const QVariant &value) {
        ASSERT_NE(c, nullptr);
        const int at = c->findData(value);
        ASSERT_GE(at, 0);
        c->setCurrentIndex(at);
        // Qt emits activated() only for a user's choice, not for setCurrentIndex(), so it is sent
        // by hand for a handler that listens to it.
        emit c->activated(at);
    }
};

}  // namespace

// Opening shows General; touring every tab and closing stores nothing; English keeps the three
// Hungarian-only tab labels.
TEST_F(EmailSettingsTest, OpensOnGeneralAndTouringTheTabsSavesNothing) {
    {
        // The inner block lets go of the settings object before the dialog opens. 7 is a period
        // the choice does not offer; 50 is a fetch count it does.
        auto s = AppPaths::settings();
        s->setValue(QStringLiteral("email_check_min"), 7);
        s->setValue(QStringLiteral("email_fetch"), 50);
        AppPaths::commitSettings(*s);
    }
    // The notifier gets the same odd period as the store, so the check at the end can tell whether
    // opening the dialog replaced it with an offered one.
    emailCheckMin().set(7);
    // Copies every key and value, not just the mail ones, after the preparation above and before
    // the dialog exists. A key that is merely added with its default during the tour would make
    // the two maps differ.
    const auto before = [] {
        QMap<QString, QVariant> all;
        auto s = AppPaths::settings();
        for (const QString &k : s->allKeys()) all.insert(k, s->value(k));
        return all;
    }();
    auto d = open();
    EXPECT_EQ(d->state().ful, QStringLiteral("general"));
    EXPECT_EQ(shown<QLabel>(*d, QStringLiteral("paneTitle"))->text(), QStringLiteral("Általános"));
    // A stored period the choice does not offer shows "Kézzel" and stays.
    EXPECT_EQ(shown<QComboBox>(*d, QStringLiteral("choice_email_check_min"))->currentText(), QStringLiteral("Kézzel"));
    EXPECT_EQ(shown<QComboBox>(*d, QStringLiteral("choice_email_fetch"))->currentText(), QStringLiteral("50"));
    for (const Ful &f : EmailSettingsDialog::fulok()) tap(*d, QString::fromLatin1(f.key));
    // Viewing is opened again because the tour ends on whichever tab fulok() lists last, and
    // shown() finds the switch only on the open tab.
    tap(*d, QStringLiteral("viewing"));
    EXPECT_TRUE(shown<KvoSwitch>(*d, QStringLiteral("switch_email_tabs")));
    shown<QToolButton>(*d, QStringLiteral("closeButton"))->click();
    EXPECT_FALSE(d->isVisible());
    // The close button leaves the result empty; the accounts test shows the other way out, where
    // it holds "add".
    EXPECT_FALSE(d->result());
    const auto after = [] {
        QMap<QString, QVariant> all;
        auto s = AppPaths::settings();
        for (const QString &k : s->allKeys()) all.insert(k, s->value(k));
        return all;
    }();
    EXPECT_EQ(after, before);
    EXPECT_EQ(emailCheckMin().value(), 7);

    // Set before the second dialog is made, so its labels are built in English.
    kestrova::appLang().set(QStringLiteral("en"));
    auto english = open();
    const auto label = [&](const char *key) { return english->findChild<QToolButton *>(QStringLiteral("ful_") + key)->text(); };
    EXPECT_EQ(label("general"), QStringLiteral("General"));
    EXPECT_EQ(label("rules"), QStringLiteral("Rules"));
    EXPECT_EQ(label("fonts"), QStringLiteral("Betűk és színek"));
    EXPECT_EQ(label("composing"), QStringLiteral("Levélírás"));
    EXPECT_EQ(label("privacy"), QStringLiteral("Adatvédelem"));
}

// General: the fetch count is written at once; a chosen period and a switch set the notifier
// and the store; the save folder is shown.
TEST_F(EmailSettingsTest, GeneralRowsWriteAtOnce) {
    auto d = open();
    // The fetch count is checked in the dialog's state and in the store; the period below is
    // checked in its notifier and in the store.
    choose(shown<QComboBox>(*d, QStringLiteral("choice_email_fetch")), 100);
    EXPECT_EQ(stored(QStringLiteral("email_fetch")).toInt(), 100);
    EXPECT_EQ(d->state().fetchCount, 100);
    choose(shown<QComboBox>(*d, QStringLiteral("choice_email_check_min")), 15);
    EXPECT_EQ(emailCheckMin().value(), 15);
    EXPECT_EQ(stored(QStringLiteral("email_check_min")).toInt(), 15);
    choose(shown<QComboBox>(*d, QStringLiteral("choice_email_mark_read_sec")), -1);
    EXPECT_EQ(emailMarkReadSec().value(), -1);
    // A click only toggles, so the switch is put into a known state first; the expected result is
    // then false whatever the value was before.
    emailNotifySound().set(true);
    shown<QAbstractButton>(*d, QStringLiteral("switch_email_notify_sound"))->click();
    EXPECT_FALSE(emailNotifySound().value());
    // Compared with a real false instead of through toBool(), which would also give false for a
    // key that was not written.
    EXPECT_EQ(stored(QStringLiteral("email_notify_sound")), QVariant(false));
    const QLabel *folder = shown<QLabel>(*d, QStringLiteral("saveFolder"));
    ASSERT_NE(folder, nullptr);
    // Only that some folder is named is checked, since the path depends on the machine.
    EXPECT_FALSE(folder->text().isEmpty());
    // SetUp does not reset this notifier, so the -1 chosen above is taken back here, in memory and
    // in the store.
    emailMarkReadSec().set(0);
    saveUiPref(QStringLiteral("email_mark_read_sec"), 0);
}

// Accounts: none shows the empty text; a card without a name shows its address twice; "Mégse"
// changes nothing; disconnecting the active account marks the store's new active one; "Fiók
// hozzáadása" closes with "add".
TEST_F(EmailSettingsTest, AccountsPaneListsAndDisconnects) {
    {
        // This dialog is gone before the accounts are saved, so the next one loads them from the
        // start.
        auto d = open();
        tap(*d, QStringLiteral("accounts"));
        EXPECT_TRUE(shown<QLabel>(*d, QStringLiteral("noAccounts")));
        EXPECT_EQ(shown<QLabel>(*d, QStringLiteral("noAccounts"))->text(), QStringLiteral("Nincs bekötött fiók."));
    }
    // Saved with capitals on purpose: the dialog's active address is compared in lower case
    // further down.
    runTask(store.save(account(QStringLiteral("Anna@Example.org"), QStringLiteral("Anna"))));
    runTask(store.save(account(QStringLiteral("bela@example.org"))));
    runTask(store.setActive(QStringLiteral("bela@example.org")));
    auto d = open();
    tap(*d, QStringLiteral("accounts"));
    // Gathers the cards afresh on each call, because disconnecting changes them. Card pointers
    // taken before a change are not used after it.
    const auto cards = [&] {
        QList<QWidget *> out;
        for (QWidget *w : d->findChildren<QWidget *>(QStringLiteral("fiokKartya")))
            if (w->isVisible()) out << w;
        return out;
    };
    // Fatal, because the lines below index the second card.
    ASSERT_EQ(cards().size(), 2);
    QWidget *bela = cards()[1];
    EXPECT_EQ(bela->findChild<QLabel *>(QStringLiteral("cardName"))->text(), QStringLiteral("bela@example.org"));
    EXPECT_EQ(bela->findChild<QLabel *>(QStringLiteral("cardAddress"))->text(), QStringLiteral("bela@example.org"));
    EXPECT_EQ(bela->findChild<QLabel *>(QStringLiteral("cardImap"))->text(), QStringLiteral("IMAP  imap.example.org:993"));
    EXPECT_EQ(bela->findChild<QLabel *>(QStringLiteral("cardSmtp"))->text(), QStringLiteral("SMTP  smtp.example.org:465"));
    EXPECT_TRUE(bela->property("active").toBool());
    EXPECT_TRUE(bela->findChild<QLabel *>(QStringLiteral("activePill")));
    EXPECT_FALSE(cards()[0]->property("active").toBool());

    bela->findChild<QPushButton *>(QStringLiteral("unlink"))->click();
    testing_support::click(testing_support::dialogNamed(*d, "unlinkDialog"), "unlinkCancel");
    // Nothing should happen after the cancel, so there is no condition to wait for. The pause
    // gives a wrongly started removal time to show before the store and the cards are counted.
    QTest::qWait(50);
    EXPECT_EQ(runTask(store.loadAll()).size(), 2);
    EXPECT_EQ(cards().size(), 2);

    cards()[1]->findChild<QPushButton *>(QStringLiteral("unlink"))->click();
    QDialog *ask = testing_support::dialogNamed(*d, "unlinkDialog");
    ASSERT_NE(ask, nullptr);
    // The question has to name the account of the clicked card, not just any account.
    EXPECT_TRUE(ask->findChild<QLabel *>(QStringLiteral("unlinkText"))->text().startsWith(QStringLiteral("bela@example.org — ")));
    testing_support::click(ask, "unlinkConfirm");
    // Waits for the state and the drawn cards together, as the checks below read both.
    ASSERT_TRUE(spinUntil([&] { return d->state().accounts.size() == 1 && cards().size() == 1; }));
    const std::optional<EmailAccount> active = runTask(store.load());
    ASSERT_TRUE(active);
    EXPECT_EQ(d->state().activeEmail, active->email.toLower());
    EXPECT_TRUE(cards()[0]->property("active").toBool());

    shown<QPushButton>(*d, QStringLiteral("addAccount"))->click();
    EXPECT_EQ(d->result(), QStringLiteral("add"));
    EXPECT_FALSE(d->isVisible());
}

// Junk: entries stored trimmed, lower-cased and once; a blank one ignored; removing the last
// shows the empty text and stores none. Rules: a new rule with the defaults; every keystroke
// stores the rules in screen order; removing the first of three keeps the other two.
TEST_F(EmailSettingsTest, JunkAndRulesPanesStoreEveryChange) {
    auto d = open();
    tap(*d, QStringLiteral("junk"));
    // Looked up on each use, so that it stays right if the pane is redrawn after an add.
    const auto field = [&] { return shown<QLineEdit>(*d, QStringLiteral("blockField")); };
    const auto add = [&](const QString &text) {
        field()->setText(text);
        shown<QPushButton>(*d, QStringLiteral("blockAdd"))->click();
        QTest::qWait(10);
    };
    add(QStringLiteral(" Foo@X "));
    EXPECT_EQ(stored(QStringLiteral("email_blocked")).toStringList(), QStringList{"foo@x"});
    EXPECT_TRUE(field()->text().isEmpty());
    // The duplicate adds nothing, yet the field is emptied just as after a successful add.
    add(QStringLiteral("foo@x"));
    EXPECT_EQ(stored(QStringLiteral("email_blocked")).toStringList(), QStringList{"foo@x"});
    EXPECT_TRUE(field()->text().isEmpty());
    // A blank entry is turned down differently from a duplicate: the three spaces stay in the
    // field and the list keeps its one entry.
    add(QStringLiteral("   "));
    EXPECT_EQ(field()->text(), QStringLiteral("   "));
    EXPECT_EQ(d->state().blocked, QStringList{"foo@x"});
    EXPECT_FALSE(shown<QLabel>(*d, QStringLiteral("noBlocked")));
    shown<QToolButton>(*d, QStringLiteral("blockRemove"))->click();
    ASSERT_TRUE(spinUntil([&] { return shown<QLabel>(*d, QStringLiteral("noBlocked")) != nullptr; }));
    EXPECT_TRUE(stored(QStringLiteral("email_blocked")).toStringList().isEmpty());
    shown<QAbstractButton>(*d, QStringLiteral("switch_email_junk_on"))->click();
    EXPECT_EQ(stored(QStringLiteral("email_junk_on")), QVariant(true));

    tap(*d, QStringLiteral("rules"));
    EXPECT_TRUE(shown<QLabel>(*d, QStringLiteral("noRules")));
    // Counts all rule fields under the dialog, hidden ones too. If the rows are redrawn, the wait
    // ends only when the old ones are gone, so later lookups by row name cannot meet a leftover.
    const auto newRule = [&](int count) {
        shown<QPushButton>(*d, QStringLiteral("ruleAdd"))->click();
        ASSERT_TRUE(spinUntil([&] { return d->findChildren<QLineEdit *>(QStringLiteral("ruleText")).size() == count; }));
    };
    newRule(1);
    ASSERT_EQ(MailRuleStore::load().size(), 1);
    EXPECT_EQ(MailRuleStore::load()[0].mezo, QStringLiteral("from"));
    EXPECT_EQ(MailRuleStore::load()[0].szoveg, QString());
    EXPECT_EQ(MailRuleStore::load()[0].akcio, QStringLiteral("archive"));
    EXPECT_EQ(shown<QComboBox>(*d, QStringLiteral("ruleField"))->currentText(), QStringLiteral("Feladó"));
    EXPECT_EQ(shown<QComboBox>(*d, QStringLiteral("ruleAction"))->currentText(), QStringLiteral("Archiválás"));
    newRule(2);
    newRule(3);
    const auto texts = [&] { return d->findChildren<QLineEdit *>(QStringLiteral("ruleText")); };
    QStringList typed;
    for (const char *word : {"ab", "cd", "ef"}) typed << QString::fromLatin1(word);
    // Fills the rows from the top with "ab", "cd" and "ef", so that each rule can be told apart
    // after the removal.
    for (int i = 0; i < 3; ++i) {
        QLineEdit *f = nullptr;
        // The row is recognised by its parent's name, ruleRow_0 to ruleRow_2, rather than by its
        // place in the findChildren() list, which need not be the order on screen.
        for (QLineEdit *e : texts())
            if (e->parentWidget()->objectName() == QStringLiteral("ruleRow_%1").arg(i)) f = e;
        ASSERT_NE(f, nullptr);
        f->setFocus();
        QTest::keyClick(f, typed[i][0].toLatin1());
        EXPECT_EQ(MailRuleStore::load()[i].szoveg, typed[i].left(1));
        // The second key goes to the same field pointer, so storing the first one must not rebuild
        // the row under the cursor. For row 0 the store reads "a" after the first key and "ab"
        // after this one.
        QTest::keyClick(f, typed[i][1].toLatin1());
        EXPECT_EQ(MailRuleStore::load()[i].szoveg, typed[i]);
    }
    QComboBox *action = nullptr;
    for (QComboBox *c : d->findChildren<QComboBox *>(QStringLiteral("ruleAction")))
        if (c->parentWidget()->objectName() == QStringLiteral("ruleRow_2")) action = c;
    // Only the third rule gets an action other than the default, which shows below that the action
    // moves up together with its text.
    choose(action, QStringLiteral("star"));
    EXPECT_EQ(MailRuleStore::load()[2].akcio, QStringLiteral("star"));
    QToolButton *removeFirst = nullptr;
    for (QToolButton *b : d->findChildren<QToolButton *>(QStringLiteral("ruleRemove")))
        if (b->parentWidget()->objectName() == QStringLiteral("ruleRow_0")) removeFirst = b;
    ASSERT_NE(removeFirst, nullptr);
    removeFirst->click();
    // Rules "ab", "cd", "ef" become "cd", "ef": the starred rule goes from index 2 to index 1.
    ASSERT_TRUE(spinUntil([&] { return texts().size() == 2; }));
    const QList<MailRule> left = MailRuleStore::load();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].szoveg, QStringLiteral("cd"));
    EXPECT_EQ(left[1].szoveg, QStringLiteral("ef"));
    EXPECT_EQ(left[1].akcio, QStringLiteral("star"));
}

// Signatures: typing one character and deleting it leaves the warning; saving clears it; the
// profile default without an account is made for an empty address; each project its own text.
TEST_F(EmailSettingsTest, SignatureEditorWarnsSavesAndFollowsTheProject) {
    Project a, b;
    a.id = QStringLiteral("pa");
    b.id = QStringLiteral("pb");
    // The signature belongs to the current project, so the project is set before the dialog opens
    // and loads the text.
    currentProject().set(a);
    auto d = open();
    tap(*d, QStringLiteral("signatures"));
    auto *editor = shown<QPlainTextEdit>(*d, QStringLiteral("sigEditor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(shown<QLabel>(*d, QStringLiteral("sigWarning")));
    // Freshly loaded text counts as saved, so there is nothing to save yet.
    EXPECT_FALSE(shown<QPushButton>(*d, QStringLiteral("sigSave"))->isEnabled());
    editor->setFocus();
    // The text ends up as empty as it began, but the edit itself marks it unsaved; it is not
    // compared with the stored text.
    QTest::keyClick(editor, 'x');
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_TRUE(editor->toPlainText().isEmpty());
    EXPECT_TRUE(shown<QLabel>(*d, QStringLiteral("sigWarning")));
    EXPECT_TRUE(shown<QPushButton>(*d, QStringLiteral("sigSave"))->isEnabled());
    QTest::keyClicks(editor, QStringLiteral("Anna A"));
    shown<QPushButton>(*d, QStringLiteral("sigSave"))->click();
    EXPECT_FALSE(shown<QLabel>(*d, QStringLiteral("sigWarning")));
    // Read through a separate store object while project "pa" is still current, so the text must
    // have left the dialog.
    EXPECT_EQ(SignatureStore(nullptr).load(), QStringLiteral("Anna A"));

    shown<QPushButton>(*d, QStringLiteral("sigFromProfile"))->click();
    // The default replaces the text in the editor only and leaves it unsaved. The dialog is then
    // dropped without saving, so reopening under "pa" further down still finds "Anna A".
    ASSERT_TRUE(spinUntil([&] { return !d->state().sigSaved; }));
    // Without a signed-in user the default is the address alone: none here.
    EXPECT_EQ(editor->toPlainText(), QString());
    EXPECT_TRUE(shown<QLabel>(*d, QStringLiteral("sigWarning")));
    d.reset();

    currentProject().set(b);
    auto other = open();
    // Read through the state's editor, so the signatures tab need not be opened.
    EXPECT_EQ(other->state().sigCtl->toPlainText(), QString());
    other.reset();
    currentProject().set(a);
    auto again = open();
    EXPECT_EQ(again->state().sigCtl->toPlainText(), QStringLiteral("Anna A"));
    // The current project outlives the test, so it is cleared for the next one.
    currentProject().set(std::nullopt);
}

// The settings dialog's mail row opens these settings; "add" there asks the shell for the Email
// tab and the settings dialog stays open.
TEST_F(EmailSettingsTest, SettingsDialogMailRowOpensTheMailSettings) {
    QWidget window;
    window.resize(1000, 800);
    window.show();
    // Declared after its parent window, so it is destroyed first and takes itself off the window's
    // children. In the opposite order the window would try to delete an object that lives on the
    // stack.
    SettingsDialog settings(QLocale(QLocale::Hungarian), {}, nullptr, &window);
    settings.show();
    // Emptied first, so that the "email" seen later can only come from this test's click.
    shellTabRequest().set(std::nullopt);
    auto *row = settings.findChild<QWidget *>(QStringLiteral("row_email_settings"));
    ASSERT_NE(row, nullptr);
    row->findChild<QToolButton *>(QStringLiteral("rowTap"))->click();
    EmailSettingsDialog *mail = nullptr;
    // The mail dialog appears as a child of the settings dialog some time after the click. Being
    // loaded is part of the condition, because its tabs are used right away.
    ASSERT_TRUE(spinUntil([&] {
        mail = settings.findChild<EmailSettingsDialog *>();
        return mail && mail->isVisible() && mail->loaded();
    }));
    tap(*mail, QStringLiteral("accounts"));
    shown<QPushButton>(*mail, QStringLiteral("addAccount"))->click();
    ASSERT_TRUE(spinUntil([&] { return shellTabRequest().value() == QStringLiteral("email"); }));
    EXPECT_TRUE(settings.isVisible());
    shellTabRequest().set(std::nullopt);
}

// Viewing, fonts, composing and privacy: every row sets its notifier and the store at once; the
// category tabs go straight into the store.
TEST_F(EmailSettingsTest, ViewingFontsComposingPrivacyRowsWriteAtOnce) {
    // Known starting values, each different from what is chosen below where a value is changed:
    // 13.5 becomes 16.5 and 10 seconds become 30.
    emailFontSize().set(13.5);
    emailQuoteColor().set(true);
    emailUndoSendSec().set(10);
    auto d = open();
    tap(*d, QStringLiteral("fonts"));
    QSlider *message = shown<QSlider>(*d, QStringLiteral("slider_email_font_size"));
    ASSERT_TRUE(message);
    // Steps of 0.5 from 12: 16.5 is step 9; the sample follows while the slider moves.
    message->setValue(9);
    EXPECT_DOUBLE_EQ(emailFontSize().value(), 16.5);
    EXPECT_DOUBLE_EQ(stored(QStringLiteral("email_font_size")).toDouble(), 16.5);
    EXPECT_TRUE(shown<QLabel>(*d, QStringLiteral("fontSample"))->styleSheet().contains(QStringLiteral("font-size: 16.5px")));
    QSlider *list = shown<QSlider>(*d, QStringLiteral("slider_email_list_font"));
    // The upper end of the slider must come out as 17 in the notifier, which fixes the range as
    // well as the step.
    list->setValue(list->maximum());
    EXPECT_DOUBLE_EQ(emailListFontSize().value(), 17);

    tap(*d, QStringLiteral("viewing"));
    choose(shown<QComboBox>(*d, QStringLiteral("choice_email_preview_lines")), 0);
    EXPECT_EQ(emailPreviewLines().value(), 0);
    EXPECT_EQ(stored(QStringLiteral("email_preview_lines")).toInt(), 0);
    shown<KvoSwitch>(*d, QStringLiteral("switch_email_compact"))->click();
    EXPECT_TRUE(emailCompact().value());
    EXPECT_TRUE(stored(QStringLiteral("email_compact")).toBool());
    // With its key cleared by SetUp this switch starts on, so one click stores false. It is
    // checked through the dialog's state and the store, not through a notifier.
    shown<KvoSwitch>(*d, QStringLiteral("switch_email_tabs"))->click();
    EXPECT_FALSE(d->state().tabs);
    EXPECT_EQ(stored(QStringLiteral("email_tabs")).toBool(), false);
    // The switch is looked up again on each turn, so a redrawn pane is accepted as long as the new
    // switch shows the off state.
    ASSERT_TRUE(spinUntil([&] {
        const KvoSwitch *tabs = shown<KvoSwitch>(*d, QStringLiteral("switch_email_tabs"));
        return tabs && !tabs->isChecked();
    }));

    tap(*d, QStringLiteral("composing"));
    choose(shown<QComboBox>(*d, QStringLiteral("choice_email_undo_send_sec")), 30);
    EXPECT_EQ(emailUndoSendSec().value(), 30);
    EXPECT_EQ(stored(QStringLiteral("email_undo_send_sec")).toInt(), 30);
    shown<KvoSwitch>(*d, QStringLiteral("switch_email_bcc_self"))->click();
    EXPECT_TRUE(emailBccSelf().value());
    EXPECT_TRUE(stored(QStringLiteral("email_bcc_self")).toBool());

    tap(*d, QStringLiteral("privacy"));
    // The starting value is read rather than assumed, and the click must give its opposite in the
    // notifier and in the store.
    const bool block = emailBlockRemote().value();
    shown<KvoSwitch>(*d, QStringLiteral("switch_email_block_remote"))->click();
    EXPECT_EQ(emailBlockRemote().value(), !block);
    EXPECT_EQ(stored(QStringLiteral("email_block_remote")).toBool(), !block);
    EXPECT_TRUE(shown<QLabel>(*d, QStringLiteral("privacyInfo"))->text().startsWith(QStringLiteral("A hírlevelekbe")));
    // SetUp clears the stored keys but not these notifiers. They are put back here because the
    // clicks above toggle: the compact and own-copy switches are expected to turn on, so they must
    // start off.
    emailBlockRemote().set(true);
    emailPreviewLines().set(2);
    emailCompact().set(false);
    emailBccSelf().set(false);
    emailUndoSendSec().set(10);
    emailListFontSize().set(13);
}

// The quote level colours: the stored text completed and its entries kept as they stand; the
// rows mark the parsed colours; the frame follows the colouring switch.
TEST_F(EmailSettingsTest, QuoteLevelColours) {
    // The level colours are shown only while colouring is on, so it is switched on before a dialog
    // opens.
    emailQuoteColor().set(true);
    // One click: the text stored before, the row and swatch clicked, and the exact text expected
    // after.
    struct Case {
        const char *stored;
        int level;  // 0, 1 or 2: the rows "1. szint" to "3. szint"
        const char *swatch;
        const char *expected;
    };
    // The first case fills one colour up to three, then replaces the third. The second replaces
    // the first of four: the fourth is dropped and the second keeps its leading space. The third
    // starts from nothing, so 1E88E5 fills the places around the chosen middle one.
    const QList<Case> cases{
        {"1E88E5", 2, "EF6C00", "1E88E5,1E88E5,EF6C00"},
        {"#1e88e5, 2E7D32,C62828,546E7A", 0, "6A1B9A", "6A1B9A, 2E7D32,C62828"},
        {"", 1, "00838F", "1E88E5,00838F,1E88E5"},
    };
    for (const Case &c : cases) {
        // Set before the dialog opens; each case gets a dialog of its own, which is closed when
        // the pass ends.
        emailQuoteColors().set(QString::fromLatin1(c.stored));
        auto d = open();
        tap(*d, QStringLiteral("fonts"));
        QWidget *row = shown<QWidget>(*d, QStringLiteral("szintSor_%1").arg(c.level));
        ASSERT_TRUE(row) << c.stored;
        auto *swatch = row->findChild<QToolButton *>(QStringLiteral("swatch_") + QString::fromLatin1(c.swatch));
        ASSERT_TRUE(swatch);
        swatch->click();
        EXPECT_EQ(emailQuoteColors().value(), QString::fromLatin1(c.expected)) << c.stored;
        EXPECT_EQ(stored(QStringLiteral("email_quote_colors")).toString(), QString::fromLatin1(c.expected));
        // Drawn anew: the chosen swatch now carries the ring.
        ASSERT_TRUE(spinUntil([&] {
            QWidget *again = shown<QWidget>(*d, QStringLiteral("szintSor_%1").arg(c.level));
            auto *s = again ? again->findChild<QToolButton *>(QStringLiteral("swatch_") + QString::fromLatin1(c.swatch)) : nullptr;
            return s && s->property("chosen").toBool();
        }));
    }

    // One parsed colour (the rest unreadable): all three rows mark it.
    emailQuoteColors().set(QStringLiteral("2E7D32,zz,#12"));
    auto d = open();
    tap(*d, QStringLiteral("fonts"));
    for (int level = 0; level < 3; ++level) {
        QWidget *row = shown<QWidget>(*d, QStringLiteral("szintSor_%1").arg(level));
        // "zz" is not a colour and "#12" is too short, so 2E7D32 is the only one left to mark.
        // Collecting all chosen swatches also proves that no row marks a second one.
        QStringList chosen;
        for (QToolButton *s : row->findChildren<QToolButton *>())
            if (s->property("chosen").toBool()) chosen << s->objectName();
        EXPECT_EQ(chosen, QStringList{"swatch_2E7D32"}) << level;
    }
    // Colouring off hides the frame; on again shows it with the stored colours unchanged.
    QWidget *frame = shown<QWidget>(*d, QStringLiteral("szintSzinek"));
    ASSERT_TRUE(frame);
    // The same frame pointer is checked after both clicks, so the frame is hidden and shown again,
    // not rebuilt.
    shown<KvoSwitch>(*d, QStringLiteral("switch_email_quote_color"))->click();
    EXPECT_FALSE(emailQuoteColor().value());
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(stored(QStringLiteral("email_quote_color")).toBool());
    shown<KvoSwitch>(*d, QStringLiteral("switch_email_quote_color"))->click();
    EXPECT_TRUE(frame->isVisible());
    // Switching the colouring must not tidy the stored text: even the unreadable entries are still
    // there.
    EXPECT_EQ(emailQuoteColors().value(), QStringLiteral("2E7D32,zz,#12"));
    emailQuoteColors().set(QStringLiteral("1E88E5,2E7D32,C62828"));
}

// The panes over windows of 700, 1,000 and 1,600 px, light and dark, Hungarian and English.
TEST_F(EmailSettingsTest, EmailSettingsPictures) {
    // One account with a name and one without, so the pictures show both forms of the card.
    runTask(store.save(account(QStringLiteral("anna@helyszin.example"), QStringLiteral("Kovács Anna"))));
    runTask(store.save(account(QStringLiteral("projekt@csapat.example"))));
    {
        // Blocked senders and rules are filled in so that the panes are drawn with rows instead of
        // their empty texts.
        auto s = AppPaths::settings();
        s->setValue(QStringLiteral("email_blocked"), QStringList{"hirlevel@", "spam.example"});
        AppPaths::commitSettings(*s);
    }
    MailRuleStore::saveAll({MailRule{QStringLiteral("subject"), QStringLiteral("számla"), QStringLiteral("star")},
                            MailRule{QStringLiteral("from"), QStringLiteral("noreply@"), QStringLiteral("read")}});
    // Two themes, two languages and three widths make 12 windows; with nine panes in each, 108
    // pictures.
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"})
            for (const int width : {700, 1000, 1600}) {
                // Theme and language are set before the window and the dialog are made, so both
                // are built in them.
                Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
                kestrova::appLang().set(QString::fromLatin1(lang));
                QWidget window;
                window.resize(width, 820);
                window.show();
                // Made after the window and so destroyed before it on each pass; otherwise the
                // window would delete its child and the pointer would delete it a second time.
                auto d = open(&window);
                for (const char *key : {"general", "accounts", "junk", "rules", "signatures", "viewing", "fonts", "composing", "privacy"}) {
                    tap(*d, QString::fromLatin1(key));
                    // Gives pending layout and painting time to finish before the picture is
                    // taken.
                    QTest::qWait(20);
                    // For example "email_settings_general_hu_700_light"; all four parts are needed
                    // to keep the pictures from overwriting each other.
                    const QString name = QStringLiteral("email_settings_%1_%2_%3_%4").arg(key, lang).arg(width).arg(dark ? "dark" : "light");
                    const QImage shot = QImage(testing_support::savePng(d.get(), name));
                    ASSERT_FALSE(shot.isNull());
                    // The limit is in logical pixels, hence the division by the pixel ratio. A
                    // window of 700 allows 676 and one more for rounding; the floor of 560 would
                    // only matter for windows narrower than 584.
                    EXPECT_LE(shot.width() / shot.devicePixelRatio(), std::max(560, width - 24) + 1);
                    // Something is drawn: a pixel other than the corner's colour.
                    const QColor corner = shot.pixelColor(0, 0);
                    bool varied = false;
                    // Looks at every fifth pixel in both directions and stops at the first that
                    // differs, which is enough to tell a drawn pane from a blank one.
                    for (int y = 0; y < shot.height() && !varied; y += 5)
                        for (int x = 0; x < shot.width() && !varied; x += 5) varied = shot.pixelColor(x, y) != corner;
                    EXPECT_TRUE(varied) << name.toStdString();
                }
            }
    // The theme holds for the whole run and TearDown resets only the language, so light is put
    // back here.
    Kvo::apply(ThemeMode::Light);
}
