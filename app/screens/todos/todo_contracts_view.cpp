/*
 * Shows how complete the contracts of the locations and their annexes are, as three totals above a
 * list of cards. rebuild() reads the screen's contracts state and picks one of four stacked pages:
 * loader, error, empty text or list. contractRank drives both the order of the cards and the
 * totals. The view does no loading itself: it asks the screen through startLoadContracts, at the
 * first rebuild, from the retry button and from the location dialog's callback.
 */
#include "screens/todos/todo_contracts_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/i18n_runtime.h"
#include "models/contract_status.h"
#include "models/location_annex.h"
#include "screens/locations/location_detail_dialog.h"
#include "platform/backend/backend_client.h"
#include "screens/todos/todo_screen.h"
#include "services/locations/location_annex_service.h"
#include "services/locations/location_service.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/contract_status_line.h"

namespace {

constexpr KvoGlyph kSubArrow = KvoGlyph(0xF60D);  // subdirectory-arrow-right

struct Tile {
    QRgb color;
    const char *label;
};
// Indexed by contractRank, so the order must stay: nothing done, partly done, complete.
const Tile kTiles[] = {
    {0xFFD24B4B, "Nincs szerződés"},
    {0xFFDFA047, "Folyamatban"},
    {0xFF2E9E57, "Rendben"},
};

// Sets the font directly instead of by style sheet, so callers can add a sheet for colour and
// border without repeating the size and weight.
QLabel *label(const QString &text, qreal size, int weight, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    text_size::apply(f, size);
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    return l;
}

}  // namespace

// A release outside the card does not count, so a press can be called off by dragging away. The
// signal comes last, and nothing touches the card after it.
void ContractCard::mouseReleaseEvent(QMouseEvent *event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

// Builds the four pages once; later calls of rebuild() switch between them and refill the error
// text and the list. The loader is added first, which makes it the page a QStackedLayout shows at
// the start.
TodoContractsView::TodoContractsView(TodoScreen &screen, QWidget *parent) : QWidget(parent), screen_(screen) {
    setObjectName(QStringLiteral("todoContractsView"));
    pages_ = new QStackedLayout(this);

    loaderPage_ = new QWidget(this);
    auto *lb = new QVBoxLayout(loaderPage_);
    lb->addStretch();
    lb->addWidget(new KvoLoader(loaderPage_, 82), 0, Qt::AlignCenter);
    lb->addStretch();
    pages_->addWidget(loaderPage_);

    // A failed read waits here until it is asked for again.
    errorPage_ = new QWidget(this);
    auto *eb = new QVBoxLayout(errorPage_);
    eb->addStretch();
    errorText_ = label(QString(), 13, 400, errorPage_);
    errorText_->setObjectName(QStringLiteral("contractsError"));
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignCenter);
    eb->addWidget(errorText_);
    auto *retry = new QPushButton(kestrova::tr(QStringLiteral("Újra")), errorPage_);
    retry->setObjectName(QStringLiteral("contractsRetry"));
    connect(retry, &QPushButton::clicked, this, [this] { screen_.startLoadContracts(); });
    eb->addWidget(retry, 0, Qt::AlignCenter);
    eb->addStretch();
    pages_->addWidget(errorPage_);

    emptyText_ = label(kestrova::tr(QStringLiteral("Nincs helyszín a szerződés-áttekintőhöz.")), 14, 400, this);
    emptyText_->setObjectName(QStringLiteral("contractsEmpty"));
    emptyText_->setAlignment(Qt::AlignCenter);
    pages_->addWidget(emptyText_);

    // Stays without a widget until rebuild() has locations to show.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("contractsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    listPage_ = scroll;
    pages_->addWidget(scroll);
}

// Turns the number of finished parts into an index for kTiles and counts_: 0 gives 0, 1 and 2 give
// 1, and 3 gives 2.
int TodoContractsView::contractRank(const QJsonObject &map) {
    const int done = contractKesz(map);
    return done == 0 ? 0 : done == 3 ? 2 : 1;
}

// Puts the least finished contracts first, then sorts by lower-cased name. Annexes have no
// influence here: a complete location stays at the end even if one of its annexes has nothing
// done.
QList<Location> TodoContractsView::sorted(QList<Location> locations) {
    std::stable_sort(locations.begin(), locations.end(), [](const Location &a, const Location &b) {
        const int ra = contractRank(a.contractStatus), rb = contractRank(b.contractStatus);
        if (ra != rb) return ra < rb;
        // By character code: an accented letter sorts after z.
        return a.displayNev().toLower().compare(b.displayNev().toLower(), Qt::CaseSensitive) < 0;
    });
    return locations;
}

// The checks run in a fixed order: loading, then failure, then an empty list, then the cards. Each
// early return leaves the list page as it was, with its old body still in place.
void TodoContractsView::rebuild() {
    const TodoScreen::ContractsState &s = screen_.contracts();
    // A view restored from the preference, never loaded yet, loads itself after the frame;
    // after a failure it waits to be asked (startLoadContracts decides).
    if (!s.loaded && !s.loading) {
        // The timer is dropped if this view is destroyed first; the QPointer covers the screen
        // separately.
        QPointer<TodoScreen> screen(&screen_);
        QTimer::singleShot(0, this, [screen] {
            if (screen) screen->startLoadContracts(false);
        });
    }
    // The second condition covers the time before the timer above fires: nothing is loaded yet,
    // and without it the empty text would show for a moment. A reload also shows the loader, even
    // when an earlier list exists.
    if (s.loading || (!s.loaded && !s.error)) {
        pages_->setCurrentWidget(loaderPage_);
        return;
    }
    // If a reload fails after an earlier success, the list that was already loaded stays in view
    // instead of the error.
    if (s.error && !s.loaded) {
        errorText_->setText(*s.error);
        pages_->setCurrentWidget(errorPage_);
        return;
    }
    const QList<Location> shown = sorted(s.locations);
    // The counters are members and keep their values between rebuilds, so they start from 0 here.
    // They are set before the empty check, which leaves them at 0 when there are no locations.
    counts_[0] = counts_[1] = counts_[2] = 0;
    for (const Location &loc : shown) {
        ++counts_[contractRank(loc.contractStatus)];
        // An annex counts as a contract of its own: one complete location with two untouched
        // annexes gives the totals 2, 0 and 1.
        for (const LocationAnnex &a : s.annexes.value(loc.id)) ++counts_[contractRank(a.contractStatus)];
    }
    if (shown.isEmpty()) {
        pages_->setCurrentWidget(emptyText_);
        return;
    }
    // The cast holds because the constructor stores a QScrollArea in listPage_.
    auto *scroll = static_cast<QScrollArea *>(listPage_);
    auto *body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("contractsBody"));
    auto *box = new QVBoxLayout(body);
    box->setContentsMargins(28, 4, 28, 24);
    box->setSpacing(8);
    auto *tiles = new QHBoxLayout;
    tiles->setSpacing(10);
    // The labels are translated here and not in the table, so they follow the language in use at
    // each rebuild.
    for (int rank = 0; rank < 3; ++rank)
        tiles->addWidget(contractSum(QColor::fromRgba(kTiles[rank].color), kestrova::tr(QString::fromUtf8(kTiles[rank].label)),
                                     counts_[rank], body));
    tiles->addStretch(1);
    box->addLayout(tiles);
    box->addSpacing(6);
    for (const Location &loc : shown) {
        // Annexes follow directly after their location, in the order the state holds them, and are
        // not sorted by rank.
        box->addWidget(contractRow(loc.displayNev(), loc.contractStatus, loc, false, body));
        for (const LocationAnnex &a : s.annexes.value(loc.id)) {
            const QString title = a.nev.trimmed().isEmpty() ? kestrova::tr(QStringLiteral("Kiegészítő helyszín")) : a.nev;
            box->addWidget(contractRow(title, a.contractStatus, loc, true, body));
        }
    }
    box->addStretch(1);
    // The old cards go with the old body.
    scroll->setWidget(body);
    listBody_ = body;
    pages_->setCurrentWidget(listPage_);
}

// One tile of the totals: the rank's colour at full strength for the number, at 10 percent for the
// fill and at 40 percent for the border.
QWidget *TodoContractsView::contractSum(const QColor &color, const QString &text, int count, QWidget *parent) {
    auto *tile = new QFrame(parent);
    tile->setObjectName(QStringLiteral("contractSum"));
    QColor fill = color;
    fill.setAlphaF(0.10);
    QColor edge = color;
    edge.setAlphaF(0.40);
    // HexArgb is needed to keep the alpha value; plain name() would drop it and paint the tile in
    // the solid colour.
    tile->setStyleSheet(QStringLiteral("QFrame#contractSum { background: %1; border: 1px solid %2; border-radius: 10px; }")
                            .arg(fill.name(QColor::HexArgb), edge.name(QColor::HexArgb)));
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(14, 8, 16, 8);
    row->setSpacing(8);
    QLabel *number = label(QString::number(count), 24, 900, tile);
    number->setObjectName(QStringLiteral("contractSumCount"));
    number->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(color.name()));
    row->addWidget(number);
    QLabel *caption = label(text, 12.5, 600, tile);
    caption->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                               .arg(QColor::fromRgba(Kvo::t(this).text2).name()));
    row->addWidget(caption);
    return tile;
}

// Makes one card for a location or, with `indent`, for an annex. The title and the status map
// belong to the entry itself, while `location` is the owning location in both cases, so a click on
// an annex opens its location.
QWidget *TodoContractsView::contractRow(const QString &title, const QJsonObject &map, const Location &location,
                                        bool indent, QWidget *parent) {
    const KvoTokens &t = Kvo::t(this);
    // The holder carries the indent, so the card's background and its clickable area begin after
    // the margin.
    auto *holder = new QWidget(parent);
    auto *outer = new QHBoxLayout(holder);
    outer->setContentsMargins(indent ? 24 : 0, 0, 0, 0);
    auto *card = new ContractCard(holder);
    card->setObjectName(indent ? QStringLiteral("contractAnnexCard") : QStringLiteral("contractCard"));
    card->setProperty("locationId", location.id);
    card->setCursor(Qt::PointingHandCursor);
    // The selector is the class and not the object name, so it fits both kinds of card and leaves
    // the labels inside alone.
    card->setStyleSheet(QStringLiteral("ContractCard { background: %1; border: 1px solid %2; border-radius: 10px; }")
                            .arg(QColor::fromRgba(t.surface).name(), KvoInk::line().name()));
    outer->addWidget(card);
    auto *row = new QHBoxLayout(card);
    // No left margin, so that the coloured bar touches the card's edge; the bar's corner radius
    // matches the card's 10 pixels.
    row->setContentsMargins(0, 0, 12, 0);
    row->setSpacing(10);
    // The bar at the left edge in the contract's colour.
    auto *bar = new QWidget(card);
    bar->setFixedWidth(4);
    bar->setObjectName(QStringLiteral("contractBar"));
    bar->setStyleSheet(QStringLiteral("background: %1; border-top-left-radius: 10px; border-bottom-left-radius: 10px;")
                           .arg(contractSzin(map).name()));
    row->addWidget(bar);
    auto *text = new QVBoxLayout;
    text->setContentsMargins(0, 9, 0, 9);
    text->setSpacing(2);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    if (indent) {
        auto *arrow = new QLabel(card);
        arrow->setPixmap(KvoIcons::pixmap(kSubArrow, KvoInk::muted(), 14));
        arrow->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
        titleRow->addWidget(arrow);
    }
    QLabel *name = label(QString(), 14, 700, card);
    name->setObjectName(QStringLiteral("contractTitle"));
    name->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    name->setText(title);
    name->setToolTip(title);
    name->setMinimumWidth(0);
    // Together with the minimum width of 0 this lets a long title be cut off instead of widening
    // the card; the tooltip has the full title.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->addWidget(name, 1);
    text->addLayout(titleRow);
    // An empty list means that nothing is missing, and the line then turns to the same green as
    // the third tile.
    const QStringList missing = contractHianyzikReszletes(map);
    QLabel *second = label(missing.isEmpty() ? kestrova::tr(QStringLiteral("Minden megvan"))
                                             : kestrova::tr(QStringLiteral("Hiányzik")) + QStringLiteral(": ") +
                                                   missing.join(QStringLiteral(", ")),
                           12, 600, card);
    second->setObjectName(QStringLiteral("contractMissing"));
    second->setStyleSheet(QStringLiteral("border: none; background: transparent; color: %1;")
                              .arg(missing.isEmpty() ? QStringLiteral("#2E9E57") : QColor::fromRgba(t.text2).name()));
    second->setWordWrap(true);
    text->addWidget(second);
    row->addLayout(text, 1);
    auto *line = new ContractStatusLine(map, true, card);
    // A fixed width lines the status lines up under each other, whatever the length of the titles.
    line->setFixedWidth(132);
    row->addWidget(line, 0, Qt::AlignVCenter);
    // The location is captured by value, because the screen's list may be replaced by a reload
    // while this card still exists.
    connect(card, &ContractCard::clicked, this, [this, location] { openLocation(location); });
    return holder;
}

// Opens the detail dialog with services made for this one call. If the screen has no client, both
// services stay unset.
void TodoContractsView::openLocation(const Location &location) {
    QPointer<TodoScreen> screen(&screen_);
    LocationDetailDialog::Services services;
    if (const QPointer<backend::BackendClient> client = screen_.client()) {
        services.locations = std::make_shared<LocationService>(*client);
        services.annexes = std::make_shared<LocationAnnexService>(*client);
    }
    LocationDetailDialog::showFor(
        this, location, QJsonArray(),
        [screen] {
            // Reloads the contracts so that the cards and totals pick up changes; the check is
            // there because the callback may run after the screen is gone.
            if (screen) screen->startLoadContracts();
        },
        true, services);
}
