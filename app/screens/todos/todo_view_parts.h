#pragma once

#include <QColor>
#include <QFrame>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "models/todo.h"
#include "services/todos/todo_service.h"

// The pieces the to-do tab's views share: how a status looks, the name of an assignee, month
// and weekday names, monograms and progress colours, the hover frame of rows and cards, and
// creating a to-do to get it back.

// The accent colour of the to-do views: 0xFF0E7C7B, 0xFF5FC7C7 in the dark theme.
QColor todoAccent();
// A colour in a style sheet's form, "rgba(r,g,b,a)", its alpha kept.
QString cssRgba(const QColor &c);

// How one status is drawn wherever a status appears.
struct StatusDef {
    QString key;
    QString label;  // translated
    QColor color;
    QColor background;
};

// "open", "doing", "done", in the theme in force.
QList<StatusDef> statuses();
// The definition of a status; an unknown status looks like "open".
StatusDef statusOf(const QString &key);

// The name an assignee is shown by: "Nincs gazdája" for none, the person's name when the team
// has them, else the first six characters of the id.
QString nameFor(const QList<TeamPerson> &people, const std::optional<QString> &userId);

// January first, translated.
QStringList honapok();
// Monday first, translated.
QStringList napokHosszu();

// The first character of the trimmed name in upper case; "?" for a blank name.
QString monogram(const QString &name);
// Red at 0 through amber at 0.5 to green at 1 (the ratio is clamped), in the theme in force.
QColor haladasSzin(double ratio);

// A frame that knows whether the pointer is over it and says so when that changes.
class HoverRow : public QFrame {
    Q_OBJECT
public:
    explicit HoverRow(QWidget *parent = nullptr);
    bool hovered() const { return hovered_; }
    // Called with the new state whenever the pointer enters or leaves.
    void onHover(std::function<void(bool)> handler) { handler_ = std::move(handler); }
    // Called when the frame itself (not one of its buttons) is clicked.
    void onClick(std::function<void()> handler) { click_ = std::move(handler); }
    void setHovered(bool on);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool hovered_ = false;
    std::function<void(bool)> handler_;
    std::function<void()> click_;
};

// The ids of the team's to-dos as they are now; none when the read fails (then every to-do read
// afterwards counts as new).
QCoro::Task<QSet<qint64>> todoIds(TodoService &service, QString teamId);
// Of the team's to-dos that are not in `before`, the first with the title `cim`, else the one with
// the highest id; none when there is no new one. A failed read reaches the caller.
QCoro::Task<std::optional<Todo>> findCreated(TodoService &service, QString teamId,
                                             QSet<qint64> before, QString cim);

// Creates a to-do and reads it back: the team's to-dos before and after the insert, and of the
// new ones the first with the given title (else the one with the highest id). None when no new
// to-do is seen. A failed first read counts as no to-dos; the other failures reach the caller.
QCoro::Task<std::optional<Todo>> createEsVisszaad(TodoService &service, QString cim,
                                                  QString teamId, TodoDraft draft = {});
