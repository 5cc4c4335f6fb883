#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTextEdit>
#include <QPointer>
#include <QSet>
#include <QSyntaxHighlighter>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "models/note.h"
#include "services/todos/notes_service.h"

class QLabel;
class QLineEdit;
class QListView;
class QStackedLayout;
class QToolButton;
class Autosave;
class ErrorReporter;
class NotesListModel;

// The editor's text shaping: the first line of the text is drawn as the note's title (22 px,
// weight 800), the rest in the editor's own style.
class ElsoSorCimController : public QSyntaxHighlighter {
public:
    explicit ElsoSorCimController(QTextDocument *document);

    // The text split where the styles change: the part before the first line break (the title)
    // and the rest beginning with that line break (empty without one).
    struct Span {
        QString title;
        QString rest;
    };
    static Span buildTextSpan(const QString &text);
    // The title's style on the editor's base font: 22 px, weight 800.
    static QFont titleFont(QFont base);

protected:
    void highlightBlock(const QString &text) override;
};

// The note's text field, plain text only. Its hint stands for the title a note begins with, so it
// is drawn in the title's style rather than the field's own smaller one. Every line is spaced at
// 1.5 times its height, the title's line at 1.4; the spacing is kept on the text's blocks after
// each change (a new line, a paste, a removed first line, a whole new text).
class NoteEditor : public QTextEdit {
    Q_OBJECT
public:
    explicit NoteEditor(QWidget *parent = nullptr);
    // The line heights, in percent of a line's natural height.
    static constexpr int titleLineHeight = 140;
    static constexpr int bodyLineHeight = 150;
    void setHint(const QString &hint);
    QString hint() const { return hint_; }
    // The font the hint is drawn in.
    QFont hintFont() const { return ElsoSorCimController::titleFont(font()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void keepLineHeights(int position, int added);

    QString hint_;
    bool spacing_ = false;
};

// The saves of the notes' texts, kept apart from the pane so that a save started as the pane
// closes still lands and is counted. Every note's newest text waits here until a save of
// exactly that text has landed; saves go out one at a time, so an older text never lands after
// a newer one.
class NoteSaves : public QObject, public std::enable_shared_from_this<NoteSaves> {
    Q_OBJECT
public:
    explicit NoteSaves(NotesService service);

    // The newest text of a note, to be sent by the next drain.
    void queue(qint64 id, const QString &title, const QString &body);
    // Drops what waits for a note (it is gone).
    void forget(qint64 id);
    // Sends every waiting text and returns when none is on its way; a failed save leaves its
    // text waiting (and the note marked failed) for the next drain.
    QCoro::Task<> drain();

    // A text of the note has not landed yet (typed, on its way or refused).
    bool waiting(qint64 id) const { return waiting_.contains(id); }
    // The last save of the note failed and no later one has landed.
    bool failed(qint64 id) const { return failed_.contains(id); }
    bool busy() const { return running_; }

signals:
    // A save landed or failed.
    void changed();
    void settled();

private:
    struct Text {
        QString title, body;
    };
    NotesService service_;
    QHash<qint64, Text> waiting_;
    QSet<qint64> failed_;
    bool running_ = false;
};

// The "notes" view of the to-do tab: a searchable list of the project's notes grouped by pin and
// age beside an editor whose first line is the note's title. Edits are saved after a pause of
// typing, when another note is chosen, by autosave and when the pane closes.
class NotesPane : public QWidget {
    Q_OBJECT
public:
    explicit NotesPane(QWidget *parent = nullptr);
    // Tests give their own service, reporter and autosave.
    NotesPane(NotesService service, ErrorReporter *reporter, Autosave *autosave,
              QWidget *parent = nullptr);
    ~NotesPane() override;

    // The pause after the last keystroke before the text is saved.
    static inline int saveDelayMs = 600;
    // At this width and above the list and the editor stand side by side.
    static constexpr int kWideFrom = 720;

    QCoro::Task<> load();
    // The notes the search lets through, in the list's order.
    QList<Note> shown() const;
    // The notes whose title, a blank and body hold the trimmed search text, whatever the case.
    static QList<Note> filterNotes(const QList<Note> &notes, const QString &search);
    // One line of the list: a group header, or a note's row (with a thin divider above when the
    // note is in the same group as the row before it).
    struct Entry {
        enum Kind { Header, Row } kind = Row;
        QString text;         // the header's name
        bool pin = false;     // the header of the pinned notes
        bool divider = false;
        int note = -1;        // the row's index in the shown notes
    };
    static QList<Entry> csoportositva(const QList<Note> &notes, const QDate &today);
    // The group of a change time: "Ma", "Tegnap", "Előző 7 nap", "Előző 30 nap" or year and month.
    static QString csoportNev(const QDateTime &time, const QDate &today);
    // The change time in the list: the time of day today, "tegnap", "n napja" or the date.
    static QString relIdo(const QDateTime &time, const QDate &today);
    static QString hosszuDatum(const QDateTime &time);
    static QString ket(int n);

    // Puts a note in the editor (its id); the note left is saved first. Never an edit.
    void select(std::optional<qint64> id);
    // Starts the saves of what was typed (the pane does not wait for them); the task ends when
    // they have landed.
    QCoro::Task<> flush();
    // The same without waiting.
    void startFlush();
    QCoro::Task<> newNote();
    // Asks, then deletes the note (the owner's only).
    QCoro::Task<> deleteRow(qint64 id);
    QCoro::Task<> togglePin(qint64 id);
    QCoro::Task<> toggleMegoszt(qint64 id);

    bool loading() const { return loading_; }
    const QList<Note> &notes() const { return notes_; }
    std::optional<qint64> selectedId() const { return selected_; }
    const Note *selectedNote() const;
    bool dirty() const;
    // The list as drawn now.
    const QList<Entry> &entries() const { return entries_; }
    QListView *listView() const { return list_; }
    NoteEditor *editor() const { return editor_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void applyColours();
    void rebuild();
    void refreshEditor();
    void layoutColumns();
    void onChanged();
    void selectFirstSoon();
    void setText(const QString &text);
    Note *find(qint64 id);
    // A change that did not happen: the snack bar says so and the error reaches the reporter.
    // Without the pane (closed meanwhile) only the reporter hears of it.
    static void failedChange(QPointer<NotesPane> pane, QPointer<ErrorReporter> reporter,
                             std::exception_ptr error, const QString &where);
    QCoro::Task<> toggleFlag(qint64 id, bool pin);

    NotesService service_;
    ErrorReporter *reporter_;
    QPointer<Autosave> autosave_;
    std::shared_ptr<NoteSaves> saves_;

    QList<Note> notes_;
    std::optional<qint64> selected_;
    bool loading_ = true;
    QString search_;
    QTimer saveTimer_;
    bool settingText_ = false;
    bool closed_ = false;
    int loadStarted_ = 0;  // the number of the newest load started
    int loadShown_ = 0;    // the number of the load whose notes are shown
    QList<Note> shown_;
    QList<Entry> entries_;

    QStackedLayout *pages_ = nullptr;
    QWidget *listColumn_ = nullptr;
    QWidget *divider_ = nullptr;
    QWidget *editorColumn_ = nullptr;
    QLineEdit *searchField_ = nullptr;
    QListView *list_ = nullptr;
    NotesListModel *model_ = nullptr;
    QLabel *emptyText_ = nullptr;
    QLabel *footer_ = nullptr;
    QWidget *placeholder_ = nullptr;
    QWidget *toolbar_ = nullptr;
    QToolButton *back_ = nullptr;
    QLabel *dateLabel_ = nullptr;
    QLabel *unsavedMark_ = nullptr;
    QToolButton *share_ = nullptr;
    QToolButton *pin_ = nullptr;
    QToolButton *delete_ = nullptr;
    NoteEditor *editor_ = nullptr;
    ElsoSorCimController *controller_ = nullptr;
};
