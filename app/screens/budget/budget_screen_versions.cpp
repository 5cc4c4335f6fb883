// The version actions of the budget screen: closing a version from the active document, the
// history of closed versions with rename, delete and copy, and the top sheet's totals that a
// closed top-sheet version keeps.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <memory>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "screens/budget/budget_screen.h"
#include "screens/budget/budget_topsheet_tab.h"
#include "screens/locations/picker_texts.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_flags_service.h"
#include "services/budget/budget_service.h"
#include "services/budget/budget_version_service.h"
#include "services/budget/topsheet_totals.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

using PickerTexts::pick;

namespace {

// The ink of text buttons and links in the current theme (a deeper amber on light pages).
QColor linkInk() {
    return QApplication::palette().color(QPalette::Link);
}

// Word wrap is on, so a long dialog title breaks onto a second line instead of widening the
// dialog. Rows that must keep the title beside a badge switch the wrap off again after the call.
QLabel *boldLabel(const QString &text, QWidget *parent, qreal size = 15) {
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    text_size::apply(f, size);
    f.setBold(true);
    l->setFont(f);
    l->setWordWrap(true);
    return l;
}

// The muted colour goes into the label's own palette, so it is fixed when the label is made.
// heading() builds on this and then overrides the font weight and the margins.
QLabel *smallLabel(const QString &text, QWidget *parent, qreal size = 12) {
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    text_size::apply(f, size);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, KvoInk::muted());
    l->setPalette(p);
    l->setWordWrap(true);
    return l;
}

// The label is 4 pixels larger than its glyph both ways, so the default 18 gives a 22 by 22 box.
// The fixed size keeps icons of the same px in line down a list, whatever the shape of the glyph.
QLabel *iconLabel(KvoGlyph glyph, const QColor &colour, QWidget *parent, int px = 18) {
    auto *l = new QLabel(parent);
    l->setPixmap(KvoIcons::pixmap(glyph, colour, px));
    l->setFixedSize(px + 4, px + 4);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The button shows an icon without text, so the tooltip is its one readable name. The caller
// connects clicked() and places the button in a layout.
QToolButton *toolButton(KvoGlyph glyph, const QString &name, const QString &tip, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(18, 18));
    b->setIcon(KvoIcons::icon(glyph, KvoInk::muted(), 18));
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// A number field with the "V" before it, 90 wide, under its title.
QWidget *majorField(const QString &title, QLineEdit *&field, const QString &name, QWidget *parent) {
    // The new edit is handed back through the field reference and belongs to the returned box, so
    // it lives as long as the dialog around it. The validator limits typing to 0 to 99999 but lets
    // the field be emptied, so a caller must still check that the text parses as a number.
    auto *box = new QWidget(parent);
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    l->addWidget(smallLabel(title, box));
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(new QLabel(QStringLiteral("V"), box));
    field = new QLineEdit(box);
    field->setObjectName(name);
    field->setFixedWidth(90);
    field->setValidator(new QIntValidator(0, 99999, field));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    row->addWidget(field);
    l->addLayout(row);
    return box;
}

// Works like majorField() without the "V" and the validator. A width of 0 means no fixed width:
// the edit then stretches with the dialog, as the note and name fields do, while the variant
// fields ask for 90.
QWidget *titledField(const QString &title, QLineEdit *&field, const QString &name,
                     const QString &hint, int width, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    l->addWidget(smallLabel(title, box));
    field = new QLineEdit(box);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    if (width > 0) field->setFixedWidth(width);
    l->addWidget(field);
    return box;
}

// The dialog deletes itself once it closes. Code that waits for the answer must therefore not read
// the dialog's fields afterwards; the callers copy what they need in a handler of accepted(), or
// into shared state, and hold the dialog through a QPointer where it may be gone.
QDialog *newDialog(QWidget *parent, const QString &name, const QString &title) {
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    return dialog;
}

// "2026.3.7 9:05" in local time.
QString historyTime(const QDateTime &t) {
    const QDateTime l = t.toLocalTime();
    // Each arg() call fills the lowest marker left, so the calls must stay in the order year,
    // month, day, hour, minute. The minute alone is padded to two digits: 5 becomes "05", while
    // the hour 9 stays "9".
    return QStringLiteral("%1.%2.%3 %4:%5")
        .arg(l.date().year())
        .arg(l.date().month())
        .arg(l.date().day())
        .arg(l.time().hour())
        .arg(l.time().minute(), 2, 10, QLatin1Char('0'));
}

// Turns blank input into "no value", so that a note of spaces is passed on as no note instead of
// an empty one: "  " gives nullopt and " x " gives "x".
std::optional<QString> trimmedText(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

}  // namespace

// The text is what follows the word "kiküldve", for example "V3". The chooser passes sentLabel(),
// and the history builds the text from the sent number and the stage.
QWidget *BudgetScreen::sentBadge(const QString &text, QWidget *parent) {
    auto *badge = new QFrame(parent);
    badge->setObjectName(QStringLiteral("sentBadge"));
    const QColor accent = linkInk();
    // The border is tied to the object name because QLabel is itself a QFrame: a plain QFrame rule
    // would also draw a border around the icon and the text inside the badge.
    badge->setStyleSheet(QStringLiteral("QFrame#sentBadge { border: 1px solid %1; border-radius: 6px; }")
                             .arg(accent.name()));
    auto *l = new QHBoxLayout(badge);
    l->setContentsMargins(5, 1, 6, 1);
    l->setSpacing(3);
    l->addWidget(iconLabel(KvoGlyph::send, accent, badge, 12));
    auto *label = new QLabel(QStringLiteral("kiküldve ") + text, badge);
    label->setObjectName(QStringLiteral("sentBadgeText"));
    QFont f = label->font();
    text_size::apply(f, 11);
    f.setBold(true);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, accent);
    label->setPalette(p);
    l->addWidget(label);
    // Fixed in both directions, so that the row's spare width goes to the stretch after the badge
    // and the border stays tight around its text.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

// The header is measured again at each resize, since whether its labels fit depends on the width
// of the screen.
void BudgetScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    compactHeader();
}

// Chooses between the labelled and the icon form of the header buttons. It returns early while
// closeVersion_ is not there, because a resize can come before the header is built. history_ and
// save_ are used without a check of their own, so they must exist whenever closeVersion_ does; the
// import, Excel and rate buttons may be missing.
void BudgetScreen::compactHeader() {
    if (!closeVersion_) return;
    const bool hu = PickerTexts::hungarianAt(this);
    const QString close = kestrova::tr(QStringLiteral("Verzió lezárása"));
    const QString history = pick(hu, "Verziók", "Versions");
    const QString save = kestrova::tr(QStringLiteral("Mentés"));
    QWidget *header = closeVersion_->parentWidget();
    QLayout *layout = header ? header->layout() : nullptr;
    // Puts the whole header into one of the two forms. It is called several times in one pass, to
    // measure as well as to show, so it must set everything that affects the width, the spacing
    // included, and must give the same result when repeated.
    const auto show = [&](bool compact) {
        closeVersion_->setText(compact ? QString() : close);
        history_->setText(compact ? QString() : history);
        save_->setText(compact ? QString() : save);
        if (import_) import_->setText(compact ? QString() : QStringLiteral("Import"));
        if (excel_) excel_->setText(compact ? QStringLiteral("▾") : QStringLiteral("Excel ▾"));
        // The rate chip keeps its edit icon; its text is then in the tooltip.
        if (fxChip_) fxChip_->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        if (layout) layout->setSpacing(compact ? 3 : 8);
    };
    // The tooltips are set in both forms, so a button that has lost its label can still be told by
    // its tip. They are set anew on each pass, with the language of that moment.
    closeVersion_->setToolTip(close);
    history_->setToolTip(history);
    save_->setToolTip(save);
    if (import_) import_->setToolTip(QStringLiteral("Import"));
    if (excel_) excel_->setToolTip(QStringLiteral("Excel"));
    if (fxChip_) fxChip_->setToolTip(fxChip_->text());
    // The labels go when the header would not fit with them, in either language: measured with
    // the labels on, and the header asks only for the room of its compact form, so that the
    // window can always be made narrower than the labelled header and the switch comes.
    show(false);
    const int full = layout ? layout->minimumSize().width() : 0;
    // The width of the screen is compared, not that of the header. With a labelled minimum of 900,
    // a screen 800 wide goes compact and one 900 wide keeps its labels. Without a layout full is
    // 0, so the labels stay.
    const bool compact = width() < full;
    if (compact) show(true);
    if (layout) {
        // The minimum is taken in the compact form, and the form chosen above is then put back. If
        // the compact header needs 500, that is the minimum set, even while the labels are
        // showing. Leaving out the last call would leave the header compact at every width.
        show(true);
        header->setMinimumWidth(layout->minimumSize().width());
        show(compact);
    }
}

// Tells whether a failed write hit the code 23505, which closeVersion() answers with a hint to
// choose another number or variant. The error is thrown again here so that the handlers can sort
// it by type. The pointer must not be null, so call it with std::current_exception() inside a
// catch block, as closeVersion() does.
bool BudgetScreen::isDuplicateLabel(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const backend::QueryError &e) {
        // A query error has a code of its own, which is compared exactly. The search in the
        // message serves as a second way, for errors that carry the number in their text alone;
        // the handlers below have just the text to go by.
        return e.code() == QLatin1String("23505") || e.message().contains(QLatin1String("23505"));
    } catch (const backend::BackendError &e) {
        return e.message().contains(QLatin1String("23505"));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what()).contains(QLatin1String("23505"));
    } catch (...) {
    }
    // An exception that is not derived from std::exception ends here and counts as some other
    // failure, so its caller reports it in the general way.
    return false;
}

QCoro::Task<> BudgetScreen::reloadDocs(QString module) {
    QPointer<BudgetScreen> self(this);
    // While a module is being read, a second call for it returns at once and does not wait for the
    // first. Its caller may therefore go on before the new list has arrived. Other modules are not
    // held up.
    if (loadingDocs_.contains(module)) co_return;
    loadingDocs_.insert(module);
    try {
        co_await loadDocs(module);
    } catch (...) {
        // The list stays as it was; the next listing tries again.
    }
    // Placed after the catch, so that a failed read frees the module as well; otherwise it could
    // not be listed again. The check is needed because the screen may have been destroyed during
    // the read, and the set with it.
    if (self) loadingDocs_.remove(module);
}

// Reads the figures through the shared backend client and turns them into the JSON that
// closeVersion() hands to closeDraft(). It catches nothing, so a failed read comes out as an
// exception at the caller's co_await.
QCoro::Task<QJsonObject> BudgetScreen::topsheetTotals() {
    QCoro::Task<TopsheetTotals::Figures> reading =
        TopsheetTotals::read(backend::BackendClient::instance());
    const TopsheetTotals::Figures figures = co_await std::move(reading);
    co_return TopsheetTotals::toJson(figures);
}

// Asks for the number, variant, note and sent mark, and then closes the active document's draft of
// the module. The screen can be destroyed during any wait, so self is checked before members are
// used again, and keep holds the service alive until the end. What is thrown before the dialog
// opens goes to the caller; later failures end in the snack bar.
QCoro::Task<> BudgetScreen::closeVersion(QString module) {
    QPointer<BudgetScreen> self(this);
    if (!versionSvc_) throw backend::NoClientError();
    const std::shared_ptr<BudgetVersionService> keep = versionSvc_;
    // The checkbox text shows this number and closeDraft() gets the same one if the box is ticked.
    // It is not read again after the dialog, so what the user agreed to is what is sent.
    const int nextSent = co_await keep->nextSentNumber(module);
    // The field starts at the number a blank field would take, so an untouched close never
    // makes "V0".
    const int nextMajor = co_await keep->nextMajor(module);
    if (!self) co_return;
    const QString name = moduleLabel(module);
    QDialog *dialog = newDialog(this, QStringLiteral("closeVersionDialog"),
                                name + QStringLiteral(" verzió lezárása — V") +
                                    QString::number(nextMajor));
    dialog->setFixedWidth(400);
    auto *l = new QVBoxLayout(dialog);
    l->setSpacing(10);
    auto *title = boldLabel(dialog->windowTitle(), dialog);
    title->setObjectName(QStringLiteral("closeTitle"));
    l->addWidget(title);
    // The three pointers are set by the field helpers below through their reference parameters, so
    // they can be used only after those calls.
    QLineEdit *major = nullptr;
    QLineEdit *suffix = nullptr;
    QLineEdit *note = nullptr;
    auto *numbers = new QHBoxLayout;
    numbers->setSpacing(12);
    numbers->addWidget(majorField(kestrova::tr(QStringLiteral("Verzió")), major,
                                  QStringLiteral("closeMajor"), dialog));
    numbers->addWidget(titledField(kestrova::tr(QStringLiteral("Variáns")), suffix,
                                   QStringLiteral("closeSuffix"), QStringLiteral("a, b…"), 90,
                                   dialog));
    numbers->addStretch(1);
    l->addLayout(numbers);
    // setText() comes after majorField() has made the edit. The user may overwrite or clear the
    // number; an emptied field is dealt with when the text is parsed after the dialog.
    major->setText(QString::number(nextMajor));
    l->addWidget(titledField(QStringLiteral("Jegyzet"), note, QStringLiteral("closeNote"),
                             QStringLiteral("pl. kiment a ZRB-nak emailben 05.26."), 0, dialog));
    auto *sent = new QCheckBox(QStringLiteral("Kiküldött verzió — a megrendelő ezt V") +
                                   QString::number(nextSent) + QStringLiteral("-ként látja"),
                               dialog);
    sent->setObjectName(QStringLiteral("closeSent"));
    l->addWidget(sent);
    l->addWidget(smallLabel(QStringLiteral("Csak a kiküldött verziók kapnak folyamatos megrendelői "
                                           "számot — a belső munkaverziók (V6 stb.) nem "
                                           "ugrasztják."),
                            dialog));
    auto *remark = smallLabel(QStringLiteral("Csak a ") + name +
                                  QStringLiteral(" modul kerül a verzióba — a többi budget és a "
                                                 "beírt tényadatok (timesheet, settlement) nem "
                                                 "változnak."),
                              dialog);
    remark->setObjectName(QStringLiteral("closeRemark"));
    l->addWidget(remark);
    addAnswerButtons(dialog, l, kestrova::tr(QStringLiteral("Lezárás")),
                     QStringLiteral("closeCancel"), QStringLiteral("closeConfirm"));
    struct Values {
        QString major, suffix, note;
        bool sent = false;
    };
    // The edits die with the dialog, so their contents are copied here while it is being accepted.
    // Both the handler and the waiting coroutine hold the struct, which keeps it valid whichever
    // of them ends first.
    auto values = std::make_shared<Values>();
    connect(dialog, &QDialog::accepted, dialog, [values, major, suffix, note, sent] {
        values->major = major->text();
        values->suffix = suffix->text();
        values->note = note->text();
        values->sent = sent->isChecked();
    });
    // open() shows the dialog and returns at once; the wait for the answer is the co_await after
    // it. The event loop keeps running meanwhile, which is why the screen may be gone when the
    // wait is over.
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // Up to this point nothing has been written, so a cancelled dialog leaves the draft and the
    // versions as they were.
    if (!self || code != QDialog::Accepted) co_return;

    // From here on the failure is collected instead of returned, so that both outcomes pass the
    // setBusy(false) at the end. An early return inside the try would leave the screen busy.
    setBusy(true);
    std::optional<QString> failure;
    try {
        bool ok = false;
        // An empty field does not parse, so options.major stays unset and the choice of number is
        // left to closeDraft(). "7" gives 7, and spaces around it do no harm.
        const int parsed = values->major.trimmed().toInt(&ok);
        BudgetCloseOptions options;
        if (ok) options.major = parsed;
        options.note = trimmedText(values->note);
        options.suffix = values->suffix;
        const std::optional<int> sentNumber = values->sent ? std::optional<int>(nextSent) : std::nullopt;
        // The active document is looked up after the dialog, not before it. A module without an
        // entry and an entry without a value both give no document id.
        const DraftValue *active = aktivDraft().value(module);
        const std::optional<qint64> docId = active ? active->value() : std::nullopt;
        std::optional<QJsonObject> extra;
        // A top-sheet version without its totals would be frozen wrong: a failed read stops
        // the close.
        if (module == QLatin1String("top")) extra = co_await topsheetTotals();
        // The returned label is the one the message shows, since the number may have been left
        // open above. Once this call has succeeded the version is closed, whatever happens to the
        // steps after it.
        const QString label = co_await keep->closeDraft(module, docId, extra, sentNumber, options);
        // reloadDocs() keeps its failures to itself, so a list that cannot be read does not turn a
        // finished close into an error message.
        if (self) co_await reloadDocs(module);
        if (self)
            showSnackBar(window(), name + QLatin1Char(' ') + label +
                                       QStringLiteral(" lezárva — új draft nyitva."));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A label that is already taken is something the user can put right, so it gets its own
        // advice; other errors are worded by reportText().
        failure = isDuplicateLabel(error)
                      ? kestrova::tr(QStringLiteral("Ez a verziócímke már létezik ebben a modulban — "
                                                    "adj más számot vagy variánst (pl. a)."))
                      : reportText(error);
    }
    if (!self) co_return;
    if (failure) showSnackBar(window(), *failure);
    setBusy(false);
}

// Takes one of two ways. A version that is not parked is copied into a new tab by ujDoc() and the
// present work is left alone. A parked one replaces the draft of the active document, after a
// dialog that explains this and after the present work has itself been parked.
QCoro::Task<> BudgetScreen::loadVersion(BudgetVersion version, QString module) {
    QPointer<BudgetScreen> self(this);
    if (!version.isParked) {
        // An empty result means that no tab was opened, and then no success message is shown
        // either.
        const std::optional<qint64> id = co_await ujDoc(module, version.id);
        if (id && self)
            showSnackBar(window(), version.sentLabel().value_or(version.label()) + QLatin1Char(' ') +
                                       kestrova::tr(QStringLiteral(
                                           "másolata új fülön nyílt meg — a többi füled változatlan.")));
        co_return;
    }
    if (!versionSvc_) throw backend::NoClientError();
    const std::shared_ptr<BudgetVersionService> keep = versionSvc_;
    // The copies that the park of the work in hand moves off the shelf: the third and later.
    QList<BudgetVersion> others;
    // The list serves just the notice in the dialog. If it cannot be read, others stays empty and
    // the dialog opens without the notice; the loading itself does not depend on it.
    try {
        others = co_await keep->listParked(module);
    } catch (...) {
    }
    // The chosen copy is left out because it becomes the live draft and so takes no place among
    // those that stay on the shelf.
    others.erase(std::remove_if(others.begin(), others.end(),
                                [&](const BudgetVersion &v) { return v.id == version.id; }),
                 others.end());
    // Two others can stay beside the newly parked work, which makes the three the dialog speaks
    // of. With A, B, C and D on the shelf and B chosen, the others are A, C and D, and D is listed
    // as moving. With A, B and C and B chosen, two are left and nothing moves. This counts on
    // listParked() giving the copies that stay first.
    const QList<BudgetVersion> moving = others.size() >= 3 ? others.mid(2) : QList<BudgetVersion>();
    if (!self) co_return;
    QDialog *dialog = newDialog(this, QStringLiteral("loadParkedDialog"),
                                version.nev + QLatin1Char(' ') + kestrova::tr(QStringLiteral("betöltése")));
    dialog->setFixedWidth(430);
    auto *l = new QVBoxLayout(dialog);
    l->setSpacing(10);
    auto *head = new QHBoxLayout;
    head->addWidget(iconLabel(KvoGlyph::pencil, KvoInk::muted(), dialog));
    head->addWidget(boldLabel(dialog->windowTitle(), dialog), 1);
    l->addLayout(head);
    auto *text = new QLabel(kestrova::tr(QStringLiteral(
                                "A mostani munkád munkapéldányként elmentődik, és ez a munkapéldány "
                                "lesz az élő munkalap, amit tovább szerkesztesz.")),
                            dialog);
    text->setWordWrap(true);
    l->addWidget(text);
    if (!moving.isEmpty()) {
        auto *box = new QFrame(dialog);
        box->setObjectName(QStringLiteral("archiveBox"));
        const QColor accent = QColor::fromRgba(Kvo::accent);
        // The background is written with its alpha, because the plain name() of a colour drops it
        // and the box would be filled solid. As with the sent badge, the object name keeps the
        // rule off the labels inside.
        box->setStyleSheet(QStringLiteral("QFrame#archiveBox { border: 1px solid %1; border-radius: 8px; "
                                          "background: %2; }")
                               .arg(accent.name(), QColor(accent.red(), accent.green(), accent.blue(), 28)
                                                       .name(QColor::HexArgb)));
        auto *bl = new QHBoxLayout(box);
        bl->setContentsMargins(10, 8, 10, 8);
        bl->addWidget(iconLabel(KvoGlyph::archive, accent, box), 0, Qt::AlignTop);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(2);
        auto *note = new QLabel(kestrova::tr(QStringLiteral(
                                    "A polcon legfeljebb 3 munkapéldány fér el — ezek átkerülnek a "
                                    "Régebbiek közé (nem vesznek el):")),
                                box);
        note->setWordWrap(true);
        lines->addWidget(note);
        for (const BudgetVersion &m : moving) {
            auto *line = new QLabel(QStringLiteral("• ") + m.nev, box);
            line->setObjectName(QStringLiteral("archiveLine"));
            lines->addWidget(line);
        }
        bl->addLayout(lines, 1);
        l->addWidget(box);
    }
    addAnswerButtons(dialog, l, kestrova::tr(QStringLiteral("Betöltés")),
                     QStringLiteral("loadParkedCancel"), QStringLiteral("loadParkedConfirm"));
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted) co_return;

    setBusy(true);
    std::optional<QString> failure;
    try {
        // The id is looked up once and used for both the park and the load, so that the work saved
        // and the draft replaced belong to the same document even if the user changes tabs in
        // between.
        const DraftValue *active = aktivDraft().value(module);
        const std::optional<qint64> docId = active ? active->value() : std::nullopt;
        // Passes on the id of the chosen copy, the same one that was taken out of the list of
        // moving copies above, so that the park and the notice in the dialog agree on it.
        QSet<qint64> kept{version.id};
        // The order matters: the present work must be parked before the load replaces it, or the
        // loaded copy would be saved in its place. If the park fails, the load is not reached and
        // the draft is untouched; if the load fails, the work has already been parked.
        co_await keep->parkDraft(module, docId, kept);
        co_await keep->loadIntoDraft(version.id, module, docId, false);
        // Comes last, so that a failed load leaves the chosen copy where it was. A copy taken from
        // the older ones is already off the shelf and skips this step.
        if (!version.isParkedOld) co_await keep->archivePark(version.id);
        if (self) co_await reloadDocs(module);
        if (self)
            showSnackBar(window(), version.nev + QLatin1Char(' ') +
                                       kestrova::tr(QStringLiteral(
                                           "betöltve — a korábbi munkád munkapéldányként elmentve.")));
    } catch (...) {
        failure = reportText(std::current_exception());
    }
    if (!self) co_return;
    if (failure) showSnackBar(window(), *failure);
    setBusy(false);
    // The module views read the replaced rows.
    ++tabGen_;
    // Redraws after a failure too, since the steps that succeeded before it may already have
    // changed rows.
    showSelected();
}

namespace {

// A chooser entry: a tap anywhere chooses it.
class TapFrame : public QFrame {
public:
    // Called after a left click on the frame. It may be left empty, and then the click does
    // nothing.
    std::function<void()> onTap;
    using QFrame::QFrame;

protected:
    // Qt sends the release to the widget that was pressed, even if the pointer has moved away, so
    // the rect check lets the user back out by dragging off the entry. Plain labels let the mouse
    // event through to the frame, while the tool buttons take theirs, so a click on the bin or the
    // eye does not also choose the entry. onTap() comes last because it closes the dialog that
    // holds the frame.
    void mouseReleaseEvent(QMouseEvent *event) override {
        QFrame::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
            onTap();
    }
};

// The bold font starts from the label's own, so the size set by smallLabel() is kept. 106 per cent
// means letters set 6 per cent wider than normal.
QLabel *heading(const QString &text, QWidget *parent) {
    auto *l = smallLabel(text, parent, 11);
    QFont f = l->font();
    f.setBold(true);
    f.setLetterSpacing(QFont::PercentageSpacing, 106);
    l->setFont(f);
    l->setContentsMargins(4, 8, 0, 2);
    return l;
}

// Converted to local time before the date is taken, so a version closed shortly before midnight
// UTC can show the next day. Month and day are padded here, as in "2026.03.07.", unlike in
// historyTime().
QString chooserDate(const QDateTime &t) {
    return t.toLocalTime().date().toString(QStringLiteral("yyyy.MM.dd."));
}

}  // namespace

// Shows the active draft, the parked copies and the closed versions in one list. The entries do no
// work themselves: they note the choice and close the dialog, and the action follows once it has
// closed. If one of the three lists cannot be read, a message is shown and the dialog does not
// open, so it is never half filled.
QCoro::Task<> BudgetScreen::pickVersion(QString module) {
    QPointer<BudgetScreen> self(this);
    if (!versionSvc_) throw backend::NoClientError();
    const std::shared_ptr<BudgetVersionService> keep = versionSvc_;
    QList<BudgetVersion> closed, parked, older;
    try {
        closed = co_await keep->list(module);
        parked = co_await keep->listParked(module);
        older = co_await keep->listParkedOld(module);
    } catch (...) {
        if (self) showSnackBar(window(), reportText(std::current_exception()));
        co_return;
    }
    if (!self) co_return;
    QDialog *dialog = newDialog(this, QStringLiteral("pickVersionDialog"),
                                moduleLabel(module) + QStringLiteral(" — melyik verziót szerkeszted?"));
    dialog->setMinimumWidth(460);
    auto *l = new QVBoxLayout(dialog);
    l->addWidget(boldLabel(dialog->windowTitle(), dialog));
    auto *scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("pickScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the scroll area, and the horizontal bar is off. A row wider
    // than that would be cut, which is why the long lines below are wrapped or shortened.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 4, 0);
    list->setSpacing(2);
    scroll->setWidget(content);
    l->addWidget(scroll, 1);

    // What the user asked for. A handler fills one field and then closes the dialog. If the dialog
    // is cancelled the fields stay empty, and nothing happens after it.
    struct Choice {
        std::optional<BudgetVersion> load;
        std::optional<BudgetVersion> removeParked;
        std::optional<BudgetVersion> view;
    };
    auto choice = std::make_shared<Choice>();
    const QPointer<QDialog> guard(dialog);
    // Adds an empty entry to the end of the list and returns it with its row layout for the caller
    // to fill. The order of the calls is thus the order on screen. It refers to local variables,
    // so it may be used only while the dialog is being built.
    const auto entryFrame = [&](const QString &name) {
        auto *f = new TapFrame(content);
        f->setObjectName(name);
        f->setCursor(Qt::PointingHandCursor);
        auto *fl = new QHBoxLayout(f);
        fl->setContentsMargins(6, 6, 6, 6);
        fl->setSpacing(8);
        list->addWidget(f);
        return std::pair<TapFrame *, QHBoxLayout *>(f, fl);
    };
    // Looks like a link but is a plain label without a handler: a click on it reaches the TapFrame
    // around it and counts as a click on the entry.
    const auto actionLabel = [](const QString &text, QWidget *parent) {
        auto *a = new QLabel(text, parent);
        QFont f = a->font();
        f.setBold(true);
        a->setFont(f);
        QPalette p = a->palette();
        p.setColor(QPalette::WindowText, linkInk());
        a->setPalette(p);
        return a;
    };

    {
        const BudgetVersion d = drafts_.value(module);
        auto [f, fl] = entryFrame(QStringLiteral("pickActive"));
        fl->addWidget(iconLabel(KvoGlyph::pencil, KvoInk::muted(), f));
        QString text = d.nev + QStringLiteral(" — ") + kestrova::tr(QStringLiteral("aktív fül"));
        if (d.basedOnLabel) text += QLatin1Char(' ') + alapjanFelirat(*d.basedOnLabel);
        auto *t = boldLabel(text, f, 14);
        t->setObjectName(QStringLiteral("pickActiveText"));
        fl->addWidget(t, 1);
        fl->addWidget(iconLabel(KvoGlyph::check, linkInk(), f));
        // Staying with the active tab needs no action, so the dialog is rejected and the choice
        // left empty.
        f->onTap = [guard] {
            if (guard) guard->reject();
        };
    }
    // The handlers hold their own copy of the version, because the reference points into a list
    // that the dialog's widgets know nothing about. The delete button is offered for the copies on
    // the shelf and not for the older ones.
    const auto shelfEntry = [&](const BudgetVersion &v, bool canDelete) {
        auto [f, fl] = entryFrame(QStringLiteral("pickShelf_%1").arg(v.id));
        fl->addWidget(iconLabel(KvoGlyph::contentSave, KvoInk::muted(), f));
        fl->addWidget(new QLabel(v.nev, f), 1);
        fl->addWidget(actionLabel(kestrova::tr(QStringLiteral("Betöltés")), f));
        if (canDelete) {
            auto *del = toolButton(KvoGlyph::bin, QStringLiteral("pickShelfDelete"),
                                   kestrova::tr(QStringLiteral("Törlés")), f);
            QObject::connect(del, &QToolButton::clicked, f, [choice, guard, v] {
                choice->removeParked = v;
                if (guard) guard->accept();
            });
            fl->addWidget(del);
        } else {
            fl->addSpacing(30);  // in line with the copies that have a delete button
        }
        f->onTap = [choice, guard, v] {
            choice->load = v;
            if (guard) guard->accept();
        };
    };
    if (!parked.isEmpty()) {
        list->addWidget(heading(kestrova::tr(QStringLiteral("MUNKAPÉLDÁNYOK")), content));
        for (const BudgetVersion &v : parked) shelfEntry(v, true);
    }
    if (!older.isEmpty()) {
        list->addWidget(heading(kestrova::tr(QStringLiteral("RÉGEBBI MUNKAPÉLDÁNYOK")), content));
        for (const BudgetVersion &v : older) shelfEntry(v, false);
    }
    if (closed.isEmpty()) {
        auto *none = smallLabel(kestrova::tr(QStringLiteral("Még nincs lezárt verzió ebben a modulban.")),
                                content, 13);
        none->setObjectName(QStringLiteral("pickNoClosed"));
        none->setContentsMargins(6, 10, 6, 6);
        list->addWidget(none);
    }
    for (const BudgetVersion &v : closed) {
        auto [f, fl] = entryFrame(QStringLiteral("pickClosed_%1").arg(v.id));
        fl->addWidget(iconLabel(KvoGlyph::lock,
                                v.kikuldve ? linkInk() : KvoInk::muted(), f),
                      0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *top = new QHBoxLayout;
        top->setSpacing(6);
        // The number and the variant run together: major 6 with the suffix "b" gives "V6b", and
        // without a suffix "V6".
        QString title = QStringLiteral("V") + QString::number(v.versionMajor) +
                        v.versionSuffix.value_or(QString());
        if (v.isAll) title += QStringLiteral(" (régi, teljes mentés)");
        auto *t = boldLabel(title, f, 14);
        t->setObjectName(QStringLiteral("pickClosedTitle"));
        t->setWordWrap(false);
        top->addWidget(t);
        if (const std::optional<QString> sent = v.sentLabel()) top->addWidget(sentBadge(*sent, f));
        top->addStretch(1);
        texts->addLayout(top);
        QStringList below;
        if (v.createdAt) below << chooserDate(*v.createdAt);
        if (v.note && !v.note->isEmpty()) below << *v.note;
        if (!below.isEmpty()) {
            // The label is made empty first because the text is shortened with the label's own
            // font, which is known once the label exists. Lines wider than 300 pixels end in an
            // ellipsis, and the tooltip keeps the full text.
            auto *line = smallLabel(QString(), f, 11);
            line->setObjectName(QStringLiteral("pickClosedLine"));
            line->setWordWrap(false);
            const QString full = below.join(QStringLiteral(" — "));
            line->setText(line->fontMetrics().elidedText(full, Qt::ElideRight, 300));
            line->setToolTip(full);
            texts->addWidget(line);
        }
        fl->addLayout(texts, 1);
        auto *view = toolButton(KvoGlyph::eye, QStringLiteral("pickView"),
                                kestrova::tr(QStringLiteral("Megnyitás néző-fülön")), f);
        QObject::connect(view, &QToolButton::clicked, f, [choice, guard, v] {
            choice->view = v;
            if (guard) guard->accept();
        });
        fl->addWidget(view);
        fl->addWidget(actionLabel(kestrova::tr(QStringLiteral("Másolat")), f));
        // Sets the same field as a parked copy does; loadVersion() then decides by isParked
        // whether it becomes a copy in a new tab or replaces the draft.
        f->onTap = [choice, guard, v] {
            choice->load = v;
            if (guard) guard->accept();
        };
    }
    list->addStretch(1);
    // Must follow the last entry, since the hint covers what the layout holds at that moment. A
    // list 300 high gets all of its height, one of 900 gets 460 and scrolls.
    const int wanted = content->sizeHint().height();
    scroll->setMinimumHeight(std::min(wanted, 460));
    dialog->open();
    // The result code is not looked at, because the choice alone says what to do.
    co_await DialogFinished(dialog);
    if (!self) co_return;
    // Deleting is confirmed in a dialog of its own. If the user cancels, the whole action ends and
    // the chooser does not come back.
    if (choice->removeParked) {
        const BudgetVersion v = *choice->removeParked;
        QDialog *ask = newDialog(this, QStringLiteral("deleteParkedDialog"),
                                 kestrova::tr(QStringLiteral("Munkapéldány törlése?")));
        auto *al = new QVBoxLayout(ask);
        al->addWidget(boldLabel(ask->windowTitle(), ask));
        auto *text = new QLabel(QStringLiteral("„") + v.nev + QStringLiteral("\" ") +
                                    kestrova::tr(QStringLiteral("véglegesen törlődik.")),
                                ask);
        text->setWordWrap(true);
        text->setMinimumWidth(300);
        al->addWidget(text);
        const AnswerButtons b = addAnswerButtons(ask, al, kestrova::tr(QStringLiteral("Törlés")),
                                                 QStringLiteral("deleteParkedCancel"),
                                                 QStringLiteral("deleteParkedConfirm"));
        kvoDangerButton(b.accept);
        ask->open();
        const int code = co_await DialogFinished(ask);
        if (!self || code != QDialog::Accepted) co_return;
        // There is no catch around this call, so a failure goes to the caller and the chooser is
        // not opened again.
        co_await keep->deleteVersion(v.id);
        // Opens the chooser anew with lists read after the delete, so that the user can go on
        // choosing.
        if (self) co_await pickVersion(module);
        co_return;
    }
    if (choice->view) co_await openViewerTab(*choice->view, module);
    if (choice->load) co_await loadVersion(*choice->load, module);
}

namespace {

// The open history dialog: its list, redrawn in place after a rename or a delete.
struct HistoryState {
    // Becomes null when the dialog has deleted itself, which is how the rename and delete tasks
    // learn that the history was closed while they were waiting.
    QPointer<QDialog> dialog;
    QPointer<QVBoxLayout> list;
    std::optional<BudgetVersion> copy;  // the version whose copy was asked for
    std::optional<BudgetVersion> view;  // the version to open in a viewer tab
    // Draws the list from scratch. The function is stored in the state it works on, so it must
    // hold that state weakly; a shared pointer would make the state own itself and keep it from
    // being freed.
    std::function<void(const QList<BudgetVersion> &)> fill;
};

using Service = std::shared_ptr<BudgetVersionService>;

// The list read again into the open dialog. Failures of the history's rename and delete go to
// the error reports; the dialog and its list stay as they were.
QCoro::Task<> historyReload(Service keep, QString module, std::weak_ptr<HistoryState> weak) {
    const QList<BudgetVersion> fresh = co_await keep->list(module);
    // The history may have been closed during the read. The state is then gone, or its fill has
    // been cleared, and the fresh list is dropped.
    if (const std::shared_ptr<HistoryState> s = weak.lock())
        if (s->dialog && s->fill) s->fill(fresh);
}

// The arguments are taken by value because the redraw at the end deletes the row whose button
// started the task, and the task must not depend on what that row held.
QCoro::Task<> historyDelete(Service keep, QString module, std::weak_ptr<HistoryState> weak,
                            BudgetVersion v) {
    QPointer<QDialog> parent;
    // The shared pointer lives just for this line, so the task does not keep the state alive while
    // it waits. If the history is already closed, parent stays null and the task ends without
    // asking.
    if (const std::shared_ptr<HistoryState> s = weak.lock()) parent = s->dialog;
    if (!parent) co_return;
    QDialog *ask = newDialog(parent, QStringLiteral("deleteVersionDialog"),
                             v.label() + QStringLiteral(" — ") +
                                 kestrova::tr(QStringLiteral("Törlés")) + QLatin1Char('?'));
    auto *al = new QVBoxLayout(ask);
    al->addWidget(boldLabel(ask->windowTitle(), ask));
    auto *text = new QLabel(
        kestrova::tr(QStringLiteral("A lezárt verzió pillanatképe véglegesen törlődik.")), ask);
    text->setWordWrap(true);
    text->setMinimumWidth(300);
    al->addWidget(text);
    const AnswerButtons b = addAnswerButtons(ask, al, kestrova::tr(QStringLiteral("Törlés")),
                                             QStringLiteral("deleteVersionCancel"),
                                             QStringLiteral("deleteVersionConfirm"));
    kvoDangerButton(b.accept);
    ask->open();
    const int code = co_await DialogFinished(ask);
    if (code != QDialog::Accepted) co_return;
    // If the delete throws, the reload is skipped and the error leaves the task; the row is still
    // in the list then.
    co_await keep->deleteVersion(v.id);
    co_await historyReload(keep, module, weak);
}

// Shows the version's present name, number, variant and note for editing, saves them together and
// redraws the list. It uses the history dialog as parent and ends at once if that is gone.
QCoro::Task<> historyRename(Service keep, QString module, std::weak_ptr<HistoryState> weak,
                            BudgetVersion v) {
    QPointer<QDialog> parent;
    if (const std::shared_ptr<HistoryState> s = weak.lock()) parent = s->dialog;
    if (!parent) co_return;
    QDialog *ask = newDialog(parent, QStringLiteral("renameVersionDialog"),
                             v.label() + QLatin1Char(' ') +
                                 kestrova::tr(QStringLiteral("Átnevezés")).toLower());
    auto *al = new QVBoxLayout(ask);
    al->setSpacing(10);
    al->addWidget(boldLabel(ask->windowTitle(), ask));
    QLineEdit *custom = nullptr, *major = nullptr, *suffix = nullptr, *note = nullptr;
    al->addWidget(titledField(kestrova::tr(QStringLiteral("Név (szabad)")), custom,
                              QStringLiteral("renameName"),
                              kestrova::tr(QStringLiteral("pl. Rendezői vágás")), 0, ask));
    auto *numbers = new QHBoxLayout;
    numbers->setSpacing(12);
    numbers->addWidget(majorField(kestrova::tr(QStringLiteral("Verzió")), major,
                                  QStringLiteral("renameMajor"), ask));
    numbers->addWidget(titledField(kestrova::tr(QStringLiteral("Variáns")), suffix,
                                   QStringLiteral("renameSuffix"), QStringLiteral("a, b…"), 90, ask));
    numbers->addStretch(1);
    al->addLayout(numbers);
    al->addWidget(titledField(kestrova::tr(QStringLiteral("Jegyzet")), note,
                              QStringLiteral("renameNote"), QString(), 0, ask));
    // The fields start with the present values because rename() receives them together: what the
    // user does not touch is written back as it was, and clearing a field passes on an empty
    // value.
    custom->setText(v.customName.value_or(QString()));
    major->setValidator(nullptr);  // any text: one that does not parse keeps the number
    major->setText(QString::number(v.versionMajor));
    suffix->setText(v.versionSuffix.value_or(QString()));
    note->setText(v.note.value_or(QString()));
    custom->setMinimumWidth(320);
    addAnswerButtons(ask, al, kestrova::tr(QStringLiteral("Mentés")),
                     QStringLiteral("renameVersionCancel"), QStringLiteral("renameVersionSave"));
    struct Values {
        QString custom, major, suffix, note;
    };
    auto values = std::make_shared<Values>();
    // Copied while the dialog is being accepted, for the same reason as in closeVersion(): the
    // edits are deleted with it.
    QObject::connect(ask, &QDialog::accepted, ask, [values, custom, major, suffix, note] {
        *values = {custom->text(), major->text(), suffix->text(), note->text()};
    });
    ask->open();
    const int code = co_await DialogFinished(ask);
    if (code != QDialog::Accepted) co_return;
    bool ok = false;
    // For a version numbered 6, "8" makes it 8, while "abc" or an empty field leaves it at 6. In
    // closeVersion() an empty field leaves the number open instead.
    const int parsed = values->major.trimmed().toInt(&ok);
    co_await keep->rename(v.id, values->custom, ok ? parsed : v.versionMajor,
                          trimmedText(values->note), values->suffix);
    co_await historyReload(keep, module, weak);
}

}  // namespace

// Lists the closed versions in a dialog that stays open through rename and delete. Copy and view
// are different: they note the version, close the dialog and are carried out after it. A list that
// cannot be read gives a message and no dialog.
QCoro::Task<> BudgetScreen::showHistory(QString module) {
    QPointer<BudgetScreen> self(this);
    if (!versionSvc_) throw backend::NoClientError();
    const std::shared_ptr<BudgetVersionService> keep = versionSvc_;
    QList<BudgetVersion> versions;
    try {
        versions = co_await keep->list(module);
    } catch (...) {
        if (self) showSnackBar(window(), reportText(std::current_exception()));
        co_return;
    }
    if (!self) co_return;
    const bool hu = PickerTexts::hungarianAt(this);
    const QString name = moduleLabel(module);
    QDialog *dialog = newDialog(this, QStringLiteral("versionHistoryDialog"),
                                pick(hu, "Verziók", "Versions") + QStringLiteral(" — ") + name);
    auto *l = new QVBoxLayout(dialog);
    l->addWidget(boldLabel(dialog->windowTitle(), dialog));
    auto *scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("historyScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The fixed size keeps the dialog from jumping when a redraw makes the list longer or shorter.
    scroll->setFixedSize(440, 360);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 4, 0);
    list->setSpacing(4);
    scroll->setWidget(content);
    l->addWidget(scroll);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *done = new QPushButton(pick(hu, "Kész", "Done"), dialog);
    done->setObjectName(QStringLiteral("historyDone"));
    done->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(done);
    l->addLayout(buttons);

    // This coroutine is the lasting owner of the state; the rows and the tasks hold it weakly.
    // When the coroutine ends the state goes, and a task still running finds nothing to redraw.
    auto state = std::make_shared<HistoryState>();
    state->dialog = dialog;
    state->list = list;
    const std::weak_ptr<HistoryState> weak = state;

    state->fill = [this, weak, keep, module, hu](const QList<BudgetVersion> &all) {
        const std::shared_ptr<HistoryState> s = weak.lock();
        if (!s || !s->list) return;
        QVBoxLayout *list = s->list;
        // takeAt() hands the layout item over, so it must be deleted here, and its widget
        // separately, as the item does not own it. The old rows are hidden at once and deleted
        // later, since deletion waits for the event loop and they would otherwise show through the
        // new ones. Items without a widget are the stretches.
        while (QLayoutItem *item = list->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        QWidget *host = list->parentWidget();
        if (all.isEmpty()) {
            auto *empty = new QLabel(pick(hu, "Még nincs mentett verzió.", "No saved versions yet."), host);
            empty->setObjectName(QStringLiteral("historyEmpty"));
            empty->setAlignment(Qt::AlignCenter);
            // The stretches above and below hold the message in the middle of the list.
            list->addStretch(1);
            list->addWidget(empty);
            list->addStretch(1);
            return;
        }
        for (const BudgetVersion &v : all) {
            auto *entry = new QFrame(host);
            entry->setObjectName(QStringLiteral("historyEntry_%1").arg(v.id));
            auto *el = new QHBoxLayout(entry);
            el->setContentsMargins(4, 6, 0, 6);
            el->setSpacing(8);
            el->addWidget(iconLabel(KvoGlyph::history, KvoInk::muted(), entry), 0, Qt::AlignTop);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            auto *top = new QHBoxLayout;
            top->setSpacing(6);
            // A free name takes the place of the label as title, and the label then follows it in
            // small print, so the version number can still be seen.
            auto *title = boldLabel(v.customName.value_or(v.label()), entry, 14);
            title->setObjectName(QStringLiteral("historyTitle"));
            title->setWordWrap(false);
            top->addWidget(title);
            if (v.customName) {
                auto *label = smallLabel(v.label(), entry, 11);
                label->setObjectName(QStringLiteral("historyLabel"));
                label->setWordWrap(false);
                top->addWidget(label);
            }
            // Both the sent mark and the number must be there. Number 3 with the stage "X" gives
            // "V3 · X", and without a stage just "V3".
            if (v.kikuldve && v.kikuldottVerzio) {
                QString text = QStringLiteral("V") + QString::number(*v.kikuldottVerzio);
                if (v.stage && !v.stage->isEmpty()) text += QStringLiteral(" · ") + *v.stage;
                top->addWidget(sentBadge(text, entry));
            }
            top->addStretch(1);
            texts->addLayout(top);
            QStringList below;
            if (v.createdAt) below << historyTime(*v.createdAt);
            if (v.note && !v.note->isEmpty()) below << *v.note;
            if (!below.isEmpty()) {
                auto *line = smallLabel(below.join(QStringLiteral(" — ")), entry, 11);
                line->setObjectName(QStringLiteral("historyLine"));
                texts->addWidget(line);
            }
            el->addLayout(texts, 1);
            auto *view = toolButton(KvoGlyph::eye, QStringLiteral("historyView"),
                                    kestrova::tr(QStringLiteral("Megnyitás néző-fülön")), entry);
            QObject::connect(view, &QToolButton::clicked, entry, [weak, v] {
                if (const std::shared_ptr<HistoryState> st = weak.lock()) {
                    // The version is stored before accept(), because closing the dialog lets the
                    // waiting coroutine go on and read it.
                    st->view = v;
                    if (st->dialog) st->dialog->accept();
                }
            });
            el->addWidget(view);
            auto *copy = new QPushButton(kestrova::tr(QStringLiteral("Másolat")), entry);
            copy->setObjectName(QStringLiteral("historyCopy"));
            copy->setProperty(kvoButtonProperty, KvoButton::text);
            copy->setCursor(Qt::PointingHandCursor);
            QObject::connect(copy, &QPushButton::clicked, entry, [weak, v] {
                if (const std::shared_ptr<HistoryState> st = weak.lock()) {
                    st->copy = v;
                    if (st->dialog) st->dialog->accept();
                }
            });
            el->addWidget(copy);
            // A sent version shows a lock in place of the rename button, so what the client knows
            // it by is not changed from here. The delete button below is added in both cases.
            if (v.kikuldve) {
                auto *lock = iconLabel(KvoGlyph::lock, KvoInk::muted(), entry, 16);
                lock->setObjectName(QStringLiteral("historyLock"));
                el->addWidget(lock);
            } else {
                auto *rename = toolButton(KvoGlyph::pencil, QStringLiteral("historyRename"),
                                          kestrova::tr(QStringLiteral("Átnevezés")), entry);
                QObject::connect(rename, &QToolButton::clicked, entry, [this, keep, module, weak, v] {
                    // The task gets copies of what it needs. The row and the captures of its
                    // handler are deleted by the redraw, which the task itself brings about before
                    // it is finished.
                    launchBound(this, QStringLiteral("rename version"),
                                [keep, module, weak, v] { return historyRename(keep, module, weak, v); });
                });
                el->addWidget(rename);
            }
            auto *del = toolButton(KvoGlyph::bin, QStringLiteral("historyDelete"),
                                   kestrova::tr(QStringLiteral("Törlés")), entry);
            QObject::connect(del, &QToolButton::clicked, entry, [this, keep, module, weak, v] {
                launchBound(this, QStringLiteral("delete version"),
                            [keep, module, weak, v] { return historyDelete(keep, module, weak, v); });
            });
            el->addWidget(del);
            list->addWidget(entry);
        }
        list->addStretch(1);
    };
    // The first drawing goes the same way as the later ones, so a row looks and behaves the same
    // before and after a rename.
    state->fill(versions);
    dialog->open();
    co_await DialogFinished(dialog);
    const std::optional<BudgetVersion> chosen = state->copy;
    const std::optional<BudgetVersion> viewed = state->view;
    // Clearing the function makes a rename or delete that is still running skip its redraw, and
    // releases the service pointer that the function holds.
    state->fill = nullptr;
    // The action starts after the history has closed, so the dialog that loadVersion() may open
    // does not lie on top of it.
    if (self && chosen) co_await loadVersion(*chosen, module);
    if (self && viewed) co_await openViewerTab(*viewed, module);
}
