#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/email_account.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QDialog;

// The form through which a user connects a mailbox: an address on the team mail domain, or any
// outside mailbox typed by hand (known providers fill their servers from the address) or set up
// through the Gmail app-password wizard. It builds an EmailAccount and hands it to `onConnect`;
// a failure of that is shown under the fields and every field keeps what was typed.
class ConnectForm : public QWidget {
    Q_OBJECT
public:
    using OnConnect = std::function<QCoro::Task<>(EmailAccount)>;
    // Gives a text for the user when the project mailbox could not be connected.
    using OnUseProjectMailbox = std::function<QCoro::Task<std::optional<QString>>()>;

    explicit ConnectForm(OnConnect onConnect, std::function<void()> onBack = {},
                         OnUseProjectMailbox onUseProjectMailbox = {}, QString projektCim = {},
                         QWidget *parent = nullptr);

    static inline const QString kExternal = QStringLiteral("external");
    QString mode() const { return mode_; }
    void setMode(const QString &mode);
    bool isOwned() const { return mode_ != kExternal; }

    // Fills the four server fields from the provider of the typed address, or shows them.
    void applyPreset();
    QCoro::Task<> submit();
    QCoro::Task<> gmailVarazslo();
    // Google sign-in (shown in external mode when it is configured): the account with
    // "gmail_oauth" and the refresh token; failures are shown in a snack bar.
    QCoro::Task<> googleSignIn();
    // Team mode: creates the typed address on the team mail host (a password of at least 8
    // characters) and connects it.
    QCoro::Task<> createAddress();
    // Team mode: connects the team's project mailbox through `onUseProjectMailbox`.
    QCoro::Task<> useProjectMailbox();
    // The account of the typed team-domain address; none without a user name or a preset.
    std::optional<EmailAccount> ownedAccount() const;

    // How an address is created on the team mail host (MailProvisionService on the program's
    // backend client unless replaced, as tests do): the created address, or a thrown failure.
    using Provision = std::function<QCoro::Task<QString>(QString domain, QString localPart, QString name,
                                                         QString password)>;
    void setProvision(Provision provision) { provision_ = std::move(provision); }

    QString errorText() const { return error_; }
    bool isBusy() const { return busy_; }
    bool isCreating() const { return creating_; }
    bool serverSettingsShown() const { return settingsShown_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The project button's text for its width and state, set only when it changes.
    void layOutProjectText();

private:
    void build();
    void refresh();
    void setError(const QString &text);
    void setBusy(bool busy);
    // Runs onConnect with busy on; a failure becomes the error text between `prefix` and `suffix`.
    QCoro::Task<> attempt(EmailAccount account, QString prefix, QString suffix);
    // `label` is the Hungarian key of the placeholder, translated now and on every language change.
    QLineEdit *field(const QString &name, const char *label, QWidget *parent);
    // Runs `apply` now and again whenever the program's language changes.
    void live(std::function<void()> apply);

    OnConnect onConnect_;
    std::function<void()> onBack_;
    OnUseProjectMailbox onUseProjectMailbox_;
    QString projektCim_;
    Provision provision_;
    bool creating_ = false;
    QStringList teamDomains_;
    QString mode_;
    QString error_;
    bool busy_ = false;
    bool settingsShown_ = false;

    QLineEdit *name_ = nullptr;
    QLineEdit *email_ = nullptr;
    QLineEdit *user_ = nullptr;
    QLineEdit *password_ = nullptr;
    QLineEdit *imapHost_ = nullptr;
    QLineEdit *imapPort_ = nullptr;
    QLineEdit *smtpHost_ = nullptr;
    QLineEdit *smtpPort_ = nullptr;
    QWidget *teamBox_ = nullptr;
    QWidget *externalBox_ = nullptr;
    QWidget *settingsBox_ = nullptr;
    QToolButton *settingsToggle_ = nullptr;
    QLabel *errorLabel_ = nullptr;
    QLabel *userHelp_ = nullptr;
    QPushButton *wizardButton_ = nullptr;
    QPushButton *connectButton_ = nullptr;
    QPushButton *teamConnectButton_ = nullptr;
    QPushButton *googleButton_ = nullptr;
    QWidget *googleBox_ = nullptr;
    QPushButton *projectButton_ = nullptr;
    QWidget *projectBox_ = nullptr;
    QPushButton *createButton_ = nullptr;
    QList<QPushButton *> chips_;
    QList<std::function<void()>> texts_;
};
