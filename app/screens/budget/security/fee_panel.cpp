/*
 * Builds an editable table of fee rows once, in the constructor, and reports what the user does
 * there through the callbacks in Actions. Enter in a number field runs the text through qtyOf or
 * rateOf, then update gets the fee's id and the one changed value. The panel never alters its own
 * list, so row totals and the subtotal keep the figures it was built with until the owner makes a
 * new panel. Fields carry their row index in the object name, which is how the accessors at the
 * end find them. A palette change recolours the icons and leaves typed text alone.
 */
#include "screens/budget/security/fee_panel.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "services/budget/budget_fmt.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

namespace {

// Clearing the mark sets an empty style sheet, which gives the field its normal border back. The
// mask keeps the low 24 bits of the colour, so nothing above the RGB part reaches the style sheet.
void setErrorLook(QLineEdit *field, bool bad) {
    field->setProperty("kvoInvalid", bad);
    field->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 1px solid #%1; }")
                                   .arg(QString::number(Kvo::error & 0xFFFFFF, 16))
                             : QString());
}

QLabel *text(const QString &t, bool bold, Qt::Alignment align, QWidget *parent, qreal size = 12.5) {
    auto *l = new QLabel(t, parent);
    QFont f = l->font();
    text_size::apply(f, size);
    f.setBold(bold);
    l->setFont(f);
    l->setAlignment(align | Qt::AlignVCenter);
    return l;
}

std::optional<double> number(QString t) {
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    if (t.trimmed().isEmpty()) return 0.0;
    bool ok = false;
    const double v = t.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

// These strings are also the item data sent to update, so they stay untranslated. The empty one
// stands for no unit and is shown as a dash.
const QStringList FeePanel::kUnits{QStringLiteral("weeks"), QStringLiteral("days"), QStringLiteral("hours"),
                                   QStringLiteral("per loc"), QStringLiteral("per day"), QStringLiteral("pc"),
                                   QStringLiteral("flat"), QString()};

// Blanks inside the number are not removed here, so "1 000" gives none, whereas rateOf reads it as
// 1000.
std::optional<double> FeePanel::qtyOf(const QString &t) {
    return number(t);
}

std::optional<double> FeePanel::rateOf(const QString &t) {
    QString s = t;
    s.remove(QLatin1Char(' ')).remove(QChar(0x00A0));
    return number(s);
}

// Zero becomes empty text so that the field's placeholder shows. The 1e15 bound keeps the cast
// within qint64. The C locale writes 2.5 with a point in any interface language, and qtyOf reads
// that back.
QString FeePanel::qtyText(double qty) {
    if (qty == 0) return {};
    if (qty == std::trunc(qty) && std::abs(qty) < 1e15) return QString::number(qint64(qty));
    return QLocale::c().toString(qty, 'g', QLocale::FloatingPointShortest);
}

// Adds unrounded products, while each row rounds its own total. Two rows of 0.5 × 101 show 51
// each, yet the sum is 101.
double FeePanel::subtotal() const {
    double sum = 0;
    for (const SecurityFee &f : fees_) sum += f.qty * f.rate;
    return sum;
}

// The handlers below capture actions by copy, so they stay valid after the constructor returns,
// and each tests its callback first, so an unset one is simply skipped. The fees parameter has
// been moved from; read fees_ instead.
FeePanel::FeePanel(QList<SecurityFee> fees, std::optional<QString> error, int weekCount, Actions actions,
                   QWidget *parent)
    : QWidget(parent), fees_(std::move(fees)) {
    setObjectName(QStringLiteral("feePanel"));
    const BudgetFmt fmt(parent ? parent->locale() : locale());
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Narrower than its table, the panel scrolls sideways.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The minimum height set at the end follows the content's size hint, so only the sideways bar
    // is offered.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget(scroll);
    auto *root = new QVBoxLayout(inner);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(8);
    root->addWidget(text(QStringLiteral("ADDITIONAL FEES"), true, Qt::AlignLeft, inner, 13));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    // The row widgets repeat these widths, so change both together or the headings drift off their
    // columns. Column 5 holds the delete buttons and has no heading.
    const int widths[] = {180, 80, 80, 110, 120};
    const char *heads[] = {"ITEM", "UNIT", "QTY", "RATE (HUF)", "TOTAL"};
    for (int c = 0; c < 5; ++c) {
        auto *h = text(QString::fromLatin1(heads[c]), true, c >= 2 ? Qt::AlignRight : Qt::AlignLeft, inner, 11);
        h->setFixedWidth(widths[c]);
        KvoInk::follow(h, &KvoInk::muted);
        grid->addWidget(h, 0, c);
    }
    // The next free grid row, below the headings in row 0. After three fees it is 4, after an
    // error message 2, and the subtotal goes there.
    int r = 1;
    if (error) {
        auto *failure = text(*error, false, Qt::AlignLeft, inner);
        failure->setObjectName(QStringLiteral("feeError"));
        failure->setWordWrap(true);
        QPalette p = failure->palette();
        p.setColor(QPalette::WindowText, QColor(0xC6, 0x28, 0x28));
        failure->setPalette(p);
        grid->addWidget(failure, r++, 0, 1, 6);
    }
    for (int i = 0; !error && i < fees_.size(); ++i, ++r) {
        // A copy, because the handlers keep it for as long as the row's widgets live.
        const SecurityFee fee = fees_.at(i);
        auto *item = new QWidget(inner);
        item->setFixedWidth(180);
        auto *il = new QHBoxLayout(item);
        il->setContentsMargins(0, 0, 0, 0);
        il->setSpacing(2);
        auto *name = text(fee.nev, false, Qt::AlignLeft, item);
        name->setWordWrap(true);
        // Room for two lines of text; a longer name is cut off.
        name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
        name->setObjectName(QStringLiteral("feeName_%1").arg(i));
        il->addWidget(name, 1);
        auto *pickName = new QToolButton(item);
        pickName->setObjectName(QStringLiteral("feePickName_%1").arg(i));
        pickName->setAutoRaise(true);
        pickButtons_ << pickName;
        connect(pickName, &QToolButton::clicked, this, [actions, fee] {
            if (actions.pickName) actions.pickName(fee);
        });
        il->addWidget(pickName);
        grid->addWidget(item, r, 0);

        auto *unit = new QComboBox(inner);
        unit->setObjectName(QStringLiteral("feeUnit_%1").arg(i));
        unit->setFixedWidth(80);

        const QString current = fee.unit.value_or(QString());
        QStringList choices;
        // A stored unit outside the fixed list is put first, otherwise indexOf would give -1 and
        // the box would show nothing. For a listed unit such as "days" the index is 1.
        if (!kUnits.contains(current)) choices << current;
        choices << kUnits;
        for (const QString &u : choices) unit->addItem(u.isEmpty() ? QStringLiteral("—") : u, u);
        // The data starts with a control character to keep it apart from ordinary unit names. The
        // handler compares against the same literal, so the two must match.
        unit->addItem(kestrova::tr(QStringLiteral("Egyéni…")), QStringLiteral("\x01custom"));
        unit->setCurrentIndex(int(choices.indexOf(current)));
        // The activated signal comes from user choices, so setCurrentIndex above writes nothing.
        // Choosing the dash sends an empty string; nullopt marks the values this edit leaves
        // alone.
        connect(unit, &QComboBox::activated, this, [actions, fee, unit](int index) {
            const QString chosen = unit->itemData(index).toString();
            if (chosen == QStringLiteral("\x01custom")) {
                if (actions.customUnit) actions.customUnit(fee);
                return;
            }
            if (actions.update) actions.update(fee.id, std::nullopt, std::nullopt, chosen);
        });
        grid->addWidget(unit, r, 1);

        auto *qty = new QLineEdit(qtyText(fee.qty), inner);
        qty->setObjectName(QStringLiteral("feeQty_%1").arg(i));
        qty->setPlaceholderText(QStringLiteral("0"));
        qty->setAlignment(Qt::AlignRight);
        qty->setFixedWidth(80);
        connect(qty, &QLineEdit::textEdited, qty, [qty] { setErrorLook(qty, false); });
        // Enter sends the value; merely leaving the field does not. Emptying the field and
        // pressing Enter sends 0.
        connect(qty, &QLineEdit::returnPressed, this, [actions, fee, qty] {
            const std::optional<double> v = qtyOf(qty->text());
            if (!v) {
                setErrorLook(qty, true);  // nothing written; the stored value stays
                return;
            }
            if (actions.update) actions.update(fee.id, v, std::nullopt, std::nullopt);
        });
        grid->addWidget(qty, r, 2);

        // Shown as a whole number, but the row total uses the stored rate: 1250.6 appears as 1251,
        // and with a quantity of 2 the total is 2501.
        auto *rate = new QLineEdit(fee.rate == 0 ? QString() : QString::number(qint64(std::round(fee.rate))), inner);
        rate->setObjectName(QStringLiteral("feeRate_%1").arg(i));
        rate->setPlaceholderText(QStringLiteral("0"));
        rate->setAlignment(Qt::AlignRight);
        rate->setFixedWidth(110);
        connect(rate, &QLineEdit::textEdited, rate, [rate] { setErrorLook(rate, false); });
        connect(rate, &QLineEdit::returnPressed, this, [actions, fee, rate] {
            const std::optional<double> v = rateOf(rate->text());
            if (!v) {
                setErrorLook(rate, true);
                return;
            }
            if (actions.update) actions.update(fee.id, std::nullopt, v, std::nullopt);
        });
        grid->addWidget(rate, r, 3);

        auto *total = text(fmt.szam(std::round(fee.qty * fee.rate)) + QStringLiteral(" HUF"), false,
                           Qt::AlignRight, inner);
        total->setObjectName(QStringLiteral("feeTotal_%1").arg(i));
        total->setFixedWidth(120);
        grid->addWidget(total, r, 4);
        auto *del = new QToolButton(inner);
        del->setObjectName(QStringLiteral("feeDelete_%1").arg(i));
        del->setAutoRaise(true);
        del->setToolTip(kestrova::tr(QStringLiteral("Sor törlése")));
        deleteButtons_ << del;
        connect(del, &QToolButton::clicked, this, [actions, fee] {
            if (actions.remove) actions.remove(fee.id);
        });
        grid->addWidget(del, r, 5);
    }
    // The subtotal stands under the TOTAL column.
    auto *sub = text(QStringLiteral("FEES SUBTOTAL"), true, Qt::AlignRight, inner, 11);
    grid->addWidget(sub, r, 2, 1, 2);
    auto *subtotalLabel = text(fmt.huf(subtotal()), true, Qt::AlignRight, inner);
    subtotalLabel->setObjectName(QStringLiteral("feeSubtotal"));
    subtotalLabel->setFixedWidth(120);
    grid->addWidget(subtotalLabel, r, 4);
    // The empty column 6 takes the spare width, so the table stays at the left.
    grid->setColumnStretch(6, 1);
    root->addLayout(grid);

    auto *foot = new QHBoxLayout;
    auto *add = new QPushButton(kestrova::tr(QStringLiteral("Új díjsor")), inner);
    add->setObjectName(QStringLiteral("feeAdd"));
    add->setProperty(kvoButtonProperty, KvoButton::text);
    addButton_ = add;
    connect(add, &QPushButton::clicked, this, [actions] {
        if (actions.add) actions.add();
    });
    foot->addWidget(add);
    foot->addStretch(1);
    root->addLayout(foot);
    // The week count serves this text alone; no figure in the panel depends on it.
    auto *note = text(QStringLiteral("Az admin díj W1-től sorban oszlik a hetekre; ha a QTY több, mint a hetek "
                                     "száma (%1), a többlet elölről (W1-től) terhelődik rá megint.")
                          .arg(weekCount),
                      false, Qt::AlignLeft, inner, 11);
    note->setObjectName(QStringLiteral("feeNote"));
    note->setWordWrap(true);
    KvoInk::follow(note, &KvoInk::muted);
    root->addWidget(note);
    scroll->setWidget(inner);
    // The content follows the viewport's width down to 760 pixels; below that the sideways
    // scrolling starts.
    inner->setMinimumWidth(760);
    // Measured here because the size hint is complete only once the rows, footer and note are in
    // the layout.
    scroll->setMinimumHeight(inner->sizeHint().height() + 16);
    outer->addWidget(scroll);
    // The buttons were created without icons and get them here, after the lists are filled.
    restyle();
}

void FeePanel::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void FeePanel::restyle() {
    const QColor muted = KvoInk::muted();
    for (QToolButton *b : std::as_const(pickButtons_)) b->setIcon(KvoIcons::icon(KvoGlyph::menuDown, muted, 18));
    for (QToolButton *b : std::as_const(deleteButtons_)) b->setIcon(KvoIcons::icon(KvoGlyph::close, KvoInk::faint(), 16));
    // The button is null until the constructor reaches it, so a palette change before then must
    // not touch it.
    if (addButton_) addButton_->setIcon(KvoIcons::icon(KvoGlyph::plus, muted, 18));
}

// Takes the position in the fee list, not the fee's id. Gives null for a row that does not exist,
// which includes every row when the panel was built with an error.
QLineEdit *FeePanel::qtyField(int row) const {
    return findChild<QLineEdit *>(QStringLiteral("feeQty_%1").arg(row));
}
QLineEdit *FeePanel::rateField(int row) const {
    return findChild<QLineEdit *>(QStringLiteral("feeRate_%1").arg(row));
}
QComboBox *FeePanel::unitBox(int row) const {
    return findChild<QComboBox *>(QStringLiteral("feeUnit_%1").arg(row));
}
