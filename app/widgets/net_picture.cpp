/*
 * Loads a picture from the shared network cache or from a disk file and paints it cropped to the
 * widget's box. Both setters store the new source, call begin() to enter Loading, and end in
 * showImage() or fail(), either at once or from a coroutine. Each begin() raises generation_, and
 * a coroutine whose number is no longer current drops its result, so a slow old load cannot
 * replace a newer source. paintEvent() then draws what state_, the two images and opacity_ call
 * for.
 */
#include "widgets/net_picture.h"

#include <QCoroFuture>
#include <QPainter>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "services/files/net_picture_cache.h"
#include "services/frame/run_reported.h"
#include "theme/theme.h"

namespace {

// The part of a picture of size `image` that covers a box of size `box`: the whole of its
// shorter side, the middle of the longer one.
QRectF coverSource(const QSizeF &image, const QSizeF &box) {
    if (image.isEmpty() || box.isEmpty()) return {};
    // The larger ratio makes both sides reach the box. For a 400x200 picture in a 100x100 box the
    // ratios are 0.25 and 0.5, so scale is 0.5, part is 200x200 and it starts at x = 100, y = 0.
    const qreal scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF part(box.width() / scale, box.height() / scale);
    return QRectF(QPointF((image.width() - part.width()) / 2, (image.height() - part.height()) / 2),
                  part);
}

}  // namespace

NetPicture::NetPicture(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

NetPicture::~NetPicture() = default;

void NetPicture::setPlaceholder(Placeholder placeholder) {
    placeholder_ = std::move(placeholder);
    if (state_ == State::Failed) update();
}

// Moves image_ to previous_ only from Ready: while still Loading, previous_ already holds the
// older picture and must not be replaced by the null image_. Callers read generation_ after this
// call, since it changes here.
void NetPicture::begin() {
    ++generation_;
    if (fade_) fade_->stop();
    if (state_ == State::Ready && !image_.isNull()) previous_ = image_;
    if (state_ == State::Failed) previous_ = QImage();
    image_ = QImage();
    opacity_ = 1.0;
    state_ = State::Loading;
    emit stateChanged();
    update();
}

void NetPicture::setUrl(QString url, int decodeWidth, int fadeMs) {
    decodeWidth = std::max(0, decodeWidth);
    // Taken over even when the source is unchanged, because a network load under way reads fadeMs_
    // when it ends.
    fadeMs_ = std::max(0, fadeMs);
    // A failed source counts as unchanged too, so setting it again does not retry.
    if (localPath_.isEmpty() && url == url_ && decodeWidth == width_ && state_ != State::Empty)
        return;
    localPath_.clear();
    url_ = url;
    width_ = decodeWidth;
    begin();
    auto &cache = NetPictureCache::instance();
    const QImage hit = cache.peek(url, decodeWidth);
    if (!hit.isNull()) {
        showImage(hit, 0);
        return;
    }
    if (cache.failed(url, decodeWidth)) {
        fail();
        return;
    }
    const int generation = generation_;
    launchBound(this, QStringLiteral("network picture"), [this, url, decodeWidth, generation]() {
        // The inner lambda captures nothing and takes everything as parameters: a coroutine's
        // frame keeps copies of its parameters, while captures would die with the lambda object.
        return [](QPointer<NetPicture> self, QString address, int width,
                  int gen) -> QCoro::Task<> {
            const QImage image = co_await NetPictureCache::instance().load(address, width);
            // The widget may be gone after the wait, hence the QPointer test first. If A was asked
            // for as generation 1 and B as 2, A's late result finds 1 != 2 and is dropped.
            if (!self || gen != self->generation_) co_return;
            if (image.isNull())
                self->fail();
            else
                self->showImage(image, self->fadeMs_);
        }(QPointer<NetPicture>(this), url, decodeWidth, generation);
    });
}

void NetPicture::setLocalPath(QString path, int decodeWidth) {
    decodeWidth = std::max(0, decodeWidth);
    if (url_.isEmpty() && path == localPath_ && decodeWidth == width_ && state_ != State::Empty)
        return;
    url_.clear();
    localPath_ = path;
    width_ = decodeWidth;
    begin();
    const int generation = generation_;
    launchBound(this, QStringLiteral("local picture"), [this, path, decodeWidth, generation]() {
        return [](QPointer<NetPicture> self, QString file, int width, int gen) -> QCoro::Task<> {
            // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
            auto decode = [file, width] { return NetPictureCache::decodeFile(file, width); };
            QFuture<QImage> decoding = QtConcurrent::run(decode);
            const QImage image = co_await decoding;
            if (!self || gen != self->generation_) co_return;
            if (image.isNull())
                self->fail();
            else
                self->showImage(image, 0);
        }(QPointer<NetPicture>(this), path, decodeWidth, generation);
    });
}

void NetPicture::showImage(const QImage &image, int fadeMs) {
    image_ = image;
    state_ = State::Ready;
    emit stateChanged();
    if (fadeMs <= 0) {
        opacity_ = 1.0;
        previous_ = QImage();
        update();
        return;
    }
    // One animation is made on first need and used again. Stopping it midway does not emit
    // finished, so begin() can halt it without losing previous_.
    if (!fade_) {
        fade_ = new QVariantAnimation(this);
        fade_->setStartValue(0.0);
        fade_->setEndValue(1.0);
        connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            opacity_ = v.toReal();
            update();
        });
        connect(fade_, &QVariantAnimation::finished, this, [this] {
            opacity_ = 1.0;
            previous_ = QImage();
            update();
        });
    }
    fade_->stop();
    fade_->setDuration(fadeMs);
    opacity_ = 0.0;
    fade_->start();
    update();
}

void NetPicture::fail() {
    state_ = State::Failed;
    emit stateChanged();
    image_ = QImage();
    previous_ = QImage();
    opacity_ = 1.0;
    update();
}

void NetPicture::drawCovering(QPainter &p, const QImage &image, qreal opacity) {
    const QRectF box = rect();
    const qreal dpr = devicePixelRatioF();
    const QSize target = (box.size() * dpr).toSize();
    if (target.isEmpty()) return;
    // The scaled copy is redone only when the picture or the box size in device pixels changes; a
    // 200x100 box at ratio 2 needs 400x200. The part already has the box's proportions, so the
    // aspect ratio can be ignored in scaling.
    if (image.cacheKey() != scaledKey_ || target != scaledSize_) {
        const QRectF part = coverSource(image.size(), box.size());
        scaled_ = image.copy(part.toAlignedRect())
                      .scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled_.setDevicePixelRatio(dpr);
        scaledKey_ = image.cacheKey();
        scaledSize_ = target;
    }
    p.setOpacity(opacity);
    p.drawImage(box.topLeft(), scaled_);
    p.setOpacity(1.0);
}

void NetPicture::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRectF box = rect();
    const QColor tint = QColor::fromRgba(Kvo::t(this).surface2);
    auto under = [&] {
        // Drawn straight from previous_ instead of through drawCovering(), whose single cached
        // copy belongs to image_.
        if (!previous_.isNull()) {
            const QRectF part = coverSource(previous_.size(), box.size());
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(box, previous_, part);
        } else {
            p.fillRect(box, tint);
        }
    };
    switch (state_) {
    case State::Ready:
        if (opacity_ < 1.0) under();
        drawCovering(p, image_, opacity_);
        break;
    case State::Loading:
        under();
        break;
    case State::Failed:
        if (placeholder_)
            placeholder_(p, box);
        else
            p.fillRect(box, tint);
        break;
    case State::Empty:
        p.fillRect(box, tint);
        break;
    }
}
