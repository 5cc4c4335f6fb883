/*
 * Builds a dialog's cancel and accept buttons, ties them to its result and appends them to the
 * caller's layout.
 */
#include "widgets/answer_buttons.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

#include "l10n/i18n_runtime.h"
#include "theme/theme.h"

AnswerButtons addAnswerButtons(QDialog *dialog, QBoxLayout *into, const QString &acceptText,
                               const QString &cancelName, const QString &acceptName) {
    AnswerButtons out;
    out.box = new QDialogButtonBox(dialog);
    out.cancel = out.box->addButton(kestrova::tr(QStringLiteral("Mégse")),
                                    QDialogButtonBox::RejectRole);
    out.cancel->setObjectName(cancelName);
    // Set before the button is first polished; a later change would need a repolish to show.
    out.cancel->setProperty(kvoButtonProperty, KvoButton::text);
    out.accept = out.box->addButton(acceptText, QDialogButtonBox::AcceptRole);
    out.accept->setObjectName(acceptName);
    out.accept->setProperty(kvoButtonProperty, KvoButton::filled);
    // The box emits accepted or rejected by the clicked button's role, so neither button needs its
    // own connection.
    QObject::connect(out.box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(out.box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    into->addWidget(out.box);
    return out;
}
