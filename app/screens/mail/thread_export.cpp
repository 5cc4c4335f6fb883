/*
 * Prints a thread, saves a message to a file and shows a message's raw source, leaving the content
 * itself to mail_export and handling the dialogs and reports here. The functions share no state
 * and differ in how they finish: printing is a coroutine that waits for its dialog and throws on
 * failure, saving reports its result in a snack bar, and the source view returns its dialog
 * already open.
 */
#include "screens/mail/thread_export.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

#include "l10n/i18n_runtime.h"
#include "services/mail/mail_export.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

namespace thread_export {

namespace {
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }
}  // namespace

QCoro::Task<> nyomtatSzal(QWidget *parent, QString title, QList<MailMessage> messages) {
    // The print dialog keeps a plain pointer to the printer and writes the user's choices into it,
    // so the printer is held here across the wait and used again for the drawing.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), parent);
    dialog->setObjectName(QStringLiteral("printDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    const int code = co_await DialogFinished(dialog.data());
    if (code != QDialog::Accepted) co_return;
    // Drawn from the paper's corner, on the paper the user chose; the margins are the
    // document's own.
    printer->setFullPage(true);
    // A false result becomes an exception for whoever awaits the task; no message is shown here.
    if (!mail_export::szalNyomtatas(*printer, title, messages))
        throw std::runtime_error(t("A nyomtató nem érhető el.").toStdString());
}

void mentEml(QWidget *context, const MailMessage &message) {
    QWidget *window = context ? context->window() : nullptr;
    try {
        const QString path = mail_export::mentEmlFajlba(message);
        showSnackBar(window, QStringLiteral("Mentve: ") + path);
    } catch (const std::exception &e) {
        showSnackBar(window, t("Hiba") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

// The returned dialog deletes itself on closing, so a caller that keeps the pointer has to guard
// it.
QDialog *nyersForras(QWidget *context, const MailMessage &message) {
    const QString source = mail_export::nyersSzoveg(message);
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("rawSourceDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(t("Nyers forrás"));
    auto *col = new QVBoxLayout(dialog);
    auto *text = new QPlainTextEdit(dialog);
    text->setObjectName(QStringLiteral("rawSourceText"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Long lines stay unbroken and scroll sideways, so the source shows its own line breaks only.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("monospace"));
    // Lets Qt choose another fixed-width font where no family is called "monospace".
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(11);
    text->setFont(mono);
    text->setPlainText(source);
    text->setFixedSize(760, 480);
    col->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *copy = new QPushButton(t("Másolás"), dialog);
    copy->setObjectName(QStringLiteral("copyButton"));
    auto *close = new QPushButton(t("Bezárás"), dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(copy);
    buttons->addWidget(close);
    col->addLayout(buttons);
    // Copies the whole source whatever is selected, from a string of its own and not from the text
    // widget.
    QObject::connect(copy, &QPushButton::clicked, dialog, [source] { QApplication::clipboard()->setText(source); });
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    return dialog;
}

}  // namespace thread_export
