#pragma once

#include <QObject>

class QSocketNotifier;
class QTimer;

// Tells when another process of this machine has ended. The kernel's process handle makes the
// end an event (a process id that is reused later is not mistaken for the one watched); where
// that handle is missing, the process is looked for every two seconds.
class ProcessEndWatch : public QObject {
    Q_OBJECT
public:
    explicit ProcessEndWatch(qint64 pid, QObject *parent = nullptr);
    ~ProcessEndWatch() override;
    bool hasEnded() const { return ended_; }

signals:
    // Once, when the process has ended (also when it had ended before the watch began).
    void ended();

private:
    void end();

    qint64 pid_;
    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    QTimer *poll_ = nullptr;
    bool ended_ = false;
};
