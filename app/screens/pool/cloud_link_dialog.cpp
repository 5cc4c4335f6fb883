/*
 * Asks for a link in a one-field dialog and hands the text back as entered, apart from trimming;
 * whether it is a usable link is not checked here. ask() runs the whole exchange: it opens the
 * dialog, waits, reads the field and releases the dialog.
 */
#include "screens/pool/cloud_link_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"

CloudLinkDialog::CloudLinkDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("cloudLinkDialog"));
    setWindowTitle(QStringLiteral("Dropbox mappa-link"));
    auto *column = new QVBoxLayout(this);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("cloudLink"));
    field_->setPlaceholderText(hint());
    field_->setMinimumWidth(420);
    column->addWidget(field_);
    const AnswerButtons answer =
        addAnswerButtons(this, column, kestrova::tr(QStringLiteral("Betöltés")),
                         QStringLiteral("linkCancel"), QStringLiteral("linkLoad"));
    // An auto-default button takes over Enter when it has the focus; this keeps Enter on the load
    // button.
    answer.cancel->setAutoDefault(false);
    answer.accept->setDefault(true);
    connect(field_, &QLineEdit::returnPressed, this, &QDialog::accept);
    field_->setFocus();
}

QString CloudLinkDialog::hint() {
    return QStringLiteral("https://www.dropbox.com/scl/fo/…");
}

QString CloudLinkDialog::link() const { return field_->text().trimmed(); }

QCoro::Task<std::optional<QString>> CloudLinkDialog::ask(QWidget *caller) {
    QPointer<CloudLinkDialog> dialog = new CloudLinkDialog(caller ? caller->window() : nullptr);
    dialog->open();
    dialog->findChild<QLineEdit *>(QStringLiteral("cloudLink"))->setFocus();
    const int code = co_await DialogFinished(dialog);
    std::optional<QString> out;
    // The text lives in the dialog, so it is read before the release. If the dialog went away with
    // its window, the result is none, as after a cancel.
    if (dialog) {
        if (code == QDialog::Accepted) out = dialog->link();
        dialog->deleteLater();
    }
    co_return out;
}
