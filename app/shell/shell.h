#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "l10n/locale_callback.h"
#include "models/team.h"
#include "shell/module_tabs.h"
#include "theme/kvo_icons.h"

class QStackedLayout;
class QVBoxLayout;
class ShellContent;
class ShellDrawer;

// The main window of a signed-in user: the module tabs the current team may open, a tab's screen
// built on its first visit and kept, every screen built anew when the current project or team
// changes to another one, the project switcher, the language and theme toggles, the settings,
// sign-out and the assistant's entry points. At 700 px of width and more it shows a top bar and
// a bottom tab bar; below, an app bar and a drawer without the map, recce, locmap and budget
// tabs.
//
// The current tab is a position in the visible tab list; it changes only through a tab button or
// drawer row, a request in shellTabRequest(), or the start tab ("start_tab_key"). After every
// build of the content area aktivFulKulcs() holds the key of the tab shown.
class AppShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNarrowBelow = 700;
    // How long after the shell's first turn of the event loop the first-run tour starts.
    static constexpr int kFirstTourDelayMs = 900;

    AppShell(const QLocale &locale, LocaleCallback onLocale, QWidget *parent = nullptr);
    ~AppShell() override;

    // The ten tabs in their fixed order.
    static QList<ShellTab> tabok();
    // The tabs `team` may open, in table order; only "profile" without a team.
    static QList<ShellTab> lathatoTabok(const std::optional<Team> &team);
    // The tabs of the narrow layout's drawer: the visible ones without "map", "recce", "locmap"
    // and "budget".
    static QList<ShellTab> drawerTabs(const QList<ShellTab> &visible);
    static QStringList keysOf(const QList<ShellTab> &tabs);

    // What builds a tab's screen: ShellTabs::createTabScreen unless replaced (an empty function
    // restores it). Every build goes through buildGuarded, so a screen that throws while it is
    // built leaves an error bar in its tab and the shell goes on.
    using ScreenFactory = std::function<QWidget *(const QString &key, QWidget *parent)>;
    static void setScreenFactory(ScreenFactory factory);
    static QWidget *buildTabScreen(const QString &key, QWidget *parent);

    int aktivIndex() const { return aktivIndex_; }
    bool isNarrow() const { return narrow_; }
    // The key of the tab shown now ("" when no tab is visible).
    QString shownKey() const { return shownKey_; }
    // The screen of a tab key, or null while it has not been built (or was thrown away).
    QWidget *tabScreen(const QString &key) const;
    // "proj-<project>-<team>" (wide) or "mproj-<project>-<team>" (narrow).
    QString contentKey() const;
    const QSet<QString> &megnyitottFulek() const { return megnyitottFulek_; }
    ShellDrawer *drawer() const { return drawer_; }

    // Makes the tab at `position` of the visible list current (a tab button, a drawer row).
    void selectPosition(int position);
    void openDrawer();

    // The top-bar actions.
    QCoro::Task<> switchProject();
    void toggleTheme();
    void signOut();
    void openSettings();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void readStartTab();
    void kezdoFulAlkalmaz();
    void kertFulValtas();
    void jogokValtoztak();
    void rebuild();
    void scheduleChromeRebuild();
    void buildWide(const QList<ShellTab> &tabs);
    void buildNarrow(const QList<ShellTab> &tabs);
    void fulTartalom(const QList<ShellTab> &tabs, int position, const QString &key);
    QWidget *languageToggle(QWidget *parent);
    QCoro::Task<> firstRunTour();

    LocaleCallback onLocale_;
    int aktivIndex_ = 0;
    std::optional<QString> kezdoFul_;
    QSet<QString> megnyitottFulek_;
    bool narrow_ = false;
    QString shownKey_;

    QVBoxLayout *layout_;
    QPointer<QWidget> topBar_;
    QPointer<QWidget> bottomBar_;
    QPointer<ShellContent> content_;
    QPointer<QWidget> launcher_;
    QPointer<ShellDrawer> drawer_;
    bool chromeRebuildQueued_ = false;
    bool rebuilding_ = false;
    bool painted_ = false;
};

// The content area: one slot per visible tab under the name "ful-<key>", the tab's screen once
// it has been opened and an empty placeholder before; only the current slot is shown.
class ShellContent : public QWidget {
    Q_OBJECT
public:
    ShellContent(const QString &key, QWidget *parent);
    const QString &key() const { return key_; }
    void sync(const QList<ShellTab> &tabs, int position, const QSet<QString> &opened);
    QWidget *screen(const QString &tabKey) const;

private:
    QString key_;
    QStackedLayout *stack_;
    QHash<QString, QWidget *> slots_;
    QSet<QString> built_;
    QWidget *empty_ = nullptr;
};

// The narrow layout's drawer: the project row, the assistant and settings rows and one row per
// drawer tab, sliding over the window on a dimmed ground.
class ShellDrawer : public QWidget {
    Q_OBJECT
public:
    explicit ShellDrawer(QWidget *parent);
    QWidget *panel() const { return panel_; }
    void open();
    void close();
    bool isOpen() const { return isVisible(); }
    // The keys of the tab rows, in order, and the one marked selected.
    QStringList rowKeys() const;
    QString selectedKey() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *panel_;
};
