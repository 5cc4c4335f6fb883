#pragma once

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>

class QPainter;
class QVariantAnimation;

// A picture that covers its box: scaled to fill it whole, keeping its proportions, what stands
// out cut off evenly on both sides. It shows either a network picture, through the shared
// NetPictureCache, or a local file, both decoded at a reduced width.
//
//     auto *photo = new NetPicture(card);
//     photo->setPlaceholder([](QPainter &p, QRectF box) { drawNoPhoto(p, box); });
//     photo->setUrl(location.kepUrlSm, 640);        // fades in over 120 ms
//
// While a picture loads a plain tinted box stands in (the theme's raised surface colour, so it
// reads in dark and light); a picture that cannot be had, an address the cache refuses and a
// local file that does not decode show the placeholder (the tinted box when none is set). When
// the source changes, the picture on show stays until the next one is ready, which then fades in
// over it (a picture already in memory shows at once). Setting the source it already has changes
// nothing.
class NetPicture : public QWidget {
    Q_OBJECT
public:
    using Placeholder = std::function<void(QPainter &, QRectF)>;

    explicit NetPicture(QWidget *parent = nullptr);
    ~NetPicture() override;

    // A picture file on this computer, decoded at `decodeWidth` px wide (0 = whole) off the UI
    // thread; shown at once when decoded (no fade).
    void setLocalPath(QString path, int decodeWidth = 0);
    // A network picture through the shared cache at `decodeWidth` px wide, faded in over
    // `fadeMs` (0: drawn at once).
    void setUrl(QString url, int decodeWidth, int fadeMs = 120);
    void setPlaceholder(Placeholder placeholder);

    enum class State { Empty, Loading, Ready, Failed };
    State state() const { return state_; }
    // The picture shown (null while loading without a previous one, and on failure).
    QImage image() const { return image_; }

signals:
    // The state has changed (a load began, ended with a picture, or failed).
    void stateChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void begin();
    void showImage(const QImage &image, int fadeMs);
    void fail();
    void drawCovering(QPainter &p, const QImage &image, qreal opacity);

    QString url_;
    QString localPath_;
    int width_ = 0;
    int fadeMs_ = 120;
    int generation_ = 0;
    State state_ = State::Empty;
    QImage image_;     // the picture on show (or fading in)
    QImage previous_;  // the picture under it until the fade ends
    qreal opacity_ = 1.0;
    Placeholder placeholder_;
    QVariantAnimation *fade_ = nullptr;
    // The last picture scaled to the box, so painting does not scale it again each time.
    QImage scaled_;
    qint64 scaledKey_ = 0;
    QSize scaledSize_;
};
