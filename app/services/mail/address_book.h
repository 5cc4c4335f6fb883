#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <optional>

#include "models/cimzett.h"
#include "models/mail_message.h"

namespace backend {
class BackendClient;
}

// The addresses the composer suggests: learned from mail the user received or sent (and added
// by hand), the crew of the current team and the owner contacts of the team's locations. Only
// the learned ones are kept, in a file of the signed-in user; the other two are read from the
// backend at each start and again when the current team changes. Every failure is silent: what
// was gathered up to it stays.
//
//     AddressBook &book = AddressBook::instance();
//     co_await book.betolt();            // once per run and user
//     book.tanul(page);                  // the messages of a fetched page
//     QList<Cimzett> best = book.keres(QStringLiteral("an"));
class AddressBook : public QObject {
    Q_OBJECT
public:
    static const QString kKorabbi;   // "korábbi"
    static const QString kStab;      // "stáb"
    static const QString kHelyszin;  // "helyszín"
    static constexpr int kMaxSuggestions = 8;
    static constexpr int kMaxLocations = 1000;

    // Without a client the program's one backend client is used (when it exists).
    explicit AddressBook(backend::BackendClient *client = nullptr, QObject *parent = nullptr);
    ~AddressBook() override;

    // The program's one book, made on first use.
    static AddressBook &instance();

    // "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}": an address anywhere in a text.
    static const QRegularExpression &emailRe();
    // The signed-in user's file, "cimjegyzek_<user id>.json" in the application-support folder;
    // empty when nobody is signed in (nothing is then read or written).
    QString fajl() const;
    // The file an older version shared among every user of the computer.
    static QString sharedFajl();

    // Loads the book once per run and signed-in user (a later call for the same user returns at
    // once; another user's call starts a new book): the user's file as "korábbi" entries, the
    // shared file of an older version once (then removed), then frissitProjektbol.
    QCoro::Task<> betolt();
    // Adds the crew ("csapat_cimjegyzek" of the current team) as "stáb" and every address in
    // the owner contacts of the team's newest 1000 locations as "helyszín". Nothing is written.
    QCoro::Task<> frissitProjektbol();
    // Learns From, To and Cc of every message (its envelope when it has one, else its headers)
    // and writes the file once when an address was new.
    void tanul(const QList<MailMessage> &messages);
    // Adds or updates one learned entry and writes the file; true only when the address is
    // address-shaped and was not in the book before.
    bool hozzaad(const QString &email, const QString &nev);
    // Every entry, by display text lower-cased.
    QList<Cimzett> osszes() const;
    // The best eight entries whose address or name contains the trimmed, lower-cased query: a
    // name starting with it -4, an address starting with it -3, crew -2, an owner -1; ties by
    // display text. None for a blank query.
    QList<Cimzett> keres(const QString &query) const;

    // The single way entries are made: the first address in `email` (lower-cased), the trimmed
    // name, or, when none is given, the rest of the text ("Anna <a@x.hu>" gives Anna); an entry
    // is replaced (and takes the new source) unless it has a name and none is given. True when
    // the address was new.
    bool add(const QString &email, const QString &nev, const QString &forras);
    // Writes the "korábbi" entries as [{"email", "nev"}]; false when it could not.
    bool ment() const;

    std::optional<Cimzett> entry(const QString &email) const;
    int size() const { return static_cast<int>(entries_.size()); }

signals:
    // The entries changed (loaded, learned, added, the team's entries replaced).
    void changed();

private:
    struct Entry {
        Cimzett cimzett;
        QString kijelzo;
        QString nevLower;  // the address is lower case already
    };
    backend::BackendClient *client() const;
    QString userId() const;
    // Reads a file of [{"email", "nev"}] as "korábbi" entries until the first fault; false when
    // the file exists but could not be read whole.
    bool readFile(const QString &path);
    void teamChanged();
    void dropTeamEntries();
    void reindex();

    backend::BackendClient *client_ = nullptr;
    QList<Entry> entries_;             // in insertion order
    QHash<QString, qsizetype> index_;  // address -> position in entries_
    bool loadStarted_ = false;
    QString loadedFor_;                // the user whose book this is
    std::optional<QString> teamOfEntries_;  // the team whose crew and owners are in the book
};
