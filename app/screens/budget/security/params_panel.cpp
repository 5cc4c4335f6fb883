/*
 * Shows five unit rates as read-only texts that can turn into input fields, and prices one shift
 * and one base shift from them as they are typed. The line edits hold the current values: a text
 * change runs redraw(), which works out the read-only texts, the placeholder and both chips from
 * them. Saving passes through fieldsRead(), after which save() parses the texts and awaits the
 * callback. setEditing() flips one flag and redraws. The widget lists share one index order (fee,
 * hours, base, admin, permission), which redraw() and save() rely on.
 */
#include "screens/budget/security/params_panel.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/locations/picker_texts.h"
#include "services/budget/budget_fmt.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/field_error_look.h"

using PickerTexts::pick;

namespace {

const QColor kAmber(0xE0, 0x9A, 0x00);

// Only a number above 0 counts as a base length. Zero or a negative number gives none, which
// stands for twice the shift hours.
std::optional<double> baseHoursOf(const QString &text) {
    const double v = parseNum(text);
    return v > 0 ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

QString ParamsPanel::f(double value) {
    if (value == 0) return {};
    // Under 1e15 a whole number fits a qint64 exactly, so 3800.0 gives "3800" with no risk of an
    // exponent form. Larger numbers and fractions take the general form, in the C locale, so the
    // separator is a point in every language.
    if (value == std::trunc(value) && std::abs(value) < 1e15) return QString::number(qint64(value));
    return QLocale::c().toString(value, 'g', QLocale::FloatingPointShortest);
}

ParamsPanel::ParamsPanel(const SecurityParams &params, SaveFn onSave, QWidget *parent)
    : QWidget(parent), params_(params), onSave_(std::move(onSave)) {
    setObjectName(QStringLiteral("paramsPanel"));
    // A QWidget subclass does not paint a style sheet border by itself; without this attribute the
    // frame set in redraw() would not show.
    setAttribute(Qt::WA_StyledBackground);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(14, 12, 14, 12);
    root->setSpacing(10);

    auto *header = new QHBoxLayout;
    lock_ = new QLabel(this);
    header->addWidget(lock_);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("paramsTitle"));
    QFont tf = title_->font();
    text_size::apply(tf, 12.5);
    tf.setBold(true);
    title_->setFont(tf);
    header->addWidget(title_, 1);
    edit_ = new QPushButton(this);
    edit_->setObjectName(QStringLiteral("paramsEdit"));
    edit_->setProperty(kvoButtonProperty, KvoButton::text);
    edit_->setCursor(Qt::PointingHandCursor);
    connect(edit_, &QPushButton::clicked, this, [this] {
        if (!editing_) {
            setEditing(true);
            return;
        }
        // The panel stays open while a field does not read.
        if (!fieldsRead()) return;
        // The save is handed over, not awaited here, so the panel turns read-only even if the
        // callback fails later.
        runReported(save(), QStringLiteral("security rates"));
        setEditing(false);
    });
    header->addWidget(edit_);
    root->addLayout(header);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    // The order is that of the field indexes; redraw() and save() address the fields by number, so
    // a reordering has to be made in all three places.
    const double initial[] = {params.guardFee, params.shiftHours,
                              params.baseShiftHours.value_or(0), params.adminHeti,
                              params.permissionFee};
    for (int i = 0; i < 5; ++i) {
        auto *box = new QVBoxLayout;
        box->setSpacing(3);
        auto *label = new QLabel(this);
        QFont lf = label->font();
        text_size::apply(lf, 11);
        label->setFont(lf);
        labels_.append(label);
        box->addWidget(label);
        auto *stack = new QStackedWidget(this);
        auto *value = new QLabel(stack);
        value->setObjectName(QStringLiteral("paramsValue_%1").arg(i));
        QFont vf = value->font();
        text_size::apply(vf, 14);
        vf.setWeight(QFont::DemiBold);
        value->setFont(vf);
        // The label must go in before the line edit: redraw() shows page 0 when reading and page 1
        // when editing.
        stack->addWidget(value);
        // The base field starts empty without a stored value: untouched, a save keeps none.
        auto *edit = new QLineEdit(i == 2 && !params.baseShiftHours ? QString() : f(initial[i]), stack);
        edit->setObjectName(QStringLiteral("paramsField_%1").arg(i));
        edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        // With a shift of 12 hours the empty base field hints "24", the length that applies while
        // it stays empty.
        if (i == 2) edit->setPlaceholderText(f(2 * params.shiftHours));
        stack->addWidget(edit);
        // Both pages get the height of the line edit, so the row does not jump when the mode
        // changes.
        stack->setFixedHeight(edit->sizeHint().height());
        // The first text was set in the constructor call, before this connection. No redraw() can
        // therefore run while later fields are missing, and it reads all five.
        connect(edit, &QLineEdit::textChanged, this, [this] { redraw(); });
        // textEdited fires for typing but not for setText(): the first keystroke removes the red
        // look, and the next check puts it back if the text still does not read.
        connect(edit, &QLineEdit::textEdited, edit, [edit] { setFieldErrorLook(edit, false); });
        // Enter saves but stays in edit mode. This path makes no check of its own, which is why
        // save() calls fieldsRead() again.
        connect(edit, &QLineEdit::returnPressed, this, [this, edit] {
            edit->clearFocus();
            runReported(save(), QStringLiteral("security rates"));
        });
        box->addWidget(stack);
        fields_.append(edit);
        values_.append(value);
        stacks_.append(stack);
        row->addLayout(box, 1);
    }
    root->addLayout(row);

    auto *chips = new QHBoxLayout;
    chips->setSpacing(10);
    // The loop goes over the addresses of the members, so that it can store the new labels in
    // them.
    for (QLabel **chip : {&shiftChip_, &baseChip_}) {
        *chip = new QLabel(this);
        (*chip)->setTextFormat(Qt::RichText);
        (*chip)->setObjectName(chip == &shiftChip_ ? QStringLiteral("shiftChip") : QStringLiteral("baseChip"));
        chips->addWidget(*chip);
    }
    chips->addStretch(1);
    root->addLayout(chips);
    redraw();
    // The colours are the theme's: a switch paints them again in place, an edit in progress stays.
    themeModePref().listen(this, [this] { redraw(); });
}

void ParamsPanel::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // A locale change that arrives before the edit button exists is skipped; the constructor ends
    // with a redraw() anyway.
    if (event->type() == QEvent::LocaleChange && edit_) redraw();
}

void ParamsPanel::setEditing(bool on) {
    editing_ = on;
    redraw();
}

bool ParamsPanel::fieldsRead() {
    // A number that does not read ("3800 Ft") keeps its field red and saves nothing: read as 0
    // it would price every line at 0.
    bool ok = true;
    for (QLineEdit *field : std::as_const(fields_)) {
        const bool good = szamOk(field->text());
        setFieldErrorLook(field, !good);
        // There is no early return: one pass marks all bad fields and clears the look of those
        // that read again.
        ok = ok && good;
    }
    return ok;
}

QCoro::Task<> ParamsPanel::save() {
    if (!fieldsRead()) co_return;
    const double fee = parseNum(fields_.at(0)->text());
    const double hours = parseNum(fields_.at(1)->text());
    const std::optional<double> base = baseHoursOf(fields_.at(2)->text());
    const double admin = parseNum(fields_.at(3)->text());
    const double permission = parseNum(fields_.at(4)->text());
    // The copy lives in the coroutine frame, so the callable and its captures outlast the panel if
    // that is destroyed during the wait. Nothing after the co_await touches a member.
    SaveFn onSave = onSave_;
    if (!onSave) co_return;
    // The callback takes the base last, although it is the third field. Four of the arguments are
    // plain doubles, so the compiler would not notice a swap.
    QCoro::Task<> saving = onSave(fee, hours, admin, permission, base);
    co_await std::move(saving);
}

void ParamsPanel::redraw() {
    const bool hu = PickerTexts::hungarianAt(this);
    const BudgetFmt fmt(locale());
    const QString names[] = {pick(hu, "Őrdíj (HUF/h)", "Guard fee (HUF/h)"),
                             pick(hu, "Műszakhossz (h)", "Shift length (h)"),
                             kestrova::tr(QStringLiteral("Bázis műszak (h)")),
                             pick(hu, "Admin díj / hét", "Admin fee / week"),
                             pick(hu, "Engedély-díj", "Permission fee")};
    const QString units[] = {QString(), QStringLiteral("h"), QStringLiteral("h"), QString(), QString()};
    const double hours = parseNum(fields_.at(1)->text());
    for (int i = 0; i < 5; ++i) {
        labels_.at(i)->setText(names[i]);
        stacks_.at(i)->setCurrentIndex(editing_ ? 1 : 0);
        QString text = fields_.at(i)->text().trimmed();
        // The hint follows the shift field while it is typed: 10 hours there turns it into "20".
        if (i == 2) fields_.at(i)->setPlaceholderText(f(2 * hours));
        if (i == 2 && text.isEmpty() && hours != 0) text = f(2 * hours);  // none: twice the shift
        // An empty text shows a dash. Otherwise the unit follows where there is one: "12" becomes
        // "12 h", while a fee stays as typed.
        values_.at(i)->setText(text.isEmpty() ? QStringLiteral("—")
                                              : units[i].isEmpty() ? text : text + QLatin1Char(' ') + units[i]);
    }
    const QColor accent = editing_ ? kAmber : KvoInk::muted();
    lock_->setPixmap(KvoIcons::pixmap(editing_ ? static_cast<KvoGlyph>(0xF33F) : KvoGlyph::lock, accent, 16));  // lock-open while editing
    title_->setText(kestrova::tr(QStringLiteral("SECU RÉSZLETEK — EGYSÉGDÍJAK")));
    edit_->setText(editing_ ? pick(hu, "Kész", "Done") : pick(hu, "Szerkesztés", "Edit"));
    edit_->setIcon(KvoIcons::icon(editing_ ? KvoGlyph::check : KvoGlyph::pencil, accent, 16));
    if (editing_) edit_->setStyleSheet(QStringLiteral("color: %1;").arg(kAmber.name()));
    else edit_->setStyleSheet(QString());
    // The selector names this one object, so the border does not spread to the child widgets.
    // HexArgb keeps the alpha of the line colour.
    const QString frame = QStringLiteral("QWidget#paramsPanel { border: 1px solid %1; border-radius: 10px; }")
                              .arg((editing_ ? kAmber : KvoInk::line()).name(QColor::HexArgb));
    // redraw() runs on each keystroke, and setting a sheet polishes the panel and its children
    // again, so an unchanged one is left alone.
    if (styleSheet() != frame) setStyleSheet(frame);
    // After the sheet: setting it polishes the labels again, which gives them back their old palette.
    for (QLabel *label : labels_) {
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, KvoInk::muted());
        label->setPalette(lp);
    }

    // A working copy takes the typed values, so pricing the chips leaves params_ as it was.
    SecurityParams typed = params_;
    typed.guardFee = parseNum(fields_.at(0)->text());
    typed.shiftHours = hours;
    typed.baseShiftHours = baseHoursOf(fields_.at(2)->text());
    // The base chip names the typed base length or, without one, twice the shift: 12 hours give
    // "24".
    const QString baseHours = f(typed.baseShiftHours.value_or(2 * hours));
    const QString chipStyle = QStringLiteral("QLabel { border-radius: 10px; padding: 4px 10px; background: %1; }")
                                  .arg(KvoInk::line().name(QColor::HexArgb));
    for (QLabel *chip : {shiftChip_, baseChip_})
        if (chip->styleSheet() != chipStyle) chip->setStyleSheet(chipStyle);
    // The "12h" in the label is fixed text; the brackets after it hold the typed hours. A fee of
    // 3800 and 12 hours price the shift at 45600. The amount is escaped because the chip renders
    // rich text.
    shiftChip_->setText(pick(hu, "Műszakdíj (12h)", "Shift rate (12h)") + QStringLiteral(" (") + f(hours) +
                        QStringLiteral("h)&nbsp;&nbsp;<b>") + fmt.huf(typed.guardFee * typed.shiftHours).toHtmlEscaped() +
                        QStringLiteral("</b>"));
    baseChip_->setText(pick(hu, "Bázis-díj (24h)", "Base rate (24h)") + QStringLiteral(" (") + baseHours +
                       QStringLiteral("h)&nbsp;&nbsp;<b>") + fmt.huf(typed.baseRate()).toHtmlEscaped() +
                       QStringLiteral("</b>"));
}
