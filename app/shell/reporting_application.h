#pragma once

#include <QApplication>
#include <functional>

class ErrorReporter;

// The program's QApplication: an exception that escapes an event handler (a slot, a paint, a
// key press) is reported to the error reporter and the event counts as not handled, so the
// program keeps running instead of ending. Start-up creates it in place of QApplication.
class ReportingApplication : public QApplication {
    Q_OBJECT
public:
    ReportingApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The guarded delivery of ReportingApplication::notify: runs `deliver` and returns its result;
// an exception escaping it is reported (with the event and its receiver) and false returned.
// `reporter` defaults to ErrorReporter::instance().
bool deliverReporting(const std::function<bool()> &deliver, QObject *receiver, QEvent *event,
                      ErrorReporter *reporter = nullptr);
