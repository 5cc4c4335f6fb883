#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QVariantAnimation>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "models/location.h"
#include "theme/kvo_icons.h"
#include "screens/locations/location_annex_section.h"

class ContractStageRows;
class AddressMapButton;
class LocationFolderPicker;
class LocationPhotos;
class StockPublishButton;
class LocationRateCard;
class LocationScheduleSection;
class LocationSetChip;
class ContractStatusLine;
class DetailPicture;
class DetailThumb;
class LocationAnnexService;
class NetPicture;
class LocationService;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// Everything about one location in one modal, scrolling column: photos with a thumbnail strip,
// the title with its status, the sets, the details (address, contact, scenes, notes) as a view or
// an edit form, the contract stages, the annex places, the folder, the shooting days with the
// availability, and the rate card. Each change is written at once; after a change of the
// location itself `onChanged` tells the opener to reload. The dialog returns no result.
//
//     LocationDetailDialog::showFor(this, location, folders, [this] { toltes(); });
class LocationDetailDialog : public QDialog {
    Q_OBJECT
public:
    // The backends the dialog talks to; empty members are made on the program's client.
    struct Services {
        std::shared_ptr<LocationService> locations;
        std::shared_ptr<LocationAnnexService> annexes;
    };

    // Overrides of what the photo controls do (for tests); unset ones go to the dialog's
    // photo controller, the stock button and the map button.
    struct Hooks {
        std::function<void(LocationDetailDialog *, const QString &url, bool grid)> openGallery;
        std::function<void(LocationDetailDialog *)> manageGallery;
        std::function<void(LocationDetailDialog *, const QStringList &urls)> deleteImages;
        std::function<void(LocationDetailDialog *)> publish;
        std::function<void(LocationDetailDialog *)> pickFromMap;
        std::function<void(LocationDetailDialog *)> uploadFromDesktop;
        std::function<void(LocationDetailDialog *)> importDropbox;
    };
    static Hooks &hooks();

    LocationDetailDialog(Location location, QJsonArray folders, std::function<void()> onChanged,
                         bool jumpToContract = false, QWidget *parent = nullptr,
                         Services services = {});
    ~LocationDetailDialog() override;

    // Opens the dialog over `context` without waiting for it; it deletes itself when closed.
    static LocationDetailDialog *showFor(QWidget *context, const Location &location,
                                         const QJsonArray &folders,
                                         std::function<void()> onChanged,
                                         bool jumpToContract = false, Services services = {});

    // ---- Operations

    void startEditing();
    void cancelEditing();
    QCoro::Task<> saveDetails();
    // Puts the shown photo's URL on the clipboard.
    void copyImageLink();
    // Makes the photo at `url` the large one.
    void selectPhoto(const QString &url);
    void openGallery(const QString &url, bool grid = true);
    // Replaces the photo list (the photo operations call it); the shown photo stays when it is
    // still listed, else the first one shows.
    void setGallery(QStringList urls);
    // Whether the form holds anything that differs from the saved details.
    bool hasUnsavedEdits() const;

    // ---- Header, folder and contract operations

    QCoro::Task<> renameLocation();
    QCoro::Task<> editJelleg();
    QCoro::Task<> addSet();
    // Appends a name (trimmed; nothing when blank or already there) and stores the sets.
    QCoro::Task<> addSetNamed(QString name);
    QCoro::Task<> removeSet(QString name);
    // Moves `dragged` right before `target` and stores the list.
    QCoro::Task<> dropSet(QString dragged, QString target);
    QCoro::Task<> saveSets();
    QCoro::Task<> deleteLocation();
    QCoro::Task<> setFolder(std::optional<QString> folderId);
    QCoro::Task<std::optional<QString>> createFolder();
    QCoro::Task<> openContractFolder();
    // Scrolls to the contract section and flashes it, 120 ms after the first frame.
    void szerzodesreUgrik();

    // Asks about unsaved edits before closing.
    void reject() override;
    void done(int code) override;
    // Not closed yet: results of writes and loads are applied only then.
    bool stillOpen() const { return !closed_; }

    // ---- State, for the sections and tests

    const Location &location() const { return loc; }
    const QStringList &galleryUrls() const { return gallery; }
    const std::optional<QString> &coverUrl() const { return cover; }
    const QStringList &setNames() const { return sets; }
    const QStringList &allSetNameList() const { return allSetNames; }
    const std::optional<QString> &title() const { return displayNev; }
    bool isEditing() const { return editing; }
    bool isSaving() const { return saving; }
    bool mayPublish() const;
    LocationPhotos *photos() const { return photos_; }
    StockPublishButton *stockButton() const { return stock_; }
    AddressMapButton *addressMapButton() const { return mapButton_; }
    const QJsonObject &contractMap() const { return contractStatus; }
    std::shared_ptr<LocationService> service() const { return svc; }
    const std::optional<QString> &folder() const { return folderId; }
    bool isContractHighlighted() const { return contractHighlight; }
    int contractFlashes() const { return contractFlashes_; }
    QList<LocationSetChip *> setChips() const;
    LocationFolderPicker *folderPicker() const { return folderPicker_; }
    LocationRateCard *rateCard() const { return rateCard_; }
    LocationScheduleSection *scheduleSection() const { return schedule_; }
    QWidget *jellegRow() const { return jellegRow_; }

    QLineEdit *cimField() const { return cimCtrl; }
    QLineEdit *nevField() const { return nevCtrl; }
    QLineEdit *kontaktField() const { return kontaktCtrl; }
    QPlainTextEdit *jelenetekField() const { return jelenetekCtrl; }
    QPlainTextEdit *leirasField() const { return leirasCtrl; }
    QLineEdit *dropboxField() const { return dropboxCtrl; }
    void setCoordinates(std::optional<double> lat, std::optional<double> lng);
    std::optional<double> latitude() const { return lat; }
    std::optional<double> longitude() const { return lng; }

    DetailPicture *picture() const { return picture_; }
    QWidget *photoArea() const { return photoArea_; }
    QWidget *thumbStrip() const { return thumbStrip_; }
    QList<DetailThumb *> thumbs() const { return thumbs_; }
    QLabel *galleryLabel() const { return galleryLabel_; }
    QLabel *titleLabel() const { return titleLabel_; }
    QWidget *statusPill() const { return statusPill_; }
    QLabel *statusPillLabel() const { return statusPillLabel_; }
    QWidget *detailsBox() const { return detailsBox_; }
    QWidget *contractSection() const { return contractBox_; }
    ContractStageRows *stageRows() const { return stageRows_; }
    ContractStatusLine *statusLine() const { return statusLine_; }
    QScrollArea *scroller() const { return scroll_; }
    QPushButton *copyLinkButton() const { return copyLink_; }
    QPushButton *bottomSaveButton() const { return bottomSave_; }
    QPushButton *bottomCancelButton() const { return bottomCancel_; }
    QToolButton *editButton() const { return editBtn_; }

    // The parts of the dialog's column, in order, for the sections that fill them.
    QVBoxLayout *panelColumn() const { return panel_; }

    // A section card: a title row (icon, title, optional trailing control) above the content.
    QFrame *section(const QString &title, KvoGlyph icon, QWidget *content,
                    QWidget *trailing = nullptr);

signals:
    // The details view or form was built again (after an edit start, cancel or save).
    void detailsRebuilt();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool hu() const;
    void build();
    void buildPhotoArea(QVBoxLayout *column);
    void buildThumbStrip(QVBoxLayout *column);
    void buildPanel(QVBoxLayout *column);
    void buildBottomBar();
    void refreshPhotos();
    void refreshTitle();
    void refreshSets();
    void refreshDetails();
    void refreshEditState();
    QWidget *viewDetails();
    QWidget *infoRow(KvoGlyph icon, const QString &text, bool selectable = false);
    QWidget *editDetails();
    void fitToWindow();
    QCoro::Task<> loadStart();
    QCoro::Task<> onContractChanged(QJsonObject *map);
    QCoro::Task<> askBeforeClose();
    QCoro::Task<> writeContract();
    QCoro::Task<> writeSets();
    // A small dialog with one text field; the trimmed text, or none when cancelled.
    QCoro::Task<std::optional<QString>> askText(QString objectName, QString title, QString label,
                                                QString initial, QString okText);
    void setHighlight(bool on);
    // Takes the controller's photo list and shown photo.
    void applyPhotos();

    // The opener's arguments.
    QJsonArray folders;
    std::function<void()> onChanged;
    bool jumpToContract = false;

    // State.
    std::shared_ptr<LocationService> svc;
    std::shared_ptr<LocationAnnexService> annexSvc;
    LocationPhotos *photos_ = nullptr;
    QStringList gallery;
    std::optional<QString> cover;
    Location loc;
    std::optional<QString> folderId;
    bool editing = false;
    bool saving = false;
    QLineEdit *cimCtrl = nullptr;
    QLineEdit *nevCtrl = nullptr;
    QLineEdit *kontaktCtrl = nullptr;
    QPlainTextEdit *jelenetekCtrl = nullptr;
    QPlainTextEdit *leirasCtrl = nullptr;
    QLineEdit *dropboxCtrl = nullptr;
    bool importing = false;
    std::optional<QString> cim, tulajdonosNev, tulajdonosKontakt, leiras;
    std::optional<double> lat, lng;
    QStringList allSetNames;
    QStringList sets;
    QList<QJsonObject> avail;
    QMap<QString, double> phaseFees;
    bool contractHighlight = false;
    std::optional<QString> displayNev;
    QJsonObject contractStatus;  // the map the stage pickers change in place
    LatestWrite contractWrites;
    LatestWrite setWrites;
    QStringList storedSets;  // the set list as last stored
    int contractFlashes_ = 0;
    LocationFolderPicker *folderPicker_ = nullptr;
    LocationRateCard *rateCard_ = nullptr;
    QVariantAnimation *highlightAnim_ = nullptr;
    QVBoxLayout *scheduleSlot_ = nullptr;
    LocationScheduleSection *schedule_ = nullptr;
    bool closing_ = false;
    bool closed_ = false;
    bool asking_ = false;
    bool fitted_ = false;

    // Widgets.
    QScrollArea *scroll_ = nullptr;
    QWidget *photoArea_ = nullptr;
    DetailPicture *picture_ = nullptr;
    QToolButton *editBtn_ = nullptr;
    QToolButton *deleteBtn_ = nullptr;
    QLabel *galleryLabel_ = nullptr;
    QWidget *thumbStrip_ = nullptr;
    QHBoxLayout *thumbRow_ = nullptr;
    QList<DetailThumb *> thumbs_;
    QVBoxLayout *panel_ = nullptr;
    QLabel *titleLabel_ = nullptr;
    QWidget *statusPill_ = nullptr;
    QLabel *statusPillLabel_ = nullptr;
    QWidget *setRow_ = nullptr;
    QWidget *jellegRow_ = nullptr;
    QLabel *jellegLabel_ = nullptr;
    QWidget *detailsBox_ = nullptr;
    QVBoxLayout *detailsColumn_ = nullptr;
    QPushButton *detailsEdit_ = nullptr;
    QLabel *notesLabel_ = nullptr;
    QWidget *contractBox_ = nullptr;
    ContractStatusLine *statusLine_ = nullptr;
    ContractStageRows *stageRows_ = nullptr;
    QWidget *bottomBar_ = nullptr;
    QPushButton *copyLink_ = nullptr;
    StockPublishButton *stock_ = nullptr;
    AddressMapButton *mapButton_ = nullptr;
    QPushButton *back_ = nullptr;
    QPushButton *bottomCancel_ = nullptr;
    QPushButton *bottomSave_ = nullptr;
    QWidget *saveRing_ = nullptr;
};

// The large photo and the thumbnails: a picture cropped to fill its box (through the shared
// picture cache; a file of this computer read directly), or the placeholder.
class DetailPicture : public QWidget {
    Q_OBJECT
public:
    explicit DetailPicture(QWidget *parent = nullptr);

    void setLocalPath(const QString &path);
    void setUrl(const QString &url, int decodeWidth);
    void setPlaceholder(std::function<void(QPainter &, QRectF)> paint);
    void setRadius(qreal radius);
    void clear();
    // Shows a progress ring in the middle while a picture loads (the large photo).
    void showLoadingRing();

    const QString &source() const { return source_; }
    bool hasImage() const;
    bool ringShown() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString source_;
    qreal radius_ = 0;
    NetPicture *net_ = nullptr;
    QWidget *ring_ = nullptr;
};

// One tile of the thumbnail strip.
class DetailThumb : public QWidget {
    Q_OBJECT
public:
    DetailThumb(const QString &url, QWidget *parent = nullptr);

    const QString &url() const { return url_; }
    void setCurrent(bool current);
    bool isCurrent() const { return current_; }
    QToolButton *deleteButton() const { return delete_; }

signals:
    void tapped(const QString &url);
    void doubleTapped(const QString &url);
    void deleteAsked(const QString &url);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QString url_;
    bool current_ = false;
    DetailPicture *picture_ = nullptr;
    QToolButton *delete_ = nullptr;
};
