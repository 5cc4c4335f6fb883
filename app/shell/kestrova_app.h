#pragma once

#include <memory>

#include <QCoroTask>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QVBoxLayout;

#include "l10n/locale_callback.h"
#include "core/theme_mode.h"

class Autosave;
#include "theme/intro_splash.h"

// The states the application passes through, as the autosave flush sees them.
enum class AppLifecycleState { Detached, Resumed, Inactive, Hidden, Paused };

// The root application: the program's window, titled "Kestrova". It applies the theme of
// themeModePref() and follows its changes, sets the interface locale on itself (the localisation
// scope of everything below), replaces the platform's text scale by uiTextScale(), shows the home
// page (the sign-in gate) with the intro splash over it at start and after every sign-in, and
// flushes autosave whenever the application leaves the foreground or ends.
class KestrovaApp : public QWidget {
    Q_OBJECT
public:
    // Builds the home page under the window from the locale and the language switch.
    using HomeFactory = std::function<QWidget *(const QLocale &, LocaleCallback, QWidget *)>;

    // `home` empty: the sign-in gate over the program's backend client (an empty page when the
    // client does not exist). `autosave` null: Autosave::instance().
    explicit KestrovaApp(QString initialLang, HomeFactory home = {}, Autosave *autosave = nullptr,
                         QWidget *parent = nullptr);
    ~KestrovaApp() override;

    const QString &initialLang() const { return initialLang_; }
    const QLocale &currentLocale() const { return locale_; }
    QWidget *home() const { return home_; }
    IntroSplash *splash() const { return splash_; }
    bool splashShown() const { return splash_ != nullptr; }

    // The language switch handed to the gates and the shell.
    void setAppLocale(const QLocale &locale);
    // Reacts to a lifecycle change: every state but Resumed flushes autosave (not awaited).
    void didChangeAppLifecycleState(AppLifecycleState state);
    // Light for Light, dark for Dark, the platform's brightness for System.
    static bool sotetE(ThemeMode mode);

    // The supported locale for a language code: Hungarian for "hu", English otherwise.
    static QLocale localeFor(const QString &code);

    // How long a close waits for the last writes before it asks whether to go on waiting.
    void setSaveWaitMs(int ms) { saveWaitMs_ = ms; }
    static constexpr int kSaveWaitMs = 8000;
    // The veil with its "saving" card over the window while a close waits for its writes (null
    // when none).
    QWidget *savingVeil() const { return saving_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    // A close first commits the field in edit and waits until every write the editors started
    // has landed (each module's offline queue takes what the network refuses), showing a
    // "saving" card; past the wait it asks whether to wait on or to quit. Then the window goes.
    // A recce header save still waiting for the line (it is kept in memory only) makes the close
    // ask first, once the writes above are settled.
    void closeEvent(QCloseEvent *event) override;

private:
    void temaValt();
    void applyTheme();
    void showSplash();
    // The bar above the page when the program started without its lock file (a full disk):
    // it names the folder and says that nothing can be saved until there is room.
    void buildDiskBar(QVBoxLayout *layout);
    void updateDiskBar();
    QCoro::Task<> closeAfterSaves();
    // Mail still waiting out its undo period goes now, before the program ends; what did not go
    // out is told in a dialog.
    QCoro::Task<> closeAfterMail();
    void showSavingCard();
    // The question past the wait: true to wait on, false to quit without the rest.
    QCoro::Task<bool> askWaitOn();
    // The question about unsent recce headers: true to quit without them; closes on yes.
    QCoro::Task<bool> askQuitUnsent();
    QCoro::Task<> closeIfConfirmed();

    QString initialLang_;
    QLocale locale_;
    Autosave *autosave_;
    QPointer<QWidget> home_;
    QPointer<IntroSplash> splash_;
    QLabel *diskBar_ = nullptr;
    QPointer<QWidget> saving_;
    int saveWaitMs_ = kSaveWaitMs;
    bool closing_ = false;
    // False from the start of the destructor on: a close coroutine resumed while the window's
    // children are torn down (its question dialog among them) must not touch the window, which
    // its QPointer still names until QObject's own destructor runs.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool savesSettled_ = false;
    bool quitConfirmed_ = false;
    bool mailSettled_ = false;
    bool askingQuit_ = false;
};
