/*
 * Exports a recce as a PDF and does the follow-up work. exportPressed picks the whole plan or one
 * day and hands over to exportPdf, which gathers pictures, sun times and fresh addresses, builds
 * the bytes and opens a preview. Saving from that preview runs saveExport: a local copy first,
 * then the project upload, then call to-dos, then the question of who goes. The functions are
 * coroutines, so the editor, the client or a dialog can vanish at a co_await; they are held
 * through guarded pointers and checked again afterwards. The saving half works from a Plan copied
 * out of the editor state, so it does not read the editor again.
 */
#include "screens/recce/recce_export.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "l10n/app_localizations.h"
#include "l10n/i18n_runtime.h"
#include "models/recce_contact.h"
#include "platform/backend/backend_client.h"
#include "platform/files/whole_file.h"
#include "screens/locations/picker_texts.h"
#include "screens/recce/recce_choice_button.h"
#include "screens/recce/recce_editor.h"
#include "services/files/storage_service.h"
#include "services/frame/error_reporter.h"
#include "services/geo/sun_times.h"
#include "services/locations/location_service.h"
#include "services/recce/recce_pdf.h"
#include "services/recce/recce_pdf_config_store.h"
#include "services/session/team_context.h"
#include "services/todos/calendar_ics.h"
#include "services/todos/todo_service.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"

using PickerTexts::pick;

namespace RecceExport {

namespace {

// Whitespace-only text counts as missing, and any other text comes back trimmed, so the PDF inputs
// hold either nothing or real content.
std::optional<QString> blankToNone(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

QString failedText(bool hu, const QString &error) {
    return (hu ? QStringLiteral("Mentés sikertelen: ") : QStringLiteral("Save failed: ")) + error;
}

// Rethrows the stored exception because that is the only way to get back at its type. Anything not
// derived from std::exception carries no readable message and becomes "?".
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("?");
    }
}

// Month and day are not zero-padded, so 5 March 2024 reads 2024.3.5. This is for button labels
// only; file names use the padded form built in smartName.
QString ymd(const QDate &d) {
    return QStringLiteral("%1.%2.%3").arg(d.year()).arg(d.month()).arg(d.day());
}

// The value is the number exportPressed compares with the dialog's result code, so it must stay at
// 1 or above: 0 is what a dismissed dialog returns.
QPushButton *dayChoice(QDialog *dialog, const QString &name, const QString &text,
                       const QString &detail, bool bold, int value) {
    return recceChoiceButton(dialog, name,
                             bold ? static_cast<KvoGlyph>(0xF226) : KvoGlyph::calendar, text,
                             detail, bold, value);
}

}  // namespace

// Days count from 1 while the list counts from 0, so day 3 reads index 2. A day outside the list
// gives nothing instead of an out-of-range read, and a day inside it can still have no date of its
// own.
std::optional<QDate> Plan::dateOf(int day) const {
    if (day < 1 || day > dayDates.size()) return std::nullopt;
    return dayDates.at(day - 1);
}

// Takes a snapshot: name, stops and dates are copied, so edits made while the preview is open do
// not reach the to-dos. Only the client is referred to rather than copied, which is why users of
// the plan test it before use.
Plan planOf(RecceEditorState &state, bool hu) {
    Plan plan;
    plan.client = &state.client();
    plan.recceId = state.openRecceId;
    plan.nev = state.nevCtrl.text();
    plan.stops = state.stops;
    // Days without a date are kept as empty entries, so that position n - 1 still belongs to day
    // n.
    for (int n = 1; n <= state.napokSzama(); ++n) plan.dayDates << state.dateForDay(n);
    plan.hu = hu;
    return plan;
}

// One settings key per recce, for example recce_goers_42, so each recce remembers its own
// selection of people.
QString goersKey(qint64 recceId) {
    return QStringLiteral("recce_goers_") + QString::number(recceId);
}

// ---- Choosing what to export

QCoro::Task<> exportPressed(RecceEditor &editor) {
    QPointer<RecceEditor> self(&editor);
    const bool hu = PickerTexts::hungarianAt(&editor);
    const int days = editor.state().napokSzama();
    // With a single day, the full plan and the day plan would be the same choice, so the question
    // is skipped.
    if (days <= 1) {
        co_await exportPdf(editor);
        co_return;
    }
    auto *dialog = new QDialog(&editor);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("recceExportDialog"));
    const QString title = pick(hu, "PDF export", "Export PDF");
    dialog->setWindowTitle(title);
    auto *root = new QVBoxLayout(dialog);
    root->setContentsMargins(18, 16, 18, 14);
    root->setSpacing(4);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(KvoFonts::font(KvoFonts::body(), 16, 700));
    root->addWidget(heading);
    root->addSpacing(6);
    dayChoice(dialog, QStringLiteral("fullOption"),
              pick(hu, "Teljes terv (minden nap)", "Full plan (all days)"), QString(), true, 1);
    // Result codes: 1 is the full plan and day d is d + 1. Day 3 therefore returns 4, and the code
    // - 1 below turns it back into 3. Change both places together.
    for (int d = 1; d <= days; ++d) {
        const std::optional<QDate> date = editor.state().dateForDay(d);
        dayChoice(dialog, QStringLiteral("day%1").arg(d),
                  hu ? QStringLiteral("%1. nap").arg(d) : QStringLiteral("Day %1").arg(d),
                  date ? ymd(*date) : QString(), false, d + 1);
    }
    dialog->open();
    // The dialog deletes itself on close, so after this wait only the result code may be used, not
    // the pointer.
    const int code = co_await DialogFinished(dialog);
    // A code below 1 means the dialog was dismissed without a choice.
    if (!self || code < 1) co_return;
    if (code == 1) {
        co_await exportPdf(*self);
    } else {
        co_await exportPdf(*self, code - 1);
    }
}

// ---- The PDF

QString smartName(const QString &projectName, const QString &recceName,
                  const std::optional<QDate> &datum, int version) {
    QString base = projectName;
    if (base.isEmpty()) base = recceName;
    if (base.isEmpty()) base = QStringLiteral("recce");
    static const QRegularExpression removed(
        QStringLiteral("[^A-Za-z0-9ÁÉÍÓÖŐÚÜŰáéíóöőúüű ]"));
    static const QRegularExpression spaces(QStringLiteral(" +"));
    // Order matters: unwanted characters go first while spaces survive, then each run of spaces
    // becomes one underscore. "A & B" loses the ampersand, leaving two spaces, and ends as A_B
    // rather than A__B.
    base = base.trimmed().remove(removed).replace(spaces, QStringLiteral("_"));
    const QDate d = datum && datum->isValid() ? *datum : QDate::currentDate();
    const QString date = QStringLiteral("%1-%2-%3")
                             .arg(d.year())
                             .arg(d.month(), 2, 10, QLatin1Char('0'))
                             .arg(d.day(), 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1_%2_v%3").arg(base, date).arg(version);
}

QString smartName(RecceEditorState &state, const RecceePdfConfig &settings) {
    const int version = ReccePdfConfigStore::nextExportVersion(state.openRecceId);
    return smartName(settings.projectName, state.nevCtrl.text(), state.datum, version);
}

// Without onlyDay the whole plan is exported. Completes only when the preview has closed, and
// reports failures from the steps below as a snack on the editor, if it still exists.
QCoro::Task<> exportPdf(RecceEditor &editor, std::optional<int> onlyDay) {
    QPointer<RecceEditor> self(&editor);
    RecceEditorState &state = editor.state();
    const bool hu = PickerTexts::hungarianAt(&editor);
    // Every pool location needs its set name on the plan; free entries need none.
    for (const RecceStop &s : state.stops) {
        // A name made only of spaces counts as missing. Stops of all days are checked, also when a
        // single day is exported.
        if (s.locationId && (!s.jelenet || s.jelenet->trimmed().isEmpty())) {
            emit state.snack(pick(hu, "Adj set nevet minden helyszínhez az export előtt!",
                                  "Add a set name to every location before exporting!"));
            co_return;
        }
    }
    try {
        const RecceePdfConfig settings = co_await state.loadConfig();
        if (!self) co_return;

        QMap<qint64, QString> stopImageUrls;
        // Pictures are looked up only when the settings ask for them and a team is selected;
        // otherwise the map stays empty and no locations are fetched.
        if (settings.includeImages && currentTeam().value()) {
            QList<qint64> ids;
            for (const RecceStop &s : self->state().stops)
                if (s.locationId && !ids.contains(*s.locationId)) ids << *s.locationId;
            LocationService locations(self->state().client());
            const QList<Location> found = co_await locations.fetchByIds(ids);
            if (!self) co_return;
            QMap<qint64, QString> picture;
            for (const Location &l : found) {
                // The location's main picture wins; the first of its picture list is the fallback.
                // A location with neither gets no entry.
                if (l.kep_url && !l.kep_url->isEmpty()) picture.insert(l.id, *l.kep_url);
                else if (!l.kepek.isEmpty()) picture.insert(l.id, l.kepek.first());
            }
            for (const RecceStop &s : self->state().stops) {
                // A picture set on the stop itself takes precedence over the location's. The
                // result is keyed by stop id, so two stops at one location can show different
                // pictures.
                QString url = s.kepUrl.value_or(QString());
                if (url.isEmpty() && s.locationId) url = picture.value(*s.locationId);
                if (!url.isEmpty()) stopImageUrls.insert(s.id, url);
            }
        }

        RecceEditorState &st = self->state();
        std::optional<SunTimes> sun;
        if (st.datum) sun = SunTimes::forDate(*st.datum);

        const QMap<qint64, RecceEditorState::FreshStop> fresh = co_await st.freshStopData();
        if (!self) co_return;
        // The state is fetched anew through self after the wait instead of reusing a reference
        // taken before it.
        RecceEditorState &s2 = self->state();
        QList<RecceStop> stops;
        for (const RecceStop &s : s2.stops) {
            // The fresh address goes into a copy, so exporting does not alter the editor's own
            // stops. A stop with no fresh entry, or one without an address, keeps what it had.
            RecceStop copy = s;
            const auto it = fresh.constFind(s.id);
            if (it != fresh.cend() && it->cim) copy.cim = *it->cim;
            stops << copy;
        }

        ReccePdfInputs inputs;
        for (int n = 1; n <= s2.napokSzama(); ++n) inputs.dayDates << s2.dateForDay(n);
        inputs.dayWeather = s2.weatherByDay;
        inputs.kontaktok = s2.kontaktokCtrl.text();
        inputs.pickup = blankToNone(s2.pickupCtrl.text());
        inputs.pickupIdo = blankToNone(s2.pickupIdoCtrl.text());
        inputs.dropoff = blankToNone(s2.dropoffCtrl.text());
        inputs.dropoffIdo = blankToNone(s2.dropoffIdoCtrl.text());
        inputs.dayDropLegs = s2.dropoffArrive;
        inputs.dayPoints = s2.dayPointsByDay;
        inputs.pickupSzin = s2.pickupSzin;
        inputs.dropoffSzin = s2.dropoffSzin;
        inputs.onlyDay = onlyDay;
        inputs.stopImageUrls = stopImageUrls;

        QList<RecceContact> contacts;
        for (const QMap<QString, QString> &row : s2.kontaktLista)
            contacts << RecceContact{row.value(QStringLiteral("role")),
                                     row.value(QStringLiteral("name")),
                                     row.value(QStringLiteral("tel"))};

        QCoro::Task<QByteArray> build =
            buildReccePdf(settings, contacts, s2.datum, s2.idojarasCtrl.text(), s2.nevCtrl.text(),
                          stops, sun,
                          AppLocalizations::forLanguage(hu ? QLocale::Hungarian : QLocale::English),
                          inputs);
        const QByteArray pdf = co_await std::move(build);
        if (!self) co_return;

        // The name is fixed before the preview opens, so repeated saves from the same preview use
        // the same file name. A day export adds its number, for example _v3_day2.
        QString name = smartName(self->state(), settings);
        if (onlyDay) name += QStringLiteral("_day") + QString::number(*onlyDay);

        const Plan plan = planOf(self->state(), hu);
        QPointer<QWidget> editorWidget(self.data());
        auto *preview = new PdfPreviewDialog(
            pdf, name,
            [pdf, name, plan, editorWidget]() -> QCoro::Task<PdfSaveOutcome> {
                return saveExport(pdf, name, plan, editorWidget);
            },
            self, self);
        preview->open();
        co_await DialogFinished(preview);
    } catch (...) {
        const QString text = failedText(hu, errorText(std::current_exception()));
        if (self) emit self->state().snack(text);
    }
}

// ---- Saving

std::optional<QString> downloadsFolder() {
    QString folder;
    if (!AppPaths::homeOverride().isEmpty())
        folder = QDir(AppPaths::homeOverride()).filePath(QStringLiteral("Downloads"));
    else
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) return std::nullopt;
    folder = AppPaths::exportsDirFor(folder);
    if (!QDir().mkpath(folder)) return std::nullopt;
    return folder;
}

// Parameters are taken by value because they must survive the waits inside. The steps are
// independent: a failed local write or upload is noted in the outcome and the next step still
// runs.
QCoro::Task<PdfSaveOutcome> saveExport(QByteArray pdf, QString name, Plan plan,
                                       QPointer<QWidget> dialogParent) {
    PdfSaveOutcome outcome;
    const QString fileName = name + QStringLiteral(".pdf");
    // The local copy; a failure is said in the outcome, and the rest still goes on.
    if (const std::optional<QString> folder = downloadsFolder()) {
        const QString path = QDir(*folder).filePath(fileName);
        // The path is set only after a successful write, so an empty path covers both a missing
        // folder and a failed write, and the flag below follows from it.
        if (whole_file::write(path, pdf).written) outcome.path = path;
    }
    outcome.localCopyFailed = !outcome.path;
    // The project's copy, on every save.
    try {
        // Thrown inside the try on purpose, so that a vanished client is recorded like any other
        // failed upload.
        if (!plan.client) throw std::runtime_error("the backend client is gone");
        StorageService storage(*plan.client);
        QCoro::Task<> upload = storage.uploadBytes(QStringLiteral("07_Recce plans"), fileName, pdf,
                                                   QStringLiteral("application/pdf"));
        co_await std::move(upload);
    } catch (...) {
        outcome.projectCopyFailed = true;
    }
    outcome.callsAdded = co_await createTodosFromExport(plan, dialogParent);
    co_return outcome;
}

// ---- To-dos

QJsonArray callRows(const Plan &plan, const QMap<qint64, Location> &found) {
    QJsonArray rows;
    for (const RecceStop &s : plan.stops) {
        if (!s.locationId) continue;
        const auto it = found.constFind(*s.locationId);
        QString label = s.megnevezes;
        // The stop's own label comes first, then the location's kodnev, then its nev. The generic
        // word is used only when the location was not among those fetched.
        if (label.isEmpty()) {
            if (it != found.cend()) {
                const QString kod = it->kodnev.value_or(QString()).trimmed();
                label = kod.isEmpty() ? it->nev.value_or(QString()).trimmed() : kod;
            } else {
                label = kestrova::tr(QStringLiteral("Helyszín"));
            }
        }
        const auto optText = [](const std::optional<QString> &v) {
            // A default QJsonValue is null, not undefined, so insert keeps the key with a null
            // value instead of dropping it, and all rows carry the same set of keys.
            return v ? QJsonValue(*v) : QJsonValue();
        };
        const std::optional<QDate> date = plan.dateOf(s.nap);
        QJsonObject row;
        row.insert(QStringLiteral("recce_id"), plan.recceId);
        row.insert(QStringLiteral("location_id"), *s.locationId);
        row.insert(QStringLiteral("kategoria"), QStringLiteral("hivas"));
        row.insert(QStringLiteral("cim"), QStringLiteral("Lebeszélni: ") + label);
        row.insert(QStringLiteral("leiras"),
                   it != found.cend() ? optText(it->tulajdonos_nev) : QJsonValue());
        row.insert(QStringLiteral("kontakt"),
                   it != found.cend() ? optText(it->tulajdonos_kontakt) : QJsonValue());
        row.insert(QStringLiteral("ido"), optText(s.ido));
        row.insert(QStringLiteral("datum"),
                   date ? QJsonValue(TodoService::dateText(*date)) : QJsonValue());
        row.insert(QStringLiteral("sorrend"), s.sorrend);
        rows.append(row);
    }
    return rows;
}

// Returns true only when the sync succeeded with at least one row. Without a team nothing happens;
// after a failure the error is reported and the question about who goes is not asked.
QCoro::Task<bool> createTodosFromExport(Plan plan, QPointer<QWidget> dialogParent) {
    const std::optional<Team> team = currentTeam().value();
    if (!team) co_return false;
    bool written = false;
    try {
        if (!plan.client) throw std::runtime_error("the backend client is gone");
        QList<qint64> ids;
        for (const RecceStop &s : plan.stops)
            if (s.locationId && !ids.contains(*s.locationId)) ids << *s.locationId;
        LocationService locations(*plan.client);
        const QList<Location> found = co_await locations.fetchByIds(ids);
        QMap<qint64, Location> byId;
        for (const Location &l : found) byId.insert(l.id, l);
        const QJsonArray rows = callRows(plan, byId);
        // The fetch above was a wait during which the client may have gone, so it is checked a
        // second time.
        if (!plan.client) throw std::runtime_error("the backend client is gone");
        TodoService todos(*plan.client);
        // Called even when there are no rows; only the returned flag tells the two cases apart.
        QCoro::Task<> sync = todos.syncBatchForRecce(rows, plan.recceId, team->id);
        co_await std::move(sync);
        written = !rows.isEmpty();
    } catch (...) {
        ErrorReporter::instance().reportEscaped(std::current_exception(),
                                                QStringLiteral("recce export call to-dos"));
        co_return false;
    }
    co_await pickRecceGoers(plan, team->id, dialogParent);
    co_return written;
}

// Asks which team members go, remembers the answer, then creates their tasks and a calendar file.
// Errors end here in the reporter, so they cannot change the result createTodosFromExport returns
// for the calls.
QCoro::Task<> pickRecceGoers(Plan plan, QString teamId, QPointer<QWidget> dialogParent) {
    try {
        if (!plan.client) co_return;
        TodoService todos(*plan.client);
        const QList<TeamPerson> people = co_await todos.teamPeople(teamId);
        // The parent is tested after the wait, just before it is needed for the dialog.
        if (people.isEmpty() || !dialogParent) co_return;

        QSet<QString> known;
        for (const TeamPerson &p : people) known.insert(p.userId);
        const QString key = goersKey(plan.recceId);
        QStringList selected;
        {
            const auto store = AppPaths::settings();
            // Stored ids of people no longer in the team are dropped, and so are duplicates,
            // because the confirm button shows the size of this list.
            for (const QString &id : store->value(key).toStringList())
                if (known.contains(id) && !selected.contains(id)) selected << id;
        }

        const bool hu = plan.hu;
        auto *dialog = new QDialog(dialogParent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setObjectName(QStringLiteral("recceGoersDialog"));
        const QString title = pick(hu, "Ki megy reccézni?", "Who goes on the recce?");
        dialog->setWindowTitle(title);
        dialog->setFixedWidth(340);
        auto *root = new QVBoxLayout(dialog);
        root->setContentsMargins(20, 18, 20, 14);
        root->setSpacing(8);
        auto *heading = new QLabel(title, dialog);
        heading->setObjectName(QStringLiteral("title"));
        heading->setFont(KvoFonts::font(KvoFonts::body(), 16, 700));
        heading->setWordWrap(true);
        root->addWidget(heading);
        auto *note = new QLabel(
            hu ? QStringLiteral("A kijelöltek naponkénti „Reccézés\" feladatot kapnak, és egy "
                                "naptárfájlba is bekerülnek, ami megnyílik.")
               : QStringLiteral("Selected members get a daily \"Recce\" task, also written to a "
                                "calendar file that opens."),
            dialog);
        note->setObjectName(QStringLiteral("goersNote"));
        note->setWordWrap(true);
        // The dialog's fixed 340 minus the 20 pixel margins on the left and right.
        note->setFixedWidth(340 - 40);
        note->setFont(KvoFonts::font(KvoFonts::body(), 12, 400));
        note->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::text2().name(QColor::HexArgb)));
        root->addWidget(note);
        // Shared between the checkbox handlers and this coroutine, because the dialog deletes
        // itself on close while the choice is still read afterwards.
        auto chosen = std::make_shared<QStringList>(selected);
        auto *buttons = new QHBoxLayout;
        auto *skip = new QPushButton(QStringLiteral("Kihagyom"), dialog);
        skip->setObjectName(QStringLiteral("skipButton"));
        skip->setProperty(kvoButtonProperty, KvoButton::text);
        skip->setAutoDefault(false);
        auto *confirm = new QPushButton(dialog);
        confirm->setObjectName(QStringLiteral("confirmButton"));
        confirm->setProperty(kvoButtonProperty, KvoButton::filled);
        confirm->setAutoDefault(false);
        const auto relabel = [confirm, chosen] {
            confirm->setText(QStringLiteral("Feladatok (%1)").arg(chosen->size()));
        };
        for (const TeamPerson &p : people) {
            auto *box = new QCheckBox(p.nev, dialog);
            box->setObjectName(QStringLiteral("goer_") + p.userId);
            // Set before the signal is connected, so the initial ticks do not run the handler; the
            // first button text comes from the relabel call after the loop.
            box->setChecked(chosen->contains(p.userId));
            const QString id = p.userId;
            QObject::connect(box, &QCheckBox::toggled, dialog, [chosen, id, relabel](bool on) {
                // Removing before adding keeps an id in the list at most once, whatever it held
                // before.
                chosen->removeAll(id);
                if (on) chosen->append(id);
                relabel();
            });
            root->addWidget(box);
        }
        relabel();
        buttons->addStretch(1);
        buttons->addWidget(skip);
        buttons->addWidget(confirm);
        root->addSpacing(6);
        root->addLayout(buttons);
        QObject::connect(skip, &QPushButton::clicked, dialog, &QDialog::reject);
        QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
        dialog->open();
        const int code = co_await DialogFinished(dialog);
        // Skipping or closing the dialog leaves the stored selection as it was and creates no
        // tasks.
        if (code != QDialog::Accepted) co_return;

        const QStringList goers = *chosen;
        // Saved before the tasks are created, so the selection is remembered even if that step
        // fails. Confirming with nobody ticked stores an empty list.
        AppPaths::saveSetting(key, goers);

        QList<QPair<QDate, int>> days;
        // Undated days are left out, but each pair keeps its original day number: with dates on
        // days 1 and 3 only, the list holds numbers 1 and 3, not 1 and 2.
        for (int n = 1; n <= plan.dayDates.size(); ++n)
            if (const auto d = plan.dateOf(n)) days.append({*d, n});
        QString name = plan.nev.trimmed();
        if (name.isEmpty()) name = QStringLiteral("recce");
        if (!plan.client) co_return;
        TodoService tasks(*plan.client);
        QCoro::Task<QList<Todo>> create =
            tasks.createRecceTasks(days, plan.recceId, name, teamId, goers);
        const QList<Todo> made = co_await std::move(create);
        // The calendar file is written and opened only when tasks were actually created.
        if (!made.isEmpty()) CalendarIcs::exportAndOpen(made);
    } catch (...) {
        ErrorReporter::instance().reportEscaped(std::current_exception(),
                                                QStringLiteral("recce export goers"));
    }
}

}  // namespace RecceExport
