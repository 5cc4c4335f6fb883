#pragma once

#include <QHash>
#include <QMutex>
#include <functional>

#include "localbase/backend_context.h"
#include "localbase/dropbox_images.h"
#include "localbase/mail_provision.h"

namespace localbase {

class StorageApi;

// Backend functions (/functions/v1/<name>): the platform's check of the bearer token (a valid
// key or user token is needed), then a dispatch by name. "upload-image" stores an image in the
// public bucket for a signed-in caller and answers its public address; "dropbox-images" is the
// stand-in of the shared-folder reader (DropboxImages); "migadu" creates a team mailbox on the
// mail stand-in (MailProvision).
class FunctionsApi {
public:
    FunctionsApi(BackendContext &ctx, StorageApi &storage);

    using Handler = std::function<HttpReply(const HttpRequest &, const Caller &)>;
    // Adds a function to the dispatcher (later functions register here).
    void add(const QString &name, Handler handler);
    // Adds a function served without the check of the bearer token, as a hosted function
    // deployed without JWT verification (a calendar program calls it with no key at all).
    void addPublic(const QString &name, std::function<HttpReply(const HttpRequest &)> handler);

    // `subPath` is the part after "/functions/v1/".
    HttpReply handle(const HttpRequest &req, const QString &subPath);

private:
    HttpReply uploadImage(const HttpRequest &req, const Caller &caller);

    BackendContext &ctx_;
    StorageApi &storage_;
    QHash<QString, Handler> handlers_;
    QHash<QString, std::function<HttpReply(const HttpRequest &)>> publicHandlers_;
    // The stand-in functions keep scripted replies and the shared folders put up by tests: one
    // call at a time, whichever worker thread serves it.
    QMutex mutex_;
    DropboxImages dropboxImages_;
    MailProvision mailProvision_;
};

}  // namespace localbase
