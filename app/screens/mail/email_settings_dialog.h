#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

#include "core/observable.h"
#include "models/email_account.h"
#include "models/mail_rule.h"
#include "theme/kvo_icons.h"

class EmailStore;
class QLabel;
class QPushButton;
class QSettings;
class QStackedWidget;
class QTextDocument;
class QToolButton;
class QVBoxLayout;

namespace backend {
class BackendClient;
}

// One tab of the mail settings' side list: its key, its Hungarian label and its icon.
struct Ful {
    const char *key;
    const char *hu;
    KvoGlyph glyph;
};

// The mail settings: a side list of nine tabs and the pane of the open one. Every control saves
// at once (the shared preferences through their notifiers and saveUiPref, the mail screen's own
// keys straight into the store); closing saves nothing.
class EmailSettingsDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        EmailStore *store = nullptr;               // none: the program's store
        backend::BackendClient *client = nullptr;  // none: the program's client, when there is one
    };
    struct State {
        QString ful = QStringLiteral("general");
        std::unique_ptr<QSettings> prefs;  // set once loading has ended
        int fetchCount = 30;
        QString letoltesMappa;
        bool tabs = true;
        bool junkOn = false;
        QStringList blocked;
        QString blockCtl;  // the text of the entry field of a new blocked sender
        QList<EmailAccount> accounts;
        QString activeEmail;  // lower-cased
        QTextDocument *sigCtl = nullptr;
        bool sigSaved = true;
        QList<MailRule> rules;
    };

    explicit EmailSettingsDialog(QWidget *parent = nullptr);
    EmailSettingsDialog(QWidget *parent, Options options);
    ~EmailSettingsDialog() override;

    static const QList<Ful> &fulok();

    const State &state() const { return s_; }
    // "add" once the user asked to add an account; none otherwise.
    const std::optional<QString> &result() const { return result_; }
    bool loaded() const { return bool(s_.prefs); }

    // The side list's tap: opens the tab (nothing is saved).
    void setFul(const QString &key);
    // Loads the accounts, the signature, the rules and the stored values, then shows the panes.
    QCoro::Task<> load();
    // Asks, then removes the account from this computer.
    QCoro::Task<> levalaszt(EmailAccount account);
    void addBlocked();
    void removeBlocked(const QString &entry);
    void addRule();
    void removeRule(int index);
    void saveSignature();
    // One quote level's row (level 0, 1 or 2) over the parsed colours: its label and the seven
    // palette swatches, the level's colour ringed.
    QWidget *szintSor(int level, const QList<QColor> &colours);
    // Sets a level's colour in "email_quote_colors": the stored text split at ",", completed to
    // three entries with "1E88E5", the level's entry replaced, the first three joined.
    void szintSzin(int level, QRgb colour);
    // The palette offered for each quote level.
    static const QList<QRgb> &szintPaletta();
    QCoro::Task<> signatureFromProfile();

signals:
    void addRequested();

private:
    // The frame and panes.
    void build();
    QWidget *oldalsav();
    QWidget *pane();
    QWidget *general();
    QWidget *accountsPane();
    QWidget *fiokKartya(const EmailAccount &account);
    QWidget *junk();
    QWidget *signatures();
    QWidget *rulesPane();
    QWidget *ruleRow(int index);
    QWidget *viewing();
    QWidget *fonts();
    QWidget *composing();
    QWidget *privacy();
    void rebuildLater();
    void updateSignatureFooter();
    void storeValue(const QString &key, const QVariant &value);
    void saveRules();

    // The row builders every pane uses.
    QLabel *cimke(const QString &cim);
    QWidget *keret(const QList<QWidget *> &rows, const QString &cim = {});
    QWidget *sor(const QString &label, QWidget *control, const QString &magyarazat = {});
    QWidget *kapcsolo(const QString &label, Observable<bool> &notifier, const QString &key,
                      const QString &magyarazat = {});
    QWidget *valaszto(const QString &label, Observable<int> &notifier, const QString &key,
                      const QList<std::pair<int, QString>> &options, const QString &magyarazat = {});
    QWidget *csuszka(const QString &label, Observable<double> &notifier, const QString &key,
                     const QString &magyarazat, std::pair<double, double> range);

    State s_;
    Options options_;
    std::optional<QString> result_;
    bool settingSignature_ = false;
    QStackedWidget *stack_ = nullptr;
    QWidget *frame_ = nullptr;
    QLabel *sigWarning_ = nullptr;
    QPushButton *sigSave_ = nullptr;
};

// Shows the mail settings over `parent` and ends when they close: "add" when the user asked to
// add an account, none otherwise.
QCoro::Task<std::optional<QString>> showEmailSettings(QWidget *parent, EmailSettingsDialog::Options options = {});
