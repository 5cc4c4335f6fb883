#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

#include "models/cimzett.h"

class AddressBook;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QVBoxLayout;

// One committed recipient: its display part (the name of "name <address>", else the whole
// text) and a cross that runs `onRemove`. The chip's value is the whole text.
class Buborek : public QFrame {
    Q_OBJECT
public:
    Buborek(QString text, std::function<void()> onRemove, QWidget *parent = nullptr);
    const QString &text() const { return text_; }
    // What a chip shows of `text`.
    static QString displayOf(const QString &text);

private:
    QString text_;
};

// One row of the suggestion list: the entry's name (when it has one) over its address, the
// source label at the right end; tinted when highlighted; a click runs `onTap`.
class Talalat : public QFrame {
    Q_OBJECT
public:
    Talalat(Cimzett entry, bool highlighted, std::function<void()> onTap, QWidget *parent = nullptr);
    const Cimzett &entry() const { return entry_; }
    bool highlighted() const { return highlighted_; }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    Cimzett entry_;
    bool highlighted_;
    std::function<void()> onTap_;
};

// The address entry of a composer row: the committed recipients as chips followed by a text
// input, and up to eight address-book matches in a list floating below the field while the
// user types. It keeps its own list and reports the whole list through `onChanged` after every
// commit, removal or take-back, never while the user is only typing. It does not check that an
// entry is an address; a chip picked from the book holds the entry as a mailbox text whose
// name is quoted when it holds "," ";" or angle brackets, so it stays one recipient.
class RecipientField : public QWidget {
    Q_OBJECT
public:
    // Each text of `initial` may hold several recipients separated by "," or ";".
    RecipientField(const QStringList &initial, std::function<void(QStringList)> onChanged,
                   AddressBook *book = nullptr, QWidget *parent = nullptr);
    ~RecipientField() override;

    const QStringList &chips() const { return chips_; }
    QLineEdit *input() const { return input_; }
    const QList<Cimzett> &suggestions() const { return suggestions_; }
    int highlighted() const { return highlighted_; }
    // The suggestion list while it is shown, else null.
    QFrame *popup() const { return popup_; }
    const QList<Buborek *> &bubbles() const { return bubbles_; }

    // Searches the book for `text` (at most eight matches) and shows or removes the list.
    void keres(const QString &text);
    // Commits `text` (the input's text without one): split at "," and ";" outside quotes and
    // angle brackets, each piece trimmed and added unless an equal chip is there; clears the
    // input and the list and reports.
    void veglegesit(std::optional<QString> text = std::nullopt);
    void szol();
    void nyit();
    void bezar();
    // The input's key handler; true when the key was handled.
    bool billentyu(QKeyEvent *event);

    // The chip text of an address-book entry.
    static QString chipOf(const Cimzett &entry);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    void remove(const QString &text);
    void placePopup();

    std::function<void(QStringList)> onChanged_;
    QPointer<AddressBook> book_;
    QStringList chips_;
    QLineEdit *input_ = nullptr;
    QList<Cimzett> suggestions_;
    int highlighted_ = 0;
    QPointer<QFrame> popup_;
    QList<Buborek *> bubbles_;
    class FlowLayout *flow_ = nullptr;
};
