#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

#include "l10n/locale_callback.h"

class QScrollArea;
class QSettings;
class QVBoxLayout;

namespace backend {
class BackendClient;
}

// The settings dialog: every general preference in ten sections (general, appearance, project,
// location pool, map and recce, budget, mail, to-dos, system, help), each control writing its value at
// once. Preferences with an observable set it and are stored with saveUiPref; the seven keys the
// screens read when they open are written to the store only. The snapshot rows save the settings
// to the user's profile and load them back. Window-modal; "Kész" closes it.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // The seven keys the dialog mirrors, as the store holds them after validation.
    struct Mirrors {
        QString todoView = QStringLiteral("cal");
        bool todoHideDone = false;
        double routeVisitMin = 45;
        QString mapStyle = QStringLiteral("satellite-streets-v12");
        QString startTab = QStringLiteral("pool");
        QString poolView = QStringLiteral("grid");
        QString poolSort = QStringLiteral("recent");
    };

    SettingsDialog(const QLocale &locale, LocaleCallback onLocale, backend::BackendClient *client,
                   QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // The stored mirrored values, each replaced by its default when it is not one the dialog
    // offers (the legacy "start_tab" and "pool_grid" read when the new keys are missing). The
    // store keeps what it holds.
    static Mirrors mezokPrefbol(QSettings &store);
    // The stored value when it is one of `allowed`, else the fallback.
    static QString valaszt(const QVariant &stored, const QStringList &allowed, const QString &fallback);
    // The nine start tab keys in the drop-down's order.
    static const QStringList &startTabKeys();

    const Mirrors &mirrors() const { return mirrors_; }
    bool busy() const { return busy_; }

    // Writes the settings snapshot to the caller's profile row.
    QCoro::Task<> profilbaMent();
    // Reads the snapshot and applies it only when it was read whole and holds something.
    QCoro::Task<> profilbolBetolt();
    // The recce PDF template page over the dialog, on the team's and project's stored settings.
    QCoro::Task<> reccePdfSablon();
    // Builds the sections again from the state (the scroll position stays).
    void rebuild();

private:
    QWidget *szekcioKeret(const QString &heading, const QList<QWidget *> &rows);
    QWidget *cim(const QString &heading);
    void writeMirror(const QString &key, const QVariant &value);
    void snack(const QString &text);

    QLocale locale_;
    LocaleCallback onLocale_;
    QPointer<backend::BackendClient> client_;
    std::unique_ptr<QSettings> store_;
    Mirrors mirrors_;
    bool busy_ = false;
    QScrollArea *scroll_ = nullptr;
};

// Opens the settings dialog over `parent` and ends when it is closed.
QCoro::Task<> openSettings(QWidget *parent, QLocale locale, LocaleCallback onLocale,
                           backend::BackendClient *client = nullptr);
