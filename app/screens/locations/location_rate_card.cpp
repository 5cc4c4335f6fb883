/*
 * Shows a location's day fees as a row of editable fields and writes each one back when Enter is
 * pressed. load() fetches the fee map and refresh() turns it into field texts. submit() parses one
 * field, stores the fee and runs load() again, so the field ends up showing what the service
 * returned. The service calls are awaited coroutines and the widget may be deleted meanwhile, so
 * members are touched after an await only once a QPointer check has passed.
 */
#include "screens/locations/location_rate_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QEvent>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

#include "core/decimal_input.h"
#include "l10n/i18n_runtime.h"
#include "screens/pool/pool_flow_layout.h"
#include "services/frame/run_reported.h"
#include "services/locations/location_service.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"

namespace {

struct Phase {
    const char *key;
    const char *label;
    QRgb light;
    QRgb dark;
};

// The keys must match those in phases(): the constructor creates the fields from this table, while
// refresh() looks them up by the names in phases() and uses the pointers without a null check.
constexpr Phase kPhases[] = {
    {"prep", "PREP FEE", 0xFFB98900, 0xFFE0B84D},
    {"shoot", "SHOOT FEE", 0xFFC62828, 0xFFFF8A80},
    {"hold", "HOLD FEE", 0xFF1A56C4, 0xFF7BA7C9},
    {"wrap", "WRAP FEE", 0xFFB96C00, 0xFFE09A50},
};

// Rethrows the stored exception to recover its type. A std::exception gives its what() text as
// UTF-8, anything else gives "?".
QString whatOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("?");
    }
}

}  // namespace

const QStringList &LocationRateCard::phases() {
    static const QStringList list{QStringLiteral("prep"), QStringLiteral("shoot"),
                                  QStringLiteral("hold"), QStringLiteral("wrap")};
    return list;
}

QString LocationRateCard::feeText(std::optional<double> fee) {
    if (!fee || *fee == 0 || !std::isfinite(*fee)) return QString();
    const qint64 whole = qint64(std::llround(*fee));
    QString digits = QString::number(std::llabs(whole));
    // Works from the right, so an inserted space does not shift the positions still to come:
    // "1234567" becomes "1234 567" at i = 4, then "1 234 567" at i = 1.
    for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, QChar(0x00A0));
    return whole < 0 ? QStringLiteral("-") + digits : digits;
}

LocationRateCard::LocationRateCard(qint64 locationId, std::shared_ptr<LocationService> service,
                                   QWidget *parent)
    : QWidget(parent), locationId_(locationId), svc_(std::move(service)) {
    setObjectName(QStringLiteral("rateCard"));
    const bool dark = KvoInk::isDark();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *wrap = new QWidget(this);
    auto *flow = new PoolFlowLayout(wrap, 12);
    for (const Phase &phase : kPhases) {
        const QString key = QString::fromLatin1(phase.key);
        auto *cell = new QWidget(wrap);
        cell->setFixedWidth(150);
        auto *row = new QHBoxLayout(cell);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto *label = new QLabel(QString::fromLatin1(phase.label), cell);
        label->setFixedWidth(62);
        label->setWordWrap(true);
        label->setFont(KvoFonts::font(KvoFonts::body(), 10.5, 700, 0.3));
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, QColor::fromRgba(dark ? phase.dark : phase.light));
        label->setPalette(pal);
        row->addWidget(label);
        auto *field = new QLineEdit(cell);
        field->setObjectName(QStringLiteral("fee_") + key);
        field->setFixedHeight(30);
        field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        field->setPlaceholderText(QStringLiteral("0"));
        field->setFont(KvoFonts::font(KvoFonts::body(), 13));
        // Keeps the right-aligned digits clear of the "Ft" label that lies on top of the field.
        field->setTextMargins(0, 0, 22, 0);
        auto *suffix = new QLabel(QStringLiteral("Ft"), field);
        suffix->setObjectName(QStringLiteral("feeSuffix"));
        suffix->setFont(KvoFonts::font(KvoFonts::body(), 12));
        QPalette sp = suffix->palette();
        sp.setColor(QPalette::WindowText, KvoInk::muted());
        suffix->setPalette(sp);
        // A click on the suffix goes through to the field and puts the cursor there.
        suffix->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The suffix is in no layout, so eventFilter() has to place it whenever the field changes
        // size.
        field->installEventFilter(this);
        connect(field, &QLineEdit::returnPressed, this, [this, key] {
            launchBound(this, QStringLiteral("rate card"), [this, key] { return submit(key); });
        });
        // textEdited fires for typing but not for setText(), so only the user's own edit clears
        // the error mark.
        connect(field, &QLineEdit::textEdited, field, [field] {
            if (field->property("invalid").toBool()) {
                field->setProperty("invalid", false);
                field->setStyleSheet(QString());
                field->setToolTip(QString());
            }
        });
        row->addWidget(field, 1);
        fields_.insert(key, field);
        // This is the key refresh() builds for an empty fee text, so a first load without a fee
        // for this phase leaves the field alone.
        fieldKeys_.insert(key, QStringLiteral("rc") + key);
        flow->addWidget(cell);
    }
    column->addWidget(wrap);
    auto *note = new QLabel(kestrova::tr(QStringLiteral(
                                "A budgetbe hozzáadáskor fázisonként kerül be: napok × díj (pl. 3 "
                                "prep × prep fee).")),
                            this);
    note->setWordWrap(true);
    note->setFont(KvoFonts::font(KvoFonts::body(), 11));
    QPalette np = note->palette();
    np.setColor(QPalette::WindowText, KvoInk::muted());
    note->setPalette(np);
    column->addWidget(note);
}

bool LocationRateCard::eventFilter(QObject *watched, QEvent *event) {
    // The suffix sits inside the right end of its field.
    if (event->type() == QEvent::Resize) {
        if (auto *field = qobject_cast<QLineEdit *>(watched)) {
            if (auto *suffix = field->findChild<QLabel *>(QStringLiteral("feeSuffix")))
                suffix->setGeometry(field->width() - 24, 0, 20, field->height());
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> LocationRateCard::load() {
    QPointer<LocationRateCard> self(this);
    // The local copy keeps the service alive until the call ends, even if the card is deleted
    // first.
    const std::shared_ptr<LocationService> service = svc_;
    QMap<QString, double> fees;
    try {
        fees = co_await service->fetchPhaseFees(locationId_);
    } catch (...) {
        co_return;  // the fields keep what they show
    }
    if (!self) co_return;
    phaseFees_ = fees;
    loaded_ = true;
    refresh();
    // Emitted last, so a listener already sees the new fees() and field texts.
    emit reloaded();
}

// Sets a field's text only when its key changes, for example from "rcprep" to "rcprep12 500".
// Unsaved typing in another field therefore survives the reload that follows a submit.
void LocationRateCard::refresh() {
    for (const QString &phase : phases()) {
        QLineEdit *field = fields_.value(phase);
        const std::optional<double> fee =
            phaseFees_.contains(phase) ? std::optional<double>(phaseFees_.value(phase)) : std::nullopt;
        const QString text = feeText(fee);
        const QString key = QStringLiteral("rc") + phase + text;
        if (fieldKeys_.value(phase) != key) {
            fieldKeys_.insert(phase, key);
            field->setText(text);
        }
    }
}

// The phase is taken by value because the coroutine still needs it after the caller's string may
// be gone.
QCoro::Task<> LocationRateCard::submit(QString phase) {
    QLineEdit *field = fields_.value(phase);
    if (!field) co_return;
    QPointer<LocationRateCard> self(this);
    const QString typed = field->text();
    QString compact = typed;
    compact.remove(QRegularExpression(QStringLiteral("\\s")));
    double fee = 0;
    // The stripped copy only decides whether the field is blank, which stores 0. The parser gets
    // the text as typed.
    if (!compact.isEmpty()) {
        const std::optional<double> read = parseDecimalInput(typed);
        if (!read) {
            field->setProperty("invalid", true);
            field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #D15B5B; }"));
            field->setToolTip(kestrova::tr(QStringLiteral("Nem szám")));
            co_return;
        }
        fee = *read;
    }
    const std::shared_ptr<LocationService> service = svc_;
    try {
        co_await service->setPhaseFee(locationId_, phase, fee);
    } catch (...) {
        const QString text = whatOf(std::current_exception());
        if (self) showSnackBar(window(), text);
        co_return;  // the field keeps its text
    }
    // By now the fee is stored; without the card only the reload is skipped.
    if (!self) co_return;
    // A fee typed as it is shown reads back the same: reset the field's key so it takes the
    // stored value's text even when that did not change.
    fieldKeys_.insert(phase, QString());
    // With 12500 already stored, typing "12500" would otherwise keep its ungrouped text, since the
    // key for "12 500" had not changed.
    co_await load();
}
