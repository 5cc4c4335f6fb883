/*
 * Turns a folder tree on disk into nested scan nodes and pairs folder names with locations by
 * comparing simplified forms of both. The scan runs either on a worker thread or on the calling
 * thread, through the same recursive walk. For matching, names are folded to plain lower-case
 * letters and digits, giving one run-together key and a list of words. Locations become candidates
 * in list order, and that order decides ties. A single name is scored against the candidates one
 * by one, while a batch goes through an index that must give the same scores and winners, so a
 * change to one scoring path has to be made in the other.
 */
#include "services/pool/folder_import_service.h"

#include <QCoroFuture>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Words that carry no weight in matching. They are compared with pieces already folded, so an
// entry has to be lower case and without accents to have any effect.
const QSet<QString> &stopWords() {
    static const QSet<QString> words{
        QStringLiteral("copie"), QStringLiteral("copy"),  QStringLiteral("copia"),
        QStringLiteral("masolat"), QStringLiteral("only"), QStringLiteral("int"),
        QStringLiteral("ext"),   QStringLiteral("night"), QStringLiteral("day"),
        QStringLiteral("the"),   QStringLiteral("and"),   QStringLiteral("from"),
        QStringLiteral("hours"), QStringLiteral("hour"),  QStringLiteral("new"),
        QStringLiteral("folder")};
    return words;
}

// Expects folded text: an upper-case or accented letter fails here, so it would be dropped from
// keys and would split words.
bool isKeyChar(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool isPhoto(const QString &path, const QString &name) {
    if (name.startsWith(QLatin1Char('.'))) return false;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString ext = path.mid(dot + 1).toLower();
    return ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") ||
           ext == QLatin1String("png") || ext == QLatin1String("webp");
}

// Empty parts are skipped, so "/a/b/" gives "b" and "/" gives an empty string.
QString lastSegment(const QString &path) {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

// One folder, then its subfolders depth first. The entry's type comes from the listing itself
// (no status call per entry where the file system gives it), its name is converted once and the
// full path made from the folder's own; subfolders are moved into their parent, never copied.
ScanNode scanFolder(const QString &path) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(path.toStdString()), ec);
    // Subfolders are scanned by recursion and nothing catches in between, so one folder that
    // cannot be opened ends the whole scan.
    if (ec) throw FolderScanError(path, QString::fromStdString(ec.message()));
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    QStringList photos, folders;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) throw FolderScanError(path, QString::fromStdString(ec.message()));
        const fs::directory_entry &entry = *it;
        // A separate error code for the entry's own checks: a failure there skips that entry,
        // while ec keeps reporting on the listing itself.
        std::error_code sec;
        // Links are not followed, so a link to a parent folder cannot make the recursion endless.
        if (entry.is_symlink(sec) || sec) continue;
        const bool folder = entry.is_directory(sec);
        if (sec) continue;
        const bool file = !folder && entry.is_regular_file(sec);
        if (sec || (!folder && !file)) continue;
        const std::string &native = entry.path().native();
        const size_t slash = native.rfind('/');
        const size_t from = slash == std::string::npos ? 0 : slash + 1;
        const QString name = QString::fromUtf8(native.data() + from, qsizetype(native.size() - from));
        // Hidden folders are dropped here together with everything below them.
        if (name.startsWith(QLatin1Char('.'))) continue;
        if (folder)
            folders.append(prefix + name);
        else if (isPhoto(name, name))
            photos.append(prefix + name);
    }
    // An iterator that fails to advance becomes equal to the end iterator, so the loop stops
    // without reaching its own check. Without this test a listing cut short would pass for a
    // complete one.
    if (ec) throw FolderScanError(path, QString::fromStdString(ec.message()));
    // QString's < compares UTF-16 code units: upper case before lower case.
    std::sort(photos.begin(), photos.end());
    // Directory listings come in no defined order; sorting gives the same tree for the same
    // content.
    std::sort(folders.begin(), folders.end());
    ScanNode node;
    node.name = lastSegment(path);
    node.photoFiles = std::move(photos);
    node.subfolders.reserve(folders.size());
    for (const QString &f : folders) node.subfolders.append(scanFolder(f));
    return node;
}

}  // namespace

// The message reads "path: reason", and the path is also kept by itself.
FolderScanError::FolderScanError(const QString &path, const QString &reason)
    : std::runtime_error((path + QStringLiteral(": ") + reason).toStdString()), path_(path) {}

// The path is taken by value because the coroutine still exists after its caller's expression has
// ended; the worker gets its own copy as well. The awaiting thread is not blocked during the scan,
// and a scan error is thrown again here, after the wait.
QCoro::Task<ScanNode> FolderImportService::scanTree(QString path) {
    // The worker hands its error back as a value: QtConcurrent passes on only QExceptions.
    struct Outcome {
        ScanNode node;
        std::optional<FolderScanError> error;
    };
    QFuture<Outcome> scan = QtConcurrent::run([path] {
        try {
            return Outcome{scanFolder(path), std::nullopt};
        } catch (const FolderScanError &e) {
            return Outcome{{}, e};
        }
    });
    co_await scan;
    Outcome outcome = scan.result();
    if (outcome.error) throw *outcome.error;
    // A member of a local variable is not moved implicitly, so without std::move the whole tree
    // would be copied.
    co_return std::move(outcome.node);
}

// Blocks the calling thread until the tree is read; a FolderScanError reaches the caller directly.
ScanNode FolderImportService::scanTreeNow(const QString &path) {
    return scanFolder(path);
}

// Lower-cases first, so the table needs lower-case letters only: "É" becomes "é" and then "e". A
// character without a table entry stays as it is.
QString FolderImportService::fold(const QString &text) {
    static const QHash<QChar, QChar> table = [] {
        QHash<QChar, QChar> t;
        const auto put = [&t](const char16_t *chars, char to) {
            for (const char16_t *c = chars; *c; ++c) t.insert(QChar(*c), QLatin1Char(to));
        };
        put(u"áàâä", 'a');
        put(u"éèêë", 'e');
        put(u"íìîï", 'i');
        put(u"óòôöőõ", 'o');
        put(u"úùûüű", 'u');
        put(u"ç", 'c');
        put(u"ñ", 'n');
        return t;
    }();
    QString out = text.toLower();
    for (QChar &c : out) c = table.value(c, c);
    return out;
}

// Runs all words together: "Régi Gyár 2" gives "regigyar2". A name without any usable character
// gives an empty key, which the matching treats as no match.
QString FolderImportService::norm(const QString &text) {
    QString out;
    for (const QChar c : fold(text))
        if (isKeyChar(c)) out.append(c);
    return out;
}

// Cuts the folded text at each character that is not a letter or digit, and drops pieces under
// three characters and stop words: "Old_Mill copy 12" gives "old" and "mill". Repeated words stay
// in the list, which affects the scores.
QStringList FolderImportService::tokens(const QString &text) {
    QStringList out;
    QString piece;
    const auto flush = [&] {
        if (piece.size() >= 3 && !stopWords().contains(piece)) out.append(piece);
        piece.clear();
    };
    for (const QChar c : fold(text)) {
        if (isKeyChar(c))
            piece.append(c);
        else
            flush();
    }
    // The last word has no separator after it, so it is still waiting in piece.
    flush();
    return out;
}

// A location yields up to two candidates, kodnev before nev, or none when both are blank or too
// short. The output order matters, since the earlier candidate wins a tie.
QList<MatchCandidate> FolderImportService::buildCandidates(const QList<Location> &locations) {
    QList<MatchCandidate> out;
    for (const Location &loc : locations) {
        QStringList names;
        const QString kod = loc.kodnev.value_or(QString());
        const QString nev = loc.nev.value_or(QString());
        if (!kod.trimmed().isEmpty()) names.append(kod);
        if (!nev.trimmed().isEmpty() && nev != kod) names.append(nev);
        for (const QString &name : names) {
            const QString key = norm(name);
            if (key.size() < 3) continue;
            // The token list can be empty while the key is long enough: "A 12 B" has the key
            // "a12b" and no tokens, so it can match by key alone.
            out.append({key, tokens(name), loc});
        }
    }
    return out;
}

namespace {

// `folderTokens` is the folder's token list without repeats; it holds a handful of entries, so a
// linear look-up beats hashing.
int scoreOf(const QString &folderKey, const QStringList &folderTokens, const MatchCandidate &c) {
    // Three tiers, tried from strongest to weakest. For the folder "Old Mill night" (key
    // "oldmillnight"), the candidate "Old Mill" scores 1000 + 7 as its key lies inside; "Mill Old"
    // scores 500 + 4 + 3 as both tokens do; "Old Stone Mill" scores 100 + 2 for two shared words.
    const qsizetype fk = folderKey.size(), ck = c.key.size();
    // A short folder key ("2", "A") lies inside many keys and says nothing about any of them.
    if (ck >= 4 && ((ck <= fk && folderKey.contains(c.key)) ||
                    (fk >= 3 && fk <= ck && c.key.contains(folderKey))))
        return 1000 + int(ck);
    // Without this, an empty token list would leave allInside true and earn 500.
    if (c.tokens.isEmpty()) return 0;
    bool allInside = true;
    int sum = 0;
    for (const QString &t : c.tokens) {
        // Tokens are sought in the run-together key, so a hit may lie in the middle of a word:
        // "art" is found in "smartcity".
        if (t.size() > fk || !folderKey.contains(t)) {
            allInside = false;
            break;
        }
        sum += int(t.size());
    }
    if (allInside) return 500 + sum;
    if (c.tokens.size() < 2 || folderTokens.size() < 1) return 0;
    int shared = 0;
    // Walks the candidate's tokens with their repeats, so "Old Old Mill" counts "old" twice. The
    // index stores repeat counts to arrive at the same number.
    for (const QString &t : c.tokens)
        if (folderTokens.contains(t)) ++shared;
    return shared >= 2 ? 100 + shared : 0;
}

QStringList distinctTokens(const QString &folderName) {
    QStringList out;
    for (const QString &t : FolderImportService::tokens(folderName))
        if (!out.contains(t)) out.append(t);
    return out;
}

// The strict comparison lets the first of several equal scores win and keeps a score of 0 from
// winning at all.
std::optional<Location> bestOf(const QString &folderName,
                               const QList<MatchCandidate> &candidates) {
    const QString key = FolderImportService::norm(folderName);
    if (key.isEmpty()) return std::nullopt;
    const QStringList folderTokens = distinctTokens(folderName);
    int top = 0;
    const MatchCandidate *winner = nullptr;
    for (const MatchCandidate &c : candidates) {
        const int s = scoreOf(key, folderTokens, c);
        if (s > top) {
            top = s;
            winner = &c;
        }
    }
    if (!winner) return std::nullopt;
    return winner->location;
}

// The candidates indexed by what a positive score needs, so that a folder name meets only the
// candidates that can score above 0 against it, and their scores come from the index: a key
// inside the folder key is found by looking up every piece of the folder key; a key that holds
// the folder key holds each of its three-character pieces (the rarest piece's candidates are
// checked); a token inside the folder key is found by the same pieces, and the folder's own
// tokens are pieces of its key. The scores and the first-wins rule are those of scoreOf over the
// whole list.
class CandidateIndex {
public:
    explicit CandidateIndex(const QList<MatchCandidate> &candidates) : candidates_(candidates) {
        const size_t n = size_t(candidates.size());
        distinct_.assign(n, 0);
        tokenSum_.assign(n, 0);
        inside_.assign(n, 0);
        shared_.assign(n, 0);
        holds_.assign(n, false);
        seen_.assign(n, false);
        for (qsizetype c = 0; c < candidates.size(); ++c) {
            const MatchCandidate &m = candidates.at(c);
            const std::u16string_view key = view(m.key);
            // Shorter keys stay out of both key maps because scoreOf gives no key score below four
            // characters; such candidates can still match by tokens.
            if (key.size() >= 4) {
                keys_[key].push_back(int(c));
                maxKey_ = std::max(maxKey_, key.size());
                for (size_t i = 0; i + 3 <= key.size(); ++i) {
                    std::vector<int> &list = trigrams_[trigram(key, i)];
                    // Candidates are added in rising order, so a repeat from the same key can only
                    // be the last entry: "banana" holds "ana" twice but is listed once.
                    if (list.empty() || list.back() != int(c)) list.push_back(int(c));
                }
            }
            for (const QString &t : m.tokens) {
                tokenSum_[size_t(c)] += int(t.size());
                // A new token's id is the next free position in postings_, so the list must be
                // appended right after for the two to stay in step.
                const auto [it, made] = tokenIds_.try_emplace(view(t), int(postings_.size()));
                if (made) postings_.emplace_back();
                std::vector<std::pair<int, int>> &list = postings_[size_t(it->second)];
                // The tokens "old", "old", "mill" give a count of 2 for "old", two distinct tokens
                // and a length sum of 10.
                if (!list.empty() && list.back().first == int(c)) {
                    ++list.back().second;  // a repeated token counts again among shared ones
                } else {
                    list.push_back({int(c), 1});
                    ++distinct_[size_t(c)];
                }
                maxToken_ = std::max(maxToken_, size_t(t.size()));
            }
        }
        // No query has the number -1, so each token starts out as not yet counted.
        tokenStamp_.assign(postings_.size(), -1);
    }

    // Marks the candidates the name can reach, then scores just those. The marks live in members,
    // so calls on one index must not overlap.
    std::optional<Location> best(const QString &folderName) {
        const QString folderKey = FolderImportService::norm(folderName);
        if (folderKey.isEmpty()) return std::nullopt;
        const QStringList folderTokens = distinctTokens(folderName);
        ++query_;
        // Clears only what the previous name marked, so the cost does not grow with the whole
        // candidate list.
        for (const int c : touched_) {
            inside_[size_t(c)] = shared_[size_t(c)] = 0;
            holds_[size_t(c)] = seen_[size_t(c)] = false;
        }
        touched_.clear();
        const std::u16string_view key = view(folderKey);
        const size_t fk = key.size();
        // Keys and tokens inside the folder key, each distinct piece once.
        const size_t longest = std::min(std::max(maxKey_, maxToken_), fk);
        for (size_t i = 0; i < fk; ++i) {
            for (size_t len = 3; len <= std::min(longest, fk - i); ++len) {
                const std::u16string_view piece = key.substr(i, len);
                if (len >= 4 && len <= maxKey_) {
                    const auto k = keys_.find(piece);
                    if (k != keys_.end())
                        for (const int c : k->second) touch(c), holds_[size_t(c)] = true;
                }
                if (len > maxToken_) continue;
                const auto t = tokenIds_.find(piece);
                // A token may occur several times in the folder key, as "mill" does in "millmill".
                // Counting it again would push inside_ past the real number of distinct tokens and
                // spoil the equality test below.
                if (t == tokenIds_.end() || tokenStamp_[size_t(t->second)] == query_) continue;
                tokenStamp_[size_t(t->second)] = query_;
                bool folderToken = false;
                // Lying inside the key is not enough to be shared: the piece must equal a whole
                // word of the folder name.
                for (const QString &ft : folderTokens) folderToken = folderToken || view(ft) == piece;
                for (const auto &[c, times] : postings_[size_t(t->second)]) {
                    touch(c);
                    ++inside_[size_t(c)];
                    if (folderToken) shared_[size_t(c)] += times;
                }
            }
        }
        // Keys that hold the folder key.
        if (fk >= 3 && fk <= maxKey_) {
            const std::vector<int> *rarest = nullptr;
            for (size_t i = 0; i + 3 <= fk; ++i) {
                const auto it = trigrams_.find(trigram(key, i));
                // A key holding the folder key would hold this piece too, so one unknown piece
                // rules out all of them.
                if (it == trigrams_.end()) {
                    rarest = nullptr;
                    break;
                }
                if (!rarest || it->second.size() < rarest->size()) rarest = &it->second;
            }
            // Having the rarest piece is necessary but not sufficient, hence the full search in
            // each key. Candidates already marked are skipped.
            if (rarest)
                for (const int c : *rarest)
                    if (!holds_[size_t(c)] && size_t(candidates_.at(c).key.size()) >= fk &&
                        view(candidates_.at(c).key).find(key) != std::u16string_view::npos) {
                        touch(c);
                        holds_[size_t(c)] = true;
                    }
        }
        int top = 0;
        int winner = -1;
        for (const int c : touched_) {
            const size_t u = size_t(c);
            const MatchCandidate &m = candidates_.at(c);
            int s = 0;
            // The branches follow the tiers of scoreOf in the same order. A touched candidate can
            // still end at 0, for instance with one of its three tokens found.
            if (holds_[u])
                s = 1000 + int(m.key.size());
            else if (distinct_[u] > 0 && inside_[u] == distinct_[u])
                s = 500 + tokenSum_[u];
            else if (m.tokens.size() >= 2 && !folderTokens.isEmpty() && shared_[u] >= 2)
                s = 100 + shared_[u];
            // Candidates were touched in the order their pieces turned up, not in list order, so
            // equal scores are settled by the lower index to keep the first-wins rule.
            if (s > top || (s == top && s > 0 && c < winner)) {
                top = s;
                winner = c;
            }
        }
        if (winner < 0) return std::nullopt;
        return candidates_.at(winner).location;
    }

private:
    // The view borrows the string's characters and is valid only while that string exists
    // unchanged.
    static std::u16string_view view(const QString &text) {
        return {reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size())};
    }
    // Packs three 16-bit units into separate bits of one number, so different pieces never
    // collide. The caller must ensure that at + 2 is within the key.
    static quint64 trigram(std::u16string_view key, size_t at) {
        return quint64(key[at]) | quint64(key[at + 1]) << 16 | quint64(key[at + 2]) << 32;
    }
    // Has to accompany any write to the per-name marks: a candidate missing from touched_ would
    // carry its marks over to the next name.
    void touch(int c) {
        if (seen_[size_t(c)]) return;
        seen_[size_t(c)] = true;
        touched_.push_back(c);
    }

    // Held by reference, and the maps' keys point into its strings, so the list must outlive the
    // index and stay unchanged.
    const QList<MatchCandidate> &candidates_;
    std::unordered_map<std::u16string_view, std::vector<int>> keys_;
    std::unordered_map<quint64, std::vector<int>> trigrams_;
    // Token -> id; per id the candidates that have it, with how many times.
    std::unordered_map<std::u16string_view, int> tokenIds_;
    std::vector<std::vector<std::pair<int, int>>> postings_;
    // Per token, the number of the query that last counted it; raising query_ makes all the stamps
    // stale without clearing them.
    std::vector<int> tokenStamp_;
    size_t maxKey_ = 0, maxToken_ = 0;
    // Per candidate: distinct tokens and the sum of all token lengths; and for the name being
    // matched: its tokens found inside, its tokens shared, whether its key lies inside or holds.
    std::vector<int> distinct_, tokenSum_, inside_, shared_;
    std::vector<bool> holds_, seen_;
    std::vector<int> touched_;
    int query_ = 0;
};

}  // namespace

// Rates one pair by the same rules as the search for a winner; 0 means no match.
int FolderImportService::score(const QString &folderName, const MatchCandidate &candidate) {
    const QString key = norm(folderName);
    if (key.isEmpty()) return 0;
    return scoreOf(key, distinctTokens(folderName), candidate);
}

// Goes through the full list for each call; match builds an index instead, which pays off over
// many names.
std::optional<Location> FolderImportService::best(const QString &folderName,
                                                  const QList<MatchCandidate> &candidates) {
    return bestOf(folderName, candidates);
}

// Results follow the first appearance of each name. Repeated names are handled once and names
// without a match are left out, so the result can be shorter than the input; different names may
// receive the same location.
QList<QPair<QString, Location>> FolderImportService::match(const QStringList &folderNames,
                                                           const QList<Location> &locations) {
    // Declared before the index that refers to it, and therefore destroyed after it.
    const QList<MatchCandidate> candidates = buildCandidates(locations);
    CandidateIndex index(candidates);
    QList<QPair<QString, Location>> out;
    QSet<QString> seen;
    for (const QString &name : folderNames) {
        if (seen.contains(name)) continue;
        seen.insert(name);
        if (std::optional<Location> loc = index.best(name)) out.append({name, *loc});
    }
    return out;
}
