#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <coroutine>
#include <memory>

// Awaits the value (the action's data as text) of the action a popped-up menu closes with; empty
// when it closes without one or goes away.
//
//     menu->popup(globalPos);
//     const QString value = co_await MenuChoice(menu);
class MenuChoice {
public:
    explicit MenuChoice(QMenu *menu) : menu_(menu) {}
    bool await_ready() const noexcept { return menu_.isNull(); }
    void await_suspend(std::coroutine_handle<> handle) {
        auto fired = std::make_shared<bool>(false);
        auto resume = [this, handle, fired](const QString &value) {
            if (*fired) return;
            *fired = true;
            value_ = value;
            handle.resume();
        };
        QMenu *menu = menu_.data();
        QObject::connect(menu, &QMenu::triggered, menu, [resume, menu](QAction *a) {
            menu->hide();
            resume(a->data().toString());
        });
        // A chosen action is reported right after the menu hides; only then is "none" known.
        QObject::connect(menu, &QMenu::aboutToHide, menu, [resume, menu] {
            QTimer::singleShot(0, menu, [resume] { resume(QString()); });
        });
        QObject::connect(menu, &QObject::destroyed, [resume] { resume(QString()); });
    }
    QString await_resume() const { return value_; }

private:
    QPointer<QMenu> menu_;
    QString value_;
};
