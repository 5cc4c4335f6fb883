#include "screens/recce/pdf_preview_dialog.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMutex>
#include <QPaintEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyleOption>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent>
#include <memory>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "platform/files/whole_file.h"
#include "screens/locations/picker_texts.h"
#include "screens/recce/recce_settings_screen.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_loader.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

using PickerTexts::pick;

namespace {

constexpr KvoGlyph kPdfGlyph = static_cast<KvoGlyph>(0xF226);
constexpr KvoGlyph kPrinterGlyph = static_cast<KvoGlyph>(0xF42A);
constexpr KvoGlyph kZoomOutGlyph = static_cast<KvoGlyph>(0xF34A);
constexpr KvoGlyph kZoomInGlyph = static_cast<KvoGlyph>(0xF34B);

// The turning arc shown in place of the save button's icon while a save runs.
class SaveRing : public QWidget {
public:
    explicit SaveRing(QWidget *parent) : QWidget(parent) {
        setFixedSize(16, 16);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        anim_ = new QVariantAnimation(this);
        anim_->setStartValue(0.0);
        anim_->setEndValue(360.0);
        anim_->setDuration(900);
        anim_->setLoopCount(-1);
        connect(anim_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    void showEvent(QShowEvent *) override { anim_->start(); }
    void hideEvent(QHideEvent *) override { anim_->stop(); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor::fromRgba(Kvo::deepTeal), 2.0);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2),
                  int(-anim_->currentValue().toDouble() * 16), 270 * 16);
    }

private:
    QVariantAnimation *anim_;
};

QToolButton *toolButton(KvoGlyph glyph, const QString &tip, const QString &name, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setIcon(KvoIcons::icon(glyph, QColor::fromRgba(Kvo::t(parent).muted), 22));
    b->setIconSize(QSize(22, 22));
    b->setAutoRaise(true);
    return b;
}

// The column the pages stand in. It draws each page's drop shadow under the page itself, from
// one picture per page size made once by a drop shadow effect over a plain page; an effect on
// each page instead blurred the page's outline again on every paint of it.
class PagesCanvas : public QWidget {
public:
    explicit PagesCanvas(QWidget *parent) : QWidget(parent) {}

    // Adds a page to those that get a shadow.
    void addPage(QWidget *page) {
        pages_ << page;
        page->installEventFilter(this);
        update();
    }

    // The shadow of a page of `size` (the page itself white in it), and where it stands from the
    // page's top left corner, made as QGraphicsDropShadowEffect draws it.
    static QImage shadowFor(QSize size, qreal ratio, QPoint *origin) {
        QGraphicsScene scene;
        QGraphicsRectItem *page = scene.addRect(QRectF(QPointF(), size), Qt::NoPen, Qt::white);
        auto *shadow = new QGraphicsDropShadowEffect;
        shadow->setBlurRadius(kBlur);
        shadow->setOffset(0, 2);
        shadow->setColor(QColor(0, 0, 0, 70));
        page->setGraphicsEffect(shadow);
        const QRect around = shadow->boundingRectFor(page->rect()).toAlignedRect();
        QImage out((QSizeF(around.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        out.setDevicePixelRatio(ratio);
        out.fill(Qt::transparent);
        QPainter p(&out);
        scene.render(&p, QRectF(QPointF(), around.size()), around);
        p.end();
        *origin = around.topLeft();
        return out;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // A page that moves or changes size takes its shadow along; the old one goes.
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
            event->type() == QEvent::Show || event->type() == QEvent::Hide)
            update();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *event) override {
        QPainter p(this);
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
        const qreal ratio = devicePixelRatioF();
        for (const QPointer<QWidget> &page : std::as_const(pages_)) {
            if (!page || page->isHidden()) continue;
            const QRect geometry = page->geometry();
            if (!event->rect().intersects(geometry.adjusted(-2 * kBlur, -2 * kBlur, 2 * kBlur, 2 * kBlur)))
                continue;
            const Shadow &shadow = shadowOf(geometry.size(), ratio);
            p.drawImage(geometry.topLeft() + shadow.origin, shadow.picture);
        }
    }

private:
    static constexpr int kBlur = 8;
    struct Shadow {
        QSize size;
        qreal ratio = 0;
        QImage picture;
        QPoint origin;
    };

    const Shadow &shadowOf(QSize size, qreal ratio) {
        for (const Shadow &s : std::as_const(shadows_))
            if (s.size == size && s.ratio == ratio) return s;
        // A few sizes at most are in use at a time (the pages of one zoom; pages of other sizes).
        if (shadows_.size() >= 8) shadows_.removeFirst();
        Shadow made{size, ratio, {}, {}};
        made.picture = shadowFor(size, ratio, &made.origin);
        shadows_ << made;
        return shadows_.last();
    }

    QList<QPointer<QWidget>> pages_;
    QList<Shadow> shadows_;
};

// The test hook run before each page is drawn.
std::function<void(int)> &beforeDrawingPage() {
    static std::function<void(int)> hook;
    return hook;
}

std::unique_ptr<QPdfDocument> openDocument(const QByteArray &pdf, QBuffer &buffer,
                                           QByteArray &copy) {
    copy = pdf;
    buffer.setBuffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    auto doc = std::make_unique<QPdfDocument>();
    doc->load(&buffer);
    return doc;
}

// A drawn page (transparent where the page has nothing) laid on white paper, in place, in one
// pass over its pixels: each channel, premultiplied by its alpha as a painter would, gets the
// white its coverage leaves showing, 255 less the alpha (no premultiplied channel exceeds its
// alpha, so nothing carries into the next). Painting the page onto a white picture instead cost
// about as much as drawing the page.
QImage onWhitePaper(QImage drawn) {
    const bool premultiplied = drawn.format() == QImage::Format_ARGB32_Premultiplied;
    if (!premultiplied && drawn.format() != QImage::Format_ARGB32)
        drawn.convertTo(QImage::Format_ARGB32_Premultiplied);
    const bool straight = drawn.format() == QImage::Format_ARGB32;
    const int width = drawn.width();
    for (int y = 0; y < drawn.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(drawn.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb px = straight ? qPremultiply(line[x]) : line[x];
            line[x] = (px + (255u - qAlpha(px)) * 0x010101u) | 0xFF000000u;
        }
    }
    drawn.reinterpretAsFormat(QImage::Format_RGB32);
    return drawn;
}

}  // namespace

PdfPreviewDialog::PdfPreviewDialog(QByteArray pdfBytes, QString exportName, SaveAction onSave,
                                   QWidget *snackWindow, QWidget *parent)
    : QDialog(parent),
      pdf_(std::move(pdfBytes)),
      exportName_(std::move(exportName)),
      onSave_(std::move(onSave)),
      snackWindow_(snackWindow) {
    setObjectName(QStringLiteral("pdfPreviewDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    hu_ = PickerTexts::hungarianAt(parent ? parent : snackWindow);
    const QString fileName = exportName_ + QStringLiteral(".pdf");
    setWindowTitle(fileName);
    resize(720, 820);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Title line.
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(16, 10, 8, 4);
    titleRow->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setPixmap(KvoIcons::pixmap(kPdfGlyph, QColor(0xC62828), 22));
    icon->setFixedSize(22, 22);
    titleRow->addWidget(icon);
    auto *title = new QLabel(this);
    title->setObjectName(QStringLiteral("previewTitle"));
    title->setFont(KvoFonts::font(KvoFonts::body(), 14, 600));
    title->setMinimumWidth(40);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setText(title->fontMetrics().elidedText(fileName, Qt::ElideRight, 600));
    title->setToolTip(fileName);
    titleRow->addWidget(title, 1);
    auto *closeButton = toolButton(KvoGlyph::close, pick(hu_, "Bezárás", "Close"),
                                   QStringLiteral("closeButton"), this);
    connect(closeButton, &QToolButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(closeButton);
    root->addLayout(titleRow);

    // Toolbar.
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 4, 12, 8);
    bar->setSpacing(8);
    save_ = new QPushButton(pick(hu_, "Mentés", "Save"), this);
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setProperty(kvoButtonProperty, KvoButton::filled);
    save_->setAutoDefault(false);
    save_->setIcon(KvoIcons::icon(KvoGlyph::download, QColor::fromRgba(Kvo::deepTeal), 18));
    saveRing_ = new SaveRing(save_);
    saveRing_->setObjectName(QStringLiteral("saveProgress"));
    saveRing_->move(12, 10);
    saveRing_->hide();
    connect(save_, &QPushButton::clicked, this,
            [this] { runReported(doSave(), QStringLiteral("recce pdf save")); });
    bar->addWidget(save_);
    auto *printButton = new QPushButton(kestrova::tr(QStringLiteral("Nyomtatás")), this);
    printButton->setObjectName(QStringLiteral("printButton"));
    printButton->setProperty(kvoButtonProperty, KvoButton::outlined);
    printButton->setAutoDefault(false);
    printButton->setIcon(
        KvoIcons::icon(kPrinterGlyph, QColor::fromRgba(Kvo::t(this).text2), 18));
    connect(printButton, &QPushButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("recce pdf print"), [this] { return print(); }); });
    bar->addWidget(printButton);
    auto *shareButton = toolButton(KvoGlyph::share, kestrova::tr(QStringLiteral("Megosztás")),
                                   QStringLiteral("shareButton"), this);
    connect(shareButton, &QToolButton::clicked, this, [this] {
        try {
            share();
        } catch (...) {
            ErrorReporter::instance().reportEscaped(std::current_exception(),
                                                    QStringLiteral("recce pdf share"));
        }
    });
    bar->addWidget(shareButton);
    bar->addStretch(1);
    zoomOut_ = toolButton(kZoomOutGlyph, kestrova::tr(QStringLiteral("Kicsinyítés")),
                          QStringLiteral("zoomOutButton"), this);
    connect(zoomOut_, &QToolButton::clicked, this, [this] { zoom(-kZoomStep); });
    bar->addWidget(zoomOut_);
    zoomText_ = new QLabel(this);
    zoomText_->setObjectName(QStringLiteral("zoomText"));
    zoomText_->setFixedWidth(46);
    zoomText_->setAlignment(Qt::AlignCenter);
    zoomText_->setFont(KvoFonts::font(KvoFonts::body(), 12, 600));
    bar->addWidget(zoomText_);
    zoomIn_ = toolButton(kZoomInGlyph, kestrova::tr(QStringLiteral("Nagyítás")),
                         QStringLiteral("zoomInButton"), this);
    connect(zoomIn_, &QToolButton::clicked, this, [this] { zoom(kZoomStep); });
    bar->addWidget(zoomIn_);
    root->addLayout(bar);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background-color: %1; border: none;")
                               .arg(QColor::fromRgba(Kvo::t(this).hairline).name(QColor::HexArgb)));
    root->addWidget(divider);

    // The page area: the loader, the failure text, or the pages.
    const QString ground = Kvo::isDarkAt(this) ? QStringLiteral("#0A4040") : QStringLiteral("#F4F0E5");
    area_ = new QStackedWidget(this);
    area_->setObjectName(QStringLiteral("pageArea"));
    area_->setStyleSheet(QStringLiteral("QStackedWidget#pageArea, QWidget#pagesCanvas, "
                                        "QWidget#loaderPage, QWidget#failedPage { background: %1; }")
                             .arg(ground));
    auto *loaderPage = new QWidget(area_);
    loaderPage->setObjectName(QStringLiteral("loaderPage"));
    auto *ll = new QVBoxLayout(loaderPage);
    ll->addStretch(1);
    ll->addWidget(new KvoLoader(loaderPage, 82), 0, Qt::AlignCenter);
    ll->addStretch(1);
    area_->addWidget(loaderPage);
    auto *failedPage = new QWidget(area_);
    failedPage->setObjectName(QStringLiteral("failedPage"));
    auto *fl = new QVBoxLayout(failedPage);
    auto *failed = new QLabel(pick(hu_, "Mentés sikertelen: render", "Save failed: render"),
                              failedPage);
    failed->setObjectName(QStringLiteral("renderFailed"));
    failed->setAlignment(Qt::AlignCenter);
    fl->addWidget(failed);
    area_->addWidget(failedPage);
    auto *scroll = new QScrollArea(area_);
    scroll->setObjectName(QStringLiteral("pagesScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    canvas_ = new PagesCanvas(scroll);
    QWidget *canvas = canvas_;
    canvas->setObjectName(QStringLiteral("pagesCanvas"));
    pageColumn_ = new QVBoxLayout(canvas);
    pageColumn_->setContentsMargins(16, 16, 16, 16);
    pageColumn_->setSpacing(16);
    scroll->setWidget(canvas);
    area_->addWidget(scroll);
    root->addWidget(area_, 1);

    pageColumn_->addStretch(1);
    refreshZoom();
    refreshSave();
    startDrawing();
}

PdfPreviewDialog::~PdfPreviewDialog() {
    // The worker stops before its next page; what it holds is its own copy.
    drawing_.cancel();
}

void PdfPreviewDialog::setBeforeDrawingPage(std::function<void(int)> hook) {
    beforeDrawingPage() = std::move(hook);
}

void PdfPreviewDialog::drawPages(QPromise<QImage> &promise, const QByteArray &pdf, int dpi,
                                 int width) {
    // The PDF library is driven by one render at a time (the settings screen draws too); the lock
    // is taken per page, so a cancelled preview gives the library back after the page it is on.
    QMutex &lock = RecceSettingsScreenState::pdfRenderLock();
    QByteArray copy;
    QBuffer buffer;
    std::unique_ptr<QPdfDocument> doc;
    int pages = 0;
    {
        QMutexLocker held(&lock);
        doc = openDocument(pdf, buffer, copy);
        if (doc->status() == QPdfDocument::Status::Ready) pages = doc->pageCount();
    }
    for (int i = 0; i < pages && !promise.isCanceled(); ++i) {
        if (const auto &hook = beforeDrawingPage()) hook(i);
        QImage paper;
        {
            QMutexLocker held(&lock);
            const QSizeF pt = doc->pagePointSize(i);
            paper = doc->render(i, (pt * dpi / 72.0).toSize());
        }
        paper = onWhitePaper(std::move(paper));
        // Only the shown picture is kept: the page at full size is let go before the next one is
        // drawn, so each page is drawn into the memory the last one used. Keeping every page at
        // full size took new memory for each (8.7 MB at A4), and its first touch cost more than
        // the drawing.
        if (width > 0 && width != paper.width())
            paper = paper.scaledToWidth(width, Qt::SmoothTransformation);
        promise.addResult(std::move(paper), i);
    }
    QMutexLocker held(&lock);
    doc.reset();
}

bool PdfPreviewDialog::printTo(const QByteArray &pdf, QPrinter &printer) {
    QByteArray copy;
    QBuffer buffer;
    const auto doc = openDocument(pdf, buffer, copy);
    if (doc->status() != QPdfDocument::Status::Ready || doc->pageCount() == 0) return false;
    printer.setDocName(printer.docName());
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    const int dpi = printer.resolution();
    for (int i = 0; i < doc->pageCount(); ++i) {
        if (i > 0 && !printer.newPage()) return false;
        const QRect target = painter.viewport();
        const QSizeF pt = doc->pagePointSize(i);
        QSize size = (pt * dpi / 72.0).toSize();
        size = size.scaled(target.size(), Qt::KeepAspectRatio);
        const QImage paper = onWhitePaper(doc->render(i, size));
        painter.setViewport(target);
        painter.setWindow(target);
        painter.drawImage(QPoint(target.x() + (target.width() - paper.width()) / 2, target.y()),
                          paper);
    }
    return painter.end();
}

QString PdfPreviewDialog::outcomeText(const PdfSaveOutcome &outcome, bool hu) {
    QStringList parts;
    if (outcome.path)
        parts << (hu ? QStringLiteral("Mentés: ") : QStringLiteral("Save: ")) + *outcome.path;
    if (outcome.localCopyFailed)
        parts << pick(hu, "a helyi mentés sikertelen", "the local copy could not be saved");
    if (outcome.projectCopyFailed)
        parts << pick(hu, "a projekt-másolat feltöltése sikertelen",
                      "the project copy could not be uploaded");
    if (outcome.callsAdded)
        parts << pick(hu, "a kontakt-hívások felkerültek a Todo-ra",
                      "contact calls added to your Todo list");
    if (parts.isEmpty()) return pick(hu, "Mentve ✓", "Saved ✓");
    return parts.join(QStringLiteral(" · "));
}

void PdfPreviewDialog::startDrawing() {
    // A drawing still running (at the zoom before) stops after the page it is on; its pages
    // are no longer wanted.
    drawing_.cancel();
    if (watcher_) {
        watcher_->disconnect(this);
        watcher_->deleteLater();
    }
    drawnRatio_ = devicePixelRatioF();
    drawnWidth_ = qRound(kPageWidth * zoomLevel_);
    received_ = 0;
    watcher_ = new QFutureWatcher<QImage>(this);
    connect(watcher_, &QFutureWatcher<QImage>::resultsReadyAt, this, [this] { showDrawnPages(); });
    connect(watcher_, &QFutureWatcher<QImage>::finished, this, [this] { finishPages(); });
    drawing_ = QtConcurrent::run(&PdfPreviewDialog::drawPages, pdf_, int(kDpi),
                                 qRound(drawnWidth_ * drawnRatio_));
    watcher_->setFuture(drawing_);
}

void PdfPreviewDialog::showDrawnPages() {
    // Pages arrive in order; a page not shown yet is put under the ones before it, above the
    // closing stretch; a page drawn again for a new zoom replaces its picture.
    while (received_ < drawing_.resultCount()) {
        const int index = received_++;
        QPixmap shown = QPixmap::fromImage(drawing_.resultAt(index));
        shown.setDevicePixelRatio(drawnRatio_);
        const bool added = index == pageLabels_.size();
        if (added) {
            auto *label = new QLabel(area_);
            label->setObjectName(QStringLiteral("pagePicture"));
            pageColumn_->insertWidget(index, label, 0, Qt::AlignHCenter);
            static_cast<PagesCanvas *>(canvas_)->addPage(label);
            pageLabels_ << label;
        }
        QLabel *label = pageLabels_[index];
        label->setScaledContents(false);
        label->setPixmap(shown);
        label->setFixedSize(drawnWidth_, qRound(shown.height() / drawnRatio_));
        if (index == 0) area_->setCurrentIndex(2);
        if (added) emit pageShown(index);
    }
}

void PdfPreviewDialog::finishPages() {
    showDrawnPages();
    pagesReady_ = true;
    if (pageLabels_.isEmpty()) area_->setCurrentIndex(1);
    emit pagesFinished();
}

void PdfPreviewDialog::zoom(double step) {
    const double before = zoomLevel_;
    zoomLevel_ = std::clamp(zoomLevel_ + step, kMinZoom, kMaxZoom);
    refreshZoom();
    if (zoomLevel_ == before) return;
    // The pages take the new size at once, their pictures stretched until each is drawn again
    // at that size (a picture at the size it is shown is all that is kept of a page).
    const int width = qRound(kPageWidth * zoomLevel_);
    for (QLabel *label : std::as_const(pageLabels_)) {
        const QPixmap shown = label->pixmap();
        if (shown.isNull()) continue;
        label->setScaledContents(true);
        label->setFixedSize(width, qRound(qreal(width) * shown.height() / shown.width()));
    }
    startDrawing();
}

void PdfPreviewDialog::refreshZoom() {
    zoomText_->setText(QStringLiteral("%1%").arg(qRound(zoomLevel_ * 100)));
    zoomOut_->setEnabled(zoomLevel_ > kMinZoom);
    zoomIn_->setEnabled(zoomLevel_ < kMaxZoom);
}

void PdfPreviewDialog::refreshSave() {
    save_->setEnabled(!saving_);
    save_->setIcon(saving_ ? QIcon() : KvoIcons::icon(KvoGlyph::download, QColor::fromRgba(Kvo::deepTeal), 18));
    // The ring stands where the icon was; the button keeps room for it.
    save_->setIconSize(QSize(18, 18));
    saveRing_->setVisible(saving_);
}

QCoro::Task<> PdfPreviewDialog::doSave() {
    QPointer<PdfPreviewDialog> self(this);
    QPointer<QWidget> snackWindow = snackWindow_;
    const bool hu = hu_;
    SaveAction action = onSave_;
    saving_ = true;
    refreshSave();
    QString text;
    try {
        QCoro::Task<PdfSaveOutcome> run = action();
        const PdfSaveOutcome outcome = co_await std::move(run);
        text = outcomeText(outcome, hu);
    } catch (const std::exception &e) {
        text = (hu ? QStringLiteral("Mentés sikertelen: ") : QStringLiteral("Save failed: ")) +
               QString::fromUtf8(e.what());
    }
    if (self && self->isVisible()) {
        self->saving_ = false;
        self->refreshSave();
        showSnackBar(self, text);
    } else if (snackWindow) {
        showSnackBar(snackWindow->window(), text);
    }
}

QCoro::Task<> PdfPreviewDialog::print() {
    QPointer<PdfPreviewDialog> self(this);
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(exportName_ + QStringLiteral(".pdf"));
    auto *dialog = new QPrintDialog(printer.get(), this);
    dialog->setObjectName(QStringLiteral("printDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted) co_return;
    printTo(self->pdf_, *printer);
}

QString PdfPreviewDialog::share() {
    QDir dir(AppPaths::tempDir());
    dir.mkpath(QStringLiteral("share"));
    const QString path = dir.filePath(QStringLiteral("share/") + exportName_ + QStringLiteral(".pdf"));
    const whole_file::Result written = whole_file::write(path, pdf_);
    if (!written.written) throw std::runtime_error(QStringLiteral("%1: %2").arg(path, written.reason).toStdString());
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return path;
}
