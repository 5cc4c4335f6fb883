#include "screens/budget/budget_screen.h"

#include <QApplication>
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

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_location_tab.h"
#include "screens/budget/budget_petty_tab.h"
#include "screens/budget/budget_security_tab.h"
#include "screens/budget/budget_team_tab.h"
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

using PickerTexts::pick;

namespace {

template <typename T>
QWidget *make(QWidget *parent) {
    return new T(parent);
}

QToolButton *iconButton(KvoGlyph glyph, const QString &name, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(18, 18));
    b->setIcon(KvoIcons::icon(glyph, KvoInk::muted(), 18));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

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

QList<BudgetScreen::ModuleTab> BudgetScreen::keptTabs(const std::optional<Team> &team) {
    QList<ModuleTab> out;
    for (const ModuleTab &t : moduleTabs())
        if (!team || team->canBudgetTab(t.key)) out.append(t);
    return out;
}

QString BudgetScreen::moduleLabel(const QString &module) {
    if (module == QLatin1String("loc")) return kestrova::tr(QStringLiteral("Helyszín (LOC)"));
    if (module == QLatin1String("secu")) return kestrova::tr(QStringLiteral("Biztonság (SECU)"));
    if (module == QLatin1String("team")) return kestrova::tr(QStringLiteral("Stáb (TEAM)"));
    if (module == QLatin1String("top")) return QStringLiteral("Topsheet");
    return module;
}

QString BudgetScreen::alapjanFelirat(const QString &label) {
    if (kestrova::appLang().value() == QLatin1String("hu"))
        return QStringLiteral("(") + label + QStringLiteral(" alapján)");
    return QStringLiteral("(based on ") + label + QStringLiteral(")");
}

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

double BudgetScreen::zoomInOf(double zoom) {
    if (!(zoom < 1.5)) return zoom;
    return std::round((zoom + 0.1) * 10) / 10;
}

BudgetScreen::BudgetScreen(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BudgetScreen"));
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
    connect(tabs_, &QTabBar::tabBarClicked, this, [this](int) { activeViewer_.reset(); });
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (index < 0) return;
        selected_ = index;
        showSelected();
    });
    auto *tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(12, 0, 12, 0);
    tabRow->addWidget(tabs_);
    tabRow->addStretch(1);
    root->addLayout(tabRow);

    strip_ = new QWidget(this);
    strip_->setObjectName(QStringLiteral("viewerTabStrip"));
    strip_->hide();
    root->addWidget(strip_);

    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("budgetDivider"));
    divider->setFixedHeight(1);
    divider->setFrameShape(QFrame::NoFrame);
    divider->setAutoFillBackground(true);
    root->addWidget(divider);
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

    const auto recolour = [this, paintDivider] {
        paintDivider();
        zoomOut_->setIcon(KvoIcons::icon(KvoGlyph::minus, KvoInk::muted(), 18));
        zoomIn_->setIcon(KvoIcons::icon(KvoGlyph::plus, KvoInk::muted(), 18));
        fxChip_->setIcon(KvoIcons::icon(KvoGlyph::pencil, KvoInk::muted(), 15));
        save_->setIcon(KvoIcons::icon(KvoGlyph::contentSave, KvoInk::muted(), 18));
    };
    recolour();
    themeModePref().listen(this, recolour);
    currentProject().listen(this, [this] { showHeader(); });
    currentTeam().listen(this, [this] { rebuildTabs(); });
    budgetZoom().listen(this, [this] { showZoom(); });

    retext();
    rebuildTabs();
    showZoom();
}

BudgetScreen::~BudgetScreen() = default;

void BudgetScreen::retext() {
    const bool hu = PickerTexts::hungarianAt(this);
    save_->setText(kestrova::tr(QStringLiteral("Mentés")));
    zoomOut_->setToolTip(kestrova::tr(QStringLiteral("Kicsinyítés")));
    zoomPct_->setToolTip(kestrova::tr(QStringLiteral("Alapméret")));
    zoomIn_->setToolTip(kestrova::tr(QStringLiteral("Nagyítás")));
    for (int i = 0; i < kept_.size() && i < tabs_->count(); ++i)
        tabs_->setTabText(i, pick(hu, kept_.at(i).hu, kept_.at(i).en));
    showHeader();
}

void BudgetScreen::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange && save_) retext();
}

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
    busyRing_->setVisible(busy_);
}

void BudgetScreen::showZoom() {
    const double z = budgetZoom().value();
    zoomPct_->setText(QString::number(qRound(z * 100)) + QLatin1Char('%'));
    zoomOut_->setEnabled(z > 0.7);
    zoomIn_->setEnabled(z < 1.5);
    host_->setZoom(z);
}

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

void BudgetScreen::rebuildTabs() {
    const QList<ModuleTab> next = keptTabs(currentTeam().value());
    QStringList before, after;
    for (const ModuleTab &t : kept_) before << t.key;
    for (const ModuleTab &t : next) after << t.key;
    if (before == after && tabs_->count() == kept_.size()) return;
    kept_ = next;
    dropViews();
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

void BudgetScreen::dropViews() {
    while (pages_->count() > 0) {
        QWidget *w = pages_->widget(0);
        pages_->removeWidget(w);
        w->hide();
        w->deleteLater();
    }
    viewsGen_ = -1;
}

void BudgetScreen::showSelected() {
    if (viewsGen_ != tabGen_ || pages_->count() != kept_.size()) {
        dropViews();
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
        // A module's view is made when its tab is first shown for this generation.
        if (page->layout()->count() == 0) page->layout()->addWidget(kept_.at(selected_).make(page));
        pages_->setCurrentIndex(selected_);
    }
    showHeader();
}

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

int BudgetScreen::selectedIndex() const {
    return kept_.isEmpty() ? -1 : selected_;
}

std::optional<QString> BudgetScreen::module() const {
    if (kept_.isEmpty()) return std::nullopt;
    return kept_.at(selected_).draftModule;
}

QWidget *BudgetScreen::currentView() const {
    if (kept_.isEmpty() || selected_ >= pages_->count()) return nullptr;
    QWidget *page = pages_->widget(selected_);
    if (!page->layout() || page->layout()->count() == 0) return nullptr;
    return page->layout()->itemAt(0)->widget();
}

QCoro::Task<> BudgetScreen::editFx() {
    QPointer<BudgetScreen> self(this);
    const bool saved = co_await showFxDialog(this);
    if (!self || !saved) co_return;
    // The chip shows the new rate; the module views keep their documents.
    showHeader();
}

QCoro::Task<> BudgetScreen::saveAll() {
    QPointer<BudgetScreen> self(this);
    if (QWidget *focused = QApplication::focusWidget()) focused->clearFocus();
    if (QWidget *inner = pages_->focusWidget()) inner->clearFocus();
    // The field editors started their writes as they lost the focus; wait for every write
    // running now and tell whether one of them failed.
    BudgetWrites &writes = BudgetWrites::instance();
    const QList<quint64> pending = writes.running();
    std::optional<QString> failure;
    for (const quint64 id : pending) {
        while (writes.isRunning(id)) co_await QCoro::sleepFor(std::chrono::milliseconds(15));
        if (!failure) failure = writes.failureOf(id);
    }
    if (!self) co_return;
    if (failure)
        showSnackBar(window(), *failure);
    else
        showSnackBar(window(), kestrova::tr(QStringLiteral("Minden változás mentve.")), 1000);
}
