#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "models/cimzett.h"

class AddressBook;
class QLineEdit;
class QListWidget;

// The address book's suggestions under a recipient field while the user types: up to eight
// entries for the text after the last "," or ";", shown in a list over the dialog below the
// field. Up and Down move through them, Enter (or Tab, or a click) picks one, which replaces
// that part with the entry's display text and keeps what stands before it; Escape and leaving
// the field close the list.
class RecipientSuggestions : public QObject {
    Q_OBJECT
public:
    RecipientSuggestions(QLineEdit *field, AddressBook *book);
    ~RecipientSuggestions() override;

    // Where the part being typed starts: after the last "," or ";" and the blanks behind it.
    static qsizetype partStart(const QString &text);
    // `text` with the part being typed replaced by `chosen`.
    static QString withPart(const QString &text, const QString &chosen);

    // Searches the book for the part being typed and shows or hides the list.
    void refresh();
    void pick(int row);
    void close();

    bool isShown() const;
    const QList<Cimzett> &suggestions() const { return shown_; }
    int highlighted() const;
    QListWidget *list() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void move(int step);

    QPointer<QLineEdit> field_;
    QPointer<AddressBook> book_;
    QPointer<QListWidget> list_;  // a child of the field's window, which may delete it first
    QList<Cimzett> shown_;
    bool picking_ = false;
};
