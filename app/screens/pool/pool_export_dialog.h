#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <optional>

#include "models/location.h"
#include "platform/office/xlsx_sheet.h"
#include "services/pool/pool_export_service.h"
#include "services/pool/pool_export_template.h"

class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;
class KvoSwitch;
class PoolSheetPreview;

// Loads the template, opens the export dialog over `caller`'s window with the locations and
// returns the template on Export; none on the close button, "Mégse", a click outside, or when
// `caller` has gone while the template loaded.
QCoro::Task<std::optional<PoolExportTemplate>> showPoolExportDialog(
    QWidget *caller, QList<Location> locations, bool kijelolt);

// The pool export dialog: the editor of the export template beside a live preview of the
// workbook, built by the same sheet builder as the file. Every change is saved at once.
// Object name "poolExportDialog".
class PoolExportDialog : public QDialog {
    Q_OBJECT
public:
    PoolExportDialog(QList<Location> locations, bool kijelolt, PoolExportTemplate tmpl,
                     QWidget *parent = nullptr);
    ~PoolExportDialog() override;

    // The template as edited; the outcome after the dialog closed (none unless Export).
    const PoolExportTemplate &sablon() const { return tmpl_; }
    const std::optional<PoolExportTemplate> &eredmeny() const { return eredmeny_; }
    // The names of the sheets the file gets, in file order.
    QStringList sheetNames() const;
    int shownSheet() const { return lapIndex_; }
    double zoom() const { return zoom_; }

    // The operations behind the controls (each applies, rebuilds and starts a save).
    bool lapErtek(const QString &kind) const;
    void lapAllit(const QString &kind, bool on);
    void moveLap(int from, int to);
    void oszlopValt(const QString &kind, const QString &key);
    void moveOszlop(const QString &kind, int from, int to);
    void setFejlec(const QString &hex);
    void setCimSor(bool on);
    void setNaptar(bool on);
    // Reads a logo file: refused (with a snack bar, the old logo kept) over 1 MB or when its
    // bytes are neither PNG nor JPEG.
    void logoFromFile(const QString &path);
    void logoTorles();
    void showSheet(int index);
    void zoomAllit(double z);
    QString fajlnev() const;

    // The label and icon text of a sheet kind.
    static QString lapNev(const QString &kind);
    // An eight-digit ARGB text as a colour (transparent when it is not one).
    static QColor szin(const QString &hex);

    void done(int result) override;

private:
    // Applies a change, updates what it touched (the sheet kinds in `touched`; the preview is
    // built again only when the sheet in view is one of them or another sheet comes into view)
    // and starts a save.
    void valt(const std::function<void()> &change, const QStringList &touched);
    void refresh(const QStringList &touched);
    void buildLapok();
    void refreshLapok();
    void buildOszlopok();
    void refreshOszlopok();
    void fillOszlopList(const QString &kind);
    void buildMegjelenes();
    void buildChips();
    void styleChips();
    void buildPreview();
    void placePreview();
    std::optional<QImage> logoImage();
    QLabel *cimke(const QString &text);
    void logoValaszt();
    void resetPan();

    PoolExportService service_;
    PoolExportTemplate tmpl_;
    int lapIndex_ = 0;
    double zoom_ = 1.0;
    QList<Location> locations_;
    PoolPreviewBasis basis_;
    QList<PoolPreviewRef> plan_;
    std::optional<PoolPreviewRef> shownRef_;
    bool kijelolt_ = false;
    bool hasCoords_ = false;
    std::optional<PoolExportTemplate> eredmeny_;
    bool building_ = false;
    QString logoKey_;
    QImage logoImage_;

    QListWidget *lapok_ = nullptr;
    QVBoxLayout *oszlopokBox_ = nullptr;
    QWidget *oszlopokHost_ = nullptr;
    // Per sheet kind: its caption, column list (and the calendar switch) in one section.
    QHash<QString, QWidget *> oszlopSections_;
    QHash<QString, QListWidget *> oszlopLists_;
    KvoSwitch *naptarSwitch_ = nullptr;
    QList<QPushButton *> chipButtons_;
    KvoSwitch *cimSorSwitch_ = nullptr;
    QPushButton *logoButton_ = nullptr;
    QPushButton *logoRemove_ = nullptr;
    QLabel *logoThumb_ = nullptr;
    QList<QPushButton *> swatches_;
    QWidget *chips_ = nullptr;
    QHBoxLayout *chipsBox_ = nullptr;
    QLabel *hint_ = nullptr;
    QScrollArea *area_ = nullptr;
    PoolSheetPreview *preview_ = nullptr;
    QPushButton *zoomLabel_ = nullptr;
    QPushButton *exportButton_ = nullptr;
    QLabel *footer_ = nullptr;
};

// Pictures of the preview from the network: http and https only, a time-out and a size cap,
// kept in memory. `ready` tells when a picture arrived (or failed: null image).
class PoolPreviewImages : public QObject {
    Q_OBJECT
public:
    static PoolPreviewImages &instance();
    // The picture when loaded; null while it loads or when it failed (failed() then says so).
    QImage image(const QString &url);
    bool failed(const QString &url) const;

signals:
    void ready(const QString &url);

private:
    PoolPreviewImages() = default;
    QHash<QString, QImage> images_;
    QSet<QString> failed_;
    QSet<QString> loading_;
};

// The preview of one sheet: its first 60 rows as boxes, as the workbook lays them out.
class PoolSheetPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxRows = 60;
    explicit PoolSheetPreview(QWidget *parent = nullptr);
    // `mapUrl`: the map picture at the preview's 640 × 400 (the sheet's own asks for the file's size).
    // `totalRows`: the rows of the whole sheet when `sheet` holds only its first ones.
    void setSheet(XlsxSheet sheet, std::optional<QImage> logo, double zoom,
                  std::optional<QString> mapUrl = std::nullopt, qsizetype totalRows = -1);
    // The zoom alone: the boxes stay as they are laid out.
    void setZoom(double zoom);
    // The faint line under the rows ("+N további sor"), empty when every row is shown.
    QString moreText() const;
    // The rectangle (unzoomed) and cell of each drawn box, row by row.
    struct Box {
        QRectF rect;
        std::optional<XlsxCell> cell;
    };
    const QList<Box> &boxes() const { return boxes_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void layoutBoxes();
    XlsxSheet sheet_;
    std::optional<QImage> logo_;
    std::optional<QString> mapUrl_;
    double zoom_ = 1;
    qsizetype totalRows_ = -1;
    QList<Box> boxes_;
    QList<QRectF> mapRects_;
    QList<QString> mapUrls_;
    QRectF logoRect_;
    QSizeF content_;
};
