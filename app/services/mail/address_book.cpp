/*
 * Gathers e-mail addresses with a name and a source into one list in memory and picks suggestions
 * from it. Entries come in through add, which keeps entries_ and its address index index_ in step.
 * betolt goes first: it reads the user's file, then awaits frissitProjektbol for the crew and the
 * location owners. tanul and hozzaad add learned addresses and save them through ment, while
 * keres, osszes and entry only read. A team change is ignored until betolt has started; after that
 * it drops the old team's entries and fetches again, with teamOfEntries_ telling whose entries are
 * present.
 */
#include "services/mail/address_book.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <algorithm>

#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "platform/files/kept_file.h"
#include "platform/mail/mime.h"
#include "services/frame/run_reported.h"
#include "services/session/team_context.h"

// The values an entry's source is compared with: ment saves only the first, dropTeamEntries
// removes the other two, and keres ranks by them.
const QString AddressBook::kKorabbi = QStringLiteral("korábbi");
const QString AddressBook::kStab = QStringLiteral("stáb");
const QString AddressBook::kHelyszin = QStringLiteral("helyszín");

namespace {

// A JSON member that is text or null (empty); anything else is a fault of the file or answer.
std::optional<QString> textOrNull(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString()) return v.toString();
    // A missing key counts as null, so {"nev": "Anna"} gives an empty email, while {"email": 5}
    // gives nullopt and ends the caller's loop.
    if (v.isNull() || v.isUndefined()) return QString();
    return std::nullopt;
}

// The addresses of one address field of a message: the envelope's, else the header's.
QList<mail::MailAddress> addressesOf(const MailMessage &m, const QList<mail::MailAddress> &envelope, const char *header) {
    if (!envelope.isEmpty()) return envelope;
    const QString value = m.header(QLatin1String(header));
    if (value.trimmed().isEmpty()) return {};
    return mail::parseAddressList(value.toUtf8());
}

}  // namespace

AddressBook::AddressBook(backend::BackendClient *client, QObject *parent) : QObject(parent), client_(client) {
    // Another team's crew and owners are not this team's: they go, and the new team's come.
    currentTeam().listen(this, [this] { teamChanged(); });
}

AddressBook::~AddressBook() = default;

// Made with new and not deleted, so no destructor runs on it during static destruction at program
// end.
AddressBook &AddressBook::instance() {
    static AddressBook *book = new AddressBook;
    return *book;
}

const QRegularExpression &AddressBook::emailRe() {
    static const QRegularExpression re(QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"));
    return re;
}

// A client passed to the constructor wins. Otherwise the shared one is looked up at each call, so
// a book made before that client exists finds it later. The result can be null and callers must
// check it.
backend::BackendClient *AddressBook::client() const {
    if (client_) return client_;
    return backend::BackendClient::hasInstance() ? &backend::BackendClient::instance() : nullptr;
}

QString AddressBook::userId() const {
    backend::BackendClient *c = client();
    return c ? c->auth().currentUser().id : QString();
}

QString AddressBook::fajl() const {
    const QString uid = userId();
    // The id names a file: only the characters of an id are kept.
    QString safe;
    // Dots, slashes and non-ASCII letters are dropped, so the id cannot lead out of the folder:
    // "ab/../c1" becomes "abc1".
    for (const QChar ch : uid)
        if ((ch.isLetterOrNumber() && ch.unicode() < 128) || ch == QLatin1Char('-')) safe += ch;
    if (safe.isEmpty()) return {};
    return AppPaths::appSupportDir() + QStringLiteral("/cimjegyzek_") + safe + QStringLiteral(".json");
}

QString AddressBook::sharedFajl() {
    return AppPaths::appSupportDir() + QStringLiteral("/cimjegyzek.json");
}

bool AddressBook::add(const QString &email, const QString &nev, const QString &forras) {
    const QString text = email.trimmed();
    const QRegularExpressionMatch m = emailRe().match(text);
    if (text.isEmpty() || !m.hasMatch()) return false;
    const QString address = m.captured(0).toLower();
    QString name = nev.trimmed();
    if (name.isEmpty()) {
        // "Anna <anna@x.hu>": what stands around the address is its name.
        QString rest = text.left(m.capturedStart(0)) + text.mid(m.capturedEnd(0));
        rest.remove(QRegularExpression(QStringLiteral("[<>\"]")));
        name = rest.simplified();
        while (!name.isEmpty() && QStringLiteral(",;:").contains(name.back())) name.chop(1);
        name = name.trimmed();
    }
    const auto at = index_.constFind(address);
    // Settled before the insert below, which may invalidate the iterator.
    const bool isNew = at == index_.constEnd();
    // A bare address must not wipe a known name; the entry then keeps its old source too.
    if (!isNew && !entries_[*at].cimzett.nev.isEmpty() && name.isEmpty()) return false;
    Entry e;
    e.cimzett = Cimzett{address, name, forras};
    e.kijelzo = e.cimzett.kijelzo();
    e.nevLower = name.toLower();
    if (isNew) {
        // The index takes the size before the append: with three entries the new one gets position
        // 3, which is where append puts it.
        index_.insert(address, entries_.size());
        entries_.append(std::move(e));
    } else {
        entries_[*at] = std::move(e);  // the entry keeps its place
    }
    return isNew;
}

bool AddressBook::ment() const {
    const QString path = fajl();
    if (path.isEmpty()) return false;
    QJsonArray out;
    // Crew and owner entries are left out because they are fetched from the backend again. With
    // nothing learned the file holds an empty array, which readFile accepts.
    for (const Entry &e : entries_)
        if (e.cimzett.forras == kKorabbi)
            out.append(QJsonObject{{QStringLiteral("email"), e.cimzett.email}, {QStringLiteral("nev"), e.cimzett.nev}});
    try {
        return kept_file::writeAtomically(path, QJsonDocument(out).toJson(QJsonDocument::Compact));
    } catch (const std::exception &) {
        return false;
    }
}

bool AddressBook::readFile(const QString &path) {
    QFile file(path);
    // No file yet is the normal state of a first start, not a failure.
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // Empty or broken JSON gives a null document and ends here too.
    if (!doc.isArray()) return false;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isObject()) return false;
        const std::optional<QString> email = textOrNull(v.toObject(), "email");
        const std::optional<QString> nev = textOrNull(v.toObject(), "nev");
        if (!email || !nev) return false;
        // Going through add merges repeated addresses, and an item with an empty email is passed
        // over without ending the read.
        add(*email, *nev, kKorabbi);
    }
    return true;
}

QCoro::Task<> AddressBook::betolt() {
    const QString uid = userId();
    if (loadStarted_ && uid == loadedFor_) co_return;
    if (loadStarted_) {
        // Another user signed in: their book, not the previous user's.
        entries_.clear();
        index_.clear();
        teamOfEntries_.reset();
    }
    // Set before the first co_await, so a second call for the same user during the fetch returns
    // at once. Such a return does not mean that the crew has arrived.
    loadStarted_ = true;
    loadedFor_ = uid;
    QPointer<AddressBook> self(this);
    if (!uid.isEmpty()) {
        readFile(fajl());
        // The file an older version kept for every user of the computer goes to the first user
        // who signs in, once.
        const QString shared = sharedFajl();
        if (QFileInfo::exists(shared)) {
            readFile(shared);
            // The shared file goes only after its entries are saved in the user's own file; if the
            // save fails, it stays for the next start.
            if (ment()) QFile::remove(shared);
        }
    }
    // The learned addresses can be shown before the backend has answered.
    emit changed();
    co_await frissitProjektbol();
    if (!self) co_return;
}

QCoro::Task<> AddressBook::frissitProjektbol() {
    QPointer<AddressBook> self(this);
    const std::optional<QString> team = currentTeamId();
    backend::BackendClient *c = client();
    if (!team || team->isEmpty() || !c) co_return;
    // Set before the request, so that a team change while it runs sees whose entries may be in the
    // book and drops them. It stays set when the request fails, so another notice of the same team
    // does not fetch again.
    teamOfEntries_ = team;
    try {
        const QJsonObject params{{QStringLiteral("p_team"), *team}};
        const backend::Query call = c->rpc(QStringLiteral("csapat_cimjegyzek"), params);
        const QJsonValue crew = co_await call.value();
        // The book may have been destroyed during the await, so this check comes before any use of
        // a member.
        if (!self) co_return;
        // The team changed while the answer came: it is another team's crew.
        if (currentTeamId() != team) co_return;
        for (const QJsonValue &v : crew.toArray()) {
            // A faulty item ends the crew list only: the crew added before it stays and the
            // locations are still read.
            if (!v.isObject()) break;
            const std::optional<QString> email = textOrNull(v.toObject(), "email");
            const std::optional<QString> nev = textOrNull(v.toObject(), "nev");
            if (!email || !nev) break;
            add(*email, *nev, kStab);
        }
    } catch (const std::exception &) {
        // A failed crew call does not stop the read of the locations.
        if (!self) co_return;
    }
    emit changed();
    try {
        // The newest locations, so that the limit cuts the oldest ones.
        backend::Query read = c->from(QStringLiteral("locations"));
        read.select(QStringLiteral("nev, tulajdonos_nev, tulajdonos_kontakt"))
            .eq(QStringLiteral("team_id"), *team)
            .order(QStringLiteral("id"), backend::Order::Descending)
            .limit(kMaxLocations);
        const QJsonArray rows = co_await read.rows();
        if (!self || currentTeamId() != team) co_return;
        for (const QJsonValue &v : rows) {
            // A row that is not an object becomes an empty one, has no contact and adds nothing;
            // the loop goes on.
            const QJsonObject row = v.toObject();
            const QJsonValue owner = row.value(QLatin1String("tulajdonos_nev"));
            const QString name = owner.isString() ? owner.toString() : row.value(QLatin1String("nev")).toString();
            const QString contact = row.value(QLatin1String("tulajdonos_kontakt")).toString();
            for (auto it = emailRe().globalMatch(contact); it.hasNext();) add(it.next().captured(0), name, kHelyszin);
        }
    } catch (const std::exception &) {
        if (!self) co_return;
    }
    emit changed();
}

void AddressBook::tanul(const QList<MailMessage> &messages) {
    bool anyNew = false;
    for (const MailMessage &m : messages) {
        for (const auto &list : {addressesOf(m, m.envelope.from, "from"), addressesOf(m, m.envelope.to, "to"),
                                 addressesOf(m, m.envelope.cc, "cc")})
            for (const mail::MailAddress &a : list) {
                const QString address = a.address.trimmed();
                if (address.isEmpty()) continue;
                // add returns false for a known address even when it updates the name, so such a
                // change alone is not saved here; it reaches the file with the next save.
                if (add(address, a.name, kKorabbi)) anyNew = true;
            }
    }
    if (!anyNew) return;
    ment();
    emit changed();
}

bool AddressBook::hozzaad(const QString &email, const QString &nev) {
    const QString text = email.trimmed();
    if (text.isEmpty() || !emailRe().match(text).hasMatch()) return false;
    const bool isNew = add(text, nev, kKorabbi);
    // Saved even when the address was known, since its name or source may have changed.
    ment();
    emit changed();
    return isNew;
}

QList<Cimzett> AddressBook::osszes() const {
    // Lower-cased once per entry, not once per comparison.
    QList<QPair<QString, const Entry *>> order;
    order.reserve(entries_.size());
    for (const Entry &e : entries_) order.append({e.kijelzo.toLower(), &e});
    // Entries with equal text stay in insertion order. The pointers into entries_ hold because
    // nothing changes the list during this call.
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<Cimzett> out;
    out.reserve(order.size());
    for (const auto &o : order) out << o.second->cimzett;
    return out;
}

QList<Cimzett> AddressBook::keres(const QString &query) const {
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return {};
    struct Candidate {
        int score;
        const Entry *entry;
    };
    QList<Candidate> found;
    for (const Entry &e : entries_) {
        const bool inAddress = e.cimzett.email.contains(q);
        const bool inName = !inAddress && e.nevLower.contains(q);
        if (!inAddress && !inName) continue;
        int score = 0;
        if (e.nevLower.startsWith(q)) score -= 4;
        if (e.cimzett.email.startsWith(q)) score -= 3;
        if (e.cimzett.forras == kStab) score -= 2;
        else if (e.cimzett.forras == kHelyszin) score -= 1;
        found.append({score, &e});
    }
    const auto better = [](const Candidate &a, const Candidate &b) {
        if (a.score != b.score) return a.score < b.score;
        return a.entry->kijelzo < b.entry->kijelzo;
    };
    // The sorted part must not reach past the end: 3 matches keep 3, 20 keep 8. Only that part is
    // put in order.
    const qsizetype keep = std::min<qsizetype>(kMaxSuggestions, found.size());
    std::partial_sort(found.begin(), found.begin() + keep, found.end(), better);
    QList<Cimzett> out;
    out.reserve(keep);
    for (qsizetype i = 0; i < keep; ++i) out << found[i].entry->cimzett;
    return out;
}

std::optional<Cimzett> AddressBook::entry(const QString &email) const {
    const auto at = index_.constFind(email.trimmed().toLower());
    if (at == index_.constEnd()) return std::nullopt;
    return entries_[*at].cimzett;
}

// Needed after a removal, which shifts the later entries: when the first of three goes, positions
// 1 and 2 become 0 and 1.
void AddressBook::reindex() {
    index_.clear();
    for (qsizetype i = 0; i < entries_.size(); ++i) index_.insert(entries_[i].cimzett.email, i);
}

void AddressBook::dropTeamEntries() {
    entries_.removeIf([](const Entry &e) { return e.cimzett.forras == kStab || e.cimzett.forras == kHelyszin; });
    reindex();
}

void AddressBook::teamChanged() {
    if (!loadStarted_) return;  // betolt reads the team's entries when it runs
    const std::optional<QString> team = currentTeamId();
    // Also true when there is no team now and none was loaded, so nothing is emitted.
    if (team == teamOfEntries_) return;
    dropTeamEntries();
    teamOfEntries_.reset();
    // Lets listeners drop the old team's people at once, before the new fetch answers; without a
    // new team this is the only signal.
    emit changed();
    if (team) launchBound(this, QStringLiteral("address book"), [this] { return frissitProjektbol(); });
}
