/*
 * Passes the photo screens' picture requests on to the shared cache and repeats its change signal,
 * holding no pictures of its own.
 */
#include "services/photos/photo_picture_source.h"

#include "services/files/net_picture_cache.h"

PhotoPictureSource &PhotoPictureSource::instance() {
    // Created on first use and not deleted, so it is not torn down among the static objects at
    // program exit.
    static PhotoPictureSource *source = new PhotoPictureSource();
    return *source;
}

PhotoPictureSource::PhotoPictureSource(QObject *parent) : QObject(parent) {
    connect(&NetPictureCache::instance(), &NetPictureCache::changed, this,
            &PhotoPictureSource::changed);
}

bool PhotoPictureSource::urlAllowed(const QString &url) { return NetPictureCache::urlAllowed(url); }

QImage PhotoPictureSource::peek(const QString &url, int width) {
    return NetPictureCache::instance().peek(url, width);
}

bool PhotoPictureSource::failed(const QString &url, int width) const {
    return NetPictureCache::instance().failed(url, width);
}
