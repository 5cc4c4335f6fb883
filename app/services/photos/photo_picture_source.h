#pragma once

#include <QImage>
#include <QObject>
#include <QString>

// Where the photo screens get their network pictures: the program's shared picture cache
// (NetPictureCache), so a photo fetched for the pool or the detail dialog is not fetched again
// for the manager or the viewer. A picture is asked for at a decode width (0 = whole); peek()
// answers from memory at once and starts a load when the picture is not there.
//
//     QImage img = PhotoPictureSource::instance().peek(url, 400);
//     if (img.isNull() && PhotoPictureSource::instance().failed(url, 400)) drawBroken();
//     connect(&PhotoPictureSource::instance(), &PhotoPictureSource::changed, this, ...);
class PhotoPictureSource : public QObject {
    Q_OBJECT
public:
    static PhotoPictureSource &instance();

    // The shared cache's rule: which addresses are fetched at all.
    static bool urlAllowed(const QString &url);

    QImage peek(const QString &url, int width);
    bool failed(const QString &url, int width) const;

signals:
    // A load of `url` (at some width) ended, ready or failed.
    void changed(const QString &url);

private:
    explicit PhotoPictureSource(QObject *parent = nullptr);
};
