#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Sets or unsets an environment variable for the life of the guard and restores it afterwards,
// so one test's configuration never leaks into the next.
class EnvGuard {
public:
    EnvGuard(const char *name, const std::optional<QString> &value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) previous_ = qgetenv(name);
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }
    ~EnvGuard() {
        if (previous_)
            qputenv(name_.constData(), *previous_);
        else
            qunsetenv(name_.constData());
    }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    QByteArray name_;
    std::optional<QByteArray> previous_;
};
