/*
 * Imitates a Dropbox shared-folder import without reaching Dropbox: file trees are built in or put
 * up by request, and the pictures are drawn on the spot. A signed-in user first sends "list" with
 * a link and gets the files of the tree it names, then sends "fetch" with their ids, whereupon the
 * pictures are stored through StorageApi and their addresses returned. The service role steers
 * this with "tree" and "script", whose effects stay in putUp_ and scripted_ between calls.
 */
#include "localbase/dropbox_images.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QRegularExpression>
#include <QUrl>

#include "localbase/pg_connection.h"
#include "localbase/storage_api.h"

namespace localbase {

namespace {

HttpReply error(int status, const QString &message) {
    return HttpReply::json(status, QJsonObject{{QStringLiteral("error"), message}});
}

struct FixtureTree {
    const char *name;
    QList<const char *> paths;
};

// Paths of each tree; ids are "id:<tree>-<n>" in this order.
const QList<FixtureTree> &fixtureTrees() {
    // The position of a path decides its id, so a path added in the middle shifts the ids of those
    // after it; new ones belong at the end of their tree.
    static const QList<FixtureTree> trees{
        {"helyszinek",
         {"/Villa Rosa – ext/01.jpg", "/Villa Rosa – ext/02.JPG", "/Villa Rosa – ext/03.png",
          "/Villa Rosa – ext/.DS_Store", "/Egri vár/udvar.jpeg", "/Egri vár/belső/terem 1.jpg",
          "/Egri vár/jegyzet.txt", "/Egri vár/.rejtett.jpg", "/Szentendre Fő tér/fo-ter.png",
          "/Szentendre Fő tér/IMG_0001.heic", "/Budavári Palota/palota.jpg"}},
        {"demo",
         {"/Kertész udvar – ext/01.jpg", "/Kertész udvar – ext/02.png", "/Régi malom/malom 1.jpg",
          "/Régi malom/malom 2.jpg", "/Régi malom/Thumbs.db", "/Széchenyi fürdő/medence.jpg",
          "/Széchenyi fürdő/.medence.jpg"}},
        {"balaton",
         {"/Tihanyi Bencés Apátság/apatsag.jpg", "/Festetics-kastély/kastely 1.jpg",
          "/Festetics-kastély/kastely 2.png", "/Siófok/part.jpg", "/readme.txt"}},
        // One location's shoot: twenty photos across nested folders.
        {"forgatas",
         {"/Gödöllői kastély/01.jpg", "/Gödöllői kastély/02.jpg", "/Gödöllői kastély/03.png",
          "/Gödöllői kastély/04.jpg", "/Gödöllői kastély/belső/05.jpg",
          "/Gödöllői kastély/belső/06.jpg", "/Gödöllői kastély/belső/07.png",
          "/Gödöllői kastély/belső/díszterem/08.jpg", "/Gödöllői kastély/belső/díszterem/09.jpg",
          "/Gödöllői kastély/belső/díszterem/10.jpeg", "/Gödöllői kastély/kert/11.jpg",
          "/Gödöllői kastély/kert/12.jpg", "/Gödöllői kastély/kert/13.jpg",
          "/Gödöllői kastély/kert/14.png", "/Gödöllői kastély/kert/15.jpg",
          "/Gödöllői kastély/kert/esti/16.jpg", "/Gödöllői kastély/kert/esti/17.jpg",
          "/Gödöllői kastély/kert/esti/18.jpg", "/Gödöllői kastély/kert/esti/19.jpg",
          "/Gödöllői kastély/kert/esti/20.jpg", "/Gödöllői kastély/.DS_Store",
          "/Gödöllői kastély/engedély.pdf"}},
    };
    return trees;
}

// Decides what a listing shows. The dot test comes first, so ".medence.jpg" is hidden despite its
// ending; "02.JPG" passes because the ending is lowered, and "IMG_0001.heic" fails.
bool isImagePath(const QString &path) {
    const QString name = path.section(QLatin1Char('/'), -1);
    if (name.startsWith(QLatin1Char('.'))) return false;
    const QString ext = name.section(QLatin1Char('.'), -1).toLower();
    return ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") ||
           ext == QLatin1String("png");
}

// A small picture of its own for every file: a colour from its path and a band across it.
QByteArray picture(const QString &path, bool png) {
    // The hash only spreads the colours: bytes 0 to 2 give the background, 3 to 5 the band over
    // rows 12 to 19. Nothing random enters, so "list" and "fetch" draw the same picture for a
    // path.
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1);
    QImage img(48, 32, QImage::Format_RGB32);
    img.fill(QColor(quint8(hash[0]), quint8(hash[1]), quint8(hash[2])));
    QPainter p(&img);
    p.fillRect(0, 12, 48, 8, QColor(quint8(hash[3]), quint8(hash[4]), quint8(hash[5])));
    // The painter must let go of the image before it is saved.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, png ? "PNG" : "JPEG");
    return bytes;
}

// Searches the built-in trees only. The pointer leads into the static lists of fixtureTree(), so
// it stays good while the program runs.
const DropboxImages::FixtureFile *findById(const QString &id) {
    for (const FixtureTree &tree : fixtureTrees())
        for (const DropboxImages::FixtureFile &f :
             DropboxImages::fixtureTree(QString::fromLatin1(tree.name)))
            if (f.id == id) return &f;
    return nullptr;
}

// The tree a link names: "https://www.dropbox.com/scl/fo/<tree>/..." (or "/sh/<tree>/").
std::optional<QString> treeOf(const QString &link) {
    const QUrl url(link, QUrl::StrictMode);
    // Only the provider's own shared-folder links: https on dropbox.com or a subdomain of it.
    const QString host = url.host().toLower();
    if (!url.isValid() || url.scheme() != QLatin1String("https") ||
        (host != QLatin1String("dropbox.com") && !host.endsWith(QLatin1String(".dropbox.com"))))
        return std::nullopt;
    // Both "/scl/fo/demo/x" and "/sh/demo" give "demo". Only the path is matched, so a query after
    // it changes nothing.
    static const QRegularExpression re(QStringLiteral("^/(?:scl/fo|sh)/([^/]+)(/|$)"));
    const QRegularExpressionMatch m = re.match(url.path());
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1);
}

}  // namespace

DropboxImages::DropboxImages(StorageApi &storage) : storage_(storage) {}

// An unknown name gives a reference to a static empty list, so the result can be held without a
// lifetime concern.
const QList<DropboxImages::FixtureFile> &DropboxImages::fixtureTree(const QString &tree) {
    // Built once, at the first call; later calls only look up, and references into it stay valid.
    static const QHash<QString, QList<FixtureFile>> trees = [] {
        QHash<QString, QList<FixtureFile>> out;
        for (const FixtureTree &tree : fixtureTrees()) {
            QList<FixtureFile> files;
            int n = 0;
            for (const char *p : tree.paths) {
                const QString path = QString::fromUtf8(p);
                // Numbers start at 1 and unlisted files use one up too: ".DS_Store" in the first
                // tree is "id:helyszinek-4", though no listing shows it.
                files.append({QStringLiteral("id:%1-%2").arg(QLatin1String(tree.name)).arg(++n),
                              path, isImagePath(path)});
            }
            out.insert(QString::fromLatin1(tree.name), files);
        }
        return out;
    }();
    static const QList<FixtureFile> none;
    const auto it = trees.constFind(tree);
    return it == trees.constEnd() ? none : *it;
}

// A tree that was put up replaces the built-in one of the same name as a whole, even when it is
// empty; the two are not merged.
QList<DropboxImages::FixtureFile> DropboxImages::treeFiles(const QString &tree) const {
    const auto it = putUp_.constFind(tree);
    return it != putUp_.constEnd() ? *it : fixtureTree(tree);
}

// Put-up files win over built-in ones with the same id. A pointer to a put-up file is good only
// until putUp_ changes, so it must not be kept beyond the call.
const DropboxImages::FixtureFile *DropboxImages::fileById(const QString &id) const {
    for (const QList<FixtureFile> &files : putUp_)
        for (const FixtureFile &f : files)
            if (f.id == id) return &f;
    return findById(id);
}

HttpReply DropboxImages::handle(const HttpRequest &req, const Caller &caller) {
    if (req.method != "POST") return error(405, QStringLiteral("Use POST"));
    // A body that is no JSON object gives an empty object and so an empty mode. It is refused only
    // further down, after the sign-in check and the scripted reply.
    const QJsonDocument doc = QJsonDocument::fromJson(req.body);
    const QJsonObject body = doc.object();
    const QString mode = body.value(u"mode").toString();
    if (mode == QLatin1String("script")) {
        if (caller.role != QLatin1String("service_role"))
            return error(403, QStringLiteral("Only the service role lines up replies"));
        // The presence of "reply" decides, not its value: with it one reply is lined up, in place
        // of an earlier one, and without it a waiting reply is dropped. The status falls back to
        // 200.
        if (body.contains(u"reply"))
            scripted_ = std::make_pair(body.value(u"status").toInt(200), body.value(u"reply"));
        else
            scripted_.reset();
        return HttpReply::empty(204);
    }
    if (mode == QLatin1String("tree")) {
        if (caller.role != QLatin1String("service_role"))
            return error(403, QStringLiteral("Only the service role puts up trees"));
        const QString tree = body.value(u"tree").toString();
        if (tree.isEmpty()) return error(400, QStringLiteral("\"tree\" must name a tree"));
        // No list of files takes the put-up tree away, so a built-in one of that name shows again.
        // An empty list is different: it puts up a tree without files.
        if (!body.value(u"files").isArray()) {
            putUp_.remove(tree);
            return HttpReply::empty(204);
        }
        // Gathered apart and inserted only when complete, so a file without an id leaves the
        // earlier tree as it was.
        QList<FixtureFile> files;
        for (const QJsonValue &v : body.value(u"files").toArray()) {
            const QString id = v.toObject().value(u"id").toString();
            const QString path = v.toObject().value(u"path").toString();
            if (id.isEmpty()) return error(400, QStringLiteral("Every file needs an \"id\""));
            files.append({id, path, isImagePath(path)});
        }
        putUp_.insert(tree, files);
        return HttpReply::empty(204);
    }
    // The user's id becomes part of the storage key in "fetch", so a token without one is refused,
    // as are the "anon" and "service_role" roles.
    const QString userId = caller.claims.value(QStringLiteral("sub")).toString();
    if (caller.role != QLatin1String("authenticated") || userId.isEmpty())
        return error(401, QStringLiteral("Sign-in required"));
    // Serves one call, whichever mode it asks for and even if its body is malformed. The pair is
    // copied out before the reset, which destroys the stored one.
    if (scripted_) {
        const auto [status, value] = *scripted_;
        scripted_.reset();
        HttpReply r;
        r.status = status;
        r.addHeader("Content-Type", "application/json; charset=utf-8");
        // A value that is neither a list nor an object goes out as "{}", since toObject() then
        // gives an empty object.
        r.body = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                 : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        return r;
    }
    if (!doc.isObject()) return error(400, QStringLiteral("The body must be a JSON object"));

    if (mode == QLatin1String("list")) {
        const QString link = body.value(u"url").toString();
        // Strict on purpose, so that a caller that forgets to trim its link is caught.
        if (link != link.trimmed())
            return error(400, QStringLiteral("The link has blanks around it"));
        const std::optional<QString> tree = treeOf(link);
        if (!tree) return error(400, QStringLiteral("Not a Dropbox shared-folder link"));
        const QList<FixtureFile> files = treeFiles(*tree);
        // Only an unknown name is a 404; a tree put up without files answers 200 with an empty
        // list.
        if (files.isEmpty() && !putUp_.contains(*tree)) return error(404, QStringLiteral("Shared link not found"));
        QJsonArray items;
        for (const FixtureFile &f : files) {
            if (!f.listed) continue;
            // Drawn just for its size and hash, with the same arguments as in "fetch", so both
            // describe the bytes that would be stored.
            const QByteArray bytes = picture(f.path, f.path.toLower().endsWith(u".png"));
            items.append(QJsonObject{
                {QStringLiteral("id"), f.id},
                {QStringLiteral("path"), f.path},
                {QStringLiteral("name"), f.path.section(QLatin1Char('/'), -1)},
                {QStringLiteral("size"), bytes.size()},
                {QStringLiteral("client_modified"), QStringLiteral("2024-04-12T09:30:00Z")},
                {QStringLiteral("content_hash"),
                 QString::fromLatin1(
                     QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
            });
        }
        return HttpReply::json(200, QJsonObject{{QStringLiteral("items"), items}});
    }
    if (mode == QLatin1String("fetch")) {
        if (!body.value(u"items").isArray())
            return error(400, QStringLiteral("\"items\" must be a list"));
        const QJsonArray wanted = body.value(u"items").toArray();
        // The work of one call is bounded: a caller with more items sends them in batches.
        if (wanted.size() > kMaxFetchItems)
            return error(400, QStringLiteral("At most %1 items per call").arg(kMaxFetchItems));
        QJsonArray urls, pairs;
        QHash<QString, QString> copied;  // id -> address: an item given twice is copied once
        // The copies are written under the service role with no claims, not under the user's own;
        // the user appears only in the key.
        const Caller service{QStringLiteral("service_role"), {}, {}};
        for (const QJsonValue &v : wanted) {
            const QJsonObject item = v.toObject();
            const FixtureFile *f = fileById(item.value(u"id").toString());
            // Unknown and unlisted ids are passed over without an error, so "urls" can be shorter
            // than the request; "pairs" tells which id each address belongs to.
            if (!f || !f->listed) continue;
            // Only what the listing gave: an item naming another path is not fetched.
            if (item.contains(u"path") && item.value(u"path").toString() != f->path) continue;
            // A repeated id still gets its entry in both lists, with the address of the first
            // copy.
            if (const auto done = copied.constFind(f->id); done != copied.constEnd()) {
                urls.append(*done);
                pairs.append(QJsonObject{{QStringLiteral("id"), f->id}, {QStringLiteral("url"), *done}});
                continue;
            }
            const bool png = f->path.toLower().endsWith(u".png");
            // "id:demo-1" becomes "id_demo-1", giving a key such as
            // "dropbox/<user>/id_demo-1.jpg". A ".jpeg" file also ends in ".jpg" here.
            QString safeId = f->id;
            safeId.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")),
                           QStringLiteral("_"));
            const QString key = QStringLiteral("dropbox/%1/%2.%3")
                                    .arg(userId, safeId, png ? QStringLiteral("png")
                                                             : QStringLiteral("jpg"));
            try {
                storage_.putObject(service, QStringLiteral("public"), key, picture(f->path, png),
                                   png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg"),
                                   QStringLiteral("max-age=31536000"), true);
            } catch (const PgError &e) {
                // Ends the whole call without any addresses; objects stored for earlier items are
                // not removed here.
                return error(500, e.message);
            }
            // The slash is exempt from the encoding so that the key keeps its folders. The second
            // "public" in the address is the name given to putObject above.
            const QString url = req.baseUrl + QStringLiteral("/storage/v1/object/public/public/") +
                                QString::fromUtf8(QUrl::toPercentEncoding(key, "/"));
            copied.insert(f->id, url);
            urls.append(url);
            pairs.append(QJsonObject{{QStringLiteral("id"), f->id}, {QStringLiteral("url"), url}});
        }
        return HttpReply::json(200, QJsonObject{{QStringLiteral("urls"), urls},
                                                {QStringLiteral("pairs"), pairs}});
    }
    // Reached by a signed-in caller whose mode is missing or unknown.
    return error(400, QStringLiteral("\"mode\" must be \"list\" or \"fetch\""));
}

}  // namespace localbase
