#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "l10n/locale_callback.h"

namespace backend {
class BackendClient;
}

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The "EN" / "HU" pill of the login screen. The button of the language in effect is shown
// selected; a tap calls the language callback with that language, also when it is in effect.
class LoginLangToggle : public QWidget {
    Q_OBJECT
public:
    explicit LoginLangToggle(LocaleCallback onLocale, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    LocaleCallback onLocale_;
    QToolButton *en_;
    QToolButton *hu_;
};

// Signs a user in with e-mail and password, or through the backend's browser sign-in with Google
// or Apple (the browser comes back to "kestrova://login-callback"). Accounts are made on the web
// site only. The gate above replaces the screen when the sign-in event arrives.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *kRedirect = "kestrova://login-callback";

    LoginScreen(backend::BackendClient &client, LocaleCallback onLocale, QWidget *parent = nullptr);

    // Password sign-in with the e-mail trimmed and the password exactly as typed. A failure
    // shows "Sign in failed: <message>" and ends busy; on success busy stays on until the gate
    // replaces the screen.
    QCoro::Task<> signIn();
    // Browser sign-in with the backend's OAuth provider "google" or "apple". Busy ends as soon
    // as the browser has been asked to open; the sign-in completes through the callback address.
    QCoro::Task<> oauth(QString provider);

    bool isBusy() const { return busy_; }
    // The error line as shown, or empty when none is shown.
    QString errorLine() const;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void retranslate();
    void setBusy(bool busy);
    void setError(std::optional<QString> error);

    QPointer<backend::BackendClient> client_;
    LoginLangToggle *toggle_;
    bool focusedOnce_ = false;
    bool retranslating_ = false;
    bool busy_ = false;
    std::optional<QString> error_;

    QLabel *subtitle_;
    QLabel *emailLabel_;
    QLineEdit *email_;
    QLabel *passwordLabel_;
    QLineEdit *password_;
    QLabel *errorLabel_;
    QPushButton *signIn_;
    QWidget *ring_;
    QLabel *or_;
    QPushButton *google_;
    QPushButton *apple_;
    QLabel *register_;
};
