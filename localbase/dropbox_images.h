#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "localbase/backend_context.h"

namespace localbase {

class StorageApi;

// Stand-in of the backend function "dropbox-images", which reads a Dropbox shared-folder link.
// Links name one of a few fixture trees ("https://www.dropbox.com/scl/fo/<tree>/...", trees
// "helyszinek", "demo", "balaton" and "forgatas", the last twenty photos of one place in nested
// folders): top folders named after real places of the gazetteer and
// the demo pool, with small generated JPEG and PNG photos, hidden files, non-images and a nested
// folder among them.
//
//   {"url": link, "mode": "list"}   -> {"items": [{"id", "path", "name", "size",
//                                       "client_modified", "content_hash"}, ...]}, images only
//   {"mode": "fetch", "items": [...]} -> {"urls": [...], "pairs": [{"id", "url"}, ...]}: copies
//                                       stored in the public bucket; unknown items are skipped;
//                                       at most 200 items, each distinct one copied once
//
// A caller needs a signed-in user's token; an unknown link gets 404, a body without a known mode
// 400. A service-role caller can line up the next reply: {"mode": "script", "status": 200,
// "reply": <a JSON object or list>}; {"mode": "script"} without "reply" forgets it. It can also
// put up a tree of its own, which lists and fetches like the fixed ones and may be changed
// between calls: {"mode": "tree", "tree": <name>, "files": [{"id", "path"}, ...]}; without
// "files" the tree is taken down.
class DropboxImages {
public:
    // The most items one fetch takes (400 past it).
    static constexpr int kMaxFetchItems = 200;

    DropboxImages(StorageApi &storage);

    HttpReply handle(const HttpRequest &req, const Caller &caller);

    struct FixtureFile {
        QString id;
        QString path;  // "/Top folder/name.jpg"
        bool listed;   // an image that is not hidden
    };
    static const QList<FixtureFile> &fixtureTree(const QString &tree);

private:
    // A tree put up by a caller, else a fixed one (empty when neither).
    QList<FixtureFile> treeFiles(const QString &tree) const;
    const FixtureFile *fileById(const QString &id) const;

    StorageApi &storage_;
    std::optional<std::pair<int, QJsonValue>> scripted_;
    QHash<QString, QList<FixtureFile>> putUp_;
};

}  // namespace localbase
