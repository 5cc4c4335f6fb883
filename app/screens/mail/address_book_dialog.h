#pragma once

#include <QDialog>

class AddressBook;
class QTreeWidget;

// The whole address book to look through: every entry by its display text, with its source
// ("korábbi", "stáb", "helyszín"). It follows the book while open.
class AddressBookDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddressBookDialog(AddressBook *book, QWidget *parent = nullptr);

    QTreeWidget *list() const { return list_; }
    void refresh();

private:
    AddressBook *book_;
    QTreeWidget *list_ = nullptr;
};
