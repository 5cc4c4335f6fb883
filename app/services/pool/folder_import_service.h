#pragma once

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "models/location.h"

// One scanned folder: its own name, its photo files (full paths) and its subfolders, each in
// the order of their full paths.
struct ScanNode {
    QString name;
    QStringList photoFiles;
    QList<ScanNode> subfolders;

    bool isBranch() const { return !subfolders.isEmpty(); }
};

// A folder below the scanned one could not be listed; the scan stops there.
class FolderScanError : public std::runtime_error {
public:
    FolderScanError(const QString &path, const QString &reason);
    QString path() const { return path_; }

private:
    QString path_;
};

// A name of a location to match folder names against: its key, its tokens and the location.
struct MatchCandidate {
    QString key;
    QStringList tokens;
    Location location;
};

// Reads folder trees of scouting photos and finds, for a folder name, the pool location it most
// likely belongs to (by code name or name). Static operations, no state.
class FolderImportService {
public:
    FolderImportService() = delete;

    // The tree below `path`: links are not followed, hidden files and folders (a name starting
    // with ".") are skipped, photos are the files ending in .jpg, .jpeg, .png or .webp (any case).
    // Runs off the calling thread and reads one folder at a time, depth first. A folder that
    // cannot be listed (the start path included) ends the scan with FolderScanError.
    static QCoro::Task<ScanNode> scanTree(QString path);
    // The same, on the calling thread.
    static ScanNode scanTreeNow(const QString &path);

    // Lower case with the accents of the fold table taken off ("Műhely" -> "muhely").
    static QString fold(const QString &text);
    // The folded text with everything but a-z and 0-9 removed.
    static QString norm(const QString &text);
    // The folded text split at everything but a-z and 0-9: pieces of at least 3 characters that
    // are not stop words, in order, repeats kept.
    static QStringList tokens(const QString &text);

    // The code name (when not blank), then the name (when not blank and not the code name) of
    // each location, as candidates; a key under 3 characters gives none.
    static QList<MatchCandidate> buildCandidates(const QList<Location> &locations);
    // The score of a folder name against one candidate: 1000 + key length by containment,
    // 500 + token lengths when every token lies inside the folder key, 100 + count for two or
    // more shared tokens, else 0. A folder key under 3 characters never matches by containment.
    static int score(const QString &folderName, const MatchCandidate &candidate);
    // The location of the first candidate with the highest positive score, or none.
    static std::optional<Location> best(const QString &folderName,
                                        const QList<MatchCandidate> &candidates);
    // Each name that finds a location, with it, in the order of `folderNames` (a repeated name
    // once, at its first place).
    static QList<QPair<QString, Location>> match(const QStringList &folderNames,
                                                 const QList<Location> &locations);
};
