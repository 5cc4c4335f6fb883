#include "services/pool/folder_import_service.h"

#include <QCoroFuture>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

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

QString lastSegment(const QString &path) {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

QString text(const fs::path &p) {
    return QString::fromStdString(p.string());
}

ScanNode scanFolder(const QString &path) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(path.toStdString()), ec);
    if (ec) throw FolderScanError(path, QString::fromStdString(ec.message()));
    QStringList photos, folders;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) throw FolderScanError(path, QString::fromStdString(ec.message()));
        const fs::directory_entry &entry = *it;
        std::error_code sec;
        const fs::file_status st = entry.symlink_status(sec);
        if (sec || fs::is_symlink(st)) continue;
        const QString full = text(entry.path());
        const QString name = text(entry.path().filename());
        if (fs::is_directory(st)) {
            if (!name.startsWith(QLatin1Char('.'))) folders.append(full);
        } else if (fs::is_regular_file(st) && isPhoto(full, name)) {
            photos.append(full);
        }
    }
    if (ec) throw FolderScanError(path, QString::fromStdString(ec.message()));
    // QString's < compares UTF-16 code units: upper case before lower case.
    std::sort(photos.begin(), photos.end());
    std::sort(folders.begin(), folders.end());
    ScanNode node;
    node.name = lastSegment(path);
    node.photoFiles = photos;
    for (const QString &f : folders) node.subfolders.append(scanFolder(f));
    return node;
}

}  // namespace

FolderScanError::FolderScanError(const QString &path, const QString &reason)
    : std::runtime_error((path + QStringLiteral(": ") + reason).toStdString()), path_(path) {}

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
    co_return std::move(outcome.node);
}

ScanNode FolderImportService::scanTreeNow(const QString &path) {
    return scanFolder(path);
}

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

QString FolderImportService::norm(const QString &text) {
    QString out;
    for (const QChar c : fold(text))
        if (isKeyChar(c)) out.append(c);
    return out;
}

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
    flush();
    return out;
}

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
            out.append({key, tokens(name), loc});
        }
    }
    return out;
}

namespace {

// `folderTokens` is the folder's token list without repeats; it holds a handful of entries, so a
// linear look-up beats hashing.
int scoreOf(const QString &folderKey, const QStringList &folderTokens, const MatchCandidate &c) {
    const qsizetype fk = folderKey.size(), ck = c.key.size();
    // A short folder key ("2", "A") lies inside many keys and says nothing about any of them.
    if (ck >= 4 && ((ck <= fk && folderKey.contains(c.key)) ||
                    (fk >= 3 && fk <= ck && c.key.contains(folderKey))))
        return 1000 + int(ck);
    if (c.tokens.isEmpty()) return 0;
    bool allInside = true;
    int sum = 0;
    for (const QString &t : c.tokens) {
        if (t.size() > fk || !folderKey.contains(t)) {
            allInside = false;
            break;
        }
        sum += int(t.size());
    }
    if (allInside) return 500 + sum;
    if (c.tokens.size() < 2 || folderTokens.size() < 1) return 0;
    int shared = 0;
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

}  // namespace

int FolderImportService::score(const QString &folderName, const MatchCandidate &candidate) {
    const QString key = norm(folderName);
    if (key.isEmpty()) return 0;
    return scoreOf(key, distinctTokens(folderName), candidate);
}

std::optional<Location> FolderImportService::best(const QString &folderName,
                                                  const QList<MatchCandidate> &candidates) {
    return bestOf(folderName, candidates);
}

QList<QPair<QString, Location>> FolderImportService::match(const QStringList &folderNames,
                                                           const QList<Location> &locations) {
    const QList<MatchCandidate> candidates = buildCandidates(locations);
    QList<QPair<QString, Location>> out;
    QSet<QString> seen;
    for (const QString &name : folderNames) {
        if (seen.contains(name)) continue;
        seen.insert(name);
        if (std::optional<Location> loc = bestOf(name, candidates)) out.append({name, *loc});
    }
    return out;
}
