/*
 * Lists the address book's entries with address and source, and fills the list again whenever the
 * book reports a change.
 */
#include "screens/mail/address_book_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "services/mail/address_book.h"

namespace {
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }
}  // namespace

AddressBookDialog::AddressBookDialog(AddressBook *book, QWidget *parent) : QDialog(parent), book_(book) {
    setObjectName(QStringLiteral("addressBookDialog"));
    setWindowTitle(t("Címjegyzék"));
    auto *layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("addressBookList"));
    list_->setRootIsDecorated(false);
    list_->setColumnCount(2);
    list_->setHeaderLabels({t("Cím"), t("Forrás")});
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    list_->header()->setStretchLastSection(false);
    layout->addWidget(list_, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(t("Bezárás"));
    // Close has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 480);
    // Without a book the dialog still opens, with an empty list.
    if (book_) connect(book_, &AddressBook::changed, this, &AddressBookDialog::refresh);
    refresh();
}

void AddressBookDialog::refresh() {
    // Rebuilt from nothing each time, so the selection does not survive a change of the book.
    list_->clear();
    if (!book_) return;
    for (const Cimzett &c : book_->osszes()) {
        // Passing list_ as parent appends the row and gives the list ownership.
        auto *item = new QTreeWidgetItem(list_, {c.kijelzo(), kestrova::tr(c.forras)});
        // The bare address is kept beside the display text.
        item->setData(0, Qt::UserRole, c.email);
    }
}
