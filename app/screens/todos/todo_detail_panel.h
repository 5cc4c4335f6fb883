#pragma once

#include <QCoroTask>
#include <QDate>
#include <QColor>
#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

#include "models/todo.h"
#include "services/todos/todo_service.h"

class Autosave;
class ErrorReporter;
class QButtonGroup;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class PoolFlowLayout;

// The writes of one to-do's panel, one at a time and the newest last. Each kind of write (the
// columns, the subtasks, the priority) keeps only its newest value while another write is under
// way. A new to-do is created once: a run waits for the creation in flight, and a creation whose
// row could not be found again is looked up again by the next run instead of being repeated.
// The queue outlives the panel, so what closing the panel saves lands after it has gone.
class DetailSaves : public QObject, public std::enable_shared_from_this<DetailSaves> {
    Q_OBJECT
public:
    DetailSaves(TodoService service, QString teamId, std::optional<qint64> id,
                ErrorReporter *reporter);

    // The eight columns of the panel; `status` is sent only when `statusChange` is newer than
    // the last status that was written.
    void queueColumns(QJsonObject columns, int statusChange);
    void queueReszfeladatok(QList<Reszfeladat> list);
    void queuePrioritas(std::optional<QString> key);
    // Writes what is queued. Returns when nothing is left to write (subtasks and priority of a
    // to-do without a row wait for its creation) or, when another drain runs, when that ends.
    QCoro::Task<> drain();

    std::optional<qint64> id() const { return id_; }
    bool running() const { return running_; }
    // A write failed and no later write of the same kind has succeeded.
    bool unsaved() const { return !failed_.isEmpty(); }

signals:
    void idKnown(qint64 id);
    void unsavedChanged(bool unsaved);
    void idle();

private:
    struct Columns {
        QJsonObject values;
        int statusChange = 0;
    };
    QCoro::Task<> createRow(Columns c);
    QCoro::Task<> writeColumns(Columns c);
    void setFailed(const QString &kind, bool failed, std::exception_ptr error = {});

    TodoService service_;
    QString teamId_;
    std::optional<qint64> id_;
    QPointer<ErrorReporter> reporter_;
    std::optional<Columns> columns_;
    std::optional<QList<Reszfeladat>> reszek_;
    std::optional<std::optional<QString>> prioritas_;
    int statusSent_ = 0;
    // A row was inserted under this title and not yet found again; the ids seen before it.
    std::optional<QString> createdAs_;
    QSet<qint64> before_;
    QSet<QString> failed_;
    bool running_ = false;
};

// The sheet of one to-do (or a new one) at the right edge of the to-do tab: title, status,
// category, date and time, assignee, priority, contact, subtasks and note, each saved by itself:
// texts and choices after a pause, subtasks and priority at once, everything pending when it
// closes and when the program flushes its editors.
class DetailPanel : public QDialog {
    Q_OBJECT
public:
    // The pause after a change before the save; tests shorten it.
    static inline int saveDelayMs = 700;
    static constexpr int kWidth = 440;

    DetailPanel(std::optional<Todo> todo, QList<TeamPerson> people,
                std::optional<QString> defaultAssignee, std::optional<QDate> defaultDate,
                TodoService service, QString teamId, QStringList categories,
                QWidget *parent = nullptr, ErrorReporter *reporter = nullptr,
                Autosave *autosave = nullptr);
    ~DetailPanel() override;

    // The columns a save sends, in their order: `cim`, `ido`, `kontakt`, `leiras` (trimmed, an
    // empty one as null but the title), `datum`, `assigned_to`, `status`, `kategoria`.
    QJsonObject payload() const;
    // Saves after the pause (every change restarts it), or at once.
    void save(bool now = false);
    // Runs a pending save at once and waits until every write of the panel has landed.
    QCoro::Task<> flush();
    // Stores the subtasks (once the to-do has a row).
    void mentReszek();
    // Saves at once and closes the sheet.
    void closePanel();

    std::optional<qint64> id() const { return saves_->id(); }
    const QString &status() const { return status_; }
    std::optional<QDate> datum() const { return datum_; }
    const std::optional<QString> &assignee() const { return assignedTo_; }
    const std::optional<QString> &kategoria() const { return kategoria_; }
    const std::optional<QString> &prioritas() const { return prioritas_; }
    const QList<Reszfeladat> &reszek() const { return reszek_; }
    bool pending() const { return pending_; }
    // The queue of the panel's writes, which outlives it.
    std::shared_ptr<DetailSaves> saves() const { return saves_; }

    void setStatus(const QString &status);
    void setDatum(std::optional<QDate> day);
    void setAssignee(std::optional<QString> userId);
    void setKategoria(std::optional<QString> category);
    void setPrioritas(const QString &key);
    void addResz(const QString &text);
    void toggleResz(int index);
    void removeResz(int index);
    // Deletes the to-do and closes; a refused delete keeps the sheet open and is reported.
    QCoro::Task<> deleteTodo();

    // Slides the sheet in from the right edge of its window.
    void slideIn();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void done(int result) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *propRow(const QString &label, QWidget *control);
    void build();
    void refreshHeader();
    void refreshStatus();
    void refreshCategories();
    void refreshDate();
    void refreshPriorities();
    void refreshReszek();
    void fitTitle();
    void placeOnWindow();
    void closeDown();
    QCoro::Task<> askCategory();
    QCoro::Task<> pickDay();

    QList<TeamPerson> people_;
    QString teamId_;
    QStringList categories_;
    TodoService service_;
    ErrorReporter *reporter_;
    QPointer<Autosave> autosave_;
    std::shared_ptr<DetailSaves> saves_;

    std::optional<QDate> datum_;
    std::optional<QString> assignedTo_;
    QString status_ = QStringLiteral("open");
    int statusChange_ = 0;
    std::optional<QString> kategoria_;
    std::optional<QString> prioritas_;
    QList<Reszfeladat> reszek_;
    QTimer timer_;
    bool pending_ = false;
    QColor surface_, edge_;
    bool closed_ = false;

    QLabel *pill_ = nullptr;
    QLabel *unsavedMark_ = nullptr;
    QToolButton *deleteButton_ = nullptr;
    QPlainTextEdit *cim_ = nullptr;
    QLineEdit *ido_ = nullptr;
    QLineEdit *kontakt_ = nullptr;
    QPlainTextEdit *jegyzet_ = nullptr;
    QButtonGroup *statusGroup_ = nullptr;
    QWidget *categoryBox_ = nullptr;
    PoolFlowLayout *categoryFlow_ = nullptr;
    QPushButton *dateButton_ = nullptr;
    QToolButton *clearDate_ = nullptr;
    QComboBox *owner_ = nullptr;
    QHBoxLayout *priorityRow_ = nullptr;
    QLabel *reszCount_ = nullptr;
    QVBoxLayout *reszRows_ = nullptr;
    QLineEdit *newResz_ = nullptr;
};
