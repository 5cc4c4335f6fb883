#pragma once

#include <QObject>
#include <utility>

// The signal half of Observable<T>; templates cannot declare signals themselves.
class ObservableBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed();
};

// An application-wide value that tells its listeners when it changes. set() fires `changed`
// only when the new value differs from the old one; notify() fires it unconditionally.
// Listen with a context object so the connection ends when the listener is destroyed:
//     currentProject().listen(this, [this] { rebuild(); });
template <typename T>
class Observable : public ObservableBase {
public:
    explicit Observable(T initial = T{}, QObject *parent = nullptr)
        : ObservableBase(parent), value_(std::move(initial)) {}

    const T &value() const { return value_; }
    const T &operator()() const { return value_; }

    // Returns true when the value changed (and listeners were told).
    bool set(T next) {
        if (next == value_) return false;
        value_ = std::move(next);
        emit changed();
        return true;
    }

    void notify() { emit changed(); }

    template <typename Fn>
    QMetaObject::Connection listen(const QObject *context, Fn &&fn) {
        return QObject::connect(this, &ObservableBase::changed, context, std::forward<Fn>(fn));
    }

private:
    T value_;
};
