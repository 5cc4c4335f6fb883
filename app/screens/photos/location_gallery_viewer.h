#pragma once

#include <QAbstractScrollArea>
#include <QCache>
#include <QCoroTask>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantAnimation>
#include <optional>

#include "screens/photos/photo_tile_painter.h"

class QLabel;
class QSlider;
class QToolButton;
class QAbstractButton;

// The photos of one location over the whole window: a grid of thumbnails and a single-photo view
// with paging, zoom and pan (1 to 6 times) and a filmstrip. It only displays; its one lasting
// effect is the thumbnail size, kept under the preference "gallery_thumb".
//
//     co_await LocationGalleryViewer::open(this, gallery, 2, false);  // on the third photo
//
// Keys: Left / Right page in the single view, G (with any modifier) flips the view, Escape goes
// back to the grid and closes from there.
class LocationGalleryViewer : public QDialog {
    Q_OBJECT
public:
    static constexpr double kThumbMin = 90;
    static constexpr double kThumbMax = 320;
    static constexpr double kThumbDefault = 150;
    // Decode widths of the three places a photo is shown.
    static constexpr int kPhotoWidth = 1800;
    static constexpr int kGridWidth = 400;
    static constexpr int kStripWidth = 160;
    static constexpr int kPageMs = 240;
    static constexpr int kStripMs = 200;

    // Shows the viewer over the window of `context` and completes when it closes. An empty
    // gallery shows nothing.
    static QCoro::Task<> open(QWidget *context, QStringList gallery, int initialIndex = 0,
                              bool startInGrid = true);
    // The same without waiting: the shown viewer (deleted when it closes), or null for an empty
    // gallery.
    static LocationGalleryViewer *showOver(QWidget *context, QStringList gallery,
                                           int initialIndex = 0, bool startInGrid = true);

    // The stored thumbnail size: within kThumbMin … kThumbMax, kThumbDefault when the stored
    // value is missing or not a finite number.
    static double storedThumbSize();

    LocationGalleryViewer(QStringList gallery, int initialIndex, bool startInGrid,
                          QWidget *parent = nullptr);
    ~LocationGalleryViewer() override;

    // The state, for the opener and for tests.
    const QStringList &gallery() const { return gallery_; }
    bool isGrid() const { return grid_; }
    int index() const { return index_; }
    double thumbSize() const { return thumbSize_; }
    QString title() const;
    int columnCount() const;
    QSlider *thumbSlider() const { return slider_; }
    QAbstractButton *previousArrow() const { return prev_; }
    QAbstractButton *nextArrow() const { return next_; }
    QWidget *gridView() const;
    QWidget *photoView() const;
    QAbstractScrollArea *filmstrip() const;

    // The operations behind the controls.
    void setGrid(bool grid);
    void openPhoto(int i);  // the single view on photo i, without animation
    void lapoz(int step);   // pages by `step`, animated
    void setThumbSize(double size);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildTopBar();
    void updateView();
    void onPageChanged(int page);
    void centerStrip();
    void fitToWindow();

    QStringList gallery_;
    bool grid_ = true;
    int index_ = 0;
    double thumbSize_ = kThumbDefault;

    QWidget *topBar_ = nullptr;
    QLabel *title_ = nullptr;
    QWidget *sizeGroup_ = nullptr;
    QSlider *slider_ = nullptr;
    QToolButton *viewButton_ = nullptr;
    QToolButton *closeButton_ = nullptr;
    class GalleryGridView *gridView_ = nullptr;
    class GalleryPhotoView *photoView_ = nullptr;
    class GalleryFilmstrip *strip_ = nullptr;
    QAbstractButton *prev_ = nullptr;
    QAbstractButton *next_ = nullptr;
    QVariantAnimation stripAnim_;
};

// The grid of thumbnails: square cells of at most the thumbnail size, painted only when in view.
class GalleryGridView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit GalleryGridView(const QStringList &gallery, QWidget *parent = nullptr);
    void setThumbSize(double size);
    int columnCount() const;
    // The cell of photo i in viewport coordinates (at its resting size).
    QRectF cellRect(int i) const;
    int hoveredIndex() const { return hover_; }

signals:
    void clicked(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void updateRange();
    int indexAt(const QPointF &pos) const;
    void setHover(int i);
    double cellSize() const;
    void paintCell(QPainter &p, int i, double t, qreal spinnerPhase, bool &loading);
    std::optional<PhotoTilePainter::State> drawRestingCell(QPainter &p, int i, const QRectF &r,
                                                           qreal spinnerPhase);

    const QStringList &gallery_;
    double thumb_ = LocationGalleryViewer::kThumbDefault;
    // The cells at rest as drawn once, by photo index: the picture scaled, cropped to its rounded
    // square and framed; the broken-picture icon; or, while loading, the faint box without its
    // spinner. `pixel` is where the cell starts within the pixmap's first device pixel. Cost in
    // KiB; emptied when the cell size or the pixel ratio changes. `restingKeep_`: whether the
    // paint under way keeps the cells it draws.
    struct RestingCell {
        QPixmap pixmap;
        QPointF pixel;
        PhotoTilePainter::State state = PhotoTilePainter::State::Ready;
    };
    QCache<int, RestingCell> resting_;
    double restingCell_ = 0;
    qreal restingRatio_ = 0;
    bool restingKeep_ = false;
    int hover_ = -1;
    int fading_ = -1;   // the cell shrinking back after the mouse left it
    QVariantAnimation hoverAnim_;
    double hoverT_ = 0, fadeT_ = 0;
    QTimer spinner_;
};

// The pages of the single view, one per photo, each fitted and zoomable between 1 and 6 times.
class GalleryPhotoView : public QWidget {
    Q_OBJECT
public:
    explicit GalleryPhotoView(const QStringList &gallery, QWidget *parent = nullptr);
    int page() const { return page_; }
    double position() const { return pos_; }
    double zoom() const { return zoom_; }
    bool isAnimating() const { return anim_.state() == QAbstractAnimation::Running; }
    void jumpTo(int page);
    void animateTo(int page);
    void setZoom(double zoom, QPointF around = {});

signals:
    void pageChanged(int page);

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setPosition(double pos);
    QRectF fitted(const QImage &img, const QRectF &area) const;
    void clampPan();

    const QStringList &gallery_;
    double pos_ = 0;  // in pages; fractional while paging
    int page_ = 0;
    double zoom_ = 1;
    QPointF pan_;
    QVariantAnimation anim_;
    QPointF pressAt_;
    QPointF lastAt_;
    double pressPos_ = 0;
    bool dragging_ = false;
    QTimer spinner_;
};

// The filmstrip: 76-pixel thumbnails 8 pixels apart, the current one framed.
class GalleryFilmstrip : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kHeight = 84;
    static constexpr int kThumbW = 76;
    static constexpr int kGap = 8;
    static constexpr int kInset = 12;
    explicit GalleryFilmstrip(const QStringList &gallery, QWidget *parent = nullptr);
    void setCurrent(int i);
    int current() const { return current_; }
    QRect thumbRect(int i) const;  // in viewport coordinates

signals:
    void clicked(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void updateRange();
    const QStringList &gallery_;
    int current_ = 0;
    QTimer spinner_;
};
