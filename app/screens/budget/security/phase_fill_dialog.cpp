/*
 * Fills a guard line's day counts phase by phase: one number typed for prep, shoot or wrap goes
 * into the days of that phase. initialText() and rowLabel() prepare the rows, the dialog only
 * collects texts, and texts() returns them per row in the shape that apply() takes as its inputs.
 * apply() then merges them with the counts the line already has and returns a new list, leaving
 * the line itself unchanged. The phase names in kPhases are the keys throughout.
 */
#include "screens/budget/security/phase_fill_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/i18n_runtime.h"
#include "screens/budget/security/security_days.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "widgets/answer_buttons.h"

namespace phase_fill {

// The order is also the column order of the grid. The strings are compared with the kind of a
// schedule day, so they must stay equal to those values.
const QStringList kPhases{QStringLiteral("prep"), QStringLiteral("shoot"), QStringLiteral("wrap")};

// Only one count can stand for a phase. With 0, 2 and 3 on its days the text is "2", and applying
// it unchanged writes 2 to all three days.
QString initialText(const SecurityLine &line, const SecLocation &loc, const QString &kind, bool hu) {
    for (const SecDay &d : loc.days()) {
        if (d.kind != kind) continue;
        const QString key = d.key();
        for (const auto &[day, count] : line.napszamok) {
            if (day != key || !(count > 0)) continue;
            QString text = QLocale::c().toString(count, 'g', QLocale::FloatingPointShortest);
            // The number was written with a point, so one replacement is enough: 2.5 shows as
            // "2,5".
            if (hu) text.replace(QLatin1Char('.'), QLatin1Char(','));
            return text;
        }
    }
    return {};
}

QString rowLabel(const SecurityLine &line, const SecLocation &loc) {
    if (line.guardType == QLatin1String("base"))
        return QStringLiteral("Base") + (loc.baseNev && !loc.baseNev->isEmpty()
                                             ? QStringLiteral(" (") + *loc.baseNev + QStringLiteral(")")
                                             : QString());
    if (line.guardType == QLatin1String("day")) return QStringLiteral("Nappalos");
    // Any type other than "base" and "day" ends up here and is labelled as night.
    return kestrova::tr(QStringLiteral("Éjszakás"));
}

SecurityService::DayCounts apply(const SecurityLine &line, const SecLocation &loc,
                                 const QMap<QString, QString> &inputs,
                                 const QSet<QString> &protectedDays,
                                 const std::optional<QSet<QString>> &only) {
    QMap<QString, double> counts;
    // Starting from the stored counts is what keeps days outside the schedule: the loop below only
    // touches keys of schedule days. If a day occurs twice, the last count wins.
    for (const auto &[day, count] : line.napszamok) counts.insert(day, count);
    for (const SecDay &d : loc.days()) {
        // A phase left out keeps its days as they are; hold days go with the shoot.
        const bool hold = d.kind == QLatin1String("hold");
        // With only "prep" chosen, shoot, wrap and hold days are all skipped, since a hold day is
        // looked up as "shoot".
        if (only && !only->contains(hold ? QStringLiteral("shoot") : d.kind)) continue;
        const QString text = hold ? QString() : inputs.value(d.kind);
        const std::optional<double> n = secu_days::readCount(text);
        const QString key = d.key();
        // Protection stops a removal, not a new value: a count above 0 overwrites a protected day
        // too.
        if (n && *n > 0)
            counts.insert(key, *n);
        else if (!protectedDays.contains(key))
            counts.remove(key);
    }
    SecurityService::DayCounts out;
    // QMap iterates in ascending key order, whatever order the line's counts had.
    for (auto it = counts.begin(); it != counts.end(); ++it) out.append({it.key(), it.value()});
    return out;
}

}  // namespace phase_fill

PhaseFillDialog::PhaseFillDialog(const QString &placeName, const QList<LineRow> &rows, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("phaseFillDialog"));
    // The dialog deletes itself when it closes, so texts() has to be read while it still exists.
    setAttribute(Qt::WA_DeleteOnClose);
    const QString title = QStringLiteral("⚡ ") + placeName + QStringLiteral(" — fázis-kitöltés");
    setWindowTitle(title);
    auto *root = new QVBoxLayout(this);
    root->setSpacing(12);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("phaseFillTitle"));
    QFont hf = heading->font();
    text_size::apply(hf, 16);
    hf.setBold(true);
    heading->setFont(hf);
    heading->setWordWrap(true);
    root->addWidget(heading);

    auto *content = new QWidget(this);
    // Of the 360 pixels, 110 go to the label column and 24 to the three gaps, which leaves 226 for
    // the three inputs.
    content->setFixedWidth(360);
    auto *grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->setColumnMinimumWidth(0, 110);
    for (int c = 0; c < 3; ++c) {
        auto *h = new QLabel(phase_fill::kPhases.at(c).toUpper(), content);
        QFont f = h->font();
        text_size::apply(f, 10.5);
        h->setFont(f);
        QPalette p = h->palette();
        p.setColor(QPalette::WindowText, KvoInk::muted());
        h->setPalette(p);
        h->setAlignment(Qt::AlignCenter);
        grid->addWidget(h, 0, c + 1);
    }
    for (int r = 0; r < rows.size(); ++r) {
        auto *label = new QLabel(rows.at(r).label, content);
        label->setFixedWidth(110);
        QFont f = label->font();
        text_size::apply(f, 12.5);
        f.setWeight(QFont::DemiBold);
        label->setFont(f);
        // Grid row 0 holds the phase headers and column 0 the labels, hence the + 1 on both
        // indexes.
        grid->addWidget(label, r + 1, 0);
        QMap<QString, QLineEdit *> fields;
        for (int c = 0; c < 3; ++c) {
            const QString &phase = phase_fill::kPhases.at(c);
            auto *edit = new QLineEdit(rows.at(r).texts.value(phase), content);
            edit->setObjectName(QStringLiteral("phaseFill_%1_%2").arg(r).arg(phase));
            edit->setPlaceholderText(QStringLiteral("0"));
            edit->setAlignment(Qt::AlignCenter);
            edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
            grid->addWidget(edit, r + 1, c + 1);
            fields.insert(phase, edit);
        }
        // Appended once per line, so an index into inputs_ is the index of the row passed in.
        // input() and texts() depend on that.
        inputs_.append(fields);
    }
    root->addWidget(content);
    auto *note = new QLabel(
        kestrova::tr(QStringLiteral("A megadott szám a fázis MINDEN napjára beíródik (0 = üres).")), this);
    note->setObjectName(QStringLiteral("phaseFillNote"));
    note->setWordWrap(true);
    note->setFixedWidth(360);
    QFont nf = note->font();
    text_size::apply(nf, 11);
    note->setFont(nf);
    QPalette np = note->palette();
    np.setColor(QPalette::WindowText, KvoInk::muted());
    note->setPalette(np);
    root->addWidget(note);
    addAnswerButtons(this, root, kestrova::tr(QStringLiteral("Kitöltés")),
                     QStringLiteral("phaseFillCancel"), QStringLiteral("phaseFillApply"));
}

// A row out of range or an unknown phase gives null, so the caller has to check the pointer.
QLineEdit *PhaseFillDialog::input(int row, const QString &phase) const {
    return row >= 0 && row < inputs_.size() ? inputs_.at(row).value(phase) : nullptr;
}

QList<QMap<QString, QString>> PhaseFillDialog::texts() const {
    QList<QMap<QString, QString>> out;
    for (const auto &fields : inputs_) {
        QMap<QString, QString> t;
        // The texts go out untrimmed and unparsed; apply() does the reading.
        for (auto it = fields.begin(); it != fields.end(); ++it) t.insert(it.key(), it.value()->text());
        out.append(t);
    }
    return out;
}
