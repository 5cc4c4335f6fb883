/*
 * Shows and edits the extra sites attached to one location, as a column of folding cards with a
 * menu for adding and a confirmation for deleting. LocationAnnexSection keeps the list in
 * annexek_; loading, adding and deleting change that list first and then call sync(), which brings
 * the cards into line with it. An AnnexCard holds its own edited values and sends the full set
 * when a field loses focus or a control changes a value. Those saves and the separate contract
 * writes each go through a LatestWrite, which runs one write at a time and folds requests made
 * meanwhile into the next. A failed save, contract write, add or delete shows a snack bar and is
 * rethrown to whoever awaits it.
 */
#include "screens/locations/location_annex_section.h"

#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QCoroTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QSet>
#include <algorithm>
#include <chrono>

#include "l10n/i18n_runtime.h"
#include "models/contract_status.h"
#include "widgets/dialog_wait.h"
#include "screens/locations/location_address_picker.h"
#include "services/frame/error_reporter.h"
#include "services/locations/location_annex_service.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/theme.h"
#include "widgets/contract_status_line.h"
#include "widgets/snack_bar.h"
#include "services/frame/run_reported.h"
#include "widgets/date_pick_dialog.h"
#include "widgets/wheel_guard.h"

namespace {

// Sets both text roles, as labels draw with WindowText while line edits and text editors draw with
// Text.
void setInk(QWidget *w, const QColor &color) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    w->setPalette(pal);
}

QString errorText(std::exception_ptr error) {
    return kestrova::tr(QStringLiteral("Hiba")) + QStringLiteral(": ") + reportText(error);
}

}  // namespace

// --- the type table ---

const QList<AnnexTipusSor> &annexTipusok() {
    // Built on first use and shared by the combo box, the add menu and the label and icon lookups,
    // so the order here is the order the user sees. The custom row has to stay last, because
    // sorOf() falls back to the last row.
    static const QList<AnnexTipusSor> sorok{
        {AnnexTipus::unitBase, QStringLiteral("Unit base"), KvoGlyph::truck},
        {AnnexTipus::techBase, QStringLiteral("Tech base"), KvoGlyph::powerSocket},
        {AnnexTipus::crewHolding, QStringLiteral("Stábtartózkodó"), KvoGlyph::sofa},
        {AnnexTipus::catering, QStringLiteral("Étkező / Catering"), KvoGlyph::restaurant},
        {AnnexTipus::parking, QStringLiteral("Parkoló"), KvoGlyph::parking},
        {AnnexTipus::makeup, QStringLiteral("Smink / Jelmez"), KvoGlyph::hanger},
        {AnnexTipus::custom, QStringLiteral("Egyéb"), KvoGlyph::pinPlus},
    };
    return sorok;
}

namespace {
// An empty or unknown key gets the last row, custom, so the callers need not handle a missing
// type. The reference stays valid because the table is static.
const AnnexTipusSor &sorOf(const QString &tipus) {
    const QList<AnnexTipusSor> &sorok = annexTipusok();
    for (const AnnexTipusSor &s : sorok) {
        if (s.kulcs == tipus) return s;
    }
    return sorok.last();
}
}  // namespace

QString annexTipusCimke(const QString &tipus) {
    return sorOf(tipus).cimke;
}

KvoGlyph annexIkon(const QString &tipus) {
    return sorOf(tipus).ikon;
}

// --- one write at a time ---

LatestWrite::LatestWrite(QObject *owner, Write write)
    : owner_(owner), write_(std::move(write)), state_(std::make_shared<State>()) {}

// Completes once a write that started at or after this call has ended, and rethrows that write's
// error. The first caller becomes the runner and loops until no request is left uncovered; callers
// that arrive while it runs only wait. A write under way does not count for them, since it may
// have read its values before their change.
QCoro::Task<> LatestWrite::request() {
    // Nothing of this object is touched after the first suspension: it may go with its owner.
    const std::shared_ptr<State> st = state_;
    const QPointer<QObject> owner = owner_;
    const Write write = write_;
    // Tickets number the requests. Request 1 starts a write that covers up to 1; if 2 and 3 arrive
    // during it, finished becomes 1 while asked is 3, so one more write covers both.
    const quint64 ticket = ++st->asked;
    if (!st->running) {
        st->running = true;
        // The card's write functions use the card itself, so the owner is checked before each
        // round and no write starts once it is gone.
        while (owner && st->finished < st->asked) {
            // Fixed before the write begins: a request made during the write gets a higher ticket
            // and so forces another round.
            const quint64 upTo = st->asked;
            st->started = upTo;
            std::exception_ptr error;
            try {
                co_await write();
            } catch (...) {
                // The error is kept rather than thrown here, so a failed write does not stop the
                // round that later requests are waiting for.
                error = std::current_exception();
            }
            // Both are set without a suspension in between, so a waiter that sees its ticket
            // finished also finds the entry of its round.
            st->finished = upTo;
            st->rounds.insert(upTo, error);
        }
        st->running = false;
    } else {
        // Waiters look again every 10 ms instead of being woken. They end without an error when
        // the owner is gone, as the runner may then have stopped before reaching their ticket.
        while (st->finished < ticket) {
            if (!owner) co_return;
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
    }
    if (st->finished < ticket) co_return;  // the owner went before this write ran
    // The write that covered this request is the first one that ended at or after it.
    const auto round = st->rounds.lowerBound(ticket);
    // Rounds are keyed by the highest ticket they cover. With keys 1 and 3, tickets 2 and 3 both
    // find round 3 and share its error, while ticket 1 gets its own.
    if (round != st->rounds.end() && round.value()) std::rethrow_exception(round.value());
}

// --- the card ---

AnnexCard::AnnexCard(const LocationAnnex &annex, std::shared_ptr<LocationAnnexService> service,
                     bool initiallyOpen, std::function<void()> onDelete, QWidget *parent)
    : QFrame(parent),
      service_(std::move(service)),
      onDelete_(std::move(onDelete)),
      id_(annex.id),
      open_(initiallyOpen),
      tipus_(annex.tipus),
      lat_(annex.lat),
      lng_(annex.lng),
      shootStart_(annex.shootStart),
      days_(annex.days),
      cs_(annex.contractStatus),
      savedNev_(annex.nev),
      saves_(this, [this] { return sendSave(); }),
      contractWrites_(this, [this] { return sendContract(); }) {
    setObjectName(QStringLiteral("annexCard_%1").arg(id_));
    setProperty(kvoRoleProperty, "card");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 10);
    layout->setSpacing(8);
    buildHeader();
    buildBody();
    layout->addWidget(header_);
    layout->addWidget(body_);

    // Filling the fields starts no save, because saves hang on the loss of focus and on the
    // controls' own signals, not on changes of text.
    nev_->setText(annex.nev);
    cim_->setText(annex.cim.value_or(QString()));
    kNev_->setText(annex.kontaktNev.value_or(QString()));
    kTel_->setText(annex.kontaktTel.value_or(QString()));
    notes_->setPlainText(annex.notes.value_or(QString()));
    // Connected after the address is filled in, so the header is drawn once, by the call below.
    // That call reads the address field and therefore needs the body to exist.
    connect(cim_, &QLineEdit::textChanged, this, &AnnexCard::refreshHeader);
    refreshHeader();
    refreshDate();
    // Applies the starting state to the body and the arrow, which the build methods leave unset.
    setOpen(open_);
}

AnnexCard::~AnnexCard() = default;

void AnnexCard::buildHeader() {
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("annexHeader"));
    header_->setCursor(Qt::PointingHandCursor);
    // The header is a plain widget without a click signal, so eventFilter() turns a mouse release
    // on it into folding or unfolding.
    header_->installEventFilter(this);
    auto *row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    typeIcon_ = new QLabel(header_);
    typeIcon_->setObjectName(QStringLiteral("typeIcon"));
    typeIcon_->setFixedSize(22, 22);
    row->addWidget(typeIcon_);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    title_ = new QLabel(header_);
    title_->setObjectName(QStringLiteral("annexTitle"));
    title_->setFont(KvoFonts::font(KvoFonts::body(), 13.5, 700));
    // With the Ignored policy a long title is cut off instead of forcing the card wider; the
    // address below does the same.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    address_ = new QLabel(header_);
    address_->setObjectName(QStringLiteral("annexAddress"));
    address_->setFont(KvoFonts::font(KvoFonts::body(), 11.5));
    address_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setInk(address_, KvoInk::muted());
    texts->addWidget(title_);
    texts->addWidget(address_);
    row->addLayout(texts, 1);

    // Needs at least three rows in contractLepesek(). refreshHeader() later pairs icon i with row
    // i and colour i.
    for (int i = 0; i < 3; ++i) {
        auto *icon = new QLabel(header_);
        icon->setObjectName(QStringLiteral("stepIcon_") + contractLepesek().at(i).kulcs);
        icon->setFixedSize(16, 16);
        stepIcons_ << icon;
        row->addWidget(icon);
    }
    bin_ = new QToolButton(header_);
    bin_->setObjectName(QStringLiteral("annexDelete"));
    bin_->setAutoRaise(true);
    bin_->setIcon(KvoIcons::icon(KvoGlyph::bin, KvoInk::muted(), 18));
    bin_->setToolTip(kestrova::tr(QStringLiteral("Törlés")));
    // The button consumes its own clicks, so pressing the bin does not also fold the card.
    connect(bin_, &QToolButton::clicked, this, [this] {
        if (onDelete_) onDelete_();
    });
    row->addWidget(bin_);
    arrow_ = new QLabel(header_);
    arrow_->setObjectName(QStringLiteral("annexArrow"));
    arrow_->setFixedSize(20, 20);
    row->addWidget(arrow_);
}

// Makes a single-line field inside body_, which must already exist. The label is repeated as a
// tool tip because the placeholder disappears once there is text. The event filter is what makes
// the field save when it loses focus, provided eventFilter() lists it.
QLineEdit *AnnexCard::mezo(const QString &label, KvoGlyph icon) {
    auto *field = new QLineEdit(body_);
    field->setPlaceholderText(label);
    field->setToolTip(label);
    field->setAccessibleName(label);
    field->addAction(KvoIcons::icon(icon, KvoInk::muted(), 18), QLineEdit::LeadingPosition);
    field->installEventFilter(this);
    return field;
}

QPlainTextEdit *AnnexCard::mezoSorok(const QString &label, int sorok) {
    auto *field = new QPlainTextEdit(body_);
    field->setPlaceholderText(label);
    field->setToolTip(label);
    field->setAccessibleName(label);
    field->setTabChangesFocus(true);
    const int lineH = field->fontMetrics().lineSpacing();
    // Room for the given number of lines, the document margin above and below, and 6 pixels more.
    // Two lines of 16 with a margin of 4 give 32 + 8 + 6 = 46.
    field->setFixedHeight(sorok * lineH + 2 * int(field->document()->documentMargin()) + 6);
    field->installEventFilter(this);
    return field;
}

void AnnexCard::buildBody() {
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("annexBody"));
    auto *col = new QVBoxLayout(body_);
    col->setContentsMargins(0, 4, 0, 0);
    col->setSpacing(8);

    // Name and type.
    auto *first = new QHBoxLayout;
    nev_ = mezo(kestrova::tr(QStringLiteral("Név")), KvoGlyph::label);
    nev_->setObjectName(QStringLiteral("annexNev"));
    tipusBox_ = new QComboBox(body_);
    tipusBox_->setObjectName(QStringLiteral("annexTipus"));
    tipusBox_->setToolTip(kestrova::tr(QStringLiteral("Típus")));
    tipusBox_->setPlaceholderText(kestrova::tr(QStringLiteral("Típus")));
    for (const AnnexTipusSor &s : annexTipusok()) {
        const QString text =
            s.kulcs == AnnexTipus::custom ? kestrova::tr(QStringLiteral("Egyéb")) : s.cimke;
        tipusBox_->addItem(KvoIcons::icon(s.ikon, KvoInk::text2(), 18), text, s.kulcs);
    }
    // A stored type that the table does not know gives index -1, so the box shows its placeholder
    // and tipus_ stays as it was stored.
    tipusBox_->setCurrentIndex(tipusBox_->findData(tipus_));
    takeWheelOnlyWhenFocused(tipusBox_);  // a wheel over it scrolls the dialog
    // activated reports the user's choice and not an index set from code, so chooseTipus() can set
    // the index without calling itself again.
    connect(tipusBox_, &QComboBox::activated, this,
            [this](int index) { chooseTipus(tipusBox_->itemData(index).toString()); });
    first->addWidget(nev_, 3);
    first->addWidget(tipusBox_, 2);
    col->addLayout(first);

    // Address and search.
    auto *second = new QHBoxLayout;
    cim_ = mezo(kestrova::tr(QStringLiteral("Cím")), KvoGlyph::place);
    cim_->setObjectName(QStringLiteral("annexCim"));
    search_ = new QPushButton(KvoIcons::icon(KvoGlyph::search, KvoInk::text2(), 18),
                              kestrova::tr(QStringLiteral("Keresés")), body_);
    search_->setObjectName(QStringLiteral("annexSearch"));
    search_->setProperty(kvoButtonProperty, KvoButton::outlined);
    connect(search_, &QPushButton::clicked, this,
            [this] { runReported(cimKereso(), QStringLiteral("annex address search")); });
    second->addWidget(cim_, 1);
    second->addWidget(search_);
    col->addLayout(second);

    // Contact.
    auto *third = new QHBoxLayout;
    kNev_ = mezo(kestrova::tr(QStringLiteral("Kontakt neve")), KvoGlyph::person);
    kNev_->setObjectName(QStringLiteral("annexKontaktNev"));
    kTel_ = mezo(kestrova::tr(QStringLiteral("Telefon")), KvoGlyph::phone);
    kTel_->setObjectName(QStringLiteral("annexKontaktTel"));
    third->addWidget(kNev_, 1);
    third->addWidget(kTel_, 1);
    col->addLayout(third);

    // Start date and days.
    auto *fourth = new QHBoxLayout;
    fourth->setSpacing(6);
    date_ = new QPushButton(KvoIcons::icon(KvoGlyph::calendar, KvoInk::text2(), 18), QString(),
                            body_);
    date_->setObjectName(QStringLiteral("annexDate"));
    date_->setProperty(kvoButtonProperty, KvoButton::outlined);
    date_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(date_, &QPushButton::clicked, this,
            [this] { runReported(pickDate(), QStringLiteral("annex start date")); });
    clearDate_ = new QToolButton(body_);
    clearDate_->setObjectName(QStringLiteral("annexClearDate"));
    clearDate_->setAutoRaise(true);
    clearDate_->setIcon(KvoIcons::icon(KvoGlyph::close, KvoInk::muted(), 16));
    clearDate_->setToolTip(kestrova::tr(QStringLiteral("Dátum törlése")));
    connect(clearDate_, &QToolButton::clicked, this, &AnnexCard::clearDate);
    auto *napCaption = new QLabel(kestrova::tr(QStringLiteral("Nap")), body_);
    setInk(napCaption, KvoInk::muted());
    minus_ = new QToolButton(body_);
    minus_->setObjectName(QStringLiteral("annexMinus"));
    minus_->setIcon(KvoIcons::icon(KvoGlyph::minus, KvoInk::text2(), 16));
    connect(minus_, &QToolButton::clicked, this, [this] { stepDays(-1); });
    daysLabel_ = new QLabel(body_);
    daysLabel_->setObjectName(QStringLiteral("annexDays"));
    daysLabel_->setFont(KvoFonts::font(KvoFonts::body(), 14, 800));
    daysLabel_->setAlignment(Qt::AlignCenter);
    daysLabel_->setMinimumWidth(24);
    plus_ = new QToolButton(body_);
    plus_->setObjectName(QStringLiteral("annexPlus"));
    plus_->setIcon(KvoIcons::icon(KvoGlyph::plus, KvoInk::text2(), 16));
    connect(plus_, &QToolButton::clicked, this, [this] { stepDays(1); });
    fourth->addWidget(date_, 1);
    fourth->addWidget(clearDate_);
    fourth->addSpacing(8);
    fourth->addWidget(napCaption);
    fourth->addWidget(minus_);
    fourth->addWidget(daysLabel_);
    fourth->addWidget(plus_);
    col->addLayout(fourth);

    // The contract.
    auto *caption = new QLabel(kestrova::tr(QStringLiteral("SZERZŐDÉS")), body_);
    caption->setObjectName(QStringLiteral("annexContractCaption"));
    caption->setFont(KvoFonts::font(KvoFonts::body(), 10, 800, 1.2));
    setInk(caption, KvoInk::muted());
    col->addWidget(caption);
    statusLine_ = new ContractStatusLine(cs_, false, body_);
    col->addWidget(statusLine_);
    // The rows are given the card's own cs_, so the callback can ignore its argument:
    // sendContract() reads cs_ when the write starts. The rows are children of body_ and so do not
    // outlive the object they point to.
    stageRows_ = new ContractStageRows(
        &cs_, [this](QJsonObject *) { return contractWrites_.request(); }, body_);
    col->addWidget(stageRows_);

    notes_ = mezoSorok(kestrova::tr(QStringLiteral("Jegyzet")), 2);
    notes_->setObjectName(QStringLiteral("annexNotes"));
    auto *last = new QHBoxLayout;
    last->setSpacing(4);
    auto *notesIcon = new QLabel(body_);
    notesIcon->setPixmap(KvoIcons::pixmap(KvoGlyph::notes, KvoInk::muted(), 18));
    notesIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    notesIcon->setFixedWidth(22);
    last->addWidget(notesIcon);
    last->addWidget(notes_, 1);
    col->addLayout(last);
}

// Folding only hides the body. The fields keep their text, and a save reads them whether they are
// visible or not.
void AnnexCard::setOpen(bool open) {
    open_ = open;
    body_->setVisible(open_);
    arrow_->setPixmap(KvoIcons::pixmap(open_ ? KvoGlyph::chevronUp : KvoGlyph::chevronDown,
                                       KvoInk::muted(), 20));
}

bool AnnexCard::eventFilter(QObject *watched, QEvent *event) {
    if (watched == header_ && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Like a button, the header reacts only if the release is still inside it, so dragging off
        // before letting go cancels the click.
        if (mouse->button() == Qt::LeftButton && header_->rect().contains(mouse->position().toPoint())) {
            setOpen(!open_);
            return true;
        }
    }
    // Saves without checking whether the text changed; moving to another window counts as a loss
    // of focus as well. The event is not consumed, so the field still handles it.
    if (event->type() == QEvent::FocusOut &&
        (watched == nev_ || watched == cim_ || watched == kNev_ || watched == kTel_ ||
         watched == notes_)) {
        askSave();
    }
    return QFrame::eventFilter(watched, event);
}

// Follows the last saved name, not the text being typed, and falls back to the type's label when
// that name is empty. The address line differs: it follows the field with each change.
QString AnnexCard::title() const {
    return savedNev_.isEmpty() ? annexTipusCimke(tipus_) : savedNev_;
}

QString AnnexCard::addressLine() const {
    return cim_->text().trimmed();
}

QList<QColor> AnnexCard::stepIconColors() const {
    QList<QColor> out;
    for (const ContractLepes &l : contractLepesek()) out << contractLepesSzin(cs_, l.kulcs);
    return out;
}

// Redraws the header from tipus_, savedNev_, the address field and cs_, so it has to be called
// after a change to one of them.
void AnnexCard::refreshHeader() {
    typeIcon_->setPixmap(KvoIcons::pixmap(annexIkon(tipus_), KvoInk::text2(), 22));
    title_->setText(title());
    const QString address = addressLine();
    address_->setText(address);
    address_->setVisible(!address.isEmpty());
    const QList<QColor> colors = stepIconColors();
    for (int i = 0; i < stepIcons_.size(); ++i) {
        const QString step = contractLepesek().at(i).kulcs;
        stepIcons_.at(i)->setPixmap(
            KvoIcons::pixmap(contractGlyph(contractIkon(step)), colors.at(i), 16));
        stepIcons_.at(i)->setToolTip(kestrova::tr(contractLepesek().at(i).cimke));
    }
}

void AnnexCard::refreshDate() {
    date_->setText(shootStart_ ? datStr(*shootStart_) : kestrova::tr(QStringLiteral("Kezdő dátum")));
    clearDate_->setVisible(shootStart_.has_value());
    daysLabel_->setText(QString::number(days_));
    // Matches the lower bound in stepDays(): at 0 days there is nothing left to take away.
    minus_->setEnabled(days_ > 0);
}

QString AnnexCard::datStr(const QDate &date) {
    // Month and day are not padded: 5 March 2024 becomes 2024.3.5.
    return QStringLiteral("%1.%2.%3").arg(date.year()).arg(date.month()).arg(date.day());
}

// A missing or invalid date starts the picker at today. The result is clamped, so the picker never
// opens outside the range from kFirstDay to kLastDay.
QDate AnnexCard::pickerStart(const std::optional<QDate> &date, const QDate &today) {
    const QDate d = date && date->isValid() ? *date : today;
    return std::clamp(d, kFirstDay, kLastDay);
}

void AnnexCard::chooseTipus(const QString &tipus) {
    // An index without an item yields an empty string, which must not replace the stored type.
    if (tipus.isEmpty()) return;
    tipus_ = tipus;
    tipusBox_->setCurrentIndex(tipusBox_->findData(tipus_));
    takeWheelOnlyWhenFocused(tipusBox_);  // a wheel over it scrolls the dialog
    refreshHeader();
    askSave();
}

void AnnexCard::stepDays(int delta) {
    // A minus at 0 changes nothing, so it returns before a save is asked for.
    if (delta < 0 && days_ <= 0) return;
    days_ = std::max(0, days_ + delta);
    refreshDate();
    askSave();
}

void AnnexCard::clearDate() {
    shootStart_.reset();
    refreshDate();
    askSave();
}

QCoro::Task<> AnnexCard::pickDate() {
    // The card may be destroyed while the date dialog is open, so the guard is checked before its
    // members are used again.
    QPointer<AnnexCard> self(this);
    // The leading colons pick the free function; without them the name would mean this method. A
    // cancelled dialog gives no date, and then nothing is changed or saved.
    const std::optional<QDate> picked =
        co_await ::pickDate(this, QStringLiteral("annexDatePicker"),
                            pickerStart(shootStart_, QDate::currentDate()), kFirstDay, kLastDay);
    if (!self || !picked) co_return;
    shootStart_ = *picked;
    refreshDate();
    // Awaited rather than handed to askSave(), so a failed save ends this task with its error too.
    co_await ment();
}

QCoro::Task<> AnnexCard::cimKereso() {
    QPointer<AnnexCard> self(this);
    const QString start = cim_->text().trimmed();
    std::optional<LatLng> point;
    // Half a coordinate is no point: the picker gets one only when both values are present.
    if (lat_ && lng_) point = LatLng{*lat_, *lng_};
    QPointer<LocationAddressPicker> picker = new LocationAddressPicker(start, point, this);
    picker->setObjectName(QStringLiteral("annexAddressPicker"));
    picker->open();
    co_await DialogFinished(picker);
    // The picker is a child of the card and goes with it, so a vanished picker ends the search
    // here.
    if (!picker) co_return;
    // The result is copied out before the picker is scheduled for deletion. It is empty when the
    // picker was closed without confirming.
    const std::optional<LocationAddressPicker::Result> result = picker->result();
    picker->deleteLater();
    if (!self || !result) co_return;
    // Address and coordinates are taken over together, so the pair stays as the picker gave it.
    // Setting the text also refreshes the header through textChanged.
    cim_->setText(result->address);
    lat_ = result->pos.lat;
    lng_ = result->pos.lng;
    co_await ment();
}

// Completes when a write that started after this call has ended, so the values on the card at the
// time of the call are covered by it.
QCoro::Task<> AnnexCard::ment() {
    return saves_.request();
}

// For slots that cannot await: starts the save and leaves the outcome to runReported().
void AnnexCard::askSave() {
    runReported(ment(), QStringLiteral("annex save"));
}

// Reads the fields when the write starts, not when it was requested, so one write carries the
// latest values for all the requests folded into it. The full set of values is sent, not just what
// changed.
QCoro::Task<> AnnexCard::sendSave() {
    QPointer<AnnexCard> self(this);
    // Local copies, so the service and the id remain usable if the card is destroyed during the
    // wait.
    const std::shared_ptr<LocationAnnexService> service = service_;
    const qint64 id = id_;
    const std::optional<double> lat = lat_, lng = lng_;
    LocationAnnexUpdate values;
    values.nev = nev_->text().trimmed();
    values.tipus = tipus_;
    values.cim = cim_->text().trimmed();
    values.kontaktNev = kNev_->text().trimmed();
    values.kontaktTel = kTel_->text().trimmed();
    values.notes = notes_->toPlainText().trimmed();
    // The outer optional is filled even when there is no date, so a cleared date is sent as empty
    // rather than left out of the update.
    values.shootStart.emplace(shootStart_);
    values.days = days_;
    // Remembered because the user may go on typing during the wait; the title should then show the
    // name that was really saved, not the newer text.
    const QString sentNev = *values.nev;
    std::exception_ptr error;
    try {
        co_await service->update(id, lat, lng, values);
    } catch (...) {
        error = std::current_exception();
    }
    // Checked before the error is looked at, because showing it needs the card. For a destroyed
    // card the error is dropped.
    if (!self) co_return;
    if (error) {
        failed(QStringLiteral("save"), error);
        // Rethrown so that LatestWrite can pass it on to the requests this write covered.
        std::rethrow_exception(error);
    }
    savedNev_ = sentNev;
    refreshHeader();
}

QCoro::Task<> AnnexCard::sendContract() {
    QPointer<AnnexCard> self(this);
    const std::shared_ptr<LocationAnnexService> service = service_;
    const qint64 id = id_;
    // The service gets a snapshot, so changes to cs_ during the wait do not affect this write;
    // they are sent by a later one if requested.
    const QJsonObject copy = cs_;
    std::exception_ptr error;
    try {
        co_await service->setContractStatus(id, copy);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        failed(QStringLiteral("contract"), error);
        std::rethrow_exception(error);
    }
    // Updated after success only, so the status line keeps its earlier state when the write fails.
    // It shows cs_ as it is now, which may already be newer than the snapshot.
    statusLine_->setContractStatus(cs_);
    refreshHeader();
}

void AnnexCard::failed(const QString &, std::exception_ptr error) {
    showSnackBar(window(), errorText(error));
}

// --- the section ---

LocationAnnexSection::LocationAnnexSection(qint64 locationId, QWidget *parent)
    : LocationAnnexSection(locationId, std::make_shared<LocationAnnexService>(), parent) {}

LocationAnnexSection::LocationAnnexSection(qint64 locationId,
                                           std::shared_ptr<LocationAnnexService> service,
                                           QWidget *parent)
    : QWidget(parent), locationId_(locationId), svc_(std::move(service)) {
    setObjectName(QStringLiteral("locationAnnexSection"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    spinner_ = new KvoLoader(this, 28);
    spinner_->setObjectName(QStringLiteral("annexSpinner"));
    col->addWidget(spinner_, 0, Qt::AlignHCenter);
    hint_ = new QLabel(kestrova::tr(QStringLiteral(
                           "Vegyél fel stábtartózkodót, unit/tech base-t, étkezőt vagy bármit — "
                           "címmel, kontakttal.")),
                       this);
    hint_->setObjectName(QStringLiteral("annexHint"));
    hint_->setWordWrap(true);
    hint_->setFont(KvoFonts::font(KvoFonts::body(), 12));
    setInk(hint_, KvoInk::muted());
    col->addWidget(hint_);
    cardBox_ = new QVBoxLayout;
    cardBox_->setSpacing(8);
    col->addLayout(cardBox_);

    addButton_ = new QPushButton(KvoIcons::icon(KvoGlyph::plus, QColor::fromRgb(0x3A2A10), 16),
                                 kestrova::tr(QStringLiteral("Kiegészítő helyszín")), this);
    addButton_->setObjectName(QStringLiteral("annexAdd"));
    addButton_->setToolTip(kestrova::tr(QStringLiteral("Kiegészítő helyszín hozzáadása")));
    addButton_->setCursor(Qt::PointingHandCursor);
    addButton_->setStyleSheet(QStringLiteral(
        "QPushButton#annexAdd { background-color: #F0B45E; color: #3A2A10; border: none; "
        "border-radius: 13px; padding: 4px 12px; font-weight: 700; }"
        "QPushButton#annexAdd:hover { background-color: #F4C57F; }"));
    connect(addButton_, &QPushButton::clicked, this, &LocationAnnexSection::openAddMenu);
    col->addWidget(addButton_, 0, Qt::AlignLeft);

    // Settles what is visible before the load has answered; load() calls it again once the answer
    // is in.
    sync();
    runReported(load(), QStringLiteral("annex load"));
}

LocationAnnexSection::~LocationAnnexSection() = default;

QCoro::Task<> LocationAnnexSection::load() {
    QPointer<LocationAnnexSection> self(this);
    const std::shared_ptr<LocationAnnexService> service = svc_;
    const qint64 locationId = locationId_;
    // Stays empty when the fetch throws, which keeps a failed load apart from a location that has
    // no annexes.
    std::optional<QList<LocationAnnex>> list;
    try {
        list = co_await service->fetchFor(locationId);
    } catch (...) {
        // A failed load shows the empty hint.
    }
    if (!self) co_return;
    if (list) annexek_ = *list;
    loading_ = false;
    sync();
    // Also emitted after a failed load, so it means that loading has ended. The cards already
    // exist by then, because sync() runs first.
    emit loaded();
}

QList<AnnexCard *> LocationAnnexSection::cardsInOrder() const {
    QList<AnnexCard *> out;
    for (const LocationAnnex &a : annexek_) {
        // An entry whose card has not been made yet is skipped, and an id listed twice yields its
        // card once.
        if (AnnexCard *c = cards_.value(a.id); c && !out.contains(c)) out << c;
    }
    return out;
}

// Compares the list with cards_ by id: removes cards whose id is gone, makes the missing ones and
// then puts them in list order. A card that stays keeps its unsaved text and its folded state, as
// it is not rebuilt from the list.
void LocationAnnexSection::sync() {
    spinner_->setVisible(loading_);
    hint_->setVisible(!loading_ && annexek_.isEmpty());
    // Cards of annexes no longer listed go; the others stay as they are.
    QSet<qint64> listed;
    for (const LocationAnnex &a : annexek_) listed.insert(a.id);
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (!listed.contains(it.key())) {
            it.value()->deleteLater();
            cardBox_->removeWidget(it.value());
            // deleteLater() takes effect back in the event loop, so without hiding it the card
            // would remain on screen outside the layout until then.
            it.value()->hide();
            it = cards_.erase(it);
        } else {
            ++it;
        }
    }
    for (const LocationAnnex &a : annexek_) {
        if (cards_.contains(a.id)) continue;
        const qint64 id = a.id;
        // The card opens by itself only if its id is the one add() has just stored in ujId_;
        // loaded cards start folded.
        auto *card = new AnnexCard(
            a, svc_, ujId_ && *ujId_ == id,
            [this, id] {
                // The entry is looked up when the bin is clicked, since the list may have changed
                // after the card was made. as_const keeps the loop from detaching the shared list.
                for (const LocationAnnex &entry : std::as_const(annexek_)) {
                    if (entry.id == id) {
                        runReported(deleteAnnex(entry), QStringLiteral("annex delete"));
                        return;
                    }
                }
            },
            this);
        cards_.insert(id, card);
    }
    const QList<AnnexCard *> ordered = cardsInOrder();
    for (int i = 0; i < ordered.size(); ++i) {
        // Taking each card out and putting it back at its index yields the list order whatever the
        // order before. cardBox_ holds nothing but cards, so list index and layout index agree.
        cardBox_->removeWidget(ordered.at(i));
        cardBox_->insertWidget(i, ordered.at(i));
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        ordered.at(i)->show();
    }
}

QMenu *LocationAnnexSection::makeAddMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("annexAddMenu"));
    for (const AnnexTipusSor &s : annexTipusok()) {
        const QString text =
            s.kulcs == AnnexTipus::custom ? kestrova::tr(QStringLiteral("Egyéb…")) : s.cimke;
        QAction *a = menu->addAction(KvoIcons::icon(s.ikon, KvoInk::text2(), 18), text);
        // The key travels with the action, so openAddMenu() does not have to derive the type from
        // the visible text.
        a->setData(s.kulcs);
    }
    return menu;
}

void LocationAnnexSection::openAddMenu() {
    QMenu *menu = makeAddMenu(this);
    // The menu is a child of the section, so without this each click on the button would leave
    // another one behind until the section goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<LocationAnnexSection> self(this);
    connect(menu, &QMenu::triggered, this, [self](QAction *a) {
        if (!self) return;
        const QString tipus = a->data().toString();
        // The menu text is passed along too, because add() uses it as the new annex's name.
        runReported(self->add(tipus, a->text()), QStringLiteral("annex add"));
    });
    menu->popup(addButton_->mapToGlobal(QPoint(0, addButton_->height())));
}

// The parameters are taken by value: they live in the coroutine and stay valid after the menu
// action they came from is gone.
QCoro::Task<> LocationAnnexSection::add(QString tipus, QString cimke) {
    QPointer<LocationAnnexSection> self(this);
    const std::shared_ptr<LocationAnnexService> service = svc_;
    // A fixed type starts with its label as its name. A custom one starts without a name, and its
    // card then shows the type's label as the title.
    const QString nev = tipus == AnnexTipus::custom ? QString() : cimke;
    // The count before adding places the new entry at the end: with three in the list it gets 3.
    const int sortOrder = int(annexek_.size());
    std::exception_ptr error;
    LocationAnnex added;
    try {
        added = co_await service->add(locationId_, nev, sortOrder, tipus);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        showSnackBar(window(), errorText(error));
        std::rethrow_exception(error);
    }
    annexek_.append(added);
    // Has to come before sync(), which reads it while making the card.
    ujId_ = added.id;
    sync();
}

// The annex is taken by value because its entry in annexek_ may move or vanish while the dialog or
// the service is awaited. The list is touched only after the service has succeeded, so a refused
// or failed delete leaves the card in place.
QCoro::Task<> LocationAnnexSection::deleteAnnex(LocationAnnex annex) {
    QPointer<LocationAnnexSection> self(this);
    const std::shared_ptr<LocationAnnexService> service = svc_;
    const QString nev = annex.nev.isEmpty() ? annexTipusCimke(annex.tipus) : annex.nev;

    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("annexDeleteConfirm"));
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Törlöd?")));
    auto *col = new QVBoxLayout(dialog);
    auto *title = new QLabel(kestrova::tr(QStringLiteral("Törlöd?")), dialog);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(KvoFonts::font(KvoFonts::body(), 16, 700));
    auto *text = new QLabel(
        nev + QStringLiteral(" — ") + kestrova::tr(QStringLiteral("kiegészítő helyszín törlése")),
        dialog);
    text->setObjectName(QStringLiteral("text"));
    text->setWordWrap(true);
    col->addWidget(title);
    col->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(kestrova::tr(QStringLiteral("Mégse")), dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setProperty(kvoButtonProperty, KvoButton::text);
    cancel->setAutoDefault(false);
    auto *confirm = new QPushButton(kestrova::tr(QStringLiteral("Törlés")), dialog);
    confirm->setObjectName(QStringLiteral("delete"));
    // With auto-default off on both buttons, a stray Enter does not confirm the deletion.
    confirm->setAutoDefault(false);
    kvoDangerButton(confirm);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    col->addLayout(buttons);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // The dialog is a child of the section and may have been destroyed with it during the wait.
    if (dialog) dialog->deleteLater();
    if (!self || code != QDialog::Accepted) co_return;

    std::exception_ptr error;
    try {
        co_await service->deleteOne(annex.id);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        showSnackBar(window(), errorText(error));
        std::rethrow_exception(error);
    }
    // Removed by id and not by position, since other entries may have come or gone during the
    // waits.
    annexek_.removeIf([&](const LocationAnnex &a) { return a.id == annex.id; });
    sync();
}
