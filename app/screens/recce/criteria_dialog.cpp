/*
 * Asks for the hours per day, the minutes per location and the stops that must keep a day or a
 * time, and turns the answers into criteria for the route planner. The state object holds the
 * typed text and the choices; the widgets are filled from it once, and after that each change is
 * written back to it and followed by refresh(). That method derives the outlines, the pin marks
 * and the state of the buttons from the state object alone. Text becomes numbers only in
 * readNumber(), which the checks and result() share, so what was checked is also what is planned
 * with.
 */
#include "screens/recce/criteria_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "screens/locations/picker_texts.h"
#include "theme/kvo_icons.h"
#include "theme/theme.h"

using PickerTexts::pick;

namespace {

// The outline of a field whose value is refused (as the pick-up time's in the editor).
constexpr QRgb kErrorOutline = 0xFFD15B5B;

constexpr KvoGlyph kPinGlyph = static_cast<KvoGlyph>(0xF403);  // pin

QPushButton *button(const QString &text, const char *look, const QString &name, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty(kvoButtonProperty, look);
    // In a dialog a push button is auto-default unless told otherwise, and Enter in one of the
    // text fields would then press a button.
    b->setAutoDefault(false);
    return b;
}

QLabel *caption(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setFont(KvoFonts::font(KvoFonts::body(), 11, 500));
    // QColor::name() writes only red, green and blue, so any transparency of the theme colour is
    // dropped here.
    l->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor::fromRgba(Kvo::t(parent).muted).name()));
    return l;
}

// A label that shows its text on one line, cut with an ellipsis when it does not fit.
class ElidedLabel : public QLabel {
public:
    // The label starts without text; the first resize fills it in. The tooltip carries the full
    // name for when it is cut.
    ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent), full_(text) {
        setToolTip(text);
        setMinimumWidth(40);
        // Ignoring the width hint lets the row squeeze a long name instead of growing past the
        // dialog; the minimum of 40 pixels keeps a piece of it visible.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override {
        // Measured on the full text, so that cutting the shown text does not change the wanted
        // width.
        return {fontMetrics().horizontalAdvance(full_) + 4, QLabel::sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        // The cut starts from full_ each time, so a label that becomes wider gets its letters
        // back.
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

private:
    QString full_;
};

}  // namespace

// ---- State

CriteriaDialogState::CriteriaDialogState(const QList<RecceStop> &stops, double visitDefault)
    : visit(minutesText(visitDefault)) {
    for (const RecceStop &s : stops) {
        // The list keeps the order of the stops for the rows, while the maps are looked up by stop
        // id.
        order << s.id;
        names.insert(s.id, s.megnevezes);
        nap.insert(s.id, s.fixNap);
        ido.insert(s.id, s.fixIdo.value_or(QString()));
        // A day stored beyond the usual week stays choosable, so confirming keeps it.
        if (s.fixNap) dayCount_ = std::max(dayCount_, *s.fixNap);
    }
}

QString CriteriaDialogState::minutesText(double minutes) {
    // Whole numbers are written without a fraction or exponent: 45.0 gives "45", while 37.5 takes
    // the line below and gives "37.5". The bound of 1e15 keeps the conversion to qint64 in range.
    if (std::isfinite(minutes) && minutes == std::floor(minutes) && std::fabs(minutes) < 1e15)
        return QString::number(qint64(minutes));
    return QString::number(minutes, 'g', 15);
}

// Accepts a decimal comma, so "7,5" reads as 7.5. Empty text, words and mixed forms such as
// "1,234.5", which turns into "1.234.5", give the fallback.
double CriteriaDialogState::readNumber(const QString &text, double fallback) {
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

// What cannot be read counts as its default (see result()); only a number out of range is
// refused.
bool CriteriaDialogState::hoursValid() const {
    const double h = readNumber(hours, 8);
    // An empty field passes as 8, and 24 is still accepted; 0 and "24,5" are refused.
    return h > 0 && h <= 24;
}

bool CriteriaDialogState::visitValid() const {
    // Zero minutes are allowed, and an empty field counts as 45.
    return readNumber(visit, 45) >= 0;
}

// A day alone or a time alone is enough, while a time made only of spaces does not count, just as
// in result().
bool CriteriaDialogState::anyPinned() const {
    for (qint64 id : order)
        if (nap.value(id) || !ido.value(id).trimmed().isEmpty()) return true;
    return false;
}

// Touches only the days and times; the hours and minutes stay. The widgets do not follow by
// themselves, so the dialog resets them separately.
void CriteriaDialogState::clearAll() {
    for (qint64 id : order) {
        nap[id] = std::nullopt;
        ido[id] = QString();
    }
}

// Does not check ranges: the dialog keeps its plan button disabled while hoursValid() or
// visitValid() fails.
RoutePlan::Criteria CriteriaDialogState::result() const {
    RoutePlan::Criteria c;
    c.hoursPerDay = readNumber(hours, 8);
    c.minutesPerLocation = readNumber(visit, 45);
    for (qint64 id : order) {
        RoutePlan::Pin pin;
        const QString time = ido.value(id).trimmed();
        if (!time.isEmpty()) pin.ido = time;
        pin.nap = nap.value(id);
        // Every stop gets an entry, also one with neither day nor time, whose pin then holds no
        // fixed value.
        c.pins.insert(id, pin);
    }
    return c;
}

// ---- Dialog

CriteriaDialog::CriteriaDialog(const QList<RecceStop> &stops, double visitDefault,
                               QWidget *parent)
    : QDialog(parent), state_(stops, visitDefault) {
    // Has to be set before the first text is picked, since all labels below depend on it.
    hu_ = PickerTexts::hungarianAt(parent);
    setObjectName(QStringLiteral("criteriaDialog"));
    setWindowTitle(pick(hu_, "Optimális útvonal", "Plan route"));
    setMinimumWidth(460);
    resize(520, 560);
    const KvoTokens &t = Kvo::t(parent);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(22, 18, 22, 14);
    root->setSpacing(8);
    auto *title = new QLabel(pick(hu_, "Optimális útvonal", "Plan route"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(KvoFonts::font(KvoFonts::body(), 16, 700));
    root->addWidget(title);

    auto *top = new QHBoxLayout;
    top->setSpacing(14);
    auto numberField = [this, top](const QString &label, const QString &text,
                                   const QString &name) {
        auto *box = new QVBoxLayout;
        box->setSpacing(3);
        box->addWidget(caption(label, this));
        auto *field = new QLineEdit(text, this);
        field->setObjectName(name);
        // This only suggests a keyboard for touch input and does not stop other characters, so
        // readNumber() still has to cope with free text.
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        box->addWidget(field);
        top->addLayout(box, 1);
        return field;
    };
    hours_ = numberField(pick(hu_, "Óra / nap", "Hours per day"), state_.hours,
                         QStringLiteral("hoursField"));
    visit_ = numberField(pick(hu_, "Perc / helyszín", "Minutes per location"), state_.visit,
                         QStringLiteral("visitField"));
    // Connected after the field has been filled, so the starting text does not count as an edit.
    // The raw text is kept, which lets a half-typed number stand while the user goes on.
    connect(hours_, &QLineEdit::textChanged, this, [this](const QString &s) {
        state_.hours = s;
        refresh();
    });
    connect(visit_, &QLineEdit::textChanged, this, [this](const QString &s) {
        state_.visit = s;
        refresh();
    });
    root->addLayout(top);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(t.hairline).name()));
    root->addSpacing(4);
    root->addWidget(divider);
    root->addSpacing(2);

    auto *heading = new QLabel(
        pick(hu_, "Kritériumok — mi nem mozdítható?", "Criteria — what is fixed?"), this);
    heading->setObjectName(QStringLiteral("criteriaHeading"));
    heading->setFont(KvoFonts::font(KvoFonts::body(), 13, 700));
    heading->setWordWrap(true);
    root->addWidget(heading);
    auto *help = new QLabel(
        pick(hu_,
             "Ha egy helyszínt KÖTELEZŐ adott napon vagy időpontban nézni, itt rögzítheted — a "
             "tervező a többit ehhez igazítja. Üresen hagyva mindent szabadon optimalizál.",
             "If a location MUST be visited on a given day or at a given time, pin it here — "
             "the planner arranges everything else around it. Leave empty to optimise freely."),
        this);
    help->setObjectName(QStringLiteral("criteriaHelp"));
    help->setWordWrap(true);
    help->setFont(KvoFonts::font(KvoFonts::body(), 12, 400));
    help->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(t.muted).name()));
    root->addWidget(help);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("criteriaList"));
    // The list takes the width of the scroll area, and the names give way to fit it; with the
    // horizontal bar switched off, a wider row would be cut.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("criteriaRows"));
    list->setAutoFillBackground(false);
    // The selector names this one widget, so the transparent background does not spread to the
    // fields inside it.
    list->setStyleSheet(QStringLiteral("QWidget#criteriaRows { background: transparent; }"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 2, 4, 2);
    rows->setSpacing(6);
    const QIcon pinIcon = KvoIcons::icon(kPinGlyph, QColor(0xC62828), 16);
    for (qint64 id : state_.order) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *name = new ElidedLabel(state_.names.value(id), list);
        name->setObjectName(QStringLiteral("stopName"));
        row->addWidget(name, 1);

        auto *day = new QComboBox(list);
        day->setObjectName(QStringLiteral("dayChoice"));
        // The first entry carries an invalid value, which the change handler below reads as no
        // fixed day.
        day->addItem(pick(hu_, "— nap —", "— day —"), QVariant());
        // The range is the same for all rows: if one stop is fixed on day 12, every box offers at
        // least days 1 to 12.
        for (int n = 1; n <= state_.dayCount(); ++n)
            day->addItem(hu_ ? QStringLiteral("%1. nap").arg(n) : QStringLiteral("Day %1").arg(n),
                         n);
        if (const std::optional<int> chosen = state_.nap.value(id)) {
            const int at = day->findData(*chosen);
            // Done before the signal is connected, so showing the stored day does not write it
            // back. A day not found in the list leaves the first entry showing.
            if (at >= 0) day->setCurrentIndex(at);
        }
        connect(day, &QComboBox::currentIndexChanged, this, [this, id, day](int index) {
            const QVariant v = day->itemData(index);
            // Reads the day from the entry's data, not from its position or its translated text.
            state_.nap[id] = v.isValid() ? std::optional<int>(v.toInt()) : std::nullopt;
            refresh();
        });
        row->addWidget(day);
        days_.insert(id, day);

        auto *time = new QLineEdit(state_.ido.value(id), list);
        time->setObjectName(QStringLiteral("timeField"));
        time->setPlaceholderText(QStringLiteral("10:00"));
        time->setAlignment(Qt::AlignCenter);
        time->setFixedWidth(92);
        // The mark sits inside the field at its end; refresh() shows it only while the field holds
        // a time.
        QAction *mark = time->addAction(pinIcon, QLineEdit::TrailingPosition);
        mark->setObjectName(QStringLiteral("pinMark"));
        connect(time, &QLineEdit::textChanged, this, [this, id](const QString &s) {
            state_.ido[id] = s;
            refresh();
        });
        row->addWidget(time);
        times_.insert(id, time);
        pinMarks_.insert(id, mark);
        rows->addLayout(row);
    }
    // Takes up the spare height, so a few rows stay together at the top.
    rows->addStretch(1);
    // Set only after the rows' layout is in place, as QScrollArea requires for the widget to show;
    // the scroll area then owns the list.
    scroll->setWidget(list);
    root->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    clearAll_ = button(pick(hu_, "Összes törlése", "Clear all"), KvoButton::text,
                       QStringLiteral("clearAllButton"), this);
    connect(clearAll_, &QPushButton::clicked, this, [this] {
        // The state is emptied first and the widgets follow with their signals blocked. Otherwise
        // each box and field would run its own handler, with a refresh for every one; a single
        // refresh at the end does the work.
        state_.clearAll();
        for (QComboBox *box : std::as_const(days_)) {
            const QSignalBlocker block(box);
            // Entry 0 is the one without a day, matching the cleared state.
            box->setCurrentIndex(0);
        }
        for (QLineEdit *field : std::as_const(times_)) {
            const QSignalBlocker block(field);
            field->clear();
        }
        refresh();
    });
    actions->addWidget(clearAll_);
    actions->addStretch(1);
    auto *cancel = button(pick(hu_, "Mégse", "Cancel"), KvoButton::text,
                          QStringLiteral("cancelButton"), this);
    plan_ = button(pick(hu_, "Optimális útvonal", "Plan route"), KvoButton::filled,
                   QStringLiteral("planButton"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(plan_, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(cancel);
    actions->addWidget(plan_);
    root->addLayout(actions);
    // Brings outlines, marks and buttons in line with the starting values, as nothing has fired a
    // change yet.
    refresh();
}

void CriteriaDialog::refresh() {
    if (!plan_) return;  // still being built
    // Hours of 0 would put one stop on each day and stretch the recce's dates; negative minutes
    // would move every time back: neither plans.
    const QString outline = QStringLiteral("QLineEdit { border: 1px solid %1; }")
                                .arg(QColor::fromRgba(kErrorOutline).name());
    // An empty style sheet gives the field back its usual look once the value is accepted. Both
    // fields are judged each time, so each keeps its own outline.
    hours_->setStyleSheet(state_.hoursValid() ? QString() : outline);
    visit_->setStyleSheet(state_.visitValid() ? QString() : outline);
    plan_->setEnabled(state_.hoursValid() && state_.visitValid());
    // The button is there only while some stop has a day or a time to clear.
    clearAll_->setVisible(state_.anyPinned());
    // Marks are matched to times by stop id. A field with only spaces shows no mark, in line with
    // result(), which leaves such a time out.
    for (auto it = pinMarks_.cbegin(); it != pinMarks_.cend(); ++it)
        it.value()->setVisible(!state_.ido.value(it.key()).trimmed().isEmpty());
}
