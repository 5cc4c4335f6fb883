/*
 * Checks the mail window's print, PDF, attachment and signature actions by running them over a
 * plain widget and reading what they leave behind: calls to a fake printer, a file, the snack
 * text, a stored setting or the service's signature. The messages are built by hand with their
 * content already in place, so no mail server takes part. The print, PDF and signature actions are
 * coroutines; the signature one stops at its dialog, so it is started first, answered through the
 * dialog's buttons and only then finished. The expected texts are Hungarian, which is why the
 * tests set the language before anything else.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QPlainTextEdit>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/mail/mail_actions.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "services/mail/signature_store.h"
#include "support/dialog_answers.h"
#include "support/task_runner.h"

using testing_support::runTask;

namespace {

// Message n is dated n minutes after nine, so listed(3) is from 9:03 and higher numbers are newer.
// An empty subject leaves the envelope's field unset, which is how the case without a subject is
// made.
MailMessage listed(int n, const QString &subject) {
    MailMessage m;
    m.uid = quint32(n);
    m.envelope.messageId = QStringLiteral("<a%1@example.org>").arg(n);
    if (!subject.isEmpty()) m.envelope.subject = subject;
    m.envelope.date = QDateTime(QDate(2026, 3, 1), QTime(9, 0)).addSecs(60LL * n);
    mail::MimeMessage c;
    c.textPlain = QStringLiteral("Szöveg %1").arg(n);
    m.content = c;
    return m;
}

// Printing prints the selected thread or the one message; with neither nothing happens (the
// printer is never called). A PDF without subject is "level.pdf"; saving attachments whose
// parts all fail counts 0 and names the folder and the first failure.
TEST(MailActionsTest, PrintPdfAndAttachments) {
    kestrova::appLang().set(QStringLiteral("hu"));
    QWidget window;
    window.resize(900, 600);
    window.show();
    int prints = 0;
    QStringList titles;
    // Stands in for the real printer and records "title:count". It captures locals by reference,
    // which holds because runTask finishes before they go out of scope.
    auto printer = [&](QString title, QList<MailMessage> messages) -> QCoro::Task<> {
        ++prints;
        titles << title + QStringLiteral(":") + QString::number(messages.size());
        co_return;
    };
    const QList<MailMessage> visible{listed(1, QStringLiteral("Daru")), listed(2, QStringLiteral("Re: Daru")),
                                     listed(3, QStringLiteral("Más"))};
    // The third argument selects a thread and the fourth a single message; here both are empty.
    runTask(mail_actions::nyomtatKijelolt(&window, visible, std::nullopt, std::nullopt, {}, printer));
    EXPECT_EQ(prints, 0);
    // Choosing "Re: Daru" prints its whole thread: messages 1 and 2 share the subject apart from
    // the prefix, which gives "Daru:2". "Más" stays out.
    runTask(mail_actions::nyomtatKijelolt(&window, visible, visible[1], std::nullopt, {}, printer));
    runTask(mail_actions::nyomtatKijelolt(&window, visible, std::nullopt, visible[2], {}, printer));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Daru:2"), QStringLiteral("Más:1")}));

    runTask(mail_actions::pdfbeMent(&window, listed(4, QString()), {}));
    const QString pdf = mail_text::letoltesekUt() + QStringLiteral("/level.pdf");
    EXPECT_EQ(testing_support::snackText(window), QStringLiteral("Mentve: ") + pdf);
    // The size of a missing file is reported as 0, so this also proves that the file exists.
    EXPECT_TRUE(QFileInfo(pdf).size() > 0);

    // The attachments are only described; the message has no raw source to take their bytes from,
    // so saving fails. The error names "terv.pdf", without the "a/" of its stored name.
    MailMessage broken = listed(5, QStringLiteral("Csatolt"));
    broken.content->attachments = {mail::MimeAttachment{QStringLiteral("a/terv.pdf"), QStringLiteral("application/pdf"), 5},
                                   mail::MimeAttachment{QStringLiteral("kep.png"), QStringLiteral("image/png"), 5}};
    mail_actions::mentMellekletek(&window, broken);
    EXPECT_TRUE(testing_support::snackText(window).startsWith(
        QStringLiteral("0 melléklet mentve ide: ") + mail_text::letoltesekUt() + QStringLiteral(" — Hiba: terv.pdf: ")))
        << testing_support::snackText(window).toStdString();
    mail_actions::mentMellekletek(&window, listed(6, QStringLiteral("Semmi")));
    EXPECT_EQ(testing_support::snackText(window), QStringLiteral("Ebben a levélben nincs melléklet."));
}

// "Mentés" stores the signature under the user's and project's key and gives it to the current
// service; with "email_sig_auto" off the service's signature stays as it was; "Mégse" changes
// nothing.
TEST(MailActionsTest, SignatureEditor) {
    kestrova::appLang().set(QStringLiteral("hu"));
    QWidget window;
    window.show();
    SignatureStore store(nullptr);
    ASSERT_TRUE(store.key().startsWith(QStringLiteral("email_signature_")));
    struct Case {
        bool autoOn;
        const char *button;
        QString stored, onService;
    };
    const QString text = QStringLiteral("Kovács Anna\nhelyszínfőnök");
    for (const Case &c : {Case{true, "cancelButton", QString(), QString()}, Case{false, "saveButton", text, QString()},
                          Case{true, "saveButton", text, text}}) {
        // Empties the stored signature, so a case cannot pass on what the one before it saved.
        AppPaths::saveSetting(store.key(), QString());
        emailSigAuto().set(c.autoOn);
        MailService service;
        // Runs the action up to its open dialog; finish() lets it complete once the button has
        // been clicked.
        testing_support::Running run(mail_actions::editSignature(&window, &service, &store));
        QDialog *dialog = testing_support::dialogNamed(window, "signatureDialog");
        ASSERT_TRUE(dialog);
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("signatureField"))->setPlainText(text);
        testing_support::click(dialog, c.button);
        run.finish();
        EXPECT_EQ(store.load().value_or(QString()), c.stored) << c.button << c.autoOn;
        EXPECT_EQ(service.signature, c.onService) << c.button << c.autoOn;
    }
    // The setting is shared, so it is switched on again for later tests.
    emailSigAuto().set(true);
}

}  // namespace
