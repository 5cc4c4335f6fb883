#pragma once

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include <QColor>

#include "models/day_point.h"
#include "models/location.h"
#include "models/project.h"
#include "models/recce.h"
#include "models/recce_pdf_config.h"
#include "models/recce_stop.h"
#include "platform/mapview/geo.h"
#include "services/recce/route_plan.h"
#include "services/recce/stop_times.h"

class Autosave;
class LocationService;
class QGridLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;
class RecceService;

namespace backend {
class BackendClient;
}

// A text that tells when it changes: the editor's fields edit it and the state reads it, so the
// state works without any window.
class RecceTextValue : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const QString &text() const { return text_; }
    void setText(const QString &text) {
        if (text == text_) return;
        text_ = text;
        emit changed(text_);
    }

signals:
    void changed(const QString &text);

private:
    QString text_;
};

// The state of the editor of one recce: its header, days and stops as read, how they are loaded
// (stops brought in line with their pool locations), and how the header is saved (after a
// 900 ms pause, by autosave, and when the editor closes).
class RecceEditorState : public QObject {
    Q_OBJECT
public:
    static constexpr int kHeaderDebounceMs = 900;  // after the last change of a header field

    struct FreshStop {
        std::optional<QString> cim;
        std::optional<QPair<double, double>> pos;
    };

    RecceEditorState(backend::BackendClient &client, qint64 openRecceId,
                     Autosave *autosave = nullptr, QObject *parent = nullptr);
    ~RecceEditorState() override;

    // Set-up: the first load (then a time recalculation when there are stops), the assistant
    // listener and the autosave entry.
    void setUp();
    // Tear-down: autosave entry gone, a pending header change saved, listener removed.
    void tearDown();

    QCoro::Task<> load();
    QCoro::Task<> syncDaysWithPlan();
    QCoro::Task<RecceePdfConfig> loadConfig();
    QCoro::Task<> saveHeader();
    void queueHeaderSave();
    void flushHeader();
    void onAiChanged();
    QCoro::Task<QMap<qint64, FreshStop>> freshStopData();
    // Fetches the forecast of every dated day, one day after another, into weatherByDay (day
    // 1's text also into the weather field) and saves the header when any day got a text. A run
    // that gives no text keeps the previous texts; a run overtaken by a newer one applies
    // nothing.
    QCoro::Task<> fetchWeather();
    // Recalculates every day's stop times from the driving routes, one run at a time: requests
    // during a run cause exactly one more pass. An error of a pass reaches the caller.
    QCoro::Task<> recalcTimes();
    // One pass over all days (only recalcTimes runs it).
    QCoro::Task<> recalcOnce();
    // The default minutes at a stop: the preference "route_visit_min", 45 when it is absent or
    // cannot be read.
    static double defaultVisitMinutes();
    // Route planning with the criteria the user confirmed: the changed pins stored, the minutes
    // per location kept as the preference, the stops put into the optimised order and split
    // into days around their pinned days and times, each planned stop's day, order and drive
    // written, the stops left out of the optimisation numbered after the planned ones, the
    // summary line set, then the recce reloaded and its times recalculated. A failed
    // optimisation shows a snack bar and changes nothing more; a failed write of a pin, of the
    // plan or of the reload reaches the caller with `busy` cleared and no summary.
    QCoro::Task<> planRoute(RoutePlan::Criteria criteria);

    // The widget whose localisation chooses the language of the state's messages (the
    // application's language without one).
    void setTextContext(QWidget *context) { textContext_ = context; }
    backend::BackendClient &client() const { return client_; }

    // ---- The stops section's writes. Each shows on screen first (rebuilt), then writes.
    // A new stop with every field of `stop` but its day.
    static RecceStop copyWithNap(const RecceStop &stop, int day);
    // The drop of stop `stopId` on gap `position` of `day`: the new order at once, then the day
    // and the order numbers 0, 1, 2, … over the recce in display order (only the changed ones)
    // in one call of the backend's procedure (one write each without it), then the times
    // recalculated. A failed write reaches the caller after the recalculation.
    QCoro::Task<> moveStopTo(qint64 stopId, int day, int position);
    // The list after that drop: the stop lands between the two rows its gap separates.
    static QList<RecceStop> droppedOrder(const QList<RecceStop> &stops, int days, qint64 stopId,
                                         int day, int position);
    // Swaps the stop at `index` with its neighbour (delta -1 up, +1 down) and their numbers.
    QCoro::Task<> move(int index, int delta);
    // The stop to another day, as the last of it; nothing for its own day.
    QCoro::Task<> setDay(RecceStop stop, int day);
    // none -> doing -> done -> none; a pool stop's linked to-dos follow (a failure there is
    // ignored); then the editor reloads.
    QCoro::Task<> cycleSzervezes(RecceStop stop);
    static QString nextSzervezes(const QString &current);
    // The order number of a new stop: the highest stored number plus 1, 0 for the first.
    int nextStopOrder() const;
    QCoro::Task<> addPoolStop(int day, int sorrend, Location location);
    QCoro::Task<> addFreeStop(int day, int sorrend);
    // ---- Stop details, pictures and the drive typed by hand.
    // Saves the details dialog's values (trimmed) for `stop`; a pool stop's name, set name and
    // address go back to its location. A changed address without a picked point is geocoded
    // once; without a hit both points are cleared. A failed write shows "Mentés sikertelen:
    // <error>" and reaches the error reporter; the recalculation (changed address or point) or
    // the reload still runs.
    QCoro::Task<> saveStopDetails(RecceStop stop, QString name, QString scene, QString address,
                                  std::optional<LatLng> picked);
    // The chosen gallery picture: written, then the reload; a refused write shows the message
    // and skips the reload.
    QCoro::Task<> setStopPicture(RecceStop stop, QString url);
    // Uploads the picture file at `path` for `stop`: png, jpg, jpeg, webp and gif only (another
    // extension is refused before anything is sent); the stop shows its upload mark meanwhile.
    QCoro::Task<> uploadStopPicture(RecceStop stop, QString path);
    static bool isUploadableType(const QString &extension);
    // The drive typed by hand ("12,5" reads as 12.5); minutes that are no number write nothing.
    QCoro::Task<> saveTravel(RecceStop stop, QString minutes, QString km);
    // Back to the computed drive of the leg.
    QCoro::Task<> resetTravel(RecceStop stop);

    // ---- The stop card's own writes.
    // The visiting minutes (none: the default), then the times recalculated.
    QCoro::Task<> setVisit(qint64 stopId, std::optional<int> minutes);
    // Deletes the stop at once; an undo action that inserts it again with every column is
    // pushed, and the snack bar says it was deleted.
    QCoro::Task<> deleteStop(RecceStop stop);
    QCoro::Task<> setStopNotesRow(RecceStop stop, bool iroSor);
    // The fill of a free entry: none for the base colour, "darker" or "none".
    QCoro::Task<> setStopFill(RecceStop stop, std::optional<QString> key);
    Autosave *autosave() const { return autosave_; }

    // ---- Pick-up and drop-off of a day.
    // Whether day n has an override that is not empty.
    bool hasOverride(int day) const;
    // The edit dialog's Save: recce-wide (the header fields, then the header saved) unless
    // `perDay` in a recce of two or more days, where the day's override takes the address (and
    // for the pick-up the time) and keeps its other fields; then the times recalculated.
    QCoro::Task<> saveEndpoint(int day, bool pickup, bool perDay, QString address, QString time);
    // "Vissza az alaphoz": the day's override goes (pick-up and drop-off alike), then the
    // times recalculated.
    QCoro::Task<> endpointBackToDefault(int day);
    // The fill of every pick-up (or drop-off) line: shown at once, then written to its own
    // column; a failed write says so and puts the stored choice back.
    QCoro::Task<> setEndpointFill(bool pickup, std::optional<QString> key);

    // The colour of a fill text (#RRGGBB or #AARRGGBB; "#D9D9D9" for anything else) with red,
    // green and blue multiplied by 0.82 and alpha 1.
    static QColor darkenHex(const QString &hex);

    int maxNap() const;
    int napokSzama() const;
    std::optional<QDate> dateForDay(int n) const;
    QString pickupOf(int n) const;
    QString pickupIdoOf(int n) const;
    QString dropoffOf(int n) const;

    const qint64 openRecceId;

    QList<RecceStop> stops;
    QMap<qint64, QString> locThumb;
    QMap<qint64, QStringList> locPhotos;
    bool loading = true;
    bool busy = false;
    RecceTextValue nevCtrl, projektCtrl, cegCtrl, idojarasCtrl, kontaktokCtrl, pickupCtrl,
        dropoffCtrl, pickupIdoCtrl, dropoffIdoCtrl;
    QMap<int, QString> weatherByDay;
    QList<QMap<QString, QString>> kontaktLista;
    std::optional<QDate> datum;
    std::optional<QDate> datumVege;
    QList<QDate> napok;
    QTimer *headerTimer = nullptr;
    bool headerDirty = false;
    QString stopFillHex = QStringLiteral("#D9D9D9");
    std::optional<QString> pickupSzin;
    std::optional<QString> dropoffSzin;
    QMap<int, DayPoint> dayPointsByDay;
    // The map panel beside the plan and its width (kept within 320 and 900, 480 at every
    // opening, not stored).
    bool showMap = false;
    double mapWidth = 480.0;
    // The result line of the last route planning.
    std::optional<QString> routeSummary;
    bool weatherLoading = false;
    // The stop whose picture is being uploaded.
    std::optional<qint64> uploadingStopId;
    // The pick-up time as last read or written: a save while the field holds no time (such as
    // 25:70) writes this instead.
    std::optional<QString> storedPickupIdo;
    // The field's pick-up time while it holds a time, else the stored one: what the
    // recalculation starts the days from.
    QString validPickupIdo() const;

    // Whether the header was read from a stored row: only then is it ever saved.
    bool headerRead = false;
    // The error of a first load that failed (empty otherwise).
    QString loadError;
    // Recalculations asked for (each call of recalcTimes).
    int recalcCount = 0;
    bool recalcRunning = false;
    bool recalcAgain = false;
    // Raised by every change of the stops' order or days the editor makes; `orderWrites` counts
    // those whose writes are still under way. A recalculation pass that sees the number change
    // stops before its next write and starts again on the new order, and none starts while a
    // change is being written (its own recalculation follows it).
    quint64 orderTick = 0;
    int orderWrites = 0;
    // What the last recalculation pass did: whether it read the stops, and the days it timed
    // and those it left as they were because they got no route.
    struct PassOutcome {
        bool read = false;
        int timedDays = 0;
        int unroutedDays = 0;
    };
    PassOutcome lastPass;
    // Per day with a drop-off: its arrival time text and the leg into it.
    QMap<int, StopTimes::DropoffArrive> dropoffArrive;
    // Per day, the pick-up or drop-off address the last pass could not find on the map: the
    // route of that day went without it. An address edited since is not marked.
    QMap<int, QString> pickupUnlocated, dropoffUnlocated;
    bool endpointUnlocated(int day, bool pickup) const;
    // The project current when the editor opened: its names go into every header save.
    std::optional<Project> project;

signals:
    // Something shown changed (a load applied, the fill colour, the days).
    void rebuilt();
    // The first load failed; loadError holds why.
    void loadFailed();
    // A message for the editor's snack bar.
    void snack(const QString &text);
    // `busy` changed.
    void busyChanged(bool busy);
    // `weatherLoading` changed, or a weather run applied its texts.
    void weatherChanged();
    // A pick-up or drop-off address or time of the header changed and is being saved.
    void endpointsChanged();

public:
    class OrderChange;

private:
    QCoro::Task<> loadAndRecalc();
    // Steps of one pass between the first and the last read of the stops.
    QCoro::Task<> recalcDays();
    void setBusy(bool value);
    bool hungarian() const;
    QCoro::Task<QList<RecceStop>> syncWithPool(QList<RecceStop> stops);
    void apply(const Recce &recce, QList<RecceStop> stops);

    backend::BackendClient &client_;
    std::unique_ptr<RecceService> service_;
    std::unique_ptr<LocationService> locations_;
    Autosave *autosave_;
    quint64 loadGeneration_ = 0;
    quint64 weatherGeneration_ = 0;
    bool closed_ = false;
    QMetaObject::Connection aiListener_;
    QPointer<QWidget> textContext_;
};

// A change of the stops' order or days, from its start to the end of its writes (see
// RecceEditorState::orderTick).
class RecceEditorState::OrderChange {
public:
    explicit OrderChange(RecceEditorState *state) : state_(state) {
        ++state->orderTick;
        ++state->orderWrites;
    }
    ~OrderChange() { done(); }
    void done() {
        if (state_) --state_->orderWrites;
        state_ = nullptr;
    }
    OrderChange(const OrderChange &) = delete;
    OrderChange &operator=(const OrderChange &) = delete;

private:
    QPointer<RecceEditorState> state_;
};

class MapResizeHandle;
class QFrame;
class QPushButton;
class QScrollArea;
class QToolButton;
class RecceContactRow;
class RecceDayHeader;
class RecceMapPanel;
class RecceReadOnlyField;
class RecceStopsSection;
class StopRow;

// The editor of one recce: a loader until the first load, then the scrolling plan (title row,
// header card, toolbar, route-planning notice, stops by day, contacts) and, while the map is
// shown, the resize handle and the map panel beside it. It refreshes its widgets in place when
// the state changes.
class RecceEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMapMinWidth = 320;
    static constexpr double kMapMaxWidth = 900;
    // The list keeps at least this width on a narrow window: the map panel is shown narrower
    // than its width (never below kMapMinWidth) rather than squeezing the plan.
    static constexpr int kListMinWidth = 360;
    // A list narrower than this shows the stop rows compact and the page with narrow margins.
    static constexpr int kCompactListWidth = 520;

    RecceEditor(backend::BackendClient &client, qint64 openRecceId,
                std::function<void()> onBackToList, Autosave *autosave = nullptr,
                QWidget *parent = nullptr);
    ~RecceEditor() override;

    RecceEditorState &state() { return *state_; }
    // "loading", "error" or "editor".
    QString view() const;

    // ---- What the controls do (tests and later parts of the editor call them directly).
    // Saves the header, then goes back to the list.
    QCoro::Task<> back();
    // Asks "Tétel törlése?"; only on yes deletes the recce (its stops go with it) and goes back.
    QCoro::Task<> deletePressed();
    // The multi-date picker over the days so far; a saved choice becomes the days, is saved and
    // the weather is fetched for it.
    QCoro::Task<> pickDays();
    // The address picker for the pick-up (or the drop-off): the picked address text fills the
    // field and the header is saved.
    QCoro::Task<> pickPoint(bool pickup);
    // The 24-hour clock for the pick-up time: a picked time is written as 08:05 and saved.
    QCoro::Task<> pickTime();
    // Re-check: the times recalculated, then "Idők és útvonalak újraszámolva ✓".
    QCoro::Task<> recheck();
    // Save: the header saved, then "Mentve ✓".
    QCoro::Task<> savePressed();
    void toggleMap();
    // A horizontal drag of the resize handle by dx (to the left widens the map).
    void dragMapHandle(double dx);
    void addContact();
    QCoro::Task<> removeContact(int index);
    // "Megálló": asks for the day when the recce has several, then addStop.
    QCoro::Task<> addStopPressed();
    // Asks for the kind of stop and adds it to `day`: a pool location from the picker, or a
    // free entry.
    QCoro::Task<> addStop(int day);
    // "Optimális útvonal": the criteria dialog over the stops, then the planning with its answer
    // (nothing when it is cancelled, or when the editor is no longer shown).
    void planRoute();
    QCoro::Task<> planRouteTask();
    // The drive to a stop typed by hand (the chip's tap).
    void editTravel(const RecceStop &stop);
    QCoro::Task<> editTravelTask(RecceStop stop);
    // The stop's details dialog, then its Save.
    QCoro::Task<> editStopDetails(RecceStop stop);
    // The picture from the location's gallery (or the upload tile).
    QCoro::Task<> pickStopImage(RecceStop stop, QStringList gallery);
    // The pick-up (or drop-off) dialog of a day, then its Save or "Vissza az alaphoz".
    QCoro::Task<> editEndpoint(int day, bool pickup);
    // The fill of every pick-up (or drop-off) line.
    QCoro::Task<> pickEndpointFill(bool pickup);
    // The file dialog for a picture of the stop, then its upload.
    QCoro::Task<> uploadStopImage(RecceStop stop);
    // A drag of a stop from its row's handle, grabbed at `hotSpot` of the handle.
    void startStopDrag(StopRow *row, QPoint hotSpot);
    // The pointer during a stop's drag (in the window's coordinates): near the top or bottom
    // 120 px the list scrolls by itself every 16 ms; and the end of that.
    void onDragPointerMove(const QPoint &posInWindow);
    void stopEdgeScroll();
    RecceStopsSection *stopsSection() const { return section_; }
    QScrollArea *scrollArea() const { return scroll_; }

    // A stop is being dragged; the timer and step of the scrolling near the edges.
    bool dragging = false;
    QTimer *edgeTimer = nullptr;
    double edgeSpeed = 0;

    // ---- Texts and links of the screen.
    static QString daysSummary(const RecceEditorState &state, bool hu);
    // The Google Maps route through every stop's address; none with fewer than two addresses.
    std::optional<QString> routeLink() const;
    // The route of one day: its pick-up, its stops' addresses and its drop-off.
    std::optional<QString> dayRouteLink(int day) const;
    // The header line of day n with k stops, for the stops section.
    RecceDayHeader *dayHeader(int n, int k, QWidget *parent);
    // The width the map panel is shown at: mapWidth, narrower only when the window is.
    int shownMapWidth() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildEditor(QWidget *page);
    QWidget *buildTitleRow(QWidget *page);
    QWidget *buildHeaderCard(QWidget *page);
    QWidget *buildToolbar(QWidget *page);
    QWidget *buildContacts(QWidget *page);
    void rebuild();
    void refreshEnables();
    void refreshWeather();
    void refreshMap();
    void refreshStops();
    void refreshContacts();
    void arrangeEndpoints();
    QLineEdit *field(const QString &name, RecceTextValue &value);
    QWidget *labelled(const QString &label, QWidget *field, QWidget *parent);
    void showTimeValidity();
    void snackIfShown(const QString &text);

    std::unique_ptr<RecceEditorState> state_;
    std::function<void()> onBackToList_;
    bool hu_ = true;
    QStackedWidget *views_ = nullptr;
    QLabel *errorText_ = nullptr;

    QScrollArea *scroll_ = nullptr;
    MapResizeHandle *mapHandle_ = nullptr;
    QFrame *mapSlot_ = nullptr;
    QPointer<RecceMapPanel> mapPanel_;

    QLineEdit *name_ = nullptr;
    RecceReadOnlyField *projekt_ = nullptr;
    RecceReadOnlyField *ceg_ = nullptr;
    QLabel *dateSummary_ = nullptr;
    QToolButton *weatherButton_ = nullptr;
    QWidget *weatherRing_ = nullptr;
    QWidget *sunLine_ = nullptr;
    QLabel *sunText_ = nullptr;
    QWidget *pickupGroup_ = nullptr;
    QWidget *dropoffGroup_ = nullptr;
    QGridLayout *endpoints_ = nullptr;
    QGridLayout *dates_ = nullptr;
    QWidget *dateBox_ = nullptr;
    QWidget *weatherBox_ = nullptr;
    QWidget *weatherButtonBox_ = nullptr;
    bool datesStacked_ = false;
    bool endpointsStacked_ = false;
    bool compactList_ = false;
    QLineEdit *pickupIdo_ = nullptr;

    QPushButton *mapToggle_ = nullptr;
    QPushButton *planRoute_ = nullptr;
    QWidget *planRing_ = nullptr;
    QPushButton *routeLink_ = nullptr;
    QPushButton *recheck_ = nullptr;
    QFrame *routeNotice_ = nullptr;
    QLabel *routeNoticeText_ = nullptr;

    RecceStopsSection *section_ = nullptr;
    bool refreshAfterDrag_ = false;

    QVBoxLayout *contactRows_ = nullptr;
    QList<RecceContactRow *> contacts_;
};

// The header line of one day in the stops section: the day pill, the date with its sun times,
// the weather cut to one line, the stop count, the day's route link and a divider.
class RecceDayHeader : public QWidget {
    Q_OBJECT
public:
    RecceDayHeader(bool hu, QWidget *parent);
    void set(const RecceEditorState &state, int day, int count, std::optional<QString> link);
    int day() const { return day_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fit();

    bool hu_;
    int day_ = 0;
    std::optional<QString> link_;
    QLabel *pill_;
    QLabel *date_;
    QLabel *sunIcon_;
    QLabel *sun_;
    QLabel *cloudIcon_;
    QLabel *weather_;
    QLabel *count_;
    QPushButton *route_;
};
