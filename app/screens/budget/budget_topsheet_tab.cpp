/*
 * Shows a budget summary built from stored figures and lets its extra lines be edited in place. A
 * load reads the figures one after another into locals, copies them into the tab together, and
 * then draws a fresh widget tree in place of the old one. Each extra line saves itself and then
 * asks the tab for a quiet reload. A running generation number makes an overtaken read drop its
 * result, and code that resumes after a wait checks that its widget still exists before touching
 * it.
 */
#include "screens/budget/budget_topsheet_tab.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

#include "core/ui_prefs.h"
#include "models/budget_item.h"
#include "models/security_line.h"
#include "models/security_params.h"
#include "models/team_member.h"
#include "platform/backend/backend_client.h"
#include "screens/locations/picker_texts.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_extra_service.h"
#include "services/budget/budget_flags_service.h"
#include "services/budget/budget_fmt.h"
#include "services/budget/budget_service.h"
#include "services/budget/topsheet_totals.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/offline_util.h"
#include "services/session/project_context.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/status_pages.h"

using PickerTexts::pick;

namespace {

// The widest the list grows: amounts stay near their labels on a wide window.
constexpr int kMaxContentWidth = 860;
// Shared by the module lines and the sheet lines, so the second figures stand in one column and
// the HUF amounts end at the same edge.
constexpr int kCurrencyColumn = 110;

// The colour goes into the label's palette once, at creation. A label therefore does not follow a
// later theme change by itself, and render() has to build new ones.
QLabel *textLabel(const QString &text, qreal sizePx, const QColor &color, int weight,
                  QWidget *parent) {
    auto *label = new QLabel(text, parent);
    QFont f = label->font();
    text_size::apply(f, sizePx);
    f.setWeight(QFont::Weight(weight));
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// Reads the theme at each call, so a redraw after a theme switch gets the other token set.
QColor mainInk() {
    return QColor::fromRgba(KvoInk::isDark() ? kvoDarkTokens.text : kvoLightTokens.text);
}

// A label that cuts its text with an ellipsis to the width it is given.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Keeps the uncut text apart from what the label displays, so a label that grows again can
    // show more of it. The tooltip carries the whole text even while it is cut.
    void setFullText(const QString &text) {
        full_ = text;
        setToolTip(text);
        updateText();
    }
    // A plain label asks for the width of its text, which would stop the layout from narrowing it.
    // Reporting 20 pixels lets it shrink far enough for the ellipsis to be needed.
    QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }

protected:
    // The cut depends on the width, so it is worked out again from the full text after each
    // resize.
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        updateText();
    }

private:
    void updateText() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, width())); }
    QString full_;
};

}  // namespace

// ---- One extra line

ExtraRow::ExtraRow(BudgetExtra extra, BudgetExtraService &service, std::function<void()> onReload,
                   QWidget *parent)
    : QWidget(parent), extra_(std::move(extra)), service_(service), onReload_(std::move(onReload)) {
    // The object name carries the line's id, so one line's editor can be found among the others.
    setObjectName(QStringLiteral("extraRow_%1").arg(extra_.id));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    nev_ = new QLineEdit(extra_.megnevezes, this);
    nev_->setObjectName(QStringLiteral("extraNev"));
    row->addWidget(nev_, 3);

    auto *amount = new QWidget(this);
    auto *al = new QHBoxLayout(amount);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(6);
    osszeg_ = new QLineEdit(amountText(extra_.osszeg), amount);
    osszeg_->setObjectName(QStringLiteral("extraOsszeg"));
    osszeg_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    osszeg_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    al->addWidget(osszeg_, 1);
    suffix_ = textLabel(QStringLiteral("HUF"), 13, KvoInk::muted(), 400, amount);
    al->addWidget(suffix_);
    row->addWidget(amount, 2);

    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("extraDelete"));
    close_->setAutoRaise(true);
    close_->setIconSize(QSize(18, 18));
    close_->setIcon(KvoIcons::icon(KvoGlyph::close, KvoInk::faint(), 18));
    close_->setCursor(Qt::PointingHandCursor);
    row->addWidget(close_);

    // Read back from the fields, not from extra_, so save() and keepTyping() compare like with
    // like: the text as a field holds it against the text it started with.
    savedNev_ = nev_->text();
    savedOsszeg_ = osszeg_->text();
    retext();

    for (QLineEdit *field : {nev_, osszeg_}) {
        // Enter gives up the focus, so the line ends editing just as it does when the user leaves
        // the field. One Enter can thus report editingFinished more than once, which save()
        // absorbs by its comparison with the saved texts.
        connect(field, &QLineEdit::returnPressed, field, [field] { field->clearFocus(); });
        connect(field, &QLineEdit::editingFinished, this,
                [this] { launchBound(this, QStringLiteral("top sheet extra line"), [this] {
                    return save();
                }); });
    }
    // textEdited comes from the user's typing and not from setText(), so the error look follows
    // each keystroke, while code that fills the field has to call showAmountState() itself.
    connect(osszeg_, &QLineEdit::textEdited, this, [this] { showAmountState(); });
    connect(close_, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("top sheet extra line"), [this] { return remove(); });
    });
}

void ExtraRow::retext() {
    const bool hu = PickerTexts::hungarianAt(this);
    close_->setToolTip(pick(hu, "Törlés", "Delete"));
    nev_->setPlaceholderText(pick(hu, "Megnevezés", "Name"));
}

// Zero gives an empty field, so the user need not delete a 0 first. Whole amounts below 9e15 go
// through an integer, which a double still holds exactly at that size: 1500.0 becomes "1500".
// Others are written with up to 15 significant digits: 1500.5 stays "1500.5", while 1e16 becomes
// "1e+16".
QString ExtraRow::amountText(double osszeg) {
    if (osszeg == 0) return QString();
    if (osszeg == std::trunc(osszeg) && std::abs(osszeg) < 9e15)
        return QString::number(qint64(osszeg));
    return QString::number(osszeg, 'g', 15);
}

// Judges the text now in the field, not the saved one. An empty style sheet takes the red border
// away again once the amount evaluates.
void ExtraRow::showAmountState() {
    const bool bad = !szamOk(osszeg_->text());
    osszeg_->setProperty("kvoInvalid", bad);
    // The mask drops the alpha byte, because the style sheet colour is written as plain RGB
    // digits.
    osszeg_->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 1px solid #%1; }")
                                     .arg(QString::number(Kvo::error & 0xFFFFFF, 16))
                               : QString());
}

// Writes the line if either text differs from the last saved one. The id and the service are taken
// before the wait, because the row can be replaced by a redraw while the write runs and its
// members must not be read then.
QCoro::Task<> ExtraRow::save() {
    QPointer<ExtraRow> self(this);
    const QString nev = nev_->text().trimmed();
    const QString text = osszeg_->text();
    if (nev == savedNev_.trimmed() && text == savedOsszeg_) co_return;  // nothing changed
    const qint64 id = extra_.id;
    BudgetExtraService &service = service_;
    if (!szamOk(text)) {
        // An amount that does not evaluate is not written; the name still is, and the field
        // keeps what was typed until it is put right.
        showAmountState();
        if (nev == savedNev_.trimmed()) co_return;
        // No amount is passed along here, and savedOsszeg_ keeps its old value. The next save()
        // therefore still sees the amount as changed and tries it again once it evaluates.
        co_await service.updateRow(id, nev, std::nullopt);
        if (self) self->savedNev_ = nev;
        co_return;
    }
    // Recorded before the wait, so a second editingFinished arriving while the write runs finds
    // nothing changed and does not write again.
    savedNev_ = nev;
    savedOsszeg_ = text;
    co_await service.updateRow(id, nev, parseNum(text));
    // The row may have gone during the write. Its callback is a member, so it must not be reached
    // for without this check.
    if (!self) co_return;
    if (onReload_) onReload_();
}

// A field counts as unsaved when its text differs from the text last saved. If "1200" was saved
// and "1200+3" is typed, the typed text moves over. If "1200+300" was just saved, text and saved
// text agree, so the new editor keeps the amount it was loaded with.
void ExtraRow::keepTyping(ExtraRow &old) {
    const auto take = [](QLineEdit *from, const QString &saved, QLineEdit *to) {
        // Comes before the early return, so an untouched field is silenced as well. Hiding or
        // losing the focus would otherwise emit editingFinished and start a save from the outgoing
        // row.
        from->blockSignals(true);
        if (from->text() == saved) return;
        to->setText(from->text());
        to->setCursorPosition(from->cursorPosition());
    };
    take(old.nev_, old.savedNev_, nev_);
    take(old.osszeg_, old.savedOsszeg_, osszeg_);
    // setText() does not emit textEdited, so a carried-over amount that does not evaluate gets its
    // error look here.
    if (osszeg_->text() != savedOsszeg_) showAmountState();
}

// Deletes first and reloads afterwards; the row itself disappears through the redraw, not here. As
// in save(), what is needed across the wait is taken beforehand.
QCoro::Task<> ExtraRow::remove() {
    QPointer<ExtraRow> self(this);
    const qint64 id = extra_.id;
    BudgetExtraService &service = service_;
    co_await service.deleteRow(id);
    if (!self) co_return;
    if (onReload_) onReload_();
}

// ---- The tab

BudgetTopsheetTab::BudgetTopsheetTab(QWidget *parent)
    : BudgetTopsheetTab(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                              : nullptr,
                        parent) {}

// This and the default constructor both end in the private one, which takes a pointer so that
// having no client can be expressed as null.
BudgetTopsheetTab::BudgetTopsheetTab(backend::BackendClient &client, QWidget *parent)
    : BudgetTopsheetTab(&client, parent) {}

BudgetTopsheetTab::BudgetTopsheetTab(backend::BackendClient *client, QWidget *parent)
    : QWidget(parent), client_(client) {
    setObjectName(QStringLiteral("BudgetTopsheetTab"));
    // Without a client the services stay null. load() then stops at the error page before anything
    // dereferences them.
    if (client) {
        service_ = std::make_unique<BudgetService>(*client);
        extraService_ = std::make_unique<BudgetExtraService>(*client);
        flagsService_ = std::make_unique<BudgetFlagsService>(*client);
    }
    const status_pages::Stack stack =
        status_pages::fillWithStack(this, status_pages::Retry::button);
    pages_ = stack.pages;
    errorText_ = stack.error.text;
    retry_ = stack.error.retry;
    connect(retry_, &QPushButton::clicked, this, &BudgetTopsheetTab::load);

    // The content page has to end up at index 2: load() and render() address the pages by number,
    // with 0 for the loader and 1 for the error.
    QScrollArea *scroll = status_pages::addScrollPage(pages_);
    contentHolder_ = new QWidget(scroll);
    auto *centre = new QHBoxLayout(contentHolder_);
    centre->setContentsMargins(24, 20, 24, 24);
    // The stretches of 1 on both sides against 100 for the column give it nearly the whole width
    // of a narrow window. Once it reaches its maximum width, the rest is shared by the two sides
    // and the column stays centred.
    centre->addStretch(1);
    auto *column = new QWidget(contentHolder_);
    column->setMaximumWidth(kMaxContentWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    contentLayout_ = new QVBoxLayout(column);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    // Keeps short content at the top. render() inserts at position 0, so this stretch remains
    // below it.
    contentLayout_->addStretch(1);
    centre->addWidget(column, 100);
    centre->addStretch(1);
    scroll->setWidget(contentHolder_);

    retext();
    // Colours and icons are fixed when the widgets are made, so a theme switch needs a full
    // redraw. During a load it is skipped because a successful load draws anyway, and after an
    // error there is no content on show to repaint.
    themeModePref().listen(this, [this] {
        if (!loading_ && !error_) render();
    });
    // Comes last, since it switches pages and may go straight to the error page.
    load();
}

BudgetTopsheetTab::~BudgetTopsheetTab() = default;

void BudgetTopsheetTab::retext() {
    const bool hu = PickerTexts::hungarianAt(this);
    errorText_->setText(pick(hu, "Nem sikerült betölteni a helyszíneket.",
                             "Couldn't load the locations."));
    retry_->setText(pick(hu, "Újra", "Retry"));
}

// Locale changes can arrive while the constructor is still running. retry_ is the last of the two
// texts' widgets to be set, so a null there means that retext() has nothing to work on yet.
void BudgetTopsheetTab::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LocaleChange || !retry_) return;
    retext();
    // The redraw renews the labels and also the amounts, which are formatted by locale(). Text
    // being typed survives it through keepTyping().
    if (!loading_ && !error_) render();
}

QString BudgetTopsheetTab::view() const {
    return pages_->currentWidget()->objectName();
}

// Counts the loaded extras, not what is being typed into their fields. The sheets are left out
// because locTotal_ already stands for the locations: 1000 for locations, 200 for security, 300
// for the crew and one extra of 50 give 1550.
double BudgetTopsheetTab::grandTotal() const {
    double sum = secuTotal_ + locTotal_ + teamTotal_;
    for (const BudgetExtra &e : extras_) sum += e.osszeg;
    return sum;
}

// Empty until the first successful load has drawn something. The pointers hold good until the next
// render(), which replaces the rows.
QList<ExtraRow *> BudgetTopsheetTab::extraRows() const {
    if (!content_) return {};
    return content_->findChildren<ExtraRow *>();
}

// Raising the generation first makes a read that is still running out of date, so the latest call
// wins whichever finishes first.
void BudgetTopsheetTab::load(bool quiet) {
    const quint64 generation = ++generation_;
    loading_ = true;
    error_.reset();
    // A quiet reload leaves the page alone if content is already on show. From the loader or the
    // error page it behaves like a normal one, so the user sees that something is happening.
    if (!quiet || !content_ || pages_->currentIndex() != 2) pages_->setCurrentIndex(0);
    if (!client_) {
        error_ = QStringLiteral("no backend client");
        loading_ = false;
        pages_->setCurrentIndex(1);
        return;
    }
    launchBound(this, QStringLiteral("top sheet"),
                [this, generation] { return runLoad(generation); });
}

// Works in locals until the end, so a failed or overtaken run leaves the members as they were and
// the figures shown belong to one run.
QCoro::Task<> BudgetTopsheetTab::runLoad(quint64 generation) {
    QPointer<BudgetTopsheetTab> self(this);
    // The client is asked for at each step, never kept across a wait: it may be gone by then.
    const QPointer<backend::BackendClient> client = client_;
    // Comes before the services are dereferenced, as these exist only if the tab was given a
    // client.
    backend::requireClient(client);
    BudgetService &service = *service_;
    BudgetExtraService &extraService = *extraService_;
    BudgetFlagsService &flagsService = *flagsService_;
    TopsheetTotals::Sums sums;
    QList<BudgetExtra> extras;
    double team = 0, secu = 0;
    bool cached = false;
    std::optional<QString> failure;
    try {
        // The flags are needed before the location items can be summed, because the items pass
        // through them first.
        const QMap<QString, LapFlag> flags = co_await flagsService.fetchAll();
        if (!self) co_return;
        // The main location document, also while another one is active.
        const std::optional<qint64> mainLoc = co_await TopsheetTotals::foFul(
            QStringLiteral("loc"), backend::requireClient(client));
        if (!self) co_return;
        const QList<BudgetItem> items = co_await service.fetchAll(mainLoc);
        if (!self) co_return;
        sums = TopsheetTotals::sheetSums(BudgetFlagsService::aktivak(items, flags));
        extras = co_await extraService.fetchAll();
        if (!self) co_return;
        // This call and the security one report into the same flag, which is why the note in
        // render() speaks of both totals.
        team = co_await TopsheetTotals::foTeamOsszeg(backend::requireClient(client), &cached);
        if (!self) co_return;
        secu = co_await TopsheetTotals::foSecuOsszeg(backend::requireClient(client), &cached);
    } catch (...) {
        // The failure is only noted here. Whether this run may still touch the tab is decided by
        // the check that follows, so an overtaken run's error is dropped like its figures.
        failure = reportText(std::current_exception());
    }
    if (!self || generation != generation_) co_return;
    loading_ = false;
    if (failure) {
        // The earlier figures and content_ stay in place behind the error page until a later load
        // succeeds.
        error_ = failure;
        pages_->setCurrentIndex(1);
        co_return;
    }
    locTotal_ = sums.total;
    sheets_ = sums.sheets;
    extras_ = extras;
    teamTotal_ = team;
    secuTotal_ = secu;
    figuresCached_ = cached;
    render();
}

QWidget *BudgetTopsheetTab::line(const QString &label, double amount, QWidget *parent) {
    const BudgetFmt fmt(locale());
    auto *w = new QWidget(parent);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    row->addWidget(textLabel(label, 15, mainInk(), 400, w));
    row->addStretch(1);
    auto *huf = textLabel(fmt.huf(amount), 15, mainInk(), 600, w);
    huf->setObjectName(QStringLiteral("huf"));
    row->addWidget(huf);
    auto *usd = textLabel(fmt.usd(amount), 13, KvoInk::muted(), 400, w);
    usd->setObjectName(QStringLiteral("usd"));
    // A minimum and not a fixed width: short figures line up, and a longer one can still widen its
    // place.
    usd->setMinimumWidth(kCurrencyColumn);
    usd->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(usd);
    return w;
}

QWidget *BudgetTopsheetTab::subLine(const QString &name, double amount, QWidget *parent) {
    const BudgetFmt fmt(locale());
    auto *w = new QWidget(parent);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(18, 2, 0, 2);
    row->setSpacing(12);
    auto *label = new ElidedLabel(w);
    QFont f = label->font();
    text_size::apply(f, 12.5);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, KvoInk::muted());
    label->setPalette(p);
    // Ignoring the label's own width hint, together with the stretch below, gives it just the
    // space the amounts leave over. A long sheet name is cut instead of pushing the figures out of
    // line.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setFullText(QStringLiteral("· ") + name);
    row->addWidget(label, 1);
    auto *huf = textLabel(fmt.huf(amount), 12.5, KvoInk::text2(), 400, w);
    huf->setObjectName(QStringLiteral("huf"));
    row->addWidget(huf);
    auto *usd = textLabel(fmt.usd(amount), 11.5, KvoInk::faint(), 400, w);
    usd->setObjectName(QStringLiteral("usd"));
    usd->setMinimumWidth(kCurrencyColumn);
    usd->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(usd);
    return w;
}

// Builds the whole list anew from the members and then swaps it for the old one. It needs the
// services, so it is called after a successful read or, on a theme or locale change, when neither
// loading nor an error is in the way.
void BudgetTopsheetTab::render() {
    const bool hu = PickerTexts::hungarianAt(this);
    const BudgetFmt fmt(locale());
    // The extra lines' editors before the redraw: what is typed there and not saved yet, and
    // the field that has the keyboard, go to the same line's new editor.
    QPointer<QWidget> old = content_;
    // Keyed by line id, because a reload may add or remove lines and shift the positions. The raw
    // pointers stay usable here, as the old tree is released at the very end.
    QHash<qint64, ExtraRow *> oldRows;
    std::optional<QPair<qint64, bool>> focusAt;  // line id, in the amount field
    if (old) {
        QWidget *focused = QApplication::focusWidget();
        for (ExtraRow *r : old->findChildren<ExtraRow *>()) {
            oldRows.insert(r->extra().id, r);
            if (focused == r->nev()) focusAt = qMakePair(r->extra().id, false);
            if (focused == r->osszeg()) focusAt = qMakePair(r->extra().id, true);
        }
    }
    content_ = new QWidget(contentLayout_->parentWidget());
    content_->setObjectName(QStringLiteral("topsheet"));
    auto *list = new QVBoxLayout(content_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);

    auto *loc = line(pick(hu, "Helyszínek", "Location"), locTotal_, content_);
    loc->setObjectName(QStringLiteral("locLine"));
    list->addWidget(loc);
    for (int i = 0; i < sheets_.size(); ++i) {
        auto *sub = subLine(sheets_.at(i).first, sheets_.at(i).second, content_);
        sub->setObjectName(QStringLiteral("sheetLine_%1").arg(i));
        list->addWidget(sub);
    }
    auto *secu = line(pick(hu, "Biztonság", "Security"), secuTotal_, content_);
    secu->setObjectName(QStringLiteral("secuLine"));
    list->addWidget(secu);
    auto *team = line(pick(hu, "Stáb", "Team"), teamTotal_, content_);
    team->setObjectName(QStringLiteral("teamLine"));
    list->addWidget(team);
    if (figuresCached_) {
        auto *note = textLabel(pick(hu, "A biztonság és a stáb összege a legutóbb mentett adat "
                                        "(nincs kapcsolat).",
                                    "The security and crew totals are the last saved figures "
                                    "(no connection)."),
                               12, KvoInk::muted(), 400, content_);
        note->setObjectName(QStringLiteral("cachedFiguresNote"));
        note->setWordWrap(true);
        list->addWidget(note);
    }

    list->addSpacing(6);
    auto *divider = new QFrame(content_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    // The colour is written with its alpha part, so a translucent line colour keeps its strength.
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                               .arg(KvoInk::line().name(QColor::HexArgb)));
    list->addWidget(divider);
    list->addSpacing(8);

    for (const BudgetExtra &extra : extras_) {
        // A saved or deleted line reloads quietly, so the page does not jump to the loader while
        // the user moves on to the next field.
        auto *row = new ExtraRow(extra, *extraService_, [this] { load(true); }, content_);
        // A line that the old list did not have yields null here and starts with its loaded
        // values.
        if (ExtraRow *was = oldRows.value(extra.id)) row->keepTyping(*was);
        list->addWidget(row);
    }
    auto *add = new QPushButton(pick(hu, "Sor", "Row"), content_);
    add->setObjectName(QStringLiteral("addExtraButton"));
    add->setProperty(kvoButtonProperty, KvoButton::text);
    add->setIcon(KvoIcons::icon(KvoGlyph::plus, KvoInk::muted(), 18));
    add->setCursor(Qt::PointingHandCursor);
    connect(add, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("top sheet extra line"), [this] { return addExtra(); });
    });
    list->addWidget(add, 0, Qt::AlignLeft);
    list->addSpacing(16);

    auto *bar = new QFrame(content_);
    bar->setObjectName(QStringLiteral("grandTotalBar"));
    const QColor barColor = QColor::fromRgba(KvoInk::isDark() ? 0xFF105656 : Kvo::deepTeal);
    // The selector names the bar itself. QLabel is a QFrame too, so a bare QFrame rule would also
    // paint the background behind the labels inside.
    bar->setStyleSheet(QStringLiteral("QFrame#grandTotalBar { background: %1; border-radius: 12px; }")
                           .arg(barColor.name()));
    auto *bl = new QHBoxLayout(bar);
    bl->setContentsMargins(20, 14, 20, 14);
    bl->setSpacing(12);
    auto *title = textLabel(pick(hu, "MINDÖSSZESEN", "FULL TOTAL"), 15, Qt::white, 700, bar);
    title->setObjectName(QStringLiteral("grandTitle"));
    bl->addWidget(title);
    bl->addStretch(1);
    const double grand = grandTotal();
    auto *gh = textLabel(fmt.huf(grand), 22, Qt::white, 700, bar);
    gh->setObjectName(QStringLiteral("grandHuf"));
    bl->addWidget(gh);
    QColor dim(Qt::white);
    dim.setAlphaF(0.62);
    auto *gu = textLabel(fmt.usd(grand), 13, dim, 400, bar);
    gu->setObjectName(QStringLiteral("grandUsd"));
    bl->addWidget(gu);
    list->addWidget(bar);

    // Goes in above both the outgoing content and the closing stretch.
    contentLayout_->insertWidget(0, content_);
    pages_->setCurrentIndex(2);
    if (focusAt)
        for (ExtraRow *r : content_->findChildren<ExtraRow *>())
            if (r->extra().id == focusAt->first) {
                // The focus moves while the old editor still exists, and keepTyping() has already
                // silenced that one, so losing the focus there saves nothing.
                QLineEdit *field = focusAt->second ? r->osszeg() : r->nev();
                const int cursor = field->cursorPosition();
                field->setFocus(Qt::OtherFocusReason);
                // Puts the cursor back where it was and drops any selection, so the next key
                // continues the text and does not replace it.
                field->setCursorPosition(cursor);
            }
    if (old) {
        contentLayout_->removeWidget(old);
        old->hide();
        // Deferred, because a handler or a save of one of the old rows may still be on the call
        // stack when this runs.
        old->deleteLater();
    }
}

// The reload here is not quiet: the loader shows until the list is back with the new line in it.
QCoro::Task<> BudgetTopsheetTab::addExtra() {
    QPointer<BudgetTopsheetTab> self(this);
    BudgetExtraService &service = *extraService_;
    co_await service.addRow();
    if (!self) co_return;
    load();
}

