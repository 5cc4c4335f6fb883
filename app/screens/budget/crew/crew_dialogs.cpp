/*
 * Builds the crew plan's dialogs and holds the plain rules behind them: how numbers are shown and
 * read, which suggestions and menu entries apply, and how days group into runs. Each dialog
 * coroutine makes its widgets, opens the dialog without blocking, awaits DialogFinished and
 * returns the answer, or none unless the dialog was accepted. The dialogs delete themselves on
 * close, so a signal handler copies the answer into a shared_ptr while the widgets still exist,
 * and after the await only that copy is read. Nothing is stored here; the caller gets the edited
 * values. Numbers enter a field through fieldText and mostly leave through readNumber, so an empty
 * field and 0 mean the same.
 */
#include "screens/budget/crew/crew_dialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "l10n/i18n_runtime.h"
#include "screens/budget/crew/crew_glyphs.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"

namespace crew_dialogs {

namespace {

// The Hungarian source text itself is what goes to the translator. The literals hold accented
// letters, hence fromUtf8.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// The colour goes in through the palette, so the label needs no style sheet of its own.
QLabel *small(const QString &text, const QColor &color, QWidget *parent, qreal size = 11) {
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    text_size::apply(f, size);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QLabel *title(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(QStringLiteral("dialogTitle"));
    QFont f = l->font();
    text_size::apply(f, 17);
    f.setBold(true);
    l->setFont(f);
    l->setWordWrap(true);
    return l;
}

// A labelled field: the label above, the field, an optional hint below.
QLineEdit *field(QGridLayout *grid, int row, int col, const QString &label, const QString &value,
                 const QString &name, const QString &hint, QWidget *parent, bool numeric) {
    // The box is what sits in the grid, while the returned edit is its child. A caller that wants
    // to place the whole field differently must therefore move edit->parentWidget(), not the edit.
    auto *box = new QWidget(parent);
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    l->addWidget(small(label, KvoInk::text2(), box, 11.5));
    auto *edit = new QLineEdit(value, box);
    edit->setObjectName(name);
    // This is only a hint to on-screen keyboards and does not restrict what can be typed. The text
    // is checked by readNumber when the user saves.
    if (numeric) edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    l->addWidget(edit);
    if (!hint.isEmpty()) l->addWidget(small(hint, KvoInk::muted(), box, 10.5));
    grid->addWidget(box, row, col, Qt::AlignTop);
    return edit;
}

// Marks or unmarks a field. The mask keeps the low 24 bits of the colour, so no alpha digits reach
// the "#" notation, and an empty style sheet gives the field its normal border back.
void setErrorLook(QLineEdit *edit, bool bad) {
    edit->setProperty("kvoInvalid", bad);
    edit->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 1px solid #%1; }")
                                  .arg(QString::number(Kvo::error & 0xFFFFFF, 16))
                            : QString());
}

// With WA_DeleteOnClose the dialog and its fields go away once it closes, so code that runs after
// the await must not touch any of its widgets.
QDialog *newDialog(QWidget *parent, const QString &name, const QString &caption) {
    auto *d = new QDialog(parent);
    d->setObjectName(name);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(caption);
    return d;
}

}  // namespace

QString fieldText(std::optional<double> value) {
    // Absent and 0 both become an empty field, and readNumber turns an empty field into 0, so the
    // difference between them does not survive an edit.
    if (!value || *value == 0) return QString();
    // The bound lies just under 2^53, where doubles still hold every whole number exactly, and it
    // also keeps the cast to qint64 in range.
    if (*value == std::trunc(*value) && std::abs(*value) < 9e15) return QString::number(qint64(*value));
    // The shortest text that reads back as the stored number.
    for (int precision = 1; precision <= 17; ++precision) {
        // Adds digits until the text reads back equal. For 1234.5, precision 1 to 3 gives exponent
        // forms, 4 gives a different number, and 5 gives "1234.5".
        const QString text = QString::number(*value, 'g', precision);
        if (text.toDouble() == *value && !text.contains(QLatin1Char('e'))) return text;
    }
    // Reached when the exact forms all carry an exponent, as for very small numbers: 0.00001234 is
    // shown as "0.000012".
    return QString::number(*value, 'f', 6);
}

std::optional<double> readNumber(const QString &text, bool commaIsPoint) {
    QString s = text;
    if (commaIsPoint) s.replace(QLatin1Char(','), QLatin1Char('.'));
    s.remove(QLatin1Char(' '));
    // The no-break space often arrives with pasted amounts as a thousands separator.
    s.remove(QChar(0x00A0));
    if (s.isEmpty()) return 0.0;
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

QStringList positionSuggestions(const QList<TeamMember> &rows) {
    QStringList out = {"Location Manager",     "Key Assistant Location Manager",
                       "Assistant Location Manager", "Location Scout",
                       "Location Coordinator", "Location Assistant",
                       "Location PA",          "Unit Manager"};
    // The comparison is case-sensitive, so a row's "location scout" is listed beside the preset
    // "Location Scout".
    for (const TeamMember &m : rows) {
        const QString p = m.pozicio.trimmed();
        if (!p.isEmpty() && !out.contains(p)) out.append(p);
    }
    return out;
}

QStringList filterSuggestions(const QStringList &all, const QString &typed) {
    const QString needle = typed.toLower();
    QStringList out;
    for (const QString &s : all)
        if (s.toLower().contains(needle)) out.append(s);
    return out;
}

QString actualsLine(double ot, double km) {
    // The test comes before the rounding, so 0 hours with 0.3 km still gives the full line, with
    // "0 km". Hours of 2.5 with 13.6 km show as 2.5 and 14.
    if (ot == 0 && km == 0) return t("Még nincs leadott túlóra/km a Timesheeten.");
    const QString hours = ot == std::trunc(ot) ? QString::number(qint64(ot)) : QString::number(ot, 'g', 12);
    return hours + " " + t("túlóra") + " · " + QString::number(qint64(std::round(km))) + " km";
}

// The member and the suggestions are taken by value because the coroutine outlives the call: it is
// suspended while the dialog is open.
QCoro::Task<std::optional<MemberEdit>> editMember(QWidget *parent, TeamMember member, QStringList suggestions) {
    QDialog *dialog = newDialog(parent, QStringLiteral("crewMemberEditor"),
                                member.nev.isEmpty() ? t("Stábtag") : member.nev);
    auto *root = new QVBoxLayout(dialog);
    root->setSpacing(10);
    root->addWidget(title(dialog->windowTitle(), dialog));
    auto *content = new QWidget(dialog);
    content->setFixedWidth(360);
    auto *grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    QLineEdit *nev = field(grid, 0, 0, t("Név (üresen hagyható)"), member.nev, "crewEditName", {}, content, false);
    // Adding the box a second time moves it out of its single cell and lets it span both columns.
    // The position and fuel fields do the same.
    grid->addWidget(nev->parentWidget(), 0, 0, 1, 2);
    QLineEdit *poz = field(grid, 1, 0, t("Pozíció"), member.pozicio, "crewEditPosition", {}, content, false);
    grid->addWidget(poz->parentWidget(), 1, 0, 1, 2);
    auto *model = new QStringListModel(filterSuggestions(suggestions, member.pozicio), poz);
    auto *completer = new QCompleter(model, poz);
    // The completer's own popup filter would match only the start of a suggestion by default. Here
    // the model is already filtered by filterSuggestions, so that "scout" finds "Location Scout",
    // and the completer must show it as it is.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setObjectName(QStringLiteral("crewEditSuggestions"));
    poz->setCompleter(completer);
    // textEdited fires for the user's typing but not for setText, so picking a suggestion does not
    // open the list again. The model is refreshed first so that the popup shows the new matches.
    QObject::connect(poz, &QLineEdit::textEdited, poz, [model, suggestions, completer](const QString &typed) {
        model->setStringList(filterSuggestions(suggestions, typed));
        completer->complete();
    });
    QLineEdit *rate = field(grid, 2, 0, t("Napidíj (HUF)"), fieldText(member.napidij), "crewEditRate", {}, content, true);
    QLineEdit *ot = field(grid, 2, 1, t("Túlóra/óra (HUF)"), fieldText(member.otRate), "crewEditOtRate",
                          t("alap: napidíj/12"), content, true);
    QLineEdit *fuel = field(grid, 3, 0, t("Benzinpénz / km (HUF)"), fieldText(member.fuelPerKm), "crewEditFuel",
                            t("a Timesheet napi km-jére"), content, true);
    grid->addWidget(fuel->parentWidget(), 3, 0, 1, 2);
    QAction *pump = fuel->addAction(KvoIcons::icon(crew_glyph::fuelPump, QColor(0xB07C1E), 16),
                                    QLineEdit::LeadingPosition);
    pump->setObjectName(QStringLiteral("crewEditFuelIcon"));
    QLineEdit *eot = field(grid, 4, 0, t("Várható túlóra (óra)"), fieldText(member.expectedOt), "crewEditExpectedOt",
                           t("össz. terv"), content, true);
    // Planned kilometres are shown as a whole number, 12.6 as 13, and saving reads the shown text.
    QLineEdit *ekm = field(grid, 4, 1, t("Várható km"),
                           member.expectedKm == 0 ? QString() : QString::number(qint64(std::round(member.expectedKm))),
                           "crewEditExpectedKm", t("össz. terv"), content, true);
    // The actuals are labels, not fields: they are shown for comparison and are not part of
    // MemberEdit.
    auto *actual = new QFrame(content);
    actual->setObjectName(QStringLiteral("crewEditActuals"));
    actual->setStyleSheet(QStringLiteral("QFrame#crewEditActuals { background: rgba(31, 168, 79, 40); border-radius: 8px; }"));
    auto *al = new QVBoxLayout(actual);
    al->setContentsMargins(10, 8, 10, 8);
    auto *head = new QHBoxLayout;
    auto *clock = new QLabel(actual);
    clock->setPixmap(KvoIcons::pixmap(KvoGlyph::clock, QColor(0x1F7A3D), 16));
    head->addWidget(clock);
    head->addWidget(small(t("Tényleges (Timesheetből, automatikus)"), KvoInk::text2(), actual, 11.5), 1);
    al->addLayout(head);
    QLabel *line = small(actualsLine(member.actualOt.value_or(0), member.actualKm.value_or(0)), KvoInk::text2(), actual, 12);
    line->setObjectName(QStringLiteral("crewEditActualLine"));
    al->addWidget(line);
    grid->addWidget(actual, 5, 0, 1, 2);
    // Only a row with a non-empty user id gets this line. The link is shown here but cannot be
    // changed.
    if (member.userId && !member.userId->isEmpty()) {
        auto *linked = new QWidget(content);
        auto *ll = new QHBoxLayout(linked);
        ll->setContentsMargins(0, 0, 0, 0);
        auto *shield = new QLabel(linked);
        shield->setPixmap(KvoIcons::pixmap(KvoGlyph::verified, QColor(0x0E7C7B), 16));
        ll->addWidget(shield);
        QLabel *lt = small(t("Regisztrált felhasználóhoz kötve"), KvoInk::muted(), linked, 11.5);
        lt->setObjectName(QStringLiteral("crewEditLinked"));
        ll->addWidget(lt, 1);
        grid->addWidget(linked, 6, 0, 1, 2);
    }
    root->addWidget(content);
    const AnswerButtons answers = addAnswerButtons(dialog, root, t("Mentés"), "crewEditCancel", "crewEditSave");
    // A number that does not read keeps the dialog open with its field marked; nothing is written.
    auto result = std::make_shared<MemberEdit>();
    // The standard connection would close the dialog on every press of the save button. It is
    // removed so that the handler below alone decides whether to accept.
    QObject::disconnect(answers.box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(answers.box, &QDialogButtonBox::accepted, dialog,
                     [=] {
                         // All five numbers are read before the decision, so every unreadable
                         // field is marked at once. The 0 put in for such a field does no harm, as
                         // the dialog stays open and the next attempt overwrites the whole result.
                         bool ok = true;
                         const auto read = [&](QLineEdit *e, bool comma) {
                             const std::optional<double> v = readNumber(e->text(), comma);
                             setErrorLook(e, !v);
                             if (!v) ok = false;
                             return v.value_or(0);
                         };
                         // The three money fields take no decimal comma, so "12,5" is marked as an
                         // error. In the expected hours and kilometres below, the same text is
                         // 12.5.
                         result->napidij = read(rate, false);
                         result->otRate = read(ot, false);
                         result->fuelPerKm = read(fuel, false);
                         result->expectedOt = read(eot, true);
                         result->expectedKm = read(ekm, true);
                         result->nev = nev->text().trimmed();
                         result->pozicio = poz->text().trimmed();
                         if (ok) dialog->accept();
                     });
    // Typing only takes the mark away; the new text is not judged until the next save.
    for (QLineEdit *e : {rate, ot, fuel, eot, ekm})
        QObject::connect(e, &QLineEdit::textEdited, e, [e] { setErrorLook(e, false); });
    dialog->open();
    // open() returns at once and the coroutine waits here. From this line on, only `result` may be
    // used, since the dialog may already be deleted.
    const int code = co_await DialogFinished(dialog);
    if (code != QDialog::Accepted) co_return std::nullopt;
    co_return *result;
}

QCoro::Task<std::optional<ExtraEdit>> editExtra(QWidget *parent, std::optional<TeamMember> row) {
    QDialog *dialog = newDialog(parent, QStringLiteral("crewExtraEditor"), t("Extra tétel (átalány)"));
    auto *root = new QVBoxLayout(dialog);
    root->setSpacing(10);
    root->addWidget(title(dialog->windowTitle(), dialog));
    auto *content = new QWidget(dialog);
    content->setFixedWidth(320);
    auto *grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    QLineEdit *label = field(grid, 0, 0, t("Megnevezés (pl. archive)"), row ? row->pozicio : QString(),
                             "crewExtraLabel", {}, content, false);
    QLineEdit *amount = field(grid, 1, 0, t("Összeg (HUF)"), row ? fieldText(row->atalany) : QString(),
                              "crewExtraAmount", {}, content, true);
    root->addWidget(content);
    const AnswerButtons answers = addAnswerButtons(dialog, root, t("Mentés"), "crewExtraCancel", "crewExtraSave");
    auto result = std::make_shared<ExtraEdit>();
    // As in the member editor, an unreadable amount must be able to keep the dialog open.
    QObject::disconnect(answers.box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(answers.box, &QDialogButtonBox::accepted, dialog, [=] {
        const std::optional<double> v = readNumber(amount->text(), false);
        setErrorLook(amount, !v);
        if (!v) return;
        result->label = label->text().trimmed();
        result->amount = *v;
        dialog->accept();
    });
    QObject::connect(amount, &QLineEdit::textEdited, amount, [amount] { setErrorLook(amount, false); });
    dialog->open();
    // A new item starts at its label; for an existing one the focus is left where the dialog puts
    // it.
    if (!row) label->setFocus();
    const int code = co_await DialogFinished(dialog);
    if (code != QDialog::Accepted) co_return std::nullopt;
    co_return *result;
}

QCoro::Task<std::optional<QString>> choose(QWidget *parent, QString objectName, QString caption,
                                           QList<Option> options) {
    QDialog *dialog = newDialog(parent, objectName, caption);
    auto *root = new QVBoxLayout(dialog);
    root->setSpacing(2);
    root->addWidget(title(caption, dialog));
    root->addSpacing(6);
    // Stays empty until a button is pressed, which is how the end of the function recognises that
    // nothing was chosen.
    auto chosen = std::make_shared<QString>();
    const QColor ink = dialog->palette().color(QPalette::WindowText);
    for (const Option &o : options) {
        auto *b = new QPushButton(o.text, dialog);
        b->setObjectName(QStringLiteral("choice_") + o.key);
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("text-align: left; padding: 7px 6px;"));
        if (o.glyph) b->setIcon(KvoIcons::icon(static_cast<KvoGlyph>(o.glyph), ink, 18));
        // The handler keeps its own copy of the key, because `o` is only a reference valid within
        // this loop pass.
        const QString key = o.key;
        // The key must be stored before accept(), which finishes the dialog and lets the awaiting
        // coroutine go on.
        QObject::connect(b, &QPushButton::clicked, dialog, [dialog, chosen, key] {
            *chosen = key;
            dialog->accept();
        });
        root->addWidget(b);
    }
    dialog->setMinimumWidth(300);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // An option with an empty key would count as no choice, so each option needs a non-empty one.
    if (code != QDialog::Accepted || chosen->isEmpty()) co_return std::nullopt;
    co_return *chosen;
}

// The actuals are tested for being present, not for being above 0: a recorded 0 already keeps the
// row from being deleted. So does the invoiced mark.
bool mayDelete(const TeamMember &m) {
    return m.napok() == 0 && !m.actualOt && !m.actualKm && !m.invoiced;
}

// Blank text and zero amounts count as nothing typed. A user link, plan days and actuals are not
// looked at, so a row that has only those gives false.
bool holdsTypedData(const TeamMember &m) {
    return !m.nev.trimmed().isEmpty() || !m.pozicio.trimmed().isEmpty() || m.napidij.value_or(0) != 0 ||
           m.atalany.value_or(0) != 0 || m.otRate.value_or(0) != 0 || m.fuelPerKm.value_or(0) != 0 ||
           m.expectedOt != 0 || m.expectedKm != 0;
}

// The keys are what choose() returns, so they must stay fixed, while the texts change with the
// language.
QList<Option> rowMenuEntries(const TeamMember &m) {
    QList<Option> out = {
        {"edit", t("Adatok szerkesztése…"), char16_t(KvoGlyph::pencil)},
        {"fill_phase", t("Kitöltés fázisra…"), 0xF0EE},
        {"copy", t("Minta másolása másik sorból…"), char16_t(KvoGlyph::copy)},
        {"dup", t("Sor duplikálása (pl. második ráta)"), 0xF191},
        {"clear", t("Összes nap törlése"), char16_t(KvoGlyph::close)},
    };
    // The last entry depends on the row's state. For an active row the key is "hide" whether the
    // text offers deletion or hiding, so the key alone does not tell which one the user saw.
    if (m.isActive)
        out.append({"hide", mayDelete(m) ? t("Sor törlése") : t("Elrejtés (a költség megmarad)"), 0xF209});
    else
        out.append({"show", t("Visszaállítás (aktív)"), char16_t(KvoGlyph::eye)});
    return out;
}

// Days are grouped by block number, so two neighbouring phases of the same type stay separate
// runs. Days with blocks 1, 1, "off", 2, 3 give three runs, of 2, 1 and 1 days.
QList<QList<DayCol>> phaseRuns(const QList<DayCol> &cols) {
    QList<QList<DayCol>> runs;
    int block = -1;
    for (const DayCol &c : cols) {
        if (c.phaseType == QLatin1String("off")) {
            // Forgets the current block, so a phase that continues after an "off" day starts a new
            // run even with the same block number.
            block = -1;
            continue;
        }
        // The isEmpty test guarantees that runs.last() below has a list to append to, whatever
        // number the first block carries.
        if (runs.isEmpty() || c.block != block) runs.append(QList<DayCol>());
        block = c.block;
        runs.last().append(c);
    }
    return runs;
}

// The count is the number of days in the run, not a difference of dates. Five days from 3 to 7
// March labelled "prep" give "PREP (3.3. – 3.7., 5 nap)".
QString runLabel(const QList<DayCol> &run) {
    if (run.isEmpty()) return {};
    const QDate a = run.first().day(), b = run.last().day();
    return QStringLiteral("%1 (%2.%3. – %4.%5., %6 nap)")
        .arg(run.first().phaseLabel.toUpper())
        .arg(a.month())
        .arg(a.day())
        .arg(b.month())
        .arg(b.day())
        .arg(run.size());
}

// The two filters work independently, and a day is dropped if either applies. For a Monday to
// Sunday run with a holiday on Wednesday, 5 days remain without weekends, 6 without holidays and 4
// without both.
QList<DayCol> fillDays(const QList<DayCol> &run, bool skipWeekends, bool skipHolidays,
                       const QMap<QString, QString> &holidays) {
    QList<DayCol> out;
    for (const DayCol &c : run) {
        if (skipWeekends && c.weekend) continue;
        if (skipHolidays && holidays.contains(c.key())) continue;
        out.append(c);
    }
    return out;
}

QCoro::Task<std::optional<QList<DayCol>>> fillPhase(QWidget *parent, QList<DayCol> cols,
                                                    QMap<QString, QString> holidays) {
    const QList<QList<DayCol>> runs = phaseRuns(cols);
    // With no phase days there is nothing to offer, so no dialog opens and the caller gets the
    // same answer as for a cancel.
    if (runs.isEmpty()) co_return std::nullopt;
    QDialog *dialog = newDialog(parent, QStringLiteral("crewFillPhase"), t("Kitöltés fázisra"));
    auto *root = new QVBoxLayout(dialog);
    root->setSpacing(10);
    root->addWidget(title(dialog->windowTitle(), dialog));
    auto *combo = new QComboBox(dialog);
    combo->setObjectName(QStringLiteral("crewFillRun"));
    // Items are added in the order of `runs`, so the combo's index is also the index into `runs`.
    // Sorting the combo would break that.
    for (const auto &run : runs) combo->addItem(runLabel(run));
    combo->setCurrentIndex(0);
    root->addWidget(combo);
    auto *weekends = new QCheckBox(t("Hétvégék kihagyása"), dialog);
    weekends->setObjectName(QStringLiteral("crewFillWeekends"));
    weekends->setChecked(true);
    root->addWidget(weekends);
    auto *hol = new QCheckBox(t("Ünnepnapok kihagyása"), dialog);
    hol->setObjectName(QStringLiteral("crewFillHolidays"));
    hol->setChecked(true);
    root->addWidget(hol);
    dialog->setMinimumWidth(340);
    // The buttons' standard accept is kept here, because no answer in this dialog can be invalid.
    addAnswerButtons(dialog, root, t("Kitöltés"), "crewFillCancel", "crewFillOk");
    struct Choice {
        int index = -1;
        bool weekends = true, holidays = true;
    };
    auto choice = std::make_shared<Choice>();
    // Read when the dialog finishes, before anybody awaiting it resumes.
    QObject::connect(dialog, &QDialog::finished, dialog, [=] {
        choice->index = combo->currentIndex();
        choice->weekends = weekends->isChecked();
        choice->holidays = hol->isChecked();
    });
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // The bounds are checked again because the index comes from the combo, which reports -1 when
    // nothing is selected.
    if (code != QDialog::Accepted || choice->index < 0 || choice->index >= runs.size()) co_return std::nullopt;
    // The list can be empty, for example for a run that has only weekend days. That is still an
    // answer, distinct from the none of a cancelled dialog.
    co_return fillDays(runs[choice->index], choice->weekends, choice->holidays, holidays);
}

}  // namespace crew_dialogs
