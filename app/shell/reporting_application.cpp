/*
 * Wraps the delivery of Qt events so that an exception from a handler ends at this boundary:
 * deliverReporting() runs the delivery, and on a throw reports the error with the event type and
 * receiver class, then returns false.
 */
#include "shell/reporting_application.h"

#include <QEvent>
#include <QMetaEnum>

#include "services/frame/error_reporter.h"

ReportingApplication::ReportingApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool ReportingApplication::notify(QObject *receiver, QEvent *event) {
    return deliverReporting([&] { return QApplication::notify(receiver, event); }, receiver, event);
}

bool deliverReporting(const std::function<bool()> &deliver, QObject *receiver, QEvent *event,
                      ErrorReporter *reporter) {
    // Read before delivery (cheap, no copies): the handler may delete the event or its
    // receiver before it throws.
    const int type = event ? int(event->type()) : -1;
    const char *className = receiver ? receiver->metaObject()->className() : nullptr;
    try {
        return deliver();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        QString where;
        // Describing the event may throw too; the original error is then reported with whatever
        // text was put together. A type without a name, such as 1001, gives "event 1001".
        try {
            const char *name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
            where = QStringLiteral("event %1")
                        .arg(name ? QString::fromLatin1(name) : QString::number(type));
            if (className) where += QStringLiteral(" to ") + QString::fromLatin1(className);
        } catch (...) {
        }
        (reporter ? reporter : &ErrorReporter::instance())->reportEscaped(error, where);
        return false;
    }
}
