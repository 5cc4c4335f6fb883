/*
 * Offers two choosers built on one shared dialog frame. simpleDialog makes the window, the heading
 * and an empty list; a chooser then fills the list, opens the dialog and awaits its end. A click
 * on a row both records the choice and accepts the dialog, so there is no confirm button, and
 * closing it in another way gives nullopt. The choice is kept in the coroutine rather than in the
 * dialog, which deletes itself on close.
 */
#include "screens/locmap/locmap_pick_dialogs.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "widgets/dialog_wait.h"

namespace locmap_dialogs {

namespace {

// Returns the dialog not yet shown and hands its list back through the pointer, which must not be
// null. Callers must not touch the dialog or the list after the wait, since both go with the
// close.
QDialog *simpleDialog(QWidget *parent, const QString &objectName, const QString &title,
                      QListWidget **list) {
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    auto *root = new QVBoxLayout(dialog);
    root->setContentsMargins(20, 18, 20, 16);
    root->setSpacing(10);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("title"));
    QFont hf = text_size::sized(heading->font(), 18);
    hf.setBold(true);
    heading->setFont(hf);
    root->addWidget(heading);
    *list = new QListWidget(dialog);
    (*list)->setObjectName(QStringLiteral("choices"));
    (*list)->setFrameShape(QFrame::NoFrame);
    (*list)->setSelectionMode(QAbstractItemView::SingleSelection);
    root->addWidget(*list, 1);
    return dialog;
}

}  // namespace

QCoro::Task<std::optional<QString>> pickSet(QWidget *parent, QStringList names) {
    QListWidget *list = nullptr;
    QDialog *dialog = simpleDialog(parent, QStringLiteral("locmapSetDialog"),
                                   kestrova::tr(QStringLiteral("Melyik set ez a doboz?")), &list);
    list->setFont(text_size::sized(list->font(), 13.5));
    for (const QString &n : names) list->addItem(n);
    std::optional<QString> chosen;
    // The item belongs to the list, so its text is copied before accept() closes the dialog.
    QObject::connect(list, &QListWidget::itemClicked, dialog, [dialog, &chosen](QListWidgetItem *item) {
        chosen = item->text();
        dialog->accept();
    });
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (code != QDialog::Accepted) co_return std::nullopt;
    co_return chosen;
}

// The offered locations are taken by value because they are read again after the wait, when the
// caller's list may have changed.
QCoro::Task<std::optional<Location>> pickDayLocation(QWidget *parent, QList<Location> offered) {
    QListWidget *list = nullptr;
    QDialog *dialog = simpleDialog(parent, QStringLiteral("locmapDayLocationDialog"),
                                   kestrova::tr(QStringLiteral("Helyszín a naphoz")), &list);
    list->setFixedSize(380, 380);
    list->setSpacing(1);
    for (int i = 0; i < offered.size(); ++i) {
        const Location &loc = offered[i];
        const QString kod = loc.kodnev.value_or(QString()).trimmed();
        const QString title = kod.isEmpty() ? loc.nev.value_or(QString()).trimmed() : kod;
        auto *item = new QListWidgetItem(list);
        // The row carries its index into offered, so the click can return the whole Location
        // without a search by name, which need not be unique.
        item->setData(Qt::UserRole, i);
        // The visible text sits in a separate row widget and the item itself has none, so
        // accessibility tools get the title from here.
        item->setData(Qt::AccessibleTextRole, title);
        auto *row = new QWidget(list);
        auto *lay = new QVBoxLayout(row);
        lay->setContentsMargins(8, 5, 8, 5);
        lay->setSpacing(1);
        auto *name = new QLabel(title, row);
        name->setObjectName(QStringLiteral("rowTitle"));
        name->setFont(text_size::sized(name->font(), 13));
        auto *addr = new QLabel(loc.cimKijelzo(), row);
        addr->setObjectName(QStringLiteral("rowSubtitle"));
        addr->setFont(text_size::sized(addr->font(), 11.5));
        QPalette pal = addr->palette();
        pal.setColor(QPalette::WindowText, KvoInk::muted());
        addr->setPalette(pal);
        name->setWordWrap(false);
        addr->setWordWrap(false);
        lay->addWidget(name);
        lay->addWidget(addr);
        // An item widget does not set the height of its item; without this hint the two labels
        // would be cut off.
        item->setSizeHint(QSize(360, row->sizeHint().height()));
        list->setItemWidget(item, row);
    }
    int chosen = -1;
    QObject::connect(list, &QListWidget::itemClicked, dialog, [dialog, &chosen](QListWidgetItem *item) {
        chosen = item->data(Qt::UserRole).toInt();
        dialog->accept();
    });
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // chosen is still -1 if the dialog was accepted without a click, and the range test keeps the
    // index valid.
    if (code != QDialog::Accepted || chosen < 0 || chosen >= offered.size()) co_return std::nullopt;
    co_return offered[chosen];
}

}  // namespace locmap_dialogs
