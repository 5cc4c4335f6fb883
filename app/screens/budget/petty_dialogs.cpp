/*
 * Builds two modal-style forms, one for a new petty cash receipt and one for moving money between
 * people, out of a few shared helpers for captions, the amount row, the buttons and the day
 * picker. Neither form stores anything: accepting or rejecting just closes it, and the entries are
 * read through its accessors. A click on the date box launches a coroutine that awaits the picker
 * and hands the chosen day to setDate. In the transfer form the combo boxes carry a key as item
 * data beside the translated label, and refresh derives the rest of the form from those keys.
 */
#include "screens/budget/petty_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/date_pick_dialog.h"

namespace {

constexpr auto kSwapGlyph = KvoGlyph(0xF4E1);  // swap-horizontal

// Looks a text up by its Hungarian wording. The forms call it while they are being built, so their
// labels keep the language of that moment.
QString t(const char *hu) {
    return kestrova::tr(QString::fromUtf8(hu));
}

// A width of 0 leaves the label free to size itself; another value fixes it, which lines up the
// fields that follow in stacked rows.
QLabel *caption(const QString &text, QWidget *parent, int width = 0) {
    auto *l = new QLabel(text, parent);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, KvoInk::text2());
    l->setPalette(p);
    if (width) l->setFixedWidth(width);
    return l;
}

// A right-aligned amount field with the suffix "HUF" and the framed date box beside it.
QWidget *amountRow(QWidget *parent, QLineEdit **amount, QPushButton **dateBox) {
    // The field and the date box are handed back through the out pointers, so the caller's members
    // are set only once this call has returned; setDate and the click connection must come after
    // it.
    auto *w = new QWidget(parent);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    *amount = new QLineEdit(w);
    (*amount)->setObjectName(QStringLiteral("amount"));
    (*amount)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    (*amount)->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // The stretch of 1 gives the spare width to the amount, while the suffix and the date box keep
    // their own size.
    row->addWidget(*amount, 1);
    row->addWidget(new QLabel(QStringLiteral("HUF"), w));
    *dateBox = new QPushButton(w);
    (*dateBox)->setObjectName(QStringLiteral("dateBox"));
    (*dateBox)->setCursor(Qt::PointingHandCursor);
    (*dateBox)->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: "
                                             "6px; padding: 4px 10px; background: transparent; }")
                                  .arg(KvoInk::line().name()));
    row->addWidget(*dateBox);
    return w;
}

// The accepting button is made the default, so Enter in a text field accepts the dialog. The box
// arranges the buttons by their roles, which means that the order on screen follows the platform
// and not the order of these calls.
QDialogButtonBox *buttons(QDialog *dialog, const QString &okText, QPushButton **ok) {
    auto *box = new QDialogButtonBox(dialog);
    QPushButton *cancel = box->addButton(t("Mégse"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setProperty(kvoButtonProperty, KvoButton::text);
    *ok = box->addButton(okText, QDialogButtonBox::AcceptRole);
    (*ok)->setProperty(kvoButtonProperty, KvoButton::filled);
    (*ok)->setDefault(true);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// Both forms pick within the same range, 2020-01-01 to 2035-01-01. The picker's answer is passed
// on as it is, and an empty one means that no day was chosen.
QCoro::Task<std::optional<QDate>> askDay(QWidget *parent, QDate current) {
    const QString dialogName = QStringLiteral("pettyDatePick");
    const QDate earliest(2020, 1, 1), latest(2035, 1, 1);
    QCoro::Task<std::optional<QDate>> asking = pickDate(parent, dialogName, current, earliest, latest);
    co_return co_await std::move(asking);
}

}  // namespace

// ---- New receipt

QString PettyNewItemDialog::personFor(const PettyState &state) {
    // Outside the full view the filter is ignored and the user's own name is taken, or an empty
    // string when there is none. In the full view the filter counts only if it is a name: an empty
    // filter, "__en" and "__none" all give an empty person.
    if (!state.fullView) return state.myName.value_or(QString());
    const QString &f = state.filter;
    if (f.isEmpty() || f == QLatin1String("__en") || f == QLatin1String("__none")) return {};
    return f;
}

// The person is worked out once, from the state at opening; a later change of the filter does not
// reach an open dialog.
PettyNewItemDialog::PettyNewItemDialog(const PettyState &state, QWidget *parent)
    : QDialog(parent), person_(personFor(state)), date_(QDate::currentDate()) {
    setObjectName(QStringLiteral("pettyNewItem"));
    setWindowTitle(t("Új KP-tétel"));
    setFixedWidth(360);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(8);
    column->addWidget(caption(t("Megnevezés"), this));
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("name"));
    column->addWidget(name_);
    column->addWidget(caption(t("Bruttó vételár"), this));
    column->addWidget(amountRow(this, &amount_, &dateBox_));
    column->addWidget(caption(t("Eladó"), this));
    seller_ = new QLineEdit(this);
    seller_->setObjectName(QStringLiteral("seller"));
    column->addWidget(seller_);
    personLine_ = new QLabel(t("Költötte") + QStringLiteral(": ") + person_, this);
    personLine_->setObjectName(QStringLiteral("personLine"));
    QFont f = personLine_->font();
    text_size::apply(f, 11.5);
    personLine_->setFont(f);
    // Without a person the line would end after the colon, so it is hidden.
    personLine_->setVisible(!person_.isEmpty());
    column->addWidget(personLine_);
    column->addWidget(buttons(this, t("Hozzáadás"), &add_));
    add_->setObjectName(QStringLiteral("add"));
    connect(dateBox_, &QPushButton::clicked, this, [this] {
        // The picking is launched with the dialog as its context, and pickDay guards its own
        // return for a dialog that has gone in the meantime.
        launchBound(this, QStringLiteral("petty cash new item date"), [this] { return pickDay(); });
    });
    // Fills the date box, which has no text until now; amountRow has to have created it first.
    setDate(date_);
    name_->setFocus();
}

// Changes the stored day and the button's text together, so that what is shown and what date()
// returns stay the same.
void PettyNewItemDialog::setDate(QDate date) {
    date_ = date;
    dateBox_->setText(PettyLedger::d(date));
}

// The dialog can be destroyed while the picker is open. The QPointer then reads null and the
// answer is dropped; an empty answer leaves the old date in place.
QCoro::Task<> PettyNewItemDialog::pickDay() {
    QPointer<PettyNewItemDialog> self(this);
    const QDate current = date_;
    QCoro::Task<std::optional<QDate>> asking = askDay(this, current);
    const std::optional<QDate> picked = co_await std::move(asking);
    if (self && picked) self->setDate(*picked);
}

// ---- Transfer

QString PettyTransferDialog::cimke(const QString &key, bool fullView) {
    if (key == QLatin1String("__prod")) return t("Produkció");
    if (key.isEmpty()) return fullView ? t("Én") : t("Elszámolás gazdája");
    if (key == QLatin1String("__new")) return t("Új név…");
    return key;
}

// The view decides which giver widget exists: the full view creates giver_ and leaves giverName_
// null, the other view does the reverse. Code that uses either must check for null, as giverKey
// does.
PettyTransferDialog::PettyTransferDialog(const PettyState &state, const QStringList &names,
                                         QWidget *parent)
    : QDialog(parent), full_(state.fullView), date_(QDate::currentDate()) {
    setObjectName(QStringLiteral("pettyTransfer"));
    setWindowTitle(t("Pénz mozgatása"));
    setWindowIcon(KvoIcons::icon(kSwapGlyph, QColor::fromRgba(Kvo::accent), 18));
    setFixedWidth(380);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(8);
    auto *title = new QLabel(t("Pénz mozgatása"), this);
    QFont tf = title->font();
    text_size::apply(tf, 16);
    tf.setWeight(QFont::Bold);
    title->setFont(tf);
    column->addWidget(title);

    // Wraps a field made without a parent into a captioned row and gives it that row as its
    // parent. The row is returned so that the caption and the field can be hidden together, as is
    // done with the new name.
    auto labelled = [&](const QString &label, QWidget *field) {
        auto *w = new QWidget(this);
        auto *row = new QHBoxLayout(w);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(caption(label, w, 70));
        field->setParent(w);
        row->addWidget(field, 1);
        column->addWidget(w);
        return w;
    };
    if (full_) {
        giver_ = new QComboBox;
        giver_->setObjectName(QStringLiteral("giver"));
        // Index 0 is the production, index 1 the cash holder (the empty key), and the names follow
        // from index 2.
        for (const QString &key : QStringList{QStringLiteral("__prod"), QString()} + names)
            giver_->addItem(cimke(key, true), key);
        // Starts with the cash holder as giver; a change in the order of the keys above must be
        // followed here.
        giver_->setCurrentIndex(1);
        labelled(t("Kitől"), giver_);
    } else {
        fixedGiver_ = state.myName.value_or(QString());
        giverName_ = new QLabel(fixedGiver_);
        giverName_->setObjectName(QStringLiteral("giverName"));
        QFont bf = giverName_->font();
        bf.setWeight(QFont::Bold);
        giverName_->setFont(bf);
        labelled(t("Kitől"), giverName_);
    }
    recipient_ = new QComboBox;
    recipient_->setObjectName(QStringLiteral("recipient"));
    // The empty key comes first and "__new" last, so with two names the indexes are 0 for the cash
    // holder, 1 and 2 for the names and 3 for a new name.
    for (const QString &key : QStringList{QString()} + names + QStringList{QStringLiteral("__new")})
        recipient_->addItem(cimke(key, full_), key);
    // The full view starts with the cash holder as giver, so the recipient must start elsewhere:
    // on the first name at index 1 or, without names, on the last entry, "__new" (count 2, index
    // 1). The other view starts with the cash holder as recipient.
    if (full_) recipient_->setCurrentIndex(names.isEmpty() ? recipient_->count() - 1 : 1);
    else recipient_->setCurrentIndex(0);
    labelled(t("Kinek"), recipient_);
    newName_ = new QLineEdit;
    newName_->setObjectName(QStringLiteral("newName"));
    newNameRow_ = labelled(t("Új név"), newName_);

    column->addWidget(caption(t("Összeg"), this));
    column->addWidget(amountRow(this, &amount_, &dateBox_));
    column->addWidget(caption(t("Megjegyzés"), this));
    note_ = new QLineEdit(this);
    note_->setObjectName(QStringLiteral("note"));
    column->addWidget(note_);
    column->addWidget(buttons(this, t("Mozgatás"), &move_));
    move_->setObjectName(QStringLiteral("move"));
    move_->setIcon(KvoIcons::icon(kSwapGlyph, Qt::white, 16));

    connect(dateBox_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("petty cash transfer date"), [this] { return pickDay(); });
    });
    if (giver_)
        connect(giver_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    // The connections are made after the starting indexes are set, because refresh uses
    // newNameRow_ and move_, which do not exist before. In this handler refresh goes first, so the
    // new name's row is already visible when it is given the focus.
    connect(recipient_, &QComboBox::currentIndexChanged, this, [this] {
        refresh();
        if (recipientKey() == QLatin1String("__new")) newName_->setFocus();
    });
    connect(newName_, &QLineEdit::textChanged, this, [this] { refresh(); });
    setDate(date_);
    // Nothing has called refresh so far, so this call sets the first visibility of the new name's
    // row and the first tooltip.
    refresh();
    if (recipientKey() == QLatin1String("__new")) newName_->setFocus();
    else amount_->setFocus();
}

QString PettyTransferDialog::giverKey() const {
    if (!giver_) return fixedGiver_;
    return giver_->currentData().toString();
}

QString PettyTransferDialog::recipientKey() const {
    return recipient_->currentData().toString();
}

// The text in newName_ counts only while "__new" is chosen; choosing a listed person afterwards
// leaves that text in the hidden field without effect.
QString PettyTransferDialog::recipient() const {
    const QString key = recipientKey();
    return key == QLatin1String("__new") ? newName_->text().trimmed() : key;
}

// Runs on a change of either box and on each edit of the new name, since all three feed the
// tooltip.
void PettyTransferDialog::refresh() {
    newNameRow_->setVisible(recipientKey() == QLatin1String("__new"));
    // A blank new name sends the money to the cash holder: the button says where it goes.
    move_->setToolTip(cimke(giverKey(), full_) + QStringLiteral(" → ") + cimke(recipient(), full_));
}

void PettyTransferDialog::setDate(QDate date) {
    date_ = date;
    dateBox_->setText(PettyLedger::d(date));
}

// Works as in the receipt form: the QPointer covers a dialog destroyed during the wait, and an
// empty answer changes nothing.
QCoro::Task<> PettyTransferDialog::pickDay() {
    QPointer<PettyTransferDialog> self(this);
    const QDate current = date_;
    QCoro::Task<std::optional<QDate>> asking = askDay(this, current);
    const std::optional<QDate> picked = co_await std::move(asking);
    if (self && picked) self->setDate(*picked);
}
