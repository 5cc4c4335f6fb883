#pragma once

#include <QDate>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/location.h"
#include "models/location_annex.h"
#include "models/todo.h"
#include "screens/todos/todo_calendar_view.h"
#include "services/todos/todo_service.h"

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;
class Autosave;
class ErrorReporter;
class TodoBoardView;
class TodoContractsView;
class TodoListView;
class NotesPane;
class TodoTeamStrip;

namespace backend {
class BackendClient;
}

// The filters of the to-do tab; a to-do is shown when it passes every active one.
struct TodoFilters {
    bool hideDone = false;
    std::optional<QString> category;  // "egyeb": the to-dos without a category
    bool today = false;               // not done, dated before tomorrow
    bool mine = false;
    std::optional<QString> person;
    QString search;
};

// The to-dos that pass `filters`, in their order. `me` is the signed-in user; "today" keeps what
// lies before the start of the local day after `today` (a calendar day, whatever its length).
QList<Todo> filterTodos(const QList<Todo> &todos, const TodoFilters &filters,
                        const std::optional<QString> &me, const QDate &today);

// A one-line field that adds something with Enter: the trimmed text goes to the submit action;
// while it runs the field is disabled and a second Enter does nothing. On success the field is
// cleared; on failure it keeps the text, a snack bar says the to-do was not saved and the error
// reaches the error reporter.
class QuickAddField : public QLineEdit {
    Q_OBJECT
public:
    using Submit = std::function<QCoro::Task<>(QString)>;
    QuickAddField(const QString &hint, Submit submit, QWidget *parent = nullptr,
                  ErrorReporter *reporter = nullptr);
    bool busy() const { return busy_; }
    // What Enter does.
    void submitText();

private:
    Submit submit_;
    ErrorReporter *reporter_;
    bool busy_ = false;
};

// The "todo" module tab: the current team's to-dos under a header with the view switch, the
// filters and the settings menu, and the chosen view below.
class TodoScreen : public QWidget {
    Q_OBJECT
public:
    explicit TodoScreen(QWidget *parent = nullptr);
    // Tests give their own client and error reporter.
    TodoScreen(backend::BackendClient &client, ErrorReporter *reporter, QWidget *parent = nullptr,
               Autosave *autosave = nullptr);
    ~TodoScreen() override;

    // Reads the team's people and to-dos; a silent load keeps the tab and the error shown.
    QCoro::Task<> load(bool silent = false);
    // The loaded to-dos that pass the filters.
    QList<Todo> filtered() const;
    // Changes a to-do on screen at once, then in the backend; a refused write reloads silently.
    void patch(const Todo &todo, QJsonObject changes);
    // Opens a to-do, or a new one when none is given, in its sheet over the tab (without a
    // current team nothing opens), and reloads silently once the sheet has closed and its
    // writes have landed.
    void openDetail(const std::optional<Todo> &todo);
    // A quick-add field with the hint and the submit action, reporting to this screen's reporter.
    QuickAddField *quickAdd(const QString &hint, QuickAddField::Submit submit, QWidget *parent);
    // Shows the calendar sync dialog for the signed-in user's feed of the current project (made
    // on first use); without a project, a sign-in or a readable token a snack bar says so.
    QCoro::Task<> calendarSyncDialog();
    // The data of the contracts view: the project's locations and their annexes.
    struct ContractsState {
        QList<Location> locations;
        AnnexesByLocation annexes;
        bool loading = false;
        bool loaded = false;  // a read has succeeded at least once
        std::optional<QString> error;  // the last read failed (kept until the next read)
    };
    const ContractsState &contracts() const { return contracts_; }
    // Reads the locations of the team (of the project or of none) and the project's annexes;
    // nothing when a read runs. A failed annex read shows the locations alone; a failed location
    // read keeps what was shown and notes the error, and nothing reads again until asked.
    QCoro::Task<> loadContracts();
    void startLoadContracts(bool asked = true);
    TodoContractsView *contractsView() const { return contractsView_; }
    QPointer<backend::BackendClient> client() const { return client_; }
    // Stores one preference; a failure is ignored.
    void savePref(const QString &key, const QVariant &value);

    // The state the views read.
    bool loading() const { return loading_; }
    const std::optional<QString> &error() const { return error_; }
    const QList<Todo> &todos() const { return todos_; }
    const QList<TeamPerson> &people() const { return people_; }
    const QString &view() const { return view_; }
    const QString &group() const { return group_; }
    TodoFilters &filters() { return filters_; }
    QSet<QString> &collapsed() { return collapsed_; }
    QDate month() const { return month_; }
    std::optional<QDate> selectedDay() const { return selectedDay_; }
    TodoService &service() { return *service_; }
    std::optional<QString> teamId() const;
    ErrorReporter *reporter() const { return reporter_; }

    void setView(const QString &view, bool save = true);
    void setGroup(const QString &group);
    void setHideDone(bool on);
    // Redraws what depends on the state (after a filter or grouping change).
    void rebuild();
    TodoListView *listView() const { return list_; }
    TodoBoardView *boardView() const { return board_; }
    TodoCalendarView *calendarView() const { return calendar_; }
    TodoTeamStrip *teamStrip() const { return strip_; }
    // The notes pane while the notes view is chosen (it loads and keeps its own notes).
    NotesPane *notesPane() const { return notes_; }

    // The calendar's month and day ("Ma" shows today in its month).
    void setMonth(const QDate &month);
    void setSelectedDay(const QDate &day);
    void showToday();
    // The filters were changed from outside the header (the team strip): the header follows
    // and the views are drawn again.
    void filtersChanged();

    // Reads the locations' shoot phases and the guards booked on them. Every load carries a
    // number: a read that ends after a newer one has been shown is dropped. A failed guard read
    // shows the phases without guards and a note; a failed location read keeps the phases.
    QCoro::Task<> loadForgatas();
    const QHash<QString, QList<ForgatasNap>> &forgatasNapok() const { return forgatas_; }
    // The note that part of the shoot data could not be read; none when all was read.
    const std::optional<QString> &forgatasNote() const { return forgatasNote_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    TodoScreen(backend::BackendClient *client, ErrorReporter *reporter, QWidget *parent,
               Autosave *autosave);
    void readPrefs();
    void buildHeader();
    void refreshHeader();
    void refreshCategories();
    void showState();
    void fitSegments();

    std::unique_ptr<TodoService> service_;  // none before the program's client exists
    ErrorReporter *reporter_;
    Autosave *autosave_;  // none: the program's

    bool loading_ = true;
    std::optional<QString> error_;
    QList<Todo> todos_;
    QList<TeamPerson> people_;
    QString view_ = QStringLiteral("cal");
    QString group_ = QStringLiteral("datum");
    TodoFilters filters_;
    QSet<QString> collapsed_;
    QDate month_;
    std::optional<QDate> selectedDay_;

    QStackedLayout *pages_ = nullptr;
    QWidget *loader_ = nullptr;
    QWidget *content_ = nullptr;
    QVBoxLayout *contentLayout_ = nullptr;
    QWidget *header_ = nullptr;
    QLabel *counts_ = nullptr;
    QHBoxLayout *chipRow_ = nullptr;
    QStringList shownCategories_;
    QList<QToolButton *> segments_;
    QToolButton *mineChip_ = nullptr;
    QLineEdit *searchField_ = nullptr;
    QLabel *errorPanel_ = nullptr;
    TodoListView *list_ = nullptr;
    TodoBoardView *board_ = nullptr;
    TodoCalendarView *calendar_ = nullptr;
    TodoTeamStrip *strip_ = nullptr;
    NotesPane *notes_ = nullptr;
    TodoContractsView *contractsView_ = nullptr;
    ContractsState contracts_;
    QPointer<backend::BackendClient> client_;
    QHash<QString, QList<ForgatasNap>> forgatas_;
    std::optional<QString> forgatasNote_;
    int forgatasStarted_ = 0;  // the number of the newest phase read started
    int forgatasShown_ = 0;    // the number of the read whose result is shown
    QLabel *noteLabel_ = nullptr;
    bool builtHu_ = false;
};
