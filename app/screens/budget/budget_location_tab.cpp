/*
 * Shows a location budget as one sheet per location, free name or general group, with a chip
 * toolbar, an overview and undo history. Loaded lines and flags are shared state: sheets are
 * derived from the lines by key, and the same key finds a sheet's flags and the current selection.
 * Edits write through the services, then either reload or patch the one flag, and end in render.
 * Waiting coroutines hold a guarded pointer to the tab and check it before touching members again.
 * Undo and redo requests go through a queue that runs one step at a time.
 */
#include "screens/budget/budget_location_tab.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/location/glyphs.h"
#include "screens/budget/location/lap_chip.h"
#include "screens/budget/location/overview_sheet.h"
#include "screens/budget/location/sheet_view.h"
#include "screens/locations/location_picker_dialog.h"
#include "screens/locations/picker_texts.h"
#include "services/budget/budget_service.h"
#include "services/budget/public_domain_service.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/locations/location_service.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"
#include "widgets/status_pages.h"
#include "widgets/wheel_guard.h"

using PickerTexts::pick;

namespace {

// Cap on the undo stack: pushing a 51st entry drops the oldest one.
constexpr int kHistoryLimit = 50;

// The sheet's shown name: its own name, else its location's, else the general sheet's.
QString sheetName(const QList<BudgetItem> &lines, bool hu) {
    return BudgetItem::sheetNameOf(lines, pick(hu, "Általános (nincs helyszín)", "General (no location)"));
}

QToolButton *toolButton(KvoGlyph glyph, const QString &name, const QColor &color, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(20, 20));
    b->setIcon(KvoIcons::icon(glyph, color, 20));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

// With no backend client the tab is still built, but its services stay null; load then shows an
// error page instead of reading anything.
BudgetLocationTab::BudgetLocationTab(QWidget *parent)
    : BudgetLocationTab(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                              : nullptr,
                        parent) {}

BudgetLocationTab::BudgetLocationTab(backend::BackendClient &client, QWidget *parent)
    : BudgetLocationTab(&client, parent) {}

BudgetLocationTab::BudgetLocationTab(backend::BackendClient *client, QWidget *parent)
    : QWidget(parent), client_(client) {
    // A wheel over an unfocused drop-down, spin box or slider scrolls the page and stores nothing.
    guardWheelsWithin(this);
    setObjectName(QStringLiteral("BudgetLocationTab"));
    if (client) {
        // The services are shared pointers so that a running coroutine can hold its own copy; the
        // service then lives until its reply arrives, even when the tab is destroyed first.
        service_ = std::make_shared<BudgetService>(*client);
        flagsService_ = std::make_shared<BudgetFlagsService>(*client);
        pdService_ = std::make_shared<PublicDomainService>(*client);
    }
    // The error box: the failure's text and a retry.
    const status_pages::Stack stack =
        status_pages::fillWithStack(this, status_pages::Retry::button);
    pages_ = stack.pages;
    errorText_ = stack.error.text;
    retry_ = stack.error.retry;
    connect(retry_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("location budget"), [this] { return load(); });
    });

    auto *ready = new QWidget(pages_);
    ready->setObjectName(QStringLiteral("ready"));
    auto *rl = new QVBoxLayout(ready);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(0);
    toolbar_ = new QWidget(ready);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    auto *tl = new QHBoxLayout(toolbar_);
    tl->setContentsMargins(16, 6, 16, 6);
    tl->setSpacing(8);
    overviewChip_ = new QPushButton(toolbar_);
    overviewChip_->setObjectName(QStringLiteral("overviewChip"));
    overviewChip_->setProperty(kvoButtonProperty, KvoButton::chip);
    overviewChip_->setCheckable(true);
    overviewChip_->setIcon(KvoIcons::icon(loc_glyph::summary, KvoInk::muted(), 18));
    overviewChip_->setCursor(Qt::PointingHandCursor);
    // The overview keeps the selected sheet, so leaving it can return there. A click on a
    // checkable button flips it by itself, and valassz returns early without drawing when the
    // overview is already open, so the checked state is set again from overview_.
    connect(overviewChip_, &QPushButton::clicked, this, [this] {
        valassz(selKey_, true);
        overviewChip_->setChecked(overview_);
    });
    tl->addWidget(overviewChip_);
    strip_ = new LapChipStrip(toolbar_);
    strip_->onReorder = [this](int from, int to) {
        launchBound(this, QStringLiteral("location budget sheet order"),
                    [this, from, to] { return reorderSheet(from, to); });
    };
    tl->addWidget(strip_, 1);
    prev_ = toolButton(loc_glyph::chevronLeft, QStringLiteral("prevSheet"), KvoInk::muted(), toolbar_);
    connect(prev_, &QToolButton::clicked, this, [this] { stepSheet(-1); });
    tl->addWidget(prev_);
    next_ = toolButton(loc_glyph::chevronRight, QStringLiteral("nextSheet"), KvoInk::muted(), toolbar_);
    connect(next_, &QToolButton::clicked, this, [this] { stepSheet(+1); });
    tl->addWidget(next_);
    rename_ = toolButton(KvoGlyph::pencil, QStringLiteral("renameSheet"), KvoInk::muted(), toolbar_);
    connect(rename_, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("location budget sheet"), [this] { return renameSheet(); });
    });
    tl->addWidget(rename_);
    delete_ = toolButton(KvoGlyph::bin, QStringLiteral("deleteSheet"), QColor::fromRgba(0xFFC62828),
                         toolbar_);
    connect(delete_, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("location budget sheet"), [this] { return deleteSheet(); });
    });
    tl->addWidget(delete_);
    add_ = new QPushButton(toolbar_);
    add_->setObjectName(QStringLiteral("addSheetButton"));
    add_->setProperty(kvoButtonProperty, KvoButton::outlined);
    add_->setIcon(KvoIcons::icon(KvoGlyph::plus, KvoInk::muted(), 18));
    add_->setCursor(Qt::PointingHandCursor);
    connect(add_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("location budget sheet"),
                    [this] { return addLocationSheet(); });
    });
    tl->addWidget(add_);
    rl->addWidget(toolbar_);
    auto *divider = new QFrame(ready);
    divider->setObjectName(QStringLiteral("toolbarDivider"));
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                               .arg(KvoInk::line().name(QColor::HexArgb)));
    rl->addWidget(divider);

    content_ = new QStackedWidget(ready);
    emptyText_ = new QLabel(content_);
    emptyText_->setObjectName(QStringLiteral("emptyText"));
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    emptyText_->setContentsMargins(24, 24, 24, 24);
    content_->addWidget(emptyText_);
    sheetHolder_ = new QWidget(content_);
    sheetHolder_->setObjectName(QStringLiteral("sheetHolder"));
    auto *sh = new QVBoxLayout(sheetHolder_);
    sh->setContentsMargins(0, 0, 0, 0);
    content_->addWidget(sheetHolder_);
    overviewView_ = new OverviewSheet(content_);
    content_->addWidget(overviewView_);
    rl->addWidget(content_, 1);
    // This has to be the third page: render picks pages by index, with 0 for loading, 1 for the
    // error and 2 for this one.
    pages_->addWidget(ready);

    retext();
    // The filter sits on the application because key events go to whichever widget has the focus,
    // not to the tab. The destructor has to take it off again.
    qApp->installEventFilter(this);
    themeModePref().listen(this, [this] {
        // renderContent reuses the view while the same sheet stays selected, so the view is
        // deleted here to make it build a new one under the new theme. During a first load nothing
        // is redrawn, since the end of that load draws anyway.
        if (!loading_) {
            delete sheet_;
            sheet_ = nullptr;
            render();
        }
    });
    // This comes last because load calls render before it first waits, or at once when there is no
    // service, and render needs the widgets built above.
    launchBound(this, QStringLiteral("location budget"), [this] { return load(); });
}

// Data members are destroyed before the QWidget base deletes its child widgets. Left to the base,
// the sheet's rows would reach for grid_ after its end, so the pages are deleted here in the body.
BudgetLocationTab::~BudgetLocationTab() {
    qApp->removeEventFilter(this);
    // The rows unregister from the grid as they go, so they go while the grid is still here.
    delete pages_;
    // render returns at once on a null pages_, so a late call draws nothing.
    pages_ = nullptr;
}

// Sets the texts that belong to the tab's own widgets. Chip names and sheet content are not
// touched here; they come from render, which is why a language change runs both.
void BudgetLocationTab::retext() {
    const bool hu = PickerTexts::hungarianAt(this);
    errorText_->setText(error_.value_or(QString()));
    retry_->setText(pick(hu, "Újra", "Retry"));
    overviewChip_->setText(kestrova::tr(QStringLiteral("Áttekintés")));
    prev_->setToolTip(kestrova::tr(QStringLiteral("Előző lap")));
    next_->setToolTip(kestrova::tr(QStringLiteral("Következő lap")));
    rename_->setToolTip(pick(hu, "Lap átnevezése", "Rename sheet"));
    delete_->setToolTip(pick(hu, "Lap törlése?", "Delete sheet?"));
    add_->setText(pick(hu, "Helyszín", "Location"));
    emptyText_->setText(pick(hu,
                             "Még nincs helyszín. Adj hozzá egyet a „+ Helyszín” gombbal, hogy "
                             "elkezdd a budget-lapját.",
                             "No location yet. Add one with the “+ Location” button to start its "
                             "budget sheet."));
}

void BudgetLocationTab::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // A language change can arrive before the constructor has made the widgets, and the check on
    // retry_ catches that. While loading, only the texts are set, because the load draws the
    // sheets in the new language when it ends.
    if (event->type() != QEvent::LocaleChange || !retry_) return;
    retext();
    if (!loading_) render();
}

// ---- Sheets and selection

QString BudgetLocationTab::keyOf(const BudgetItem &item) {
    // The location wins over the name: a line with location 12 and a sheet name gets "loc-12", a
    // line with just the name TRAIN RENTAL gets "lap-TRAIN RENTAL", and a line with neither, or
    // with an empty name, falls under "general". reorderSheet takes these prefixes apart again and
    // the add and rename steps build them by hand, so the format has to change in all these places
    // together.
    if (item.locationId) return QStringLiteral("loc-") + QString::number(*item.locationId);
    if (item.lapNev && !item.lapNev->isEmpty()) return QStringLiteral("lap-") + *item.lapNev;
    return QStringLiteral("general");
}

QList<BudgetLocationTab::SheetEntry> BudgetLocationTab::budgetLocs(const QList<BudgetItem> &items,
                                                                   bool hu) {
    struct Entry {
        SheetEntry e;
        int sorrend;
    };
    QList<Entry> entries;
    QHash<QString, QList<BudgetItem>> linesOf;
    for (const BudgetItem &i : items) {
        const QString key = keyOf(i);
        // The first line met for a key creates the sheet and gives it its order value; the order
        // values of later lines of that sheet are not looked at.
        if (!linesOf.contains(key)) entries.append({{key, QString()}, i.lapSorrend});
        linesOf[key].append(i);
    }
    // Names are worked out after the grouping, since sheetName is given all the lines of a sheet
    // and not just its first.
    for (Entry &e : entries) e.e.nev = sheetName(linesOf.value(e.e.key), hu);
    // The stable sort keeps sheets with equal order values in the order their first lines were
    // loaded. With orders 10, 0, 10 for A, B, C the result is B, A, C.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.sorrend < b.sorrend; });
    QList<SheetEntry> out;
    for (const Entry &e : entries) out.append(e.e);
    return out;
}

QList<BudgetLocationTab::SheetEntry> BudgetLocationTab::budgetLocs() const {
    return budgetLocs(items_, PickerTexts::hungarianAt(this));
}

std::optional<QString> BudgetLocationTab::effectiveKey() const {
    // The general flag outranks selKey_, so code that selects another sheet by setting selKey_
    // directly must also clear generalSelected_, or the general sheet stays selected.
    if (generalSelected_) return QStringLiteral("general");
    return selKey_;
}

// Keeps the selection if its sheet still has lines. Otherwise it moves to the sheet of the first
// loaded line, and with no lines at all it is cleared. This is what carries the selection on after
// a sheet is deleted.
void BudgetLocationTab::normalizeSelection() {
    QSet<QString> keys;
    for (const BudgetItem &i : items_) keys.insert(keyOf(i));
    const std::optional<QString> eff = effectiveKey();
    if (eff && keys.contains(*eff)) return;
    if (!items_.isEmpty()) {
        selKey_ = keyOf(items_.first());
        generalSelected_ = *selKey_ == QLatin1String("general");
    } else {
        selKey_.reset();
        generalSelected_ = false;
    }
}

QList<BudgetItem> BudgetLocationTab::selectedItems() const {
    QList<BudgetItem> out;
    const std::optional<QString> eff = effectiveKey();
    if (!eff) return out;
    for (const BudgetItem &i : items_)
        if (keyOf(i) == *eff) out.append(i);
    return out;
}

void BudgetLocationTab::setSelection(std::optional<QString> key, bool general, bool overview) {
    selKey_ = std::move(key);
    generalSelected_ = general;
    overview_ = overview;
    // While loading, the new selection is just stored; the render at the end of the load shows it.
    if (!loading_) render();
}

// Wraps the plain selection change in a task, so that a sheet switch fits the same undo and redo
// slots as the steps that write to the backend. It takes a guarded pointer because the tab may be
// gone by the time it runs.
QCoro::Task<> BudgetLocationTab::selectOf(QPointer<BudgetLocationTab> tab,
                                          std::optional<QString> key, bool general, bool overview) {
    if (tab) tab->setSelection(std::move(key), general, overview);
    co_return;
}

// Selects a sheet or opens the overview, and records the change for undo. With overview set, the
// key passed in is ignored and the current selection is kept.
void BudgetLocationTab::valassz(std::optional<QString> key, bool overview) {
    std::optional<QString> newKey = selKey_;
    bool newGeneral = generalSelected_;
    if (!overview) {
        newKey = key;
        newGeneral = key && *key == QLatin1String("general");
    }
    // Choosing what is already shown must leave no history entry: it would cost the user an undo
    // step without visible effect, and pushUndo would clear the redo steps.
    if (newKey == selKey_ && newGeneral == generalSelected_ && overview == overview_) return;
    const QPointer<BudgetLocationTab> self(this);
    // Both states are captured as values, so undo and redo each set a full state of key, general
    // flag and overview, whatever has been selected in between.
    const std::optional<QString> oldKey = selKey_;
    const bool oldGeneral = generalSelected_, oldOverview = overview_;
    pushUndo(UndoAkcio{kestrova::tr(QStringLiteral("lapváltás")),
                       [self, oldKey, oldGeneral, oldOverview] {
                           return selectOf(self, oldKey, oldGeneral, oldOverview);
                       },
                       [self, newKey, newGeneral, overview] {
                           return selectOf(self, newKey, newGeneral, overview);
                       }});
    setSelection(newKey, newGeneral, overview);
}

// Moves along the sheets in chip order and stops at both ends. It sets the selection directly, so
// unlike a tap on a chip it leaves no undo entry, and it keeps the overview as it is.
void BudgetLocationTab::stepSheet(int step) {
    const QList<SheetEntry> sheets = budgetLocs();
    if (sheets.isEmpty()) return;
    const QString eff = effectiveKey().value_or(QString());
    int at = -1;
    for (int i = 0; i < sheets.size(); ++i)
        if (sheets.at(i).key == eff) at = i;
    // With three sheets and the last one selected, a step of +1 gives 3, which is held at 2. When
    // no sheet matches, at is -1, and a step either way lands on the first sheet.
    const int target = qBound(0, at + step, int(sheets.size()) - 1);
    const QString key = sheets.at(target).key;
    setSelection(key, key == QLatin1String("general"), overview_);
}

// ---- Loading

QCoro::Task<> BudgetLocationTab::reloadOf(QPointer<BudgetLocationTab> tab) {
    if (tab) co_await tab->load();
}

QCoro::Task<> BudgetLocationTab::load() {
    if (!service_) {
        // render looks at loading_ before error_, so loading_ has to be cleared for the error page
        // to show.
        error_ = QStringLiteral("no backend client");
        loading_ = false;
        render();
        co_return;
    }
    co_await runLoad();
}

// Reads lines and flags, then takes both over or, if either read failed, neither. The services are
// copied to locals first, so they stay alive through the waits even if the tab does not.
QCoro::Task<> BudgetLocationTab::runLoad() {
    QPointer<BudgetLocationTab> self(this);
    const std::shared_ptr<BudgetService> service = service_;
    const std::shared_ptr<BudgetFlagsService> flagsService = flagsService_;
    const quint64 seq = ++loadsStarted_;
    // The loading page appears only when there are no lines to show. A reload with lines keeps the
    // current sheet on screen, along with whatever is open in it, until the replies are in.
    if (items_.isEmpty()) {
        loading_ = true;
        error_.reset();
        render();
    }
    QList<BudgetItem> items;
    QMap<QString, LapFlag> flags;
    std::optional<QString> failure;
    {
        // The two reads run together; each is awaited, so neither outlives the load.
        QCoro::Task<QList<BudgetItem>> itemsRead = service->fetchAll();
        QCoro::Task<QMap<QString, LapFlag>> flagsRead = flagsService->fetchAll();
        try {
            items = co_await std::move(itemsRead);
        } catch (...) {
            failure = reportText(std::current_exception());
        }
        try {
            flags = co_await std::move(flagsRead);
        } catch (...) {
            // The first failure is the one reported; a second one from the flags does not replace
            // it.
            if (!failure) failure = reportText(std::current_exception());
        }
    }
    if (!self) co_return;
    // Counts loads that have come back, including those dropped below. showWrittenFlag compares it
    // with loadsStarted_ to see whether one is still on its way.
    ++loads_;
    // Every write reloads, so loads overlap when writes follow each other, and their replies can
    // come back in any order: a load started before the one last shown holds older lines (it
    // would put back texts the rows have moved past) and is dropped.
    if (seq < loadShown_) co_return;
    // For example, loads 4 and 5 overlap and 5 returns first: loadShown_ becomes 5, and when 4
    // arrives, 4 < 5 drops it.
    loadShown_ = seq;
    loading_ = false;
    // A failure leaves items_, flags_ and the selection as they were, so a later successful load
    // continues from the same sheet.
    if (failure) {
        error_ = failure;
    } else {
        // A load that works also takes away the error of an earlier one, so the retry of a
        // tab that holds lines brings its sheets back.
        error_.reset();
        flags_ = flags;
        items_ = items;
        // The selection is checked against the new lines before drawing, because the selected
        // sheet may have vanished with its last line.
        normalizeSelection();
    }
    render();
}

// ---- Drawing

QString BudgetLocationTab::view() const {
    const QString page = pages_->currentWidget()->objectName();
    if (page != QLatin1String("ready")) return page;
    QWidget *c = content_->currentWidget();
    if (c == overviewView_) return QStringLiteral("overview");
    if (c == sheetHolder_) return QStringLiteral("sheet");
    return QStringLiteral("empty");
}

SheetView *BudgetLocationTab::sheetView() const {
    // sheet_ can outlive its time on screen, as opening the overview does not delete it; null is
    // returned unless the sheet page is the current one.
    return content_->currentWidget() == sheetHolder_ ? sheet_ : nullptr;
}

// Gives a sheet view its services and its ways back into the tab. The callbacks hold a guarded
// pointer and do nothing once the tab is gone, while grid is a plain pointer to a member, so views
// must be deleted before the tab's members are.
SheetContext BudgetLocationTab::context() {
    const QPointer<BudgetLocationTab> self(this);
    SheetContext ctx;
    ctx.service = service_;
    ctx.pdService = pdService_;
    ctx.onReload = [self] { return reloadOf(self); };
    ctx.grid = &grid_;
    ctx.onPushUndo = [self](UndoAkcio entry) {
        if (self) self->pushUndo(std::move(entry));
    };
    return ctx;
}

// Picks the page from the state, in a fixed order: loading first, then the error, and only then
// the sheets. Toolbar and content are left unbuilt while one of the first two applies.
void BudgetLocationTab::render() {
    if (!pages_) return;
    if (loading_) {
        pages_->setCurrentIndex(0);
        return;
    }
    if (error_) {
        errorText_->setText(*error_);
        pages_->setCurrentIndex(1);
        return;
    }
    renderToolbar();
    renderContent();
    pages_->setCurrentIndex(2);
}

void BudgetLocationTab::renderToolbar() {
    const QList<SheetEntry> sheets = budgetLocs();
    const std::optional<QString> eff = effectiveKey();
    QList<LapChip *> chips;
    for (const SheetEntry &s : sheets) {
        // A sheet without a stored flag gets the defaults of LapFlag, so flags_ need not hold an
        // entry for every sheet.
        const LapFlag flag = flags_.value(s.key);
        auto *chip = new LapChip(s.key, s.nev, eff && *eff == s.key, flag.aktiv, flag.szin, strip_);
        const QString key = s.key;
        chip->onTap = [this, key] { valassz(key); };
        chip->onToggle = [this, key] {
            launchBound(this, QStringLiteral("location budget sheet"),
                        [this, key] { return toggleLap(key); });
        };
        chip->onSzin = [this, key](QString szin) {
            const std::shared_ptr<BudgetFlagsService> flagsService = flagsService_;
            const QPointer<BudgetLocationTab> self(this);
            // The values go in as parameters because the coroutine copies those into its own
            // frame. Captures would live in the temporary lambda object, which is gone by the time
            // the write returns.
            runReported(
                [](std::shared_ptr<BudgetFlagsService> fs, QPointer<BudgetLocationTab> tab,
                   QString k, QString colour) -> QCoro::Task<> {
                    co_await fs->setSzin(k, colour);
                    if (tab) co_await tab->load();
                }(flagsService, self, key, szin),
                QStringLiteral("location budget sheet colour"));
        };
        chips.append(chip);
    }
    strip_->setChips(chips);
    overviewChip_->setChecked(overview_);
    // Stepping, renaming and deleting need a sheet to work on, so their buttons are hidden when
    // there is none; the overview and add buttons remain.
    const bool any = !sheets.isEmpty();
    prev_->setVisible(any);
    next_->setVisible(any);
    rename_->setVisible(any);
    delete_->setVisible(any);
}

void BudgetLocationTab::renderContent() {
    // The overview comes before the check for no sheets, so it is shown even when there are no
    // lines.
    if (overview_) {
        overviewView_->setItems(BudgetFlagsService::aktivak(items_, flags_));
        content_->setCurrentWidget(overviewView_);
        return;
    }
    if (budgetLocs().isEmpty()) {
        // The view goes along with its key, so a sheet added later starts with a new view.
        delete sheet_;
        sheet_ = nullptr;
        sheetFor_.reset();
        content_->setCurrentWidget(emptyText_);
        return;
    }
    const std::optional<QString> eff = effectiveKey();
    // The same sheet keeps its view across reloads and just receives new data. A null sheet_
    // forces a new view even if the key matches, which is the case after a theme change.
    if (!sheet_ || sheetFor_ != eff) {
        // Another sheet gets a view of its own.
        delete sheet_;
        // The old view must be deleted before the new one is made, since both use the same grid
        // and the old rows take themselves off it as they go.
        sheet_ = new SheetView(context(), sheetHolder_);
        sheetHolder_->layout()->addWidget(sheet_);
        sheetFor_ = eff;
        sheet_->onToggleSection = [this](QString kategoria) {
            launchBound(this, QStringLiteral("location budget category"),
                        [this, kategoria] { return toggleSection(kategoria); });
        };
    }
    const QList<BudgetItem> lines = selectedItems();
    const LapFlag flag = eff ? flags_.value(*eff) : LapFlag{};
    sheet_->setData(lines, lines.isEmpty() ? std::nullopt : lines.first().locationId,
                    BudgetItem::storedSheetName(lines), flag.aktiv,
                    flag.offSzekciok);
    content_->setCurrentWidget(sheetHolder_);
}

// ---- Sheet operations

QCoro::Task<std::optional<QString>> BudgetLocationTab::askSheetName(QString title, QString initial) {
    // Asks for a name and gives back the text as typed, or nothing if the dialog was not accepted.
    // Trimming and refusing an empty name are left to the callers.
    const bool hu = PickerTexts::hungarianAt(this);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("sheetNameDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *l = new QVBoxLayout(dialog);
    auto *t = new QLabel(title, dialog);
    QFont tf = t->font();
    tf.setBold(true);
    t->setFont(tf);
    l->addWidget(t);
    auto *field = new QLineEdit(initial, dialog);
    field->setObjectName(QStringLiteral("sheetName"));
    field->setPlaceholderText(QStringLiteral("pl. TRAIN RENTAL"));
    field->setMinimumWidth(300);
    l->addWidget(field);
    const AnswerButtons buttons = addAnswerButtons(dialog, l, pick(hu, "Mentés", "Save"),
                                                   QStringLiteral("sheetNameCancel"),
                                                   QStringLiteral("sheetNameSave"));
    buttons.cancel->setText(pick(hu, "Mégse", "Cancel"));
    connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    // The dialog deletes itself on closing and takes the field with it, so the field is read
    // through a guarded pointer after the wait.
    QPointer<QLineEdit> guard(field);
    // open returns at once and keeps the event loop free, unlike exec; the coroutine picks up
    // again when the dialog finishes.
    dialog->open();
    field->setFocus();
    const int code = co_await DialogFinished(dialog);
    if (code != QDialog::Accepted || !guard) co_return std::nullopt;
    co_return guard->text();
}

QCoro::Task<> BudgetLocationTab::addLocationSheet() {
    QPointer<BudgetLocationTab> self(this);
    const std::shared_ptr<BudgetService> service = service_;
    backend::BackendClient *client = client_;
    // Checked before the dialog opens, so that the user is not led through choices that could not
    // be stored.
    if (!service || !client) throw backend::NoClientError();
    const bool hu = PickerTexts::hungarianAt(this);

    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("addSheetDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(pick(hu, "Helyszín", "Location"));
    auto *l = new QVBoxLayout(dialog);
    auto *title = new QLabel(pick(hu, "Helyszín", "Location"), dialog);
    QFont tf = title->font();
    tf.setBold(true);
    text_size::apply(tf, 16);
    title->setFont(tf);
    l->addWidget(title);
    // Each option closes the dialog with its own code. The codes are 2 and 3 because QDialog uses
    // 0 for rejected and 1 for accepted, so closing the dialog any other way cannot pass for a
    // choice.
    const auto option = [&](KvoGlyph glyph, const QString &name, const QString &text, int code) {
        auto *b = new QPushButton(KvoIcons::icon(glyph, KvoInk::muted(), 20), text, dialog);
        b->setObjectName(name);
        b->setProperty(kvoButtonProperty, KvoButton::text);
        b->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 12px;"));
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QPushButton::clicked, dialog, [dialog, code] { dialog->done(code); });
        l->addWidget(b);
    };
    option(KvoGlyph::place, QStringLiteral("fromPoolOption"),
           pick(hu, "Helyszín a poolból", "From Location Pool"), 2);
    option(KvoGlyph::pencil, QStringLiteral("freeSheetOption"),
           pick(hu, "Szabad lap (pl. TRAIN RENTAL)", "Free sheet (e.g. TRAIN RENTAL)"), 3);
    dialog->setMinimumWidth(320);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || (code != 2 && code != 3)) co_return;

    // A sheet exists only through its lines, so both branches create one by adding lines to it.
    // From the pool, the chosen location supplies the quantities and prices.
    if (code == 2) {
        auto *picker = new LocationPickerDialog(this);
        picker->setObjectName(QStringLiteral("locationPickerDialog"));
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->open();
        QPointer<LocationPickerDialog> guard(picker);
        co_await DialogFinished(picker);
        const std::optional<Location> chosen = guard ? guard->result() : std::nullopt;
        if (!self || !chosen) co_return;
        const Location loc = *chosen;
        const int prep = loc.prep_days, shoot = loc.shoot_days,
                  hold = int(loc.hold_napok.size()), wrap = loc.wrap_days;
        std::optional<double> total;
        // The day count is used only when a shoot start is set and the sum is at least 1. Prep 1,
        // shoot 3, two hold days and wrap 1 give 7; without a start date the quantity stays unset.
        if (loc.shoot_start && prep + shoot + hold + wrap >= 1)
            total = double(prep + shoot + hold + wrap);
        QMap<QString, double> fees;
        try {
            LocationService locations(*client);
            fees = co_await locations.fetchPhaseFees(loc.id);
        } catch (...) {
            fees.clear();  // a failed read counts as no phase fees
        }
        bool anyFee = false;
        for (double f : std::as_const(fees)) anyFee = anyFee || f > 0;
        // One positive phase fee is enough to switch from a single rental line to one line per
        // phase.
        if (anyFee) {
            const QList<QPair<QString, int>> phases{{QStringLiteral("prep"), prep},
                                                    {QStringLiteral("shoot"), shoot},
                                                    {QStringLiteral("hold"), hold},
                                                    {QStringLiteral("wrap"), wrap}};
            for (const auto &[phase, days] : phases) {
                const double fee = fees.value(phase, 0);
                // A phase needs both a fee and days to get a line. With 2 prep days at 100 and a
                // wrap fee but no wrap days, just a "prep fee" line with quantity 2 and unit price
                // 100 is added. Written as !(fee > 0), the test skips a NaN fee too.
                if (!(fee > 0) || days <= 0) continue;
                BudgetNewRow row;
                row.locationId = loc.id;
                row.mennyiseg = double(days);
                row.egysegar = fee;
                row.megnevezes = phase + QStringLiteral(" fee");
                const QString rental = QStringLiteral("rental");
                co_await service->addRow(rental, row);
            }
        } else {
            BudgetNewRow row;
            row.locationId = loc.id;
            row.mennyiseg = total;
            // Without a base rate the line is still added, at price 0 and with no name, because
            // the sheet needs a line to appear.
            row.egysegar = loc.alap_rate.value_or(0);
            if (loc.alap_rate) row.megnevezes = QStringLiteral("rental fee");
            const QString rental = QStringLiteral("rental");
            co_await service->addRow(rental, row);
        }
        if (!self) co_return;
        // Set before the load, so that normalizeSelection finds the key among the new lines and
        // the added sheet is the one drawn.
        selKey_ = QStringLiteral("loc-") + QString::number(loc.id);
        generalSelected_ = false;
        co_await load();
        co_return;
    }

    const QString freeTitle = pick(hu, "Szabad lap (pl. TRAIN RENTAL)", "Free sheet (e.g. TRAIN RENTAL)");
    const QString empty;
    const std::optional<QString> answer = co_await askSheetName(freeTitle, empty);
    // Both cancelling and a name of nothing but spaces end here, before anything is written.
    if (!self || !answer || answer->trimmed().isEmpty()) co_return;
    const QString name = answer->trimmed();
    BudgetNewRow row;
    row.lapNev = name;
    const QString rental = QStringLiteral("rental");
    co_await service->addRow(rental, row);
    if (!self) co_return;
    // Has to equal what keyOf gives for the new line, so it uses the trimmed name that was stored
    // and not the text as typed.
    selKey_ = QStringLiteral("lap-") + name;
    generalSelected_ = false;
    co_await load();
}

// Renames the selected sheet. The lines are copied before the dialog opens, so the sheet being
// renamed stays the same one even if the selection changes during the wait.
QCoro::Task<> BudgetLocationTab::renameSheet() {
    QPointer<BudgetLocationTab> self(this);
    const std::shared_ptr<BudgetService> service = service_;
    const QList<BudgetItem> lines = selectedItems();
    if (lines.isEmpty()) co_return;
    const bool hu = PickerTexts::hungarianAt(this);
    const BudgetItem first = lines.first();
    const QString current = sheetName(lines, hu);
    const QString renameTitle = pick(hu, "Lap átnevezése", "Rename sheet");
    const std::optional<QString> answer = co_await askSheetName(renameTitle, current);
    if (!self || !answer) co_return;
    const QString name = answer->trimmed();
    // An empty or unchanged name writes nothing and does not reload.
    if (name.isEmpty() || name == current) co_return;
    // A sheet is addressed by its location id if it has one, else by its name. For the general
    // sheet both are empty.
    const std::optional<QString> lapNev = first.locationId ? std::nullopt : first.lapNev;
    const std::optional<qint64> locationId = first.locationId;
    co_await service->renameSheet(lapNev, locationId, name);
    if (!self) co_return;
    // A free sheet's key contains its name, so the selection has to follow the rename, or the next
    // load would fall back to the first line's sheet. A location sheet keeps its key, as that is
    // built from the id.
    if (!first.locationId) {
        selKey_ = QStringLiteral("lap-") + name;
        generalSelected_ = false;
    }
    co_await load();
}

// Asks first, then deletes the sheet by its location id or name. No undo entry is pushed, in line
// with the dialog's text.
QCoro::Task<> BudgetLocationTab::deleteSheet() {
    QPointer<BudgetLocationTab> self(this);
    const std::shared_ptr<BudgetService> service = service_;
    const QList<BudgetItem> lines = selectedItems();
    if (lines.isEmpty()) co_return;
    const bool hu = PickerTexts::hungarianAt(this);
    const BudgetItem first = lines.first();
    const QString name = sheetName(lines, hu);
    const QString count = QString::number(lines.size());
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("deleteSheetDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(pick(hu, "Lap törlése?", "Delete sheet?"));
    auto *l = new QVBoxLayout(dialog);
    auto *title = new QLabel(pick(hu, "Lap törlése?", "Delete sheet?"), dialog);
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    l->addWidget(title);
    auto *text = new QLabel(
        hu ? QStringLiteral("A(z) „") + name + QStringLiteral("” lap és mind a(z) ") + count +
                 QStringLiteral(" tétele törlődik. Ez nem vonható vissza.")
           : QStringLiteral("Sheet \"") + name + QStringLiteral("\" and all its ") + count +
                 QStringLiteral(" items will be deleted. This cannot be undone."),
        dialog);
    text->setObjectName(QStringLiteral("deleteSheetText"));
    text->setWordWrap(true);
    text->setMinimumWidth(320);
    l->addWidget(text);
    const AnswerButtons buttons = addAnswerButtons(dialog, l, pick(hu, "Törlés", "Delete"),
                                                   QStringLiteral("deleteSheetCancel"),
                                                   QStringLiteral("deleteSheetConfirm"));
    buttons.cancel->setText(pick(hu, "Mégse", "Cancel"));
    kvoDangerButton(buttons.accept);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted) co_return;
    const std::optional<QString> lapNev = first.locationId ? std::nullopt : first.lapNev;
    const std::optional<qint64> locationId = first.locationId;
    co_await service->deleteSheet(lapNev, locationId);
    if (!self) co_return;
    // The deleted key is still selected at this point; the load moves the selection to a remaining
    // sheet or clears it.
    co_await load();
}

// Moves a sheet to a new place and writes the order of all sheets. The order comes from
// budgetLocs, the same list the chips are made from, so the strip's indexes fit it.
QCoro::Task<> BudgetLocationTab::reorderSheet(int oldIndex, int newIndex) {
    QPointer<BudgetLocationTab> self(this);
    const std::shared_ptr<BudgetService> service = service_;
    QList<SheetEntry> sheets = budgetLocs();
    if (oldIndex < 0 || oldIndex >= sheets.size()) co_return;
    const SheetEntry moved = sheets.takeAt(oldIndex);
    // newIndex counts positions from before the removal, so a move to the right is one too far
    // once the sheet is taken out. Moving A from 0 to 3 in A, B, C, D leaves B, C, D, inserts at 2
    // and gives B, C, A, D.
    if (oldIndex < newIndex) --newIndex;
    sheets.insert(qBound(0, newIndex, int(sheets.size())), moved);
    // Order values go up in tens, so four sheets get 0, 10, 20 and 30. The loop works on locals
    // alone and therefore needs no check of the tab between the writes.
    for (int i = 0; i < sheets.size(); ++i) {
        const QString &key = sheets.at(i).key;
        std::optional<qint64> locationId;
        std::optional<QString> lapNev;
        // Both prefixes are four characters long, so mid(4) leaves the id or the name. The general
        // key matches neither and is sent with both values empty.
        if (key.startsWith(QLatin1String("loc-"))) locationId = key.mid(4).toLongLong();
        else if (key.startsWith(QLatin1String("lap-"))) lapNev = key.mid(4);
        co_await service->setSheetOrder(i * 10, locationId, lapNev);
    }
    if (!self) co_return;
    co_await load();
}

QCoro::Task<> BudgetLocationTab::toggleLap(QString key) {
    QPointer<BudgetLocationTab> self(this);
    const std::shared_ptr<BudgetFlagsService> flagsService = flagsService_;
    const bool old = flags_.value(key).aktiv;
    // Undo and redo write fixed values taken now instead of flipping whatever is stored later, so
    // repeating one gives the same result. They hold the service and not the tab.
    pushUndo(UndoAkcio{kestrova::tr(QStringLiteral("lap ki/be")),
                       [flagsService, key, old] { return flagsService->setLapAktiv(key, old); },
                       [flagsService, key, old] { return flagsService->setLapAktiv(key, !old); }});
    co_await flagsService->setLapAktiv(key, !old);
    if (!self) co_return;
    // Taken afresh after the wait, so other parts of the flag that changed meanwhile, such as the
    // switched-off sections, are kept.
    LapFlag written = flags_.value(key);
    written.aktiv = !old;
    co_await showWrittenFlag(key, written);
}

QCoro::Task<> BudgetLocationTab::showWrittenFlag(QString key, LapFlag written) {
    // A switch changes no line, so the lines shown stay and only the flag is shown as written.
    // A load on its way may have read the flags before the write: then the lines and flags are
    // read again after it, as an error shown is.
    if (quint64(loads_) < loadsStarted_ || error_) {
        // If loadsStarted_ is 5 and loads_ is 4, one load is still out. The load started here gets
        // number 6, so once it has been shown, the older reply is dropped.
        co_await load();
        co_return;
    }
    flags_.insert(key, written);
    normalizeSelection();
    render();
}

QCoro::Task<> BudgetLocationTab::toggleSection(QString kategoria) {
    QPointer<BudgetLocationTab> self(this);
    const std::shared_ptr<BudgetFlagsService> flagsService = flagsService_;
    const QString key = effectiveKey().value_or(QStringLiteral("general"));
    // A copy from before the switch, passed both to the write and to its undo, so each starts from
    // the same set of switched-off sections.
    const QSet<QString> old = flags_.value(key).offSzekciok;
    const bool wasOff = old.contains(kategoria);
    // The redo slot is left empty, and runHistory therefore does not move this entry to the redo
    // stack after undoing it.
    pushUndo(UndoAkcio{kestrova::tr(QStringLiteral("szekció ki/be")),
                       [flagsService, key, kategoria, wasOff, old] {
                           return flagsService->setSzekcio(key, kategoria, !wasOff, old);
                       },
                       {}});
    co_await flagsService->setSzekcio(key, kategoria, wasOff, old);
    if (!self) co_return;
    LapFlag written = flags_.value(key);
    if (wasOff)
        written.offSzekciok.remove(kategoria);
    else
        written.offSzekciok.insert(kategoria);
    co_await showWrittenFlag(key, written);
}

// ---- History

void BudgetLocationTab::pushUndo(UndoAkcio entry) {
    // A new action makes the undone steps unreachable, so the redo stack is emptied with each
    // push.
    undoStack_.append(std::move(entry));
    while (undoStack_.size() > kHistoryLimit) undoStack_.removeFirst();
    redoStack_.clear();
}

// The request is queued, and a run is started only if none is going. Pressing the key again during
// a step therefore adds a second step, which the running loop picks up.
void BudgetLocationTab::undo() {
    historyQueue_.push_back(false);
    if (!historyRunning_)
        launchBound(this, QStringLiteral("location budget undo"), [this] { return runHistory(); });
}

void BudgetLocationTab::redo() {
    historyQueue_.push_back(true);
    if (!historyRunning_)
        launchBound(this, QStringLiteral("location budget redo"), [this] { return runHistory(); });
}

// Works through the queue, where true stands for redo and false for undo. For each request it
// takes the newest entry of that stack, runs it, moves it to the other stack and reloads.
QCoro::Task<> BudgetLocationTab::runHistory() {
    QPointer<BudgetLocationTab> self(this);
    // A second run would interleave its writes with the first, so it ends here and leaves its
    // request to the loop already running.
    if (historyRunning_) co_return;
    historyRunning_ = true;
    // Steps run one after another, so their writes land in the order they were asked for.
    while (self && !historyQueue_.empty()) {
        const bool isRedo = historyQueue_.front();
        historyQueue_.pop_front();
        QList<UndoAkcio> &from = isRedo ? redoStack_ : undoStack_;
        if (from.isEmpty()) {
            // An empty stack is reported, and the loop goes on, since a later request in the queue
            // may concern the other stack.
            uzenet(isRedo ? kestrova::tr(QStringLiteral("Nincs mit újra megcsinálni"))
                          : kestrova::tr(QStringLiteral("Nincs mit visszavonni")));
            continue;
        }
        // The entry is taken off the stack by value before the wait, because pushUndo may add to
        // or trim the stacks while the step runs.
        UndoAkcio entry = from.takeLast();
        // Kept for after the handler, as C++ does not allow co_await inside a catch block and the
        // failure path has to reload.
        std::optional<QString> failure;
        try {
            const std::function<QCoro::Task<>()> step = isRedo ? entry.redo : entry.undo;
            co_await step();
        } catch (...) {
            failure = reportText(std::current_exception());
        }
        if (!self) co_return;
        if (failure) {
            // The step stays where it was, so it can be tried again.
            (isRedo ? redoStack_ : undoStack_).append(entry);
            co_await load();
            if (!self) co_return;
            uzenet(*failure);
            continue;
        }
        // An entry without a redo function is dropped after its undo; on the redo stack it would
        // be an empty function to call.
        if (isRedo) undoStack_.append(entry);
        else if (entry.redo) redoStack_.append(entry);
        // The flag steps do nothing but write, so it is this reload that makes their result
        // visible.
        co_await load();
        if (!self) co_return;
        uzenet((isRedo ? kestrova::tr(QStringLiteral("Újra megcsinálva"))
                       : kestrova::tr(QStringLiteral("Visszavonva"))) +
               QStringLiteral(": ") + entry.label);
    }
    // Cleared once the queue is empty, so that the next undo or redo starts a run again.
    if (self) historyRunning_ = false;
}

void BudgetLocationTab::uzenet(const QString &text) { showSnackBar(window(), text, 1000); }

// Tells whether a key sent to the receiver belongs to this tab: the tab is visible, the receiver
// is the tab or lies inside it, no modal dialog or popup is open, and the tab's real window is the
// active one.
bool BudgetLocationTab::inFront(const QObject *receiver) const {
    if (!isVisible()) return false;
    // The key must be meant for the tab: zoomed, the tab stays "visible" in its scene while
    // another tab of the shell is in front, and that tab's fields must not undo budget steps.
    const auto *target = qobject_cast<const QWidget *>(receiver);
    if (!target || (target != this && !isAncestorOf(target))) return false;
    // An open dialog or popup has the keyboard to itself, so history stays untouched behind it.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    QWidget *host = window();
    // While the budget is zoomed the tab sits in a graphics view; its window is the view's.
    if (QGraphicsProxyWidget *proxy = host->graphicsProxyWidget()) {
        const QList<QGraphicsView *> views = proxy->scene() ? proxy->scene()->views()
                                                            : QList<QGraphicsView *>();
        // A scene without a view has no window on screen, and the null host then makes the final
        // test false.
        host = views.isEmpty() ? nullptr : views.first()->window();
    }
    return host && host == QApplication::activeWindow();
}

// Handles Ctrl+Z or Meta+Z as undo and the same with Shift as redo. The return value says whether
// the key was used, and eventFilter stops the event on true.
bool BudgetLocationTab::globalisBillentyu(QKeyEvent *event, const QObject *receiver) {
    // Repeats of a held key are ignored, so holding it down makes one step and does not run
    // through the history.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) return false;
    if (event->key() != Qt::Key_Z) return false;
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) return false;
    // While a cell editor is open the key is left to it, and the budget history does not move.
    if (openCellEditors() >= 1) return false;
    if (!inFront(receiver)) return false;
    if (event->modifiers() & Qt::ShiftModifier) redo();
    else undo();
    return true;
}

bool BudgetLocationTab::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Keep the key from the screens' shortcuts; the key press that follows does the step.
        auto *key = static_cast<QKeyEvent *>(event);
        // The same conditions as in globalisBillentyu, so a key is claimed here only if the key
        // press will be taken too. The two have to be changed together.
        if (key->key() == Qt::Key_Z && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
            openCellEditors() < 1 && inFront(watched)) {
            // Accepting a ShortcutOverride tells Qt to deliver the key as a normal key press and
            // not to match it against shortcuts.
            event->accept();
            return true;
        }
    } else if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        // Each key press reaches the filter once per widget it is offered to; take the first.
        if (globalisBillentyu(static_cast<QKeyEvent *>(event), watched)) return true;
    }
    return QObject::eventFilter(watched, event);
}
