/*
 * Shows a team's recces as cards, with dialogs to create, rename, duplicate and delete them. A
 * load puts the stacked view on its loading page, reads in a coroutine and ends on the error,
 * empty or card page; a generation number drops reads that a newer load has overtaken. The header
 * button, the card menus and the retry button lead back into these coroutines, and recceChanged()
 * triggers a reload too. Dialogs are opened without blocking and awaited, so code after an await
 * checks that the list still exists before touching it.
 */
#include "screens/recce/recce_list.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcorotask.h>

#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"
#include "platform/backend/backend_client.h"
#include "screens/locations/picker_texts.h"
#include "services/frame/error_reporter.h"
#include "services/ai/ai_events.h"
#include "services/recce/recce_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "theme/theme.h"
#include "widgets/multi_date_picker.h"
#include "widgets/snack_bar.h"
#include "services/frame/run_reported.h"
#include "theme/text_size.h"
#include "widgets/status_pages.h"

using PickerTexts::pick;

namespace {

bool hu(const QWidget *w) {
    return PickerTexts::hungarianAt(w);
}

// The families are tried in order, so the first one installed on the machine is used.
QFont displayFont(int size) {
    QFont font;
    font.setFamilies({QStringLiteral("DINCondensed"), QStringLiteral("BarlowCondensed"),
                      QStringLiteral("Poppins")});
    text_size::apply(font, size);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return font;
}

// autoDefault is switched off because a push button in a QDialog otherwise reacts to Enter. The
// dialogs here wire Enter themselves through the name field's returnPressed.
QPushButton *button(const QString &text, const char *look, const QString &name, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty(kvoButtonProperty, look);
    b->setAutoDefault(false);
    return b;
}

// No leading zeros: 5 June gives "6.5".
QString monthDay(const QDate &d) {
    return QStringLiteral("%1.%2").arg(d.month()).arg(d.day());
}

}  // namespace

// ---- New recce dialog

NewRecceDialog::NewRecceDialog(QWidget *parent) : QDialog(parent) {
    const bool h = hu(parent);
    setObjectName(QStringLiteral("newRecceDialog"));
    setWindowTitle(pick(h, "Új recce", "New recce"));
    // Today is preselected, so saving without opening the date picker still yields one day.
    days_ = {QDate::currentDate()};
    auto *root = new QVBoxLayout(this);
    auto *title = new QLabel(pick(h, "Új recce", "New recce"), this);
    QFont tf = title->font();
    tf.setBold(true);
    text_size::apply(tf, 18);
    title->setFont(tf);
    root->addWidget(title);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("nameField"));
    name_->setPlaceholderText(pick(h, "Recce neve", "Recce name"));
    root->addWidget(name_);
    auto *row = new QHBoxLayout;
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("daySummary"));
    row->addWidget(summary_, 1);
    auto *date = button(pick(h, "Dátum", "Date"), KvoButton::outlined,
                        QStringLiteral("dateButton"), this);
    row->addWidget(date);
    root->addLayout(row);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = button(pick(h, "Mégse", "Cancel"), KvoButton::text,
                          QStringLiteral("cancelButton"), this);
    auto *save = button(pick(h, "Mentés", "Save"), KvoButton::filled,
                        QStringLiteral("saveButton"), this);
    actions->addWidget(cancel);
    actions->addWidget(save);
    root->addLayout(actions);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The dialog accepts even with an empty name; newRecce() checks the name afterwards and then
    // creates nothing.
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(name_, &QLineEdit::returnPressed, this, &QDialog::accept);
    connect(date, &QPushButton::clicked, this, [this] {
        runReported(pickDays(), QStringLiteral("recce days"));
    });
    // Fills the summary label, which has no text until the first setDays().
    setDays(days_);
    name_->setFocus();
}

QString NewRecceDialog::name() const {
    return name_->text();
}

// Days and summary change together here, so the label cannot fall behind. The list is taken by
// value, which lets the constructor pass days_ itself although it is then moved into days_.
void NewRecceDialog::setDays(QList<QDate> days) {
    days_ = std::move(days);
    summary_->setText(summaryText());
}

QString NewRecceDialog::summaryText() const {
    return RecceList::daySummary(days_, hu(this));
}

// Cancelling the picker gives no list and leaves the earlier days as they were. The QPointer
// covers the dialog being closed and deleted while the picker is open.
QCoro::Task<> NewRecceDialog::pickDays() {
    QPointer<NewRecceDialog> self(this);
    const std::optional<QList<QDate>> chosen = co_await MultiDatePicker::show(this, days_);
    if (!self || !chosen) co_return;
    setDays(*chosen);
}

// ---- The list

RecceList::RecceList(backend::BackendClient &client, OpenFn onOpenRecce, QWidget *parent)
    : QWidget(parent),
      client_(client),
      service_(std::make_unique<RecceService>(client)),
      onOpenRecce_(std::move(onOpenRecce)) {
    setObjectName(QStringLiteral("recceList"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Recce & Map"), this);
    title->setFont(displayFont(30));
    header->addWidget(title);
    header->addStretch(1);
    // Created without text, like the retry button and the two messages below; retext() fills them
    // in the current language.
    auto *add = button(QString(), KvoButton::filled, QStringLiteral("newRecceButton"), this);
    addButton_ = add;
    connect(add, &QPushButton::clicked, this,
            [this] { start(newRecce(), QStringLiteral("new recce")); });
    header->addWidget(add);
    root->addLayout(header);

    // The pages are addressed by index elsewhere, so the order in which they are added matters: 0
    // loading, 1 error, 2 empty, 3 cards. A page inserted between them means changing load(),
    // showError() and showRecces() as well.
    views_ = new QStackedWidget(this);
    root->addWidget(views_, 1);

    status_pages::addLoadingPage(views_);

    auto *error = new QWidget(views_);
    error->setObjectName(QStringLiteral("error"));
    auto *el = new QVBoxLayout(error);
    el->addStretch(1);
    auto *message = new QLabel(error);
    errorMessage_ = message;
    message->setObjectName(QStringLiteral("errorMessage"));
    el->addWidget(message, 0, Qt::AlignCenter);
    errorText_ = new QLabel(error);
    errorText_->setObjectName(QStringLiteral("errorText"));
    errorText_->setWordWrap(true);
    QFont small = errorText_->font();
    text_size::apply(small, 12);
    errorText_->setFont(small);
    errorText_->setStyleSheet(QStringLiteral("color: palette(mid);"));
    el->addWidget(errorText_, 0, Qt::AlignCenter);
    auto *retry = button(QString(), KvoButton::filled, QStringLiteral("retryButton"), error);
    retryButton_ = retry;
    connect(retry, &QPushButton::clicked, this, &RecceList::load);
    el->addWidget(retry, 0, Qt::AlignCenter);
    el->addStretch(1);
    views_->addWidget(error);

    auto *empty = new QLabel(views_);
    emptyText_ = empty;
    empty->setObjectName(QStringLiteral("empty"));
    empty->setAlignment(Qt::AlignCenter);
    views_->addWidget(empty);

    auto *scroll = new QScrollArea(views_);
    scroll->setObjectName(QStringLiteral("list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    cardsHolder_ = new QWidget(scroll);
    cards_ = new QVBoxLayout(cardsHolder_);
    cards_->setSpacing(8);
    // This stretch stays the last item and pushes the cards to the top. showRecces() counts on it
    // being there.
    cards_->addStretch(1);
    scroll->setWidget(cardsHolder_);
    views_->addWidget(scroll);

    // Must come after the widgets it writes to have been created, and before load() can show one
    // of the pages.
    retext();
    recceChanged().listen(this, [this] { load(); });
    load();
}

// Defined in this file because the unique_ptr in service_ needs the complete RecceService type to
// delete it.
RecceList::~RecceList() = default;

// Sets the texts of the widgets that are built once. Texts inside the cards are set when a card is
// built, so changeEvent() rebuilds the cards instead.
void RecceList::retext() {
    const bool h = hu(this);
    addButton_->setText(QStringLiteral("+  ") + pick(h, "Új recce", "New recce"));
    errorMessage_->setText(
        pick(h, "Nem sikerült betölteni a recce-terveket.", "Couldn't load the recces."));
    retryButton_->setText(pick(h, "Újra", "Retry"));
    emptyText_->setText(pick(h, "Még nincs recce. Hozz létre egyet az „+ Új recce” gombbal.",
                             "No recces yet. Create one with the “+ New recce” button."));
}

void RecceList::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The addButton_ test skips a locale change that comes before the constructor has built the
    // header.
    if (event->type() != QEvent::LocaleChange || !addButton_) return;
    retext();
    // The cards carry texts of their own: draw them again.
    if (!recces_.isEmpty()) {
        // showRecces() assigns its argument to recces_; the copy keeps that argument from being a
        // reference to the same member.
        const QList<Recce> shown = recces_;
        showRecces(shown);
    }
}

// The current page is named by its object name, for example "error", "empty" or "list".
QString RecceList::view() const {
    return views_->currentWidget()->objectName();
}

void RecceList::start(QCoro::Task<> task, const QString &where) {
    runReported(std::move(task), where);
}

void RecceList::load() {
    // Counted up before the team is looked at, so a read still running for an earlier team is
    // dropped even when there is no team now.
    const quint64 generation = ++generation_;
    std::optional<QString> teamId = currentTeamId();
    views_->setCurrentIndex(0);
    // Without a team there is nothing to read, and the empty page appears instead of an error.
    if (!teamId) {
        showRecces({});
        return;
    }
    start(runLoad(generation, std::move(teamId)), QStringLiteral("recce list"));
}

// Needs a teamId with a value, which load() has checked. A failure is kept as text and shown
// later, past the generation check, so a late error from an old read cannot replace the result of
// a newer one. For example, if read 1 fails after load() has started read 2, generation is 1 and
// generation_ is 2, and the failure is ignored.
QCoro::Task<> RecceList::runLoad(quint64 generation, std::optional<QString> teamId) {
    QPointer<RecceList> self(this);
    QList<Recce> recces;
    QString failure;
    bool failed = false;
    try {
        recces = co_await service_->fetchRecces(*teamId);
    } catch (...) {
        // Catching here sends a failed read to the error page with its retry button, rather than
        // letting it leave the coroutine.
        failed = true;
        failure = reportText(std::current_exception());
    }
    // self is tested first because generation_ is a member and may be read only while the list
    // exists.
    if (!self || generation != generation_) co_return;  // a newer read took over
    if (failed)
        showError(failure);
    else
        showRecces(recces);
}

void RecceList::showError(const QString &text) {
    errorText_->setText(text);
    views_->setCurrentIndex(1);
}

// Replaces all cards. With three old cards the layout holds four items, so the loop runs three
// times and leaves the stretch.
void RecceList::showRecces(const QList<Recce> &recces) {
    recces_ = recces;
    while (cards_->count() > 1) {
        // takeAt() hands over the layout item but does not delete the widget in it, so both are
        // deleted here.
        QLayoutItem *item = cards_->takeAt(0);
        delete item->widget();
        delete item;
    }
    // Inserting at index i keeps the given order and stays in front of the stretch.
    for (int i = 0; i < recces.size(); ++i) cards_->insertWidget(i, card(recces[i]));
    views_->setCurrentIndex(recces.isEmpty() ? 2 : 3);
}

// Builds one card, owned by cardsHolder_. The handlers keep copies of the recce or its id, since
// the reference passed in need not outlive this call.
QWidget *RecceList::card(const Recce &recce) {
    auto *frame = new QFrame(cardsHolder_);
    frame->setObjectName(QStringLiteral("recceCard"));
    frame->setProperty("recceId", recce.id);
    frame->setFrameShape(QFrame::StyledPanel);
    // The object name in the selector keeps the border on the card alone. QLabel derives from
    // QFrame, so a plain QFrame rule would frame the labels inside as well.
    frame->setStyleSheet(QStringLiteral(
        "QFrame#recceCard { border: 1px solid palette(midlight); border-radius: 12px; }"));
    frame->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(frame);
    auto *icon = new QLabel(QStringLiteral("🗓"), frame);
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    auto *title = new QLabel(recce.nev.isEmpty() ? QStringLiteral("—") : recce.nev, frame);
    title->setObjectName(QStringLiteral("recceTitle"));
    QFont tf = title->font();
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    texts->addWidget(title);
    auto *sub = new QLabel(subtitle(recce), frame);
    sub->setObjectName(QStringLiteral("recceSubtitle"));
    texts->addWidget(sub);
    row->addLayout(texts, 1);

    auto *menuButton = new QToolButton(frame);
    menuButton->setObjectName(QStringLiteral("recceMenu"));
    menuButton->setText(QStringLiteral("⋯"));
    menuButton->setToolTip(kestrova::tr(QStringLiteral("Műveletek")));
    menuButton->setIconSize(QSize(20, 20));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setAutoRaise(true);
    // The "⋯" is the mark of the menu; no arrow beside it.
    menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *menu = new QMenu(menuButton);
    menu->setObjectName(QStringLiteral("recceActions"));
    // The label is translated, so the action carries a fixed value in its data. recceAkcio()
    // compares that value, and the two places must use the same strings.
    auto add = [&](const QString &label, const QString &value) {
        QAction *a = menu->addAction(kestrova::tr(label));
        a->setData(value);
        return a;
    };
    add(QStringLiteral("Átnevezés"), QStringLiteral("ren"));
    add(QStringLiteral("Duplikálás"), QStringLiteral("dup"));
    menu->addSeparator();
    add(QStringLiteral("Törlés"), QStringLiteral("del"));
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 40px; }"
                                       "QMenu::item:last { color: #D32F2F; }"));
    connect(menu, &QMenu::triggered, this, [this, recce](QAction *action) {
        start(recceAkcio(recce, action->data().toString()), QStringLiteral("recce action"));
    });
    menuButton->setMenu(menu);
    row->addWidget(menuButton);
    row->addSpacing(4);
    row->addWidget(new QLabel(QStringLiteral("›"), frame));

    const qint64 id = recce.id;
    auto *open = new QPushButton(frame);  // the card's whole face opens it
    open->setObjectName(QStringLiteral("openRecce"));
    open->setFlat(true);
    open->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    // Puts the button beneath its siblings, so the menu button on top still receives its own
    // clicks.
    open->lower();
    connect(open, &QPushButton::clicked, this, [this, id] {
        if (onOpenRecce_) onOpenRecce_(id);
    });
    // The open button is in no layout, so this filter gives it the frame's full rectangle on every
    // resize. Returning false lets the frame handle the event as usual.
    struct Resizer : QObject {
        QPushButton *button;
        explicit Resizer(QPushButton *b, QObject *p) : QObject(p), button(b) {}
        bool eventFilter(QObject *o, QEvent *e) override {
            if (e->type() == QEvent::Resize) button->setGeometry(static_cast<QWidget *>(o)->rect());
            return false;
        }
    };
    // The frame owns the filter, which therefore goes away with the card.
    frame->installEventFilter(new Resizer(open, frame));
    return frame;
}

// Joins what is there: 7 May 2030 with project "Film" gives "2030.5.7  ·  Film". With neither date
// nor project the result is empty.
QString RecceList::subtitle(const Recce &recce) {
    QStringList parts;
    if (recce.datum) {
        parts << QStringLiteral("%1.%2.%3")
                     .arg(recce.datum->year())
                     .arg(recce.datum->month())
                     .arg(recce.datum->day());
    }
    if (recce.projektNev && !recce.projektNev->isEmpty()) parts << *recce.projektNev;
    return parts.join(QStringLiteral("  ·  "));
}

// Names at most four days but counts all of them: five days from 1 June give "5 days: 6.1, 6.2,
// 6.3, 6.4…". An empty list gives the plain word for date.
QString RecceList::daySummary(const QList<QDate> &days, bool h) {
    if (days.isEmpty()) return pick(h, "Dátum", "Date");
    QStringList shown;
    for (int i = 0; i < days.size() && i < 4; ++i) shown << monthDay(days[i]);
    // The first arg() fills %1, so the two-text arg() takes the lowest markers left, %2 and %3.
    QString text = QStringLiteral("%1 %2: %3")
                       .arg(days.size())
                       .arg(pick(h, "nap", "days"), shown.join(QStringLiteral(", ")));
    if (days.size() > 4) text += QStringLiteral("…");
    return text;
}

// A recce without a name is called "recce", which gives "Törlöd: recce?".
QString RecceList::deleteTitle(const Recce &recce) {
    return QStringLiteral("Törlöd: ") +
           (recce.nev.isEmpty() ? QStringLiteral("recce") : recce.nev) + QStringLiteral("?");
}

// Runs the menu action named by value: "ren", "dup" or "del"; another value does nothing. Both
// parameters are copies because the coroutine goes on after its caller has returned. If a service
// call throws, the reload after it is skipped and the exception passes to runReported().
QCoro::Task<> RecceList::recceAkcio(Recce recce, QString value) {
    QPointer<RecceList> self(this);
    // Lives in the coroutine's frame, unlike service_, which is destroyed with the list. The
    // request can thus finish after the list is gone, provided the client still exists.
    RecceService service(client_);
    if (value == QLatin1String("ren")) {
        auto *dialog = new QDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setObjectName(QStringLiteral("renameRecceDialog"));
        dialog->setWindowTitle(kestrova::tr(QStringLiteral("Recce átnevezése")));
        auto *root = new QVBoxLayout(dialog);
        root->addWidget(new QLabel(kestrova::tr(QStringLiteral("Recce átnevezése")), dialog));
        auto *field = new QLineEdit(recce.nev, dialog);
        field->setObjectName(QStringLiteral("nameField"));
        root->addWidget(field);
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        auto *cancel = button(kestrova::tr(QStringLiteral("Mégse")), KvoButton::text,
                              QStringLiteral("cancelButton"), dialog);
        auto *save = button(kestrova::tr(QStringLiteral("Mentés")), KvoButton::filled,
                            QStringLiteral("saveButton"), dialog);
        actions->addWidget(cancel);
        actions->addWidget(save);
        root->addLayout(actions);
        QString text;
        connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        // The text is copied out before accept(), because WA_DeleteOnClose may have deleted the
        // field by the time the coroutine resumes. The reference to text holds because the
        // coroutine is suspended in the await meanwhile.
        connect(save, &QPushButton::clicked, dialog, [dialog, field, &text] {
            text = field->text();
            dialog->accept();
        });
        // Enter goes through the save button so that the text is copied on this path too.
        connect(field, &QLineEdit::returnPressed, save, &QPushButton::click);
        dialog->open();
        field->setFocus();
        const int code = co_await DialogFinished(dialog);
        const QString trimmed = text.trimmed();
        // Cancelling, or a name of spaces only, leaves the recce unchanged.
        if (code != QDialog::Accepted || trimmed.isEmpty()) co_return;
        co_await service.renameRecce(recce.id, trimmed);
        if (self) self->load();
    } else if (value == QLatin1String("dup")) {
        co_await service.duplicateRecce(recce.id);
        // The check comes before both the reload and the snack bar, as each needs the living list.
        if (!self) co_return;
        self->load();
        showSnackBar(self->window(), kestrova::tr(QStringLiteral("Terv duplikálva (másolat).")));
    } else if (value == QLatin1String("del")) {
        auto *dialog = new QDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setObjectName(QStringLiteral("deleteRecceDialog"));
        dialog->setWindowTitle(deleteTitle(recce));
        auto *root = new QVBoxLayout(dialog);
        auto *title = new QLabel(deleteTitle(recce), dialog);
        title->setObjectName(QStringLiteral("title"));
        QFont tf = title->font();
        tf.setBold(true);
        title->setFont(tf);
        root->addWidget(title);
        root->addWidget(new QLabel(
            kestrova::tr(QStringLiteral("A terv és a megállói véglegesen törlődnek.")), dialog));
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        auto *cancel = button(kestrova::tr(QStringLiteral("Mégse")), KvoButton::text,
                              QStringLiteral("cancelButton"), dialog);
        auto *del = button(kestrova::tr(QStringLiteral("Törlés")), KvoButton::filled,
                           QStringLiteral("deleteButton"), dialog);
        del->setStyleSheet(QStringLiteral("background: #D32F2F; color: white;"));
        actions->addWidget(cancel);
        actions->addWidget(del);
        root->addLayout(actions);
        connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        connect(del, &QPushButton::clicked, dialog, &QDialog::accept);
        dialog->open();
        const int code = co_await DialogFinished(dialog);
        // Closing the dialog in another way than by the delete button keeps the recce.
        if (code != QDialog::Accepted) co_return;
        co_await service.deleteRecce(recce.id);
        if (self) self->load();
    }
}

QCoro::Task<> RecceList::newRecce() {
    QPointer<RecceList> self(this);
    auto *dialog = new NewRecceDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QString name;
    QList<QDate> days;
    // Name and days are fetched while the dialog still exists; after the await it may already be
    // deleted.
    connect(dialog, &QDialog::accepted, this, [dialog, &name, &days] {
        name = dialog->name();
        days = dialog->days();
    });
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // Trimming serves only this check; createRecce() gets the name as typed.
    if (!self || code != QDialog::Accepted || name.trimmed().isEmpty()) co_return;
    const std::optional<Team> team = currentTeam().value();
    if (!team) co_return;
    const std::optional<Project> project = currentProject().value();
    // The list's first entry is the start, and datumVege is set only from two days up. For 1, 2
    // and 5 June, first is 1 June, datumVege is 5 June and napok holds all three. Both ends are
    // taken by position, so this relies on the days being in ascending order.
    std::optional<QDate> first;
    if (!days.isEmpty()) first = days.first();
    CreateRecceOptions options;
    if (days.size() >= 2) options.datumVege = days.last();
    options.napok = days;
    // Without a current project the team's name stands in for both names. With a project, cegNev
    // still falls back to the team's name when cegnev is unset or empty.
    const QString projektNev = project ? project->nev : team->nev;
    const QString cegNev =
        project && project->cegnev && !project->cegnev->isEmpty() ? *project->cegnev : team->nev;
    RecceService service(client_);
    const qint64 id =
        co_await service.createRecce(team->id, name, first, projektNev, cegNev, options);
    // The new recce is opened only if the list outlived the request and a callback was given.
    if (self && self->onOpenRecce_) self->onOpenRecce_(id);
}
