/*
 * Shows a month calendar in a window-modal dialog and suspends the caller until the dialog closes,
 * then reads the day from the calendar before the dialog is scheduled for deletion.
 */
#include "widgets/date_pick_dialog.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/app_locale.h"
#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"

QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, QString objectName, QDate selected,
                                           QDate minimum, QDate maximum, bool gridVisible) {
    // Both pointers are looked at again after the wait: the owner can be destroyed while the
    // picker is open, and it takes the picker, its child, with it.
    QPointer<QWidget> owner(parent);
    QPointer<QDialog> picker = new QDialog(parent);
    picker->setObjectName(objectName);
    auto *layout = new QVBoxLayout(picker);
    auto *calendar = new QCalendarWidget(picker);
    calendar->setObjectName(QStringLiteral("calendar"));
    // A window of its own takes the system's locale: the month and day names follow the
    // interface language instead, also when it is switched while the picker is open.
    calendar->setLocale(kestrova::appLocale());
    // The calendar is the context of the listener, which captures that same pointer.
    kestrova::appLang().listen(calendar, [calendar] { calendar->setLocale(kestrova::appLocale()); });
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setGridVisible(gridVisible);
    calendar->setMinimumDate(minimum);
    calendar->setMaximumDate(maximum);
    calendar->setSelectedDate(selected);
    layout->addWidget(calendar);
    auto *buttons = new QDialogButtonBox(picker);
    buttons->addButton(kestrova::tr(QStringLiteral("Mégse")), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("cancel"));
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("ok"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, picker, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, picker, &QDialog::reject);
    QObject::connect(calendar, &QCalendarWidget::activated, picker, &QDialog::accept);
    layout->addWidget(buttons);
    picker->open();
    const int code = co_await DialogFinished(picker);
    // With the dialog gone its calendar is gone too, so this test has to come before the calendar
    // is read.
    if (!picker) co_return std::nullopt;
    const QDate picked = calendar->selectedDate();
    picker->deleteLater();
    // The dialog is released on this path as well; a vanished owner gives none even if a day was
    // accepted.
    if (!owner || code != QDialog::Accepted || !picked.isValid()) co_return std::nullopt;
    co_return picked;
}
