#pragma once

#include <QString>
#include <QWidget>
#include <exception>
#include <functional>

class QLabel;
class QPushButton;

// Shared parts of the sign-in and selection pages.

// The Hungarian text when the localisation in effect at `context` is the Hungarian one, else the
// English text. Without a localisation scope above `context` the English text is chosen.
QString huOrEn(const QWidget *context, const QString &hu, const QString &en);

// The text a page shows for a failure: a backend error's message, an exception's own text.
QString failureText(const std::exception_ptr &error);

// The page a gate shows while its list loads: the animated logo loader in the centre.
class GateLoadingPage : public QWidget {
    Q_OBJECT
public:
    explicit GateLoadingPage(QWidget *parent = nullptr);
};

// The page a gate shows when its list could not be loaded: what failed, the failure's text and a
// Retry button.
class GateErrorPage : public QWidget {
    Q_OBJECT
public:
    enum class What { Teams, Projects };

    GateErrorPage(What what, QString failure, std::function<void()> onRetry,
                  QWidget *parent = nullptr);

    // "Nem sikerült betölteni a csapatokat." / "...a projekteket." through the translation table.
    static QString titleFor(What what);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    What what_;
    QLabel *title_;
    QLabel *failure_;
    QPushButton *retry_;
};
