/*
 * Builds the main area of the window: a top bar, the stacked tab screens and, depending on the
 * width, a bottom tab bar or a drawer. Changes of team, project, locale, palette or layout width
 * end in rebuild(), which makes the bars anew, while fulTartalom() keeps the ShellContent as long
 * as contentKey() stays the same. The selection is aktivIndex_, a position among the tabs the
 * team's rights allow, set through selectPosition(). Screens are made on first opening by
 * ShellContent::sync() through buildTabScreen(). Coroutines check a QPointer to the shell after a
 * wait before they touch it again.
 */
#include "shell/shell.h"

#include <algorithm>
#include <QApplication>
#include <QButtonGroup>
#include <QCoroTimer>
#include <QDebug>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "core/app_requests.h"
#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "platform/async/signal_wait.h"
#include "platform/backend/backend_client.h"
#include "services/session/project_context.h"
#include "screens/session/gate_pages.h"
#include "services/session/project_service.h"
#include "shell/shell_tabs.h"
#include "services/session/team_context.h"
#include "theme/theme.h"
#include "core/ui_prefs.h"
#include "shell/tour.h"
#include "widgets/snack_bar.h"
#include "widgets/hiba_sav.h"
#include "services/frame/run_reported.h"
#include "widgets/dialog_wait.h"
#include "widgets/retire_widget.h"
#include "theme/text_size.h"

namespace {

constexpr QRgb kAmber = Kvo::accent;

// HexArgb puts the alpha first, the way Qt style sheets read eight-digit colours: 0xFF0F3934
// becomes #ff0f3934.
QString css(QRgb c) {
    return QColor::fromRgba(c).name(QColor::HexArgb);
}

// The given alpha replaces the colour's own and does not scale it, so 0.5 means half opacity
// whatever c carried.
QString cssAlpha(QRgb c, double alpha) {
    QColor color = QColor::fromRgba(c);
    color.setAlphaF(float(alpha));
    return color.name(QColor::HexArgb);
}

// Gives contentKey() a fixed word for a missing id, so that having no project and no team is a key
// of its own.
QString idOrNull(const std::optional<QString> &id) {
    return id ? *id : QStringLiteral("null");
}

// Tabs left out of the drawer. They stay in the visible list, so a tab's position in the drawer
// and in the full list can differ; buildNarrow() maps one to the other.
const QStringList &narrowHidden() {
    static const QStringList keys{QStringLiteral("map"), QStringLiteral("recce"),
                                  QStringLiteral("locmap"), QStringLiteral("budget")};
    return keys;
}

QLabel *iconLabel(KvoGlyph glyph, QRgb color, int px, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setPixmap(KvoIcons::pixmap(glyph, QColor::fromRgba(color), px));
    label->setFixedSize(px, px);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    return label;
}

QToolButton *barButton(KvoGlyph glyph, QRgb color, const QString &tooltip, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setIcon(KvoIcons::icon(glyph, QColor::fromRgba(color), 20));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setFixedSize(34, 34);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A label of one line that cuts its text with an ellipsis at `maxWidth`.
QLabel *elidedLabel(const QString &text, const QFont &font, int maxWidth, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setFont(font);
    // Measured with the same font the label gets. The whole text goes into the tooltip only when
    // something was cut.
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, maxWidth);
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
    label->setMaximumWidth(maxWidth);
    return label;
}

// A clickable frame (the project chip, the drawer's project row).
class Clickable : public QWidget {
public:
    Clickable(std::function<void()> onClick, QWidget *parent)
        : QWidget(parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground);
    }

protected:
    // Acts on release inside the frame, so a press can be taken back by dragging off before
    // letting go.
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

// The assistant button of the bottom bar: one tap toggles the chat panel, a double tap opens
// the large chat.
class AiButton : public QToolButton {
public:
    AiButton(QWidget *shell, QWidget *parent) : QToolButton(parent), shell_(shell) {}

protected:
    // Qt delivers a double click as press, release, double click, release. The first release
    // raises the counter once, the double click opens the large chat and sets doubled_, and the
    // last release sees the flag, leaves the counter alone and clears the flag for the next tap.
    void mouseReleaseEvent(QMouseEvent *event) override {
        QToolButton::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && !doubled_)
            aiChatNyitasKeres().set(aiChatNyitasKeres().value() + 1);
        doubled_ = false;
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override {
        doubled_ = true;
        QToolButton::mouseDoubleClickEvent(event);
        ShellParts::showBigAiChat(shell_);
    }

private:
    QWidget *shell_;
    bool doubled_ = false;
};

}  // namespace

// ---- the tab table ----

QList<ShellTab> AppShell::tabok() {
    return moduleTabs();
}

// Profile needs neither a team nor a right, so the list always holds at least that tab, also after
// signing out. Without a team the other tabs are left out; with one, the tab key is asked for as
// the name of a right.
QList<ShellTab> AppShell::lathatoTabok(const std::optional<Team> &team) {
    QList<ShellTab> out;
    for (const ShellTab &tab : tabok()) {
        bool visible;
        if (tab.kulcs == QLatin1String("profile"))
            visible = true;
        else if (!team)
            visible = false;
        else
            visible = team->canShellTab(tab.kulcs);
        if (visible) out << tab;
    }
    return out;
}

QList<ShellTab> AppShell::drawerTabs(const QList<ShellTab> &visible) {
    QList<ShellTab> out;
    for (const ShellTab &tab : visible)
        if (!narrowHidden().contains(tab.kulcs)) out << tab;
    return out;
}

namespace {
// A function-local static, so the factory exists whenever it is first asked for, whatever the
// start order. It is shared by all shells. Setting another one affects only screens built
// afterwards, and an empty one leaves the building to ShellTabs.
AppShell::ScreenFactory &screenFactory() {
    static AppShell::ScreenFactory factory;
    return factory;
}
}  // namespace

void AppShell::setScreenFactory(ScreenFactory factory) {
    screenFactory() = std::move(factory);
}

// The result is never null: when the guarded build gives nothing, an empty page stands in, so
// ShellContent::sync() can put it on the stack without a check.
QWidget *AppShell::buildTabScreen(const QString &key, QWidget *parent) {
    QWidget *screen = buildGuarded(
        parent,
        [&]() -> QWidget * {
            const ScreenFactory &factory = screenFactory();
            return factory ? factory(key, parent) : ShellTabs::createTabScreen(key, parent);
        },
        QStringLiteral("tab ") + key);
    return screen ? screen : new QWidget(parent);
}

QStringList AppShell::keysOf(const QList<ShellTab> &tabs) {
    QStringList keys;
    for (const ShellTab &tab : tabs) keys << tab.kulcs;
    return keys;
}

namespace {
// Returns -1 for a tab that is not in the list, which lets callers ignore a request for a tab the
// team does not show.
int positionOf(const QList<ShellTab> &tabs, const QString &key) {
    for (int i = 0; i < tabs.size(); ++i)
        if (tabs[i].kulcs == key) return i;
    return -1;
}
}  // namespace

// ---- life ----

AppShell::AppShell(const QLocale &, LocaleCallback onLocale, QWidget *parent)
    : QWidget(parent), onLocale_(std::move(onLocale)) {
    // The locale is inherited from the gates (the root application's localisation scope), so a
    // language switch reaches the shell without a new one.
    setObjectName(QStringLiteral("appShell"));
    setAttribute(Qt::WA_StyledBackground);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    ShellParts::startRightsWatch();
    // A team change may also have to apply a start tab that was waiting for a team, so it goes
    // through jogokValtoztak(); a project change needs only the rebuild.
    currentTeam().listen(this, [this] { jogokValtoztak(); });
    currentProject().listen(this, [this] { rebuild(); });
    // Started from the event loop, by when the constructor has finished and the first build below
    // is done.
    QTimer::singleShot(0, this, [this] {
        launchBound(this, QStringLiteral("first-run tour"), [this] { return firstRunTour(); });
    });
    // Comes before the first rebuild() below, so that with a team already set the selection is
    // made before any screen is built.
    readStartTab();
    shellTabRequest().listen(this, [this] { kertFulValtas(); });
    tourInditKeres().listen(
        this, [this] { QTimer::singleShot(260, this, [this] { ShellParts::startTour(this); }); });
    rebuild();
}

AppShell::~AppShell() = default;

// Both waits can outlast the shell, so self is checked after each. The tour starts only when it
// has not been completed yet, and then after kFirstTourDelayMs.
QCoro::Task<> AppShell::firstRunTour() {
    QPointer<AppShell> self(this);
    const bool done = co_await ShellParts::tourCompleted();
    if (!self || done) co_return;
    co_await QCoro::sleepFor(std::chrono::milliseconds(kFirstTourDelayMs));
    if (self) ShellParts::startTour(self);
}

// Reads the tab to open at start from start_tab_key and converts the numeric setting start_tab to
// it. The number is removed once seen, even when it is out of range or a key already exists, so
// the conversion is not repeated.
void AppShell::readStartTab() {
    static const QStringList legacy{QStringLiteral("pool"),   QStringLiteral("recce"),
                                    QStringLiteral("locmap"), QStringLiteral("email"),
                                    QStringLiteral("budget"), QStringLiteral("docs"),
                                    QStringLiteral("todo")};
    const auto store = AppPaths::settings();
    const QString keyName = QStringLiteral("start_tab_key");
    const QString oldName = QStringLiteral("start_tab");
    std::optional<QString> key;
    if (store->contains(keyName)) key = store->value(keyName).toString();
    if (store->contains(oldName)) {
        bool ok = false;
        const int old = store->value(oldName).toInt(&ok);
        // An existing key wins over the number. The number counts in the order of the legacy list,
        // not of moduleTabs(): 3 means email here, while position 3 of moduleTabs() is locmap.
        if (!key && ok && old >= 0 && old <= 6) {
            key = legacy.at(old);
            store->setValue(keyName, *key);
        }
        store->remove(oldName);
        AppPaths::commitSettings(*store);
    }
    // The pool tab is not kept as a wish; the selection then stays as it is.
    if (key && *key != QLatin1String("pool")) {
        kezdoFul_ = key;
        kezdoFulAlkalmaz();
    }
}

// Waits for a team, because without one only Profile is visible and the wish could not be met. It
// is tried from readStartTab() and again on team changes. The first call with a team uses the wish
// up, even when that team does not show the tab, so later team changes do not pull the user back
// to it.
void AppShell::kezdoFulAlkalmaz() {
    if (!kezdoFul_ || !currentTeam().value()) return;
    const QString key = *kezdoFul_;
    kezdoFul_.reset();
    const int position = positionOf(lathatoTabok(currentTeam().value()), key);
    if (position >= 0) selectPosition(position);
}

void AppShell::kertFulValtas() {
    const std::optional<QString> request = shellTabRequest().value();
    if (!request) return;
    // Cleared before the switch, so a call that comes while the shell is rebuilding finds no
    // request left; the copy above still holds the key. A key that is not visible is dropped.
    shellTabRequest().set(std::nullopt);
    const int position = positionOf(lathatoTabok(currentTeam().value()), *request);
    if (position >= 0) selectPosition(position);
}

void AppShell::jogokValtoztak() {
    // May already rebuild by way of selectPosition(). The rebuild below covers the case where no
    // start tab is waiting.
    kezdoFulAlkalmaz();
    rebuild();
    // Screens read the current team and its rights when they paint or refresh: have every one
    // of them refreshed once the new team is in place.
    QTimer::singleShot(0, this, [this] {
        for (QWidget *w : findChildren<QWidget *>()) w->update();
    });
}

void AppShell::selectPosition(int position) {
    if (position == aktivIndex_ && !shownKey_.isEmpty()) {
        // The same position may show another tab in the narrow layout: rebuild anyway.
    }
    // The position counts in lathatoTabok() of the current team, not in the drawer's shorter list.
    // It is stored unchecked; buildWide() and buildNarrow() fall back to 0 when it does not fit.
    aktivIndex_ = position;
    rebuild();
}

// Null before the content exists and, by way of ShellContent::screen(), for a tab that has not
// been opened yet.
QWidget *AppShell::tabScreen(const QString &key) const {
    return content_ ? content_->screen(key) : nullptr;
}

// The identity of the tab screens: when it changes, fulTartalom() drops them all. Project p1 and
// team t1 give proj-p1-t1 when wide and mproj-p1-t1 when narrow, so crossing the width limit also
// starts fresh screens, while a change of language, theme or selected tab keeps them. The three
// values go in with one arg() call, so a percent sign in an id is not taken for a place marker.
QString AppShell::contentKey() const {
    const auto &project = currentProject().value();
    const auto &team = currentTeam().value();
    return QStringLiteral("%1proj-%2-%3")
        .arg(narrow_ ? QStringLiteral("m") : QString(),
             idOrNull(project ? std::optional<QString>(project->id) : std::nullopt),
             idOrNull(team ? std::optional<QString>(team->id) : std::nullopt));
}

namespace {

// Fits the bottom bar's tab buttons into `width`: the settings and assistant buttons keep their
// 78 px, the tabs share the rest (at most 96 px each). Labels are elided to their button; below
// 64 px a tab shows its icon alone, its name in the tooltip. Nothing overlaps from 700 px up.
void fitBottomBar(QWidget *bar, int width) {
    QList<QToolButton *> tabs;
    // Only buttons carrying the tabKey property count, which leaves out the settings and assistant
    // buttons.
    for (auto *b : bar->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
        if (b->property("tabKey").isValid()) tabs.append(b);
    if (tabs.isEmpty()) return;
    constexpr int kMargins = 20, kSideButtons = 2 * 78, kGaps = 6, kMax = 96, kMin = 40;
    constexpr int kTextFrom = 64;
    const int n = int(tabs.size());
    // With ten tabs at 1000 px, 1000 - 20 - 156 leaves 824, which is 82 per tab and 76 after the
    // gap, so labels show. At 800 px the same sum gives 56, below 64, so the icons stand alone.
    const int each = std::clamp((width - kMargins - kSideButtons) / n - kGaps, kMin, kMax);
    const bool iconsOnly = each < kTextFrom;
    for (QToolButton *b : tabs) {
        b->setFixedSize(each, 48);
        b->setToolButtonStyle(iconsOnly ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextUnderIcon);
        // Applies the style sheet's font first, since the text is measured with the button's own
        // metrics. The label is cut afresh from the tooltip, which keeps the full name, and
        // ampersands are doubled only after the cut, so that they do not count twice in the width.
        b->ensurePolished();
        // "&" would mark a shortcut in a button's text: doubled, it shows as itself.
        b->setText(b->fontMetrics()
                       .elidedText(b->toolTip(), Qt::ElideRight, each - 8)
                       .replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
}

}  // namespace

void AppShell::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // At this point narrow_ still tells which layout was built last, so the bars are remade only
    // when the width crosses the limit and ordinary resizing keeps them.
    if ((width() < kNarrowBelow) != narrow_) rebuild();
    // After a rebuild this is the new bar, or null in the narrow layout.
    if (bottomBar_) fitBottomBar(bottomBar_, width());
}

void AppShell::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The bars carry colours and texts fixed when they were built, so they are made again.
    // contentKey() does not change with either event, so the screens stay.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::PaletteChange)
        scheduleChromeRebuild();
}

void AppShell::paintEvent(QPaintEvent *event) {
    QWidget::paintEvent(event);
    if (painted_) return;
    painted_ = true;
    // One line in the log: where a slow start or a missing window is looked into first.
    qInfo("shell on screen");
}

void AppShell::scheduleChromeRebuild() {
    // Several change events in a row lead to one rebuild. Those that arrive while rebuild() runs,
    // for instance through its own setStyleSheet(), are dropped, since otherwise one rebuild could
    // queue the next.
    if (chromeRebuildQueued_ || rebuilding_) return;
    chromeRebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        chromeRebuildQueued_ = false;
        rebuild();
    });
}

// ---- building ----

void AppShell::rebuild() {
    // A listener or an event that fires during the build must not start a second build inside it.
    if (rebuilding_) return;
    rebuilding_ = true;
    // Cleared however the build ends, so one failure does not stop every later rebuild.
    const std::unique_ptr<bool, void (*)(bool *)> done(&rebuilding_,
                                                       [](bool *flag) { *flag = false; });
    // Decided before the bars and the content are made, because contentKey() and the assistant
    // launcher depend on narrow_.
    narrow_ = width() < kNarrowBelow;
    // The old chrome goes from the event loop: a rebuild often comes from a click on one of its
    // own tab buttons, which is still being handled.
    retireWidget(topBar_);
    retireWidget(bottomBar_);
    retireWidget(drawer_);
    // Nulled at once, so nothing reaches the old bars before they are deleted, and the bar that
    // the other layout lacks stays null.
    topBar_ = nullptr;
    bottomBar_ = nullptr;
    drawer_ = nullptr;
    const QList<ShellTab> tabs = lathatoTabok(currentTeam().value());
    const KvoTokens &t = Kvo::t(nullptr);
    setStyleSheet(QStringLiteral("#appShell { background-color: %1; }").arg(css(t.bg)));
    if (narrow_)
        buildNarrow(tabs);
    else
        buildWide(tabs);
}

// Shared by both layouts: the wide one passes all visible tabs, the narrow one the drawer's. The
// position must be valid in tabs unless tabs is empty; both callers see to that.
void AppShell::fulTartalom(const QList<ShellTab> &tabs, int position, const QString &key) {
    // Marked as opened before sync(), which builds screens only for opened tabs. The set is not
    // cleared along with the content here, so after a project change the tabs opened earlier are
    // built again at once.
    if (!tabs.isEmpty()) megnyitottFulek_.insert(tabs.at(position).kulcs);
    if (content_ && content_->key() != key) {
        // The launcher was made on the content and goes before it. After the delete content_ has
        // to read as null, because the next check relies on it to make the new one.
        delete launcher_;
        delete content_;
    }
    if (!content_) {
        content_ = new ShellContent(key, this);
        launcher_ = ShellParts::createAiChatLauncher(content_, narrow_);
    }
    content_->sync(tabs, position, megnyitottFulek_);
    if (tabs.isEmpty()) content_->setProperty("muted", !narrow_);
    shownKey_ = tabs.isEmpty() ? QString() : tabs.at(position).kulcs;
    const QString shown = shownKey_;
    QPointer<AppShell> self(this);
    // Published from the event loop, so that listeners do not run in the middle of a build. The
    // key is a copy, as shownKey_ may have changed by then; it is empty when there are no tabs.
    QTimer::singleShot(0, this, [shown] { aktivFulKulcs().set(shown); });
}

void AppShell::buildWide(const QList<ShellTab> &tabs) {
    const KvoTokens &t = Kvo::t(nullptr);
    const bool dark = Kvo::isDarkAt(nullptr);
    // With aktivIndex_ at 7 and four visible tabs, position 0 is shown. aktivIndex_ itself keeps
    // its 7, so the same position is shown again once enough tabs are visible.
    const int position = aktivIndex_ >= 0 && aktivIndex_ < tabs.size() ? aktivIndex_ : 0;

    // Top bar.
    auto *top = new QWidget(this);
    top->setObjectName(QStringLiteral("shellTopBar"));
    top->setAttribute(Qt::WA_StyledBackground);
    top->setFixedHeight(44);
    top->setStyleSheet(
        QStringLiteral("#shellTopBar { background-color: %1; border-bottom: 1px solid %2; }")
            .arg(css(t.bar), css(t.hairline)));
    auto *row = new QHBoxLayout(top);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(0);
    auto *dot = new QLabel(top);
    dot->setFixedSize(9, 9);
    dot->setStyleSheet(
        QStringLiteral("background-color: %1; border-radius: 4px;").arg(css(kAmber)));
    row->addWidget(dot);
    row->addSpacing(8);
    auto *wordmark = new QLabel(QStringLiteral("KESTROVA"), top);
    wordmark->setObjectName(QStringLiteral("shellWordmark"));
    wordmark->setFont(KvoFonts::font(KvoFonts::condensed(), 13.5, 700, 2.4));
    wordmark->setStyleSheet(QStringLiteral("color: %1;").arg(css(t.text2)));
    row->addWidget(wordmark);

    // Without a project there is no chip, and so no way from this bar to switchProject().
    if (const auto &project = currentProject().value()) {
        row->addSpacing(14);
        auto *chip = new Clickable(
            [this] {
                launchBound(this, QStringLiteral("project switch"),
                            [this] { return switchProject(); });
            },
            top);
        chip->setObjectName(QStringLiteral("projectChip"));
        chip->setFixedHeight(28);
        chip->setStyleSheet(
            QStringLiteral("#projectChip { background-color: %1; border: 1px solid %2; "
                           "border-radius: 4px; } QLabel { background: transparent; }")
                .arg(css(t.surface2), css(t.border)));
        auto *chipRow = new QHBoxLayout(chip);
        chipRow->setContentsMargins(8, 0, 6, 0);
        chipRow->setSpacing(6);
        chipRow->addWidget(iconLabel(KvoGlyph::film, kAmber, 16, chip));
        auto *name =
            elidedLabel(project->nev, KvoFonts::font(KvoFonts::body(), 13, 600), 220, chip);
        name->setObjectName(QStringLiteral("projectName"));
        name->setStyleSheet(QStringLiteral("color: %1;").arg(css(t.text)));
        chipRow->addWidget(name);
        if (project->cegnev && !project->cegnev->isEmpty()) {
            auto *company = elidedLabel(QStringLiteral("· ") + *project->cegnev,
                                        KvoFonts::font(KvoFonts::body(), 12), 160, chip);
            company->setStyleSheet(QStringLiteral("color: %1;").arg(css(t.faint)));
            chipRow->addWidget(company);
        }
        chipRow->addWidget(iconLabel(KvoGlyph::chevronDown, t.faint, 16, chip));
        // Tour anchors are registered again on each build, because the widgets of the earlier bar
        // are being retired.
        ShellParts::registerTourAnchor(QStringLiteral("projektvalto"), chip);
        row->addWidget(chip);
    }
    row->addStretch();
    QWidget *lang = languageToggle(top);
    ShellParts::registerTourAnchor(QStringLiteral("nyelv"), lang);
    row->addWidget(lang);
    row->addSpacing(6);
    auto *theme = barButton(dark ? KvoGlyph::sun : KvoGlyph::moon, t.text2,
                            kestrova::tr(QStringLiteral("Világos/sötét mód")), top);
    theme->setObjectName(QStringLiteral("themeButton"));
    connect(theme, &QToolButton::clicked, this, [this] { toggleTheme(); });
    ShellParts::registerTourAnchor(QStringLiteral("tema"), theme);
    row->addWidget(theme);
    auto *settings =
        barButton(KvoGlyph::gear, t.text2, kestrova::tr(QStringLiteral("Beállítások")), top);
    settings->setObjectName(QStringLiteral("settingsButton"));
    connect(settings, &QToolButton::clicked, this, [this] { openSettings(); });
    ShellParts::registerTourAnchor(QStringLiteral("beallitasok"), settings);
    row->addWidget(settings);
    auto *logout =
        barButton(KvoGlyph::logout, t.text2,
                  huOrEn(this, QStringLiteral("Kilépés"), QStringLiteral("Sign out")), top);
    logout->setObjectName(QStringLiteral("signOutButton"));
    connect(logout, &QToolButton::clicked, this, [this] { signOut(); });
    row->addWidget(logout);
    topBar_ = top;
    layout_->insertWidget(0, top);

    // Content.
    fulTartalom(tabs, position, contentKey());
    // Content kept from the last build is already in the layout. Only a new one has to be placed,
    // with the stretch that gives it the height the bars leave.
    if (layout_->indexOf(content_) < 0) layout_->insertWidget(1, content_, 1);
    if (tabs.isEmpty()) content_->setStyleSheet(QStringLiteral("color: %1;").arg(css(t.muted)));

    // Bottom bar.
    auto *bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("shellBottomBar"));
    bottom->setAttribute(Qt::WA_StyledBackground);
    bottom->setFixedHeight(56);
    bottom->setStyleSheet(
        QStringLiteral("#shellBottomBar { background-color: %1; border-top: 1px solid %2; }")
            .arg(css(t.bar), css(t.hairline)));
    auto *bar = new QHBoxLayout(bottom);
    bar->setContentsMargins(10, 0, 10, 0);
    bar->setSpacing(0);
    // One pattern for the settings and tab buttons: %1 is the background, %2 the ink and %3 the
    // font rule.
    const QString buttonSheet = QStringLiteral(
        "QToolButton { background-color: %1; color: %2; border: none; border-radius: 6px; "
        "padding: 3px 2px; %3 }");
    const QString labelFont = text_size::css(11);

    auto *bottomSettings = new QToolButton(bottom);
    bottomSettings->setObjectName(QStringLiteral("bottomSettingsButton"));
    bottomSettings->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bottomSettings->setIcon(KvoIcons::icon(KvoGlyph::gear, QColor::fromRgba(t.muted), 20));
    bottomSettings->setIconSize(QSize(20, 20));
    bottomSettings->setText(kestrova::tr(QStringLiteral("Beállítások")));
    bottomSettings->setFixedSize(78, 48);
    bottomSettings->setStyleSheet(
        buttonSheet.arg(QStringLiteral("transparent"), css(t.muted), labelFont));
    connect(bottomSettings, &QToolButton::clicked, this, [this] { openSettings(); });
    bar->addWidget(bottomSettings);
    // This stretch and the one after the tabs keep the tabs centred between the settings and
    // assistant buttons.
    bar->addStretch();

    for (int i = 0; i < tabs.size(); ++i) {
        const ShellTab &tab = tabs[i];
        const bool current = i == position;
        auto *button = new QToolButton(bottom);
        button->setObjectName(QStringLiteral("tab_") + tab.kulcs);
        button->setProperty("tabKey", tab.kulcs);
        button->setProperty("current", current);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        const QRgb ink = current ? kAmber : t.muted;
        button->setIcon(KvoIcons::icon(tab.ikon, QColor::fromRgba(ink), 20));
        button->setIconSize(QSize(20, 20));
        // Used only to measure the text, as the button's own font comes from the style sheet. The
        // text and size set here are a start: fitBottomBar() below sets both again for the real
        // width.
        QFont font = KvoFonts::font(KvoFonts::body(), 11, current ? 600 : 400);
        // "&" would mark a shortcut in a button's text: doubled, it shows as itself.
        button->setText(QFontMetrics(font)
                            .elidedText(tab.felirat, Qt::ElideRight, 88)
                            .replace(QLatin1Char('&'), QStringLiteral("&&")));
        button->setToolTip(tab.felirat);
        button->setFixedSize(96, 48);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(buttonSheet.arg(
            current ? css(t.selected) : QStringLiteral("transparent"), css(ink), labelFont));
        // A plain position is enough: when the team changes, rebuild() makes new buttons with new
        // positions.
        connect(button, &QToolButton::clicked, this, [this, i] { selectPosition(i); });
        ShellParts::registerTourAnchor(QStringLiteral("tab_") + tab.kulcs, button);
        bar->addSpacing(3);
        bar->addWidget(button);
        bar->addSpacing(3);
    }
    bar->addStretch();

    auto *ai = new AiButton(this, bottom);
    ai->setObjectName(QStringLiteral("aiButton"));
    ai->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ai->setIcon(KvoIcons::icon(KvoGlyph::robot, QColor::fromRgba(kAmber), 20));
    ai->setIconSize(QSize(20, 20));
    ai->setText(QStringLiteral("AI"));
    ai->setFixedSize(78, 48);
    ai->setStyleSheet(QStringLiteral("QToolButton { background-color: %1; color: %2; border: 1px "
                                     "solid %3; border-radius: 6px; %4 "
                                     "font-weight: 600; }")
                          .arg(cssAlpha(kAmber, 0.12), css(kAmber), cssAlpha(kAmber, 0.5),
                               text_size::css(11)));
    ShellParts::registerTourAnchor(QStringLiteral("ai"), ai);
    bar->addWidget(ai);
    bottomBar_ = bottom;
    bottom->setProperty(kSnackBarKeepsClearProperty, true);
    // Needed here as well as on resize, because a rebuild without a change of width sends the
    // shell no resize event.
    fitBottomBar(bottom, width());
    layout_->addWidget(bottom);
}

void AppShell::buildNarrow(const QList<ShellTab> &tabs) {
    const bool dark = Kvo::isDarkAt(nullptr);
    const KvoTokens &t = Kvo::t(nullptr);
    const QList<ShellTab> drawerList = drawerTabs(tabs);
    const int position = aktivIndex_ >= 0 && aktivIndex_ < tabs.size() ? aktivIndex_ : 0;
    // A tab that the drawer does not list cannot be shown here, so the first drawer tab takes its
    // place. With all tabs visible and aktivIndex_ at 5, which is Budget, Location Pool is shown;
    // aktivIndex_ stays 5, so widening the window brings Budget back.
    int shownInDrawer = 0;
    if (!tabs.isEmpty()) {
        const int p = positionOf(drawerList, tabs.at(position).kulcs);
        if (p >= 0) shownInDrawer = p;
    }
    const QString title =
        drawerList.isEmpty() ? QStringLiteral("Kestrova") : drawerList.at(shownInDrawer).felirat;

    // App bar.
    auto *appBar = new QWidget(this);
    appBar->setObjectName(QStringLiteral("shellAppBar"));
    appBar->setAttribute(Qt::WA_StyledBackground);
    appBar->setFixedHeight(44);
    appBar->setStyleSheet(
        QStringLiteral("#shellAppBar { background-color: #0F3934; } "
                       "QLabel { color: white; background: transparent; }"));
    auto *row = new QHBoxLayout(appBar);
    row->setContentsMargins(4, 0, 12, 0);
    row->setSpacing(0);
    auto *menu = barButton(KvoGlyph::menu, 0xFFFFFFFF, QString(), appBar);
    menu->setObjectName(QStringLiteral("drawerButton"));
    connect(menu, &QToolButton::clicked, this, [this] { openDrawer(); });
    row->addWidget(menu);
    auto *label = new QLabel(title, appBar);
    label->setObjectName(QStringLiteral("appBarTitle"));
    label->setFont(KvoFonts::font(KvoFonts::body(), 15, 700));
    row->addWidget(label);
    row->addStretch();
    topBar_ = appBar;
    layout_->insertWidget(0, appBar);

    // Content: the drawer tabs only, showing the shown one.
    fulTartalom(drawerList, shownInDrawer, contentKey());
    if (layout_->indexOf(content_) < 0) layout_->insertWidget(1, content_, 1);

    // Drawer.
    auto *drawer = new ShellDrawer(this);
    // The rows go on the panel; the rest of the drawer is the dimmed area beside it. The drawer is
    // in no layout, so it can lie over the bars and the content.
    QWidget *panel = drawer->panel();
    panel->setStyleSheet(
        QStringLiteral("#drawerPanel { background-color: %1; }").arg(css(t.surface)));
    auto *col = new QVBoxLayout(panel);
    col->setContentsMargins(0, 0, 0, 8);
    col->setSpacing(0);
    const auto &project = currentProject().value();
    auto *projectRow = new Clickable(
        [this, drawer] {
            // Closed before the project list is fetched, so the switcher does not open over the
            // drawer.
            drawer->close();
            launchBound(this, QStringLiteral("project switch"), [this] { return switchProject(); });
        },
        panel);
    projectRow->setObjectName(QStringLiteral("drawerProjectRow"));
    projectRow->setStyleSheet(
        QStringLiteral("#drawerProjectRow { background-color: #0F3934; } "
                       "QLabel { color: white; background: transparent; }"));
    projectRow->setFixedHeight(64);
    auto *pr = new QHBoxLayout(projectRow);
    pr->setContentsMargins(16, 0, 12, 0);
    pr->setSpacing(10);
    pr->addWidget(iconLabel(KvoGlyph::film, 0xFFFFFFFF, 20, projectRow));
    auto *projectName = elidedLabel(project ? project->nev : QStringLiteral("Kestrova"),
                                    KvoFonts::font(KvoFonts::body(), 15, 700), 210, projectRow);
    pr->addWidget(projectName, 1);
    pr->addWidget(iconLabel(KvoGlyph::chevronUpDown, 0xFFFFFFFF, 18, projectRow));
    col->addWidget(projectRow);
    col->addSpacing(6);

    const QRgb selectedRow = dark ? 0xFF3E3419 : 0xFFFBF1E2;
    // Makes one row and returns it, so that the caller can name it and set the properties that
    // rowKeys() and selectedKey() look for.
    auto addRow = [&](KvoGlyph glyph, const QString &text, QRgb ink, bool bold, bool selected,
                      std::function<void()> onTap) {
        auto *b = new QPushButton(panel);
        b->setIcon(KvoIcons::icon(glyph, QColor::fromRgba(ink), 20));
        b->setIconSize(QSize(20, 20));
        b->setText(QStringLiteral("  ") +
                   QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setFixedHeight(44);
        b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 16px; "
                                        "border: none; border-radius: 0; background-color: %1; "
                                        "color: %2; font-weight: %3; }")
                             .arg(selected ? css(selectedRow) : QStringLiteral("transparent"),
                                  css(ink), bold ? QStringLiteral("700") : QStringLiteral("400")));
        connect(b, &QPushButton::clicked, this, std::move(onTap));
        col->addWidget(b);
        return b;
    };
    const QRgb teal = dark ? 0xFF5FC7C7 : 0xFF2A6F6C;
    addRow(KvoGlyph::robot, QStringLiteral("AI asszisztens"), teal, true, false, [this, drawer] {
        drawer->close();
        ShellParts::showBigAiChat(this);
    })->setObjectName(QStringLiteral("drawerAiRow"));
    addRow(KvoGlyph::gear, kestrova::tr(QStringLiteral("Beállítások")), t.text, false, false,
           [this, drawer] {
               drawer->close();
               openSettings();
           })
        ->setObjectName(QStringLiteral("drawerSettingsRow"));
    auto *divider = new QFrame(panel);
    divider->setFrameShape(QFrame::HLine);
    col->addWidget(divider);
    for (int i = 0; i < drawerList.size(); ++i) {
        const ShellTab &tab = drawerList[i];
        // The row's place in the full list, since selectPosition() counts there. With all tabs
        // visible, Docs is row 3 of the drawer and position 7 of the full list.
        const int full = positionOf(tabs, tab.kulcs);
        auto *b =
            addRow(tab.ikon, tab.felirat, t.text, false, i == shownInDrawer, [this, drawer, full] {
                // Comes before selectPosition(), whose rebuild retires this drawer.
                drawer->close();
                selectPosition(full);
            });
        b->setProperty("tabKey", tab.kulcs);
        b->setProperty("selectedRow", i == shownInDrawer);
        b->setObjectName(QStringLiteral("drawer_") + tab.kulcs);
    }
    col->addStretch();
    drawer_ = drawer;
    // Hidden explicitly, because a child made before the shell is first shown would otherwise
    // appear together with it.
    drawer->hide();
}

QWidget *AppShell::languageToggle(QWidget *parent) {
    const KvoTokens &t = Kvo::t(nullptr);
    auto *pill = new QWidget(parent);
    pill->setObjectName(QStringLiteral("languageToggle"));
    pill->setAttribute(Qt::WA_StyledBackground);
    pill->setStyleSheet(
        QStringLiteral("#languageToggle { background-color: %1; border-radius: 8px; }")
            .arg(cssAlpha(t.selected, 0.45)));
    auto *row = new QHBoxLayout(pill);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(0);
    // A locale other than Hungarian counts as English, so exactly one of the two buttons is lit.
    const QString code =
        locale().language() == QLocale::Hungarian ? QStringLiteral("hu") : QStringLiteral("en");
    for (const auto &[text, lang] : {std::pair{QStringLiteral("EN"), QStringLiteral("en")},
                                     std::pair{QStringLiteral("HU"), QStringLiteral("hu")}}) {
        const bool active = code == lang;
        auto *b = new QPushButton(text, pill);
        b->setObjectName(QStringLiteral("lang_") + lang);
        b->setProperty("active", active);
        b->setCursor(Qt::PointingHandCursor);
        b->setFixedHeight(24);
        b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: "
                                        "none; border-radius: 5px; padding: 0 9px; %3 "
                                        "font-weight: 600; }")
                             .arg(active ? css(t.selected) : QStringLiteral("transparent"),
                                  css(active ? kAmber : t.muted), text_size::css(12.5)));
        // A copy for the click handler, which lives on after the list this loop runs over is gone.
        const QString chosen = lang;
        connect(b, &QPushButton::clicked, this, [this, chosen] {
            // Only reports the choice. The bar follows when the new locale comes down from the
            // window as a LocaleChange event, which changeEvent() answers with a rebuild.
            if (onLocale_) onLocale_(QLocale(chosen));
        });
        row->addWidget(b);
    }
    return pill;
}

// ---- actions ----

void AppShell::openDrawer() {
    if (drawer_) drawer_->open();
}

void AppShell::openSettings() {
    launchBound(this, QStringLiteral("settings"),
                [this] { return ShellParts::openSettingsDialog(this, locale(), onLocale_); });
}

void AppShell::toggleTheme() {
    // Reverses what isDarkAt() reports, not the stored mode: when System is showing dark, a click
    // sets Light. The mode is then explicit, both live and in the saved preference.
    if (Kvo::isDarkAt(nullptr)) {
        themeModePref().set(ThemeMode::Light);
        saveUiPref(QStringLiteral("theme_mode"), QStringLiteral("light"));
    } else {
        themeModePref().set(ThemeMode::Dark);
        saveUiPref(QStringLiteral("theme_mode"), QStringLiteral("dark"));
    }
}

void AppShell::signOut() {
    // The watch ends before the team it concerns is cleared. Clearing team and project then sets
    // off rebuilds that leave Profile as the only tab.
    ShellParts::stopRightsWatch();
    currentTeam().set(std::nullopt);
    currentProject().set(std::nullopt);
    if (backend::BackendClient::hasInstance()) {
        runReported(
            [](QPointer<backend::BackendClient> client) -> QCoro::Task<> {
                // The client comes in as a parameter and not as a capture: parameters are kept in
                // the coroutine's frame, while captures would be gone with this temporary lambda
                // after the first wait. Nothing of the shell is used, so the request does not
                // depend on it.
                try {
                    co_await client->auth().signOut();
                } catch (const std::exception &e) {
                    // The session is dropped here in any case; the server's part is best effort.
                    qWarning().noquote() << "sign-out:" << e.what();
                }
            }(&backend::BackendClient::instance()),
            QStringLiteral("sign-out"));
    }
}

// Asks for a project in a dialog and makes the choice current. It ends without a dialog when there
// is no client, when the list cannot be read and when there are fewer than two projects to choose
// from.
QCoro::Task<> AppShell::switchProject() {
    if (!backend::BackendClient::hasInstance()) co_return;
    QPointer<AppShell> self(this);
    QList<Project> projects;
    try {
        projects = co_await ProjectService(backend::BackendClient::instance()).myProjects();
    } catch (const std::exception &e) {
        qWarning().noquote() << "project list:" << e.what();
        co_return;
    }
    if (!self || projects.size() < 2) co_return;

    const bool hu = huOrEn(this, QStringLiteral("hu"), QStringLiteral("en")) == u"hu";
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("projectSwitcher"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(hu ? QStringLiteral("Projektváltás") : QStringLiteral("Switch project"));
    auto *col = new QVBoxLayout(dialog);
    auto *heading = new QLabel(dialog->windowTitle(), dialog);
    heading->setFont(KvoFonts::font(KvoFonts::condensed(), 18, 700, 0.8));
    col->addWidget(heading);
    const auto &current = currentProject().value();
    const QColor muted = QColor::fromRgba(Kvo::t(nullptr).muted);
    // Shared by the row handlers and this coroutine, so the answer outlives the dialog, which
    // deletes itself on closing. It is still empty after the wait when the dialog was dismissed
    // without a choice.
    auto chosen = std::make_shared<std::optional<QString>>();
    for (const Project &p : projects) {
        auto *rowButton = new QPushButton(dialog);
        rowButton->setObjectName(QStringLiteral("projectRow"));
        rowButton->setProperty("projectId", p.id);
        rowButton->setFlat(true);
        rowButton->setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; border: none; padding: 6px; }"));
        auto *r = new QHBoxLayout(rowButton);
        r->setContentsMargins(6, 4, 6, 4);
        auto *radio = new QRadioButton(rowButton);
        radio->setChecked(current && current->id == p.id);
        // The mouse passes through the radio button to the row, which alone handles the click; the
        // mark only shows the current project.
        radio->setAttribute(Qt::WA_TransparentForMouseEvents);
        r->addWidget(radio);
        auto *texts = new QVBoxLayout;
        auto *name = new QLabel(p.nev, rowButton);
        name->setFont(KvoFonts::font(KvoFonts::body(), 14, 600));
        texts->addWidget(name);
        if (p.cegnev && !p.cegnev->isEmpty()) {
            auto *company = new QLabel(*p.cegnev, rowButton);
            company->setFont(KvoFonts::font(KvoFonts::body(), 11.5));
            company->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
            texts->addWidget(company);
        }
        r->addLayout(texts, 1);
        // A push button takes its size from its own text and icon, and this one has neither, so
        // the room for one or two lines is set by hand.
        rowButton->setMinimumHeight(p.cegnev && !p.cegnev->isEmpty() ? 52 : 36);
        const QString id = p.id;
        connect(rowButton, &QPushButton::clicked, dialog, [dialog, chosen, id] {
            *chosen = id;
            dialog->accept();
        });
        col->addWidget(rowButton);
    }
    dialog->setMinimumWidth(360);
    dialog->open();
    // open() returns at once and the event loop runs on during this wait, so the shell may be gone
    // afterwards.
    co_await DialogFinished(dialog);
    if (!self || !*chosen) co_return;
    const QString id = **chosen;
    if (current && current->id == id) co_return;
    for (const Project &p : projects) {
        if (p.id != id) continue;
        // The rebuild this sets off makes new content, as the project id is part of contentKey().
        currentProject().set(p);
        co_await alignTeamToProject(p);
        // Stored last, under the key that ProjectGate reads when it chooses a project; an
        // exception from the team step leaves the former id in place. The shell is not touched
        // after that wait, so self needs no further check.
        AppPaths::saveSetting(QStringLiteral("selected_project_id"), id);
        break;
    }
}

// ---- content ----

ShellContent::ShellContent(const QString &key, QWidget *parent) : QWidget(parent), key_(key) {
    setObjectName(key);
    // The stack holds one slot per visible tab: the screen itself once the tab has been opened, an
    // empty widget before that. built_ tells the two apart.
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
}

QWidget *ShellContent::screen(const QString &tabKey) const {
    return built_.contains(tabKey) ? slots_.value(tabKey) : nullptr;
}

// Brings the slots in line with tabs, then shows the one at position, which must be valid unless
// tabs is empty. The shown tab has to be in opened, or its empty slot would appear; fulTartalom()
// adds it first.
void ShellContent::sync(const QList<ShellTab> &tabs, int position, const QSet<QString> &opened) {
    const QStringList keys = AppShell::keysOf(tabs);
    // Slots of tabs no longer visible go.
    for (auto it = slots_.begin(); it != slots_.end();) {
        // The screen of a tab that is no longer listed is deleted, not hidden, and its widget
        // leaves the stack with it. Should the tab come back, its screen is built anew.
        if (!keys.contains(it.key())) {
            delete it.value();
            built_.remove(it.key());
            it = slots_.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString &k : keys) {
        QWidget *slot = slots_.value(k);
        // The first opening replaces the empty slot by the screen. With pool and email visible and
        // only pool opened, email gets a plain widget. An empty page that buildTabScreen() gives
        // back after a failure counts as built too, so the build is not tried again on each sync.
        if (opened.contains(k) && !built_.contains(k)) {
            delete slot;
            slot = AppShell::buildTabScreen(k, this);
            built_.insert(k);
        } else if (!slot) {
            slot = new QWidget(this);
        }
        slot->setObjectName(QStringLiteral("ful-") + k);
        slots_.insert(k, slot);
        // The order on the stack does not matter, since the page is chosen by widget and not by
        // number.
        if (stack_->indexOf(slot) < 0) stack_->addWidget(slot);
    }
    if (tabs.isEmpty()) {
        if (!empty_) {
            // Made once and kept on the stack for the next time the list is empty.
            auto *dash = new QLabel(QStringLiteral("—"), this);
            dash->setAlignment(Qt::AlignCenter);
            dash->setObjectName(QStringLiteral("noTabs"));
            empty_ = dash;
            stack_->addWidget(dash);
        }
        stack_->setCurrentWidget(empty_);
        return;
    }
    stack_->setCurrentWidget(slots_.value(tabs.at(position).kulcs));
}

// ---- drawer ----

ShellDrawer::ShellDrawer(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("shellDrawer"));
    // Lets this QWidget subclass paint the background that its style sheet sets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#shellDrawer { background-color: rgba(0, 0, 0, 138); }"));
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("drawerPanel"));
    panel_->setAttribute(Qt::WA_StyledBackground);
}

void ShellDrawer::open() {
    // Sized on each opening, because no layout keeps the drawer as large as the shell; raise()
    // puts it over siblings made after it.
    setGeometry(parentWidget()->rect());
    raise();
    show();
}

void ShellDrawer::close() {
    hide();
}

QStringList ShellDrawer::rowKeys() const {
    QStringList keys;
    // The tabKey property marks the tab rows; the assistant and settings rows lack it and are
    // skipped.
    for (QPushButton *b : panel_->findChildren<QPushButton *>())
        if (b->property("tabKey").isValid()) keys << b->property("tabKey").toString();
    return keys;
}

QString ShellDrawer::selectedKey() const {
    for (QPushButton *b : panel_->findChildren<QPushButton *>())
        if (b->property("selectedRow").toBool()) return b->property("tabKey").toString();
    // Reached when the drawer has no tab rows.
    return {};
}

void ShellDrawer::mousePressEvent(QMouseEvent *event) {
    // A press on a free spot of the panel also gets here, since a plain widget passes it up to its
    // parent. Only a press beside the panel closes the drawer.
    if (!panel_->geometry().contains(event->position().toPoint())) close();
}

void ShellDrawer::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Leaves at least 56 px beside the panel to press for closing: a width of 400 gives the full
    // 304, a width of 320 gives 264.
    panel_->setGeometry(0, 0, qMin(304, width() - 56), height());
}
