/*
 * Shows the team's locations as a grid, a list or a folder browser and drives loading, filtering,
 * selection and the actions on them. A load starts in toltes(), runs in runLoad() and ends in
 * deliver(), which drops results of older generations; showContent() then filters the rows into
 * `visible` and picks the page. Handlers change plain members (poolView, poolSort, statusFilter,
 * query, selIds) and call rebuild() or refreshContent() to bring the widgets in line. Selection
 * changes also raise selTick, which is handed to the views and the pill.
 */
#include "screens/pool/location_pool_screen.h"

#include "screens/locations/location_detail_dialog.h"

#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QSet>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QVariantAnimation>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"
#include "platform/backend/backend_client.h"
#include "screens/locations/location_form_dialog.h"
#include "screens/locations/picker_texts.h"
#include "screens/pool/pool_flow_layout.h"
#include "screens/pool/pool_grid.h"
#include "screens/pool/pool_list.h"
#include "screens/pool/pool_selection.h"
#include "screens/pool/status_chip.h"
#include "services/files/upload_queue.h"
#include "services/frame/error_reporter.h"
#include "services/frame/undo_service.h"
#include "services/locations/location_service.h"
#include "services/offline/offline_util.h"
#include "services/offline/sync_queue.h"
#include "services/pool/pool_filter.h"
#include "services/session/team_context.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/theme.h"
#include "screens/pool/browser/finder_browser.h"
#include "widgets/snack_bar.h"
#include "services/frame/run_reported.h"
#include "theme/text_size.h"
#include "core/ui_prefs.h"

namespace {

constexpr QRgb kAccent = 0xFF0E7C7B;
constexpr QRgb kSelectFace = 0xFFE0F0EF;

// Glyphs of the icon font used only here.
namespace Glyph {
constexpr auto search = KvoGlyph(0xF349);      // magnify
constexpr auto sort = KvoGlyph(0xF4BA);        // sort
constexpr auto filter = KvoGlyph(0xF232);      // filter
constexpr auto filterList = KvoGlyph(0xF236);  // filter-variant
constexpr auto grid = KvoGlyph(0xF570);        // view-grid
constexpr auto list = KvoGlyph(0xF279);        // format-list-bulleted
constexpr auto folder = KvoGlyph(0xF256);      // folder-outline
constexpr auto refresh = KvoGlyph(0xF450);     // refresh
constexpr auto close = KvoGlyph(0xF156);       // close
constexpr auto cloudOff = KvoGlyph(0xF164);    // cloud-outline-off
constexpr auto upload = KvoGlyph(0xF259);      // folder-upload
constexpr auto share = KvoGlyph(0xF497);       // share-variant
constexpr auto plus = KvoGlyph(0xF415);        // plus
constexpr auto error = KvoGlyph(0xF028);       // alert-circle
}  // namespace Glyph

QString tr_(const char *hungarian) { return kestrova::tr(QString::fromUtf8(hungarian)); }

// The filter menu's and the chips' labels, by key.
QString statusText(const QString &key, bool hu) {
    if (key == QLatin1String("yes")) return hu ? QStringLiteral("Igen") : QStringLiteral("Yes");
    if (key == QLatin1String("maybe"))
        return hu ? QStringLiteral("Talán") : QStringLiteral("Maybe");
    if (key == QLatin1String("no")) return hu ? QStringLiteral("Nem") : QStringLiteral("No");
    if (key == QLatin1String("other"))
        return hu ? QStringLiteral("Egyéni") : QStringLiteral("Custom");
    return hu ? QStringLiteral("Nincs státusz") : QStringLiteral("No status");
}

QColor statusDot(const QString &key) {
    if (key == QLatin1String("yes")) return QColor::fromRgba(0xFF3FA34D);
    if (key == QLatin1String("maybe")) return QColor::fromRgba(0xFFEFB100);
    if (key == QLatin1String("no")) return QColor::fromRgba(0xFFE24B4A);
    return QColor::fromRgba(0xFFBDBDBD);
}

QIcon dotIcon(const QColor &color) {
    // 24 device pixels at ratio 2 make a 12 × 12 logical icon, which the 12-unit circle fills edge
    // to edge and which stays sharp on a dense screen.
    QPixmap pm(24, 24);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(0, 0, 12, 12));
    return QIcon(pm);
}

// The order is shared by position: retext() pairs these values with its sortTexts array, so a
// value added or moved here needs the same change there.
const QStringList &sortValues() {
    static const QStringList values{QStringLiteral("recent"), QStringLiteral("name"),
                                    QStringLiteral("manual"), QStringLiteral("status")};
    return values;
}
// Also read by position: the button glyphs in buildToolbar() and retext() and the checked state in
// refreshToolbar() use the same index, 0 for the grid, 1 for the list and 2 for the browser.
const QStringList &viewValues() {
    static const QStringList values{QStringLiteral("grid"), QStringLiteral("list"),
                                    QStringLiteral("browser")};
    return values;
}

// A widget that reports a left click anywhere on it.
class TapArea : public QWidget {
public:
    std::function<void()> onTap;
    using QWidget::QWidget;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // A release outside the area does nothing, so a press can be called off by dragging away
        // before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            onTap)
            onTap();
    }
};

// Builds a rounded badge that holds `lead` and a text label, takes over `lead` as its child and
// hands the label back through `text` for later updates. The style is bound to the object name, so
// it does not spread to other frames. The badge starts hidden; refreshToolbar() shows it while its
// queue has something pending.
QWidget *pill(QWidget *parent, const QString &name, QRgb face, QRgb ink, QLabel **text,
              QWidget *lead) {
    auto *box = new QFrame(parent);
    box->setObjectName(name);
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 14px; }"
                                      "QFrame#%1 QLabel { color: %3; %4 "
                                      "font-weight: 600; background: transparent; }")
                           .arg(name, QColor::fromRgba(face).name(QColor::HexArgb),
                                QColor::fromRgba(ink).name(), text_size::css(12)));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(10, 5, 12, 5);
    row->setSpacing(6);
    lead->setParent(box);
    row->addWidget(lead);
    *text = new QLabel(box);
    row->addWidget(*text);
    box->hide();
    return box;
}

}  // namespace

// ---- Hiba

Hiba::Hiba(QString message, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent), onRetry_(std::move(onRetry)) {
    setObjectName(QStringLiteral("poolHiba"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->addStretch();
    auto *icon = new QLabel(this);
    icon->setPixmap(KvoIcons::pixmap(Glyph::error, QColor::fromRgba(0xFFE53935), 40));
    icon->setAlignment(Qt::AlignCenter);
    outer->addWidget(icon);
    outer->addSpacing(12);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("hibaTitle"));
    title_->setAlignment(Qt::AlignCenter);
    QFont bold = title_->font();
    bold.setWeight(QFont::DemiBold);
    title_->setFont(bold);
    outer->addWidget(title_);
    outer->addSpacing(8);
    message_ = new QLabel(std::move(message), this);
    message_->setObjectName(QStringLiteral("hibaMessage"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    QFont small = message_->font();
    text_size::apply(small, 12);
    message_->setFont(small);
    outer->addWidget(message_);
    outer->addSpacing(16);
    retry_ = new QPushButton(this);
    retry_->setObjectName(QStringLiteral("hibaRetry"));
    retry_->setProperty(kvoButtonProperty, KvoButton::filled);
    QObject::connect(retry_, &QPushButton::clicked, this, [this] {
        if (onRetry_) onRetry_();
    });
    outer->addWidget(retry_, 0, Qt::AlignHCenter);
    outer->addStretch();
    // The first texts are English; the screen's retext() sets the right language at the end of
    // build().
    retext(false);
}

void Hiba::setMessage(const QString &message) { message_->setText(message); }
QString Hiba::message() const { return message_->text(); }

void Hiba::retext(bool hu) {
    title_->setText(hu ? QStringLiteral("Nem sikerült betölteni a helyszíneket.")
                       : QStringLiteral("Couldn't load the locations."));
    retry_->setText(hu ? QStringLiteral("Újra") : QStringLiteral("Retry"));
    // Set here and not in the constructor, so the colour follows a theme change, which runs
    // retext() again.
    QPalette pal = message_->palette();
    pal.setColor(QPalette::WindowText, KvoInk::text2());
    message_->setPalette(pal);
}

// ---- Screen

LocationPoolScreen::LocationPoolScreen(QWidget *parent)
    : LocationPoolScreen(nullptr, parent) {}

LocationPoolScreen::LocationPoolScreen(std::shared_ptr<LocationService> service, QWidget *parent)
    : QWidget(parent), svc(std::move(service)) {
    setObjectName(QStringLiteral("locationPoolScreen"));
    // The full set of five keys means that no status is filtered out at the start; toggleStatus()
    // takes keys out and puts them back.
    statusFilter = {QStringLiteral("maybe"), QStringLiteral("yes"), QStringLiteral("no"),
                    QStringLiteral("other"), QStringLiteral("none")};
    if (!svc) {
        // A failing construction must not take the screen down: the message is kept, svc stays
        // null and runLoad() later delivers the text as a failed load.
        try {
            svc = std::make_shared<LocationService>();
        } catch (const std::exception &e) {
            noClientError_ = QString::fromUtf8(e.what());
        }
    }
    setFocusPolicy(Qt::StrongFocus);
    // The widgets have to exist before toltes(), which refreshes the content right away.
    build();
    // The stored view and sort arrive after the first frames, which use "grid" and "recent".
    QTimer::singleShot(0, this, [this] { readPreferences(); });
    toltes();
}

LocationPoolScreen::~LocationPoolScreen() = default;

std::optional<QString> LocationPoolScreen::teamId() const { return currentTeamId(); }

bool LocationPoolScreen::hu() const { return PickerTexts::hungarianAt(this); }

// "pool_view" wins when it is stored. Without it a "pool_grid" of false selects the list, and a
// missing or true "pool_grid" selects the grid. rebuild() then moves the pool, which is already on
// screen, over to the stored view and sort.
void LocationPoolScreen::readPreferences() {
    const auto store = AppPaths::settings();
    if (store->contains(QStringLiteral("pool_view")))
        poolView = store->value(QStringLiteral("pool_view")).toString();
    else if (store->contains(QStringLiteral("pool_grid")) &&
             !store->value(QStringLiteral("pool_grid")).toBool())
        poolView = QStringLiteral("list");
    else
        poolView = QStringLiteral("grid");
    poolSort = store->value(QStringLiteral("pool_sort"), QStringLiteral("recent")).toString();
    rebuild();
}

void LocationPoolScreen::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 0);
    outer->setSpacing(6);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("poolToolbar"));
    buildToolbar(bar);
    outer->addWidget(bar);

    auto *filters = new QWidget(this);
    filters->setObjectName(QStringLiteral("poolFilters"));
    buildFiltersRow(filters);
    outer->addWidget(filters);

    content_ = new QStackedWidget(this);
    content_->setObjectName(QStringLiteral("poolContent"));
    loaderPage_ = new QWidget(content_);
    loaderPage_->setObjectName(QStringLiteral("poolLoader"));
    auto *loaderBox = new QVBoxLayout(loaderPage_);
    loaderBox->addStretch();
    loaderBox->addWidget(new KvoLoader(loaderPage_, 82), 0, Qt::AlignCenter);
    loaderBox->addStretch();
    hiba_ = new Hiba(QString(), [this] { toltes(); }, content_);
    emptyText_ = new QLabel(content_);
    emptyText_->setObjectName(QStringLiteral("poolEmpty"));
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    content_->addWidget(loaderPage_);
    content_->addWidget(hiba_);
    content_->addWidget(emptyText_);
    // The grid and the list share the view's name.
    racs_ = new Racs(content_);
    racs_->setObjectName(QStringLiteral("poolView"));
    content_->addWidget(racs_);
    lista_ = new Lista(content_);
    lista_->setObjectName(QStringLiteral("poolView"));
    content_->addWidget(lista_);
    outer->addWidget(content_, 1);

    SelPill::Actions pillActions;
    pillActions.onFolder = [this] { runReported(bulkFolder(), QStringLiteral("pool folder")); };
    pillActions.onDelete = [this] { runReported(bulkDelete(), QStringLiteral("pool delete")); };
    pillActions.onMerge = [this] { runReported(mergeFromPill(), QStringLiteral("pool merge")); };
    // Closing the pill empties the selection and also leaves select mode; without both the pill
    // would come straight back, since placePill() shows it for either.
    pillActions.onClose = [this] {
        selIds.clear();
        selectMode = false;
        bumpSel();
        rebuild();
    };
    selPill_ = new SelPill([this] { return int(selIds.size()); }, &selTick,
                           std::move(pillActions), this);
    selPill_->hide();
    // A raised selTick is enough to move, show or hide the pill, so selection changes that skip
    // rebuild() still update it.
    selTick.listen(this, [this] { placePill(); });

    // The queues' counts drive the badges.
    UploadQueue::instance().pendingCount().listen(this, [this] { refreshToolbar(); });
    SyncQueue::instance().pendingCount().listen(this, [this] { refreshToolbar(); });
    kestrova::appLang().listen(this, [this] { retext(); });
    // The application applies a new theme before this runs (it listens first).
    themeModePref().listen(this, [this] { retext(); });
    // Fills in the texts and ends in rebuild(), which touches the widgets, so it comes after the
    // last of them is made.
    retext();
}

// Lays out the toolbar's controls and connects them. The buttons get their texts later from
// retext() and their checked and state-dependent looks from refreshToolbar(); a handler changes a
// member and lets the refresh redraw the controls.
void LocationPoolScreen::buildToolbar(QWidget *bar) {
    auto *flow = new PoolFlowLayout(bar, 8);
    const QColor icon = KvoInk::muted();

    title_ = new QLabel(QStringLiteral("Location Pool"), bar);
    title_->setObjectName(QStringLiteral("poolTitle"));
    flow->addWidget(title_);

    auto *spinner = new KvoLoader(nullptr, 16);
    // Pale pills in the light theme, deep ones in the dark.
    const bool dark = KvoInk::isDark();
    uploadBadge_ = pill(bar, QStringLiteral("poolUploadBadge"), dark ? 0xFF123A5C : 0xFFE3F0FD,
                        dark ? 0xFF9FCBF5 : 0xFF1565C0, &uploadText_, spinner);
    flow->addWidget(uploadBadge_);
    auto *cloud = new QLabel;
    cloud->setPixmap(KvoIcons::pixmap(
        Glyph::cloudOff, QColor::fromRgba(dark ? 0xFFF2C46D : 0xFFB26A00), 16));
    offlineBadge_ = pill(bar, QStringLiteral("poolOfflineBadge"), dark ? 0xFF4A3812 : 0xFFFFF3DC,
                         dark ? 0xFFF2C46D : 0xFF8A5300, &offlineText_, cloud);
    flow->addWidget(offlineBadge_);

    searchFocus = new QLineEdit(bar);
    searchFocus->setObjectName(QStringLiteral("poolSearch"));
    searchFocus->setFixedSize(220, 34);
    searchFocus->addAction(KvoIcons::icon(Glyph::search, icon, 18), QLineEdit::LeadingPosition);
    searchFocus->setClearButtonEnabled(false);
    // Typing affects just the content; the toolbar and the pill do not depend on the query, so
    // refreshContent() is enough.
    connect(searchFocus, &QLineEdit::textChanged, this, [this](const QString &text) {
        query = text;
        refreshContent();
    });
    flow->addWidget(searchFocus);

    const auto toolButton = [bar](const QString &name) {
        auto *b = new QToolButton(bar);
        b->setObjectName(name);
        b->setAutoRaise(true);
        b->setIconSize(QSize(22, 22));
        b->setFixedSize(36, 36);
        return b;
    };
    const QString menuStyle = QStringLiteral("QMenu::item { min-height: 48px; padding: 0 24px 0 12px; }");

    sortButton_ = toolButton(QStringLiteral("poolSortButton"));
    sortButton_->setIcon(KvoIcons::icon(Glyph::sort, icon, 22));
    sortButton_->setPopupMode(QToolButton::InstantPopup);
    sortMenu_ = new QMenu(sortButton_);
    sortMenu_->setObjectName(QStringLiteral("poolSortMenu"));
    sortMenu_->setStyleSheet(menuStyle);
    auto *sortGroup = new QActionGroup(sortMenu_);
    for (const QString &value : sortValues()) {
        QAction *a = sortMenu_->addAction(QString());
        a->setCheckable(true);
        a->setData(value);
        sortGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, value] { setSort(value); });
        sortActions_ << a;
    }
    // Without exclusion the group does not touch the check marks. refreshToolbar() sets them from
    // poolSort after each choice, which also ticks the current entry again when it is clicked and
    // Qt has just unticked it.
    sortGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    sortButton_->setMenu(sortMenu_);
    flow->addWidget(sortButton_);

    filterButton_ = toolButton(QStringLiteral("poolFilterButton"));
    filterButton_->setPopupMode(QToolButton::InstantPopup);
    filterMenu_ = new QMenu(filterButton_);
    filterMenu_->setObjectName(QStringLiteral("poolFilterMenu"));
    filterMenu_->setStyleSheet(menuStyle);
    for (const QString &key : PoolFilter::statusKeys()) {
        QAction *a = filterMenu_->addAction(QString());
        a->setCheckable(true);
        a->setData(key);
        connect(a, &QAction::triggered, this, [this, key] { toggleStatus(key); });
        filterActions_ << a;
    }
    filterButton_->setMenu(filterMenu_);
    flow->addWidget(filterButton_);

    auto *segments = new QWidget(bar);
    segments->setObjectName(QStringLiteral("poolViewSwitch"));
    auto *segRow = new QHBoxLayout(segments);
    segRow->setContentsMargins(0, 0, 0, 0);
    segRow->setSpacing(0);
    const KvoGlyph glyphs[] = {Glyph::grid, Glyph::list, Glyph::folder};
    for (int i = 0; i < 3; ++i) {
        auto *b = new QToolButton(segments);
        b->setObjectName(QStringLiteral("poolView_") + viewValues().at(i));
        b->setProperty(kvoButtonProperty, KvoButton::segment);
        b->setCheckable(true);
        b->setIcon(KvoIcons::icon(glyphs[i], icon, 20));
        b->setIconSize(QSize(20, 20));
        b->setFixedSize(42, 34);
        // A click first toggles the checkable button by itself; setPoolView() then reaches
        // refreshToolbar(), which checks the active view again, so clicking the active segment
        // does not leave the switch with nothing checked.
        connect(b, &QToolButton::clicked, this, [this, i] { setPoolView(viewValues().at(i)); });
        segRow->addWidget(b);
        viewButtons_ << b;
    }
    flow->addWidget(segments);

    refreshButton_ = toolButton(QStringLiteral("poolRefresh"));
    refreshButton_->setIcon(KvoIcons::icon(Glyph::refresh, icon, 22));
    connect(refreshButton_, &QToolButton::clicked, this, [this] { toltes(); });
    flow->addWidget(refreshButton_);

    selectButton_ = new QPushButton(bar);
    selectButton_->setObjectName(QStringLiteral("poolSelect"));
    selectButton_->setProperty(kvoButtonProperty, KvoButton::outlined);
    connect(selectButton_, &QPushButton::clicked, this, [this] { toggleSelectMode(); });
    flow->addWidget(selectButton_);

    importButton_ = new QPushButton(bar);
    importButton_->setObjectName(QStringLiteral("poolImport"));
    importButton_->setProperty(kvoButtonProperty, KvoButton::text);
    importButton_->setIcon(KvoIcons::icon(Glyph::upload, icon, 18));
    connect(importButton_, &QPushButton::clicked, this, [this] { importEntry(); });
    flow->addWidget(importButton_);

    exportButton_ = new QPushButton(bar);
    exportButton_->setObjectName(QStringLiteral("poolExport"));
    exportButton_->setProperty(kvoButtonProperty, KvoButton::text);
    exportButton_->setIcon(KvoIcons::icon(Glyph::share, icon, 18));
    connect(exportButton_, &QPushButton::clicked, this, [this] { exportDialog(); });
    flow->addWidget(exportButton_);

    newButton_ = new QPushButton(bar);
    newButton_->setObjectName(QStringLiteral("poolNew"));
    newButton_->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(newButton_, &QPushButton::clicked, this,
            [this] { runReported(ujHelyszin(), QStringLiteral("new location")); });
    flow->addWidget(newButton_);
}

void LocationPoolScreen::buildFiltersRow(QWidget *row) {
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(6);
    auto *line = new TapArea(row);
    line->setObjectName(QStringLiteral("poolFiltersLine"));
    line->setCursor(Qt::PointingHandCursor);
    line->onTap = [this] {
        filtersOpen = !filtersOpen;
        rebuild();
    };
    auto *h = new QHBoxLayout(line);
    h->setContentsMargins(2, 4, 2, 4);
    h->setSpacing(6);
    filtersIcon_ = new QLabel(line);
    filtersTitle_ = new QLabel(line);
    QFont bold = filtersTitle_->font();
    bold.setBold(true);
    filtersTitle_->setFont(bold);
    filtersCount_ = new QLabel(line);
    filtersCount_->setObjectName(QStringLiteral("poolFiltersCount"));
    filtersArrow_ = new QLabel(line);
    // The labels let mouse events through to the line, so a click on the text or the arrow counts
    // as a click on the line.
    for (QLabel *l : {filtersIcon_, filtersTitle_, filtersCount_, filtersArrow_})
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    h->addWidget(filtersIcon_);
    h->addWidget(filtersTitle_);
    h->addWidget(filtersCount_);
    h->addWidget(filtersArrow_);
    h->addStretch();
    column->addWidget(line);

    chipRow_ = new QWidget(row);
    chipRow_->setObjectName(QStringLiteral("poolChips"));
    auto *flow = new PoolFlowLayout(chipRow_, 8);
    // Chips are made in statusKeys() order, and refreshToolbar() finds the key of a chip by that
    // index.
    for (const QString &key : PoolFilter::statusKeys()) {
        auto *chip = new QPushButton(chipRow_);
        chip->setObjectName(QStringLiteral("poolChip_") + key);
        chip->setProperty(kvoButtonProperty, KvoButton::chip);
        chip->setCheckable(true);
        chip->setIcon(dotIcon(statusDot(key)));
        chip->setIconSize(QSize(12, 12));
        QFont f = chip->font();
        text_size::apply(f, 12);
        chip->setFont(f);
        connect(chip, &QPushButton::clicked, this, [this, key] { toggleStatus(key); });
        flow->addWidget(chip);
        chips_ << chip;
    }
    chipRow_->hide();
    column->addWidget(chipRow_);
}

// ---- Loading

void LocationPoolScreen::toltes() {
    // Starts a new load and makes its generation the current one, so answers to earlier loads are
    // ignored. The state goes to Pending, but rows from before stay on screen: showContent() shows
    // the loader only while nothing has been loaded yet. For example, a refresh during load 4
    // starts load 5, and deliver() then drops whatever load 4 still brings.
    const quint64 generation = ++generation_;
    Jovo pending;
    pending.generation = generation;
    jovo = std::move(pending);
    refreshContent();
    runReported(runLoad(generation), QStringLiteral("pool load"));
}

// Runs one load and hands its outcome to deliver(). Rows can come on two paths, as the awaited
// result and through onFriss; both carry the same generation, so the later one stands. A failed
// fetch becomes a Jovo in state Failed, which the content page can show.
QCoro::Task<> LocationPoolScreen::runLoad(quint64 generation) {
    // The screen can be destroyed during a co_await; self is the check after it, and the copied
    // shared_ptr keeps the service alive until the coroutine ends.
    QPointer<LocationPoolScreen> self(this);
    const std::shared_ptr<LocationService> service = svc;
    if (!service) {
        Jovo failed{Jovo::State::Failed, {}, noClientError_, generation};
        deliver(generation, std::move(failed));
        co_return;
    }
    LocationFetchOptions options;
    options.withStatus = true;
    options.projectScoped = true;
    options.onFriss = [self, generation](const QList<Location> &fresh) {
        if (self) self->deliver(generation, Jovo{Jovo::State::Done, fresh, {}, generation});
    };
    // The optional separates starting from waiting: fetchAll() is called here, the folder load
    // starts next and the rows are awaited after that. If the call itself throws, the optional
    // stays empty, startError holds the reason and the wait is skipped.
    std::optional<QCoro::Task<QList<Location>>> locations;
    QString startError;
    try {
        locations.emplace(service->fetchAll(teamId(), options));
    } catch (const std::exception &e) {
        startError = errorText(e);
    }
    // The folders start once the location load is under way.
    runReported(loadFolders(generation), QStringLiteral("pool folders"));
    // Starts as a failure with the start error and turns to Done only when the rows have arrived.
    Jovo result{Jovo::State::Failed, {}, startError, generation};
    if (locations) {
        try {
            result.rows = co_await std::move(*locations);
            result.state = Jovo::State::Done;
        } catch (const std::exception &e) {
            result.error = errorText(e);
        } catch (...) {
            result.error = errorText(std::current_exception());
        }
    }
    if (!self) co_return;
    deliver(generation, std::move(result));
}

// Fetches the folder rows beside the locations of the same generation. An error is swallowed, and
// a result for an older generation is dropped, since the newer load fetches the folders again.
QCoro::Task<> LocationPoolScreen::loadFolders(quint64 generation) {
    QPointer<LocationPoolScreen> self(this);
    const std::shared_ptr<LocationService> service = svc;
    if (!service) co_return;
    QJsonArray rows;
    try {
        rows = co_await service->fetchFolders(teamId());
    } catch (...) {
        co_return;  // the folders stay as they were
    }
    if (!self || generation != self->generation_) co_return;
    self->folders = rows;
    self->rebuild();
}

void LocationPoolScreen::deliver(quint64 generation, Jovo next) {
    // Only the newest load may change what is shown.
    if (generation != generation_) return;
    jovo = std::move(next);
    // The selection names only loaded locations: one deleted meanwhile (here, in its detail
    // dialog or elsewhere) leaves it, so the pill's count and the bulk actions follow.
    if (jovo.state == Jovo::State::Done) {
        // For example, with 3, 7 and 9 selected and 7 missing from the new rows, 3 and 9 remain
        // and the pill counts 2. selTick is raised only if something was removed.
        QSet<qint64> present;
        for (const Location &l : jovo.rows) present.insert(l.id);
        const qsizetype before = selIds.size();
        selIds.removeIf([&present](qint64 id) { return !present.contains(id); });
        if (selIds.size() != before) bumpSel();
    }
    refreshContent();
}

// ---- Content

void LocationPoolScreen::rebuild() {
    refreshToolbar();
    refreshContent();
    placePill();
}

void LocationPoolScreen::refreshContent() {
    showContent();
    emit contentRefreshed();
}

void LocationPoolScreen::showContent() {
    // `loaded` keeps the last delivered rows. jovo loses its rows when a new load begins, so while
    // that load is pending, or after it has failed, the pool is shown from this copy.
    if (jovo.state == Jovo::State::Done) loaded = jovo.rows;
    if (!loaded && jovo.state == Jovo::State::Pending) {
        // With nothing loaded there must be no visible rows for the keys to act on, and shownFrom_
        // is reset so that the first rows to arrive are filtered.
        visible.clear();
        shownFrom_ = {};
        content_->setCurrentWidget(loaderPage_);
        return;
    }
    if (!loaded && jovo.state == Jovo::State::Failed) {
        visible.clear();
        shownFrom_ = {};
        hiba_->setMessage(jovo.error);
        content_->setCurrentWidget(hiba_);
        return;
    }
    const QList<Location> &source = jovo.state == Jovo::State::Done ? jovo.rows : *loaded;
    // Filtering is skipped when its inputs are those of the last run. Comparing the buffer address
    // and size stands in for comparing the rows: shownFrom_ holds its own reference to the buffer,
    // so the address can't be reused for other rows, and a write to a shared list moves that list
    // to a new buffer.
    const bool sameAsShown = shownFrom_.valid && shownFrom_.rows.constData() == source.constData() &&
                             shownFrom_.rows.size() == source.size() &&
                             shownFrom_.statusFilter == statusFilter && shownFrom_.query == query &&
                             shownFrom_.sort == poolSort;
    if (!sameAsShown) {
        visible = PoolFilter::apply(source, statusFilter, query, poolSort);
        shownFrom_ = {source, statusFilter, query, poolSort, true};
    }
    // The browser is shown even without rows, since it also receives the folders.
    if (visible.isEmpty() && poolView != QLatin1String("browser")) {
        // The first-use hint only for an empty pool; rows that the search or the filters hide
        // all give the no-match text.
        const QList<Location> &rows = jovo.state == Jovo::State::Done ? jovo.rows : *loaded;
        const QString hint =
            hu() ? QStringLiteral("Még nincs helyszín. Vegyél fel egyet az „Új helyszín” gombbal.")
                 : QStringLiteral("No locations yet. Add one with the \"New location\" button.");
        emptyText_->setText(rows.isEmpty() ? hint : kestrova::tr(QStringLiteral("Nincs találat")));
        content_->setCurrentWidget(emptyText_);
        return;
    }
    if (poolView == QLatin1String("grid")) {
        showGrid();
        return;
    }
    if (poolView == QLatin1String("browser")) {
        showBrowser();
        return;
    }
    showList();
}

void LocationPoolScreen::showGrid() {
    // The arguments are built anew at each refresh. The callbacks capture the screen and not the
    // selection, so `selected` answers from selIds as it is when the view asks, and selTick is
    // passed beside it as the change signal.
    RacsArgs args;
    args.locations = visible;
    args.onChanged = [this] { toltes(); };
    args.onOpen = [this](const Location &l) { open(l); };
    args.onAction = [this](Location l, QString key) { return kartyaAkcio(std::move(l), key); };
    // A plain forwarding lambda, not a coroutine: `visible` is copied into reorderAt()'s parameter
    // at the drop, so the order that was on screen is the one being changed.
    args.onReorder = [this](Location l, qsizetype index) -> QCoro::Task<> {
        return reorderAt(visible, std::move(l), index);
    };
    args.onMerge = [this](Location a, Location b) {
        return mergeLocations(std::move(a), std::move(b));
    };
    args.selectMode = selectMode;
    args.selected = [this](qint64 id) { return selIds.contains(id); };
    args.selTick = &selTick;
    args.onSelect = [this](const Location &l, Qt::KeyboardModifiers m) { finderTap(l, m); };
    args.onStatusShown = [this](qint64 id, const StatusFields &f) { showStatus(id, f); };
    args.onBackgroundTap = [this] { backgroundTap(); };
    racs_->setArgs(std::move(args));
    content_->setCurrentWidget(racs_);
}

void LocationPoolScreen::showList() {
    // Same wiring as the grid, but without the drag reorder and the select mode flag.
    ListaArgs args;
    args.locations = visible;
    args.onChanged = [this] { toltes(); };
    args.onOpen = [this](const Location &l) { open(l); };
    args.onAction = [this](Location l, QString key) { return kartyaAkcio(std::move(l), key); };
    args.selected = [this](qint64 id) { return selIds.contains(id); };
    args.selTick = &selTick;
    args.onSelect = [this](const Location &l, Qt::KeyboardModifiers m) { finderTap(l, m); };
    args.onMerge = [this](Location a, Location b) {
        return mergeLocations(std::move(a), std::move(b));
    };
    args.onStatusShown = [this](qint64 id, const StatusFields &f) { showStatus(id, f); };
    args.onBackgroundTap = [this] { backgroundTap(); };
    lista_->setArgs(std::move(args));
    content_->setCurrentWidget(lista_);
}

// Writes a changed status straight into the rows in memory, without a reload. `visible` is not
// filtered or sorted again here, so a row whose new status the filter excludes stays in place
// until the next refreshContent().
void LocationPoolScreen::showStatus(qint64 id, const StatusFields &fields) {
    const auto apply = [id, &fields](QList<Location> &rows) {
        for (Location &l : rows)
            if (l.id == id) fields.applyTo(l);
    };
    // Lists that shared the loaded rows share the changed ones: each is changed (and copied)
    // once.
    const auto shares = [this](const QList<Location> &rows) {
        return rows.constData() == jovo.rows.constData() && rows.size() == jovo.rows.size();
    };
    // Both answers are needed before the first write: changing jovo.rows gives it a new buffer
    // when it is shared, and the pointer comparison would then fail for the lists that did share
    // it.
    const bool loadedShares = loaded && shares(*loaded);
    const bool visibleShares = shares(visible);
    // Invalidates the comparison in showContent(), so the next refresh filters again with the
    // changed status.
    shownFrom_ = {};
    apply(jovo.rows);
    if (loadedShares)
        loaded = jovo.rows;
    else if (loaded)
        apply(*loaded);
    if (visibleShares)
        visible = jovo.rows;
    else
        apply(visible);
}

void LocationPoolScreen::showBrowser() {
    // The browser is built the first time it is opened and then kept, so later refreshes just pass
    // it new lists.
    if (!browser_) {
        browser_ = new FinderBrowser(
            visible, folders, svc, [this](const Location &l) { open(l); }, [this] { toltes(); },
            [this](Location dragged, Location target) {
                return mergeLocations(std::move(dragged), std::move(target));
            },
            [this](std::optional<QString> parent) { return ujMappa(std::move(parent)); },
            [this] {
                if (searchFocus) searchFocus->setFocus(Qt::ShortcutFocusReason);
            },
            content_);
        content_->addWidget(browser_);
    } else {
        browser_->setLists(visible, folders);
    }
    // The browser gets the unfiltered rows as well as the filtered ones.
    browser_->setAllLocations(loaded.value_or(visible));
    content_->setCurrentWidget(browser_);
}

// Sets the state-dependent parts of the toolbar and the filter row from the members. It runs in
// each rebuild() and whenever a queue's count changes. setChecked() raises neither clicked nor
// triggered, so ticking the controls here does not call their handlers again.
void LocationPoolScreen::refreshToolbar() {
    const bool h = hu();
    const int uploads = UploadQueue::instance().pendingCount().value();
    uploadText_->setText(QStringLiteral("%1 kép töltése a felhőbe…").arg(uploads));
    uploadBadge_->setVisible(uploads != 0);
    const int offline = SyncQueue::instance().pendingCount().value();
    offlineText_->setText(QStringLiteral("%1 offline módosítás szinkronra vár").arg(offline));
    offlineBadge_->setVisible(offline != 0);

    for (QAction *a : sortActions_) a->setChecked(a->data().toString() == poolSort);
    // Five is the number of status keys the constructor puts in. With one switched off the size is
    // 4 and the icon takes the accent colour.
    const bool narrowed = statusFilter.size() < 5;
    filterButton_->setIcon(KvoIcons::icon(
        Glyph::filter, narrowed ? QColor::fromRgba(kAccent) : KvoInk::muted(), 22));
    filterButton_->setProperty("accent", narrowed);
    for (QAction *a : filterActions_) a->setChecked(statusFilter.contains(a->data().toString()));
    for (int i = 0; i < viewButtons_.size(); ++i)
        viewButtons_.at(i)->setChecked(viewValues().at(i) == poolView);

    if (selectMode) {
        selectButton_->setIcon(KvoIcons::icon(Glyph::close, QColor::fromRgba(kAccent), 18));
        selectButton_->setText(tr_("Kijelölés vége"));
        selectButton_->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %2; }")
                .arg(QColor::fromRgba(kSelectFace).name(), QColor::fromRgba(kAccent).name()));
    } else {
        selectButton_->setIcon(KvoIcons::icon(KvoGlyph::checklist, KvoInk::muted(), 18));
        selectButton_->setText(tr_("Kijelölés"));
        selectButton_->setStyleSheet(QString());
    }

    filtersCount_->setText(QString::number(statusFilter.size()) + QLatin1Char(' ') +
                           tr_("státusz"));
    // The count stands in for the chips, so it is shown only while they are folded away.
    filtersCount_->setVisible(!filtersOpen);
    filtersArrow_->setPixmap(KvoIcons::pixmap(
        filtersOpen ? KvoGlyph::chevronUp : KvoGlyph::chevronDown, KvoInk::muted(), 18));
    chipRow_->setVisible(filtersOpen);
    for (int i = 0; i < chips_.size(); ++i) {
        const QString &key = PoolFilter::statusKeys().at(i);
        chips_.at(i)->setText(statusText(key, h));
        chips_.at(i)->setChecked(statusFilter.contains(key));
    }
}

// Sets what depends on the language or the theme; both listeners, changeEvent() and the end of
// build() run it. The closing rebuild() then redraws what also depends on state, such as the
// filter and select icons.
void LocationPoolScreen::retext() {
    const bool h = hu();
    // The ink's theme is set first on a switch. The colour goes in the label's own style sheet:
    // the application sheet's repolish on a switch hands widgets back their earlier palette.
    const KvoTokens &tokens = KvoInk::isDark() ? kvoDarkTokens : kvoLightTokens;
    Kvo::cim(QColor::fromRgba(tokens.text), 26).applyTo(title_);
    title_->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor::fromRgba(tokens.text).name(QColor::HexRgb)));
    // Icons drawn in the theme's muted ink.
    const QColor icon = KvoInk::muted();
    sortButton_->setIcon(KvoIcons::icon(Glyph::sort, icon, 22));
    refreshButton_->setIcon(KvoIcons::icon(Glyph::refresh, icon, 22));
    const KvoGlyph viewGlyphs[] = {Glyph::grid, Glyph::list, Glyph::folder};
    for (int i = 0; i < viewButtons_.size() && i < 3; ++i)
        viewButtons_.at(i)->setIcon(KvoIcons::icon(viewGlyphs[i], icon, 20));
    searchFocus->setPlaceholderText(tr_("Keresés…"));
    sortButton_->setToolTip(tr_("Rendezés"));
    // Paired by index with sortValues(): "recent", "name", "manual", "status".
    const char *sortTexts[] = {"Legutóbbi elöl", "Név szerint", "Kézi sorrend (húzás)",
                               "Státusz szerint"};
    for (int i = 0; i < sortActions_.size(); ++i) sortActions_.at(i)->setText(tr_(sortTexts[i]));
    filterButton_->setToolTip(tr_("Szűrő"));
    for (QAction *a : filterActions_) a->setText(statusText(a->data().toString(), h));
    refreshButton_->setToolTip(h ? QStringLiteral("Frissítés") : QStringLiteral("Refresh"));
    importButton_->setIcon(KvoIcons::icon(Glyph::upload, icon, 18));
    importButton_->setText(tr_("Import mappából"));
    exportButton_->setIcon(KvoIcons::icon(Glyph::share, icon, 18));
    exportButton_->setText(tr_("Export"));
    newButton_->setIcon(KvoIcons::icon(Glyph::plus, Qt::white, 18));
    newButton_->setText(h ? QStringLiteral("Új helyszín") : QStringLiteral("New location"));
    filtersIcon_->setPixmap(KvoIcons::pixmap(Glyph::filterList, KvoInk::muted(), 18));
    filtersTitle_->setText(tr_("Szűrők"));
    QPalette pal = emptyText_->palette();
    pal.setColor(QPalette::WindowText, KvoInk::text2());
    emptyText_->setPalette(pal);
    hiba_->retext(h);
    rebuild();
}

void LocationPoolScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The first show puts the focus on the screen itself, so the pool's keys work at once and the
    // search field does not take them. Later shows leave the focus alone.
    if (!focusedOnce_) {
        focusedOnce_ = true;
        setFocus(Qt::OtherFocusReason);
    }
}

void LocationPoolScreen::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::PaletteChange) {
        // Such events can arrive before build() has made content_, and retext() needs the widgets.
        if (content_) retext();
    }
}

// ---- Controls

void LocationPoolScreen::setPoolView(const QString &view) {
    // The view is stored at once. The selection is kept across the switch; in the browser
    // placePill() just hides the pill.
    poolView = view;
    AppPaths::saveSetting(QStringLiteral("pool_view"), view);
    rebuild();
}

void LocationPoolScreen::setSort(const QString &sort) {
    // The menu's choice is not stored: only a drag reorder stores "manual".
    poolSort = sort;
    rebuild();
}

void LocationPoolScreen::toggleStatus(const QString &key) {
    // A key comes back at the end of the list: after "maybe" is switched off and on it stands
    // last. The order therefore says nothing, and lookups go by contains() and the size.
    if (statusFilter.contains(key))
        statusFilter.removeAll(key);
    else
        statusFilter.append(key);
    rebuild();
}

void LocationPoolScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placePill();
}

void LocationPoolScreen::placePill() {
    // A resize can come before the pill exists.
    if (!selPill_) return;
    const bool inView = poolView == QLatin1String("grid") || poolView == QLatin1String("list");
    // In select mode the pill is up even with nothing selected; outside it, a selection is needed.
    // The browser view gets no pill.
    const bool show = inView && (selectMode || !selIds.isEmpty());
    if (!show) {
        selPill_->hide();
        return;
    }
    selPill_->refresh();
    const QSize size = selPill_->sizeHint();
    const QRect area = content_->geometry();
    // Centred over the content and 12 pixels above its bottom: with the content starting at x 16
    // and 1000 wide, a pill 300 wide gets x = 16 + 700 / 2 = 366. The pill is a sibling of the
    // content, so it takes raise() to keep it on top.
    selPill_->setGeometry(area.left() + (area.width() - size.width()) / 2,
                          area.bottom() - size.height() - 12, size.width(), size.height());
    selPill_->show();
    selPill_->raise();
}

void LocationPoolScreen::toggleSelectMode() {
    selectMode = !selectMode;
    // Leaving the mode drops the selection; entering it keeps what was already selected.
    if (!selectMode) selIds.clear();
    selTick.set(selTick.value() + 1);
    rebuild();
}

// ---- Operations

void LocationPoolScreen::open(const Location &location) {
    // openHook_, when set, takes the place of the detail dialog and gets the same location and
    // folders.
    if (openHook_) {
        openHook_(location, folders);
        return;
    }
    // The dialog's callback can fire after the screen is gone, so it reaches the screen through
    // the QPointer and then does nothing.
    QPointer<LocationPoolScreen> self(this);
    LocationDetailDialog::showFor(
        this, location, folders,
        [self] {
            if (self) self->toltes();
        },
        false, LocationDetailDialog::Services{svc, {}});
}

QCoro::Task<> LocationPoolScreen::ujHelyszin() {
    QPointer<LocationPoolScreen> self(this);
    const std::optional<bool> saved = co_await LocationFormDialog::ask(this);
    // No value and false both mean that nothing was saved; the pool then stays as it is, with no
    // message.
    if (!self || !saved.value_or(false)) co_return;
    toltes();
    showSnackBar(window(), hu() ? QStringLiteral("Helyszín elmentve.")
                                : QStringLiteral("Location saved."));
}

// Asks for a folder name in a small dialog, creates the folder under `parentId` and reloads. A
// blank name, a cancel and a destroyed screen each end it without a request.
QCoro::Task<> LocationPoolScreen::ujMappa(std::optional<QString> parentId) {
    QPointer<LocationPoolScreen> self(this);
    const bool h = hu();
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("poolNewFolderDialog"));
    dialog->setWindowTitle(h ? QStringLiteral("Új mappa") : QStringLiteral("New folder"));
    auto *column = new QVBoxLayout(dialog);
    auto *label = new QLabel(h ? QStringLiteral("Mappa neve") : QStringLiteral("Folder name"),
                             dialog);
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("folderName"));
    column->addWidget(label);
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(h ? QStringLiteral("Mégse") : QStringLiteral("Cancel"),
                                      QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("folderCancel"));
    cancel->setProperty(kvoButtonProperty, KvoButton::text);
    auto *save = buttons->addButton(h ? QStringLiteral("Mentés") : QStringLiteral("Save"),
                                    QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("folderSave"));
    save->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    dialog->resize(360, dialog->sizeHint().height());
    dialog->open();
    field->setFocus();
    const int code = co_await DialogFinished(dialog);
    QString name;
    // The dialog is a child of the screen and can die with it, and `field` dies with the dialog,
    // so the field is read only inside this test.
    if (dialog) {
        if (code == QDialog::Accepted) name = field->text().trimmed();
        dialog->deleteLater();
    }
    if (!self || name.isEmpty()) co_return;
    const std::shared_ptr<LocationService> service = svc;
    if (!service) co_return;
    try {
        co_await service->createFolder(name, teamId().value_or(QString()), parentId);
    } catch (...) {
        co_return;  // dropped without a message
    }
    if (self) self->toltes();
}

// Stores the order after a drag. `rows` and `location` are taken by value because rebuild() can
// replace `visible` and the work goes on after a co_await.
QCoro::Task<> LocationPoolScreen::reorderAt(QList<Location> rows, Location location,
                                            qsizetype index) {
    QPointer<LocationPoolScreen> self(this);
    const QList<Location> copy = PoolFilter::movedTo(rows, location, index);
    // The pool switches to manual sorting first; the new order numbers come in when setPoolOrder()
    // has run and toltes() fetches the rows again. A preference that can't be stored and a missing
    // service both leave by exception, before any order is sent.
    poolSort = QStringLiteral("manual");
    rebuild();
    if (!AppPaths::saveSetting(QStringLiteral("pool_sort"), QStringLiteral("manual")))
        throw std::runtime_error("the preference \"pool_sort\" could not be stored");
    const std::shared_ptr<LocationService> service = svc;
    if (!service) throw std::runtime_error(noClientError_.toStdString());
    co_await service->setPoolOrder(PoolFilter::orderNumbers(copy));
    if (self) self->toltes();
}

// ---- Selection and keys

void LocationPoolScreen::bumpSel() { selTick.set(selTick.value() + 1); }

void LocationPoolScreen::finderTap(const Location &location, Qt::KeyboardModifiers modifiers) {
    // tap() edits selIds according to the mode and the modifiers. Raising selTick is enough
    // afterwards, so a click does not refresh the toolbar or hand the views new arguments.
    PoolSelection::tap(selIds, location.id, selectMode, modifiers);
    bumpSel();
}

void LocationPoolScreen::backgroundTap() {
    // Clears the selection but stays in select mode; with nothing selected there is no change to
    // announce.
    if (selIds.isEmpty()) return;
    selIds.clear();
    bumpSel();
}

void LocationPoolScreen::selectAllVisible() {
    const QList<qint64> ids = PoolSelection::allIds(visible, loaded);
    if (ids.isEmpty()) return;
    selectMode = true;
    // Adds to what is selected and skips ids already there, so no id is entered twice and the size
    // can serve as the count.
    for (qint64 id : ids)
        if (!selIds.contains(id)) selIds.append(id);
    bumpSel();
    rebuild();
}

// Moves a single selection by `dy` rows and `dx` columns. PoolSelection::step() works out the new
// index into `visible`; when it gives none, the selection is left alone. A step replaces a
// multiple selection by its one target.
void LocationPoolScreen::lepKijeloles(int dy, int dx) {
    if (poolView == QLatin1String("browser")) return;
    const std::optional<qsizetype> target = PoolSelection::step(
        visible, selIds, poolView == QLatin1String("grid"), gridCols, dy, dx);
    if (!target) return;
    selIds = {visible.at(*target).id};
    rebuild();
    bumpSel();
    gorgetesAz(*target);
}

// Works out the row of `index` and lets PoolSelection::scrollTarget() decide whether and how far
// to scroll. In the grid, index 7 with 3 columns is row 7 / 3 = 2; in the list the row is the
// index itself, at 92 pixels each. max(1, gridCols) keeps the division valid if gridCols is 0.
void LocationPoolScreen::gorgetesAz(qsizetype index) {
    const bool grid = poolView == QLatin1String("grid");
    QAbstractScrollArea *view = grid ? static_cast<QAbstractScrollArea *>(racs_)
                                     : static_cast<QAbstractScrollArea *>(lista_);
    // The chosen view may not be the page on show, for example while the empty text is up.
    if (!view || content_->currentWidget() != view) return;
    QScrollBar *bar = view->verticalScrollBar();
    const double h = grid ? gridRowExtent : 92;
    const qsizetype row = grid ? index / std::max(1, gridCols) : index;
    const std::optional<int> target = PoolSelection::scrollTarget(
        row, h, bar->value(), view->viewport()->height(), bar->maximum());
    if (!target) return;
    // A held arrow key can call this again within the 160 ms; the running animation is stopped so
    // that two do not pull the bar to different places.
    if (scrollAnim_) scrollAnim_->stop();
    auto *anim = new QVariantAnimation(this);
    scrollAnim_ = anim;
    anim->setDuration(160);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->setStartValue(bar->value());
    anim->setEndValue(*target);
    QPointer<QScrollBar> guard(bar);
    connect(anim, &QVariantAnimation::valueChanged, this, [guard](const QVariant &v) {
        if (guard) guard->setValue(v.toInt());
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void LocationPoolScreen::megnyitKijeloltet() {
    // Opening needs exactly one selected location. It is looked up in `visible`, so one that the
    // search or a filter hides is not opened.
    if (poolView == QLatin1String("browser") || selIds.size() != 1) return;
    for (const Location &l : visible)
        if (l.id == selIds.first()) {
            open(l);
            return;
        }
}

QCoro::Task<> LocationPoolScreen::poolUndo(bool redo) {
    QPointer<LocationPoolScreen> self(this);
    UndoService &undo = UndoService::instance();
    QCoro::Task<std::optional<QString>> step = redo ? undo.redo() : undo.undo();
    const std::optional<QString> label = co_await std::move(step);
    if (!self) co_return;
    // A missing label has two meanings, told apart by failure(): a text there means that the step
    // failed, an empty one that there was nothing to undo or redo. Only a step that returned a
    // label leads to a reload.
    if (!label && !undo.failure().isEmpty()) {
        // The step stays, to be tried again.
        showSnackBar(window(), (redo ? tr_("A megismétlés nem sikerült")
                                     : tr_("A visszavonás nem sikerült")) +
                                   QStringLiteral(": ") + undo.failure());
        co_return;
    }
    if (!label) {
        showSnackBar(window(), redo ? tr_("Nincs mit megismételni.") : tr_("Nincs mit visszavonni."));
        co_return;
    }
    toltes();
    // "Mégis" is also the undo button of other snack bars ("Undo"); after a redo it reads "Redone".
    const QString again = hu() ? QStringLiteral("Mégis") : QStringLiteral("Redone");
    const QString text = (redo ? again : tr_("Visszavonva")) + QStringLiteral(": ") + *label;
    showSnackBar(window(), text);
}

QCoro::Task<> LocationPoolScreen::mergeFromPill() {
    QPointer<LocationPoolScreen> self(this);
    // The pair comes from `loaded`, so a selected location that the filters hide still counts, and
    // its order is that of the loaded rows, not of the clicks. Anything but two found rows ends it
    // here.
    QList<Location> pair;
    if (loaded)
        for (const Location &l : *loaded)
            if (selIds.contains(l.id)) pair << l;
    if (pair.size() != 2) co_return;
    const Location first = pair.at(0);
    const Location second = pair.at(1);
    QCoro::Task<> merge = mergeLocations(first, second);
    co_await std::move(merge);
    if (!self) co_return;
    selIds.clear();
    selectMode = false;
    bumpSel();
    rebuild();
}

bool LocationPoolScreen::poolKeysActive() const {
    // The pool's keys are off in the browser view and while a text field inside the screen has the
    // focus, so that select-all, Delete and the arrows work on the text there.
    if (poolView == QLatin1String("browser")) return false;
    const QWidget *focus = QApplication::focusWidget();
    if (focus && (focus == this || isAncestorOf(focus)) &&
        (qobject_cast<const QLineEdit *>(focus) || qobject_cast<const QTextEdit *>(focus) ||
         qobject_cast<const QPlainTextEdit *>(focus)))
        return false;
    return true;
}

bool LocationPoolScreen::event(QEvent *event) {
    // Claims the pool's keys before any shortcut of the window sees them.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press, which
        // can then reach keyPressEvent(), in place of triggering the shortcut. Both functions
        // apply the same two tests, so a key claimed here is also handled there.
        auto *key = static_cast<QKeyEvent *>(event);
        if (poolKeyOf(*key) != PoolKey::None && poolKeysActive()) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void LocationPoolScreen::keyPressEvent(QKeyEvent *event) {
    const PoolKey key = poolKeyOf(*event);
    if (key == PoolKey::None || !poolKeysActive()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted before the switch, so a pool key counts as handled even when it has nothing to act
    // on, such as Delete with no selection.
    event->accept();
    switch (key) {
    case PoolKey::SelectAll: selectAllVisible(); break;
    case PoolKey::Delete:
        if (!selIds.isEmpty()) runReported(bulkDelete(), QStringLiteral("pool delete"));
        break;
    case PoolKey::Escape:
        // Escape empties the selection and leaves select mode as it is, so the pill stays up while
        // the mode is on.
        if (!selIds.isEmpty()) {
            selIds.clear();
            bumpSel();
            rebuild();
        }
        break;
    case PoolKey::Undo: runReported(poolUndo(false), QStringLiteral("pool undo")); break;
    case PoolKey::Redo: runReported(poolUndo(true), QStringLiteral("pool redo")); break;
    case PoolKey::Right: lepKijeloles(0, 1); break;
    case PoolKey::Left: lepKijeloles(0, -1); break;
    case PoolKey::Down: lepKijeloles(1, 0); break;
    case PoolKey::Up: lepKijeloles(-1, 0); break;
    case PoolKey::Open: megnyitKijeloltet(); break;
    case PoolKey::None: break;
    }
}
