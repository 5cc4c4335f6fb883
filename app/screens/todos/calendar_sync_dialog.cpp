/*
 * Builds a fixed-width window around a calendar feed and carries out its buttons. The feed is
 * known by token_ alone: the shown address, the copied address and the subscription link are
 * derived from it when needed, so replacing token_ and calling showAddress is enough to move the
 * whole window to a new feed. The one-time file takes another path, from the to-dos handed in at
 * construction, and needs no token. Failures are told in a snack bar on the window, and the export
 * and the renewal also pass their error on for reporting.
 */
#include "screens/todos/calendar_sync_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/url_launcher.h"
#include "l10n/i18n_runtime.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/offline/offline_util.h"
#include "services/todos/calendar_ics.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"

namespace {

constexpr KvoGlyph kEarthGlyph = KvoGlyph(0xF1E7);  // earth

// The size goes through text_size::apply on a copy of the label's own font, so family and weight
// stay as inherited. The heading then changes the weight on top of this.
QLabel *wrapped(const QString &text, qreal size, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    text_size::apply(f, size);
    l->setFont(f);
    return l;
}

// Each piece is translated by itself and the results are run together without a separator. A piece
// is therefore its own translation key and has to carry its own trailing space or slash, so
// changing where the text is split changes the keys.
QString joined(std::initializer_list<const char *> parts) {
    QString out;
    for (const char *p : parts) out += kestrova::tr(QString::fromUtf8(p));
    return out;
}

}  // namespace

CalendarSyncDialog::CalendarSyncDialog(QString token, CalendarFeedService service, QList<Todo> todos, QWidget *parent)
    : QDialog(parent), token_(std::move(token)), service_(service), todos_(std::move(todos)) {
    setObjectName(QStringLiteral("calendarSyncDialog"));
    const QString title = kestrova::tr(QStringLiteral("Naptár-szinkron (Apple + Google)"));
    setWindowTitle(title);
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 16);
    column->setSpacing(12);
    QLabel *head = wrapped(title, 17, this);
    QFont hf = head->font();
    hf.setWeight(QFont::Bold);
    head->setFont(hf);
    column->addWidget(head);
    column->addWidget(wrapped(joined({"Egyszer iratkozz fel, utána a naptárad magától frissül: a ",
                                      "dátumos feladatok és a forgatási fázisok (PREP/FORGATÁS/",
                                      "HOLD/WRAP) eseményként jelennek meg. Ami az appban változik, ",
                                      "az a naptárban is átvezet."}),
                              12.5, this));

    // The icon in the filled button's own ink.
    auto *subscribe = new QPushButton(KvoIcons::icon(KvoGlyph::calendar, QColor::fromRgba(Kvo::deepTeal), 18),
                                      kestrova::tr(QStringLiteral("Naptár-előfizetés egy kattintással")), this);
    subscribe->setObjectName(QStringLiteral("calendarSubscribe"));
    subscribe->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(subscribe, &QPushButton::clicked, this, &CalendarSyncDialog::subscribe);
    column->addWidget(subscribe);
    auto *web = new QPushButton(KvoIcons::icon(kEarthGlyph, KvoInk::text2(), 18),
                                kestrova::tr(QStringLiteral("Webes naptár — URL vágólapra + megnyitás")), this);
    web->setObjectName(QStringLiteral("calendarWeb"));
    web->setProperty(kvoButtonProperty, KvoButton::raised);
    connect(web, &QPushButton::clicked, this, &CalendarSyncDialog::copyAndOpenWebCalendar);
    column->addWidget(web);

    QLabel *hint = wrapped(QString(), 11, this);
    hint->setText(kestrova::tr(QStringLiteral("Google-nél a megnyíló oldalon illeszd be az URL-t (⌘V) és ")) +
                  kestrova::tr(QStringLiteral("kattints a „Naptár hozzáadása\" gombra. A Google pár óránként ")) +
                  kestrova::tr(QStringLiteral("frissít, az Apple gyakrabban.")));
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::muted().name(QColor::HexArgb)));
    column->addWidget(hint);

    auto *row = new QHBoxLayout;
    address_ = new QLabel(this);
    address_->setObjectName(QStringLiteral("calendarFeedAddress"));
    QFont af = address_->font();
    text_size::apply(af, 10.5);
    address_->setFont(af);
    // With no minimum width and an ignored size hint a long address cannot push the row wider than
    // the fixed window. The label takes what the two buttons leave.
    address_->setMinimumWidth(0);
    address_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(address_, 1);
    auto *copy = new QToolButton(this);
    copy->setObjectName(QStringLiteral("calendarCopy"));
    copy->setAutoRaise(true);
    copy->setToolTip(kestrova::tr(QStringLiteral("URL másolása")));
    copy->setIcon(KvoIcons::icon(KvoGlyph::copy, KvoInk::text2(), 18));
    connect(copy, &QToolButton::clicked, this, &CalendarSyncDialog::copyAddress);
    row->addWidget(copy);
    auto *renew = new QPushButton(kestrova::tr(QStringLiteral("Új cím")), this);
    renew->setObjectName(QStringLiteral("calendarRenew"));
    renew->setProperty(kvoButtonProperty, KvoButton::text);
    // The renewal is a coroutine, so it is started through launchBound under a name, with the
    // dialog as its owner. The error that renewAddress throws again ends up there.
    connect(renew, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("calendar feed renew"), [this] { return renewAddress(); });
    });
    row->addWidget(renew);
    column->addLayout(row);

    auto *actions = new QHBoxLayout;
    auto *file = new QPushButton(kestrova::tr(QStringLiteral("Egyszeri .ics fájl")), this);
    file->setObjectName(QStringLiteral("calendarFile"));
    file->setProperty(kvoButtonProperty, KvoButton::text);
    connect(file, &QPushButton::clicked, this, &CalendarSyncDialog::exportFile);
    actions->addWidget(file);
    actions->addStretch(1);
    auto *done = new QPushButton(kestrova::tr(QStringLiteral("Kész")), this);
    done->setObjectName(QStringLiteral("calendarDone"));
    done->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(done);
    column->addLayout(actions);
    // Comes last because it writes into address_, which has to exist by now.
    showAddress();
}

// The label gets a shortened address and the tooltip the full one. The text is cut at 460 - 190 =
// 270 pixels, measured in the label's font, which is why the font is set before the first call.
// The 190 covers the margins and the buttons beside it, so it has to grow if the row gets another
// control.
void CalendarSyncDialog::showAddress() {
    const QString url = CalendarFeedService::feedUrl(token_);
    address_->setToolTip(url);
    address_->setText(address_->fontMetrics().elidedText(url, Qt::ElideRight, kWidth - 190));
}

void CalendarSyncDialog::subscribe() {
    // The system's calendar takes the subscription; a failed launch says nothing.
    url_launcher::open(QUrl(CalendarFeedService::webcalUrl(token_)));
}

// The page opened here is the same for every feed and does not carry the address. The address has
// to be on the clipboard first, for the user to paste it there as the hint in the window says.
void CalendarSyncDialog::copyAndOpenWebCalendar() {
    QApplication::clipboard()->setText(CalendarFeedService::feedUrl(token_));
    url_launcher::open(QUrl(CalendarFeedService::addByUrlPage()));
}

void CalendarSyncDialog::copyAddress() {
    QApplication::clipboard()->setText(CalendarFeedService::feedUrl(token_));
    showSnackBar(window(), kestrova::tr(QStringLiteral("Feed-URL a vágólapon.")), 1000);
}

// Ends in one of three messages: the reason of a failure, a finished file, or no to-do that fits a
// calendar. The list is the one given to the constructor, so to-dos changed since the dialog was
// opened are not in the file.
void CalendarSyncDialog::exportFile() {
    std::optional<QString> path;
    try {
        // An empty result is no error: it means that there was nothing to export.
        path = CalendarIcs::exportAndOpen(todos_);
    } catch (...) {
        // The file could not be written: the snack bar says why, the reporter hears of it.
        showSnackBar(window(), errorText(std::current_exception()));
        ErrorReporter::instance().reportEscaped(std::current_exception(), QStringLiteral("calendar file"));
        return;
    }
    showSnackBar(window(), path ? kestrova::tr(QStringLiteral("Egyszeri .ics fájl kész — a Naptár importálja."))
                                : kestrova::tr(QStringLiteral("Nincs naptárba való (dátumos reccézés) feladat.")));
}

// Asks for a new token and switches the window to it. The dialog can be closed while the request
// runs, so it is reached through the guarded pointer until the check after the wait.
QCoro::Task<> CalendarSyncDialog::renewAddress() {
    QPointer<CalendarSyncDialog> self(this);
    // A copy in the coroutine's own frame, since the member would go away with the dialog during
    // the wait.
    CalendarFeedService service = service_;
    std::optional<QString> fresh;
    try {
        fresh = co_await service.renewToken();
    } catch (...) {
        // The user is told here if the window is still open, and the error goes on to the caller
        // in either case.
        if (self) showSnackBar(self->window(), kestrova::tr(QStringLiteral("A módosítás nem sikerült.")));
        throw;
    }
    // Without a new token the old one stays in use and the shown address does not change.
    if (!self || !fresh) co_return;
    token_ = *fresh;
    showAddress();
}
