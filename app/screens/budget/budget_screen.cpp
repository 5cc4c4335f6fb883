/*
 * Builds the budget page: a header of actions, a row of module tabs, a strip of document tabs and
 * the pages under them, and keeps these in step with the current team, project, theme, language
 * and zoom. Most changes of selection end in showSelected(), which fills the selected page and
 * then redraws strip, viewer and header. A module with documents must first go through loadDocs(),
 * which fills docs_ and drafts_ and sets the shared main and active documents; until then its page
 * shows a loader. Raising tabGen_ makes the next showSelected() build the pages anew. Coroutines
 * here can outlive the screen, so they test a QPointer after waiting, before they touch members.
 */
#include "screens/budget/budget_screen.h"

#include <algorithm>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>
#include <QCoroTimer>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "platform/backend/backend_client.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_version_service.h"
#include "services/frame/error_reporter.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_location_tab.h"
#include "screens/budget/budget_petty_tab.h"
#include "screens/budget/security/budget_security_tab.h"
#include "screens/budget/crew/budget_team_tab.h"
#include "screens/budget/budget_topsheet_tab.h"
#include "screens/budget/budget_zoom_host.h"
#include "screens/budget/fx_dialog.h"
#include "screens/locations/picker_texts.h"
#include "services/budget/budget_fmt.h"
#include "services/budget/budget_writes.h"
#include "services/frame/run_reported.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"
#include "widgets/wheel_guard.h"

using PickerTexts::pick;

namespace {

// Each instantiation has the same signature whatever the tab's class, so the table in moduleTabs()
// can hold plain function pointers and create a view when it is needed. The parent owns the
// result.
template <typename T>
QWidget *make(QWidget *parent) {
    return new T(parent);
}

// The icon is drawn in the muted ink of the moment and does not follow the theme by itself; the
// constructor's recolour step has to set it again for each button that stays on screen.
QToolButton *iconButton(KvoGlyph glyph, const QString &name, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(18, 18));
    b->setIcon(KvoIcons::icon(glyph, KvoInk::muted(), 18));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// One document tab of the strip: a tap anywhere makes it active.
class DocTabFrame : public QFrame {
public:
    // May be empty, in which case a tap does nothing. docTab() stores copies of the module and
    // document id in it, so it does not depend on the document list that was current when the tab
    // was made.
    std::function<void()> onTap;
    using QFrame::QFrame;

protected:
    // A release counts as a tap when it is the left button and still within the frame, so a press
    // can be cancelled by dragging out. The tap may rebuild the strip and so discard this very
    // frame; viewerTabStrip() uses deleteLater() for that, which keeps the frame and its onTap
    // alive until this handler has returned.
    void mouseReleaseEvent(QMouseEvent *event) override {
        QFrame::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            onTap)
            onTap();
    }
};

}  // namespace

// The key of a tab and its document module are separate: the key serves permissions and page
// names, the last value selects the documents. They differ for the topsheet, which has the key
// "topsheet" and the module "top". Petty Cash has no module, so its view is made at once, without
// a document load, and the version buttons stay hidden. The list is built at the first call and
// its order is the order of the tabs.
const QList<BudgetScreen::ModuleTab> &BudgetScreen::moduleTabs() {
    static const QList<ModuleTab> tabs{
        {QStringLiteral("loc"), "Helyszínek", "Location", &make<BudgetLocationTab>,
         QStringLiteral("loc")},
        {QStringLiteral("secu"), "Biztonság", "Security", &make<BudgetSecurityTab>,
         QStringLiteral("secu")},
        {QStringLiteral("team"), "Stáb", "Team", &make<BudgetTeamTab>, QStringLiteral("team")},
        {QStringLiteral("petty"), "Petty Cash", "Petty Cash", &make<BudgetPettyTab>, std::nullopt},
        {QStringLiteral("topsheet"), "Összesítő", "Topsheet", &make<BudgetTopsheetTab>,
         QStringLiteral("top")},
    };
    return tabs;
}

// Without a team every tab is kept; with one, canBudgetTab() decides for each key. The order of
// moduleTabs() is preserved, since tabs and pages are matched by index later on.
QList<BudgetScreen::ModuleTab> BudgetScreen::keptTabs(const std::optional<Team> &team) {
    QList<ModuleTab> out;
    for (const ModuleTab &t : moduleTabs())
        if (!team || team->canBudgetTab(t.key)) out.append(t);
    return out;
}

// Expects a document module such as "top", not a tab key such as "topsheet". An unknown value
// comes back unchanged, so the chip still has something to show.
QString BudgetScreen::moduleLabel(const QString &module) {
    if (module == QLatin1String("loc")) return kestrova::tr(QStringLiteral("Helyszín (LOC)"));
    if (module == QLatin1String("secu")) return kestrova::tr(QStringLiteral("Biztonság (SECU)"));
    if (module == QLatin1String("team")) return kestrova::tr(QStringLiteral("Stáb (TEAM)"));
    if (module == QLatin1String("top")) return QStringLiteral("Topsheet");
    return module;
}

// The two languages put the label at opposite ends, so the text can't be one translated phrase
// with a suffix: a label "v2" gives "(v2 alapján)" in Hungarian and "(based on v2)" otherwise.
QString BudgetScreen::alapjanFelirat(const QString &label) {
    if (kestrova::appLang().value() == QLatin1String("hu"))
        return QStringLiteral("(") + label + QStringLiteral(" alapján)");
    return QStringLiteral("(based on ") + label + QStringLiteral(")");
}

// A whole rate is written without decimals and another with one: 400.0 gives "400", 392.46 gives
// "392.5". The rounding is for display; the stored rate is not changed.
QString BudgetScreen::fxChipText() {
    const double rate = projektFxRate();
    const QString r = rate == std::round(rate) ? QString::number(qint64(std::round(rate)))
                                               : QString::number(rate, 'f', 1);
    return QStringLiteral("1 ") + projektFxCurrency() + QStringLiteral(" = ") + r +
           QStringLiteral(" HUF");
}

double BudgetScreen::zoomOutOf(double zoom) {
    if (!(zoom > 0.7)) return zoom;
    return std::round((zoom - 0.1) * 10) / 10;
}

// The counterpart of zoomOutOf(), with 1.5 as the limit: 1.4 becomes 1.5, and 1.5 comes back
// unchanged. Both limits are repeated in showZoom(), which disables the buttons there, so they
// must be changed together.
double BudgetScreen::zoomInOf(double zoom) {
    if (!(zoom < 1.5)) return zoom;
    return std::round((zoom + 0.1) * 10) / 10;
}

// The order matters: the widgets are built first, then recoloured, then the listeners are
// attached, and the texts, tabs and zoom are filled in last, because those steps use widgets from
// all the parts above.
BudgetScreen::BudgetScreen(QWidget *parent) : QWidget(parent) {
    // A wheel over an unfocused drop-down, spin box or slider scrolls the page and stores nothing.
    guardWheelsWithin(this);
    setObjectName(QStringLiteral("BudgetScreen"));
    // Without a backend client versionSvc_ stays null. The screen can still be built; the document
    // coroutines test the pointer and throw NoClientError before they use it.
    if (backend::BackendClient::hasInstance())
        versionSvc_ = std::make_shared<BudgetVersionService>(backend::BackendClient::instance());
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("budgetHeader"));
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(16, 10, 12, 6);
    hl->setSpacing(8);
    title_ = new QLabel(QStringLiteral("Budget"), header);
    title_->setFont(KvoFonts::font(KvoFonts::condensed(), 26, 700, 1.2));
    hl->addWidget(title_);
    draftChip_ = new QToolButton(header);
    draftChip_->setObjectName(QStringLiteral("draftChip"));
    draftChip_->setProperty(kvoButtonProperty, KvoButton::chip);
    draftChip_->hide();
    draftChip_->setCursor(Qt::PointingHandCursor);
    // The module is read at the moment of the click and captured by value, so the task keeps
    // working on that module even if another tab is selected while its dialog is open. The two
    // version buttons below do the same.
    connect(draftChip_, &QToolButton::clicked, this, [this] {
        if (const std::optional<QString> m = module())
            launchBound(this, QStringLiteral("version chooser"), [this, m] { return pickVersion(*m); });
    });
    hl->addWidget(draftChip_);
    fxChip_ = new QToolButton(header);
    fxChip_->setObjectName(QStringLiteral("fxChip"));
    fxChip_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fxChip_->setLayoutDirection(Qt::RightToLeft);  // the edit icon after the text
    fxChip_->setAutoRaise(true);
    fxChip_->setCursor(Qt::PointingHandCursor);
    fxChip_->setIconSize(QSize(15, 15));
    connect(fxChip_, &QToolButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("exchange rate"), [this] { return editFx(); }); });
    hl->addWidget(fxChip_);
    hl->addStretch(1);
    closeVersion_ = new QPushButton(header);
    closeVersion_->setObjectName(QStringLiteral("closeVersionButton"));
    closeVersion_->setProperty(kvoButtonProperty, KvoButton::text);
    closeVersion_->setCursor(Qt::PointingHandCursor);
    connect(closeVersion_, &QPushButton::clicked, this, [this] {
        if (const std::optional<QString> m = module())
            launchBound(this, QStringLiteral("close version"), [this, m] { return closeVersion(*m); });
    });
    hl->addWidget(closeVersion_);
    history_ = new QPushButton(header);
    history_->setObjectName(QStringLiteral("historyButton"));
    history_->setProperty(kvoButtonProperty, KvoButton::text);
    history_->setCursor(Qt::PointingHandCursor);
    connect(history_, &QPushButton::clicked, this, [this] {
        if (const std::optional<QString> m = module())
            launchBound(this, QStringLiteral("version history"), [this, m] { return showHistory(*m); });
    });
    hl->addWidget(history_);
    settings_ = iconButton(KvoGlyph::gear, QStringLiteral("budgetSettingsButton"), header);
    connect(settings_, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("budget settings"), [this] { return budgetSettings(); });
    });
    hl->addWidget(settings_);
    import_ = new QPushButton(QStringLiteral("Import"), header);
    import_->setObjectName(QStringLiteral("importButton"));
    import_->setProperty(kvoButtonProperty, KvoButton::text);
    import_->setCursor(Qt::PointingHandCursor);
    connect(import_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("budget import"), [this] { return importExcel(); });
    });
    hl->addWidget(import_);
    excel_ = new QPushButton(QStringLiteral("Excel ▾"), header);
    excel_->setObjectName(QStringLiteral("excelButton"));
    excel_->setProperty(kvoButtonProperty, KvoButton::text);
    excel_->setCursor(Qt::PointingHandCursor);
    // The menu is made anew for each click, so its entries fit the team and language of that
    // moment. Each action carries the export's key as its data, which keeps the choice independent
    // of the translated label.
    connect(excel_, &QPushButton::clicked, this, [this] {
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("excelMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const ExportEntry &e : offeredExports(currentTeam().value()))
            menu->addAction(kestrova::tr(QString::fromUtf8(e.hu)))->setData(e.key);
        connect(menu, &QMenu::triggered, this, [this](QAction *a) {
            const QString key = a->data().toString();
            launchBound(this, QStringLiteral("budget export"), [this, key] { return exportExcel(key); });
        });
        menu->popup(excel_->mapToGlobal(QPoint(0, excel_->height())));
    });
    hl->addWidget(excel_);
    busyRing_ = new KvoLoader(header, 22);
    busyRing_->setObjectName(QStringLiteral("busyRing"));
    busyRing_->hide();
    hl->addWidget(busyRing_);
    save_ = new QPushButton(header);
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setProperty(kvoButtonProperty, KvoButton::text);
    save_->setCursor(Qt::PointingHandCursor);
    // Taking the focus from a field editor makes it store its value first.
    save_->setFocusPolicy(Qt::NoFocus);
    connect(save_, &QPushButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("budget save"), [this] { return saveAll(); }); });
    hl->addWidget(save_);
    auto *zoom = new QWidget(header);
    zoom->setObjectName(QStringLiteral("zoomControl"));
    auto *zl = new QHBoxLayout(zoom);
    zl->setContentsMargins(0, 0, 0, 0);
    zl->setSpacing(0);
    zoomOut_ = iconButton(KvoGlyph::minus, QStringLiteral("zoomOut"), zoom);
    zoomPct_ = new QToolButton(zoom);
    zoomPct_->setObjectName(QStringLiteral("zoomPercent"));
    zoomPct_->setAutoRaise(true);
    zoomPct_->setMinimumWidth(48);
    zoomIn_ = iconButton(KvoGlyph::plus, QStringLiteral("zoomIn"), zoom);
    zl->addWidget(zoomOut_);
    zl->addWidget(zoomPct_);
    zl->addWidget(zoomIn_);
    connect(zoomOut_, &QToolButton::clicked, this, &BudgetScreen::zoomOut);
    connect(zoomIn_, &QToolButton::clicked, this, &BudgetScreen::zoomIn);
    connect(zoomPct_, &QToolButton::clicked, this, &BudgetScreen::zoomReset);
    hl->addWidget(zoom);
    root->addWidget(header);

    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("moduleTabs"));
    tabs_->setExpanding(false);
    tabs_->setUsesScrollButtons(true);
    tabs_->setDrawBase(false);
    // Needed beside currentChanged, which stays silent when the clicked tab is already the current
    // one. This is how a click on the selected module leaves a viewer tab and brings the module's
    // own view back.
    connect(tabs_, &QTabBar::tabBarClicked, this, [this](int) {
        activeViewer_.reset();
        showSelected();
    });
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        // The tab bar reports -1 when it has no current tab. selected_ keeps its value then, as it
        // is used as an index into kept_ and pages_.
        if (index < 0) return;
        // Another module, however chosen (a tap, the keys or the wheel on the tab row), shows
        // its own view in place of a viewer tab's version.
        if (index != selected_) activeViewer_.reset();
        selected_ = index;
        showSelected();
    });
    auto *tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(12, 0, 12, 0);
    tabRow->addWidget(tabs_);
    tabRow->addStretch(1);
    root->addLayout(tabRow);

    auto *stripScroll = new QScrollArea(this);
    stripScroll->setObjectName(QStringLiteral("viewerTabStripScroll"));
    stripScroll->setFrameShape(QFrame::NoFrame);
    stripScroll->setWidgetResizable(true);
    stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    stripScroll->setFixedHeight(44);
    strip_ = new QWidget(stripScroll);
    strip_->setObjectName(QStringLiteral("viewerTabStrip"));
    stripLayout_ = new QHBoxLayout(strip_);
    stripLayout_->setContentsMargins(12, 4, 12, 4);
    stripLayout_->setSpacing(6);
    stripScroll->setWidget(strip_);
    stripScroll->hide();
    root->addWidget(stripScroll);

    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("budgetDivider"));
    divider->setFixedHeight(1);
    divider->setFrameShape(QFrame::NoFrame);
    divider->setAutoFillBackground(true);
    root->addWidget(divider);
    // The line is a one-pixel frame filled with its own palette colour. That colour is copied from
    // the theme's ink, so it has to be set again whenever the theme changes.
    const auto paintDivider = [divider] {
        QPalette p = divider->palette();
        p.setColor(QPalette::Window, KvoInk::line());
        divider->setPalette(p);
    };
    paintDivider();

    pages_ = new QStackedWidget;
    pages_->setObjectName(QStringLiteral("modulePages"));
    host_ = new BudgetZoomHost(pages_, this);
    root->addWidget(host_, 1);
    viewerStack_ = new QStackedWidget(this);
    viewerStack_->setObjectName(QStringLiteral("viewerStack"));
    viewerStack_->hide();
    root->addWidget(viewerStack_, 1);

    // Icons are drawn in a fixed colour, so a change of theme has to make each of them again. The
    // first call, below, also gives several header buttons the first icon they get. At that time
    // kept_ is still empty, so module() returns nothing and the strip gets no document tabs.
    const auto recolour = [this, paintDivider] {
        paintDivider();
        zoomOut_->setIcon(KvoIcons::icon(KvoGlyph::minus, KvoInk::muted(), 18));
        zoomIn_->setIcon(KvoIcons::icon(KvoGlyph::plus, KvoInk::muted(), 18));
        fxChip_->setIcon(KvoIcons::icon(KvoGlyph::pencil, KvoInk::muted(), 15));
        save_->setIcon(KvoIcons::icon(KvoGlyph::contentSave, KvoInk::muted(), 18));
        closeVersion_->setIcon(KvoIcons::icon(KvoGlyph::lock, KvoInk::muted(), 18));
        history_->setIcon(KvoIcons::icon(KvoGlyph::history, KvoInk::muted(), 18));
        settings_->setIcon(KvoIcons::icon(KvoGlyph::gear, KvoInk::muted(), 18));
        excel_->setIcon(KvoIcons::icon(KvoGlyph::download, KvoInk::muted(), 18));
        import_->setIcon(KvoIcons::icon(KvoGlyph::upload, KvoInk::muted(), 18));
        // The document tabs carry colours of the theme they were made in.
        viewerTabStrip();
    };
    recolour();
    themeModePref().listen(this, recolour);
    currentProject().listen(this, [this] { showHeader(); });
    currentTeam().listen(this, [this] { rebuildTabs(); });
    // The zoom buttons change just the shared value and the stored preference; this listener
    // brings the change to the percentage, the button states and the zoom host.
    budgetZoom().listen(this, [this] { showZoom(); });

    retext();
    rebuildTabs();
    showZoom();
}

BudgetScreen::~BudgetScreen() = default;

// Run once while the screen is built and again at each change of language. In the first run the
// tab row is still empty and the loop does nothing; rebuildTabs() labels the tabs it adds. The
// loop is bounded by both lists, so that a tab without an entry in kept_ is never looked up.
void BudgetScreen::retext() {
    const bool hu = PickerTexts::hungarianAt(this);
    save_->setText(kestrova::tr(QStringLiteral("Mentés")));
    closeVersion_->setText(kestrova::tr(QStringLiteral("Verzió lezárása")));
    history_->setText(pick(hu, "Verziók", "Versions"));
    settings_->setToolTip(kestrova::tr(QStringLiteral("Budget beállítások")));
    compactHeader();
    zoomOut_->setToolTip(kestrova::tr(QStringLiteral("Kicsinyítés")));
    zoomPct_->setToolTip(kestrova::tr(QStringLiteral("Alapméret")));
    zoomIn_->setToolTip(kestrova::tr(QStringLiteral("Nagyítás")));
    for (int i = 0; i < kept_.size() && i < tabs_->count(); ++i)
        tabs_->setTabText(i, pick(hu, kept_.at(i).hu, kept_.at(i).en));
    showHeader();
}

void BudgetScreen::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // A language change can reach a widget early; without the save button there is no header yet
    // whose texts could be replaced.
    if (event->type() == QEvent::LocaleChange && save_) retext();
}

// Brings the header in line with the selected module, its draft and busy_. The chip needs a loaded
// draft, while the version buttons need just a module that has documents. For a document "Fő
// budget" based on "v2" in the location module, the Hungarian chip reads "Helyszín (LOC) · Fő
// budget (v2 alapján)", followed by the arrow.
void BudgetScreen::showHeader() {
    fxChip_->setText(fxChipText());
    const std::optional<QString> m = module();
    const bool chip = m && drafts_.contains(*m);
    draftChip_->setVisible(chip);
    if (chip) {
        const BudgetVersion &d = drafts_.value(*m);
        QString text = moduleLabel(*m) + QStringLiteral(" · ") + d.nev;
        if (d.basedOnLabel) text += QLatin1Char(' ') + alapjanFelirat(*d.basedOnLabel);
        draftChip_->setText(text + QStringLiteral("  ▾"));
    }
    draftChip_->setEnabled(!busy_);
    closeVersion_->setVisible(m.has_value());
    history_->setVisible(m.has_value());
    closeVersion_->setEnabled(!busy_);
    history_->setEnabled(!busy_);
    settings_->setEnabled(!busy_);
    excel_->setEnabled(!busy_);
    import_->setEnabled(!busy_);
    busyRing_->setVisible(busy_);
    compactHeader();
}

// The limits match those of zoomOutOf() and zoomInOf(), so a button is disabled exactly where its
// step would change nothing. The percentage is rounded because a product such as 1.1 * 100 is not
// exactly 110 in floating point.
void BudgetScreen::showZoom() {
    const double z = budgetZoom().value();
    zoomPct_->setText(QString::number(qRound(z * 100)) + QLatin1Char('%'));
    zoomOut_->setEnabled(z > 0.7);
    zoomIn_->setEnabled(z < 1.5);
    host_->setZoom(z);
}

// The shared value is set first and then saved as a preference. Nothing is drawn here: the
// listener on budgetZoom() does that. zoomIn() and zoomReset() work the same way.
void BudgetScreen::zoomOut() {
    const double next = zoomOutOf(budgetZoom().value());
    budgetZoom().set(next);
    saveUiPref(QStringLiteral("budget_zoom"), next);
}

void BudgetScreen::zoomIn() {
    const double next = zoomInOf(budgetZoom().value());
    budgetZoom().set(next);
    saveUiPref(QStringLiteral("budget_zoom"), next);
}

void BudgetScreen::zoomReset() {
    budgetZoom().set(1.0);
    saveUiPref(QStringLiteral("budget_zoom"), 1.0);
}

// Compares the keys of the old and new tabs and returns early if they agree, so a change of team
// that allows the same modules keeps the existing views with whatever state they hold. Otherwise
// the views are dropped, the row is filled again and the selection is redrawn.
void BudgetScreen::rebuildTabs() {
    const QList<ModuleTab> next = keptTabs(currentTeam().value());
    QStringList before, after;
    for (const ModuleTab &t : kept_) before << t.key;
    for (const ModuleTab &t : next) after << t.key;
    if (before == after && tabs_->count() == kept_.size()) return;
    kept_ = next;
    dropViews();
    // Removing and adding tabs moves the bar's current index, and each move would emit
    // currentChanged. That would overwrite selected_ and run showSelected() on a half-filled row,
    // so the signals are held back and showSelected() is called once at the end. With five tabs
    // before, three after and selected_ at 4, the clamp gives 2.
    const QSignalBlocker block(tabs_);
    while (tabs_->count() > 0) tabs_->removeTab(0);
    const bool hu = PickerTexts::hungarianAt(this);
    for (const ModuleTab &t : kept_) {
        const int i = tabs_->addTab(pick(hu, t.hu, t.en));
        tabs_->setTabData(i, t.key);
    }
    // The selection stays within the tabs there are.
    selected_ = kept_.isEmpty() ? 0 : std::clamp(selected_, 0, int(kept_.size()) - 1);
    if (!kept_.isEmpty()) tabs_->setCurrentIndex(selected_);
    showSelected();
}

// removeWidget() takes a page out of the stack without deleting it. The deletion waits for the
// event loop, because this can run from a signal of a widget inside the page. The -1 marks that no
// generation of pages is built, so showSelected() makes new ones.
void BudgetScreen::dropViews() {
    while (pages_->count() > 0) {
        QWidget *w = pages_->widget(0);
        pages_->removeWidget(w);
        w->hide();
        w->deleteLater();
    }
    viewsGen_ = -1;
}

// Safe to repeat is the rule here: a call with nothing changed keeps the filled page and redraws
// just the parts around it. Loads, tab changes and document changes can therefore all end in this
// method.
void BudgetScreen::showSelected() {
    if (viewsGen_ != tabGen_ || pages_->count() != kept_.size()) {
        dropViews();
        // Every tab gets an empty page straight away, so a tab's index is also its page's index.
        // Only the selected page is filled further down, and the others wait until they are
        // chosen.
        for (int i = 0; i < kept_.size(); ++i) {
            auto *page = new QWidget;
            page->setObjectName(QStringLiteral("page_") + kept_.at(i).key);
            auto *l = new QVBoxLayout(page);
            l->setContentsMargins(0, 0, 0, 0);
            pages_->addWidget(page);
        }
        viewsGen_ = tabGen_;
    }
    if (!kept_.isEmpty()) {
        QWidget *page = pages_->widget(selected_);
        // A tab without a document module counts as known and gets its view at once. For the
        // others, an entry in drafts_ is the sign that loadDocs() has finished choosing a
        // document.
        const std::optional<QString> m = kept_.at(selected_).draftModule;
        const bool known = !m || drafts_.contains(*m);
        // A page's layout holds at most one widget: nothing, the loader or the view. The branches
        // below tell these three states apart.
        QWidget *shown = page->layout()->count() ? page->layout()->itemAt(0)->widget() : nullptr;
        if (!known) {
            // A module view works on one document for its whole life: it is made only once the
            // module's documents are known; the loader shows meanwhile.
            if (!shown) page->layout()->addWidget(new KvoLoader(page, 82));
            const QString module = *m;
            // Started from the event loop, so that the load does not call back into showSelected()
            // while it is still running. Several calls may each queue a load for the same module;
            // loadDraft() lets one through. With this as the context, the call is dropped if the
            // screen is destroyed first.
            QTimer::singleShot(0, this, [this, module] { start(loadDraft(module), QStringLiteral("budget documents")); });
        } else if (!shown || qobject_cast<KvoLoader *>(shown)) {
            // A module's view is made when its tab is first shown for this generation.
            if (shown) {
                // The loader has to leave the layout before the view is added, since the first
                // item of the layout is taken as the page's content here and in currentView().
                page->layout()->removeWidget(shown);
                shown->deleteLater();
            }
            page->layout()->addWidget(kept_.at(selected_).make(page));
        }
        pages_->setCurrentIndex(selected_);
    }
    viewerTabStrip();
    showViewer();
    showHeader();
}

// An index outside the row is ignored. The active viewer is cleared first, so that the redraw set
// off by currentChanged shows the module's own view.
void BudgetScreen::selectTab(int index) {
    if (index < 0 || index >= tabs_->count()) return;
    activeViewer_.reset();
    tabs_->setCurrentIndex(index);
}

QStringList BudgetScreen::tabKeys() const {
    QStringList out;
    for (const ModuleTab &t : kept_) out << t.key;
    return out;
}

// selected_ is 0 when there are no tabs, which would look like the first tab; -1 tells the two
// cases apart.
int BudgetScreen::selectedIndex() const {
    return kept_.isEmpty() ? -1 : selected_;
}

// Empty in two cases: there are no tabs, or the selected one works without documents. Callers use
// it to decide whether drafts, versions and document tabs apply at all.
std::optional<QString> BudgetScreen::module() const {
    if (kept_.isEmpty()) return std::nullopt;
    return kept_.at(selected_).draftModule;
}

// Returns null for a page that is still empty or shows the loader, so a caller gets a module view
// or nothing.
QWidget *BudgetScreen::currentView() const {
    if (kept_.isEmpty() || selected_ >= pages_->count()) return nullptr;
    QWidget *page = pages_->widget(selected_);
    if (!page->layout() || page->layout()->count() == 0) return nullptr;
    QWidget *view = page->layout()->itemAt(0)->widget();
    return qobject_cast<KvoLoader *>(view) ? nullptr : view;
}

// The dialog may stay open longer than the screen lives, so self is tested before showHeader().
// The new rate is not passed back: the header reads it again through fxChipText().
QCoro::Task<> BudgetScreen::editFx() {
    QPointer<BudgetScreen> self(this);
    const bool saved = co_await showFxDialog(this);
    if (!self || !saved) co_return;
    // The chip shows the new rate; the module views keep their documents.
    showHeader();
}

QCoro::Task<> BudgetScreen::saveAll() {
    QPointer<BudgetScreen> self(this);
    // Both calls are needed: the application's focus widget may lie outside the pages, while
    // pages_ remembers its own focused child. An editor that kept the focus would not have started
    // its write, and its value would be missing from this save.
    if (QWidget *focused = QApplication::focusWidget()) focused->clearFocus();
    if (QWidget *inner = pages_->focusWidget()) inner->clearFocus();
    // The field editors started their writes as they lost the focus; wait for every write
    // running now or waiting behind another of its line, and tell whether one of them failed.
    BudgetWrites &writes = BudgetWrites::instance();
    // Finds the oldest write this save has to answer for. If lastId() is 12 and writes 9 and 12
    // are running, from is 9; should lastId() have grown to 14 when all have ended, 9 to 14 are
    // looked at, up to the first failure. With nothing running and nothing added, the range is
    // empty and the save counts as successful.
    quint64 from = writes.lastId() + 1;
    for (const quint64 id : writes.running()) from = std::min(from, id);
    while (!writes.isIdle()) co_await QCoro::sleepFor(std::chrono::milliseconds(15));
    std::optional<QString> failure;
    for (quint64 id = from; id <= writes.lastId() && !failure; ++id) failure = writes.failureOf(id);
    // Tested after the wait and before window(), as the screen may have closed meanwhile. The loop
    // above uses just the shared write registry, so it needs no screen.
    if (!self) co_return;
    if (failure)
        showSnackBar(window(), *failure);
    else
        showSnackBar(window(), kestrova::tr(QStringLiteral("Minden változás mentve.")), 1000);
}

// ---- Budget documents

void BudgetScreen::start(QCoro::Task<> task, const QString &where) {
    runReported(std::move(task), where);
}

void BudgetScreen::setBusy(bool busy) {
    busy_ = busy;
    showHeader();
}

// The remembered document is kept apart for each module and project, because a document id means
// nothing in another project. With no project open the key just ends in the underscore.
QString BudgetScreen::docPrefKey(const QString &module) {
    return QStringLiteral("budget_doc_") + module + QLatin1Char('_') +
           currentProjectId().value_or(QString());
}

QList<BudgetDoc> BudgetScreen::docsOf(const QString &module) const {
    return docs_.value(module);
}

// Presents a document as a BudgetVersion, the form the header chip uses. An id that is not in the
// list falls back to the first document, and an empty list gives a default version, so the caller
// should load the list first.
BudgetVersion BudgetScreen::docDraft(const QList<BudgetDoc> &docs, qint64 id) {
    BudgetVersion v;
    if (docs.isEmpty()) return v;
    BudgetDoc doc = docs.first();
    for (const BudgetDoc &d : docs)
        if (d.id == id) doc = d;
    v.id = doc.id;
    v.nev = doc.nev;
    v.versionMajor = 0;
    v.basedOnLabel = doc.basedOnLabel;
    return v;
}

// Lists the documents, makes sure that one is the main one, chooses the active one and then
// publishes the result to the shared drafts and this screen. The module name is taken by value
// because the coroutine goes on after the caller's string may be gone.
QCoro::Task<> BudgetScreen::loadDocs(QString module) {
    QPointer<BudgetScreen> self(this);
    if (!versionSvc_) throw backend::NoClientError();
    // This copy keeps the service alive while requests are pending, even if the screen and its
    // versionSvc_ are destroyed. svc refers to the same object and is valid as long as keep is.
    const std::shared_ptr<BudgetVersionService> keep = versionSvc_;
    BudgetVersionService &svc = *keep;
    // The service writes into whatever project is current when each request goes out. A load
    // whose screen has closed, or whose project was left while it waited (the shell builds a new
    // screen for the new one), stops at its next step: it would otherwise make a second main
    // document in the project now open, or point the shared drafts at the old project's.
    const std::optional<QString> project = currentProjectId();
    const auto stale = [&] { return !self || currentProjectId() != project; };
    QList<BudgetDoc> docs = co_await svc.listDocs(module);
    if (stale()) co_return;
    // A module without documents gets one, which is then made the main one. The list is read again
    // after either repair, since the copy in hand has neither the new document nor the new main
    // mark.
    if (docs.isEmpty()) {
        const qint64 id = co_await svc.createDoc(module, kestrova::tr(QStringLiteral("Fő budget")));
        if (stale()) co_return;
        co_await svc.setFoDoc(module, id);
        if (stale()) co_return;
        docs = co_await svc.listDocs(module);
    } else if (std::none_of(docs.begin(), docs.end(), [](const BudgetDoc &d) { return d.fo; })) {
        co_await svc.setFoDoc(module, docs.first().id);
        if (stale()) co_return;
        docs = co_await svc.listDocs(module);
    }
    if (stale() || docs.isEmpty()) co_return;
    BudgetDoc main = docs.first();
    for (const BudgetDoc &d : docs)
        if (d.fo) {
            main = d;
            break;
        }
    // A module may have no shared main draft, so the pointer is tested. The id is set before the
    // rows are adopted and before any view for this load is made.
    if (DraftValue *fo = foDraft().value(module)) fo->set(main.id);
    // Rows written before the module had a document belong to its main document.
    try {
        // A failure here is reported and the load goes on: the documents are known by now, and the
        // module would otherwise stay behind its loader.
        co_await svc.adoptRows(module, main.id);
    } catch (...) {
        ErrorReporter::instance().reportEscaped(std::current_exception(),
                                                QStringLiteral("budget rows without a document"));
    }
    if (stale()) co_return;
    // A missing setting, or one that is not a number, leaves saved empty and counts as no earlier
    // choice.
    std::optional<qint64> saved;
    {
        const QVariant v = AppPaths::settings()->value(docPrefKey(module));
        bool ok = false;
        const qint64 id = v.toLongLong(&ok);
        if (v.isValid() && ok) saved = id;
    }
    // The order of preference is the remembered document if it is open, the main one if open, the
    // first open one, and last the main one even though it is closed. With 7 remembered but
    // closed, main document 3 closed and 9 open, the result is 9. The fallback is not written to
    // the settings; valtDoc() stores choices.
    std::optional<qint64> active;
    if (saved)
        for (const BudgetDoc &d : docs)
            if (d.id == *saved && d.nyitva) active = d.id;
    if (!active && main.nyitva) active = main.id;
    if (!active)
        for (const BudgetDoc &d : docs)
            if (d.nyitva) {
                active = d.id;
                break;
            }
    if (!active) active = main.id;
    // The shared active document, the list and the draft are all in place before showSelected(),
    // because the entry in drafts_ lets it replace the loader with a view and draw the strip.
    if (DraftValue *a = aktivDraft().value(module)) a->set(active);
    docs_[module] = docs;
    drafts_[module] = docDraft(docs, *active);
    showSelected();
}

// Switches to a document that is already in docs_; for an unknown id docDraft() would name the
// first document while the shared draft held another id. Raising tabGen_ is what discards the
// existing views, as each of them stays with one document for life. The pages of all modules are
// rebuilt, not just this one's.
void BudgetScreen::valtDoc(const QString &module, qint64 id) {
    if (DraftValue *a = aktivDraft().value(module)) a->set(id);
    AppPaths::saveSetting(docPrefKey(module), QVariant::fromValue(id));
    activeViewer_.reset();
    drafts_[module] = docDraft(docsOf(module), id);
    ++tabGen_;
    showSelected();
}

// Returns the new document's id, or nothing if creating, copying or loading failed. With
// fromVersionId the document starts as a copy of that version, otherwise empty. The header stays
// busy from the start until the last step on every path.
QCoro::Task<std::optional<qint64>> BudgetScreen::ujDoc(QString module,
                                                       std::optional<qint64> fromVersionId) {
    QPointer<BudgetScreen> self(this);
    setBusy(true);
    std::optional<qint64> id;
    // Carries the id of a partly copied document out of the handler. C++ does not allow co_await
    // inside a catch block, so the reload that shows this document has to come after it.
    std::optional<qint64> incomplete;
    try {
        if (!versionSvc_) throw backend::NoClientError();
        const std::shared_ptr<BudgetVersionService> keep = versionSvc_;
        id = co_await keep->createDoc(module, std::nullopt, fromVersionId);
        if (self) co_await loadDocs(module);
        if (self) valtDoc(module, *id);
    } catch (const BudgetCopyError &e) {
        // The copy exists with what went in; it is shown with the failure's text.
        id.reset();
        incomplete = e.docId();
        if (self) showSnackBar(window(), e.message());
    } catch (...) {
        id.reset();
        if (self) showSnackBar(window(), reportText(std::current_exception()));
    }
    if (self && incomplete) {
        // The snack bar already tells of the copy's failure; if this reload fails too, its error
        // is dropped so that it does not replace that message.
        try {
            co_await loadDocs(module);
            if (self) valtDoc(module, *incomplete);
        } catch (...) {
        }
    }
    if (self) setBusy(false);
    co_return id;
}

// The order is fixed: the document is opened on the backend first, then the list is read so that
// it counts as open and gets a tab, and then valtDoc() can find it and make it active.
QCoro::Task<> BudgetScreen::reopenDoc(QString module, qint64 id) {
    QPointer<BudgetScreen> self(this);
    try {
        if (!versionSvc_) throw backend::NoClientError();
        const std::shared_ptr<BudgetVersionService> keep = versionSvc_;
        co_await keep->setDocOpen(id, true);
        if (self) co_await loadDocs(module);
        if (self) valtDoc(module, id);
    } catch (...) {
        if (self) showSnackBar(window(), reportText(std::current_exception()));
    }
}

// The two sets stop duplicate loads: loadingDocs_ covers a load in progress and drafts_ a finished
// one. Without the first, two loads of an empty module could each create a main document. The
// entry is removed after a failure as well, or the module could not be tried again.
QCoro::Task<> BudgetScreen::loadDraft(QString module) {
    QPointer<BudgetScreen> self(this);
    if (loadingDocs_.contains(module) || drafts_.contains(module)) co_return;
    loadingDocs_.insert(module);
    try {
        co_await loadDocs(module);
    } catch (...) {
        // The module stays unloaded; the next display tries again.
    }
    if (self) loadingDocs_.remove(module);
}

// Takes the data of the actions in the new-document menu. A closed document arrives as
// "reopen:42"; the part after the seven characters of the prefix is read as the id 42. A value
// that fits no form, or an id that is not a number, does nothing.
QCoro::Task<> BudgetScreen::stripChoice(QString module, QString value) {
    if (value == QLatin1String("empty")) {
        co_await ujDoc(module);
    } else if (value == QLatin1String("version")) {
        co_await pickVersion(module);
    } else if (value.startsWith(QLatin1String("reopen:"))) {
        bool ok = false;
        const qint64 id = value.mid(7).toLongLong(&ok);
        if (ok) co_await reopenDoc(module, id);
    }
}

// The document is a copy from the time its tab was drawn, so name and main mark are those the user
// saw. Each action changes the backend first and then calls loadDocs(), so the screen shows what
// was stored and not what was asked for.
QCoro::Task<> BudgetScreen::docMuvelet(QString module, BudgetDoc doc, QString action) {
    QPointer<BudgetScreen> self(this);
    if (!versionSvc_) throw backend::NoClientError();
    const std::shared_ptr<BudgetVersionService> keep = versionSvc_;
    BudgetVersionService &svc = *keep;
    // Uses this directly, so callers must have tested self. It goes through valtDoc(), which also
    // remembers the choice and rebuilds the views.
    const auto switchToMain = [this, module] {
        const QList<BudgetDoc> docs = docsOf(module);
        if (docs.isEmpty()) return;
        const std::optional<qint64> main = foDraft().value(module)->value();
        valtDoc(module, main ? *main : docs.first().id);
    };
    if (action == QLatin1String("rename")) {
        auto *dialog = new QDialog(this);
        dialog->setObjectName(QStringLiteral("renameDocDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(kestrova::tr(QStringLiteral("Fül átnevezése")));
        auto *l = new QVBoxLayout(dialog);
        auto *title = new QLabel(kestrova::tr(QStringLiteral("Fül átnevezése")), dialog);
        l->addWidget(title);
        auto *field = new QLineEdit(doc.nev, dialog);
        field->setObjectName(QStringLiteral("docName"));
        field->setMinimumWidth(280);
        l->addWidget(field);
        addAnswerButtons(dialog, l, kestrova::tr(QStringLiteral("Mentés")),
                         QStringLiteral("renameCancel"), QStringLiteral("renameSave"));
        dialog->open();
        field->setFocus();
        field->selectAll();
        // The field belongs to the dialog, which deletes itself on closing and also goes when the
        // screen does. The guard shows whether the text can still be read. A name of nothing but
        // spaces is dropped without a message.
        QPointer<QLineEdit> guard(field);
        const int code = co_await DialogFinished(dialog);
        if (code != QDialog::Accepted || !guard) co_return;
        const QString name = guard->text().trimmed();
        if (name.isEmpty()) co_return;
        co_await svc.renameDoc(doc.id, name);
        // tabGen_ is not raised for a new name: the strip and chip are redrawn from the fresh
        // list, while the open view keeps its place.
        if (self) co_await loadDocs(module);
    } else if (action == QLatin1String("fo")) {
        co_await svc.setFoDoc(module, doc.id);
        if (!self) co_return;
        co_await loadDocs(module);
        if (!self) co_return;
        // Views made before the change may still count from the former main document, so they are
        // discarded although the active document can be the same as before.
        ++tabGen_;
        showSelected();
        showSnackBar(window(), QStringLiteral("„") + doc.nev + QStringLiteral("\" ") +
                                   kestrova::tr(QStringLiteral(
                                       "a fő budget — a Topsheet és a Petty ebből számol.")));
    } else if (action == QLatin1String("close")) {
        if (doc.fo) {
            showSnackBar(window(), kestrova::tr(QStringLiteral(
                                       "A fő budget nem zárható be — előbb csillagozz át egy "
                                       "másik fület.")));
            co_return;
        }
        // Read before the document is closed, because loadDocs() then moves the shared active
        // document to an open one. That move alone would leave the old view on the closed
        // document; switchToMain() raises tabGen_ and replaces it.
        const bool wasActive = aktivDraft().value(module)->value() == doc.id;
        co_await svc.setDocOpen(doc.id, false);
        if (!self) co_return;
        co_await loadDocs(module);
        if (self && wasActive) switchToMain();
    } else if (action == QLatin1String("delete")) {
        if (doc.fo) {
            showSnackBar(window(), kestrova::tr(QStringLiteral(
                                       "A fő budget nem törölhető — előbb csillagozz át egy "
                                       "másik fület.")));
            co_return;
        }
        auto *dialog = new QDialog(this);
        dialog->setObjectName(QStringLiteral("deleteDocDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(kestrova::tr(QStringLiteral("Budget-fül törlése?")));
        auto *l = new QVBoxLayout(dialog);
        auto *title = new QLabel(kestrova::tr(QStringLiteral("Budget-fül törlése?")), dialog);
        QFont tf = title->font();
        tf.setBold(true);
        title->setFont(tf);
        l->addWidget(title);
        auto *text = new QLabel(QStringLiteral("„") + doc.nev + QStringLiteral("\" ") +
                                    kestrova::tr(QStringLiteral(
                                        "és MINDEN sora véglegesen törlődik. Ez nem visszavonható.")),
                                dialog);
        text->setWordWrap(true);
        text->setMinimumWidth(320);
        l->addWidget(text);
        const AnswerButtons buttons = addAnswerButtons(dialog, l, kestrova::tr(QStringLiteral("Törlés")),
                                                       QStringLiteral("deleteCancel"),
                                                       QStringLiteral("deleteConfirm"));
        kvoDangerButton(buttons.accept);
        dialog->open();
        const int code = co_await DialogFinished(dialog);
        if (code != QDialog::Accepted || !self) co_return;
        // Read after the question is answered, since another document may have become active
        // meanwhile, and before the delete, after which loadDocs() sets the active document anew.
        const bool wasActive = aktivDraft().value(module)->value() == doc.id;
        co_await svc.deleteDoc(doc.id);
        if (!self) co_return;
        co_await loadDocs(module);
        if (self && wasActive) switchToMain();
    }
}

QWidget *BudgetScreen::docTab(const QString &module, const BudgetDoc &doc, QWidget *parent) {
    // While a viewer tab is shown no document tab counts as active, even though the shared draft
    // still names one. The active state decides the background, the bold name and whether there is
    // a menu button.
    const bool active = !activeViewer_ && aktivDraft().value(module) &&
                        aktivDraft().value(module)->value() == doc.id;
    const KvoTokens &t = Kvo::t(this);
    auto *tab = new DocTabFrame(parent);
    tab->setObjectName(QStringLiteral("docTab_%1").arg(doc.id));
    tab->setProperty("active", active);
    tab->setCursor(Qt::PointingHandCursor);
    // The selector names this frame by its object name, which contains the document id, so the
    // border and background stay off the labels inside. The first arg() fills %1 with the id, the
    // second fills %2 and %3 with the two colours.
    tab->setStyleSheet(
        QStringLiteral("QFrame#docTab_%1 { border: 1px solid %2; border-radius: 8px; background: %3; }")
            .arg(doc.id)
            .arg(QColor::fromRgba(t.border).name(),
                 QColor::fromRgba(active ? t.selected : t.surface).name()));
    auto *l = new QHBoxLayout(tab);
    l->setContentsMargins(10, 2, active ? 2 : 10, 2);
    l->setSpacing(6);
    auto *icon = new QLabel(tab);
    icon->setObjectName(doc.fo ? QStringLiteral("mainStar") : QStringLiteral("editIcon"));
    if (doc.fo) {
        // The main document's amber star.
        icon->setText(QStringLiteral("★"));
        QPalette ip = icon->palette();
        ip.setColor(QPalette::WindowText, QColor::fromRgba(Kvo::accent));
        icon->setPalette(ip);
    } else {
        icon->setPixmap(KvoIcons::pixmap(KvoGlyph::pencil, KvoInk::muted(), 14));
    }
    l->addWidget(icon);
    auto *name = new QLabel(doc.nev, tab);
    name->setObjectName(QStringLiteral("docName"));
    QFont nf = name->font();
    text_size::apply(nf, 13);
    nf.setBold(active);
    name->setFont(nf);
    l->addWidget(name);
    if (doc.basedOnLabel) {
        auto *based = new QLabel(*doc.basedOnLabel, tab);
        QFont bf = based->font();
        text_size::apply(bf, 11);
        based->setFont(bf);
        QPalette bp = based->palette();
        bp.setColor(QPalette::WindowText, KvoInk::muted());
        based->setPalette(bp);
        l->addWidget(based);
    }
    const QString key = module;
    tab->onTap = [this, key, id = doc.id] { valtDoc(key, id); };
    if (active) {
        auto *menuButton = new QToolButton(tab);
        menuButton->setObjectName(QStringLiteral("docMenuButton"));
        menuButton->setAutoRaise(true);
        menuButton->setText(QStringLiteral("⋮"));
        menuButton->setToolTip(kestrova::tr(QStringLiteral("Fül műveletei")));
        l->addWidget(menuButton);
        // The handler captures its own copy of the document. menuButton is captured as a plain
        // pointer: it is the sender of the signal, so it exists whenever this runs.
        connect(menuButton, &QToolButton::clicked, this, [this, key, doc, menuButton] {
            auto *menu = new QMenu(this);
            menu->setObjectName(QStringLiteral("docMenu"));
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addAction(kestrova::tr(QStringLiteral("Átnevezés")))->setData(QStringLiteral("rename"));
            // The main document offers just renaming. docMuvelet() refuses to close or delete it
            // as well, so the rule does not rest on the menu alone.
            if (!doc.fo) {
                menu->addAction(kestrova::tr(QStringLiteral("Legyen ez a fő budget ⭐")))
                    ->setData(QStringLiteral("fo"));
                menu->addAction(kestrova::tr(QStringLiteral("Fül bezárása")))
                    ->setData(QStringLiteral("close"));
                menu->addSeparator();
                kvoDangerMenuEntry(menu, kestrova::tr(QStringLiteral("Törlés…")),
                                   QStringLiteral("delete"));
            }
            connect(menu, &QMenu::triggered, this, [this, key, doc](QAction *a) {
                start(docMuvelet(key, doc, a->data().toString()), QStringLiteral("budget document"));
            });
            menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
        });
    } else {
        l->addSpacing(2);
    }
    return tab;
}

// The strip is emptied and filled again on each call, so tabs need no updating of their own. This
// also picks up the colours of the current theme.
void BudgetScreen::viewerTabStrip() {
    if (!stripLayout_) return;
    while (QLayoutItem *item = stripLayout_->takeAt(0)) {
        // takeAt() hands over the layout item, which is deleted here, but not the widget in it.
        // The widget is hidden at once and deleted later, because the call may come from a click
        // on that same widget.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const std::optional<QString> m = module();
    // setWidget() puts the strip inside the scroll area's viewport, so the scroll area itself is
    // two parents up. Hiding that one frees the row's whole height; hiding the strip alone would
    // leave a gap.
    QWidget *scroll = strip_->parentWidget() ? strip_->parentWidget()->parentWidget() : nullptr;
    const bool shown = (m && drafts_.contains(*m)) || !viewers_.isEmpty();
    if (scroll) scroll->setVisible(shown);
    if (!shown || !m) {
        // Without a draft module (petty cash) the strip holds only the viewer tabs.
        for (int i = 0; i < viewers_.size(); ++i) stripLayout_->addWidget(viewerTab(i, strip_));
        stripLayout_->addStretch(1);
        return;
    }
    // Closed documents get no tab; they are offered for reopening in the menu of the plus button.
    const QList<BudgetDoc> docs = docsOf(*m);
    for (const BudgetDoc &d : docs)
        if (d.nyitva) stripLayout_->addWidget(docTab(*m, d, strip_));
    for (int i = 0; i < viewers_.size(); ++i) stripLayout_->addWidget(viewerTab(i, strip_));
    auto *plus = new QToolButton(strip_);
    plus->setObjectName(QStringLiteral("newDocButton"));
    plus->setToolTip(kestrova::tr(QStringLiteral("Új budget-fül")));
    plus->setIcon(KvoIcons::icon(KvoGlyph::plus, KvoInk::muted(), 16));
    plus->setStyleSheet(QStringLiteral("QToolButton#newDocButton { border: 1px solid %1; "
                                       "border-radius: 8px; padding: 3px; }")
                            .arg(QColor::fromRgba(Kvo::t(this).border).name()));
    plus->setCursor(Qt::PointingHandCursor);
    const QString key = *m;
    connect(plus, &QToolButton::clicked, this, [this, key, plus] {
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("newDocMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction *empty = menu->addAction(KvoIcons::icon(KvoGlyph::plus, KvoInk::muted(), 16),
                                         kestrova::tr(QStringLiteral("Új üres budget")));
        empty->setData(QStringLiteral("empty"));
        menu->addAction(KvoIcons::icon(KvoGlyph::history, KvoInk::muted(), 16),
                        kestrova::tr(QStringLiteral("Megnyitás verzióból…")))
            ->setData(QStringLiteral("version"));
        // The closed documents are looked up when the menu opens, so the entries match the latest
        // load. The ids go into the action data in the form that stripChoice() takes apart, and
        // the separator is added just when there is at least one.
        QList<BudgetDoc> closed;
        for (const BudgetDoc &d : docsOf(key))
            if (!d.nyitva) closed.append(d);
        if (!closed.isEmpty()) menu->addSeparator();
        for (const BudgetDoc &d : closed)
            menu->addAction(KvoIcons::icon(KvoGlyph::folderOpen, KvoInk::muted(), 16),
                            d.nev + QStringLiteral(" (") + kestrova::tr(QStringLiteral("bezárt fül")) +
                                QStringLiteral(")"))
                ->setData(QStringLiteral("reopen:%1").arg(d.id));
        connect(menu, &QMenu::triggered, this, [this, key](QAction *a) {
            start(stripChoice(key, a->data().toString()), QStringLiteral("budget document"));
        });
        menu->popup(plus->mapToGlobal(QPoint(0, plus->height())));
    });
    stripLayout_->addWidget(plus);
    stripLayout_->addStretch(1);
}
