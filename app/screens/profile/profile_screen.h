#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "services/docs/project_archive_service.h"
#include "services/files/storage_service.h"
#include "services/files/user_library_service.h"
#include "services/session/invite_service.h"
#include "services/session/profile_service.h"
#include "theme/kvo_icons.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class ErrorReporter;

namespace backend {
class BackendClient;
}

// The "profile" module tab: the signed-in user's personal, work and billing data (each input
// saves when it is left), the owner's team management with invitations, the personal template
// library, the teams the user belongs to, and the account's password mail, error report and
// sign-out. Shown also to a user without a team.
class ProfileScreen : public QWidget {
    Q_OBJECT
public:
    explicit ProfileScreen(QWidget *parent = nullptr);
    // Tests give their own client and error reporter.
    ProfileScreen(backend::BackendClient &client, ErrorReporter *reporter, QWidget *parent = nullptr);
    ~ProfileScreen() override;

    // The editable columns, in the order of the inputs.
    static const QStringList &mezoOszlopok();

    // Reads the profile row, the templates, the current team's pending invitations (for its
    // owner) and the memberships. A failed profile or membership read shows its text with
    // "Újra" and keeps the inputs; nothing is saved until a load has succeeded.
    QCoro::Task<> load();
    // Saves the editable columns to the caller's own row (created when missing). Saves run one
    // at a time: one asked for while another runs is sent after it, with the inputs as they
    // stand then. A day rate that does not read as a number is not sent and its input shows the
    // error look.
    QCoro::Task<> ment();
    // The password-change dialog; "Küldés" asks for the recovery mail.
    QCoro::Task<> jelszoCsere();
    // Asks the authentication service for the recovery mail to the user's address.
    QCoro::Task<> jelszoLevel();
    // Stops the realtime rights watch, then signs out.
    QCoro::Task<> kijelentkezes();
    // The signed-in user's e-mail address, "" when none.
    QString email() const;

    // ---- Team management (the current team's owner)
    // The invitation dialog, then meghivoLetrehoz with its address.
    QCoro::Task<> meghivas();
    // Creates an invitation for the address (trimmed, lower-cased; it must hold "@", else
    // nothing happens and false comes back), puts its link on the clipboard and loads again.
    QCoro::Task<bool> meghivoLetrehoz(QString address);
    void meghivoLinkMasol(const TeamInvite &invite);
    // Revokes at once and loads again; a refusal shows a snack bar and keeps the list.
    QCoro::Task<> meghivoVisszavon(TeamInvite invite);

    // ---- Templates
    // The file chooser, then sablonokFeltoltese with the chosen files.
    QCoro::Task<> sablonFeltoltes();
    // Uploads the files one at a time under their names, stopping at the first failure (the
    // snack bar then says how many were uploaded before it), and reads the list again.
    QCoro::Task<> sablonokFeltoltese(QStringList paths);
    QCoro::Task<> sablonMegnyit(QString name);
    QCoro::Task<> sablonMasol(QString name);
    // Asks first; a failed delete goes to the error reporter.
    QCoro::Task<> sablonTorol(QString name);
    QCoro::Task<> sablonTorlese(QString name);
    QCoro::Task<> osszesSablonMasol();
    // The icon of a template by its extension.
    static KvoGlyph fajlIkon(const QString &name);
    // "" below 1 byte, "<n> B", "<n> KB" (whole) or "<n.n> MB".
    static QString meret(qint64 bytes);
    // The day rate as typed: none for an empty text; `ok` false for one that does not read.
    static std::optional<double> napidij(const QString &text, bool *ok);

    // ---- The settings snapshot ("ALAPÉRTELMEZÉSEIM")
    // Saves uiPrefsToMap() to the profile and keeps it as the known snapshot; a failure goes to
    // the error reporter.
    QCoro::Task<> beallitasMent();
    // Applies the known snapshot.
    void beallitasBetolt();

    // ---- The project archive ("PROJEKT-ARCHIVÁLÁS")
    // The dialog of the data groups, then archiveWith with the chosen options.
    QCoro::Task<> archival();
    // Writes the archive with the options, showing each step's text; the finished path in a snack
    // bar whose action opens its folder in the file manager.
    QCoro::Task<> archiveWith(ArchiveOptions options);
    // The file chooser for one ZIP, then visszatoltFajl with it.
    QCoro::Task<> visszatolt();
    // Asks whether to load the file as a new project, then restoreFrom.
    QCoro::Task<> visszatoltFajl(QString path);
    // Restores the archive as a new project, showing each step's text; the new project becomes
    // current (and its team with it) when the user's project list holds it; the snack bar names
    // its title and what was left out.
    QCoro::Task<> restoreFrom(QString path);
    const std::optional<RestoreResult> &lastRestore() const { return lastRestore_; }
    bool archiveBusy() const { return archiveBusy_; }
    QString archiveProgress() const { return archiveProgress_; }
    const QString &lastArchive() const { return lastArchive_; }

    // ---- State, for the blocks and for tests
    bool loading() const { return loading_; }
    bool loaded() const { return loadedOk_; }
    bool saving() const { return saving_; }
    bool templatesBusy() const { return tplBusy_; }
    const std::optional<QString> &error() const { return error_; }
    const QList<StorageItem> &templates() const { return templates_; }
    const QList<TeamInvite> &invitations() const { return invitations_; }
    const QList<ProfileMembership> &memberships() const { return memberships_; }
    const std::optional<QJsonObject> &snapshot() const { return snapshot_; }
    QLineEdit *field(const QString &column) const { return fields_.value(column); }
    // The content of the blocks that other features fill: "ALAPÉRTELMEZÉSEIM" and
    // "PROJEKT-ARCHIVÁLÁS".
    QVBoxLayout *defaultsBlock() const { return defaultsBody_; }
    QVBoxLayout *archiveBlock() const { return archiveBody_; }

signals:
    // A load has ended (with or without an error).
    void loadFinished();

private:
    ProfileScreen(backend::BackendClient *client, ErrorReporter *reporter, QWidget *parent);
    void build();
    // One block: a small icon, the heading and the content layout (returned).
    QVBoxLayout *blokk(QVBoxLayout *column, KvoGlyph icon, const QString &heading,
                       const QString &objectName);
    // One labelled input of a column that saves when it is left.
    QWidget *mezo(const QString &column, const QString &label, KvoGlyph icon, bool number = false);
    void showState();
    void fillFields(const std::optional<ProfileRow> &row);
    void refreshHeader();
    void refreshTemplates();
    void refreshTeamBlock();
    void refreshTeams();
    QJsonObject columnsToSave();
    void snack(const QString &text, int ms = 4000);
    ErrorReporter &reporter() const;

    QPointer<backend::BackendClient> client_;
    ErrorReporter *reporter_;
    ProfileService profile_;
    UserLibraryService library_;
    InviteService invites_;

    bool loading_ = true;
    bool loadedOk_ = false;
    bool filled_ = false;
    bool saving_ = false;
    bool saveAgain_ = false;
    bool tplBusy_ = false;
    int loadGen_ = 0;
    std::optional<QString> error_;
    QString szerep_;
    std::optional<QJsonObject> snapshot_;
    QList<StorageItem> templates_;
    QList<TeamInvite> invitations_;
    QList<ProfileMembership> memberships_;

    QStackedLayout *pages_ = nullptr;
    QLabel *badge_ = nullptr;
    QLabel *name_ = nullptr;
    QLabel *mail_ = nullptr;
    QWidget *errorRow_ = nullptr;
    QLabel *errorText_ = nullptr;
    QHash<QString, QLineEdit *> fields_;
    QVBoxLayout *templatesBody_ = nullptr;
    QWidget *templatesList_ = nullptr;
    QPushButton *uploadButton_ = nullptr;
    QPushButton *snapshotLoad_ = nullptr;
    QPushButton *archiveButton_ = nullptr;
    QPushButton *restoreButton_ = nullptr;
    QWidget *archiveSpinner_ = nullptr;
    std::optional<RestoreResult> lastRestore_;
    QLabel *archiveStatus_ = nullptr;
    bool archiveBusy_ = false;
    QString archiveProgress_;
    QString lastArchive_;
    void refreshArchive();
    QWidget *teamBlock_ = nullptr;
    QVBoxLayout *teamBody_ = nullptr;
    QWidget *teamContent_ = nullptr;
    QVBoxLayout *teamsBody_ = nullptr;
    QWidget *teamsContent_ = nullptr;
    QVBoxLayout *defaultsBody_ = nullptr;
    QVBoxLayout *archiveBody_ = nullptr;
};
