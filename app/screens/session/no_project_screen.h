#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

// Shown to a member of a team that has no project yet: projects are made in the web application,
// whose address is shown; Refresh reads the list again, and the user may go on without one.
class NoProjectScreen : public QWidget {
    Q_OBJECT
public:
    NoProjectScreen(std::function<void()> onRefresh, std::function<void()> onSkip,
                    QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QLabel *icon_;
    QLabel *title_;
    QLabel *body_;
    QLabel *address_;
    QPushButton *refresh_;
    QPushButton *skip_;
};
