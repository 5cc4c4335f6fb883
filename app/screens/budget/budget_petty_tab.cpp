/*
 * Draws the petty cash page of the budget screen and writes its edits back. load() starts runLoad,
 * which reads receipts, advances, handovers and the header into state_; redraw then picks the page
 * to show, and refreshContent fills the cards, the receipt list and the total bar from state_
 * through PettyLedger. Edits go the other way: a field, button or dialog calls the service, and a
 * successful card or dialog write ends in another load(), so the amounts shown come from stored
 * data. The widgets are made by buildContent, which has to run before the refresh methods and runs
 * again when the language, theme or locale changes. Coroutines may outlive the tab, so they hold
 * it through a QPointer and check that after an await.
 */
#include "screens/budget/budget_petty_tab.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <tuple>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/petty_dialogs.h"
#include "screens/budget/petty_fields.h"
#include "screens/budget/petty_row.h"
#include "screens/pool/pool_flow_layout.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_fmt.h"
#include "services/budget/budget_service.h"
#include "services/budget/petty_service.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/date_pick_dialog.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"
#include "widgets/status_pages.h"

namespace {

constexpr auto kSwapGlyph = KvoGlyph(0xF4E1);  // swap-horizontal
// Height of one slot in the receipt list, gap included. A row starts 3 px below the top of its
// slot and is 6 px shorter than it: slot 2 covers y 100 to 150 and its row y 103 to 147, so
// neighbouring rows stand 6 px apart.
constexpr int kRowHeight = 50;
// With kNumberWidth this makes the empty space before the first heading in koltsegFejlec: 22 + 8 +
// 26 + 8 = 64 px. The headings stay above their cells only while the receipt rows begin with the
// same widths.
constexpr int kHandleWidth = 22;
constexpr int kNumberWidth = 26;
// The spent switch and the remove button with the gaps before them (a spacing item takes no
// gap of its own).
constexpr int kTailWidth = 8 + 34 + 8 + 26;
constexpr QRgb kAmber = 0xFFB07C1E;

// Translates when called, so a label keeps the language it was built in until buildContent makes
// it again. The literals hold accented letters, hence the explicit UTF-8 conversion.
QString t(const char *hu) {
    return kestrova::tr(QString::fromUtf8(hu));
}

// Reads the theme at the moment of the call. A colour already put into a palette does not follow a
// later theme change, which is why that change rebuilds the content.
QColor mainInk() {
    return QColor::fromRgba(KvoInk::isDark() ? kvoDarkTokens.text : kvoLightTokens.text);
}

// The colour goes into the palette and not into a style sheet, so setInk can change it later
// without touching the font or the rest of the look.
QLabel *textLabel(const QString &text, qreal sizePx, const QColor &color, int weight,
                  QWidget *parent, const QString &name = {}) {
    auto *label = new QLabel(text, parent);
    if (!name.isEmpty()) label->setObjectName(name);
    QFont f = label->font();
    text_size::apply(f, sizePx);
    f.setWeight(QFont::Weight(weight));
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

void setInk(QLabel *label, const QColor &color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

// A cell of a proportional row: its width comes from the row's stretch, not from its text.
QLabel *cell(const QString &text, qreal sizePx, const QColor &color, int weight, QWidget *parent,
             Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    QLabel *l = textLabel(text, sizePx, color, weight, parent);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setAlignment(align);
    // The column may be narrower than the text, so the tooltip keeps the whole text readable.
    l->setToolTip(text);
    return l;
}

// The common frame of the cards: a padded panel with curved corners.
QFrame *kartya(QWidget *parent, const QString &name) {
    auto *card = new QFrame(parent);
    card->setObjectName(name);
    card->setProperty(kvoRoleProperty, "card");
    card->setFrameShape(QFrame::NoFrame);
    // The selector carries the object name because a QLabel is a QFrame too: a plain QFrame rule
    // would draw the border and background around the labels inside the card as well. The name
    // must therefore stay as it is after this point.
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; "
                                       "border-radius: 12px; }")
                            .arg(name,
                                 QColor::fromRgba(KvoInk::isDark() ? kvoDarkTokens.surface
                                                                   : kvoLightTokens.surface)
                                     .name(),
                                 KvoInk::line().name()));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(6);
    return card;
}

// One summary line: the label on the left, the value on the right in bold.
QWidget *osszegzoSor(const QString &label, const QString &value, QWidget *parent,
                     const QString &name, QLabel **valueOut = nullptr,
                     const QColor &color = QColor()) {
    auto *w = new QWidget(parent);
    w->setObjectName(name);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 2, 0, 2);
    // An invalid colour, the default argument, stands for the normal text ink.
    const QColor ink = color.isValid() ? color : mainInk();
    QLabel *l = textLabel(label, 13, ink, 400, w, QStringLiteral("label"));
    l->setWordWrap(true);
    row->addWidget(l, 1);
    QLabel *v = textLabel(value, 13, ink, 700, w, QStringLiteral("value"));
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(v);
    // The caller keeps this pointer to rewrite the amount at each refresh. The label belongs to
    // the content widget and goes with it, so a rebuild has to hand out new pointers.
    if (valueOut) *valueOut = v;
    return w;
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(KvoInk::line().name()));
    return line;
}

QWidget *titleRow(const QString &title, QWidget *parent, QWidget *right = nullptr) {
    auto *w = new QWidget(parent);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 4);
    QLabel *l = textLabel(title, 15, mainInk(), 700, w, QStringLiteral("title"));
    l->setWordWrap(true);
    row->addWidget(l, 1);
    if (right) row->addWidget(right);
    return w;
}

QPushButton *textButton(const QString &text, KvoGlyph glyph, const QString &name,
                        QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty(kvoButtonProperty, KvoButton::text);
    b->setIcon(KvoIcons::icon(glyph, QColor::fromRgba(Kvo::accent), 16));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QPushButton *closeButton(const QString &name, QWidget *parent) {
    auto *b = new QPushButton(parent);
    b->setObjectName(name);
    b->setProperty(kvoButtonProperty, KvoButton::text);
    b->setIcon(KvoIcons::icon(KvoGlyph::close, KvoInk::faint(), 14));
    // Other code counts on these 26 px: elolegKartya leaves 26 + 8 px free after its headings, so
    // that they end where the amount fields end and not above this button.
    b->setFixedSize(26, 26);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(t("Törlés"));
    return b;
}

// A proportional heading row (small, bold, muted, one line each).
// Each heading is at least as wide as its text; `widths` gets those least widths, for the cells
// under them.
QWidget *headings(const QList<QPair<QString, int>> &cols, const QList<bool> &rightAligned,
                  QWidget *parent, int before = 0, int after = 0, QList<int> *widths = nullptr) {
    auto *w = new QWidget(parent);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (before) row->addSpacing(before);
    for (int i = 0; i < cols.size(); ++i) {
        // A list of alignments shorter than the columns leaves the remaining headings on the left.
        const bool right = i < rightAligned.size() && rightAligned.at(i);
        QLabel *heading = cell(cols.at(i).first, 11.5, KvoInk::muted(), 700, w,
                               (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        // cell() lets a label shrink below its text, so the least width is set by hand: the
        // measured text plus 4 px to spare. A heading 60 px wide gets a minimum of 64, and the
        // caller can give the cells below the same figure.
        const int need = heading->fontMetrics().horizontalAdvance(heading->text()) + 4;
        heading->setMinimumWidth(need);
        if (widths) widths->append(need);
        row->addWidget(heading, cols.at(i).second);
    }
    if (after) row->addSpacing(after);
    return w;
}

// The block the receipt rows stand in, each at its slot × the row height and as wide as the
// block.
class RowsBlock : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The rows stand under no layout, which leaves slide() free to animate their position. The
    // price is that a new width has to be passed on to them here, using the same formula as
    // refreshItems.
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        for (QObject *child : children()) {
            auto *w = qobject_cast<QWidget *>(child);
            // A new row is a child of this block before refreshItems gives it a slot; without one
            // there is no place to work out, so the child is left where it is.
            if (!w || !w->property("slot").isValid()) continue;
            w->setGeometry(0, kRowHeight * w->property("slot").toInt() + 3, width(),
                           kRowHeight - 6);
        }
    }
};

// Scrolls the receipt list sideways when the tab is narrower than the list's columns need (their
// headings whole); as tall as the list, and the scroll bar while it shows.
class SideScroll : public QScrollArea {
public:
    explicit SideScroll(QWidget *parent) : QScrollArea(parent) {
        setObjectName(QStringLiteral("itemsScroll"));
        setFrameShape(QFrame::NoFrame);
        // The list widens with the area and stops shrinking at its own least width; from there on
        // the horizontal bar takes over.
        setWidgetResizable(true);
        // No vertical bar is needed here, since fit() makes the area as tall as the list and the
        // page around it does the vertical scrolling.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        viewport()->setAutoFillBackground(false);
    }
    // Takes the height the list needs at the present width.
    void fit() {
        QWidget *list = widget();
        if (!list) return;
        // The bar is expected when the list cannot shrink to the area's width: a list that needs
        // 700 px in an area of 640 px gets the bar's height added, so the bar does not cover the
        // last row.
        const bool bar = list->minimumSizeHint().width() > width();
        const int height =
            list->sizeHint().height() + (bar ? horizontalScrollBar()->sizeHint().height() : 0);
        // A changed height brings another resize event, and that calls fit() again. The second
        // pass finds the height already right and stops there.
        if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QScrollArea::resizeEvent(event);
        // A new width can bring the bar in or take it away, and the height has to follow.
        fit();
    }
};

// A line of the balances card; a tap sets the receipt filter in the full view.
class BalanceLine : public QFrame {
public:
    BalanceLine(std::function<void()> onTap, QWidget *parent)
        : QFrame(parent), onTap_(std::move(onTap)) {
        // An empty function makes a line that shows amounts but takes no taps; refreshBalances
        // passes one in the own view.
        if (onTap_) setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        QFrame::mouseReleaseEvent(event);
        // A press that is dragged off the line before release does not count. The callback comes
        // last because it redraws the balances and retires this very line; the object lives on
        // until the event is done, as retire() deletes it later.
        if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->pos())) onTap_();
    }

private:
    std::function<void()> onTap_;
};

// Decides between the full view and the own view, first match wins: no team, an owner or admin, or
// a team without a jogok list gives the full view. Otherwise the list has to contain "budget", so
// a member whose list holds only other entries sees just their own money.
bool fullViewFor(const std::optional<Team> &team) {
    if (!team) return true;
    if (team->szerep == QLatin1String("owner") || team->szerep == QLatin1String("admin"))
        return true;
    if (!team->jogok) return true;
    return team->jogok->contains(QStringLiteral("budget"));
}

// Takes a widget out of the tab at once and deletes it once the event that may have come from
// it (a chip's click, a balance line's tap) has been handled.
void retire(QWidget *w) {
    // Hidden and nameless, it is out of the tab at once; it stays a child until deleted, since
    // taking it out of the window walks the window's whole focus chain (every field of every
    // receipt row) for each widget.
    w->hide();
    w->setObjectName(QString());
    w->deleteLater();
}

void clearLayout(QLayout *layout) {
    // takeAt hands the item over to the caller, and deleting an item does not delete its widget.
    // Both are therefore let go separately, the widget through retire().
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) retire(w);
        delete item;
    }
}

}  // namespace

// ---- One advance line

PettyAdvanceLine::PettyAdvanceLine(const PettyAdvance &advance, QWidget *parent)
    : QWidget(parent), id_(advance.id) {
    // Makes a bare line without fields. BudgetPettyTab::advanceLine fills in honnan_, mikor_ and
    // osszeg_, and setAdvance may be called only after that.
    setObjectName(QStringLiteral("advance_%1").arg(advance.id));
}

void PettyAdvanceLine::setAdvance(const PettyAdvance &advance) {
    honnan_->setValue(advance.honnan);
    mikor_->setDate(advance.mikor);
    osszeg_->setValue(advance.osszeg);
}

// ---- The tab

BudgetPettyTab::BudgetPettyTab(QWidget *parent)
    : BudgetPettyTab(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                           : nullptr,
                     parent) {}

BudgetPettyTab::BudgetPettyTab(backend::BackendClient &client, QWidget *parent)
    : BudgetPettyTab(&client, parent) {}

BudgetPettyTab::BudgetPettyTab(backend::BackendClient *client, QWidget *parent)
    : QWidget(parent), client_(client) {
    setObjectName(QStringLiteral("BudgetPettyTab"));
    // Without a client both services stay null. The cards are still built, but load() then sets an
    // error while there is no data, so redraw stays on the error page and no control that would
    // use a service comes up.
    if (client) {
        budget_ = std::make_unique<BudgetService>(*client);
        petty_ = std::make_unique<PettyService>(*client);
    }
    // The order of the pages matters, because redraw switches by index: 0 is loading and 1 the
    // error, both from this stack, 2 is the notice added below and 3 the scrolling content. A page
    // put in between would shift the later ones.
    const status_pages::Stack stack =
        status_pages::fillWithStack(this, status_pages::Retry::button);
    pages_ = stack.pages;
    errorText_ = stack.error.text;
    setInk(errorText_, KvoInk::muted());
    retry_ = stack.error.retry;
    connect(retry_, &QPushButton::clicked, this, &BudgetPettyTab::load);

    auto *noticePage = new QWidget(pages_);
    noticePage->setObjectName(QStringLiteral("notice"));
    auto *nl = new QVBoxLayout(noticePage);
    nl->setContentsMargins(40, 40, 40, 40);
    notice_ = textLabel(QString(), 14, KvoInk::text2(), 400, noticePage, QStringLiteral("noticeText"));
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setWordWrap(true);
    nl->addWidget(notice_, 1);
    pages_->addWidget(noticePage);

    // Only the receipt list scrolls sideways (below its own width); the cards follow the width.
    QScrollArea *scroll = status_pages::addScrollPage(pages_);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_ = scroll;
    // Has to come before the first redraw and load, since the refresh methods write straight into
    // the widgets made here.
    buildContent();

    // Labels hold finished, translated text, so a new language means new widgets. The data in
    // state_ is still good, so redraw fills them again without a load. The theme listener below
    // does the same for the colours fixed at build time.
    kestrova::appLang().listen(this, [this] {
        buildContent();
        redraw();
    });
    themeModePref().listen(this, [this] {
        buildContent();
        redraw();
    });
    redraw();
    load();
}

BudgetPettyTab::~BudgetPettyTab() = default;

// The answer is the object name of the current page, so renaming a page changes what callers get;
// the notice page, for example, answers "notice".
QString BudgetPettyTab::view() const {
    return pages_->currentWidget()->objectName();
}

// Measures the holder around both pairs of cards and not topCards_ itself, because that is hidden
// in the own view and a layout does not resize hidden widgets. Gives 0 while nothing is built.
int BudgetPettyTab::cardsWidth() const {
    return topCards_ ? topCards_->parentWidget()->contentsRect().width() : 0;
}

void BudgetPettyTab::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Amounts are written with the widget's locale, so a change of it rebuilds and refills the
    // content. The event can come before the constructor has built anything, hence the test of
    // content_.
    if (event->type() == QEvent::LocaleChange && content_) {
        buildContent();
        redraw();
    }
}

void BudgetPettyTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeCards();
}

bool BudgetPettyTab::eventFilter(QObject *watched, QEvent *event) {
    // The cards follow the width they are given, once the column has been laid out.
    if (event->type() == QEvent::Resize && topCards_ && watched == topCards_->parentWidget())
        placeCards();
    // The filter only listens; the base class answers false, so the holder still gets its own
    // resize.
    return QWidget::eventFilter(watched, event);
}

// An empty filter shows everything, "__en" the user's own money, and any other text is a person's
// name. No load is needed, because the refresh methods filter the receipts already in state_.
void BudgetPettyTab::setFilter(const QString &filter) {
    state_.filter = filter;
    redraw();
}

void BudgetPettyTab::load() {
    // Each load takes a number, and runLoad applies its result only while that number is still the
    // newest. If load 5 is running when load 6 starts, the result of 5 is dropped even if it
    // arrives last, so older data cannot replace newer data.
    const quint64 sequence = ++loadSequence_;
    if (!client_) {
        state_.error = QStringLiteral("no backend client");
        state_.loading = false;
        redraw();
        return;
    }
    ++loadsRunning_;
    launchBound(this, QStringLiteral("petty cash"), [this, sequence]() -> QCoro::Task<> {
        // The counter has to fall on both ways out, success and failure, but only while the tab
        // exists; the pointer turns null if the tab is deleted during the await.
        QPointer<BudgetPettyTab> self(this);
        try {
            co_await runLoad(sequence);
        } catch (...) {
            if (self) --self->loadsRunning_;
            throw;
        }
        if (self) --self->loadsRunning_;
    });
}

QCoro::Task<> BudgetPettyTab::runLoad(quint64 sequence) {
    QPointer<BudgetPettyTab> self(this);
    PettyService &petty = *petty_;
    BudgetService &budget = *budget_;
    // Read once at the start, so that the name lookup, the stored view and the filter below all
    // follow the same answer even if the current team changes while the reads run.
    const bool full = fullViewFor(currentTeam().value());
    std::optional<QString> myName;
    QList<BudgetItem> items;
    QList<PettyAdvance> advances;
    QList<PettyHandover> handovers;
    PettyHeader header;
    std::optional<QString> failure;
    try {
        // The own view depends on the name the user has in the crew list, so that is asked for
        // before the other reads. The full view does without it.
        if (!full) {
            myName = co_await petty.myName();
            if (!self) co_return;
        }
        // The four reads run together; each one's failure is kept until all have ended.
        std::exception_ptr first;
        // Wraps a task so that awaiting it does not throw. The reads write into local variables of
        // this coroutine, so it must not leave the block on the first failure while another read
        // is still running. The earliest failure is kept and thrown again once all four have
        // ended.
        auto catching = [&first](auto task) -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        };
        // The readers capture nothing and get what they need as parameters: a coroutine keeps its
        // parameters in its own frame, while captures stay in the lambda object.
        auto readItems = [](BudgetService &s, QList<BudgetItem> &out) -> QCoro::Task<> {
            out = co_await s.fetchAll(foLocDraft().value());
        };
        auto readAdvances = [](PettyService &s, QList<PettyAdvance> &out) -> QCoro::Task<> {
            out = co_await s.fetchAdvances();
        };
        auto readHandovers = [](PettyService &s, QList<PettyHandover> &out) -> QCoro::Task<> {
            out = co_await s.fetchHandovers();
        };
        auto readHeader = [](PettyService &s, PettyHeader &out) -> QCoro::Task<> {
            out = co_await s.fetchHeader();
        };
        // A QCoro task starts running when it is called, so all four reads are under way before
        // the first await. Awaiting them in turn only collects their ends; the whole takes about
        // as long as the slowest read and not the sum of them.
        QCoro::Task<> a = catching(readItems(budget, items));
        QCoro::Task<> b = catching(readAdvances(petty, advances));
        QCoro::Task<> c = catching(readHandovers(petty, handovers));
        QCoro::Task<> d = catching(readHeader(petty, header));
        co_await std::move(a);
        co_await std::move(b);
        co_await std::move(c);
        co_await std::move(d);
        if (first) std::rethrow_exception(first);
    } catch (...) {
        failure = reportText(std::current_exception());
    }
    // A load that ended after the tab closed, or after a newer load started, changes nothing.
    if (!self || sequence != loadSequence_) co_return;
    state_.loading = false;
    if (failure) {
        // The data of the last good load stays in state_, so after a failed reload redraw goes on
        // showing it. The error page comes up only when there are neither receipts nor handovers.
        state_.error = failure;
        redraw();
        co_return;
    }
    // fetchAll gives every line of the location budget; only those marked as petty cash belong on
    // this page.
    QList<BudgetItem> receipts;
    for (const BudgetItem &item : items)
        if (item.petty) receipts.append(item);
    // From here to the redraw nothing is awaited, so no other code can see a state_ made half of
    // old and half of new data.
    state_.fullView = full;
    state_.myName = myName;
    state_.items = receipts;
    state_.advances = advances;
    state_.handovers = handovers;
    state_.header = header;
    state_.error.reset();
    // In the own view the filter is not a choice: it is tied to the user's name at each load.
    // Without a name it gets "__none", and redraw shows the notice page. In the full view the
    // chosen filter survives the reload.
    if (!full) state_.filter = myName.value_or(QStringLiteral("__none"));
    redraw();
}

// The order of the tests decides what wins: loading first, then an error with nothing to show,
// then an own view without a name, and the content last. The content is refreshed only when its
// page is the one shown.
void BudgetPettyTab::redraw() {
    if (state_.loading) {
        pages_->setCurrentIndex(0);
        return;
    }
    if (state_.error && state_.items.isEmpty() && state_.handovers.isEmpty()) {
        errorText_->setText(*state_.error);
        retry_->setText(t("Újra"));
        pages_->setCurrentIndex(1);
        return;
    }
    if (!state_.fullView && !state_.myName) {
        notice_->setText(t("A fiókod még nincs a stáblistához kötve — kérd meg a "
                           "gyártásvezetőt, hogy a Team fülön kösse a nevedhez a "
                           "felhasználódat."));
        pages_->setCurrentIndex(2);
        return;
    }
    pages_->setCurrentIndex(3);
    refreshContent();
}

// Starts a write from a plain click handler and returns at once. pickAndSave is already inside a
// coroutine and awaits awaitCardWrite directly.
void BudgetPettyTab::cardWrite(std::function<QCoro::Task<>()> write) {
    launchBound(this, QStringLiteral("petty cash card"),
                [this, write = std::move(write)] { return awaitCardWrite(write); });
}

QCoro::Task<> BudgetPettyTab::awaitCardWrite(std::function<QCoro::Task<>()> write) {
    QPointer<BudgetPettyTab> self(this);
    std::exception_ptr failure;
    try {
        co_await write();
    } catch (...) {
        // The failure is only kept here and shown further down, after the check that the tab still
        // exists, because the snack bar needs its window. A failed write leaves the cards as they
        // are; a successful one loads again, so that totals and balances follow.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        showSnackBar(window(), reportText(failure));
        co_return;
    }
    load();
}

void BudgetPettyTab::pickAndSave(std::optional<QDate> date,
                                 std::function<QCoro::Task<>(QDate)> save) {
    launchBound(this, QStringLiteral("petty cash date"), [this, date, save]() -> QCoro::Task<> {
        QPointer<BudgetPettyTab> self(this);
        // Every argument named: GCC 12 destroys a temporary of a co_await expression twice.
        const QString dialogName = QStringLiteral("pettyDatePick");
        // The dialog opens on the stored date, or on today when none is set. A cancelled dialog
        // gives no value, and then nothing is written and nothing reloaded.
        const QDate start = date.value_or(QDate::currentDate());
        const QDate earliest(2020, 1, 1), latest(2035, 1, 1);
        QCoro::Task<std::optional<QDate>> asking = pickDate(this, dialogName, start, earliest, latest);
        const std::optional<QDate> picked = co_await std::move(asking);
        if (!self || !picked) co_return;
        const QDate day = *picked;
        // awaitCardWrite takes a function without arguments, so the chosen day is bound here, by
        // value, as the write may outlast this block.
        std::function<QCoro::Task<>()> write = [save, day] { return save(day); };
        co_await self->awaitCardWrite(write);
    });
}

// ---- Building

void BudgetPettyTab::buildContent() {
    // Makes every widget of the content page anew with empty or zero amounts. The values come from
    // the refresh methods, so a caller that rebuilds has to call redraw afterwards.
    auto *scroll = static_cast<QScrollArea *>(scroll_);
    if (content_) {
        // setWidget deletes the widget it replaces on the spot. Taking the old content out first
        // leaves it to deleteLater, so an event still being handled by one of its widgets can
        // finish.
        scroll->takeWidget();
        content_->deleteLater();
    }
    // Both maps point at children of the old content. Left filled, they would make the next
    // refresh reuse lines and rows that are about to be deleted.
    advanceById_.clear();
    rowById_.clear();
    content_ = new QWidget(scroll);
    content_->setObjectName(QStringLiteral("pettyContent"));
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(16, 14, 16, 20);
    column->setSpacing(12);

    // Action row.
    auto *actions = new QWidget(content_);
    auto *ar = new QHBoxLayout(actions);
    ar->setContentsMargins(0, 0, 0, 0);
    ar->setSpacing(8);
    moveButton_ = new QPushButton(t("Pénz mozgatása"), actions);
    moveButton_->setObjectName(QStringLiteral("moveMoney"));
    moveButton_->setProperty(kvoButtonProperty, KvoButton::filled);
    moveButton_->setIcon(KvoIcons::icon(kSwapGlyph, Qt::white, 18));
    newButton_ = new QPushButton(t("Új KP-tétel"), actions);
    newButton_->setObjectName(QStringLiteral("newItem"));
    newButton_->setProperty(kvoButtonProperty, KvoButton::outlined);
    newButton_->setIcon(KvoIcons::icon(KvoGlyph::plus, QColor::fromRgba(Kvo::accent), 18));
    connect(moveButton_, &QPushButton::clicked, this, &BudgetPettyTab::penzMozgatas);
    connect(newButton_, &QPushButton::clicked, this, &BudgetPettyTab::ujTetel);
    ar->addWidget(moveButton_);
    ar->addWidget(newButton_);
    ar->addStretch(1);
    badge_ = textLabel(QString(), 12.5, mainInk(), 600, actions, QStringLiteral("ownViewBadge"));
    badge_->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 10px; "
                                         "padding: 3px 10px; }")
                              .arg(KvoInk::line().name()));
    ar->addWidget(badge_);
    column->addWidget(actions);

    // Cards.
    auto *cardsHolder = new QWidget(content_);
    auto *ch = new QVBoxLayout(cardsHolder);
    ch->setContentsMargins(0, 0, 0, 0);
    ch->setSpacing(12);
    topCards_ = new QWidget(cardsHolder);
    topLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, topCards_);
    topLayout_->setContentsMargins(0, 0, 0, 0);
    topLayout_->setSpacing(12);
    headerCard_ = fejlecKartya();
    advancesCard_ = elolegKartya();
    // AlignTop keeps the shorter card at its own height. The stretches 5 and 6 split 1100 px of
    // free width into about 500 and 600, as far as the cards' least widths allow; the lower pair
    // has them the other way round.
    topLayout_->addWidget(headerCard_, 5, Qt::AlignTop);
    topLayout_->addWidget(advancesCard_, 6, Qt::AlignTop);
    ch->addWidget(topCards_);
    auto *bottom = new QWidget(cardsHolder);
    bottomLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, bottom);
    bottomLayout_->setContentsMargins(0, 0, 0, 0);
    bottomLayout_->setSpacing(12);
    movesCard_ = mozgasKartya();
    balancesCard_ = egyenlegKartya();
    bottomLayout_->addWidget(movesCard_, 6, Qt::AlignTop);
    bottomLayout_->addWidget(balancesCard_, 5, Qt::AlignTop);
    ch->addWidget(bottom);
    column->addWidget(cardsHolder);
    cardsHolder->installEventFilter(this);

    // Receipts.
    column->addSpacing(4);
    column->addWidget(textLabel(t("Költségek"), 17, mainInk(), 700, content_,
                                QStringLiteral("itemsTitle")));
    QLabel *note = textLabel(t("A Location budgetben PC-re pipált tételek. Amit itt átírsz, ott "
                               "is átíródik — és fordítva."),
                             11.5, KvoInk::muted(), 400, content_, QStringLiteral("itemsNote"));
    note->setWordWrap(true);
    column->addWidget(note);
    chips_ = new QWidget(content_);
    chips_->setObjectName(QStringLiteral("filterChips"));
    // Many names wrap onto further lines rather than widen the tab.
    auto *chipRow = new PoolFlowLayout(chips_, 6);
    chipRow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(chips_);
    auto *side = new SideScroll(content_);
    itemsScroll_ = side;
    auto *table = new QWidget(side);
    table->setObjectName(QStringLiteral("itemsTable"));
    table->setAutoFillBackground(false);
    auto *tl = new QVBoxLayout(table);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(6);
    heading_ = koltsegFejlec(table);
    tl->addWidget(heading_);
    // This block has no layout, so it cannot tell how tall its rows are; refreshItems gives it a
    // fixed height of one slot per receipt.
    rows_ = new RowsBlock(table);
    rows_->setObjectName(QStringLiteral("pettyRows"));
    tl->addWidget(rows_);
    side->setWidget(table);
    column->addWidget(side);
    empty_ = textLabel(QString(), 13, KvoInk::muted(), 400, content_, QStringLiteral("emptyItems"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setMinimumHeight(80);
    empty_->setStyleSheet(QStringLiteral("QLabel { border: 1px dashed %1; border-radius: 12px; "
                                         "padding: 16px; }")
                              .arg(KvoInk::line().name()));
    column->addWidget(empty_);

    // TOTAL bar.
    auto *bar = new QFrame(content_);
    bar->setObjectName(QStringLiteral("totalBar"));
    bar->setStyleSheet(QStringLiteral("QFrame#totalBar { background: %1; border-radius: 10px; }")
                           .arg(QColor::fromRgba(KvoInk::isDark() ? 0xFF105656 : Kvo::deepTeal)
                                    .name()));
    auto *br = new QHBoxLayout(bar);
    br->setContentsMargins(16, 10, 16, 10);
    br->setSpacing(12);
    totalLabel_ = textLabel(QString(), 14, Qt::white, 700, bar, QStringLiteral("totalLabel"));
    br->addWidget(totalLabel_);
    br->addStretch(1);
    expected_ = textLabel(QString(), 13, QColor::fromRgba(0xFFF5C76B), 600, bar,
                          QStringLiteral("totalExpected"));
    br->addWidget(expected_);
    spent_ = textLabel(QString(), 19, Qt::white, 700, bar, QStringLiteral("totalSpent"));
    br->addWidget(spent_);
    column->addWidget(bar);
    column->addStretch(1);

    scroll->setWidget(content_);
    // New card rows always start side by side, so on a narrow tab they have to be stacked again
    // after each rebuild.
    placeCards();
}

void BudgetPettyTab::placeCards() {
    // A resize can arrive before the content has been built.
    if (!topLayout_) return;
    const bool side = sideBySide(cardsWidth());
    const auto dir = side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // This runs on every resize, and changing the direction may itself cause another one. Leaving
    // when nothing changes keeps that from going round and saves a layout pass.
    if (topLayout_->direction() == dir && bottomLayout_->direction() == dir) return;
    topLayout_->setDirection(dir);
    bottomLayout_->setDirection(dir);
    // Stacked cards need more height: the scrolling page asks the column again.
    content_->layout()->invalidate();
    content_->updateGeometry();
}

QWidget *BudgetPettyTab::fejlecKartya() {
    QFrame *card = kartya(content_, QStringLiteral("headerCard"));
    auto *layout = static_cast<QVBoxLayout *>(card->layout());
    // The save functions below may resume after the tab has closed, so they reach it only through
    // this pointer and test it after the await.
    QPointer<BudgetPettyTab> self(this);
    PettyService *petty = petty_.get();

    auto *title = new QWidget(card);
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 4);
    row->setSpacing(8);
    row->addWidget(textLabel(t("KÖLTSÉGELSZÁMOLÁS"), 15, mainInk(), 800, title,
                             QStringLiteral("title")));
    sorszam_ = new MentosSzam(state_.header.sorszam, false, nullptr, title);
    sorszam_->setObjectName(QStringLiteral("sorszam"));
    sorszam_->setFixedWidth(56);
    // The field belongs to the content and can be replaced by a rebuild while the save function
    // still exists, so it is held by a guarded pointer as well.
    QPointer<MentosSzam> sorszamField(sorszam_);
    // The nearest whole number; one below 1 would name the sheet "KP0" and is not saved. (Here
    // and in the other saves the fields are named before the co_await: GCC 12 destroys a braced
    // temporary of a co_await expression twice.)
    sorszam_->setOnSave([self, petty, sorszamField](double x) -> QCoro::Task<> {
        // 2.6 is saved as 3, while 0.4 rounds to 0 and goes to restore() without a write. The test
        // for a finite number comes first because llround has no defined result for NaN or
        // infinity.
        if (!std::isfinite(x) || std::llround(x) < 1) {
            if (sorszamField) sorszamField->restore();
            co_return;
        }
        PettyHeaderFields fields;
        fields.sorszam = int(std::llround(x));
        co_await petty->saveHeader(fields);
        if (self) self->load();
    });
    row->addWidget(sorszam_);
    row->addStretch(1);
    layout->addWidget(title);

    // A text of the header that saves itself, then reads the tab again.
    const auto textRow = [&](const QString &label, const QString &value,
                             std::optional<QString> PettyHeaderFields::*field, const QString &name) {
        // The pointer to a member picks which text of PettyHeaderFields is filled, so both header
        // texts share this code. The save function captures by value because it runs long after
        // this method has returned; the helper around it is only called here and may use
        // references.
        auto *sor = new MentosSor(label, value,
                                  [self, petty, field](QString v) -> QCoro::Task<> {
                                      PettyHeaderFields fields;
                                      fields.*field = v;
                                      co_await petty->saveHeader(fields);
                                      if (self) self->load();
                                  },
                                  card);
        sor->setObjectName(name);
        layout->addWidget(sor);
        return sor;
    };
    nev_ = textRow(t("Név"), state_.header.nev, &PettyHeaderFields::nev, QStringLiteral("headerNev"));

    auto *dateRow = new QWidget(card);
    auto *dr = new QHBoxLayout(dateRow);
    dr->setContentsMargins(0, 0, 0, 0);
    dr->setSpacing(6);
    QLabel *dl = textLabel(t("Dátum"), 12.5, KvoInk::text2(), 400, dateRow);
    dl->setFixedWidth(90);
    dr->addWidget(dl);
    datum_ = new DatumGomb(state_.header.datum, nullptr, dateRow);
    datum_->setObjectName(QStringLiteral("headerDatum"));
    connect(datum_, &QPushButton::clicked, this, [this, petty] {
        // The date is read at the click and not when the card is built, so the dialog opens on the
        // value of the latest load.
        pickAndSave(state_.header.datum,
                    [petty](QDate d) { return petty->saveHeader({.datum = d}); });
    });
    dr->addWidget(datum_);
    dr->addStretch(1);
    layout->addWidget(dateRow);

    jovahagyo_ = textRow(t("Jóváhagyó"), state_.header.jovahagyo, &PettyHeaderFields::jovahagyo,
                         QStringLiteral("headerJovahagyo"));
    return card;
}

PettyAdvanceLine *BudgetPettyTab::advanceLine(const PettyAdvance &advance) {
    auto *line = new PettyAdvanceLine(advance, advancesCard_);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QPointer<BudgetPettyTab> self(this);
    PettyService *petty = petty_.get();
    // Copied out because the advance belongs to the list in state_, which the next load replaces,
    // while the handlers below stay connected.
    const qint64 id = advance.id;
    line->honnan_ = new MentosText(advance.honnan, t("pl. gyártásvezető"), false,
                                   [self, petty, id](QString v) -> QCoro::Task<> {
                                       PettyAdvanceFields fields;
                                       fields.honnan = v;
                                       co_await petty->updateAdvance(id, fields);
                                       if (self) self->load();
                                   },
                                   line);
    line->honnan_->setObjectName(QStringLiteral("honnan"));
    // The three fields give up their own preferred widths and share the row 4 : 3 : 3, the same
    // stretches as the headings of the card, so they stand under them.
    line->honnan_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(line->honnan_, 4);
    line->mikor_ = new DatumGomb(advance.mikor, nullptr, line);
    line->mikor_->setObjectName(QStringLiteral("mikor"));
    line->mikor_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QPointer<PettyAdvanceLine> guard(line);
    connect(line->mikor_, &QPushButton::clicked, this, [this, petty, id, guard] {
        if (!guard) return;
        // The button holds the date last set by setAdvance, so the dialog opens on what the line
        // shows, even if the line was kept through several loads.
        pickAndSave(guard->mikor_->date(),
                    [petty, id](QDate d) { return petty->updateAdvance(id, {.mikor = d}); });
    });
    row->addWidget(line->mikor_, 3);
    line->osszeg_ = new MentosSzam(advance.osszeg, false,
                                   [self, petty, id](double v) -> QCoro::Task<> {
                                       PettyAdvanceFields fields;
                                       fields.osszeg = v;
                                       co_await petty->updateAdvance(id, fields);
                                       if (self) self->load();
                                   },
                                   line);
    line->osszeg_->setObjectName(QStringLiteral("osszeg"));
    line->osszeg_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(line->osszeg_, 3);
    line->remove_ = closeButton(QStringLiteral("deleteAdvance"), line);
    connect(line->remove_, &QPushButton::clicked, this, [this, petty, id] {
        // Deletes without asking back. The line itself stays until the reload that follows, where
        // refreshAdvances finds no advance for it and retires it.
        cardWrite([petty, id] { return petty->deleteAdvance(id); });
    });
    row->addWidget(line->remove_);
    return line;
}

QWidget *BudgetPettyTab::elolegKartya() {
    QFrame *card = kartya(content_, QStringLiteral("advancesCard"));
    advancesCard_ = card;
    auto *layout = static_cast<QVBoxLayout *>(card->layout());
    PettyService *petty = petty_.get();
    QPushButton *add = textButton(t("Előleg sor"), KvoGlyph::plus, QStringLiteral("addAdvance"), card);
    connect(add, &QPushButton::clicked, this,
            [this, petty] { cardWrite([petty] { return petty->addAdvance(); }); });
    layout->addWidget(titleRow(t("Előleg (a produkciótól)"), card, add));
    layout->addWidget(headings({{t("Honnan"), 4}, {t("Mikor"), 3}, {t("Összeg"), 3}},
                               {false, false, true}, card, 0, 26 + 8));
    auto *lines = new QWidget(card);
    advanceLines_ = new QVBoxLayout(lines);
    advanceLines_->setContentsMargins(0, 0, 0, 0);
    advanceLines_->setSpacing(2);
    layout->addWidget(lines);
    layout->addWidget(divider(card));
    // The zero amounts below only hold the place; refreshAdvances writes the real ones through the
    // pointers handed out by osszegzoSor.
    const BudgetFmt fmt(locale());
    layout->addWidget(osszegzoSor(t("Összesen felvett"), fmt.huf(0), card,
                                  QStringLiteral("felvettLine"), &felvett_));
    layout->addWidget(osszegzoSor(t("Ténylegesen elköltve"), fmt.huf(0), card,
                                  QStringLiteral("koltsegekLine"), &koltsegek_));
    varhatoRow_ = osszegzoSor(t("Várható még (nincs pipálva)"), fmt.huf(0), card,
                              QStringLiteral("varhatoLine"), &varhato_,
                              QColor::fromRgba(kAmber));
    layout->addWidget(varhatoRow_);

    auto *carry = new QWidget(card);
    auto *cr = new QHBoxLayout(carry);
    cr->setContentsMargins(0, 2, 0, 2);
    QLabel *cl = textLabel(t("Áthozat előző hétről"), 13, mainInk(), 400, carry);
    cl->setWordWrap(true);
    cr->addWidget(cl, 1);
    QPointer<BudgetPettyTab> self(this);
    // This amount is typed by hand and is stored with the header, although it stands in the
    // advances card. It counts like money received: refreshAdvances adds it to the advances when
    // it works out the sign of the closing balance.
    athozat_ = new MentosSzam(state_.header.athozat, false,
                              [self, petty](double v) -> QCoro::Task<> {
                                  PettyHeaderFields fields;
                                  fields.athozat = v;
                                  co_await petty->saveHeader(fields);
                                  if (self) self->load();
                              },
                              carry);
    athozat_->setObjectName(QStringLiteral("athozat"));
    athozat_->setFixedWidth(120);
    cr->addWidget(athozat_);
    layout->addWidget(carry);

    zaroBox_ = new QFrame(card);
    zaroBox_->setObjectName(QStringLiteral("zaroBox"));
    auto *zr = new QHBoxLayout(zaroBox_);
    zr->setContentsMargins(12, 10, 12, 10);
    // A fixed dark ink instead of mainInk(), because the box keeps a pale green or pale red
    // background in the dark theme too, where the light theme-dependent text would be hard to
    // read.
    zaroLabel_ = textLabel(t("Záró egyenleg (a produkció felé)"), 13, QColor(0x1A, 0x1C, 0x20),
                           600, zaroBox_, QStringLiteral("label"));
    zaroLabel_->setWordWrap(true);
    zr->addWidget(zaroLabel_, 1);
    zaro_ = textLabel(fmt.huf(0), 16, QColor::fromRgba(0xFF1F7A3D), 800, zaroBox_,
                      QStringLiteral("value"));
    zr->addWidget(zaro_);
    layout->addWidget(zaroBox_);
    return card;
}

QWidget *BudgetPettyTab::mozgasKartya() {
    QFrame *card = kartya(content_, QStringLiteral("movesCard"));
    auto *layout = static_cast<QVBoxLayout *>(card->layout());
    moveCardButton_ = textButton(t("Mozgatás"), kSwapGlyph, QStringLiteral("moveCard"), card);
    connect(moveCardButton_, &QPushButton::clicked, this, &BudgetPettyTab::penzMozgatas);
    layout->addWidget(titleRow(t("Pénzmozgások"), card, moveCardButton_));
    moveEmpty_ = textLabel(t("Még nincs pénzmozgás — a „Pénz mozgatása\" gombbal utalj: "
                             "Produkció→Én, Én→valaki, vagy vissza."),
                           12.5, KvoInk::muted(), 400, card, QStringLiteral("movesEmpty"));
    moveEmpty_->setWordWrap(true);
    layout->addWidget(moveEmpty_);
    auto *lines = new QWidget(card);
    moveLines_ = new QVBoxLayout(lines);
    moveLines_->setContentsMargins(0, 0, 0, 0);
    moveLines_->setSpacing(2);
    layout->addWidget(lines);
    layout->addWidget(divider(card));
    QWidget *sum = osszegzoSor(QString(), QString(), card, QStringLiteral("movesSum"), &moveSum_);
    // osszegzoSor hands out only the value label. The text on the left changes with the view as
    // well, so it is looked up by the object name given to it there.
    moveSumLabel_ = sum->findChild<QLabel *>(QStringLiteral("label"));
    layout->addWidget(sum);
    return card;
}

QWidget *BudgetPettyTab::egyenlegKartya() {
    QFrame *card = kartya(content_, QStringLiteral("balancesCard"));
    auto *layout = static_cast<QVBoxLayout *>(card->layout());
    layout->addWidget(titleRow(t("Egyenlegek — kinél mennyi készpénz van"), card));
    // headings() appends to this list. Without clearing it, a rebuild would leave the old widths
    // at indexes 0 to 3, where refreshBalances looks.
    balanceColumns_.clear();
    // The 8 px before and after match the side margins of the balance lines, so the columns start
    // and end at the same places.
    layout->addWidget(headings({{t("Név"), 4},
                                {t("Kapott"), 3},
                                {t("Költött / továbbadott"), 3},
                                {t("Nála van"), 3}},
                               {false, true, true, true}, card, 8, 8, &balanceColumns_));
    auto *lines = new QWidget(card);
    balanceLines_ = new QVBoxLayout(lines);
    balanceLines_->setContentsMargins(0, 0, 0, 0);
    balanceLines_->setSpacing(2);
    layout->addWidget(lines);
    balanceHint_ = textLabel(t("Mozgass pénzt valakihez, vagy írj nevet egy tétel „Költötte\" "
                               "mezőjébe — itt megjelenik az egyenlege."),
                             12.5, KvoInk::muted(), 400, card, QStringLiteral("balancesHint"));
    balanceHint_->setWordWrap(true);
    layout->addWidget(balanceHint_);
    layout->addWidget(divider(card));
    balanceFoot_ = textLabel(QString(), 11, KvoInk::faint(), 400, card,
                             QStringLiteral("balancesFoot"));
    balanceFoot_->setWordWrap(true);
    layout->addWidget(balanceFoot_);
    return card;
}

QWidget *BudgetPettyTab::koltsegFejlec(QWidget *parent) {
    QWidget *w = headings({{t("Eladó"), 2},
                           {t("Megnevezés"), 4},
                           {t("Költötte"), 3},
                           {t("Számlaszám"), 2},
                           {t("Dátum"), 2},
                           {t("Bruttó vételár"), 3},
                           {t("Nettó vételár"), 2},
                           {t("Helyszín"), 2}},
                          {false, false, false, false, false, true, true, false}, parent,
                          kHandleWidth + 8 + kNumberWidth + 8, kTailWidth);
    w->setObjectName(QStringLiteral("itemsHeading"));
    // The spacing inside this row and these margins count towards the list's least width, from
    // which SideScroll::fit decides whether the scroll bar is needed.
    w->layout()->setContentsMargins(10, 0, 10, 0);
    // No column is narrower than its heading, nor than a date; a narrower tab scrolls the list
    // sideways rather than cut them.
    constexpr int kDateColumn = 4;
    QFont cellFont = font();
    text_size::apply(cellFont, 12.5);
    // The width of a sample date in the size of the cells, plus 8 px, so that the column follows
    // the user's text size and not a fixed number.
    const int dateWidth = QFontMetrics(cellFont).horizontalAdvance(QStringLiteral("2027.04.11")) + 8;
    itemColumns_.clear();
    // Direct children come in the order they were created, which is the column order, so the size
    // of itemColumns_ is also the index of the column being handled.
    for (QLabel *heading : w->findChildren<QLabel *>(Qt::FindDirectChildrenOnly)) {
        const int floor = itemColumns_.size() == kDateColumn ? dateWidth : 56;
        // The wider of the two wins: a heading that needs 48 px gets the floor of 56, one that
        // needs 130 keeps 130. The same numbers go to each new PettyRow, so rows and headings
        // share their least widths.
        const int need = std::max(floor, heading->minimumWidth());
        heading->setMinimumWidth(need);
        itemColumns_.append(need);
    }
    return w;
}

// ---- Refreshing

void BudgetPettyTab::refreshContent() {
    // The own view hides the header card, the advances card and the filter chips, and leaves them
    // without a refresh. The refresh methods that do arithmetic make their own PettyLedger from
    // state_, so no derived amount is stored that could grow stale.
    const bool full = state_.fullView;
    badge_->setVisible(!full);
    if (!full) badge_->setText(t("Saját nézet") + QStringLiteral(": ") + state_.myName.value_or(QString()));
    topCards_->setVisible(full);
    chips_->setVisible(full);
    if (full) {
        refreshHeader();
        refreshAdvances();
    }
    refreshMoves();
    refreshBalances();
    if (full) refreshChips();
    refreshItems();
    refreshTotal();
    placeCards();
}

void BudgetPettyTab::refreshHeader() {
    sorszam_->setValue(state_.header.sorszam);
    nev_->field()->setValue(state_.header.nev);
    datum_->setDate(state_.header.datum);
    jovahagyo_->field()->setValue(state_.header.jovahagyo);
}

void BudgetPettyTab::refreshAdvances() {
    PettyLedger ledger(state_);
    const BudgetFmt fmt(locale());
    // The lines are kept by id, so a field being typed in keeps its text and focus.
    QHash<qint64, PettyAdvanceLine *> kept;
    for (const PettyAdvance &a : state_.advances) {
        PettyAdvanceLine *line = advanceById_.take(a.id);
        if (!line) line = advanceLine(a);
        else line->setAdvance(a);
        kept.insert(a.id, line);
    }
    for (PettyAdvanceLine *gone : std::as_const(advanceById_)) retire(gone);
    advanceById_ = kept;
    while (advanceLines_->count() > 0) delete advanceLines_->takeAt(0);
    // The loop above deletes only the layout's items and leaves the lines alive. Adding them again
    // in the loaded order also moves a line whose place has changed.
    for (const PettyAdvance &a : state_.advances) advanceLines_->addWidget(kept.value(a.id));

    felvett_->setText(fmt.huf(ledger.felvett()));
    koltsegek_->setText(fmt.huf(ledger.koltsegek()));
    varhato_->setText(fmt.huf(ledger.varhato()));
    // With nothing left to spend the row would only show a zero, so it is hidden.
    varhatoRow_->setVisible(ledger.varhato() > 0);
    athozat_->setValue(state_.header.athozat);
    // Zero still counts as positive. Advances of 100 000 with 5 000 carried over and 110 000 spent
    // come to -5 000, which turns the box and the amount red.
    const bool plus = ledger.felvett() + state_.header.athozat - ledger.koltsegek() >= 0;
    zaroBox_->setProperty("positive", plus);
    zaroBox_->setStyleSheet(QStringLiteral("QFrame#zaroBox { background: %1; border-radius: 10px; }")
                                .arg(plus ? QStringLiteral("#E4F3E8") : QStringLiteral("#FBE4E4")));
    setInk(zaro_, QColor::fromRgba(plus ? 0xFF1F7A3D : 0xFFC62828));
    zaro_->setText(fmt.huf(ledger.zaro()));
}

void BudgetPettyTab::refreshMoves() {
    PettyLedger ledger(state_);
    const BudgetFmt fmt(locale());
    const QList<PettyHandover> shown = ledger.showHandovers();
    moveEmpty_->setVisible(shown.isEmpty());
    // The move lines hold no input fields, so there is no typing or focus to keep and they are
    // simply made again at each refresh.
    clearLayout(moveLines_);
    auto *parent = moveLines_->parentWidget();
    PettyService *petty = petty_.get();
    for (const PettyHandover &h : shown) {
        auto *line = new QWidget(parent);
        line->setObjectName(QStringLiteral("move_%1").arg(h.id));
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(8);
        // An empty name means the holder of the main cash, shown as "Én". "Produkció" is stored in
        // Hungarian in any language, so it is compared untranslated and translated only for
        // display. A move from "Produkció" to an empty name reads "Produkció → Én".
        const QString kitol = h.kitol.trimmed();
        const QString from = kitol == QStringLiteral("Produkció") ? t("Produkció")
                             : kitol.isEmpty()                  ? t("Én")
                                                                : kitol;
        const QString to = h.szemely.trimmed().isEmpty() ? t("Én") : h.szemely.trimmed();
        QLabel *who = cell(from + QStringLiteral(" → ") + to, 12.5, mainInk(), 600, line);
        who->setObjectName(QStringLiteral("who"));
        row->addWidget(who, 5);
        row->addWidget(cell(PettyLedger::d(h.datum), 12.5, KvoInk::text2(), 400, line), 2);
        QLabel *amount = cell(fmt.huf(h.osszeg), 12.5, mainInk(), 600, line,
                              Qt::AlignRight | Qt::AlignVCenter);
        amount->setObjectName(QStringLiteral("amount"));
        row->addWidget(amount, 3);
        row->addWidget(cell(h.megjegyzes, 12, KvoInk::muted(), 400, line), 3);
        // Only the full view may remove a move; in the own view the line ends with the note.
        if (state_.fullView) {
            QPushButton *del = closeButton(QStringLiteral("deleteMove"), line);
            // h refers to the local list of shown moves, which is gone by the time of the click,
            // so the handler gets its own copy of the id.
            const qint64 id = h.id;
            connect(del, &QPushButton::clicked, this, [this, petty, id] {
                cardWrite([petty, id] { return petty->deleteHandover(id); });
            });
            row->addWidget(del);
        }
        moveLines_->addWidget(line);
    }
    // The sum answers a different question in each view: what the holder of the main cash has
    // handed out, asked for with an empty name, or what the person of the own view has received.
    if (state_.fullView) {
        moveSumLabel_->setText(t("Összesen kiadva (tőlem)"));
        moveSum_->setText(fmt.huf(ledger.outOf(QString())));
    } else {
        moveSumLabel_->setText(t("Összesen kaptam"));
        moveSum_->setText(fmt.huf(ledger.inTo(state_.myName.value_or(QString()))));
    }
}

void BudgetPettyTab::refreshBalances() {
    PettyLedger ledger(state_);
    const BudgetFmt fmt(locale());
    clearLayout(balanceLines_);
    auto *parent = balanceLines_->parentWidget();
    const bool full = state_.fullView;
    // Adds one line to the card. The filter key is copied into the tap function, because that is
    // called long after this refresh has ended.
    auto sor = [&](const QString &name, double kapott, double koltott, double nala,
                   const QString &filterKulcs, bool kiemelt) {
        std::function<void()> tap;
        if (full) tap = [this, filterKulcs] { setFilter(filterKulcs); };
        auto *line = new BalanceLine(tap, parent);
        line->setObjectName(QStringLiteral("balance_") + (filterKulcs.isEmpty() ? name : filterKulcs));
        line->setProperty("filterKey", filterKulcs);
        if (kiemelt) {
            // The property has to be set before the style sheet, since Qt matches property
            // selectors when the sheet is applied. The labels in the line are frames too but lack
            // the property, so the background stays on the line itself.
            line->setProperty("kiemelt", true);
            line->setStyleSheet(QStringLiteral("QFrame[kiemelt=\"true\"] { background: %1; "
                                               "border-radius: 8px; }")
                                    .arg(QColor::fromRgba(KvoInk::isDark() ? kvoDarkTokens.selected
                                                                           : kvoLightTokens.selected)
                                             .name()));
        }
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(8, 5, 8, 5);
        row->setSpacing(8);
        QLabel *n = cell(name, 12.5, mainInk(), kiemelt ? 800 : 500, line);
        n->setObjectName(QStringLiteral("name"));
        // The least widths of the headings, so the amounts stand under them.
        n->setMinimumWidth(balanceColumns_.value(0));
        row->addWidget(n, 4);
        QLabel *k = cell(fmt.huf(kapott), 12.5, KvoInk::text2(), 400, line,
                         Qt::AlignRight | Qt::AlignVCenter);
        k->setObjectName(QStringLiteral("kapott"));
        k->setMinimumWidth(balanceColumns_.value(1));
        row->addWidget(k, 3);
        QLabel *o = cell(fmt.huf(koltott), 12.5, KvoInk::text2(), 400, line,
                         Qt::AlignRight | Qt::AlignVCenter);
        o->setObjectName(QStringLiteral("koltott"));
        o->setMinimumWidth(balanceColumns_.value(2));
        row->addWidget(o, 3);
        const bool dark = KvoInk::isDark();
        const QColor holds = nala >= 0 ? QColor::fromRgba(dark ? 0xFF7BC98F : 0xFF1F7A3D)
                                       : QColor::fromRgba(dark ? 0xFFFF8A80 : 0xFFC62828);
        QLabel *h = cell(fmt.huf(nala), 12.5, holds, 700, line, Qt::AlignRight | Qt::AlignVCenter);
        h->setObjectName(QStringLiteral("nala"));
        h->setMinimumWidth(balanceColumns_.value(3));
        row->addWidget(h, 3);
        balanceLines_->addWidget(line);
    };
    const double athozat = state_.header.athozat;
    const QStringList names = ledger.nevek();
    if (full) {
        // The holder of the main cash receives money from three sides: advances, the carry-over
        // and what others hand back. 200 000, 10 000 and 5 000 show as 215 000 received. For
        // koltesOf, no value means this holder's own spending, while a name picks that person's.
        sor(t("Én (saját)"), ledger.felvett() + athozat + ledger.inTo(QString()),
            ledger.koltesOf(std::nullopt) + ledger.outOf(QString()), ledger.nalam(),
            QStringLiteral("__en"), true);
        for (const QString &name : names) {
            // The middle column joins spending and money passed on, and the last one is what
            // remains. Someone who got 50 000, passed on 10 000 and spent 12 000 shows 22 000 in
            // the middle and 28 000 in hand.
            sor(name, ledger.inTo(name), ledger.koltesOf(name) + ledger.outOf(name),
                ledger.inTo(name) - ledger.outOf(name) - ledger.koltesOf(name), name, false);
        }
    } else if (state_.myName) {
        const QString &me = *state_.myName;
        sor(me, ledger.inTo(me), ledger.koltesOf(me) + ledger.outOf(me),
            ledger.inTo(me) - ledger.outOf(me) - ledger.koltesOf(me), me, true);
    }
    balanceHint_->setVisible(full && names.isEmpty());
    balanceFoot_->setText(full ? t("Nála van = kapott − továbbadott − elköltött. Sorra kattintva "
                                   "szűröd a tétel-listát.")
                               : t("Nála van = amit kaptál, mínusz amit továbbadtál és "
                                   "elköltöttél — ennyi készpénznek kell nálad lennie."));
}

void BudgetPettyTab::refreshChips() {
    PettyLedger ledger(state_);
    QLayout *row = chips_->layout();
    clearLayout(row);
    // Two fixed chips come before the names. Their keys, empty and "__en", are the values
    // setFilter and refreshTotal work with, while the labels are translated.
    QList<QPair<QString, QString>> chips{{t("Mind"), QString()},
                                         {t("Én (saját)"), QStringLiteral("__en")}};
    for (const QString &name : ledger.nevek()) chips.append({name, name});
    for (const auto &chip : chips) {
        auto *b = new QPushButton(chip.first, chips_);
        b->setObjectName(QStringLiteral("chip"));
        b->setProperty("filterKey", chip.second);
        b->setProperty(kvoButtonProperty, KvoButton::chip);
        b->setCheckable(true);
        // The mark follows state_.filter alone. A click toggles the button by itself, but
        // setFilter then redraws and makes the chips anew, so clicking the active chip leaves it
        // chosen.
        b->setChecked(chip.second == state_.filter);
        b->setCursor(Qt::PointingHandCursor);
        const QString key = chip.second;
        connect(b, &QPushButton::clicked, this, [this, key] { setFilter(key); });
        row->addWidget(b);
    }
}

void BudgetPettyTab::refreshItems() {
    PettyLedger ledger(state_);
    const QList<BudgetItem> shown = ledger.showItems();
    itemsScroll_->setVisible(!shown.isEmpty());
    empty_->setVisible(shown.isEmpty());
    if (shown.isEmpty()) {
        // Two different reasons for an empty list: receipts exist but the filter hides them, or
        // there are none at all, in which case the text explains how to add one.
        empty_->setText(!state_.items.isEmpty()
                            ? t("Nincs tétel ezzel a szűrővel.")
                            : t("Még nincs petty cash tétel — az „Új KP-tétel\" gombbal vagy a "
                                "Location fül PC jelölőjével kerül ide tétel."));
    }
    rows_->setFixedHeight(kRowHeight * int(shown.size()));
    // The rows edit the tab's own receipts.
    QHash<qint64, BudgetItem *> held;
    // The ledger's list holds copies, so the rows get pointers to the receipts in state_, found by
    // id. Such a pointer holds only until that list is replaced, resized or detached; runLoad
    // replaces it, and the refresh after it hands each kept row its new pointer through setItem.
    for (BudgetItem &item : state_.items) held.insert(item.id, &item);
    const QStringList names = ledger.nevek();
    const int width = rows_->width();
    QHash<qint64, PettyRow *> kept;
    for (int i = 0; i < shown.size(); ++i) {
        BudgetItem *item = held.value(shown.at(i).id);
        if (!item) continue;
        // Must agree with RowsBlock::resizeEvent, which sets the same rectangle when the width
        // changes; otherwise rows would jump at the next resize.
        const QRect place(0, kRowHeight * i + 3, width, kRowHeight - 6);
        PettyRow *row = rowById_.take(item->id);
        if (!row) {
            row = new PettyRow(i + 1, item, *petty_, names, rowHooks(), itemColumns_, rows_);
            row->setGeometry(place);
            // A widget added to a parent that is already visible stays hidden until it is shown.
            row->show();
        } else {
            row->setItem(i + 1, item, names);
            // A row whose place changes slides there, keeping its fields and focus.
            if (row->property("slot").toInt() != i) slide(row, place.topLeft());
        }
        // Written after the comparison above, which needs the slot from the previous refresh.
        // RowsBlock::resizeEvent reads the new value at the next change of width.
        row->setProperty("slot", i);
        kept.insert(item->id, row);
    }
    for (PettyRow *gone : std::as_const(rowById_)) retire(gone);
    rowById_ = kept;
    // The number of rows, and with it the height of the list, may have changed without any resize
    // of the scroll area, so the height is taken over here.
    static_cast<SideScroll *>(itemsScroll_)->fit();
}

void BudgetPettyTab::slide(QWidget *row, QPoint to) {
    // Two animations on one position would pull the row both ways, so a slide still running is
    // ended first. The new one starts from where the row is at that moment, and a row redirected
    // halfway goes on without a jump.
    auto *old = row->findChild<QPropertyAnimation *>(QStringLiteral("slide"),
                                                     Qt::FindDirectChildrenOnly);
    if (old) {
        old->stop();
        // stop() has already asked for a later deletion, which deleting the object here cancels.
        // Done now, it also makes sure that the next search for "slide" finds only the new
        // animation.
        delete old;
    }
    auto *move = new QPropertyAnimation(row, "pos", row);
    move->setObjectName(QStringLiteral("slide"));
    move->setDuration(340);
    move->setEasingCurve(QEasingCurve::InOutCubic);
    move->setStartValue(row->pos());
    move->setEndValue(to);
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

PettyRow::Hooks BudgetPettyTab::rowHooks() {
    PettyRow::Hooks hooks;
    // A row that needs stored data asks for a load. A row that has changed its receipt in place
    // only needs a redraw, since it edits the object in state_ directly.
    hooks.onReload = [this] { load(); };
    hooks.onChanged = [this] { redraw(); };
    hooks.onReorder = [this](qint64 dragged, qint64 target) {
        // kezisorrend works on state_ and answers whether there is something to redraw; the redraw
        // then slides the rows to their new slots.
        if (PettyLedger(state_).kezisorrend(dragged, target, petty_.get())) redraw();
    };
    hooks.write = [this](qint64 id, QString field, QString label,
                         std::function<QCoro::Task<>(PettyService &)> write) {
        rowWrite(id, field, label, std::move(write));
    };
    return hooks;
}

// The chain is found by receipt id and field. Two edits of the same cell of receipt 42 wait for
// each other, while edits of two different cells of it have separate chains and may run side by
// side.
void BudgetPettyTab::rowWrite(qint64 id, const QString &field, const QString &label,
                              std::function<QCoro::Task<>(PettyService &)> write) {
    // One chain per cell: a write starts when the cell's previous write has ended, so the last
    // value typed is the one stored.
    std::shared_ptr<WriteChain> &chain = writeChains_[QStringLiteral("%1/%2").arg(id).arg(field)];
    if (!chain) chain = std::make_shared<WriteChain>();
    chain->queue.append({label, std::move(write)});
    // The drain already running takes the new step from the queue when it gets there. Starting a
    // second one would let two writes of the same cell overtake each other.
    if (chain->running) return;
    chain->running = true;
    // Counts chains at work and not single writes; drainWrites lowers it once when its queue is
    // empty.
    ++writesRunning_;
    // The coroutine gets a guarded pointer to the tab, a share in the chain and its own copy of
    // the service, so its loop can go on with the queued writes without the tab.
    runReported(drainWrites(this, chain, *petty_), QStringLiteral("petty cash receipt"));
}

QCoro::Task<> BudgetPettyTab::drainWrites(QPointer<BudgetPettyTab> tab,
                                          std::shared_ptr<WriteChain> chain, PettyService service) {
    while (!chain->queue.isEmpty()) {
        // The step is taken out of the queue before the await, because rowWrite may append to the
        // list in the meantime and move its storage.
        const WriteChain::Step step = chain->queue.takeFirst();
        std::exception_ptr failure;
        try {
            co_await step.write(service);
        } catch (...) {
            failure = std::current_exception();
        }
        // A failure is reported and the stored value fetched again, but the loop goes on: a later
        // value typed into the same cell still gets its turn.
        if (failure && tab) {
            // The stored value comes back with a reload; the snack bar names the field.
            showSnackBar(tab->window(), t("Nem sikerült menteni: ") + step.label +
                                            QStringLiteral(" — ") + reportText(failure));
            tab->load();
        }
    }
    // Nothing is awaited between finding the queue empty and this line, so no step can slip in and
    // be left behind; the next rowWrite starts a new drain.
    chain->running = false;
    if (tab) --tab->writesRunning_;
}

void BudgetPettyTab::ujTetel() {
    launchBound(this, QStringLiteral("petty cash new item"), [this] { return runUjTetel(); });
}

void BudgetPettyTab::penzMozgatas() {
    launchBound(this, QStringLiteral("petty cash transfer"), [this] { return runPenzMozgatas(); });
}

QCoro::Task<> BudgetPettyTab::runUjTetel() {
    QPointer<BudgetPettyTab> self(this);
    QPointer<PettyNewItemDialog> dialog = new PettyNewItemDialog(state_, this);
    // open() returns at once and blocks only the window under the dialog; the result is awaited on
    // the next line while the event loop keeps running.
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // The dialog is a child of the tab and is destroyed along with it, so both have to be checked
    // before a field is read.
    if (!self || !dialog) co_return;
    const QString name = dialog->nameField()->text();
    const QString seller = dialog->sellerField()->text();
    const double amount = parseNum(dialog->amountField()->text());
    const QString person = dialog->person();
    const QDate date = dialog->date();
    dialog->deleteLater();
    // Tested after deleteLater, so that a cancelled dialog is disposed of too. A name made of
    // spaces counts as missing, and nothing is saved.
    if (code != QDialog::Accepted || name.trimmed().isEmpty()) co_return;
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression twice.
    std::function<QCoro::Task<>(PettyService &)> save = [=](PettyService &s) {
        return s.addQuickItem(date, seller, name, person, amount);
    };
    co_await saveThenLoad(save);
}

QCoro::Task<> BudgetPettyTab::runPenzMozgatas() {
    QPointer<BudgetPettyTab> self(this);
    QPointer<PettyTransferDialog> dialog =
        new PettyTransferDialog(state_, PettyLedger(state_).nevek(), this);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || !dialog) co_return;
    const QString giver = dialog->giverKey();
    const QString recipient = dialog->recipient();
    const double amount = parseNum(dialog->amountField()->text());
    const QString note = dialog->noteField()->text();
    const QDate date = dialog->date();
    dialog->deleteLater();
    // Written as a negation so that NaN is turned away as well; a test for amount <= 0 would let
    // it through.
    if (code != QDialog::Accepted || !(amount > 0)) co_return;
    // A transfer from someone to themselves is dropped without a message, with the exception of
    // the key "__prod", which goes on to transfer().
    if (giver == recipient && giver != QLatin1String("__prod")) co_return;
    std::function<QCoro::Task<>(PettyService &)> save = [=](PettyService &s) {
        return s.transfer(date, recipient, giver, note, amount);
    };
    co_await saveThenLoad(save);
}

QCoro::Task<> BudgetPettyTab::saveThenLoad(std::function<QCoro::Task<>(PettyService &)> save) {
    QPointer<BudgetPettyTab> self(this);
    // A copy in the coroutine's own frame, since the service held by the tab is gone if the tab
    // closes while the save is running.
    PettyService service = *petty_;
    std::exception_ptr failure;
    try {
        co_await save(service);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        showSnackBar(window(), reportText(failure));
        co_return;
    }
    load();
}

void BudgetPettyTab::refreshTotal() {
    PettyLedger ledger(state_);
    const BudgetFmt fmt(locale());
    const QString &f = state_.filter;
    // The label names the active filter. The key "__en" is replaced with its readable form, and a
    // person's name is shown as it is.
    totalLabel_->setText(f.isEmpty() ? QStringLiteral("TOTAL")
                                     : QStringLiteral("TOTAL — ") +
                                           (f == QLatin1String("__en") ? t("Én (saját)") : f));
    // Both sums run over the receipts the filter lets through, so the bar follows the list above
    // it. A receipt of 12 000 marked as spent, one of 8 000 not yet spent and one without an
    // amount give 12 000 spent and 8 000 expected; a missing amount counts as 0.
    double spent = 0, expected = 0;
    for (const BudgetItem &item : ledger.showItems()) {
        if (item.pettyElkoltve) spent += item.osszeg.value_or(0);
        else expected += item.osszeg.value_or(0);
    }
    // Without an expected amount the label is hidden and the bar shows only what has been spent.
    expected_->setVisible(expected > 0);
    expected_->setText(QStringLiteral("+ ") + t("várható") + QStringLiteral(": ") +
                       fmt.huf(expected));
    spent_->setText(fmt.huf(spent));
}
