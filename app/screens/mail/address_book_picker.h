#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QStringList>

#include "models/cimzett.h"

class AddressBook;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Several recipients picked from the address book at once: a search over names (any case) and
// addresses (as stored, case and all), a tick per entry that survives a change of the search, and "Hozzáadás"
// that closes with the chosen entries' texts in ticking order (result()).
class CimjegyzekValaszto : public QDialog {
    Q_OBJECT
public:
    explicit CimjegyzekValaszto(AddressBook *book = nullptr, QWidget *parent = nullptr);

    // Loads the book (failures ignored) and shows every entry again.
    QCoro::Task<> frissit();
    // The entries shown for the current search text.
    QList<Cimzett> talalatok() const;
    // Ticks or unticks an entry by its address.
    void valt(const QString &email);

    // The chosen entries' texts (a name with "," or ";" quoted), in ticking order; what
    // "Hozzáadás" closes with.
    QStringList result() const;
    const QStringList &kijelolt() const { return kijelolt_; }
    const QList<Cimzett> &osszes() const { return osszes_; }

    QLineEdit *kereso() const { return kereso_; }
    QListWidget *list() const { return list_; }
    QLabel *footer() const { return footer_; }
    QPushButton *addButton() const { return add_; }

    // Height on a screen of `screenHeight`: 80 less, at most 540.
    static int heightFor(int screenHeight);

private:
    void rebuild();
    void updateFooter();

    AddressBook *book_;
    QLineEdit *kereso_ = nullptr;
    QStringList kijelolt_;  // addresses, in ticking order
    QList<Cimzett> osszes_;
    QListWidget *list_ = nullptr;
    QLabel *empty_ = nullptr;
    QLabel *footer_ = nullptr;
    QPushButton *add_ = nullptr;
};
