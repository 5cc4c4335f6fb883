// The budget screen's workbook export: the menu's entries, the send-and-label dialog that names
// the file (and may close a sent version first), and the export itself.
#include <QButtonGroup>
#include <QFile>
#include <QFileDialog>
#include <cmath>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "screens/budget/budget_screen.h"
#include "screens/locations/picker_texts.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_version_service.h"
#include "services/budget/crew/labour_export_service.h"
#include "services/budget/loc_budget_export_service.h"
#include "services/budget/petty_export_service.h"
#include "services/budget/topsheet_export_service.h"
#include "services/budget/budget_import_service.h"
#include "services/budget/po_settings.h"
#include "core/ui_prefs.h"
#include "widgets/kvo_switch.h"
#include "services/frame/error_reporter.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"
#include "services/budget/security/secu_budget_export_service.h"
#include "widgets/snack_bar.h"

// Runs the budget screen's exports, its PO settings dialog and its workbook import, mostly as
// coroutines that wait on dialogs and services. exportExcel picks a row from a static table, asks
// for a stage and label through askSendAndVersio when the row has a module, then awaits the row's
// function. importExcel hands the picked paths to importFiles, which parses and previews them and
// commits only after the user accepts. The screen can be destroyed during a wait, so the
// coroutines hold a QPointer to it. The dialogs delete themselves on closing, so answers are
// copied out in handlers that run while the widgets still exist.
QList<BudgetScreen::ExportEntry> &BudgetScreen::exportEntries() {
    // Built on the first call and kept for the life of the program. Callers get a reference to
    // this one list, so a change made through it is seen by later callers too.
    static QList<ExportEntry> entries{
        {"Helyszín (LOC BUDGET)", QStringLiteral("loc_budget"), QStringLiteral("loc"), QStringLiteral("loc"),
         QStringLiteral("Location budget"),
         [](QString stage, QString label) -> QCoro::Task<std::optional<QString>> {
             // The service is a local of the coroutine, so it lives in the coroutine frame and
             // stays valid until the awaited export has finished. The other rows rely on the same
             // thing.
             LocBudgetExportService service(backend::BackendClient::instance());
             co_return co_await service.exportBudget(stage, label);
         }},
        {"Biztonság (SECU)", QStringLiteral("security"), QStringLiteral("secu"), QStringLiteral("secu"),
         QStringLiteral("Security budget"),
         [](QString stage, QString label) -> QCoro::Task<std::optional<QString>> {
             SecuBudgetExportService service(backend::BackendClient::instance());
             co_return co_await service.exportBudget(stage, label);
         }},
        {"Stáb (TEAM PLAN)", QStringLiteral("team_plan"), QStringLiteral("team"), QStringLiteral("team"),
         QStringLiteral("Team plan"),
         [](QString stage, QString label) -> QCoro::Task<std::optional<QString>> {
             LabourExportService service(backend::BackendClient::instance());
             co_return co_await service.exportPlan(stage, label);
         }},
        {"Összesítő (TOPSHEET)", QStringLiteral("topsheet"), QStringLiteral("topsheet"), QStringLiteral("top"),
         QStringLiteral("topsheet"),
         [](QString stage, QString label) -> QCoro::Task<std::optional<QString>> {
             TopsheetExportService service(backend::BackendClient::instance());
             // This service returns a Saved value rather than an optional text, so its message is
             // converted here to fit the signature shared by the rows. This row therefore never
             // reports "no data" by itself.
             const BudgetExportFile::Saved saved = co_await service.exportWorkbook(stage, label);
             co_return saved.message();
         }},
        {"Petty Cash (KP-elszámolás)", QStringLiteral("petty"), QStringLiteral("petty"), std::nullopt,
         QString(),
         [](QString, QString) -> QCoro::Task<std::optional<QString>> {
             // Both arguments are ignored. The row has no module, so exportExcel skips the stage
             // and label dialog and passes two empty strings.
             PettyExportService service(backend::BackendClient::instance());
             const std::optional<BudgetExportFile::Saved> saved = co_await service.exportWorkbook();
             // An empty result means there was nothing to export. exportExcel then shows the row's
             // own "empty" text instead of its general one.
             if (!saved) co_return std::nullopt;
             co_return saved->message();
         },
         "KP-elszámolás mentve", "Nincs petty cash tétel az exporthoz."},
    };
    return entries;
}

// Filters the table down to what may be offered: a row needs a function to run and, when a team is
// given, that team's permission for the row's tab. Without a team the permission test is skipped,
// so each runnable row is offered. Table order is kept.
QList<BudgetScreen::ExportEntry> BudgetScreen::offeredExports(const std::optional<Team> &team) {
    QList<ExportEntry> out;
    for (const ExportEntry &e : exportEntries())
        if (e.run && (!team || team->canBudgetTab(e.tab))) out.append(e);
    return out;
}

// Joins the sent versions into one line for the dialog card. The first six are taken in the order
// given, with no sorting here, so the caller's order decides which ones appear. An empty list
// gives a fixed "not sent yet" text rather than a blank line.
QString BudgetScreen::histLine(const QList<BudgetVersion> &sent) {
    if (sent.isEmpty()) return kestrova::tr(QStringLiteral("még nincs kiküldve"));
    QStringList entries;
    for (const BudgetVersion &v : sent.mid(0, 6)) {
        // The label given at sending wins over the version's ordinary one. Stage and date are
        // added only when present, so a full entry reads like "V2 (FINAL) · 2024.03.05" and a bare
        // one just "V2".
        QString e = v.sentLabel().value_or(v.label());
        if (v.stage && !v.stage->isEmpty()) e += QStringLiteral(" (") + *v.stage + QLatin1Char(')');
        if (v.createdAt) e += QStringLiteral(" · ") + v.createdAt->toLocalTime().date().toString(QStringLiteral("yyyy.MM.dd"));
        entries << e;
    }
    return entries.join(QStringLiteral("   ·   "));
}

// Shows how the label will look inside the file name. After upper-casing, each run of characters
// outside A-Z and 0-9 becomes a single underscore: stage DRAFT with label "v3 - final" gives "→
// DRAFT_…_V3_FINAL". Accented letters fall outside the set, so "Őszi" becomes "_SZI".
QString BudgetScreen::previewLine(const QString &stage, const QString &label) {
    static const QRegularExpression others(QStringLiteral("[^A-Z0-9]+"));
    QString l = label.toUpper();
    l.replace(others, QStringLiteral("_"));
    return QStringLiteral("→ ") + stage + QStringLiteral("_…_") + l;
}

// Finds the version label a module's draft stands on: the label it was based on if there is one,
// otherwise the draft's own. A draft already held in drafts_ answers without waiting; only a
// missing one goes through ensureDraft. Any failure, like a missing service, ends as an empty
// optional, so callers need a fallback but no error handling.
QCoro::Task<std::optional<QString>> BudgetScreen::versioFor(QString module) {
    try {
        if (drafts_.contains(module)) {
            const BudgetVersion d = drafts_.value(module);
            co_return d.basedOnLabel ? *d.basedOnLabel : d.label();
        }
        if (!versionSvc_) co_return std::nullopt;
        // The local shared_ptr keeps the service alive across the await, even if the screen drops
        // its own reference or is destroyed meanwhile.
        const std::shared_ptr<BudgetVersionService> keep = versionSvc_;
        const BudgetVersion d = co_await keep->ensureDraft(module);
        co_return d.basedOnLabel ? *d.basedOnLabel : d.label();
    } catch (...) {
        co_return std::nullopt;
    }
}

namespace {

// One module's card in the dialog together with the data behind it. The widget members are
// QPointers because this state outlives the dialog: once the widgets are deleted they read as
// null, while nextSent, automatic and edited are still needed to work out the final labels.
struct ModuleState {
    QString module;
    int nextSent = 1;
    QString automatic;
    QList<BudgetVersion> sent;
    QPointer<QLineEdit> field;
    QPointer<QLabel> preview;
    QPointer<QToolButton> reset;
    QPointer<QLabel> editedMark;
    bool edited = false;
};

// Shared by the dialog's handlers and the waiting coroutine. The coroutine owns it; the handlers
// hold weak pointers and do nothing once it has gone. The defaults are an internal export at stage
// DRAFT.
struct DialogState {
    std::vector<ModuleState> modules;
    bool send = false;
    QString stage = QStringLiteral("DRAFT");
};

// The label used when the user has typed none. With nextSent 4 and automatic "V3", a sent export
// gets "V4" and an internal one "V3". The live preview and the final answer both call this, so
// they agree on the fallback.
QString autoLabel(const DialogState &s, const ModuleState &m) {
    return s.send ? QStringLiteral("V") + QString::number(m.nextSent) : m.automatic;
}

}  // namespace

// Collects each module's numbers and history, shows the dialog, then returns the stage and one
// label per module; an empty optional means cancelled or the screen is gone. With the send box
// ticked it also closes the drafts before returning, so a returned answer means each close
// succeeded. Errors are thrown on to the caller, and exportExcel turns them into a message.
QCoro::Task<std::optional<BudgetScreen::ExportLabels>> BudgetScreen::askSendAndVersio(QStringList modules) {
    QPointer<BudgetScreen> self(this);
    if (!versionSvc_) throw backend::NoClientError();
    const std::shared_ptr<BudgetVersionService> keep = versionSvc_;
    auto state = std::make_shared<DialogState>();
    for (const QString &m : modules) {
        ModuleState ms;
        ms.module = m;
        ms.nextSent = co_await keep->nextSentNumber(m);
        // Checked straight after the wait, because versioFor on the next line is called on this
        // screen and reads its members.
        if (!self) co_return std::nullopt;
        ms.automatic = (co_await versioFor(m)).value_or(QString());
        // The history is only informative, so a failed listing leaves it empty and the dialog
        // still opens. The numbering above has no such guard: if that fails, the export stops.
        try {
            const QList<BudgetVersion> all = co_await keep->list(m);
            for (const BudgetVersion &v : all)
                if (v.kikuldve && v.kikuldottVerzio) ms.sent.append(v);
        } catch (...) {
        }
        state->modules.push_back(ms);
    }
    if (!self) co_return std::nullopt;

    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("sendVersioDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Export")));
    dialog->setFixedWidth(460);
    auto *outer = new QVBoxLayout(dialog);
    auto *heading = new QLabel(dialog->windowTitle(), dialog);
    QFont hf = heading->font();
    text_size::apply(hf, 15);
    hf.setBold(true);
    heading->setFont(hf);
    outer->addWidget(heading);
    auto *scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    const auto muted = [](QLabel *label, qreal size) {
        QFont f = label->font();
        text_size::apply(f, size);
        label->setFont(f);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, KvoInk::muted());
        label->setPalette(p);
        label->setWordWrap(true);
        return label;
    };
    l->addWidget(muted(new QLabel(kestrova::tr(QStringLiteral("Fázis (a fájlnév elejére)")), content), 12));
    auto *chips = new QHBoxLayout;
    auto *group = new QButtonGroup(dialog);
    const std::pair<const char *, const char *> stages[] = {{"Draft", "DRAFT"}, {"Prelim", "PRELIM"}, {"Final", "FINAL"}};
    for (const auto &[text, value] : stages) {
        auto *chip = new QPushButton(QString::fromLatin1(text), content);
        // The object name doubles as the chip's value: the click handler cuts off the five letters
        // of "stage", so "stagePRELIM" yields "PRELIM". Renaming these objects would change the
        // stage that goes into the file name.
        chip->setObjectName(QStringLiteral("stage") + QString::fromLatin1(value));
        chip->setCheckable(true);
        chip->setProperty(kvoButtonProperty, KvoButton::chip);
        chip->setChecked(state->stage == QLatin1String(value));
        group->addButton(chip);
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    l->addLayout(chips);
    auto *send = new QCheckBox(QStringLiteral("Kiküldöm a megrendelőnek"), content);
    send->setObjectName(QStringLiteral("sendCheck"));
    l->addWidget(send);
    auto *sendNote = muted(new QLabel(content), 11);
    sendNote->setObjectName(QStringLiteral("sendNote"));
    l->addWidget(sendNote);

    // The handlers capture this weak pointer rather than the shared one, so the connections don't
    // extend the state's life beyond the coroutine that owns it.
    const std::weak_ptr<DialogState> weak = state;
    // Redraws everything that depends on the state, and is called after each change to it.
    // Handlers change the state first and call this second; the other way round the dialog would
    // show the previous choice.
    const auto refresh = [weak, sendNote] {
        const std::shared_ptr<DialogState> s = weak.lock();
        if (!s) return;
        sendNote->setText(s->send ? QStringLiteral("A verzió kiküldöttként rögzül a folyamatos megrendelői számmal.")
                                  : QStringLiteral("Belső munkapéldány — nem befolyásolja a megrendelői számozást."));
        for (ModuleState &m : s->modules) {
            if (!m.field) continue;
            // refreshAuto: unedited labels follow the send flag.
            if (!m.edited) m.field->setText(autoLabel(*s, m));
            if (m.reset) m.reset->setVisible(m.edited);
            if (m.editedMark) m.editedMark->setVisible(m.edited);
            // A field left blank or holding only spaces previews the automatic label. The same
            // rule is applied when the answer is built, so the preview matches the label that is
            // used.
            const QString shown = m.field->text().trimmed().isEmpty() ? autoLabel(*s, m) : m.field->text().trimmed();
            if (m.preview) m.preview->setText(previewLine(s->stage, shown));
        }
    };

    for (ModuleState &m : state->modules) {
        auto *card = new QFrame(content);
        card->setObjectName(QStringLiteral("card_") + m.module);
        card->setFrameShape(QFrame::StyledPanel);
        auto *cl = new QVBoxLayout(card);
        auto *name = new QLabel(moduleLabel(m.module), card);
        QFont nf = name->font();
        nf.setBold(true);
        name->setFont(nf);
        cl->addWidget(name);
        cl->addWidget(muted(new QLabel(kestrova::tr(QStringLiteral("Verzió-címke (a fájlnévbe)")), card), 11));
        auto *row = new QHBoxLayout;
        auto *pen = new QLabel(card);
        pen->setPixmap(KvoIcons::pixmap(KvoGlyph::pencil, KvoInk::muted(), 14));
        row->addWidget(pen);
        m.field = new QLineEdit(card);
        m.field->setObjectName(QStringLiteral("label_") + m.module);
        row->addWidget(m.field, 1);
        m.editedMark = muted(new QLabel(QStringLiteral("✎"), card), 12);
        m.editedMark->setObjectName(QStringLiteral("edited_") + m.module);
        row->addWidget(m.editedMark);
        m.reset = new QToolButton(card);
        m.reset->setObjectName(QStringLiteral("reset_") + m.module);
        m.reset->setAutoRaise(true);
        m.reset->setIcon(KvoIcons::icon(KvoGlyph::history, KvoInk::muted(), 16));
        m.reset->setToolTip(kestrova::tr(QStringLiteral("Vissza az automatikusra")));
        row->addWidget(m.reset);
        cl->addLayout(row);
        auto *hist = muted(new QLabel(kestrova::tr(QStringLiteral("Kiküldési előzmény")) + QStringLiteral(": ") +
                                          histLine(m.sent),
                                      card),
                           11);
        hist->setObjectName(QStringLiteral("hist_") + m.module);
        cl->addWidget(hist);
        m.preview = muted(new QLabel(card), 11);
        m.preview->setObjectName(QStringLiteral("preview_") + m.module);
        cl->addWidget(m.preview);
        l->addWidget(card);
        const QString key = m.module;
        // textEdited fires only for the user's own typing, not for setText. With textChanged, the
        // automatic text written by refresh would mark the field as edited, and it would stop
        // following the send box.
        connect(m.field, &QLineEdit::textEdited, dialog, [weak, key, refresh] {
            if (const std::shared_ptr<DialogState> s = weak.lock())
                for (ModuleState &x : s->modules)
                    if (x.module == key) x.edited = true;
            refresh();
        });
        // Clearing the flag is enough to reset: the refresh that follows sees an unedited field
        // and writes the automatic label for the current send choice back into it.
        connect(m.reset, &QToolButton::clicked, dialog, [weak, key, refresh] {
            if (const std::shared_ptr<DialogState> s = weak.lock())
                for (ModuleState &x : s->modules)
                    if (x.module == key) x.edited = false;
            refresh();
        });
    }
    l->addStretch(1);
    const AnswerButtons buttons = addAnswerButtons(dialog, outer, kestrova::tr(QStringLiteral("Export")),
                                                   QStringLiteral("sendVersioCancel"),
                                                   QStringLiteral("sendVersioAccept"));
    const QPointer<QPushButton> accept = buttons.accept;
    const auto retitle = [weak, accept] {
        const std::shared_ptr<DialogState> s = weak.lock();
        if (!s || !accept) return;
        accept->setText(kestrova::tr(s->send ? QStringLiteral("Kiküldés") : QStringLiteral("Export")));
        accept->setIcon(KvoIcons::icon(s->send ? KvoGlyph::send : KvoGlyph::download, QColor(Qt::black), 16));
    };
    // Only cards the user has not edited change their label here. With nextSent 4 and automatic
    // "V3", ticking the box turns "V3" into "V4" and unticking turns it back, while a typed label
    // stays.
    connect(send, &QCheckBox::toggled, dialog, [weak, refresh, retitle](bool on) {
        if (const std::shared_ptr<DialogState> s = weak.lock()) s->send = on;
        refresh();
        retitle();
    });
    connect(group, &QButtonGroup::buttonClicked, dialog, [weak, refresh](QAbstractButton *b) {
        if (const std::shared_ptr<DialogState> s = weak.lock()) s->stage = b->objectName().mid(5);
        refresh();
    });
    // Both run once by hand to fill in the initial texts. They come before the height is measured,
    // since the notes and previews are empty labels until then.
    refresh();
    retitle();
    const int wanted = content->sizeHint().height();
    // The scroll area is at least as tall as its content up to 520 pixels; beyond that the cards
    // scroll. Content of 300 gives a minimum of 300, content of 900 gives 520.
    scroll->setMinimumHeight(std::min(wanted, 520));
    // The fields' texts are read when the dialog is accepted (it is gone afterwards).
    auto texts = std::make_shared<QMap<QString, QString>>();
    connect(dialog, &QDialog::accepted, dialog, [weak, texts] {
        if (const std::shared_ptr<DialogState> s = weak.lock())
            for (const ModuleState &m : s->modules)
                if (m.field) texts->insert(m.module, m.field->text());
    });
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // Both cancelling and losing the screen end here, before any draft is closed.
    if (!self || code != QDialog::Accepted) co_return std::nullopt;

    ExportLabels out;
    out.stage = state->stage;
    // Builds the answer from the copied texts, as the fields themselves may be deleted by now.
    // Trimming happens before the blank test, so a label of spaces falls back to the automatic
    // one.
    for (const ModuleState &m : state->modules) {
        const QString typed = texts->value(m.module).trimmed();
        const QString automatic = autoLabel(*state, m);
        out.labels.insert(m.module, typed.isEmpty() ? automatic : typed);
        std::optional<QString> custom;
        // A custom name is recorded only for a label that is really the user's own. With nextSent
        // 4 and automatic "V3", typing "V4" or "V3" counts as automatic and leaves it empty, while
        // "V4 client" is passed on. The file's label uses the typed text in each case.
        if (m.edited && !typed.isEmpty() && typed != QStringLiteral("V") + QString::number(m.nextSent) &&
            typed != m.automatic)
            custom = typed;
        if (state->send) {
            // A close that fails ends the export: nothing is written as if it had been sent.
            const DraftValue *active = aktivDraft().value(m.module);
            // A module with no active draft entry gives a null pointer, and the close is then made
            // without a document id.
            const std::optional<qint64> docId = active ? active->value() : std::nullopt;
            std::optional<QJsonObject> totals;
            // Only the topsheet module, "top", is closed with totals; the others pass an empty
            // optional.
            if (m.module == QLatin1String("top")) totals = co_await topsheetTotals();
            BudgetCloseOptions options;
            options.customName = custom;
            options.stage = state->stage;
            // Uses the number read before the dialog opened, the same one shown in the label.
            // Modules are closed one after another, so if a later one fails, those before it are
            // already closed.
            co_await keep->closeDraft(m.module, docId, totals, m.nextSent, options);
            if (self) co_await reloadDocs(m.module);
        }
    }
    co_return out;
}

// Runs one export from start to message. An unknown key falls back to the topsheet row, so that
// row must stay in the table: the iterator is dereferenced without a further check. Every outcome
// except a cancelled dialog leaves a message, and the message is shown at a single place at the
// end.
QCoro::Task<> BudgetScreen::exportExcel(QString key) {
    QPointer<BudgetScreen> self(this);
    // The language and the snack bar's window are taken before anything waits.
    const bool hu = PickerTexts::hungarianAt(this);
    const QPointer<QWidget> host = window();
    setBusy(true);
    std::optional<QString> message;
    try {
        const QList<ExportEntry> &entries = exportEntries();
        auto it = std::find_if(entries.begin(), entries.end(), [&](const ExportEntry &e) { return e.key == key; });
        if (it == entries.end())
            it = std::find_if(entries.begin(), entries.end(),
                              [](const ExportEntry &e) { return e.key == QLatin1String("topsheet"); });
        // A copy, not a reference: the table can be changed through exportEntries, and this row is
        // still needed after several waits.
        const ExportEntry entry = *it;
        if (!entry.run) {
            message = QStringLiteral("Nincs adat az exporthoz.");
        } else if (!entry.module) {
            const std::optional<QString> path = co_await entry.run(QString(), QString());
            if (path)
                message = entry.saved ? kestrova::tr(QString::fromUtf8(entry.saved)) + QStringLiteral(": ") + *path
                                      : *path;
            else
                message = entry.empty ? kestrova::tr(QString::fromUtf8(entry.empty))
                                      : QStringLiteral("Nincs adat az exporthoz.");
        } else {
            QStringList modules{*entry.module};
            const std::optional<ExportLabels> answer = co_await askSendAndVersio(modules);
            // No answer means the dialog was cancelled. The message then stays empty and the
            // export ends without a snack bar.
            if (answer) {
                const std::optional<QString> path =
                    co_await entry.run(answer->stage, answer->labels.value(*entry.module));
                message = path ? entry.name + QStringLiteral(" külön fájlba mentve: ") + *path
                               : QStringLiteral("Nincs adat az exporthoz.");
            }
        }
    } catch (...) {
        message = (hu ? QStringLiteral("Mentés sikertelen: ") : QStringLiteral("Save failed: ")) +
                  reportText(std::current_exception());
    }
    // The window and the screen are checked separately. If the screen was destroyed during the
    // export but its window is still there, the user is still told the result, and only the busy
    // state is skipped.
    if (message && host) showSnackBar(host, *message, 6000);
    if (self) setBusy(false);
}

// Edits the project's PO settings. The prefix, start number, digit count and approval are stored
// only when the dialog is accepted, whereas the main switch is written as soon as it is clicked,
// so cancelling does not undo it.
QCoro::Task<> BudgetScreen::budgetSettings() {
    QPointer<BudgetScreen> self(this);
    const PoConfig config = PoSettings::load();
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("budgetSettingsDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Budget beállítások")));
    dialog->setFixedWidth(420);
    auto *l = new QVBoxLayout(dialog);
    l->setSpacing(8);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(dialog);
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::gear, KvoInk::muted(), 18));
    head->addWidget(icon);
    auto *title = new QLabel(dialog->windowTitle(), dialog);
    QFont tf = title->font();
    text_size::apply(tf, 15);
    tf.setBold(true);
    title->setFont(tf);
    head->addWidget(title, 1);
    l->addLayout(head);
    const auto small = [](QLabel *label) {
        QFont f = label->font();
        text_size::apply(f, 11);
        label->setFont(f);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, KvoInk::muted());
        label->setPalette(p);
        label->setWordWrap(true);
        return label;
    };
    auto *po = new QLabel(QStringLiteral("PURCHASE ORDER (PO)"), dialog);
    QFont pf = po->font();
    pf.setBold(true);
    po->setFont(pf);
    l->addWidget(po);
    auto *onRow = new QHBoxLayout;
    onRow->addWidget(new QLabel(kestrova::tr(QStringLiteral("PO modul bekapcsolva")), dialog), 1);
    auto *on = new KvoSwitch(dialog);
    on->setObjectName(QStringLiteral("poSwitch"));
    on->setCheckable(true);
    on->setChecked(poEnabled().value());
    onRow->addWidget(on);
    l->addLayout(onRow);
    l->addWidget(small(new QLabel(kestrova::tr(QStringLiteral("Globális főkapcsoló (Beállítások → Budget alatt is).")), dialog)));
    auto *box = new QWidget(dialog);
    box->setObjectName(QStringLiteral("poFields"));
    auto *bl = new QVBoxLayout(box);
    bl->setContentsMargins(0, 4, 0, 0);
    bl->addWidget(small(new QLabel(kestrova::tr(QStringLiteral("Ez a projekt PO-beállítása (minden produkció más — itt igazítod).")), box)));
    auto *fields = new QHBoxLayout;
    // Builds a captioned field and returns it. A width of 0 means a free-text field that takes the
    // remaining space; a positive width fixes the size and marks the field as numeric.
    const auto field = [&](const QString &label, const QString &name, const QString &value, int width) {
        auto *col = new QVBoxLayout;
        col->addWidget(small(new QLabel(label, box)));
        auto *edit = new QLineEdit(value, box);
        edit->setObjectName(name);
        if (width > 0) {
            edit->setFixedWidth(width);
            // Only a hint to on-screen keyboards. It does not stop letters from being entered,
            // which is why the values are parsed with a fallback when they are read.
            edit->setInputMethodHints(Qt::ImhDigitsOnly);
        }
        col->addWidget(edit);
        fields->addLayout(col, width > 0 ? 0 : 1);
        return edit;
    };
    QLineEdit *prefix = field(kestrova::tr(QStringLiteral("Szám-előtag")), QStringLiteral("poPrefix"), config.prefix, 0);
    prefix->setPlaceholderText(QStringLiteral("PO, BUD26, …"));
    QLineEdit *start = field(kestrova::tr(QStringLiteral("Kezdő #")), QStringLiteral("poStart"), QString::number(config.start), 90);
    QLineEdit *digits = field(kestrova::tr(QStringLiteral("Jegyek")), QStringLiteral("poDigits"), QString::number(config.digits), 80);
    bl->addLayout(fields);
    auto *example = small(new QLabel(box));
    example->setObjectName(QStringLiteral("poExample"));
    bl->addWidget(example);
    auto *approvalRow = new QHBoxLayout;
    approvalRow->addWidget(new QLabel(kestrova::tr(QStringLiteral("Jóváhagyás kell a kiküldés előtt")), box), 1);
    auto *approval = new KvoSwitch(box);
    approval->setObjectName(QStringLiteral("poApproval"));
    approval->setCheckable(true);
    approval->setChecked(config.approval);
    approvalRow->addWidget(approval);
    bl->addLayout(approvalRow);
    l->addWidget(box);
    // A blank prefix counts as "PO", a start or digit count that is not a whole number as 1 and 3.
    const auto read = [prefix, start, digits, approval] {
        PoConfig c;
        const QString p = prefix->text().trimmed();
        c.prefix = p.isEmpty() ? QStringLiteral("PO") : p;
        bool ok = false;
        const int s = start->text().trimmed().toInt(&ok);
        c.start = ok ? s : 1;
        const int d = digits->text().trimmed().toInt(&ok);
        c.digits = ok ? d : 3;
        c.approval = approval->isChecked();
        return c;
    };
    // Hides the PO fields while the main switch is off, and rebuilds the example from what is
    // typed now, not from what is saved.
    const auto redraw = [box, on, example, read] {
        box->setVisible(on->isChecked());
        example->setText(kestrova::tr(QStringLiteral("Példa")) + QStringLiteral(": ") + PoSettings::example(read()));
    };
    // clicked comes only from the user, so setting the switch's initial state in code does not
    // write the preference.
    connect(on, &QAbstractButton::clicked, dialog, [redraw](bool value) {
        // The main switch takes effect at once, whether the dialog is saved or not.
        poEnabled().set(value);
        saveUiPref(QStringLiteral("po_enabled"), value);
        redraw();
    });
    connect(approval, &QAbstractButton::clicked, dialog, [redraw](bool) { redraw(); });
    for (QLineEdit *e : {prefix, start, digits}) connect(e, &QLineEdit::textChanged, dialog, [redraw] { redraw(); });
    redraw();
    addAnswerButtons(dialog, l, kestrova::tr(QStringLiteral("Mentés")), QStringLiteral("poCancel"),
                     QStringLiteral("poSave"));
    // Filled in the accepted handler and read after the wait, when the widgets may be gone. It
    // stays empty on cancel, so nothing is saved.
    auto chosen = std::make_shared<std::optional<PoConfig>>();
    connect(dialog, &QDialog::accepted, dialog, [chosen, read] { *chosen = read(); });
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (code == QDialog::Accepted && *chosen) PoSettings::save(**chosen);
    Q_UNUSED(self);
}

QCoro::Task<> BudgetScreen::importExcel() {
    QPointer<BudgetScreen> self(this);
    auto *picker = new QFileDialog(this, QStringLiteral("Import"));
    picker->setObjectName(QStringLiteral("importPicker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::ExistingFiles);
    picker->setNameFilter(QStringLiteral("excel (*.xlsx *.xlsm)"));
    auto files = std::make_shared<QStringList>();
    // The selection is caught through the signal because the picker deletes itself on closing. A
    // cancelled picker leaves the list empty, and the function then returns without opening the
    // preview.
    connect(picker, &QFileDialog::filesSelected, picker, [files](const QStringList &f) { *files = f; });
    picker->open();
    co_await DialogFinished(picker);
    if (!self || files->isEmpty()) co_return;
    co_await importFiles(*files);
}

// Parses the files, shows what was found and writes only after the user confirms. The backend is
// needed only for the commit, but it is checked first, so the user does not go through a preview
// that could not be imported.
QCoro::Task<> BudgetScreen::importFiles(QStringList paths) {
    QPointer<BudgetScreen> self(this);
    if (!backend::BackendClient::hasInstance()) throw backend::NoClientError();
    setBusy(true);
    QList<ImportParseResult> results;
    // At most four files are read; a fifth and later ones are dropped without a message.
    for (const QString &path : paths.mid(0, 4)) {
        QFile file(path);
        // A file that cannot be opened is parsed as empty bytes instead of being skipped, so it
        // still gets its own row in the preview.
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        results << BudgetImportService::parse(BudgetImportService::fileNameOf(path), bytes);
    }
    setBusy(false);
    QStringList warnings;
    QList<double> rates;
    for (const ImportParseResult &r : results) {
        warnings += r.warnings;
        // Collects the distinct exchange rates across the files in the order first met. Two files
        // with 400 and one with 390 leave 400 and 390.
        for (const double x : r.fxRates)
            if (!rates.contains(x)) rates << x;
    }
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("importPreviewDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Import előnézet (még semmi nem íródott be)")));
    auto *l = new QVBoxLayout(dialog);
    auto *title = new QLabel(dialog->windowTitle(), dialog);
    QFont tf = title->font();
    text_size::apply(tf, 15);
    tf.setBold(true);
    title->setFont(tf);
    l->addWidget(title);
    auto *scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFixedSize(520, 420);
    auto *content = new QWidget(scroll);
    auto *cl = new QVBoxLayout(content);
    cl->setSpacing(6);
    scroll->setWidget(content);
    l->addWidget(scroll);
    bool any = false;
    for (int i = 0; i < results.size(); ++i) {
        const ImportParseResult &r = results.at(i);
        const bool refused = !BudgetImportService::allowed(r);
        // The tick needs a recognised kind that is allowed, plus either something to write or the
        // topsheet kind, which is accepted even when it has nothing writable.
        const bool good = r.kind != QLatin1String("ismeretlen") && !refused &&
                          (r.writable() || r.kind == QLatin1String("topsheet"));
        // Decides whether the import button is enabled: one recognised and allowed file is enough.
        // This test is wider than the tick's, as it does not ask for writable content.
        any = any || (r.kind != QLatin1String("ismeretlen") && !refused);
        auto *row = new QFrame(content);
        row->setObjectName(QStringLiteral("importRow_%1").arg(i));
        auto *rl = new QHBoxLayout(row);
        rl->setContentsMargins(0, 2, 0, 2);
        auto *mark = new QLabel(good ? QStringLiteral("✓") : QStringLiteral("✗"), row);
        mark->setObjectName(QStringLiteral("importMark"));
        mark->setProperty("good", good);
        QPalette mp = mark->palette();
        mp.setColor(QPalette::WindowText, good ? QColor(0x2E, 0x9E, 0x5B) : QColor(0xC6, 0x28, 0x28));
        mark->setPalette(mp);
        QFont mf = mark->font();
        mf.setBold(true);
        mark->setFont(mf);
        rl->addWidget(mark, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *name = new QLabel(r.fileName, row);
        QFont nf = name->font();
        nf.setBold(true);
        name->setFont(nf);
        texts->addWidget(name);
        auto *sub = new QLabel(r.kind + QStringLiteral(" — ") + r.osszefoglalo(), row);
        sub->setObjectName(QStringLiteral("importSummary"));
        QPalette sp = sub->palette();
        sp.setColor(QPalette::WindowText, KvoInk::muted());
        sub->setPalette(sp);
        texts->addWidget(sub);
        rl->addLayout(texts, 1);
        cl->addWidget(row);
    }
    // One rate, or none, needs no warning. Rates are rounded to whole numbers for display only, so
    // 400.0 and 389.6 read "400 vs 390".
    if (rates.size() > 1) {
        QStringList shown;
        for (const double x : rates) shown << QString::number(qint64(std::llround(x)));
        auto *fx = new QLabel(QStringLiteral("⚠ FX-eltérés a fájlok között: ") + shown.join(QStringLiteral(" vs ")) +
                                  QStringLiteral(" — az FX-chipen állítsd be a projekt árfolyamát!"),
                              content);
        fx->setObjectName(QStringLiteral("importFx"));
        fx->setWordWrap(true);
        QPalette fp = fx->palette();
        fp.setColor(QPalette::WindowText, QColor(0xB2, 0x6A, 0x00));
        fx->setPalette(fp);
        cl->addWidget(fx);
    }
    if (!warnings.isEmpty()) {
        auto *head = new QLabel(kestrova::tr(QStringLiteral("VALIDÁCIÓS RIPORT")), content);
        QFont hf = head->font();
        hf.setBold(true);
        head->setFont(hf);
        cl->addWidget(head);
        for (const QString &w : warnings) {
            auto *line = new QLabel(QStringLiteral("• ") + w, content);
            line->setObjectName(QStringLiteral("importWarning"));
            line->setWordWrap(true);
            cl->addWidget(line);
        }
    }
    cl->addStretch(1);
    auto *divider = new QFrame(dialog);
    divider->setFrameShape(QFrame::HLine);
    l->addWidget(divider);
    auto *replace = new QCheckBox(QStringLiteral("Modul-csere"), dialog);
    replace->setObjectName(QStringLiteral("importReplace"));
    l->addWidget(replace);
    auto *note = new QLabel(kestrova::tr(QStringLiteral(
                                "A fájlban szereplő modul meglévő adatai törlődnek és a fájl tartalma kerül a "
                                "helyükre. Kikapcsolva: hozzáfűzés.")),
                            dialog);
    note->setWordWrap(true);
    l->addWidget(note);
    const AnswerButtons buttons = addAnswerButtons(dialog, l, QStringLiteral("Import a draftba"),
                                                   QStringLiteral("importCancel"), QStringLiteral("importConfirm"));
    buttons.accept->setEnabled(any);
    // The box's state is copied on acceptance for use after the dialog has gone. It starts as
    // false, which means appending to the existing data rather than replacing it.
    auto replaceChosen = std::make_shared<bool>(false);
    connect(dialog, &QDialog::accepted, dialog, [replaceChosen, replace] { *replaceChosen = replace->isChecked(); });
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted) co_return;
    setBusy(true);
    // The error text is kept rather than shown in the handler, because the screen must first be
    // checked: it may have been destroyed while the commit was running.
    std::optional<QString> failure;
    try {
        BudgetImportService service(backend::BackendClient::instance());
        co_await service.commit(results, *replaceChosen);
    } catch (...) {
        failure = QStringLiteral("Import hiba: ") + reportText(std::current_exception());
    }
    if (!self) co_return;
    setBusy(false);
    if (failure) {
        showSnackBar(window(), *failure);
    } else {
        showSnackBar(window(), kestrova::tr(QStringLiteral("Import kész — a fülek frissülnek.")));
        // The counter is raised before showSelected, so the redraw already works with the new
        // value. Neither happens after a failed commit.
        ++tabGen_;
        showSelected();
    }
}
