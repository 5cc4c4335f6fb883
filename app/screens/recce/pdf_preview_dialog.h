#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDialog>
#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QPrinter;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// What a save of the preview did: the path of the local file (none when none was written),
// whether the copy in project storage failed, and whether the call to-dos were written.
struct PdfSaveOutcome {
    std::optional<QString> path;
    bool projectCopyFailed = false;
    bool callsAdded = false;
    // No local file was written (no Downloads folder, or the disk refused it).
    bool localCopyFailed = false;
};

// The preview of a finished recce plan PDF (720 × 820): the pages as pictures at a zoom of 50 to
// 300 %, and save, print and share. The pages are drawn once, off the interface thread, when the
// dialog opens, one after the other; each shows as soon as it is drawn, so the first page does not
// wait for the rest. Of each page only its picture at the size it is shown is kept (nothing is
// encoded); a zoom draws the pages again at their new size. A save runs
// the given action and reports what it did in a snack bar over the dialog, or over `snackWindow`
// once the dialog is gone; the dialog stays open after it.
class PdfPreviewDialog : public QDialog {
    Q_OBJECT
public:
    using SaveAction = std::function<QCoro::Task<PdfSaveOutcome>()>;

    static constexpr int kDpi = 150;
    static constexpr double kMinZoom = 0.5;
    static constexpr double kMaxZoom = 3.0;
    static constexpr double kZoomStep = 0.25;
    static constexpr int kPageWidth = 560;

    PdfPreviewDialog(QByteArray pdfBytes, QString exportName, SaveAction onSave,
                     QWidget *snackWindow, QWidget *parent = nullptr);
    ~PdfPreviewDialog() override;

    // Draws the pages of the document at `dpi` on white paper, in page order, each smoothly
    // scaled to `width` pixels wide when `width` is above 0, and reports each to `promise` as soon
    // as it is drawn; stops early when the promise is cancelled. Reports nothing when the document
    // cannot be read or has no pages. Thread-safe: the dialog runs it on a worker.
    static void drawPages(QPromise<QImage> &promise, const QByteArray &pdf, int dpi = kDpi,
                          int width = 0);
    // Called on the drawing thread with a page's index before that page is drawn (none when
    // unset); lets a test hold the drawing between pages.
    static void setBeforeDrawingPage(std::function<void(int)> hook);
    // Draws every page of the document onto the printer, each fitted into the printer's page at
    // the printer's resolution. False when the document cannot be read or the printer refuses.
    static bool printTo(const QByteArray &pdf, QPrinter &printer);
    // The snack bar text of a save's outcome.
    static QString outcomeText(const PdfSaveOutcome &outcome, bool hu);

    // The zoom changed by `step`, kept within 50 and 300 %: the pages take the new size at once
    // and are drawn again at it.
    void zoom(double step);
    double zoomLevel() const { return zoomLevel_; }
    // Runs the save action and shows what it did.
    QCoro::Task<> doSave();
    // The platform's print dialog, then the pages drawn onto the chosen printer.
    QCoro::Task<> print();
    // Writes "<exportName>.pdf" to a temporary folder and opens it with the system's handler
    // (the desktop has no share sheet). Returns the written path.
    QString share();

    bool saving() const { return saving_; }
    // Whether every page has been drawn (or the pages were found to be missing).
    bool pagesReady() const { return pagesReady_; }
    // The pages shown so far.
    int pageCount() const { return int(pageLabels_.size()); }

signals:
    // A drawn page has been put into the page column (`index` counts from 0).
    void pageShown(int index);
    // Every page is drawn and shown, or the document turned out to have none.
    void pagesFinished();

private:
    void startDrawing();
    void showDrawnPages();
    void finishPages();
    void refreshZoom();
    void refreshSave();
    bool hungarian() const { return hu_; }

    QByteArray pdf_;
    QString exportName_;
    SaveAction onSave_;
    QPointer<QWidget> snackWindow_;
    bool hu_ = true;
    double zoomLevel_ = 1.0;
    bool saving_ = false;
    bool pagesReady_ = false;
    // The drawing of the pages at the current zoom, and how many of its pages are shown.
    QFuture<QImage> drawing_;
    QPointer<QFutureWatcher<QImage>> watcher_;
    int received_ = 0;
    // The width the drawing's pages are shown at and the pixel ratio they were drawn for.
    int drawnWidth_ = kPageWidth;
    qreal drawnRatio_ = 1.0;
    QList<QLabel *> pageLabels_;

    QPushButton *save_ = nullptr;
    QWidget *saveRing_ = nullptr;
    QToolButton *zoomOut_ = nullptr;
    QToolButton *zoomIn_ = nullptr;
    QLabel *zoomText_ = nullptr;
    QStackedWidget *area_ = nullptr;
    QVBoxLayout *pageColumn_ = nullptr;
    QWidget *canvas_ = nullptr;
};
