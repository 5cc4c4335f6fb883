/*
 * Builds the settings window section by section and stores a choice as soon as it is made, so the
 * button at the bottom only closes. Preferences come in two kinds: observable ones, changed
 * through setPref(), and those read from the settings store into mirrors_ and written back with
 * writeMirror(). rebuild() makes the whole page anew from both kinds, the current team and
 * project, and busy_, so code that changes what the page shows sets the state first and rebuilds
 * after. The operations that wait (saving or loading the profile snapshot, the dialogs opened from
 * here) may outlive the window and check a QPointer before touching it again. openSettings() is
 * the way in and ends when the window is closed.
 */
#include "screens/settings/settings_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "core/app_paths.h"
#include "core/app_requests.h"
#include "core/theme_mode.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/fx_dialog.h"
#include "screens/budget/public_domain_dialog.h"
#include "screens/mail/email_settings_dialog.h"
#include "screens/recce/recce_settings_screen.h"
#include "screens/settings/access_dialog.h"
#include "services/files/net_picture_cache.h"
#include "services/frame/run_reported.h"
#include "services/recce/recce_pdf_config_store.h"
#include "services/session/profile_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "widgets/dialog_wait.h"
#include "widgets/kvo_switch.h"
#include "widgets/row_box.h"
#include "widgets/snack_bar.h"

namespace {

// The Hungarian text itself is passed for translation. Texts are fetched while the page is being
// built, so widgets already made keep their old wording until rebuild() replaces them.
QString t(const QString &hu) {
    return kestrova::tr(hu);
}

// The alpha is written as 0 to 255, the range QColor::alpha() returns and Qt's style sheets
// accept: opaque black becomes "rgba(0,0,0,255)".
QString css(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Serves both as the list of values accepted from the store and as the source of the combo's
// options, so a style added here is offered and accepted alike.
const QStringList &mapStyles() {
    static const QStringList s{"satellite-streets-v12", "streets-v12", "outdoors-v12", "light-v11", "dark-v11"};
    return s;
}

// A row: the title, an optional subtitle, and the control at the right (or a chevron for a row
// that is tapped).
QWidget *row(const QString &name, const QString &title, const QString &subtitle, QWidget *control,
             std::function<void()> onTap = {}) {
    // Made without a parent: the layout or box that takes the row in becomes its owner.
    auto *w = new QFrame;
    w->setObjectName(QStringLiteral("row_") + name);
    auto *layout = new QHBoxLayout(w);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(10);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *head = new QLabel(title, w);
    head->setObjectName(QStringLiteral("rowTitle"));
    head->setWordWrap(true);
    // "border: none" keeps a border set by a style sheet further up from being drawn around the
    // label as well.
    head->setStyleSheet(QStringLiteral("font-weight: 600; border: none;"));
    texts->addWidget(head);
    if (!subtitle.isEmpty()) {
        auto *sub = new QLabel(subtitle, w);
        sub->setObjectName(QStringLiteral("rowSubtitle"));
        sub->setWordWrap(true);
        sub->setStyleSheet(QStringLiteral("color: %1; border: none; %2").arg(css(KvoInk::muted()), text_size::css(11.5)));
        texts->addWidget(sub);
    }
    layout->addLayout(texts, 1);
    if (control) {
        // The controls passed in are created without a parent; from here on the row owns them and
        // deletes them with itself.
        control->setParent(w);
        layout->addWidget(control, 0, Qt::AlignVCenter);
    }
    // An empty function means the row is for reading or has its own control, and then no button is
    // made. The button is a child of the row, so disabling the row blocks the tap too.
    if (onTap) {
        auto *go = new QToolButton(w);
        go->setObjectName(QStringLiteral("rowTap"));
        go->setAutoRaise(true);
        go->setIcon(KvoIcons::icon(KvoGlyph::chevronDown, KvoInk::muted(), 18));
        go->setCursor(Qt::PointingHandCursor);
        QObject::connect(go, &QToolButton::clicked, w, onTap);
        layout->addWidget(go, 0, Qt::AlignVCenter);
    }
    return w;
}

// One segmented choice: checkable buttons, one of them checked.
QWidget *segments(const QString &name, const QList<std::pair<QString, QString>> &options,
                  const QString &current, std::function<void(QString)> onPick) {
    // Returned without a parent, for row() to adopt. The values travel as text, also for numbers;
    // the caller's onPick converts them back.
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *group = new QButtonGroup(box);
    group->setExclusive(true);
    for (const auto &[label, value] : options) {
        auto *b = new QToolButton(box);
        b->setObjectName(QStringLiteral("seg_%1_%2").arg(name, value));
        b->setText(label);
        b->setCheckable(true);
        // Compared as text, so a numeric option has to be spelled the way QString::number() prints
        // it: 1.0 gives "1", which matches the option "1" but would not match "1.0". When nothing
        // matches, no button is checked.
        b->setChecked(value == current);
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumWidth(34);
        group->addButton(b);
        // clicked comes from the user only, not from setChecked() above, and it also comes when
        // the segment already checked is pressed again, so onPick must bear being called with the
        // current value.
        QObject::connect(b, &QToolButton::clicked, box, [onPick, value] { onPick(value); });
        layout->addWidget(b);
    }
    return box;
}

// Each option pairs the label shown with the value stored; onPick gets the value, not the label or
// the index.
QComboBox *combo(const QString &name, const QList<std::pair<QString, QVariant>> &options, const QVariant &current,
                 std::function<void(QVariant)> onPick) {
    auto *c = new QComboBox;
    c->setObjectName(QStringLiteral("combo_") + name);
    for (const auto &[label, value] : options) c->addItem(label, value);
    // findData() returns -1 for a value that is not among the options, and index -1 leaves the
    // combo with nothing selected instead of showing a wrong choice.
    const int at = c->findData(current);
    c->setCurrentIndex(at);
    // activated is sent for the user's choice only, so setting the index from code does not write
    // the preference back.
    QObject::connect(c, &QComboBox::activated, c, [c, onPick](int i) { onPick(c->itemData(i)); });
    return c;
}

KvoSwitch *toggle(const QString &name, bool on, std::function<void(bool)> onChange) {
    auto *s = new KvoSwitch;
    s->setObjectName(QStringLiteral("switch_") + name);
    s->setCheckable(true);
    s->setChecked(on);
    // Connected after setChecked(), so giving the switch its starting state does not call
    // onChange. Unlike clicked, toggled would also report a later change made from code.
    QObject::connect(s, &KvoSwitch::toggled, s, [onChange](bool v) { onChange(v); });
    return s;
}

// Sets an observable preference and stores it.
template <typename T>
void setPref(Observable<T> &obs, const QString &key, const T &value) {
    // The running program gets the new value through the observable, the store through
    // saveUiPref(). Both steps are needed: without the second the choice would not be stored,
    // without the first the value in use would stay the old one.
    obs.set(value);
    saveUiPref(key, QVariant::fromValue(value));
}

}  // namespace

// The keys accepted for the start tab. The combo in rebuild() has its own list of labels and keys,
// and the two must agree: a key found only there could be chosen and written, but the next read
// would turn it into "pool".
const QStringList &SettingsDialog::startTabKeys() {
    static const QStringList k{"pool", "map", "recce", "locmap", "email", "budget", "timesheet", "docs", "todo"};
    return k;
}

QString SettingsDialog::valaszt(const QVariant &stored, const QStringList &allowed, const QString &fallback) {
    if (!stored.isValid() || stored.isNull()) return fallback;
    const QString v = stored.toString();
    return allowed.contains(v) ? v : fallback;
}

// Reads the preferences that have no observable here. Nothing is written back: older keys are
// translated on each read and stay in the store as they are. Called for the first build and again
// after a snapshot has been applied.
SettingsDialog::Mirrors SettingsDialog::mezokPrefbol(QSettings &store) {
    Mirrors m;
    m.todoView = valaszt(store.value(QStringLiteral("todo_view")), {"board", "list", "cal"}, QStringLiteral("cal"));
    m.todoHideDone = store.value(QStringLiteral("todo_hide_done"), false).toBool();
    const QVariant visit = store.value(QStringLiteral("route_visit_min"));
    bool ok = false;
    // A missing value leaves ok false, just as text that is not a number does, and both end in the
    // default of 45 minutes below.
    const double minutes = visit.isValid() ? visit.toDouble(&ok) : 45.0;
    const long long whole = ok ? std::llround(minutes) : 0;
    // The rounded number decides whether the value is allowed, but the stored one is kept: 44.6
    // rounds to 45 and stays 44.6, while 50 is not in the list and becomes 45. The combo rounds
    // again to find its item.
    m.routeVisitMin = ok && QList<long long>{15, 30, 45, 60, 90}.contains(whole) ? minutes : 45.0;
    m.mapStyle = valaszt(store.value(QStringLiteral("map_style")), mapStyles(), QStringLiteral("satellite-streets-v12"));
    QVariant tab = store.value(QStringLiteral("start_tab_key"));
    if (!tab.isValid()) {
        // Used only when start_tab_key is missing: the older start_tab held a position in this
        // list, so its order must not change. Position 4 gives "budget"; 0, 7, a negative number
        // or something that is not a number gives "pool".
        static const QStringList legacy{"pool", "recce", "locmap", "email", "budget", "docs", "todo"};
        bool isInt = false;
        const int index = store.value(QStringLiteral("start_tab")).toInt(&isInt);
        tab = isInt && index >= 1 && index < legacy.size() ? legacy.at(index) : QStringLiteral("pool");
    }
    m.startTab = valaszt(tab, startTabKeys(), QStringLiteral("pool"));
    const QVariant view = store.value(QStringLiteral("pool_view"));
    // A known pool_view wins. Otherwise the older yes/no pool_grid decides: missing or true means
    // "grid", false means "list".
    if (QStringList{"grid", "list", "browser"}.contains(view.toString())) {
        m.poolView = view.toString();
    } else {
        const QVariant grid = store.value(QStringLiteral("pool_grid"));
        m.poolView = !grid.isValid() || grid.toBool() ? QStringLiteral("grid") : QStringLiteral("list");
    }
    m.poolSort = valaszt(store.value(QStringLiteral("pool_sort")), {"recent", "name", "manual", "status"},
                         QStringLiteral("recent"));
    return m;
}

// Without a client the dialog still opens and the local preferences work; saving and loading the
// snapshot and the recce PDF template then return without doing anything.
SettingsDialog::SettingsDialog(const QLocale &locale, LocaleCallback onLocale, backend::BackendClient *client,
                               QWidget *parent)
    : QDialog(parent), locale_(locale), onLocale_(std::move(onLocale)), client_(client), store_(AppPaths::settings()) {
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(t(QStringLiteral("Beállítások")));
    // Must come before rebuild(), which takes the starting values of several controls from
    // mirrors_.
    mirrors_ = mezokPrefbol(*store_);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("settingsScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // With the bar always shown, its space is reserved whatever the height of the page, so a
    // rebuild that adds or removes rows does not shift the width.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll_, 1);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *done = buttons->addButton(t(QStringLiteral("Kész")), QDialogButtonBox::AcceptRole);
    done->setObjectName(QStringLiteral("settingsDone"));
    // There is no cancel button, as there is nothing to take back: the controls have already
    // stored their values by the time this one is pressed.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto *foot = new QHBoxLayout;
    foot->setContentsMargins(16, 0, 16, 0);
    foot->addWidget(buttons);
    layout->addLayout(foot);
    // 86 % of the parent window's height, held between 420 and 900: a window 800 high gives 688,
    // one 400 high gives 420. Without a parent the height is 700.
    const int height = parent && parent->window() ? std::clamp(int(parent->window()->height() * 0.86), 420, 900) : 700;
    resize(560 + 24, height);
    rebuild();
}

SettingsDialog::~SettingsDialog() = default;

// Goes to the window behind the dialog, or to the dialog itself when it has no parent.
void SettingsDialog::snack(const QString &text) {
    showSnackBar(parentWidget() ? parentWidget()->window() : this, text);
}

// Writes and commits at once, but leaves mirrors_ alone: the caller sets the matching field as
// well, or the next rebuild() would show the old value.
void SettingsDialog::writeMirror(const QString &key, const QVariant &value) {
    store_->setValue(key, value);
    AppPaths::commitSettings(*store_);
}

QWidget *SettingsDialog::cim(const QString &heading) {
    auto *l = new QLabel(heading);
    l->setObjectName(QStringLiteral("sectionHeading"));
    QFont f = l->font();
    f.setBold(true);
    // 100 would be the font's normal spacing, so 108 sets the letters 8 % wider apart.
    f.setLetterSpacing(QFont::PercentageSpacing, 108);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: %1; %2").arg(css(KvoInk::text2()), text_size::css(11.5)));
    l->setContentsMargins(4, 10, 0, 4);
    return l;
}

// Puts a heading over a box of rows. The section is returned without a parent; adding it to the
// page's layout gives it one.
QWidget *SettingsDialog::szekcioKeret(const QString &heading, const QList<QWidget *> &rows) {
    auto *section = new QWidget;
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(cim(heading));
    col->addWidget(roundedRowBox(QStringLiteral("sectionBox"), rows));
    return section;
}

// Builds a complete new page and swaps it for the old one, instead of updating single controls.
// What is to survive must therefore live outside the widgets: in the observables, the store,
// mirrors_, locale_ or busy_.
void SettingsDialog::rebuild() {
    // Remembered so that the new page can be put back to the same place; the bar limits the value
    // to its own range if the new page is shorter.
    const int at = scroll_->verticalScrollBar()->value();
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("settingsBody"));
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(16, 4, 16, 16);
    col->setSpacing(6);
    // For the callbacks and coroutines that may run after the dialog has been deleted: the pointer
    // turns null then, where a plain `this` would dangle.
    QPointer<SettingsDialog> self(this);
    const auto later = [self](std::function<void(SettingsDialog &)> fn) {
        // After the control's own signal has returned: a rebuild deletes the control.
        QTimer::singleShot(0, self, [self, fn] {
            if (self) fn(*self);
        });
    };

    // 1. General
    const QString lang = locale_.language() == QLocale::Hungarian ? QStringLiteral("hu") : QStringLiteral("en");
    col->addWidget(szekcioKeret(
        t(QStringLiteral("ÁLTALÁNOS")),
        {row(QStringLiteral("lang"), QStringLiteral("Nyelv"), {},
             segments(QStringLiteral("lang"), {{"EN", "en"}, {"HU", "hu"}}, lang,
                      [this, later](QString code) {
                          locale_ = QLocale(code == QLatin1String("hu") ? QLocale::Hungarian : QLocale::English);
                          // The callback runs before the delayed rebuild, so a language switched
                          // by it is in force when the texts are fetched again.
                          if (onLocale_) onLocale_(locale_);
                          later([](SettingsDialog &d) { d.rebuild(); });
                      })),
         row(QStringLiteral("start_tab_key"), t(QStringLiteral("Kezdő fül induláskor")), {},
             combo(QStringLiteral("start_tab_key"),
                   {{"Location Pool", "pool"}, {"Map", "map"}, {"Recce Planner", "recce"}, {"Map Planner", "locmap"},
                    {"Email", "email"}, {"Budget", "budget"}, {"Timesheet", "timesheet"}, {"Docs", "docs"},
                    {"Todo & Calendar", "todo"}},
                   mirrors_.startTab,
                   [this](QVariant v) {
                       mirrors_.startTab = v.isValid() ? v.toString() : QStringLiteral("pool");
                       writeMirror(QStringLiteral("start_tab_key"), mirrors_.startTab);
                   })),
         row(QStringLiteral("confirm_delete"), t(QStringLiteral("Törlés megerősítése")),
             t(QStringLiteral("Csak a Location Pool törléseire hat: kikapcsolva ott kérdés nélkül töröl. A többi "
                              "modul mindig megerősítést kér.")),
             toggle(QStringLiteral("confirm_delete"), confirmDelete().value(),
                    [](bool on) { setPref(confirmDelete(), QStringLiteral("confirm_delete"), on); }))}));

    // 2. Appearance
    col->addWidget(szekcioKeret(
        t(QStringLiteral("MEGJELENÉS")),
        {row(QStringLiteral("theme_mode"), t(QStringLiteral("Téma")), {},
             segments(QStringLiteral("theme_mode"),
                      {{t(QStringLiteral("Világos")), "light"}, {t(QStringLiteral("Sötét")), "dark"},
                       {t(QStringLiteral("Rendszer")), "system"}},
                      themeModeToText(themeModePref().value()),
                      [later](QString v) {
                          // Done by hand instead of through setPref(), because the observable
                          // holds the mode and the store its text form.
                          themeModePref().set(themeModeFromText(v));
                          saveUiPref(QStringLiteral("theme_mode"), v);
                          // The colours from KvoInk are written into the labels' style sheets as
                          // fixed numbers, so the page has to be made again to take on those of
                          // the new theme.
                          later([](SettingsDialog &d) { d.rebuild(); });
                      })),
         row(QStringLiteral("ui_text_scale"), t(QStringLiteral("Szövegméret")), {},
             segments(QStringLiteral("ui_text_scale"), {{"S", "0.9"}, {"M", "1"}, {"L", "1.15"}},
                      QString::number(uiTextScale().value()),
                      [](QString v) { setPref(uiTextScale(), QStringLiteral("ui_text_scale"), v.toDouble()); }))}));

    // 3. Project: the currency and the fee table change the whole project's budget, so they are
    // offered to those whose rights open the budget (and to the owner); others see the currency.
    const std::optional<Team> team = currentTeam().value();
    // Team and project are copied once per build, so the rows below all speak of the same state,
    // the one at the time of the last rebuild.
    const std::optional<Project> project = currentProject().value();
    // Without a current team this is false, and the currency row is then for reading only.
    const bool budgetRights = team && (team->isOwner() || team->canShellTab(QStringLiteral("budget")));
    // A missing currency and an empty one are treated alike, as USD.
    const QString currency = project && project->fxCurrency && !project->fxCurrency->isEmpty() ? *project->fxCurrency
                                                                                             : QStringLiteral("USD");
    const double rate = project && project->fxRate ? *project->fxRate : 330.0;
    // The rate is rounded for display only: 387.6 for EUR reads "1 EUR = 388 HUF". Without a
    // currency and a rate the line is "1 USD = 330 HUF".
    const QString fxLine = QStringLiteral("Deviza: 1 %1 = %2 HUF").arg(currency).arg(std::llround(rate));
    QList<QWidget *> projectRows{
        row(QStringLiteral("project"), project && !project->nev.isEmpty() ? project->nev : QStringLiteral("—"),
            QStringLiteral("Csapat: ") + (team && !team->nev.isEmpty() ? team->nev : QStringLiteral("—")), nullptr)};
    if (budgetRights) {
        projectRows << row(QStringLiteral("fx"), fxLine, t(QStringLiteral("Pénznem és váltószám — napi árfolyam letöltéssel.")),
                           nullptr, [this, self] {
                               launchBound(this, QStringLiteral("fx dialog"), [self]() -> QCoro::Task<> {
                                   const bool saved = co_await showFxDialog(self);
                                   // The settings may have been closed while the currency dialog
                                   // was open, so `self` is checked again after the wait. The
                                   // rebuild is needed because the row's title contains the
                                   // currency and the rate; a dialog left without saving changes
                                   // nothing here.
                                   if (saved && self) self->rebuild();
                               });
                           });
        projectRows << row(QStringLiteral("fees"), t(QStringLiteral("Filmforgatási díjtábla")),
                           t(QStringLiteral("Évente frissíthető közterületi díjak; a budget public domain sorai ebből "
                                            "választanak.")),
                           nullptr, [this] {
                               auto *fees = new PublicDomainDialog(this);
                               // open() returns at once and nobody waits for the result, so the
                               // dialog has to delete itself on closing.
                               fees->setAttribute(Qt::WA_DeleteOnClose);
                               fees->setWindowModality(Qt::WindowModal);
                               fees->open();
                           });
    } else {
        // The same title without a function for the tap, so the row has no button that could open
        // the currency dialog.
        projectRows << row(QStringLiteral("fx"), fxLine, {}, nullptr);
    }
    // Narrower than the budget rows above: the right to the budget is not enough here, the user
    // must own the team.
    if (team && team->isOwner())
        projectRows << row(QStringLiteral("access"), t(QStringLiteral("Hozzáférések kezelése")),
                           t(QStringLiteral("Tagonként: modulok kapcsolóval, al-modulok pipával.")), nullptr, [this] {
                               runReported(AccessDialog::openModal(this), QStringLiteral("access dialog"));
                           });
    col->addWidget(szekcioKeret(t(QStringLiteral("PROJEKT")), projectRows));

    // 4. Location pool
    auto *chips = new QWidget;
    auto *chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(4);
    const auto chip = [chips, chipRow](const QString &name, const QString &label, Observable<bool> &obs,
                                       const QString &key) {
        auto *b = new QToolButton(chips);
        b->setObjectName(QStringLiteral("chip_") + name);
        b->setText(label);
        b->setCheckable(true);
        b->setChecked(obs.value());
        // The observable is held by reference, so it has to outlive the button; the key is copied,
        // as the caller's string is a temporary.
        QObject::connect(b, &QToolButton::toggled, b, [&obs, key](bool on) { setPref(obs, key, on); });
        chipRow->addWidget(b);
    };
    chip(QStringLiteral("kodnev"), t(QStringLiteral("kódnév")), poolShowKodnev(), QStringLiteral("pool_show_kodnev"));
    chip(QStringLiteral("cim"), t(QStringLiteral("cím/jelleg")), poolShowCim(), QStringLiteral("pool_show_cim"));
    chip(QStringLiteral("elso_set"), t(QStringLiteral("első set")), poolCardElsoSet(), QStringLiteral("pool_card_elso_set"));
    col->addWidget(szekcioKeret(
        QStringLiteral("LOCATION POOL"),
        {row(QStringLiteral("pool_card_width"), t(QStringLiteral("Kártyaméret")), {},
             segments(QStringLiteral("pool_card_width"), {{"S", "240"}, {"M", "300"}, {"L", "380"}},
                      QString::number(poolCardWidth().value()),
                      [](QString v) { setPref(poolCardWidth(), QStringLiteral("pool_card_width"), v.toDouble()); })),
         row(QStringLiteral("pool_card_fields"), t(QStringLiteral("Kártyán látszik")), {}, chips),
         row(QStringLiteral("pool_view"), t(QStringLiteral("Alapértelmezett nézet")), {},
             segments(QStringLiteral("pool_view"), {{"grid", "grid"}, {"list", "list"}, {"browser", "browser"}},
                      mirrors_.poolView,
                      [this](QString v) {
                          // This view has no observable here, so the mirror and the store are set
                          // side by side: the mirror for the next rebuild, the store for the next
                          // start.
                          mirrors_.poolView = v;
                          writeMirror(QStringLiteral("pool_view"), v);
                      })),
         row(QStringLiteral("pool_sort"), t(QStringLiteral("Alapértelmezett rendezés")), {},
             combo(QStringLiteral("pool_sort"),
                   {{t(QStringLiteral("Legutóbbi")), "recent"}, {t(QStringLiteral("Név")), "name"},
                    {t(QStringLiteral("Kézi (húzás)")), "manual"}, {t(QStringLiteral("Státusz")), "status"}},
                   mirrors_.poolSort, [this](QVariant v) {
                       mirrors_.poolSort = v.isValid() ? v.toString() : QStringLiteral("recent");
                       writeMirror(QStringLiteral("pool_sort"), mirrors_.poolSort);
                   }))}));

    // 5. Map and recce
    QList<std::pair<QString, QVariant>> styles;
    // Only the label loses its version ending, "satellite-streets-v12" being shown as
    // "satellite-streets"; the full name stays as the item's value and is what gets stored.
    for (const QString &s : mapStyles())
        styles.append({QString(s).remove(QStringLiteral("-v12")).remove(QStringLiteral("-v11")), s});
    QList<std::pair<QString, QVariant>> visits;
    // The items carry whole numbers, which is why the stored minutes are rounded to an int before
    // being looked up: 44.6 selects the item 45.
    for (int m : {15, 30, 45, 60, 90}) visits.append({QStringLiteral("%1 ").arg(m) + t(QStringLiteral("perc")), m});
    col->addWidget(szekcioKeret(
        t(QStringLiteral("TÉRKÉP & RECCE")),
        {row(QStringLiteral("map_style"), t(QStringLiteral("Alapértelmezett térkép-stílus")), {},
             combo(QStringLiteral("map_style"), styles, mirrors_.mapStyle,
                   [this](QVariant v) {
                       mirrors_.mapStyle = v.isValid() ? v.toString() : QStringLiteral("satellite-streets-v12");
                       writeMirror(QStringLiteral("map_style"), mirrors_.mapStyle);
                   })),
         row(QStringLiteral("route_visit_min"), t(QStringLiteral("Alap látogatási idő / helyszín")), {},
             combo(QStringLiteral("route_visit_min"), visits, int(std::llround(mirrors_.routeVisitMin)),
                   [this](QVariant v) {
                       // Held and stored as a double, the type mezokPrefbol() reads it back as.
                       mirrors_.routeVisitMin = v.isValid() ? v.toDouble() : 45.0;
                       writeMirror(QStringLiteral("route_visit_min"), mirrors_.routeVisitMin);
                   })),
         row(QStringLiteral("recce_pdf"), t(QStringLiteral("Recce PDF-sablon")),
             t(QStringLiteral("A recce-terv PDF fejléce, színei és elrendezése — élő előnézettel.")), nullptr,
             [this] { launchBound(this, QStringLiteral("recce pdf template"), [this] { return reccePdfSablon(); }); })}));

    // 6. Budget
    QWidget *lineWidth =
        row(QStringLiteral("budget_row_line_w"), t(QStringLiteral("Vonalvastagság")), {},
            segments(QStringLiteral("budget_row_line_w"),
                     {{t(QStringLiteral("Vékony")), "0.6"}, {t(QStringLiteral("Közép")), "0.9"}, {"Vastag", "1.5"}},
                     QString::number(budgetRowLineWidth().value()), [](QString v) {
                         setPref(budgetRowLineWidth(), QStringLiteral("budget_row_line_w"), v.toDouble());
                     }));
    lineWidth->setVisible(budgetRowLines().value());
    col->addWidget(szekcioKeret(
        QStringLiteral("BUDGET"),
        {row(QStringLiteral("po_enabled"), t(QStringLiteral("Purchase Order (PO) modul")),
             t(QStringLiteral("Beszerzési megrendelők a budget-sorokhoz. A produkciónkénti beállítás (számformátum, "
                              "jóváhagyás) a Budget fül fogaskerekénél.")),
             toggle(QStringLiteral("po_enabled"), poEnabled().value(),
                    [](bool on) { setPref(poEnabled(), QStringLiteral("po_enabled"), on); })),
         row(QStringLiteral("budget_row_lines"), t(QStringLiteral("Sor-elválasztó vonalak")),
             t(QStringLiteral("Vékony vonalak a díjtétel-sorok között — a Budget Location alfülén érvényes.")),
             toggle(QStringLiteral("budget_row_lines"), budgetRowLines().value(),
                    [lineWidth](bool on) {
                        setPref(budgetRowLines(), QStringLiteral("budget_row_lines"), on);
                        // The width row matters only while the lines are drawn, so it is hidden or
                        // shown in place and the page needs no rebuild. The pointer stays valid,
                        // since both rows sit in the same section and go together.
                        lineWidth->setVisible(on);
                    })),
         lineWidth}));

    // 7. Mail: its own settings dialog; asking there to add an account opens the Email tab.
    col->addWidget(szekcioKeret(
        t(QStringLiteral("LEVELEZÉS")),
        {row(QStringLiteral("email_settings"), t(QStringLiteral("Levelezés beállításai")),
             t(QStringLiteral("általános, fiókok, levélszemét, betűk, írás, aláírások, szabályok.")), nullptr, [this, self] {
                 launchBound(this, QStringLiteral("mail settings"), [self]() -> QCoro::Task<> {
                     QCoro::Task<std::optional<QString>> dialog = showEmailSettings(self);
                     const std::optional<QString> answer = co_await std::move(dialog);
                     // Closing the mail dialog without an answer gives an empty optional, which is
                     // unequal to "add", so no tab is asked for. The settings dialog is not
                     // touched after the wait, hence no check of `self`.
                     if (answer == QLatin1String("add")) shellTabRequest().set(QStringLiteral("email"));
                 });
             })}));

    // 8. To-dos
    col->addWidget(szekcioKeret(
        QStringLiteral("TODO"),
        {row(QStringLiteral("todo_view"), t(QStringLiteral("Alapértelmezett nézet")), {},
             combo(QStringLiteral("todo_view"),
                   {{t(QStringLiteral("Tábla")), "board"}, {QStringLiteral("Lista"), "list"},
                    {t(QStringLiteral("Naptár")), "cal"}},
                   mirrors_.todoView,
                   [this](QVariant v) {
                       // The fallback is the same "cal" that mezokPrefbol() uses for a missing or
                       // unknown value.
                       mirrors_.todoView = v.isValid() ? v.toString() : QStringLiteral("cal");
                       writeMirror(QStringLiteral("todo_view"), mirrors_.todoView);
                   })),
         row(QStringLiteral("todo_hide_done"), t(QStringLiteral("Kész feladatok elrejtése")), {},
             toggle(QStringLiteral("todo_hide_done"), mirrors_.todoHideDone, [this](bool on) {
                 mirrors_.todoHideDone = on;
                 writeMirror(QStringLiteral("todo_hide_done"), on);
             }))}));

    // 9. System
    QList<std::pair<QString, QVariant>> caches{{"256 MB", 256}, {"512 MB", 512}, {"1 GB", 1024}};
    auto *saveRow = row(QStringLiteral("snapshot_save"), t(QStringLiteral("Beállításaim mentése a profilba")),
                        t(QStringLiteral("Pillanatkép a fiókodba — másik gépen visszatölthető.")), nullptr,
                        [this] { launchBound(this, QStringLiteral("settings snapshot save"), [this] { return profilbaMent(); }); });
    auto *loadRow = row(QStringLiteral("snapshot_load"), t(QStringLiteral("Beállításaim betöltése a profilból")),
                        t(QStringLiteral("A profilba mentett pillanatkép alkalmazása ezen a gépen.")), nullptr,
                        [this] { launchBound(this, QStringLiteral("settings snapshot load"), [this] { return profilbolBetolt(); }); });
    // While a save or load is under way both rows are disabled. They get this state only here, so
    // both operations rebuild after setting busy_ and again after clearing it.
    saveRow->setEnabled(!busy_);
    loadRow->setEnabled(!busy_);
    col->addWidget(szekcioKeret(
        t(QStringLiteral("RENDSZER")),
        {row(QStringLiteral("export_upload_docs"), t(QStringLiteral("Exportok másolása a Docs-ba")),
             t(QStringLiteral("PDF/térkép-exportok automatikus feltöltése az 05_Maps & Logistics mappába.")),
             toggle(QStringLiteral("export_upload_docs"), exportUploadDocs().value(),
                    [](bool on) { setPref(exportUploadDocs(), QStringLiteral("export_upload_docs"), on); })),
         row(QStringLiteral("auto_contract_folder"), t(QStringLiteral("Contract mappa új helyszínhez")),
             t(QStringLiteral("Helyszín felvitelekor mappa készül a Docs 01_Contracts & Legal alá.")),
             toggle(QStringLiteral("auto_contract_folder"), autoContractFolder().value(),
                    [](bool on) { setPref(autoContractFolder(), QStringLiteral("auto_contract_folder"), on); })),
         row(QStringLiteral("image_cache_mb"), t(QStringLiteral("Kép-gyorsítótár mérete")), {},
             combo(QStringLiteral("image_cache_mb"), caches, imageCacheMb().value(),
                   [](QVariant v) {
                       // applyImageCacheSize() is given no size, so the preference has to be set
                       // before the call.
                       setPref(imageCacheMb(), QStringLiteral("image_cache_mb"), v.isValid() ? v.toInt() : 512);
                       applyImageCacheSize();
                   })),
         row(QStringLiteral("image_cache_clear"), t(QStringLiteral("Kép-gyorsítótár ürítése")),
             t(QStringLiteral("Ha egy frissített fotó nem jelenik meg, ez segít.")), nullptr,
             [this] {
                 // Two caches can hold an outdated picture: Qt's shared pixmap cache and the
                 // program's own for pictures from the net. Clearing only one could leave the old
                 // picture on the screen.
                 QPixmapCache::clear();
                 NetPictureCache::instance().clearMemory();
                 snack(t(QStringLiteral("Kép-gyorsítótár ürítve.")));
             }),
         saveRow, loadRow}));

    // 10. Help
    col->addWidget(szekcioKeret(
        t(QStringLiteral("SEGÍTSÉG")),
        {row(QStringLiteral("tour"), t(QStringLiteral("Bemutató újraindítása")),
             t(QStringLiteral("Végigvezet a felületen: mi hol van és mire való. Bármikor megszakítható.")), nullptr,
             [this] {
                 // The dialog goes first, then the tour starts over the shell.
                 accept();
                 // A counter rather than a flag: raising it gives a value different from the last
                 // one each time, so a second request, 1 to 2, is a change just as the first, 0 to
                 // 1, was.
                 tourInditKeres().set(tourInditKeres().value() + 1);
             })}));
    col->addStretch(1);

    // setWidget() would delete the old page on the spot, perhaps while a control on it is still
    // handling its click. Taking the page out first and using deleteLater() puts that off until
    // control is back in the event loop.
    QWidget *old = scroll_->takeWidget();
    scroll_->setWidget(body);
    if (old) old->deleteLater();
    scroll_->verticalScrollBar()->setValue(at);
}

// Stores the preferences as a snapshot in the signed-in user's profile. Does nothing while another
// save or load is running, without a client or when nobody is signed in.
QCoro::Task<> SettingsDialog::profilbaMent() {
    if (busy_ || !client_ || client_->auth().currentUser().id.isEmpty()) co_return;
    QPointer<SettingsDialog> self(this);
    // Fetched before the wait, since parentWidget() cannot be asked once the dialog is gone.
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    ProfileService profile(*client_);
    // Set before the first wait, so a second tap, or a load started meanwhile, returns at the
    // check above.
    busy_ = true;
    rebuild();
    bool ok = true;
    try {
        QCoro::Task<> writing = profile.saveAppSettings(uiPrefsToMap());
        co_await writing;
    } catch (...) {
        // The failure is only noted and the coroutine goes on, so that busy_ is cleared and the
        // rows are enabled again on this path too.
        ok = false;
    }
    // Comes before the check of `self`, so the outcome is reported even if the settings were
    // closed during the write. It uses only locals, no members.
    showSnackBar(window, ok ? t(QStringLiteral("Beállítások elmentve a profilba."))
                            : t(QStringLiteral("A művelet nem sikerült — próbáld újra.")));
    if (!self) co_return;
    busy_ = false;
    rebuild();
}

// The counterpart of profilbaMent(), with the same conditions for starting and the same use of
// busy_. The three outcomes (read failed, nothing saved, applied) each get their own message.
QCoro::Task<> SettingsDialog::profilbolBetolt() {
    if (busy_ || !client_ || client_->auth().currentUser().id.isEmpty()) co_return;
    QPointer<SettingsDialog> self(this);
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    ProfileService profile(*client_);
    busy_ = true;
    rebuild();
    std::optional<QJsonObject> snapshot;
    bool ok = true;
    try {
        QCoro::Task<std::optional<QJsonObject>> reading = profile.fetchAppSettings();
        snapshot = co_await reading;
    } catch (...) {
        ok = false;
    }
    // Nothing is applied unless the whole snapshot was read and holds something.
    if (!ok) {
        showSnackBar(window, t(QStringLiteral("A művelet nem sikerült — próbáld újra.")));
    } else if (!snapshot || snapshot->isEmpty()) {
        showSnackBar(window, t(QStringLiteral("Nincs mentett beállítás a profilban.")));
    } else {
        // Applied even if the settings were closed in the meantime, since the preferences belong
        // to the program and not to this dialog.
        applyUiPrefsFromMap(*snapshot);
        if (self) {
            // mirrors_ is a copy and knows nothing of the values just applied. sync() first brings
            // in what was written through another QSettings object; without reading again, the
            // rebuild below would show the old choices.
            self->store_->sync();
            self->mirrors_ = mezokPrefbol(*self->store_);
        }
        showSnackBar(window, t(QStringLiteral("Beállítások betöltve.")));
    }
    // From here on members are used, so a dialog deleted during the wait ends the coroutine.
    if (!self) co_return;
    busy_ = false;
    rebuild();
}

// Starts from a configuration carrying the current project's cegnev and nev, both empty without a
// project, passes it through the store and opens the template page with the result. Errors are not
// caught here: they leave through the task to whoever launched it.
QCoro::Task<> SettingsDialog::reccePdfSablon() {
    if (!client_) co_return;
    QPointer<SettingsDialog> self(this);
    QString cegnev, munkacim;
    // The reference into the observable is used only up to the closing brace. The strings are
    // copied out, as the current project may change during the wait below.
    if (const std::optional<Project> &project = currentProject().value()) {
        cegnev = project->cegnev.value_or(QString());
        munkacim = project->nev;
    }
    ReccePdfConfigStore store(*client_);
    QCoro::Task<RecceePdfConfig> applying = store.apply(RecceePdfConfig(cegnev, munkacim));
    RecceePdfConfig cfg = co_await applying;
    // Both the dialog and its client are checked again, because either may have gone while the
    // configuration was being fetched.
    if (!self || !self->client_) co_return;
    co_await RecceSettingsScreen::showPage(self, cfg, ReccePdfConfigStore(*self->client_));
}

// The locale and the callback are taken by value: a coroutine that waits can outlive the caller's
// variables, and references to them would dangle.
QCoro::Task<> openSettings(QWidget *parent, QLocale locale, LocaleCallback onLocale, backend::BackendClient *client) {
    // A client given by the caller has precedence over the program's own. If there is neither, the
    // pointer stays null and the dialog opens without the backend.
    if (!client && backend::BackendClient::hasInstance()) client = &backend::BackendClient::instance();
    auto *dialog = new SettingsDialog(locale, std::move(onLocale), client, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // open() does not block, so this wait is what ties the end of the task to the closing of the
    // dialog. The dialog deletes itself on closing, so the pointer must not be used after this
    // line.
    co_await DialogFinished(dialog);
}
