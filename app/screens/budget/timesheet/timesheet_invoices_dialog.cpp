/*
 * Drives a window-modal dialog that lists one member's invoices under a summary band and lets
 * permitted users add, change or delete them. Control starts in `ask`, which opens the dialog and
 * waits; the constructor builds the widgets, draws once and launches `load`. `load` fills
 * `invoices_` or `error_`, and `redraw` then rebuilds the band and the rows from those fields.
 * `uj`, `szerkeszt` and `torol` share one path: ask in a child dialog, write through the service,
 * set `changed_`, then call `load` again instead of patching the list locally. These are
 * coroutines that can outlive the dialog, so each holds a `QPointer` to it and tests that after
 * every wait before touching members.
 */
#include "screens/budget/timesheet/timesheet_invoices_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

#include "l10n/app_locale.h"
#include "l10n/i18n_runtime.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "screens/pool/pool_flow_layout.h"
#include "services/budget/budget_fmt.h"
#include "services/budget/crew/timesheet_invoice_service.h"
#include "services/frame/run_reported.h"
#include "services/session/team_context.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/date_pick_dialog.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

namespace {

QString trk(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// Sets both roles because a label paints with WindowText while text inputs paint with Text. The
// rest of the palette is kept.
void setColor(QWidget *w, const QColor &c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

// The default colour is an invalid `QColor`, which leaves the inherited palette in place, so such
// labels keep following the theme.
QLabel *label(const QString &text, QWidget *parent, qreal px, QFont::Weight weight = QFont::Normal,
              const QColor &color = {}) {
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    text_size::apply(f, px);
    f.setWeight(weight);
    l->setFont(f);
    if (color.isValid()) setColor(l, color);
    return l;
}

QColor withAlpha(QColor c, qreal a) {
    c.setAlphaF(a);
    return c;
}

// The two literals are read differently: the `QColor` constructor ignores any alpha and gives an
// opaque colour, while `fromRgba` takes the top byte 0xDE as alpha, 222 of 255, or about 87 %
// black.
QColor normalText() { return KvoInk::isDark() ? QColor(0xE9F2F1) : QColor::fromRgba(0xDE000000); }

// The status as a pill: its label in its colour on the colour at 14 %, bordered at 55 %.
QLabel *statusPill(const QString &allapot, QWidget *parent) {
    const QColor c = invoice_status::color(allapot, KvoInk::isDark());
    auto *pill = label(kestrova::tr(invoice_status::label(allapot)), parent, 11, QFont::DemiBold);
    pill->setObjectName(QStringLiteral("statusPill"));
    // The two faded colours need `HexArgb`: a plain `name()` drops the alpha, and both fill and
    // border would come out solid.
    pill->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3;"
                                       " border-radius: 9px; padding: 1px 8px; }")
                            .arg(c.name(), withAlpha(c, 0.14).name(QColor::HexArgb),
                                 withAlpha(c, 0.55).name(QColor::HexArgb)));
    return pill;
}

QIcon swatch(const QColor &c) {
    QPixmap pm(10, 10);
    pm.fill(c);
    return QIcon(pm);
}

// The `error` property records the state and the style sheet shows it. Clearing with an empty
// sheet hands the field back to the style it inherits, so no red border stays behind after a
// corrected entry.
void markError(QLineEdit *field, bool bad) {
    field->setProperty("error", bad);
    field->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 1.5px solid #D15B5B; }") : QString());
}

// The text in at most two lines of `width`, the second cut with an ellipsis.
QString twoLines(const QFontMetrics &fm, const QString &text, int width) {
    const QString flat = text.simplified();
    if (fm.horizontalAdvance(flat) <= width) return flat;
    const QStringList words = flat.split(QLatin1Char(' '));
    QString first;
    // Ends up as the index of the first word for the second line. The loop can't use up all words:
    // with the last one added, `next` equals `flat`, which is already known to be too wide.
    int used = 0;
    for (; used < words.size(); ++used) {
        const QString next = first.isEmpty() ? words[used] : first + QLatin1Char(' ') + words[used];
        if (fm.horizontalAdvance(next) > width) break;
        first = next;
    }
    // Even the first word is wider than the line, so there is no word boundary to break at and the
    // whole text is elided on one line.
    if (first.isEmpty()) return fm.elidedText(flat, Qt::ElideRight, width);
    const QString rest = words.mid(used).join(QLatin1Char(' '));
    return first + QLatin1Char('\n') + fm.elidedText(rest, Qt::ElideRight, width);
}

QString elided(const QLabel *l, const QString &text, int width) {
    return l->fontMetrics().elidedText(text, Qt::ElideRight, width);
}

}  // namespace

// `member`, `entitlement` and `canEdit` are fixed for the dialog's life; only the invoices are
// read again later.
TimesheetInvoicesDialog::TimesheetInvoicesDialog(TeamMember member, double entitlement,
                                                 bool canEdit, backend::BackendClient &client,
                                                 QWidget *parent)
    : QDialog(parent), member_(std::move(member)), entitlement_(entitlement), canEdit_(canEdit) {
    setObjectName(QStringLiteral("timesheetInvoices"));
    // The dialog deletes itself after closing, so callers must not keep a plain pointer to it
    // across a wait.
    setAttribute(Qt::WA_DeleteOnClose);
    // A window does not inherit its parent's locale: the amounts and dates follow the screen's
    // language, not the system's.
    if (parent) setLocale(parent->locale());
    // Ownership is read once here and not refreshed. Without a current team the user counts as a
    // non-owner, which limits both `mayChange` and the status choice in `urlap`.
    const std::optional<Team> team = currentTeam().value();
    owner_ = team && team->isOwner();
    service_ = std::make_shared<TimesheetInvoiceService>(client);
    setWindowTitle(trk("SZÁMLÁK"));

    auto *root = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = label(trk("SZÁMLÁK"), this, 18, QFont::Bold);
    title->setObjectName(QStringLiteral("invoicesTitle"));
    titles->addWidget(title);
    // Joins name and position with a dot only when both are present; with one of them empty the
    // other stands alone, without a stray separator.
    const QString who = member_.nev.isEmpty() ? member_.pozicio
                        : member_.pozicio.isEmpty()
                            ? member_.nev
                            : member_.nev + QStringLiteral(" · ") + member_.pozicio;
    auto *sub = label(who, this, 12, QFont::Normal, KvoInk::muted());
    sub->setObjectName(QStringLiteral("invoicesMember"));
    titles->addWidget(sub);
    top->addLayout(titles, 1);
    if (canEdit_) {
        auto *add = new QPushButton(KvoIcons::icon(KvoGlyph::plus, Qt::white, 18), trk("Új számla"), this);
        add->setObjectName(QStringLiteral("newInvoice"));
        add->setProperty(kvoButtonProperty, KvoButton::filled);
        connect(add, &QPushButton::clicked, this,
                [this] { launchBound(this, QStringLiteral("new invoice"), [this] { return uj(); }); });
        top->addWidget(add, 0, Qt::AlignTop);
    }
    root->addLayout(top);

    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("invoicesContent"));
    // A fixed size keeps the dialog from jumping when the stack switches between the loader, a
    // message and the list.
    content->setFixedSize(620, 420);
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 8, 0, 0);
    band_ = new QFrame(content);
    band_->setObjectName(QStringLiteral("osszesitoSav"));
    cl->addWidget(band_);
    // The order in which pages are added is a contract: `redraw` selects them by index, 0 loading,
    // 1 error, 2 empty, 3 list. Their object names matter too, because `view` returns the name of
    // the current page. A new page belongs at the end, or the indices in `redraw` must change with
    // it.
    pages_ = new QStackedWidget(content);
    auto *loadingPage = new QWidget(pages_);
    loadingPage->setObjectName(QStringLiteral("loading"));
    auto *ll = new QVBoxLayout(loadingPage);
    ll->addWidget(new KvoLoader(loadingPage, 82), 0, Qt::AlignCenter);
    pages_->addWidget(loadingPage);
    errorText_ = label(QString(), pages_, 13, QFont::Normal, QColor::fromRgba(Kvo::error));
    errorText_->setObjectName(QStringLiteral("error"));
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    pages_->addWidget(errorText_);
    auto *empty = label(trk("Még nincs beadott számla."), pages_, 13, QFont::Normal, KvoInk::muted());
    empty->setObjectName(QStringLiteral("empty"));
    empty->setAlignment(Qt::AlignCenter);
    pages_->addWidget(empty);
    auto *scroll = new QScrollArea(pages_);
    scroll->setObjectName(QStringLiteral("list"));
    // Lets `list_` take the viewport's width. With the horizontal scroll bar off, anything wider
    // than that would be cut.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    scroll->setWidget(list_);
    pages_->addWidget(scroll);
    cl->addWidget(pages_, 1);
    root->addWidget(content);

    auto *buttons = new QDialogButtonBox(this);
    auto *close = buttons->addButton(trk("Bezár"), QDialogButtonBox::AcceptRole);
    close->setObjectName(QStringLiteral("closeInvoices"));
    close->setProperty(kvoButtonProperty, KvoButton::text);
    // Closing through this button ends with `Accepted`, the code `ask` requires. Escape or the
    // window's close button ends with `Rejected`, and `ask` then returns false.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    root->addWidget(buttons);
    // Must come before the launch below: `loading_` starts as true, so this first draw shows the
    // loader page and a band computed from an empty invoice list.
    redraw();
    launchBound(this, QStringLiteral("invoices"), [this] { return load(); });
}

TimesheetInvoicesDialog::~TimesheetInvoicesDialog() = default;

QCoro::Task<bool> TimesheetInvoicesDialog::ask(QWidget *parent, TeamMember member,
                                               double entitlement, bool canEdit,
                                               backend::BackendClient &client) {
    auto *dialog = new TimesheetInvoicesDialog(std::move(member), entitlement, canEdit, client, parent);
    // Guards the read of `changed_` after the wait, since the dialog deletes itself on close. If
    // it is already gone, the result is false.
    QPointer<TimesheetInvoicesDialog> d(dialog);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    co_return code == QDialog::Accepted && d && d->changed_;
}

QString TimesheetInvoicesDialog::view() const {
    return pages_->currentWidget()->objectName();
}

// Computed afresh on each call from `invoices_` and `entitlement_`, so there is no cached total
// that could go stale after a reload.
InvoiceSummary TimesheetInvoicesDialog::summary() const {
    return osszesitSzamlak(invoices_, entitlement_);
}

QString TimesheetInvoicesDialog::datumCimke(const QString &datum) {
    // Only the first ten characters are parsed, so a day key with a time behind it works too:
    // "2027-04-12T08:00:00" is cut to "2027-04-12" and shown as "2027.04.12.". Text that doesn't
    // parse is returned whole, not cut.
    const QDate d = QDate::fromString(datum.left(10), Qt::ISODate);
    if (!d.isValid()) return datum;
    return d.toString(QStringLiteral("yyyy.MM.dd."));
}

QString TimesheetInvoicesDialog::amountText(double osszeg) {
    if (osszeg == 0) return {};
    // The bound is checked before the cast, because converting a double outside the range of
    // `qint64` is undefined. 450000.0 gives "450000"; 1234.5 fails the whole-number test and goes
    // to the line below, which gives "1234.5".
    if (osszeg == std::trunc(osszeg) && std::abs(osszeg) < 1e15) return QString::number(qint64(osszeg));
    return QString::number(osszeg, 'g', 15);
}

// The edit right comes first, so even the owner can change nothing when `canEdit_` is false. The
// status is normalised before the comparison, as `urlap` does with the stored value.
bool TimesheetInvoicesDialog::mayChange(const TimesheetInvoice &invoice) const {
    if (!canEdit_) return false;
    return owner_ || invoice_status::normal(invoice.allapot) == QLatin1String("beadva");
}

// Rebuilds everything shown from the current fields and may be called repeatedly. The tests run in
// order of precedence: loading hides an error, and an error hides the invoices. `loading_` is
// never set back to true, so a reload after a change leaves the old rows on screen until the new
// answer arrives.
void TimesheetInvoicesDialog::redraw() {
    osszesitoSav();
    // `takeAt` hands over ownership of the layout item but not of its widget, so both are deleted;
    // for the stretch at the end `widget()` is null, and deleting null does nothing. The widgets
    // go at once, so `redraw` must not run directly inside a row button's click handler, or it
    // would destroy the sender. The edit and delete paths first wait for a dialog.
    while (QLayoutItem *item = listLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (loading_) {
        pages_->setCurrentIndex(0);
        return;
    }
    if (error_) {
        errorText_->setText(trk("Hiba") + QStringLiteral(": ") + *error_);
        pages_->setCurrentIndex(1);
        return;
    }
    if (invoices_.isEmpty()) {
        pages_->setCurrentIndex(2);
        return;
    }
    bool first = true;
    for (const TimesheetInvoice &i : invoices_) {
        // Puts the divider before each row but the first, so three invoices get two lines and none
        // dangles at the end.
        if (!first) {
            auto *line = new QFrame(list_);
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background: %1;").arg(KvoInk::line().name()));
            listLayout_->addWidget(line);
        }
        first = false;
        listLayout_->addWidget(sor(i));
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading over the
    // page.
    listLayout_->addStretch(1);
    pages_->setCurrentIndex(3);
}

void TimesheetInvoicesDialog::osszesitoSav() {
    // A widget holds only one layout, so the old one must go before the new `PoolFlowLayout` is
    // installed. Deleting a layout leaves its widgets alive, hence the separate loop.
    delete band_->layout();
    // Direct children only: deleting each one also deletes its labels. A recursive search would
    // list those labels as well and delete them a second time.
    for (QWidget *c : band_->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) delete c;
    // The selector names the object because `QLabel` is itself a `QFrame`; a plain `QFrame` rule
    // would draw the border around every label in the band.
    band_->setStyleSheet(QStringLiteral("QFrame#osszesitoSav { border: 1px solid %1; border-radius: 10px; }")
                             .arg(KvoInk::line().name()));
    auto *flow = new PoolFlowLayout(band_, 18);
    flow->setContentsMargins(14, 10, 14, 10);
    const BudgetFmt fmt(locale());
    const InvoiceSummary s = summary();
    const bool dark = KvoInk::isDark();
    // Captures by reference, which is fine only because the lambda is called within this function
    // and never stored.
    const auto item = [&](const QString &name, const char *head, double amount, const QColor &color,
                          qreal size) {
        auto *w = new QWidget(band_);
        w->setObjectName(name);
        auto *l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(1);
        auto *h = label(trk(head), w, 10, QFont::Bold, KvoInk::muted());
        h->setObjectName(QStringLiteral("head"));
        l->addWidget(h);
        auto *v = label(fmt.huf(amount), w, size, QFont::Bold, color);
        v->setObjectName(QStringLiteral("amount"));
        l->addWidget(v);
        flow->addWidget(w);
    };
    item(QStringLiteral("jarandosag"), "JÁRANDÓSÁG", s.jarandosag, KvoInk::text2(), 14);
    item(QStringLiteral("beadva"), "BEADVA", s.beadva, invoice_status::color("beadva", dark), 14);
    item(QStringLiteral("jovahagyva"), "JÓVÁHAGYVA", s.jovahagyva,
         invoice_status::color("jovahagyva", dark), 14);
    item(QStringLiteral("kifizetve"), "KIFIZETVE", s.kifizetve, invoice_status::color("kifizetve", dark), 14);
    // The rejected total appears only when there is one; the other entries are shown even at zero.
    if (s.elutasitva > 0)
        item(QStringLiteral("elutasitva"), "ELUTASÍTVA", s.elutasitva,
             invoice_status::color("elutasitva", dark), 14);
    // The sign picks the heading and the amount is shown without it: 50000 appears under "HÁTRA",
    // -50000 as 50000 under "TÚLSZÁMLÁZVA". A negative rest is tested before `kesz()`, so it takes
    // the rejected colour whatever `kesz()` says.
    const double hatra = s.hatra();
    const QColor last = hatra < 0 ? invoice_status::color("elutasitva", dark)
                        : s.kesz() ? QColor(0x1FA84F)
                                   : normalText();
    item(QStringLiteral("hatra"), hatra >= 0 ? "HÁTRA" : "TÚLSZÁMLÁZVA", std::abs(hatra), last, 18);
}

// Each row is its own layout, so the columns line up only through the fixed widths of date,
// amount, number and note. Changing one width shifts the columns after it and has to fit the 620
// pixels of the content.
QWidget *TimesheetInvoicesDialog::sor(const TimesheetInvoice &invoice) {
    const BudgetFmt fmt(locale());
    const QColor c = invoice_status::color(invoice.allapot, KvoInk::isDark());
    auto *row = new QWidget(list_);
    row->setObjectName(QStringLiteral("invoiceRow"));
    row->setMinimumHeight(44);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 6, 0, 6);
    l->setSpacing(7);
    auto *bar = new QFrame(row);
    bar->setFixedWidth(4);
    bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(c.name()));
    l->addWidget(bar);
    auto *date = label(datumCimke(invoice.datum), row, 12);
    date->setObjectName(QStringLiteral("date"));
    date->setFixedWidth(76);
    l->addWidget(date);
    auto *amount = label(fmt.huf(invoice.osszeg), row, 13, QFont::Bold);
    amount->setObjectName(QStringLiteral("amount"));
    amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    amount->setFixedWidth(92);
    l->addWidget(amount);
    auto *number = label(QString(), row, 12, QFont::Normal, KvoInk::text2());
    number->setObjectName(QStringLiteral("number"));
    number->setFixedWidth(88);
    // The label is created empty first because eliding needs the metrics of the font it was given.
    // The tooltip keeps the full number; a missing one shows a dash and no tooltip.
    number->setText(elided(number, invoice.szamlaszam.value_or(QStringLiteral("—")), 88));
    number->setToolTip(invoice.szamlaszam.value_or(QString()));
    l->addWidget(number);
    QLabel *pill = statusPill(invoice.allapot, row);
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    l->addWidget(pill, 0, Qt::AlignVCenter);
    auto *note = label(QString(), row, 11, QFont::Normal, KvoInk::muted());
    note->setObjectName(QStringLiteral("note"));
    // Without the edit right there are no buttons in the row, so the note gets the 60 pixels they
    // would need.
    const int noteWidth = canEdit_ ? 130 : 190;
    note->setFixedWidth(noteWidth);
    note->setText(twoLines(note->fontMetrics(), invoice.megjegyzes.value_or(QString()), noteWidth));
    note->setToolTip(invoice.megjegyzes.value_or(QString()));
    l->addWidget(note);
    l->addStretch(1);
    if (canEdit_) {
        auto *edit = new QToolButton(row);
        edit->setObjectName(QStringLiteral("editInvoice"));
        edit->setAutoRaise(true);
        edit->setIcon(KvoIcons::icon(KvoGlyph::pencil, KvoInk::text2(), 18));
        edit->setToolTip(trk("Szerkesztés"));
        auto *del = new QToolButton(row);
        del->setObjectName(QStringLiteral("deleteInvoice"));
        del->setAutoRaise(true);
        del->setIcon(KvoIcons::icon(KvoGlyph::bin, QColor(0xC62828), 18));
        del->setToolTip(trk("Törlés"));
        // Others than the owner keep hands off invoices that are no longer submitted.
        const bool may = mayChange(invoice);
        edit->setEnabled(may);
        del->setEnabled(may);
        // Hidden widgets take no room in the layout, so a row the user may not change has no gap
        // for its buttons.
        edit->setVisible(may);
        del->setVisible(may);
        // Both handlers capture the invoice by value: `load` replaces `invoices_`, so a reference
        // to the list element would dangle by the time of a later click.
        connect(edit, &QToolButton::clicked, this, [this, invoice] {
            launchBound(this, QStringLiteral("edit invoice"), [this, invoice] { return szerkeszt(invoice); });
        });
        connect(del, &QToolButton::clicked, this, [this, invoice] {
            launchBound(this, QStringLiteral("delete invoice"), [this, invoice] { return torol(invoice); });
        });
        l->addWidget(edit);
        l->addWidget(del);
    }
    return row;
}

// Reads the invoices of all members and keeps those of this one; an id missing from the map yields
// an empty list and thus the empty page. On failure `invoices_` is left as it was, so the band
// still sums the last known invoices while the error page is shown. A later success clears the
// error.
QCoro::Task<> TimesheetInvoicesDialog::load() {
    QPointer<TimesheetInvoicesDialog> self(this);
    // Local copies of the service pointer and the id keep the request independent of the dialog,
    // which may be destroyed while the answer is on its way.
    std::shared_ptr<TimesheetInvoiceService> service = service_;
    const qint64 id = member_.id;
    try {
        QCoro::Task<InvoiceMap> read = service->fetchAll();
        const InvoiceMap all = co_await std::move(read);
        if (!self) co_return;
        invoices_ = all.value(id);
        error_.reset();
    } catch (...) {
        if (!self) co_return;
        error_ = reportText(std::current_exception());
    }
    loading_ = false;
    redraw();
}

// Reports a failed write in passing, without touching `error_`, so the list stays visible. `load`
// uses the error page instead, because there it has no fresh list to show.
void TimesheetInvoicesDialog::hibaJelzes(std::exception_ptr error) {
    showSnackBar(window(), trk("Hiba") + QStringLiteral(": ") + reportText(error));
}

QCoro::Task<> TimesheetInvoicesDialog::uj() {
    QPointer<TimesheetInvoicesDialog> self(this);
    QCoro::Task<std::optional<SzamlaAdat>> ask = urlap(std::nullopt);
    const std::optional<SzamlaAdat> data = co_await std::move(ask);
    // Leaves without writing when the form was dismissed or the dialog is gone. `self` must be
    // tested before `service_` and `member_` are read below.
    if (!self || !data) co_return;
    std::shared_ptr<TimesheetInvoiceService> service = service_;
    try {
        QCoro::Task<TimesheetInvoice> write = service->create(member_.id, data->datum, data->osszeg,
                                                              data->szamlaszam, data->allapot,
                                                              data->megjegyzes);
        co_await std::move(write);
    } catch (...) {
        // If the dialog vanished during the write there is no window to show the message in, so
        // the error is dropped.
        if (self) self->hibaJelzes(std::current_exception());
        co_return;
    }
    if (!self) co_return;
    // Set only after the write succeeded and before the reload, so `ask` still reports the change
    // when the reload itself fails.
    changed_ = true;
    QCoro::Task<> reload = load();
    co_await std::move(reload);
}

// Takes the invoice by value because the coroutine uses its id after the form has closed, when the
// list it came from may have been replaced.
QCoro::Task<> TimesheetInvoicesDialog::szerkeszt(TimesheetInvoice invoice) {
    QPointer<TimesheetInvoicesDialog> self(this);
    QCoro::Task<std::optional<SzamlaAdat>> ask = urlap(invoice);
    const std::optional<SzamlaAdat> data = co_await std::move(ask);
    if (!self || !data) co_return;
    std::shared_ptr<TimesheetInvoiceService> service = service_;
    try {
        QCoro::Task<> write = service->update(invoice.id, data->datum, data->osszeg, data->szamlaszam,
                                              data->allapot, data->megjegyzes);
        co_await std::move(write);
    } catch (...) {
        if (self) self->hibaJelzes(std::current_exception());
        co_return;
    }
    if (!self) co_return;
    changed_ = true;
    QCoro::Task<> reload = load();
    co_await std::move(reload);
}

QCoro::Task<> TimesheetInvoicesDialog::torol(TimesheetInvoice invoice) {
    QPointer<TimesheetInvoicesDialog> self(this);
    auto *ask = new QDialog(this);
    ask->setObjectName(QStringLiteral("deleteInvoiceQuestion"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(trk("Számla törlése"));
    auto *l = new QVBoxLayout(ask);
    l->addWidget(label(trk("Számla törlése"), ask, 16, QFont::Bold));
    // Rounds the amount for the question only; the deletion goes by id. For example: "2027.04.12.
    // · 450000 HUF · KVO-2026/12".
    QString text = datumCimke(invoice.datum) + QStringLiteral(" · ") +
                   QString::number(qint64(std::round(invoice.osszeg))) + QStringLiteral(" HUF");
    if (invoice.szamlaszam) text += QStringLiteral(" · ") + *invoice.szamlaszam;
    auto *body = label(text, ask, 13);
    body->setObjectName(QStringLiteral("deleteText"));
    l->addWidget(body);
    const AnswerButtons answers =
        addAnswerButtons(ask, l, trk("Törlés"), QStringLiteral("deleteCancel"), QStringLiteral("deleteYes"));
    answers.accept->setStyleSheet(QStringLiteral("QPushButton { background: #C62828; color: white; "
                                                 "border: none; border-radius: 6px; padding: 6px 14px; }"));
    // `confirm_` is a `QPointer`, so it turns null by itself once the question is destroyed, and
    // `confirmation()` then returns none.
    confirm_ = ask;
    ask->open();
    const int code = co_await DialogFinished(ask);
    // `ask` is not used past this point, since it deletes itself on close. Any code but `Accepted`
    // leaves the invoice alone.
    if (!self || code != QDialog::Accepted) co_return;
    std::shared_ptr<TimesheetInvoiceService> service = service_;
    try {
        QCoro::Task<> write = service->remove(invoice.id);
        co_await std::move(write);
    } catch (...) {
        if (self) self->hibaJelzes(std::current_exception());
        co_return;
    }
    if (!self) co_return;
    changed_ = true;
    QCoro::Task<> reload = load();
    co_await std::move(reload);
}

QCoro::Task<std::optional<SzamlaAdat>> TimesheetInvoicesDialog::urlap(std::optional<TimesheetInvoice> invoice) {
    QPointer<TimesheetInvoicesDialog> self(this);
    // Shared between this coroutine and the save handler. The handler copies the field values in
    // before it accepts, so the result can be read after the wait even though the form and its
    // widgets may be gone by then.
    auto state = std::make_shared<SzamlaAdat>();
    QDate date = invoice ? QDate::fromString(invoice->datum.left(10), Qt::ISODate) : QDate();
    // A new invoice, or a stored date that doesn't parse, starts with today.
    if (!date.isValid()) date = QDate::currentDate();
    // Shared as well: the date picker writes the day and the save handler reads it, so the
    // button's text is never parsed back.
    auto day = std::make_shared<QDate>(date);
    // A member keeps the stored status (a new invoice is submitted); only the owner chooses.
    state->allapot = invoice ? invoice_status::normal(invoice->allapot) : QStringLiteral("beadva");

    auto *form = new QDialog(this);
    form->setObjectName(QStringLiteral("invoiceForm"));
    form->setLocale(locale());
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setFixedWidth(360);
    const QString title = invoice ? trk("Számla szerkesztése") : trk("Új számla");
    form->setWindowTitle(title);
    auto *l = new QVBoxLayout(form);
    l->addWidget(label(title, form, 16, QFont::Bold));
    auto *dateButton = new QPushButton(KvoIcons::icon(KvoGlyph::calendar, KvoInk::text2(), 18),
                                       datumCimke(day->toString(Qt::ISODate)), form);
    dateButton->setObjectName(QStringLiteral("invoiceDate"));
    dateButton->setProperty(kvoButtonProperty, KvoButton::outlined);
    l->addWidget(dateButton);
    l->addWidget(label(trk("Összeg") + QStringLiteral(" (HUF)"), form, 12));
    auto *amount = new QLineEdit(invoice ? amountText(invoice->osszeg) : QString(), form);
    amount->setObjectName(QStringLiteral("invoiceAmount"));
    amount->setPlaceholderText(QStringLiteral("pl. 450000"));
    amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    l->addWidget(amount);
    l->addWidget(label(trk("Számlaszám"), form, 12));
    auto *number = new QLineEdit(invoice ? invoice->szamlaszam.value_or(QString()) : QString(), form);
    number->setObjectName(QStringLiteral("invoiceNumber"));
    number->setPlaceholderText(QStringLiteral("pl. KVO-2026/12"));
    l->addWidget(number);
    l->addWidget(label(trk("Állapot"), form, 12));
    // Stays null for anybody but the owner; the save handler takes that as the sign to keep the
    // status set above.
    QComboBox *status = nullptr;
    if (owner_) {
        status = new QComboBox(form);
        status->setObjectName(QStringLiteral("invoiceStatus"));
        for (const QString &s : invoice_status::all())
            status->addItem(swatch(invoice_status::color(s, KvoInk::isDark())),
                            kestrova::tr(invoice_status::label(s)), s);
        // `indexOf` gives -1 for a status not in the list. The lower bound turns that into the
        // first entry, as -1 would leave the box without a selection.
        status->setCurrentIndex(std::max(0, int(invoice_status::all().indexOf(state->allapot))));
        l->addWidget(status);
    } else {
        auto *pill = statusPill(state->allapot, form);
        l->addWidget(pill, 0, Qt::AlignLeft);
    }
    l->addWidget(label(trk("Megjegyzés"), form, 12));
    auto *note = new QPlainTextEdit(invoice ? invoice->megjegyzes.value_or(QString()) : QString(), form);
    note->setObjectName(QStringLiteral("invoiceNote"));
    // Room for two lines of text plus 14 pixels for frame and margins: with a line spacing of 16
    // that makes 46.
    note->setFixedHeight(note->fontMetrics().lineSpacing() * 2 + 14);
    l->addWidget(note);
    const AnswerButtons answers =
        addAnswerButtons(form, l, trk("Mentés"), QStringLiteral("invoiceCancel"), QStringLiteral("invoiceSave"));
    // Saving closes the form only when the amount reads as a number (or is empty: 0).
    QObject::disconnect(answers.box, &QDialogButtonBox::accepted, form, &QDialog::accept);
    QObject::connect(answers.box, &QDialogButtonBox::accepted, form, [form, amount, number, note, status, state, day] {
        // A bad amount stops here with `state` untouched and the form open, so the other entries
        // are not lost and the user can correct the field and save again.
        if (!szamOk(amount->text())) {
            markError(amount, true);
            return;
        }
        markError(amount, false);
        state->datum = day->toString(Qt::ISODate);
        state->osszeg = evalSzam(amount->text()).value_or(0);
        state->szamlaszam = number->text().trimmed();
        state->megjegyzes = note->toPlainText().trimmed();
        if (status) {
            // Reads the status key stored as item data, not the translated text shown. With
            // nothing selected the data is empty, and the status falls back to submitted.
            const QString chosen = status->currentData().toString();
            state->allapot = chosen.isEmpty() ? QStringLiteral("beadva") : chosen;
        }
        form->accept();
    });
    QObject::connect(dateButton, &QPushButton::clicked, form, [form, dateButton, day] {
        // The form can close while the picker is still open, so the button is held weakly and
        // tested before its text is set.
        QPointer<QPushButton> button(dateButton);
        launchBound(form, QStringLiteral("invoice date"), [form, button, day]() -> QCoro::Task<> {
            QCoro::Task<std::optional<QDate>> pick =
                pickDate(form, QStringLiteral("invoiceDatePicker"), *day, QDate(2015, 1, 1), QDate(2100, 1, 1));
            const std::optional<QDate> picked = co_await std::move(pick);
            // Dismissing the picker keeps the previous day. Day and button text are set together,
            // so what is shown matches what is saved.
            if (!picked || !button) co_return;
            *day = *picked;
            button->setText(datumCimke(picked->toString(Qt::ISODate)));
        });
    });
    form_ = form;
    form->open();
    amount->setFocus();
    const int code = co_await DialogFinished(form);
    if (!self || code != QDialog::Accepted) co_return std::nullopt;
    co_return *state;
}
