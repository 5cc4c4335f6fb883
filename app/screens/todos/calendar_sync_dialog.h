#pragma once

#include <QDialog>
#include <QList>
#include <memory>

#include "models/todo.h"
#include "services/todos/calendar_feed_service.h"

class QLabel;

// The to-do tab's calendar sync: the project's feed to subscribe to in the system's calendar or
// to add by its address in a web calendar, the address to copy, a new address in place of one
// given out by mistake, and a one-time calendar file of the recce tasks.
class CalendarSyncDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;

    // `todos`: the to-dos the tab has loaded, for the one-time file.
    CalendarSyncDialog(QString token, CalendarFeedService service, QList<Todo> todos, QWidget *parent);

    const QString &token() const { return token_; }

    // What the buttons do.
    void subscribe();
    void copyAndOpenWebCalendar();
    void copyAddress();
    void exportFile();
    QCoro::Task<> renewAddress();

private:
    void showAddress();

    QString token_;
    CalendarFeedService service_;
    QList<Todo> todos_;
    QLabel *address_ = nullptr;
};
