/*
 * Carries out the mail window's one-off jobs: printing, PDF export, saving attachments, showing a
 * thread in its own window and editing the signature. The two jobs that need full contents fetch
 * them through `load`, hold the window in a QPointer across the wait, and hand an exception to
 * `failed`, which shows it in a snack bar. The two dialog jobs open a dialog that deletes itself
 * on close and resume when DialogFinished delivers its result.
 */
#include "screens/mail/mail_actions.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/mail/mime_parts.h"
#include "screens/mail/mail_layout.h"
#include "screens/mail/thread_export.h"
#include "services/mail/mail_export.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "services/mail/mail_threads.h"
#include "services/mail/signature_store.h"
#include "theme/kvo_ink.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

namespace mail_actions {

namespace {

QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// Picks between two texts written at the call instead of looking one up as `t` does; a language
// other than "en" gets the Hungarian one.
QString pair(const char *hu, const char *en) {
    return QString::fromUtf8(kestrova::appLang().value() == QLatin1String("en") ? en : hu);
}

// `window` arrives null when the window went during the wait; the error is then dropped, as there
// is nowhere to show it.
void failed(QWidget *window, const std::exception &e) {
    if (window) showSnackBar(window, t("Hiba") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
}

// Both parameters are taken by value, so they live in the coroutine's frame while the fetch is
// pending. Without a service the message comes back as it was given; a failed fetch throws into
// the caller's try block.
QCoro::Task<MailMessage> load(SvcOf svcOf, MailMessage m) {
    MailService *svc = svcOf ? svcOf(m) : nullptr;
    if (!svc) co_return m;
    co_return co_await svc->loadContents(std::move(m));
}

}  // namespace

QCoro::Task<> nyomtatKijelolt(QWidget *context, QList<MailMessage> visible, std::optional<MailMessage> selected,
                              std::optional<MailMessage> egy, SvcOf svcOf, Printer printer) {
    // Becomes null by itself if the window is destroyed while contents are being fetched.
    QPointer<QWidget> window = context ? context->window() : nullptr;
    const QList<MailMessage> listed = egy ? QList<MailMessage>{*egy} : MailLayout::szalOf(visible, selected);
    if (listed.isEmpty()) co_return;
    try {
        QList<MailMessage> loaded;
        // One fetch is awaited before the next starts, which keeps `loaded` in the order of
        // `listed`. A failure leaves the loop through the catch, so a thread is not printed with
        // messages missing.
        for (const MailMessage &m : listed) {
            const MailMessage full = co_await load(svcOf, m);
            loaded << full;
        }
        // Tested after the last fetch and before the first use of the window, which becomes the
        // print job's parent below.
        if (!window) co_return;
        const QString title = MailThreads::targyOf(listed.first()).value_or(QString());
        if (printer) {
            co_await printer(title, loaded);
        } else {
            co_await thread_export::nyomtatSzal(window, title, loaded);
        }
    } catch (const std::exception &e) {
        failed(window, e);
    }
}

QCoro::Task<> pdfbeMent(QWidget *context, MailMessage message, SvcOf svcOf) {
    QPointer<QWidget> window = context ? context->window() : nullptr;
    try {
        const MailMessage full = co_await load(svcOf, message);
        if (!window) co_return;
        const QString subject = MailThreads::targyOf(full).value_or(QString());
        const QByteArray pdf = mail_export::szalPdf(subject, {full});
        // `path` is the name the file really got, which can differ from the requested one when
        // that was taken, so the snack bar shows this one.
        const QString path = mail_export::mentSzabadNeven(mail_text::letoltesekUt(), mail_text::fajlnev(subject) + QStringLiteral(".pdf"), pdf);
        showSnackBar(window, QStringLiteral("Mentve: ") + path);
    } catch (const std::exception &e) {
        failed(window, e);
    }
}

void mentMellekletek(QWidget *context, const MailMessage &message) {
    QWidget *window = context ? context->window() : nullptr;
    // Holds positions rather than attachments, because the same index later picks the bytes out of
    // the list parsed from the raw message. With names "a.pdf", "" and "b.png" it holds 0 and 2.
    QList<int> named;
    if (message.content)
        for (int i = 0; i < message.content->attachments.size(); ++i)
            if (!message.content->attachments[i].fileName.trimmed().isEmpty()) named << i;
    // This return also guards the code below: `named` can be filled only from existing content, so
    // past this point `message.content` is set.
    if (named.isEmpty()) {
        showSnackBar(window, t("Ebben a levélben nincs melléklet."));
        return;
    }
    const QString folder = mail_text::letoltesekUt();
    // One parse of the message for all of them: a parse per attachment reads the whole message
    // again for each.
    const QList<std::optional<QByteArray>> all = mail::allAttachmentBytes(message.content->raw);
    int written = 0;
    QString firstFailure;
    for (const int i : named) {
        const QString name = mail_text::mellekletNev(message.content->attachments[i].fileName);
        // An index past the end of the parsed list counts as missing bytes, just like an entry
        // that holds none.
        const std::optional<QByteArray> bytes = i < all.size() ? all[i] : std::nullopt;
        try {
            // Thrown inside the try so that missing bytes take the same path as a failed write:
            // the failure is noted and the loop goes on to the next attachment.
            if (!bytes) throw std::runtime_error(t("Nem sikerült letölteni a mellékletet.").toStdString());
            mail_export::mentSzabadNeven(folder, name, *bytes);
            ++written;
        } catch (const std::exception &e) {
            if (firstFailure.isEmpty()) firstFailure = name + QStringLiteral(": ") + QString::fromUtf8(e.what());
        }
    }
    // With three attachments of which the second, b.pdf, fails, the Hungarian text reads "2
    // melléklet mentve ide: ", the folder, then " — Hiba: b.pdf: " and the reason. Later failures
    // show only in the lower count.
    QString text = QString::number(written) + QLatin1Char(' ') + t("melléklet mentve ide") + QStringLiteral(": ") + folder;
    if (!firstFailure.isEmpty()) text += QStringLiteral(" — ") + t("Hiba") + QStringLiteral(": ") + firstFailure;
    showSnackBar(window, text);
}

QCoro::Task<> kulonAblak(QWidget *context, SzalOlvaso::Fields fields) {
    if (fields.thread.isEmpty()) co_return;
    fields.onOpenWindow = nullptr;  // the reader already stands in its own window
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("threadWindow"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The selector names this one dialog, so the background does not spread to the widgets inside
    // it as a bare rule would.
    dialog->setStyleSheet(QStringLiteral("QDialog#threadWindow { background: %1; }")
                              .arg(KvoInk::isDark() ? QStringLiteral("#073B3B") : QStringLiteral("#FFFFFF")));
    auto *col = new QVBoxLayout(dialog);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(new SzalOlvaso(std::move(fields), dialog));
    dialog->resize(940, 720);
    // open() returns at once; the coroutine stays suspended on the next line until the dialog
    // closes.
    dialog->open();
    co_await DialogFinished(dialog);
}

QCoro::Task<> editSignature(QWidget *context, MailService *current, const SignatureStore *store) {
    // The service may be destroyed while the dialog is open, so it is tested again after the wait.
    // `store` is a plain pointer used after the same wait, so the caller has to keep it alive
    // until then.
    QPointer<MailService> service(current);
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("signatureDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(pair("Aláírás", "Signature"));
    auto *col = new QVBoxLayout(dialog);
    auto *field = new QPlainTextEdit(dialog);
    field->setObjectName(QStringLiteral("signatureField"));
    field->setPlaceholderText(pair("A beosztásod és elérhetőségeid — a küldött levelekhez kerül.",
                                   "Your position and contacts — added to the emails you send."));
    field->setPlainText(service ? service->signature : QString());
    field->setFixedWidth(420);
    const int line = field->fontMetrics().lineSpacing();
    // The field is between four and ten text lines high, plus 12 pixels. With a line spacing of 16
    // that is 76 to 172 pixels.
    field->setMinimumHeight(4 * line + 12);
    field->setMaximumHeight(10 * line + 12);
    col->addWidget(field);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(pair("Mégse", "Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *save = new QPushButton(pair("Mentés", "Save"), dialog);
    save->setObjectName(QStringLiteral("saveButton"));
    row->addWidget(cancel);
    row->addWidget(save);
    col->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    // The text is read when the dialog closes, while its field still exists.
    auto text = std::make_shared<QString>();
    // finished is emitted on accepting and on rejecting alike, so the text is copied in both cases
    // and `answer` decides whether it is used. The shared string outlives the dialog and its
    // field.
    QObject::connect(dialog, &QDialog::finished, dialog, [text, field] { *text = field->toPlainText(); });
    dialog->open();
    const int answer = co_await DialogFinished(dialog);
    if (answer != QDialog::Accepted) co_return;
    // The text is stored whatever the setting says; the running service takes it over only while
    // automatic signatures are on. An emptied field is saved as an empty signature.
    if (store) store->save(*text);
    if (service && emailSigAuto().value()) service->signature = *text;
}

}  // namespace mail_actions
