/*
 * Fills a dialog from an asynchronous fee service and writes the edited table back. The
 * constructor builds the widgets and starts init, which reads the years, picks one and hands over
 * to loadYear; that splits the rows into the grid's rates and the two request fees, then buildGrid
 * makes a cell per class and purpose. Saving goes the other way: ment merges the cells into the
 * loaded rates, imports the whole year and loads it again. Two flags, loading_ and busy_, decide
 * when the buttons work, and a counter lets a newer load override an older one. Members are
 * touched after a wait only once the dialog is known to be alive.
 */
#include "screens/budget/public_domain_dialog.h"

#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "services/budget/public_domain_service.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"
#include "widgets/status_pages.h"

namespace {

// The order here is the column order of the grid, and the codes themselves are matched against the
// stored rates. A rate with another code gets no cell, but ment still writes it back.
const QStringList &purposes() {
    static const QStringList codes{QStringLiteral("F"), QStringLiteral("T"), QStringLiteral("P"),
                                   QStringLiteral("K"), QStringLiteral("E")};
    return codes;
}

// Joins class and purpose into one map key, so class 3 with purpose F gives "3-F". The same text
// after "pd-" is the cell's object name.
QString cellKey(int besorolas, const QString &cel) {
    return QString::number(besorolas) + QLatin1Char('-') + cel;
}

QLabel *small(const QString &text, qreal px, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    text_size::apply(f, px);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, KvoInk::muted());
    l->setPalette(p);
    l->setWordWrap(true);
    return l;
}

// The input hint only steers on-screen keyboards and does not stop other characters from being
// typed, which is why ment checks each text with readFee.
QLineEdit *feeInput(QWidget *parent, int width) {
    auto *e = new QLineEdit(parent);
    e->setFixedWidth(width);
    e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    e->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    return e;
}

}  // namespace

// Whitespace inside the number is dropped too, so "50 000" reads as 50000. Blank text, "12,5",
// "-5", "1." and ".5" all give nullopt; callers test for blank themselves when they need to tell
// it from a wrong entry.
std::optional<double> PublicDomainDialog::readFee(const QString &text) {
    QString t;
    for (const QChar c : text)
        if (!c.isSpace()) t.append(c);
    static const QRegularExpression number(QStringLiteral("^\\d+(\\.\\d+)?$"));
    if (!number.match(t).hasMatch()) return std::nullopt;
    return t.toDouble();
}

// The cast to an integer matters: formatting the double directly would turn 1300000 into
// "1.3e+06", which readFee refuses.
QString PublicDomainDialog::feeText(double fee) {
    return QString::number(qint64(std::round(fee)));
}

PublicDomainDialog::PublicDomainDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("publicDomainDialog"));
    setModal(true);
    // Without a backend instance svc_ stays null, and init shows an error instead of loading.
    if (backend::BackendClient::hasInstance())
        svc_ = std::make_shared<PublicDomainService>(backend::BackendClient::instance());
    setWindowTitle(kestrova::tr(QStringLiteral("Közterületi díjtábla (public domain)")));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 18, 20, 14);
    root->setSpacing(10);
    auto *title = new QLabel(kestrova::tr(QStringLiteral("Közterületi díjtábla (public domain)")), this);
    QFont tf = title->font();
    text_size::apply(tf, 17);
    tf.setBold(true);
    title->setFont(tf);
    root->addWidget(title);

    auto *yearRow = new QHBoxLayout;
    yearRow->addWidget(new QLabel(kestrova::tr(QStringLiteral("Év: ")), this));
    yearBox_ = new QComboBox(this);
    yearBox_->setObjectName(QStringLiteral("pdYear"));
    yearBox_->setMinimumWidth(90);
    // The signal comes from the user's choice only, not from the code that refills the list. The
    // year is taken from the item's data, so both fills must pass it along with the text.
    connect(yearBox_, &QComboBox::activated, this, [this](int index) {
        chooseYear(yearBox_->itemData(index).toInt());
    });
    yearRow->addWidget(yearBox_);
    yearRow->addStretch(1);
    newYear_ = new QPushButton(KvoIcons::icon(KvoGlyph::plus, KvoInk::muted(), 18),
                               kestrova::tr(QStringLiteral("Új év")), this);
    newYear_->setObjectName(QStringLiteral("pdNewYear"));
    newYear_->setProperty(kvoButtonProperty, KvoButton::outlined);
    connect(newYear_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("fee table"), [this] { return ujEv(); });
    });
    yearRow->addWidget(newYear_);
    root->addLayout(yearRow);

    root->addWidget(small(
        kestrova::tr(QStringLiteral(
            "Ft/m²/nap teljes díj. A töredéknapi díjat a rendszer felezéssel számolja. ")) +
            kestrova::tr(QStringLiteral(
                "Új évnél az előző év másolata jön — írd át a kiküldött táblázat szerint.")),
        11, this));

    auto *req = new QHBoxLayout;
    req->setSpacing(8);
    auto *reqTitle = new QLabel(QStringLiteral("Public domain request:"), this);
    QFont rf = reqTitle->font();
    rf.setWeight(QFont::DemiBold);
    reqTitle->setFont(rf);
    req->addWidget(reqTitle);
    req->addSpacing(6);
    req->addWidget(new QLabel(kestrova::tr(QStringLiteral("Normál")), this));
    normal_ = feeInput(this, 80);
    normal_->setObjectName(QStringLiteral("pdNormal"));
    req->addWidget(normal_);
    req->addWidget(new QLabel(QStringLiteral("Ft"), this));
    req->addSpacing(8);
    req->addWidget(new QLabel(kestrova::tr(QStringLiteral("Sürgős")), this));
    urgent_ = feeInput(this, 80);
    urgent_->setObjectName(QStringLiteral("pdUrgent"));
    req->addWidget(urgent_);
    req->addWidget(new QLabel(QStringLiteral("Ft"), this));
    req->addStretch(1);
    root->addLayout(req);

    // The pages are addressed by number elsewhere: 0 loading, 1 the grid, 2 the error. They must
    // be added in this order.
    gridPages_ = new QStackedWidget(this);
    status_pages::addLoadingPage(gridPages_, QString());
    auto *scroll = new QScrollArea(gridPages_);
    scroll->setObjectName(QStringLiteral("pdGridScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    gridHolder_ = new QWidget(scroll);
    auto *gh = new QVBoxLayout(gridHolder_);
    gh->setContentsMargins(0, 0, 0, 0);
    auto *gridWidget = new QWidget(gridHolder_);
    grid_ = new QGridLayout(gridWidget);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(4);
    gh->addWidget(gridWidget, 0, Qt::AlignLeft | Qt::AlignTop);
    gh->addStretch(1);
    scroll->setWidget(gridHolder_);
    gridPages_->addWidget(scroll);
    // A failed read: its text and a retry in place of the grid.
    auto *failed = new QWidget(gridPages_);
    auto *fl = new QVBoxLayout(failed);
    fl->addStretch(1);
    error_ = new QLabel(failed);
    error_->setObjectName(QStringLiteral("pdError"));
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignCenter);
    fl->addWidget(error_);
    auto *retry = new QPushButton(kestrova::tr(QStringLiteral("Újra")), failed);
    retry->setObjectName(QStringLiteral("pdRetry"));
    connect(retry, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("fee table"), [this]() -> QCoro::Task<> {
            // No selected year means that reading the year list failed, so the retry starts from
            // there; otherwise only the table of the selected year is read again.
            return year_ ? loadYear() : init();
        });
    });
    fl->addWidget(retry, 0, Qt::AlignCenter);
    fl->addStretch(1);
    gridPages_->addWidget(failed);
    root->addWidget(gridPages_, 1);

    root->addWidget(small(kestrova::tr(QStringLiteral(
                              "F=Forgatás · T=Technikai · P=Parkolás · K=Kiürítés · E=Elzárás")),
                          10.5, this));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(kestrova::tr(QStringLiteral("Bezárás")), this);
    close->setObjectName(QStringLiteral("pdClose"));
    close->setProperty(kvoButtonProperty, KvoButton::text);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    save_ = new QPushButton(kestrova::tr(QStringLiteral("Mentés")), this);
    save_->setObjectName(QStringLiteral("pdSave"));
    save_->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(save_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("fee table"), [this] { return ment(); });
    });
    buttons->addWidget(save_);
    root->addLayout(buttons);

    resize(560, 480);
    // Both calls come last because they use the page stack and the two buttons, and init runs on
    // this call's stack until its first wait.
    setLoading(true);
    launchBound(this, QStringLiteral("fee table"), [this] { return init(); });
}

PublicDomainDialog::~PublicDomainDialog() = default;

// Gives null for a class or purpose without a cell, so callers check the result before using it.
QLineEdit *PublicDomainDialog::input(int besorolas, const QString &cel) const {
    return inputs_.value(cellKey(besorolas, cel));
}

// The label keeps its last message after a later load succeeds, so the visible page decides
// whether there is an error to return.
QString PublicDomainDialog::errorText() const {
    return gridPages_->currentIndex() == 2 ? error_->text() : QString();
}

// Turning loading on shows the loading page, but turning it off leaves the page alone: the caller
// picks the grid or the error. The buttons need both flags clear, so code that changes busy_ calls
// this again to update them.
void PublicDomainDialog::setLoading(bool loading) {
    loading_ = loading;
    if (loading) gridPages_->setCurrentIndex(0);
    save_->setEnabled(!loading && !busy_);
    newYear_->setEnabled(!loading && !busy_);
}

void PublicDomainDialog::showError(const QString &text) {
    error_->setText(text);
    gridPages_->setCurrentIndex(2);
}

void PublicDomainDialog::markBad(QLineEdit *field, bool bad) {
    field->setProperty("kvoInvalid", bad);
    // The mask keeps the low 24 bits of the colour, so a value like 0xFF112233 becomes #112233. An
    // empty style sheet takes the red border away again.
    field->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 1.5px solid #%1; }")
                                   .arg(QString::number(Kvo::error & 0xFFFFFF, 16))
                             : QString());
}

// The year is set before the load starts because loadYear reads it from the member. Choosing again
// during a load is allowed; the earlier answer is then discarded.
void PublicDomainDialog::chooseYear(int year) {
    year_ = year;
    launchBound(this, QStringLiteral("fee table"), [this] { return loadYear(); });
}

QCoro::Task<> PublicDomainDialog::init() {
    QPointer<PublicDomainDialog> self(this);
    // The local shared pointer keeps the service alive through the wait even if the dialog is
    // destroyed meanwhile; the QPointer tells whether that happened.
    const std::shared_ptr<PublicDomainService> svc = svc_;
    // loading_ stays true from the constructor here, so both buttons remain off and ment and ujEv
    // return before they would use the null service.
    if (!svc) {
        showError(QStringLiteral("no backend client"));
        co_return;
    }
    setLoading(true);
    QList<int> years;
    try {
        years = co_await svc->years();
    } catch (...) {
        const QString text = reportText(std::current_exception());
        if (self) {
            loading_ = false;
            showError(text);
        }
        co_return;
    }
    if (!self) co_return;
    years_ = years;
    // The first year of the list is opened. With an empty list the current year is selected, so
    // that a table can be typed for it, while the year box shows no selection.
    year_ = years.isEmpty() ? QDate::currentDate().year() : years.first();
    {
        const QSignalBlocker block(yearBox_);
        yearBox_->clear();
        for (int y : years_) yearBox_->addItem(QString::number(y), y);
        yearBox_->setCurrentIndex(years_.isEmpty() ? -1 : 0);
    }
    co_await loadYear();
}

QCoro::Task<> PublicDomainDialog::loadYear() {
    if (!year_) co_return;
    QPointer<PublicDomainDialog> self(this);
    const std::shared_ptr<PublicDomainService> svc = svc_;
    const int year = *year_;
    // Each load takes its own number. If 2025 is chosen and then 2026, the loads get for example 4
    // and 5, and the answer to 4 is dropped even if it arrives last. The number also separates two
    // loads of the same year, which the year alone could not.
    const quint64 gen = ++loadGen_;
    setLoading(true);
    QList<PublicDomainRate> rows;
    std::optional<QString> failure;
    try {
        rows = co_await svc->fetchYear(year);
    } catch (...) {
        failure = reportText(std::current_exception());
    }
    // A load that is no longer for the selected year is dropped.
    if (!self || gen != loadGen_ || year_ != year) co_return;
    if (failure) {
        loading_ = false;
        showError(*failure);
        // Save stays off because rates_ and the cells still hold what was loaded before, not the
        // rows of the selected year.
        save_->setEnabled(false);
        newYear_->setEnabled(!busy_);
        co_return;
    }
    rates_.clear();
    for (const PublicDomainRate &r : rows) {
        // Classes above 0 belong to the grid. Class 0 carries the permit-request fees, N for
        // normal and U for urgent; its other rows are ignored.
        if (r.besorolas > 0) {
            rates_.append(r);
        } else if (r.besorolas == 0 && r.cel == QLatin1String("N")) {
            normal_->setText(feeText(r.dij));
        } else if (r.besorolas == 0 && r.cel == QLatin1String("U")) {
            urgent_->setText(feeText(r.dij));
        }
    }
    markBad(normal_, false);
    markBad(urgent_, false);
    buildGrid();
    setLoading(false);
    gridPages_->setCurrentIndex(1);
}

// Rebuilds the grid from rates_, with the headings in row 0 and the classes below in the order
// they first appear. Any text typed into the old cells is lost.
void PublicDomainDialog::buildGrid() {
    while (QLayoutItem *it = grid_->takeAt(0)) {
        delete it->widget();
        delete it;
    }
    // The loop above deleted the line edits, so the map must be emptied before anything looks up a
    // cell.
    inputs_.clear();
    auto *head = new QLabel(kestrova::tr(QStringLiteral("Besorolás")), grid_->parentWidget());
    QFont hf = head->font();
    hf.setWeight(QFont::Black);
    head->setFont(hf);
    grid_->addWidget(head, 0, 0);
    for (int c = 0; c < purposes().size(); ++c) {
        auto *h = new QLabel(purposes().at(c), grid_->parentWidget());
        h->setFont(hf);
        h->setAlignment(Qt::AlignCenter);
        grid_->addWidget(h, 0, c + 1);
    }
    QList<int> classes;
    QMap<int, QString> names;
    for (const PublicDomainRate &r : rates_)
        if (!classes.contains(r.besorolas)) {
            classes.append(r.besorolas);
            names.insert(r.besorolas, r.besorolasNev);
        }
    for (int row = 0; row < classes.size(); ++row) {
        const int b = classes.at(row);
        auto *name = new QLabel(grid_->parentWidget());
        QFont nf = name->font();
        text_size::apply(nf, 11.5);
        name->setFont(nf);
        name->setFixedWidth(150);
        const QString full = QString::number(b) + QStringLiteral(". ") + names.value(b);
        // The name is cut to the label's fixed 150 pixels; the tooltip carries the full text.
        name->setText(QFontMetrics(nf).elidedText(full, Qt::ElideRight, 150));
        name->setToolTip(full);
        grid_->addWidget(name, row + 1, 0);
        for (int c = 0; c < purposes().size(); ++c) {
            const QString cel = purposes().at(c);
            QLineEdit *e = feeInput(grid_->parentWidget(), 60);
            e->setObjectName(QStringLiteral("pd-") + cellKey(b, cel));
            for (const PublicDomainRate &r : rates_)
                if (r.besorolas == b && r.cel == cel) e->setText(feeText(r.dij));
            inputs_.insert(cellKey(b, cel), e);
            grid_->addWidget(e, row + 1, c + 1);
        }
    }
}

QCoro::Task<> PublicDomainDialog::ment() {
    if (!year_ || isBusy()) co_return;
    QPointer<PublicDomainDialog> self(this);
    const std::shared_ptr<PublicDomainService> svc = svc_;
    const int year = *year_;
    QList<PublicDomainRate> out;
    bool bad = false;
    // Every class shown, every purpose: a stored rate keeps its fee unless a new one is typed;
    // a fee typed where the class has no rate for that purpose becomes a new row of the class.
    QList<int> classes;
    QMap<int, QString> names;
    for (const PublicDomainRate &r : rates_)
        if (!classes.contains(r.besorolas)) {
            classes.append(r.besorolas);
            names.insert(r.besorolas, r.besorolasNev);
        }
    for (const PublicDomainRate &r : rates_) {
        QLineEdit *e = input(r.besorolas, r.cel);
        const QString text = e ? e->text() : QString();
        const std::optional<double> typed = readFee(text);
        const bool blank = text.trimmed().isEmpty();
        if (e) markBad(e, !blank && !typed);
        if (!blank && !typed) bad = true;
        PublicDomainRate n = r;
        // A blank cell does not delete a rate: the stored fee is written again. A rate without a
        // cell takes the same path, as its text counts as blank.
        n.dij = typed.value_or(r.dij);
        // The part-day fee is always derived anew from the full-day fee: 125 halves to 62.5 and is
        // stored as 63.
        n.toredekDij = std::round(n.dij / 2);
        out.append(n);
    }
    for (int b : classes)
        for (const QString &cel : purposes()) {
            bool stored = false;
            for (const PublicDomainRate &r : rates_) stored = stored || (r.besorolas == b && r.cel == cel);
            // Rates that already exist were handled by the loop above; adding them here would
            // write them twice.
            if (stored) continue;
            QLineEdit *e = input(b, cel);
            if (!e || e->text().trimmed().isEmpty()) continue;
            const std::optional<double> typed = readFee(e->text());
            markBad(e, !typed);
            if (!typed) {
                bad = true;
                continue;
            }
            out.append(PublicDomainRate{b, names.value(b), cel, *typed, std::round(*typed / 2)});
        }
    // Adds one permit-request row under class 0. A blank field takes the fallback, and the fee is
    // stored unhalved in both fee members, so a blank normal fee gives 50000 and 50000.
    const auto request = [&](QLineEdit *e, const QString &cel, double fallback) {
        const QString text = e->text();
        const std::optional<double> typed = readFee(text);
        const bool blank = text.trimmed().isEmpty();
        markBad(e, !blank && !typed);
        if (!blank && !typed) bad = true;
        const double fee = typed.value_or(fallback);
        out.append(PublicDomainRate{0, QStringLiteral("Public domain request"), cel, fee, fee});
    };
    request(normal_, QStringLiteral("N"), 50000);
    request(urgent_, QStringLiteral("U"), 130000);
    // A cell that does not read stops the save: nothing is written.
    if (bad) co_return;
    busy_ = true;
    // loading_ is false at this point, so the call only switches both buttons off for the duration
    // of the write.
    setLoading(loading_);
    try {
        co_await svc->importYear(year, out);
    } catch (...) {
        if (self) {
            busy_ = false;
            setLoading(loading_);
        }
        // Passed on to whoever launched the save; the cells keep what was typed, so the user can
        // try again.
        throw;
    }
    if (!self) co_return;
    // Must be cleared before loadYear, whose closing setLoading(false) would otherwise leave the
    // buttons off.
    busy_ = false;
    showSnackBar(this, QString::number(year) + QStringLiteral(" évi díjtábla mentve."));
    co_await loadYear();
}

QCoro::Task<> PublicDomainDialog::ujEv() {
    if (isBusy()) co_return;
    QPointer<PublicDomainDialog> self(this);
    const std::shared_ptr<PublicDomainService> svc = svc_;
    // Proposes the year after the first listed one, so a list starting with 2025 gives 2026; with
    // no list it is next year.
    const int proposal = (years_.isEmpty() ? QDate::currentDate().year() : years_.first()) + 1;
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("pdNewYearDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Új év díjtáblája")));
    auto *l = new QVBoxLayout(dialog);
    auto *t = new QLabel(kestrova::tr(QStringLiteral("Új év díjtáblája")), dialog);
    QFont tf = t->font();
    tf.setBold(true);
    t->setFont(tf);
    l->addWidget(t);
    l->addWidget(new QLabel(kestrova::tr(QStringLiteral("Év")), dialog));
    auto *field = new QLineEdit(QString::number(proposal), dialog);
    field->setObjectName(QStringLiteral("pdNewYearField"));
    field->setPlaceholderText(QStringLiteral("pl. 2027"));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    l->addWidget(field);
    addAnswerButtons(dialog, l, kestrova::tr(QStringLiteral("Létrehozás")),
                     QStringLiteral("pdNewYearCancel"), QStringLiteral("pdNewYearCreate"));
    QPointer<QLineEdit> guard(field);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // The dialog deletes itself on closing, so the field is read only if it still exists.
    // Cancelling, or text that is not a whole number, ends without a write.
    if (!self || code != QDialog::Accepted || !guard) co_return;
    bool ok = false;
    const int entered = guard->text().trimmed().toInt(&ok);
    if (!ok) co_return;
    busy_ = true;
    setLoading(loading_);
    // A copy, because rates_ can be replaced by another load while this coroutine waits.
    QList<PublicDomainRate> source = rates_;
    try {
        if (source.isEmpty()) {
            // With no rates on display the rows come from the first listed year, or from the
            // entered year itself when none is listed.
            const int from = years_.isEmpty() ? entered : years_.first();
            source = co_await svc->fetchYear(from);
        }
        co_await svc->importYear(entered, source);
        const QList<int> years = co_await svc->years();
        if (!self) co_return;
        busy_ = false;
        years_ = years;
        year_ = entered;
        {
            const QSignalBlocker block(yearBox_);
            yearBox_->clear();
            for (int y : years_) yearBox_->addItem(QString::number(y), y);
            // Selects the entry by its year, as the new one need not be first in the list; a year
            // that is not found leaves the box without a selection.
            yearBox_->setCurrentIndex(yearBox_->findData(entered));
        }
    } catch (...) {
        if (self) {
            busy_ = false;
            setLoading(loading_);
        }
        throw;
    }
    co_await loadYear();
}
