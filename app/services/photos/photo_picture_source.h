#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QString>

// Where the photo screens get their network pictures: one place, so that the screens do not
// care how pictures are fetched and kept. A picture is asked for at a decode width (0 = whole);
// peek() answers from memory at once and starts a load when the picture is not there.
//
//     QImage img = PhotoPictureSource::instance().peek(url, 400);
//     if (img.isNull() && PhotoPictureSource::instance().failed(url, 400)) drawBroken();
//     connect(&PhotoPictureSource::instance(), &PhotoPictureSource::changed, this, ...);
class PhotoPictureSource : public QObject {
    Q_OBJECT
public:
    static PhotoPictureSource &instance();

    // Only http and https addresses with a host are fetched; anything else fails at once.
    static bool urlAllowed(const QString &url);

    QImage peek(const QString &url, int width);
    bool failed(const QString &url, int width) const;

signals:
    // A load of `url` (at some width) ended, ready or failed.
    void changed(const QString &url);

private:
    explicit PhotoPictureSource(QObject *parent = nullptr);
    static QString keyOf(const QString &url, int width);
    void start(const QString &url, int width);

    QNetworkAccessManager network_;
    QCache<QString, QImage> images_;
    QSet<QString> loading_;
    QSet<QString> failed_;
};
