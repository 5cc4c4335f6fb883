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

#include "models/day_point.h"
#include "models/project.h"
#include "models/recce.h"
#include "models/recce_pdf_config.h"
#include "models/recce_stop.h"
#include "services/recce/stop_times.h"

class Autosave;
class LocationService;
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
    // Recalculates every day's stop times from the driving routes, one run at a time: requests
    // during a run cause exactly one more pass. An error of a pass reaches the caller.
    QCoro::Task<> recalcTimes();
    // One pass over all days (only recalcTimes runs it).
    QCoro::Task<> recalcOnce();

    // The widget whose localisation chooses the language of the state's messages (the
    // application's language without one).
    void setTextContext(QWidget *context) { textContext_ = context; }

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

    // Whether the header was read from a stored row: only then is it ever saved.
    bool headerRead = false;
    // The error of a first load that failed (empty otherwise).
    QString loadError;
    // Recalculations asked for (each call of recalcTimes).
    int recalcCount = 0;
    bool recalcRunning = false;
    bool recalcAgain = false;
    // Per day with a drop-off: its arrival time text and the leg into it.
    QMap<int, StopTimes::DropoffArrive> dropoffArrive;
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
    bool closed_ = false;
    QMetaObject::Connection aiListener_;
    QPointer<QWidget> textContext_;
};

// The editor of one recce: a loader until the first load, then Back, the name, a field per header
// text, the days and a line per stop.
class RecceEditor : public QWidget {
    Q_OBJECT
public:
    RecceEditor(backend::BackendClient &client, qint64 openRecceId,
                std::function<void()> onBackToList, Autosave *autosave = nullptr,
                QWidget *parent = nullptr);
    ~RecceEditor() override;

    RecceEditorState &state() { return *state_; }
    // "loading", "error" or "editor".
    QString view() const;
    QCoro::Task<> back();

private:
    void rebuild();
    QLineEdit *field(const QString &name, RecceTextValue &value, bool queue);

    std::unique_ptr<RecceEditorState> state_;
    std::function<void()> onBackToList_;
    QStackedWidget *views_ = nullptr;
    QLabel *errorText_ = nullptr;
    QLabel *days_ = nullptr;
    QVBoxLayout *stopLines_ = nullptr;
    QWidget *stopsHolder_ = nullptr;
};
