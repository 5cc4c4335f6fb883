#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <optional>

#include "screens/budget/petty_ledger.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The new receipt dialog ("Új KP-tétel"): name, gross price with its date, seller, and the person
// it is spent by (fixed: the filtered person in the full view, the user's crew name otherwise).
class PettyNewItemDialog : public QDialog {
    Q_OBJECT
public:
    PettyNewItemDialog(const PettyState &state, QWidget *parent);

    // The person a new receipt carries for this tab state.
    static QString personFor(const PettyState &state);

    QLineEdit *nameField() const { return name_; }
    QLineEdit *amountField() const { return amount_; }
    QLineEdit *sellerField() const { return seller_; }
    QPushButton *dateBox() const { return dateBox_; }
    QLabel *personLine() const { return personLine_; }
    QPushButton *addButton() const { return add_; }
    const QString &person() const { return person_; }
    QDate date() const { return date_; }
    void setDate(QDate date);

private:
    QCoro::Task<> pickDay();

    QString person_;
    QDate date_;
    QLineEdit *name_ = nullptr, *amount_ = nullptr, *seller_ = nullptr;
    QPushButton *dateBox_ = nullptr;
    QLabel *personLine_ = nullptr;
    QPushButton *add_ = nullptr;
};

// The transfer dialog ("Pénz mozgatása"): giver, recipient (or a new name), amount with its
// date, note.
class PettyTransferDialog : public QDialog {
    Q_OBJECT
public:
    PettyTransferDialog(const PettyState &state, const QStringList &names, QWidget *parent);

    // The label of a choice key: "__prod" the production, "" the cash holder ("Én" in the full
    // view, "Elszámolás gazdája" otherwise), "__new" a new name, else the name itself.
    static QString cimke(const QString &key, bool fullView);

    QComboBox *giverBox() const { return giver_; }  // none without the full view
    QLabel *giverName() const { return giverName_; }
    QComboBox *recipientBox() const { return recipient_; }
    QLineEdit *newNameField() const { return newName_; }
    QLineEdit *amountField() const { return amount_; }
    QLineEdit *noteField() const { return note_; }
    QPushButton *dateBox() const { return dateBox_; }
    QPushButton *moveButton() const { return move_; }
    QString giverKey() const;
    QString recipientKey() const;
    // The recipient the save sends to: the trimmed new name while "__new" is chosen.
    QString recipient() const;
    QDate date() const { return date_; }
    void setDate(QDate date);

private:
    void refresh();
    QCoro::Task<> pickDay();

    bool full_;
    QString fixedGiver_;
    QDate date_;
    QComboBox *giver_ = nullptr;
    QLabel *giverName_ = nullptr;
    QComboBox *recipient_ = nullptr;
    QWidget *newNameRow_ = nullptr;
    QLineEdit *newName_ = nullptr, *amount_ = nullptr, *note_ = nullptr;
    QPushButton *dateBox_ = nullptr;
    QPushButton *move_ = nullptr;
};
