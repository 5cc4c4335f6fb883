/*
 * Asks for the link of the synced folder and returns what to do with it as an Outcome. Each button
 * calls close() with its Choice; close() records the choice with the trimmed field text and then
 * accepts or rejects. ask() opens the dialog, waits for the result code and copies the recorded
 * outcome only after an accept, so Escape and the cancel button both give the default Outcome with
 * an empty link.
 */
#include "screens/pool/linked_folder_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"
#include "screens/pool/cloud_link_dialog.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

namespace {
constexpr auto kSync = KvoGlyph(0xF4E6);  // sync
}

LinkedFolderDialog::LinkedFolderDialog(std::optional<QString> savedLink, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("linkedFolderDialog"));
    setWindowTitle(kestrova::tr(QStringLiteral("Élő Dropbox-mappa (szinkron)")));
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(windowTitle(), this);
    title->setFont(text_size::sized(title->font(), 18));
    column->addWidget(title);
    field_ = new QLineEdit(savedLink.value_or(QString()), this);
    field_->setObjectName(QStringLiteral("syncLink"));
    field_->setPlaceholderText(CloudLinkDialog::hint());
    field_->setMinimumWidth(440);
    column->addWidget(field_);
    column->addSpacing(8);
    auto *help = new QLabel(kestrova::tr(QStringLiteral(
                                "Az almappák nevei a kódnevek. A szinkron bármikor újra "
                                "futtatható — csak a változásokat viszi át.")),
                            this);
    help->setObjectName(QStringLiteral("syncHelp"));
    help->setWordWrap(true);
    help->setFont(text_size::sized(help->font(), 11.5));
    QPalette p = help->palette();
    p.setColor(QPalette::WindowText, KvoInk::muted());
    help->setPalette(p);
    column->addWidget(help, 0, Qt::AlignLeft);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // Tests whether a saved link was given, not whether it has text: an empty string still brings
    // up the unlink button.
    if (savedLink) {
        auto *unlink = new QPushButton(kestrova::tr(QStringLiteral("Leválasztás")), this);
        unlink->setObjectName(QStringLiteral("syncUnlink"));
        unlink->setProperty(kvoButtonProperty, KvoButton::text);
        unlink->setAutoDefault(false);
        unlink->setStyleSheet(QStringLiteral("color:%1;").arg(
            QColor::fromRgba(KvoInk::isDark() ? 0xFFFF8A80 : 0xFFC62828).name()));
        connect(unlink, &QPushButton::clicked, this, [this] { close(Choice::Unlink); });
        row->addWidget(unlink);
    }
    auto *cancel = new QPushButton(kestrova::tr(QStringLiteral("Mégse")), this);
    cancel->setObjectName(QStringLiteral("syncCancel"));
    cancel->setProperty(kvoButtonProperty, KvoButton::text);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { close(Choice::None); });
    row->addWidget(cancel);
    auto *now = new QPushButton(kestrova::tr(QStringLiteral("Szinkron most")), this);
    now->setObjectName(QStringLiteral("syncNow"));
    now->setProperty(kvoButtonProperty, KvoButton::filled);
    now->setIcon(KvoIcons::icon(kSync, Qt::white, 16));
    now->setIconSize(QSize(16, 16));
    // With autoDefault off on the dialog's buttons, Enter in the link field presses none of them;
    // a sync or an unlink takes a deliberate press on its button.
    now->setAutoDefault(false);
    connect(now, &QPushButton::clicked, this, [this] { close(Choice::Sync); });
    row->addWidget(now);
    column->addLayout(row);
    // The field does not take the first focus.
    now->setFocus();
}

void LinkedFolderDialog::close(Choice choice) {
    // Stored before accept() or reject(), because those announce the end of the dialog and a
    // waiting ask() then reads outcome_. A field holding "  abc " is recorded as "abc".
    outcome_ = {choice, field_->text().trimmed()};
    if (choice == Choice::None)
        reject();
    else
        accept();
}

QCoro::Task<LinkedFolderDialog::Outcome> LinkedFolderDialog::ask(QWidget *caller,
                                                                std::optional<QString> savedLink) {
    QPointer<LinkedFolderDialog> dialog =
        new LinkedFolderDialog(savedLink, caller ? caller->window() : nullptr);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    Outcome out;
    // The dialog belongs to the caller's window and can be gone by now; `out` then stays at
    // Choice::None.
    if (dialog) {
        if (code == QDialog::Accepted) out = dialog->outcome();
        dialog->deleteLater();
    }
    co_return out;
}
