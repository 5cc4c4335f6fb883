/*
 * Runs the to-do tab: it loads a team's people and to-dos, keeps them together with the filters,
 * the chosen view, month and day, and shows one view at a time under a common header. Data comes
 * in through load(), loadContracts() and loadForgatas(), which store their results and lead to
 * rebuild(), where the shown view is filled again from that state. Changes go the other way
 * through patch(), which alters the row in memory before writing it, while openDetail() reloads
 * after its sheet has finished saving. The reads are coroutines, so a QPointer to the screen is
 * tested after a wait before members are touched. All views must exist before the first rebuild().
 */
#include "screens/todos/todo_screen.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "screens/todos/calendar_sync_dialog.h"
#include "screens/todos/notes_pane.h"
#include "screens/todos/todo_contracts_view.h"
#include "screens/todos/todo_board_view.h"
#include "screens/todos/todo_detail_panel.h"
#include "screens/todos/todo_list_view.h"
#include "screens/todos/todo_team_strip.h"
#include "services/budget/security/security_service.h"
#include "services/locations/location_annex_service.h"
#include "services/locations/location_service.h"
#include "services/offline/offline_util.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/session/team_context.h"
#include "services/todos/calendar_feed_service.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/text_size.h"
#include "widgets/dialog_wait.h"
#include "widgets/dismiss_barrier.h"
#include "widgets/snack_bar.h"

namespace {

// readPrefs() looks these up, and the settings dialog and the snapshot write the same strings, so
// a renamed key has to change there too or the stored choice is lost.
const QString kViewKey = QStringLiteral("todo_view");
const QString kGroupKey = QStringLiteral("todo_group");
const QString kHideDoneKey = QStringLiteral("todo_hide_done");

// The segments of the view switch: key, label (translated unless fixed), icon.
struct Segment {
    // Compared with view_ and stored as the preference, so changing a key sends users who had it
    // stored back to the list.
    const char *key;
    const char *label;
    // True shows the label as written in every language; false passes it through the translation.
    bool fixed;
    KvoGlyph glyph;
};
// The order here is the order of the buttons. refreshHeader() takes its known views from this
// table, but rebuild() names the keys itself, so a new entry needs a branch there as well.
const Segment kSegments[] = {
    {"board", "Tábla", false, KvoGlyph::layers},
    {"list", "Lista", true, KvoGlyph::checklist},
    {"cal", "Naptár", false, KvoGlyph::calendar},
    {"notes", "Jegyzetek", false, KvoGlyph::notes},
    {"contracts", "Szerződések", false, KvoGlyph::document},
};

QString segmentLabel(const Segment &s) {
    // The labels hold accented letters in UTF-8; reading them as Latin-1, as is done for the plain
    // ASCII keys, would garble them.
    const QString label = QString::fromUtf8(s.label);
    return s.fixed ? label : kestrova::tr(label);
}

// The colours are written into the text at the time of the call, so chips already made keep the
// old theme until buildHeader() makes them again.
QString chipStyle() {
    const QString accent = KvoInk::isDark() ? QStringLiteral("#5FC7C7") : QStringLiteral("#0E7C7B");
    return QStringLiteral(
               "QToolButton { border: 1px solid %1; border-radius: 14px; padding: 3px 10px; %2 }"
               "QToolButton:checked { background: %3; color: white; border-color: %3; }")
        .arg(KvoInk::line().name(), text_size::css(13), accent);
}

// Looks in the title, description and contact at once, joined by spaces so that the end of one
// field and the start of the next do not form a word. Only the to-do's text is lowered here: the
// caller must pass the needle in lower case already.
bool containsLower(const Todo &t, const QString &needle) {
    const QString hay = (t.cim + QLatin1Char(' ') + t.leiras.value_or(QString()) +
                         QLatin1Char(' ') + t.kontakt.value_or(QString()))
                            .toLower();
    return hay.contains(needle);
}

}  // namespace

// Keeps the to-dos that pass every filter that is set, in their incoming order. The user and the
// day are parameters, so the result depends on nothing but the arguments.
QList<Todo> filterTodos(const QList<Todo> &todos, const TodoFilters &f,
                        const std::optional<QString> &me, const QDate &today) {
    // An exclusive upper bound for the "today" filter. With today as 7 March it is 8 March 00:00,
    // so a to-do at 23:30 on the 7th stays and one at midnight after it drops out.
    const QDateTime tomorrow = today.addDays(1).startOfDay();
    // A search of nothing but spaces counts as no search.
    const bool searching = !f.search.trimmed().isEmpty();
    const QString needle = f.search.toLower();
    QList<Todo> out;
    for (const Todo &t : todos) {
        if (f.hideDone && t.done()) continue;
        if (f.category) {
            // The key "egyeb" stands for having no category, so it drops every to-do that has one;
            // another key drops the to-dos whose category differs, including those with none.
            if (*f.category == QLatin1String("egyeb") ? t.kategoria.has_value()
                                                      : t.kategoria != f.category)
                continue;
        }
        // There is no lower bound: an open to-do from last week still passes, while done and
        // undated ones do not.
        if (f.today && (t.done() || !t.datum || *t.datum >= tomorrow)) continue;
        // Without a known user nothing is "mine". Without the test for me, two empty optionals
        // would compare equal and let the unassigned to-dos through.
        if (f.mine && (!me || t.assignedTo != me)) continue;
        if (f.person && t.assignedTo != f.person) continue;
        if (searching && !containsLower(t, needle)) continue;
        out.append(t);
    }
    return out;
}

// The submit function is kept and copied for each accepted Enter, so it must be callable more than
// once. Without a reporter the shared instance is used.
QuickAddField::QuickAddField(const QString &hint, Submit submit, QWidget *parent,
                             ErrorReporter *reporter)
    : QLineEdit(parent),
      submit_(std::move(submit)),
      reporter_(reporter ? reporter : &ErrorReporter::instance()) {
    setObjectName(QStringLiteral("quickAddField"));
    setPlaceholderText(hint);
    setFixedHeight(32);
    setClearButtonEnabled(false);
    setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 8px; "
                                 "padding: 0 8px; background: palette(alternate-base); %2 }")
                      .arg(KvoInk::line().name(), text_size::css(13)));
    connect(this, &QLineEdit::returnPressed, this, &QuickAddField::submitText);
}

// Runs submit with the trimmed text and locks the field meanwhile. On success the field is
// emptied; on failure the text stays so that the user can try again.
void QuickAddField::submitText() {
    const QString text = this->text().trimmed();
    // The busy flag stops a second Enter from saving the same text twice while the first save is
    // still running.
    if (text.isEmpty() || busy_) return;
    busy_ = true;
    setEnabled(false);
    // The field may be destroyed while the save runs, for instance when its list is built again.
    // The save still goes on to its end; only the steps that touch the field are left out.
    QPointer<QuickAddField> self(this);
    QPointer<ErrorReporter> reporter(reporter_);
    // The lambda captures nothing and takes all it needs as parameters, because parameters are
    // kept in the coroutine's frame while captures would go with the temporary lambda object.
    runReported(
        [](QPointer<QuickAddField> field, Submit submit, QString value) -> QCoro::Task<> {
            try {
                co_await submit(value);
            } catch (...) {
                if (field) {
                    field->busy_ = false;
                    field->setEnabled(true);
                    showSnackBar(field->window(),
                                 kestrova::tr(QStringLiteral("A feladatot nem sikerült menteni.")));
                }
                // Thrown on so that runReported() sees the failure too; the snack bar only tells
                // the user.
                throw;
            }
            if (!field) co_return;
            field->clear();
            field->busy_ = false;
            field->setEnabled(true);
        }(self, submit_, text),
        QStringLiteral("to-do quick add"), reporter);
}

// Without a backend instance the client is null, and the screen still builds: service_ stays empty
// and load() shows its message instead of rows.
TodoScreen::TodoScreen(QWidget *parent)
    : TodoScreen(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                       : nullptr,
                 nullptr, parent, nullptr) {}

TodoScreen::TodoScreen(backend::BackendClient &client, ErrorReporter *reporter, QWidget *parent,
                       Autosave *autosave)
    : TodoScreen(&client, reporter, parent, autosave) {}

// The other constructors end here. The order matters: preferences first, then the header that
// reads them, then the views, and showState() and the load last.
TodoScreen::TodoScreen(backend::BackendClient *client, ErrorReporter *reporter, QWidget *parent,
                       Autosave *autosave)
    : QWidget(parent),
      reporter_(reporter ? reporter : &ErrorReporter::instance()),
      autosave_(autosave),
      client_(client) {
    setObjectName(QStringLiteral("TodoScreen"));
    // service_ is empty exactly when there was no client, which is why the methods that read or
    // write to-dos test it first.
    if (client) service_ = std::make_unique<TodoService>(*client, reporter_);
    const QDate today = QDate::currentDate();
    // month_ holds the first day of the shown month; setMonth() and showToday() keep it so.
    month_ = QDate(today.year(), today.month(), 1);
    selectedDay_ = today;
    // Must come before buildHeader(), which marks the segment of view_.
    readPrefs();

    pages_ = new QStackedLayout(this);
    auto *loaderPage = new QWidget(this);
    auto *loaderBox = new QVBoxLayout(loaderPage);
    loader_ = new KvoLoader(loaderPage, 82);
    loaderBox->addStretch();
    loaderBox->addWidget(loader_, 0, Qt::AlignCenter);
    loaderBox->addStretch();
    // The loader has to be added first: showState() picks the pages by index, 0 for the loader and
    // 1 for the content.
    pages_->addWidget(loaderPage);

    content_ = new QWidget(this);
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(0, 8, 0, 0);
    contentLayout_->setSpacing(6);
    buildHeader();
    errorPanel_ = new QLabel(content_);
    errorPanel_->setObjectName(QStringLiteral("todoError"));
    errorPanel_->setWordWrap(true);
    errorPanel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorPanel_->setStyleSheet(QStringLiteral("QLabel { background: #FDECEC; color: #B3261E; "
                                              "padding: 8px 28px; %1 }")
                                   .arg(text_size::css(13)));
    errorPanel_->hide();
    contentLayout_->addWidget(errorPanel_);
    strip_ = new TodoTeamStrip(*this, content_);
    strip_->hide();
    contentLayout_->addWidget(strip_);
    list_ = new TodoListView(*this, content_);
    contentLayout_->addWidget(list_, 1);
    board_ = new TodoBoardView(*this, content_);
    board_->hide();
    contentLayout_->addWidget(board_, 1);
    calendar_ = new TodoCalendarView(*this, content_);
    calendar_->hide();
    contentLayout_->addWidget(calendar_, 1);
    contractsView_ = new TodoContractsView(*this, content_);
    contractsView_->hide();
    contentLayout_->addWidget(contractsView_, 1);
    pages_->addWidget(content_);
    // Only after the last view is made: rebuild() checks list_ for null but uses the strip and the
    // other views without a check.
    showState();

    // Icons and style sheets take their colours when they are made, so a theme change needs a new
    // header and not just a repaint.
    themeModePref().listen(this, [this] {
        buildHeader();
        rebuild();
    });
    // Remembers whether the texts on show are Hungarian. Only a switch to or from Hungarian builds
    // them again; a switch between two other languages returns early.
    builtHu_ = kestrova::appLang().value() == QLatin1String("hu");
    kestrova::appLang().listen(this, [this] {
        const bool hu = kestrova::appLang().value() == QLatin1String("hu");
        if (hu == builtHu_) return;
        builtHu_ = hu;
        buildHeader();
        rebuild();
    });

    launchBound(this, QStringLiteral("to-do load"), [this] { return load(false); }, reporter_);
}

TodoScreen::~TodoScreen() = default;

// Uses the members' present values as defaults, so a missing store or key leaves the built-in
// choice in place.
void TodoScreen::readPrefs() {
    // Read once at start; the settings dialog and the snapshot write the same keys.
    const std::unique_ptr<QSettings> store = AppPaths::settings();
    if (!store) return;
    view_ = store->value(kViewKey, view_).toString();
    group_ = store->value(kGroupKey, group_).toString();
    const QVariant hide = store->value(kHideDoneKey, false);
    // A settings store that keeps text gives the flag back as a string, so both forms are read. As
    // text only "true" counts: "1" or "True" leave the done to-dos visible.
    filters_.hideDone = hide.typeId() == QMetaType::Bool ? hide.toBool()
                                                          : hide.toString() == QLatin1String("true");
}

void TodoScreen::savePref(const QString &key, const QVariant &value) {
    try {
        saveUiPref(key, value);
    } catch (...) {
        // A preference that cannot be kept only costs the next start its choice.
    }
}

std::optional<QString> TodoScreen::teamId() const {
    return currentTeamId();
}

// Reads people, then to-dos, and shows the outcome. With silent set, the loader page and the
// clearing of an earlier error are left out, so the rows on show stay until the new ones arrive;
// patch() and openDetail() use it that way.
QCoro::Task<> TodoScreen::load(bool silent) {
    QPointer<TodoScreen> self(this);
    // The shoot phases are read again with every load, not waited for.
    launchBound(this, QStringLiteral("to-do shoot phases"), [this] { return loadForgatas(); },
                reporter_);
    if (!silent) {
        loading_ = true;
        error_.reset();
        showState();
    }
    const std::optional<QString> team = currentTeamId();
    // Both are needed: the team names whose to-dos to read, and service_ is empty without a
    // client. loading_ is cleared before showState(), or the loader page would stay.
    if (!team || !service_) {
        loading_ = false;
        error_ = kestrova::tr(QStringLiteral("Nincs kiválasztott csapat."));
        showState();
        co_return;
    }
    TodoService service = *service_;  // outlives the screen if the tab goes meanwhile
    try {
        QList<TeamPerson> people = co_await service.teamPeople(*team);
        if (!self) co_return;
        people_ = std::move(people);
    } catch (...) {
        // A failed read of the people does not stop the load: the people from the last load stay
        // and the to-dos are still fetched.
        if (!self) co_return;
    }
    try {
        QList<Todo> todos = co_await service.fetch(*team);
        if (!self) co_return;
        // Replaced only after a complete read, so after a failure the former rows remain under the
        // error message.
        todos_ = std::move(todos);
    } catch (const std::exception &e) {
        if (!self) co_return;
        error_ = QStringLiteral("Nem sikerült betölteni a feladatokat: ") + QString::fromUtf8(e.what());
    } catch (...) {
        if (!self) co_return;
        error_ = QStringLiteral("Nem sikerült betölteni a feladatokat: ?");
    }
    loading_ = false;
    showState();
}

// Takes the date anew at each call, so the "today" filter follows midnight with the next rebuild.
QList<Todo> TodoScreen::filtered() const {
    return filterTodos(todos_, filters_, service_ ? service_->uid() : std::nullopt,
                       QDate::currentDate());
}

// Changes the row in memory and redraws at once, then writes to the backend. When the write
// succeeds nothing is read again, so the merged row is what stays on show.
void TodoScreen::patch(const Todo &todo, QJsonObject changes) {
    for (Todo &t : todos_) {
        if (t.id != todo.id) continue;
        // The changes are laid over the whole row by key: a key in changes replaces the old value,
        // and the other fields keep theirs. A change of only the status thus leaves title and date
        // alone.
        QJsonObject row = t.toMap();
        for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) row.insert(it.key(), it.value());
        try {
            t = Todo::fromMap(row);
        } catch (const TodoFormatError &) {
            // A change the row form cannot hold shows with the reload after the write.
        }
        break;
    }
    rebuild();
    if (!service_) return;
    launchBound(
        this, QStringLiteral("to-do change"),
        [this, id = todo.id, changes, service = *service_]() mutable -> QCoro::Task<> {
            QPointer<TodoScreen> self(this);
            // C++ does not allow co_await inside a catch block, so the failure is only noted there
            // and the reload follows after it.
            bool refused = false;
            try {
                co_await service.update(id, changes);
            } catch (...) {
                refused = true;
            }
            // What the backend holds comes back with the reload; no message.
            if (refused && self) co_await load(true);
        },
        reporter_);
}

// Opens the sheet for a to-do, or for a new one when none is given. The to-dos are read again
// after it closes, whether or not anything was changed.
void TodoScreen::openDetail(const std::optional<Todo> &todo) {
    const std::optional<QString> team = currentTeamId();
    if (!team || !service_) return;
    QStringList categories;
    for (const Todo &t : todos_)
        if (t.kategoria && !categories.contains(*t.kategoria)) categories << *t.kategoria;
    // In the calendar the sheet is given the selected day; in the other views it gets no date.
    const std::optional<QDate> preset =
        view_ == QLatin1String("cal") ? selectedDay_ : std::optional<QDate>();
    auto *panel = new DetailPanel(todo, people_, service_->uid(), preset, *service_, *team,
                                  categories, window(), reporter_, autosave_);
    // Black at 45 % behind the sheet; a click on it closes the sheet, which saves first.
    openOverBarrier(panel, 115, QStringLiteral("Feladat"));
    panel->slideIn();
    // The keyboard goes to the sheet (Escape closes it); a new to-do's title takes it.
    if (todo) panel->setFocus();
    else panel->findChild<QWidget *>(QStringLiteral("todoTitleField"))->setFocus();
    launchBound(
        this, QStringLiteral("to-do detail"),
        [this, sheet = QPointer<DetailPanel>(panel)]() -> QCoro::Task<> {
            QPointer<TodoScreen> self(this);
            // Taken while the sheet exists. The shared pointer keeps the saves alive, so they can
            // still be waited for after the sheet is gone.
            const std::shared_ptr<DetailSaves> saves = sheet->saves();
            co_await DialogFinished(sheet.data());
            if (sheet) sheet->deleteLater();
            // The reload reads what the sheet wrote last, not the rows before it.
            co_await saves->drain();
            if (self) co_await self->load(true);
        },
        reporter_);
}

QuickAddField *TodoScreen::quickAdd(const QString &hint, QuickAddField::Submit submit,
                                    QWidget *parent) {
    return new QuickAddField(hint, std::move(submit), parent, reporter_);
}

// Gets the feed token first and opens the dialog only with one; a missing client, a failed call
// and an empty answer all end in the same snack bar.
QCoro::Task<> TodoScreen::calendarSyncDialog() {
    QPointer<TodoScreen> self(this);
    QPointer<backend::BackendClient> client = client_;
    std::optional<QString> token;
    if (client) {
        CalendarFeedService feeds(*client);
        try {
            token = co_await feeds.ensureToken();
        } catch (...) {
            // Counted as no token: the snack bar below says what is missing.
        }
    }
    if (!self) co_return;
    if (!token || !client) {
        showSnackBar(window(), kestrova::tr(QStringLiteral("Nincs kiválasztott projekt vagy bejelentkezés.")));
        co_return;
    }
    // Held by a QPointer because the window owns the dialog and may delete it while this waits for
    // it to finish.
    QPointer<CalendarSyncDialog> dialog = new CalendarSyncDialog(*token, CalendarFeedService(*client), todos_, window());
    dialog->open();
    co_await DialogFinished(dialog.data());
    if (dialog) dialog->deleteLater();
}

// Saves the choice only when asked to, then moves the marked segment and fills the view.
void TodoScreen::setView(const QString &view, bool save) {
    view_ = view;
    if (save) savePref(kViewKey, view);
    refreshHeader();
    rebuild();
    // Choosing the contracts reads them again.
    if (view == QLatin1String("contracts")) startLoadContracts();
}

// An asked call reads in any case, also after an error. An unasked one needs the error test:
// loadContracts() ends in rebuild(), so a view calling this while it builds would otherwise start
// a new read after each failed one.
void TodoScreen::startLoadContracts(bool asked) {
    // A view that builds itself without data reads only when no read failed before.
    if (!asked && (contracts_.loaded || contracts_.loading || contracts_.error)) return;
    launchBound(this, QStringLiteral("contracts load"), [this] { return loadContracts(); }, reporter_);
}

QCoro::Task<> TodoScreen::loadContracts() {
    // Together with setting the flag before the first wait, this keeps two reads from running at
    // once.
    if (contracts_.loading) co_return;
    QPointer<TodoScreen> self(this);
    QPointer<backend::BackendClient> client = client_;
    contracts_.loading = true;
    rebuild();
    const std::optional<QString> team = currentTeamId();
    QList<Location> locations;
    try {
        // Thrown inside the try so that a missing client is shown the same way as a failed read.
        if (!client) throw backend::NoClientError();
        LocationService places(*client);
        LocationService::FetchAllOptions options;
        options.projectScoped = true;
        locations = co_await places.fetchAll(team, options);
    } catch (...) {
        const QString why = errorText(std::current_exception());
        if (!self) co_return;
        contracts_.loading = false;
        // The locations of an earlier read are left in place; only the error is added.
        contracts_.error = why;
        rebuild();
        co_return;
    }
    AnnexesByLocation annexes;
    try {
        if (client) {
            LocationAnnexService places(*client);
            annexes = co_await places.fetchAllForProject();
        }
    } catch (...) {
        // The locations show without their annexes.
    }
    if (!self) co_return;
    // Stored together once both reads are over, so no rebuild in between can show new locations
    // with old annexes.
    contracts_.locations = std::move(locations);
    contracts_.annexes = std::move(annexes);
    contracts_.loading = false;
    contracts_.loaded = true;
    contracts_.error.reset();
    rebuild();
}

void TodoScreen::setGroup(const QString &group) {
    group_ = group;
    rebuild();
}

void TodoScreen::setHideDone(bool on) {
    filters_.hideDone = on;
    savePref(kHideDoneKey, on);
    rebuild();
}

// Brings the page, the error line, the header and the view in line with the state. While loading_
// is set the rebuild() at its end does nothing, so the views keep their old contents behind the
// loader.
void TodoScreen::showState() {
    pages_->setCurrentIndex(loading_ ? 0 : 1);
    errorPanel_->setVisible(error_.has_value());
    errorPanel_->setText(error_.value_or(QString()));
    refreshCategories();
    refreshHeader();
    rebuild();
}

// Fills only the view that is shown. The hidden ones may be out of date, which does no harm
// because choosing one comes through here again.
void TodoScreen::rebuild() {
    if (loading_ || !list_) return;
    // An unknown stored name falls back to the list without changing view_; refreshHeader() marks
    // the list segment by the same rule.
    const QString shown = view_ == QLatin1String("board") || view_ == QLatin1String("cal") ||
                                  view_ == QLatin1String("notes") || view_ == QLatin1String("contracts")
                              ? view_
                              : QStringLiteral("list");
    // The notes pane lives while its view is chosen: it reads its notes when it opens, and
    // saves what was typed and leaves autosave when it goes.
    if (shown == QLatin1String("notes") && !notes_) {
        NotesService notes = client_ ? NotesService(*client_) : NotesService();
        notes_ = new NotesPane(notes, reporter_, autosave_, content_);
        contentLayout_->addWidget(notes_, 1);
        notes_->show();
    } else if (shown != QLatin1String("notes") && notes_) {
        NotesPane *gone = notes_;
        // Cleared before the delete, because the pane saves as it goes: a call back into rebuild()
        // then finds no pane instead of a half-destroyed one.
        notes_ = nullptr;
        contentLayout_->removeWidget(gone);
        delete gone;
    }
    const bool strip = !todos_.isEmpty() && view_ != QLatin1String("notes") &&
                       view_ != QLatin1String("contracts");
    // The strip's rebuild() also answers whether it has anything to show, and it is not called
    // when there are no to-dos or the view has no strip.
    strip_->setVisible(strip && strip_->rebuild());
    list_->setVisible(shown == QLatin1String("list"));
    board_->setVisible(shown == QLatin1String("board"));
    calendar_->setVisible(shown == QLatin1String("cal"));
    contractsView_->setVisible(shown == QLatin1String("contracts"));
    if (shown == QLatin1String("contracts")) contractsView_->rebuild();
    else if (shown == QLatin1String("board")) board_->rebuild();
    else if (shown == QLatin1String("cal")) calendar_->rebuild();
    else if (shown == QLatin1String("list")) list_->rebuild();
    if (noteLabel_) {
        noteLabel_->setVisible(forgatasNote_.has_value());
        noteLabel_->setText(forgatasNote_.value_or(QString()));
    }
}

void TodoScreen::setMonth(const QDate &month) {
    // Any day of the month will do: 17 March is stored as 1 March.
    month_ = QDate(month.year(), month.month(), 1);
    rebuild();
}

void TodoScreen::setSelectedDay(const QDate &day) {
    selectedDay_ = day;
    rebuild();
}

void TodoScreen::showToday() {
    const QDate today = QDate::currentDate();
    month_ = QDate(today.year(), today.month(), 1);
    selectedDay_ = today;
    rebuild();
}

// To be called after filters_ was changed from outside the header, so that the "mine" chip
// follows.
void TodoScreen::filtersChanged() {
    if (mineChip_) {
        // Without the blocker setChecked() would emit toggled, whose handler rebuilds, and the
        // view would be filled twice.
        const QSignalBlocker quiet(mineChip_);
        mineChip_->setChecked(filters_.mine);
    }
    rebuild();
}

// Reads the locations and the guard bookings and builds the shoot phases from them. Failed
// locations keep the old phases; failed guards still give new phases, but without guard numbers.
// Both cases put up the note.
QCoro::Task<> TodoScreen::loadForgatas() {
    QPointer<TodoScreen> self(this);
    // Loads can overlap, so each takes a number and a result older than the one shown is dropped.
    // If loads 3 and 4 run and 4 finishes first, forgatasShown_ is 4, and the late 3 is ignored
    // whether it succeeded or failed.
    const int number = ++forgatasStarted_;
    const std::optional<QString> team = currentTeamId();
    QPointer<backend::BackendClient> client = client_;
    if (!team || !client) co_return;
    const QString note = kestrova::tr(QStringLiteral("A forgatási adatok egy része nem olvasható be."));
    QList<Location> locations;
    try {
        LocationService places(*client);
        LocationService::FetchAllOptions options;
        options.projectScoped = true;
        locations = co_await places.fetchAll(*team, options);
    } catch (...) {
        // The phases shown stay; the note says they may be old.
        if (!self || number < self->forgatasShown_) co_return;
        self->forgatasShown_ = number;
        self->forgatasNote_ = note;
        self->rebuild();
        co_return;
    }
    GuardCounts guards;
    bool guardsRead = true;
    try {
        if (!client) throw std::runtime_error("the backend client is gone");
        SecurityService security(*client);
        const QList<SecLocation> schedule = co_await security.fetchSchedule();
        // Tested again after the wait, since the client can go while the schedule is being read;
        // the throw leads to the same handler as a failed read.
        if (!client) throw std::runtime_error("the backend client is gone");
        const QList<SecurityLine> lines = co_await security.fetchLines();
        guards = guardCounts(schedule, lines);
    } catch (...) {
        // No guard line rather than "no guards" where guards may be booked.
        guardsRead = false;
    }
    if (!self || number < self->forgatasShown_) co_return;
    self->forgatasShown_ = number;
    self->forgatas_ = buildForgatas(locations, guards);
    if (!guardsRead)
        for (QList<ForgatasNap> &day : self->forgatas_)
            for (ForgatasNap &f : day) f.base = f.other = 0;
    self->forgatasNote_ = guardsRead ? std::nullopt : std::optional<QString>(note);
    self->rebuild();
}

// Makes the whole header anew, at start and after a change of theme or language. What the user had
// set comes back from filters_ and view_, not from the old widgets.
void TodoScreen::buildHeader() {
    if (header_) {
        contentLayout_->removeWidget(header_);
        header_->deleteLater();
    }
    header_ = new QWidget(content_);
    header_->setObjectName(QStringLiteral("todoHeader"));
    // Two lines, so that the tab stays whole in a narrow window: the title with the view switch
    // and the tab's buttons, then the filters.
    auto *lines = new QVBoxLayout(header_);
    lines->setContentsMargins(28, 0, 28, 0);
    lines->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *filterRow = new QHBoxLayout;
    filterRow->setSpacing(8);
    lines->addLayout(row);
    lines->addLayout(filterRow);

    auto *title = new QLabel(QStringLiteral("Todo"), header_);
    QFont font;
    font.setFamilies({QStringLiteral("DINCondensed"), QStringLiteral("BarlowCondensed"),
                      QStringLiteral("Poppins")});
    text_size::apply(font, 26);
    font.setBold(true);
    title->setFont(font);
    row->addWidget(title);
    counts_ = new QLabel(header_);
    counts_->setObjectName(QStringLiteral("todoCounts"));
    counts_->setStyleSheet(QStringLiteral("color: %1; %2").arg(KvoInk::faint().name(QColor::HexArgb),
                                                              text_size::css(12)));
    row->addWidget(counts_);
    noteLabel_ = new QLabel(header_);
    noteLabel_->setObjectName(QStringLiteral("forgatasNote"));
    noteLabel_->setStyleSheet(QStringLiteral("color: #B3261E; %1").arg(text_size::css(12)));
    noteLabel_->setVisible(forgatasNote_.has_value());
    noteLabel_->setText(forgatasNote_.value_or(QString()));
    row->addWidget(noteLabel_);

    // The view switch.
    auto *segments = new QWidget(header_);
    auto *segRow = new QHBoxLayout(segments);
    segRow->setContentsMargins(0, 0, 0, 0);
    segRow->setSpacing(0);
    auto *group = new QButtonGroup(segments);
    // Being exclusive, the group unmarks the old segment when refreshHeader() checks another one.
    group->setExclusive(true);
    // Drops the pointers to the old header's buttons, which are about to be deleted.
    segments_.clear();
    const QString accent = KvoInk::isDark() ? QStringLiteral("#5FC7C7") : QStringLiteral("#0E7C7B");
    for (const Segment &s : kSegments) {
        auto *b = new QToolButton(segments);
        b->setObjectName(QStringLiteral("segment_") + QString::fromLatin1(s.key));
        b->setProperty("viewKey", QString::fromLatin1(s.key));
        b->setText(segmentLabel(s));
        b->setToolTip(segmentLabel(s));
        b->setIcon(KvoIcons::icon(s.glyph, KvoInk::text2(), 16));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setCheckable(true);
        b->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; padding: 4px 8px; %2 }"
                                        "QToolButton:checked { background: %3; color: white; }")
                             .arg(KvoInk::line().name(), text_size::css(13), accent));
        group->addButton(b);
        segRow->addWidget(b);
        segments_.append(b);
        // Bound to clicked, which setChecked() does not emit; so refreshHeader() can mark a
        // segment without calling setView() again.
        connect(b, &QToolButton::clicked, this,
                [this, key = QString::fromLatin1(s.key)] { setView(key); });
    }
    row->addWidget(segments);
    row->addStretch(1);

    // Category chips, filled from the loaded to-dos.
    chipRow_ = new QHBoxLayout;
    chipRow_->setSpacing(4);
    filterRow->addLayout(chipRow_);
    // The new row has no chips yet. With the old list kept, refreshCategories() would find it
    // unchanged and leave the row empty.
    shownCategories_.clear();

    searchField_ = new QLineEdit(header_);
    searchField_->setObjectName(QStringLiteral("todoSearch"));
    searchField_->setFixedSize(210, 34);
    searchField_->setPlaceholderText(kestrova::tr(QStringLiteral("Keresés…")));
    searchField_->addAction(KvoIcons::icon(KvoGlyph::search, KvoInk::muted(), 18),
                            QLineEdit::LeadingPosition);
    // Set before the signal is connected, so restoring the text does not start a rebuild. The same
    // holds for the "mine" chip below.
    searchField_->setText(filters_.search);
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString &text) {
        filters_.search = text;
        rebuild();
    });
    filterRow->addWidget(searchField_);

    mineChip_ = new QToolButton(header_);
    mineChip_->setObjectName(QStringLiteral("mineChip"));
    mineChip_->setText(kestrova::tr(QStringLiteral("Enyém")));
    mineChip_->setCheckable(true);
    mineChip_->setChecked(filters_.mine);
    mineChip_->setStyleSheet(chipStyle());
    connect(mineChip_, &QToolButton::toggled, this, [this](bool on) {
        filters_.mine = on;
        rebuild();
    });
    filterRow->addWidget(mineChip_);
    filterRow->addStretch(1);

    auto *sync = new QToolButton(header_);
    sync->setObjectName(QStringLiteral("todoCalendarSync"));
    sync->setToolTip(kestrova::tr(QStringLiteral("Naptár-szinkron (Apple + Google)")));
    sync->setIcon(KvoIcons::icon(KvoGlyph::calendar, KvoInk::muted(), 22));
    sync->setAutoRaise(true);
    connect(sync, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("calendar sync"), [this] { return calendarSyncDialog(); }, reporter_);
    });
    row->addWidget(sync);

    auto *settings = new QToolButton(header_);
    settings->setObjectName(QStringLiteral("todoSettings"));
    settings->setToolTip(kestrova::tr(QStringLiteral("Beállítások")));
    settings->setIcon(KvoIcons::icon(KvoGlyph::gear, KvoInk::muted(), 22));
    settings->setAutoRaise(true);
    settings->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(settings);
    menu->setObjectName(QStringLiteral("todoSettingsMenu"));
    settings->setMenu(menu);
    // Filled each time it opens, so the ticks show the state of that moment.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        QAction *hide = menu->addAction(kestrova::tr(QStringLiteral("Kész feladatok elrejtése")));
        hide->setData(QStringLiteral("hidedone"));
        hide->setCheckable(true);
        hide->setChecked(filters_.hideDone);
        menu->addSeparator();
        QAction *caption = menu->addAction(kestrova::tr(QStringLiteral("Alap nézet:")));
        // Disabled because it is only a heading for the entries below it.
        caption->setEnabled(false);
        for (const auto &[key, label] :
             {std::pair{"board", kestrova::tr(QStringLiteral("Tábla"))},
              std::pair{"list", QStringLiteral("Lista")},
              std::pair{"cal", kestrova::tr(QStringLiteral("Naptár"))}}) {
            QAction *a = menu->addAction(label);
            a->setData(QStringLiteral("def_") + QString::fromLatin1(key));
            a->setCheckable(true);
            a->setChecked(view_ == QLatin1String(key));
        }
    });
    connect(menu, &QMenu::triggered, this, [this](QAction *a) {
        const QString value = a->data().toString();
        if (value == QLatin1String("hidedone")) setHideDone(!filters_.hideDone);
        else if (value.startsWith(QLatin1String("def_"))) setView(value.mid(4));
    });
    row->addWidget(settings);

    auto *refresh = new QToolButton(header_);
    refresh->setObjectName(QStringLiteral("todoRefresh"));
    refresh->setToolTip(kestrova::tr(QStringLiteral("Frissítés")));
    refresh->setIcon(KvoIcons::icon(KvoGlyph::history, KvoInk::muted(), 22));
    refresh->setAutoRaise(true);
    connect(refresh, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("to-do load"), [this] { return load(false); }, reporter_);
    });
    row->addWidget(refresh);

    auto *add = new QToolButton(header_);
    add->setObjectName(QStringLiteral("todoNew"));
    add->setText(QStringLiteral("Feladat"));
    // Dark ink on the light accent of the dark theme, white on the deep one of the light theme.
    const QColor onAccent = KvoInk::isDark() ? QColor::fromRgba(0xFF042C2C) : QColor(Qt::white);
    add->setIcon(KvoIcons::icon(KvoGlyph::plus, onAccent, 18));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: %2; border: none; "
                                      "border-radius: 8px; padding: 5px 12px 5px 8px; "
                                      "font-weight: 700; %3 }")
                           .arg(accent, onAccent.name(), text_size::css(13)));
    connect(add, &QToolButton::clicked, this, [this] { openDetail(std::nullopt); });
    row->addWidget(add);

    // At index 0, so a header built later also lands above the error line and the views.
    contentLayout_->insertWidget(0, header_);
    refreshCategories();
    refreshHeader();
    // New buttons start with text beside the icon, and no resize event follows a rebuilt header,
    // so a narrow window has to be checked here.
    fitSegments();
}

void TodoScreen::fitSegments() {
    // Below 900 pixels the view switch shows its icons only (the names stay as tooltips).
    const Qt::ToolButtonStyle style =
        width() < 900 ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon;
    for (QToolButton *b : segments_) b->setToolButtonStyle(style);
}

void TodoScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fitSegments();
}

// Marks the segment of the shown view and counts the done to-dos.
void TodoScreen::refreshHeader() {
    if (!header_) return;
    // A stored view none of the segments has shows the list.
    QString shown = QStringLiteral("list");
    for (const Segment &s : kSegments)
        if (view_ == QLatin1String(s.key)) shown = view_;
    for (QToolButton *b : segments_)
        if (b->property("viewKey").toString() == shown) b->setChecked(true);
    // Counts all loaded to-dos, not the filtered ones: with 3 of 10 done it shows "3/10" whatever
    // filter is on.
    int done = 0;
    for (const Todo &t : todos_)
        if (t.done()) ++done;
    counts_->setText(QStringLiteral("%1/%2").arg(done).arg(todos_.size()));
}

// Gives each category found in the to-dos one chip, in the order of first appearance, and makes
// the chips again only when that list has changed.
void TodoScreen::refreshCategories() {
    if (!chipRow_) return;
    QStringList categories;
    for (const Todo &t : todos_)
        if (t.kategoria && !categories.contains(*t.kategoria)) categories << *t.kategoria;
    // With the same categories only the marks are set. This is the path a click on a chip takes,
    // so the clicked chip survives its own handler, and since the chips share no button group, it
    // is also what unmarks the one chosen before.
    if (categories == shownCategories_) {
        for (int i = 0; i < chipRow_->count(); ++i)
            if (auto *b = qobject_cast<QToolButton *>(chipRow_->itemAt(i)->widget()))
                b->setChecked(filters_.category == b->property("category").toString());
        return;
    }
    shownCategories_ = categories;
    // takeAt() hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both are freed separately.
    while (QLayoutItem *item = chipRow_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    for (const QString &c : categories) {
        auto *chip = new QToolButton(header_);
        chip->setObjectName(QStringLiteral("categoryChip"));
        chip->setProperty("category", c);
        // The program's own categories by their marks (from the icon font), the others by name.
        if (c == QLatin1String("hivas") || c == QLatin1String("recce"))
            chip->setIcon(KvoIcons::icon(c == QLatin1String("recce") ? KvoGlyph::truck : KvoGlyph::phone,
                                         KvoInk::text2(), 16));
        else
            chip->setText(c);
        chip->setToolTip(c);
        chip->setCheckable(true);
        chip->setChecked(filters_.category == c);
        chip->setStyleSheet(chipStyle());
        // A second click on the chosen chip turns it off and clears the filter; a click on another
        // chip replaces the category, so at most one is active.
        connect(chip, &QToolButton::clicked, this, [this, c](bool on) {
            filters_.category = on ? std::optional<QString>(c) : std::nullopt;
            refreshCategories();
            rebuild();
        });
        chipRow_->addWidget(chip);
    }
}
