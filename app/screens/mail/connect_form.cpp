/*
 * Builds the form that collects a mail account by hand, through a Google sign-in, a guided app
 * password, a newly created team address or the project's shared mailbox. The constructor builds
 * the widgets once; from then on handlers change the state fields (mode, busy, creating, error,
 * settings shown) and refresh() derives visibility, enabled state and the changing texts from
 * them. Apart from the project mailbox, which has its own callback, the routes fill an
 * EmailAccount and hand it to onConnect_, whose exceptions become the message shown. Since the
 * form may be destroyed during a wait, the coroutines hold a QPointer to it and test that before
 * touching members again.
 */
#include "screens/mail/connect_form.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/config.h"
#include "l10n/i18n_runtime.h"
#include "services/frame/run_reported.h"
#include "services/mail/gmail_oauth_service.h"
#include "services/mail/mail_preset.h"
#include "services/mail/mail_provision_service.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

namespace {

// The Hungarian text is itself the translation key; its accents need the UTF-8 conversion before
// the lookup.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

QLabel *helpLine(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Surrounding spaces are ignored and text that is not a whole number gives the fallback: " 143 "
// yields 143, while "" or "imap" yields 993 when that is the fallback.
int portOr(const QString &text, int fallback) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

}  // namespace

// Build must come before the first refresh, which dereferences the widgets made there. With a team
// domain configured the form starts in that domain's mode, otherwise in the external one.
ConnectForm::ConnectForm(OnConnect onConnect, std::function<void()> onBack,
                         OnUseProjectMailbox onUseProjectMailbox, QString projektCim, QWidget *parent)
    : QWidget(parent),
      onConnect_(std::move(onConnect)),
      onBack_(std::move(onBack)),
      onUseProjectMailbox_(std::move(onUseProjectMailbox)),
      projektCim_(std::move(projektCim)) {
    setObjectName(QStringLiteral("connectForm"));
    const QString team = MailPreset::teamDomain();
    if (!team.isEmpty()) teamDomains_ << team;
    mode_ = teamDomains_.isEmpty() ? kExternal : teamDomains_.first();
    build();
    refresh();
    // Every text follows the program's language; what is typed stays.
    kestrova::appLang().listen(this, [this] {
        // The stored texts run first, then refresh() redoes those that depend on state, such as
        // the button captions.
        for (const auto &apply : texts_) apply();
        refresh();
    });
}

// Runs a text setter at once and keeps it for later language changes. The setters capture raw
// widget pointers, so they may refer only to widgets that live as long as the form.
void ConnectForm::live(std::function<void()> apply) {
    apply();
    texts_ << std::move(apply);
}

// The label is kept as a bare pointer and read again at each language change, so callers must pass
// a string literal or other text that outlives the form.
QLineEdit *ConnectForm::field(const QString &name, const char *label, QWidget *parent) {
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    live([edit, label] {
        const QString text = kestrova::tr(QString::fromUtf8(label));
        edit->setPlaceholderText(text);
        edit->setAccessibleName(text);
    });
    edit->setMinimumHeight(34);
    return edit;
}

// Creates the widgets for both modes in one pass; refresh() later shows or hides whole boxes.
// Switching modes therefore loses nothing typed, and every widget pointer that refresh() uses must
// be set by the end of this method.
void ConnectForm::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *page = new QWidget(scroll);
    scroll->setWidget(page);
    auto *centre = new QHBoxLayout(page);
    auto *column = new QWidget(page);
    // The stretches on both sides keep the column centred once the window is wider than its
    // 440-pixel limit.
    column->setMaximumWidth(440);
    centre->addStretch();
    centre->addWidget(column, 1);
    centre->addStretch();
    auto *v = new QVBoxLayout(column);
    v->setSpacing(10);
    v->setContentsMargins(16, 24, 16, 24);

    // The back button exists only when the caller gave a callback, so a form without one has no
    // way back to show.
    if (onBack_) {
        auto *back = new QToolButton(column);
        back->setObjectName(QStringLiteral("backButton"));
        live([back] { back->setText(QStringLiteral("← ") + t("Vissza a levelekhez")); });
        back->setAutoRaise(true);
        connect(back, &QToolButton::clicked, this, [this] { if (onBack_) onBack_(); });
        v->addWidget(back, 0, Qt::AlignLeft);
    }
    auto *icon = new QLabel(QStringLiteral("✉"), column);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFont(KvoFonts::font(KvoFonts::body(), 34, 400));
    v->addWidget(icon);
    auto *title = new QLabel(column);
    live([title] { title->setText(t("Kösd be az emailed")); });
    title->setObjectName(QStringLiteral("connectTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(KvoFonts::font(KvoFonts::condensed(), 22, 700));
    v->addWidget(title);
    auto *subtitle = helpLine(QString(), column);
    live([subtitle] { subtitle->setText(t("A leveleidet közvetlenül az appban olvasod és küldöd. App-jelszót használj.")); });
    subtitle->setAlignment(Qt::AlignCenter);
    v->addWidget(subtitle);

    auto *chips = new QHBoxLayout;
    chips->setSpacing(6);
    QStringList modes = teamDomains_;
    // The external mode comes last, after the team domain if there is one; without a team domain
    // it is the single chip.
    modes << kExternal;
    for (const QString &m : modes) {
        auto *chip = new QPushButton(column);
        live([chip, m] { chip->setText(m == kExternal ? t("Külső email") : QStringLiteral("@") + m); });
        chip->setObjectName(m == kExternal ? QStringLiteral("chipExternal") : QStringLiteral("chipTeam"));
        chip->setCheckable(true);
        // The mask drops the alpha byte and the padding keeps six hex digits, as the style sheet's
        // colour needs: 0xFF00AB12 becomes 00ab12. Without the padding the leading zeros would be
        // lost and leave "ab12".
        chip->setStyleSheet(QStringLiteral("QPushButton { padding: 5px 12px; border-radius: 14px; }"
                                           "QPushButton:checked { background: #%1; color: #%2; font-weight: bold; }")
                                .arg(Kvo::accent & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                                .arg(Kvo::deepTeal & 0xFFFFFF, 6, 16, QLatin1Char('0')));
        // refresh() compares this property with mode_ to decide which chip is checked, so it must
        // hold the same string that setMode() receives.
        chip->setProperty("mode", m);
        connect(chip, &QPushButton::clicked, this, [this, m] { setMode(m); });
        chips_ << chip;
        chips->addWidget(chip);
    }
    chips->addStretch();
    v->addLayout(chips);

    googleBox_ = new QWidget(column);
    auto *gv = new QVBoxLayout(googleBox_);
    gv->setContentsMargins(0, 0, 0, 0);
    googleButton_ = new QPushButton(googleBox_);
    googleButton_->setObjectName(QStringLiteral("googleSignInButton"));
    googleButton_->setMinimumHeight(38);
    live([this] { googleButton_->setText(QStringLiteral("G   ") + t("Bejelentkezés Google-lel (Gmail)")); });
    connect(googleButton_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("Google sign-in"), [this] { return googleSignIn(); });
    });
    gv->addWidget(googleButton_);
    auto *googleHint = helpLine(QString(), googleBox_);
    live([googleHint] { googleHint->setText(t("vagy add meg kézzel a fiók adatait (Gmailnél alkalmazásjelszóval):")); });
    gv->addWidget(googleHint);
    v->addWidget(googleBox_);

    // The name sits in the column itself, not in a mode's box, because both modes and the Google
    // sign-in read it.
    name_ = field(QStringLiteral("nameField"), "Neved", column);
    v->addWidget(name_);

    externalBox_ = new QWidget(column);
    auto *ev = new QVBoxLayout(externalBox_);
    ev->setContentsMargins(0, 0, 0, 0);
    wizardButton_ = new QPushButton(externalBox_);
    live([this] { wizardButton_->setText(t("Gmail bekötése — lépésről lépésre")); });
    wizardButton_->setObjectName(QStringLiteral("gmailWizardButton"));
    connect(wizardButton_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("Gmail wizard"), [this] { return gmailVarazslo(); });
    });
    ev->addWidget(wizardButton_);
    auto *byHand = helpLine(QString(), externalBox_);
    live([byHand] { byHand->setText(t("vagy add meg kézzel bármely fiók adatait:")); });
    ev->addWidget(byHand);
    email_ = field(QStringLiteral("emailField"), "Email", externalBox_);
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    // The server fields follow the address at each change of its text, so a known provider needs
    // no manual settings.
    connect(email_, &QLineEdit::textChanged, this, [this] { applyPreset(); });
    ev->addWidget(email_);
    v->addWidget(externalBox_);

    teamBox_ = new QWidget(column);
    auto *tv = new QVBoxLayout(teamBox_);
    tv->setContentsMargins(0, 0, 0, 0);
    projectBox_ = new QWidget(teamBox_);
    auto *pv = new QVBoxLayout(projectBox_);
    pv->setContentsMargins(0, 0, 0, 0);
    projectButton_ = new QPushButton(projectBox_);
    projectButton_->setObjectName(QStringLiteral("projectMailboxButton"));
    projectButton_->setMinimumHeight(38);
    // As narrow as the column: a long address wraps instead of pushing the button past its edge.
    projectButton_->setMinimumWidth(120);
    // Its width is the column's, whatever its text: the text is chosen by the width, so a width
    // that followed the text could flip between one line and two without end.
    projectButton_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The button's text depends on its width, so eventFilter() has to see its resize events.
    projectButton_->installEventFilter(this);
    projectButton_->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(projectButton_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("project mailbox"), [this] { return useProjectMailbox(); });
    });
    pv->addWidget(projectButton_);
    auto *projectHint = helpLine(QString(), projectBox_);
    live([projectHint] {
        projectHint->setText(t("A csapat közös postafiókja — egy kattintással, jelszó nélkül. Vagy add meg kézzel egy másik saját címet:"));
    });
    pv->addWidget(projectHint);
    tv->addWidget(projectBox_);
    auto *userRow = new QHBoxLayout;
    user_ = field(QStringLiteral("userField"), "Felhasználónév", teamBox_);
    user_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    userRow->addWidget(user_, 1);
    // The list is tested first because first() must not be called on an empty one. The suffix
    // shows the domain that ownedAccount() adds, so the user types just the part before the at
    // sign.
    auto *suffix = new QLabel(teamDomains_.isEmpty() ? QString() : QStringLiteral("@") + teamDomains_.first(), teamBox_);
    userRow->addWidget(suffix);
    tv->addLayout(userRow);
    userHelp_ = helpLine(QString(), teamBox_);
    tv->addWidget(userHelp_);
    v->addWidget(teamBox_);

    // One password field serves both modes: submit() and ownedAccount() read it, and
    // createAddress() also checks its length.
    password_ = field(QStringLiteral("passwordField"), "Jelszó / app-jelszó", column);
    password_->setEchoMode(QLineEdit::Password);
    password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    v->addWidget(password_);
    auto *appPassword = helpLine(QString(), column);
    live([appPassword] { appPassword->setText(t("Gmail vagy iCloud esetén készíts app-jelszót.")); });
    v->addWidget(appPassword);

    settingsToggle_ = new QToolButton(column);
    settingsToggle_->setObjectName(QStringLiteral("serverSettingsToggle"));
    settingsToggle_->setAutoRaise(true);
    settingsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The toggle flips the flag alone; refresh() then turns the arrow and shows the box, which
    // stays hidden in team mode whatever the flag says.
    connect(settingsToggle_, &QToolButton::clicked, this, [this] {
        settingsShown_ = !settingsShown_;
        refresh();
    });
    v->addWidget(settingsToggle_, 0, Qt::AlignLeft);
    settingsBox_ = new QWidget(column);
    auto *grid = new QVBoxLayout(settingsBox_);
    grid->setContentsMargins(0, 0, 0, 0);
    // The first two parameters are references to the member pointers, so the call both creates the
    // fields and stores them in the form. The lambda is used only within build(), which makes its
    // capture by reference valid.
    auto addRow = [&](QLineEdit *&host, QLineEdit *&port, const QString &hostName, const QString &portName,
                      const char *hostLabel, const QString &defaultPort) {
        auto *row = new QHBoxLayout;
        host = field(hostName, hostLabel, settingsBox_);
        port = field(portName, "Port", settingsBox_);
        port->setText(defaultPort);
        port->setInputMethodHints(Qt::ImhDigitsOnly);
        row->addWidget(host, 3);
        row->addWidget(port, 1);
        grid->addLayout(row);
    };
    // The default ports 993 and 465 match the fallbacks in submit(), so clearing a port field has
    // the same effect as leaving it untouched.
    addRow(imapHost_, imapPort_, QStringLiteral("imapHostField"), QStringLiteral("imapPortField"),
           "IMAP hoszt", QStringLiteral("993"));
    addRow(smtpHost_, smtpPort_, QStringLiteral("smtpHostField"), QStringLiteral("smtpPortField"),
           "SMTP hoszt", QStringLiteral("465"));
    v->addWidget(settingsBox_);

    errorLabel_ = new QLabel(column);
    errorLabel_->setObjectName(QStringLiteral("errorText"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setStyleSheet(QStringLiteral("color: #%1;").arg(Kvo::error & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    v->addWidget(errorLabel_);

    connectButton_ = new QPushButton(column);
    connectButton_->setObjectName(QStringLiteral("connectButton"));
    connectButton_->setDefault(true);
    connectButton_->setMinimumHeight(38);
    v->addWidget(connectButton_);
    createButton_ = new QPushButton(column);
    createButton_->setObjectName(QStringLiteral("createAddressButton"));
    createButton_->setMinimumHeight(38);
    createButton_->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(createButton_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("create address"), [this] { return createAddress(); });
    });
    v->addWidget(createButton_);
    teamConnectButton_ = new QPushButton(column);
    teamConnectButton_->setObjectName(QStringLiteral("teamConnectButton"));
    teamConnectButton_->setFlat(true);
    v->addWidget(teamConnectButton_);
    // Both buttons start the same submit(), which picks its branch by the mode. refresh() shows
    // one of them at a time, according to that mode.
    for (QPushButton *b : {connectButton_, teamConnectButton_})
        connect(b, &QPushButton::clicked, this, [this] {
            launchBound(this, QStringLiteral("connect form"), [this] { return submit(); });
        });
    v->addStretch();
}

// Brings the widgets in line with the state fields and can be called at any time after build(). A
// handler that changes a field directly must call this afterwards, or the screen keeps the old
// state.
void ConnectForm::refresh() {
    const bool owned = isOwned();
    // A click toggles a checkable button by itself, so the checks are set again from mode_;
    // otherwise clicking the active chip would leave none checked. setChecked() does not emit
    // clicked, so this cannot call setMode() again.
    for (QPushButton *chip : chips_) chip->setChecked(chip->property("mode").toString() == mode_);
    externalBox_->setVisible(!owned);
    teamBox_->setVisible(owned);
    if (owned)
        userHelp_->setText(t("Címet hoz létre a <domain> domainen. A postafióknak léteznie kell a mail-szerverén.")
                               .replace(QStringLiteral("<domain>"), mode_));
    settingsToggle_->setVisible(!owned);
    settingsToggle_->setText(t("Szerver-beállítások (ismert szolgáltatónál automatikus)"));
    settingsToggle_->setArrowType(settingsShown_ ? Qt::UpArrow : Qt::DownArrow);
    // Two conditions must hold: external mode and an opened toggle. The flag survives a visit to
    // team mode, so the box comes back as it was left.
    settingsBox_->setVisible(!owned && settingsShown_);
    errorLabel_->setText(error_);
    errorLabel_->setVisible(!error_.isEmpty());
    wizardButton_->setEnabled(!busy_);
    connectButton_->setVisible(!owned);
    connectButton_->setEnabled(!busy_);
    connectButton_->setText(busy_ ? t("Csatlakozás…") : t("Bekötés"));
    teamConnectButton_->setVisible(owned);
    // Connecting and creating both block the team actions, so an account is not connected by hand
    // while its address is still being made.
    teamConnectButton_->setEnabled(!busy_ && !creating_);
    teamConnectButton_->setText(busy_ ? t("Csatlakozás…") : t("Már megvan — bekötés"));
    // The Google button needs both external mode and a configured sign-in; its hint shares the box
    // and disappears with it.
    googleBox_->setVisible(!owned && GmailOAuthService::configured());
    googleButton_->setEnabled(!busy_);
    projectBox_->setVisible(owned && !projektCim_.isEmpty());
    projectButton_->setEnabled(!busy_ && !creating_);
    // The project button's caption depends on busy_ and the language as well as the width, so it
    // is laid out here as well as on a resize.
    layOutProjectText();
    createButton_->setVisible(owned);
    createButton_->setEnabled(!busy_ && !creating_);
    // The domain is put in after translation, so one translated text with its <domain> marker
    // serves whatever domain is in use.
    createButton_->setText(creating_ ? t("Cím létrehozása…")
                                     : t("@<domain> cím létrehozása").replace(QStringLiteral("<domain>"), mode_));
}

// Picks the project button's caption: a progress text while busy, otherwise the address on one
// line or below its heading. Called from refresh() and from eventFilter(), so it must not depend
// on which of them came first.
void ConnectForm::layOutProjectText() {
    QString text;
    if (busy_) {
        text = QStringLiteral("◌  ") + t("Bekötés…");
    } else {
        // The address goes to a second line when the button is too narrow for the whole text,
        // so it is never cut off at the edge.
        const QString head = QStringLiteral("⚡  ") + t("Projekt-cím bekötése") + QStringLiteral(":");
        const QString oneLine = head + QStringLiteral(" ") + projektCim_;
        // What is left for text after both margins and 16 pixels of slack: a 300-pixel button with
        // a margin of 6 leaves 300 - 12 - 16 = 272, so a 280-pixel line goes onto two.
        const int room = projectButton_->width() - 2 * projectButton_->style()->pixelMetric(QStyle::PM_ButtonMargin) - 16;
        // A button with no width yet counts as fitting; the resize that gives it one runs the
        // check again.
        const bool fits = projectButton_->width() <= 0 || projectButton_->fontMetrics().horizontalAdvance(oneLine) <= room;
        text = fits ? oneLine : head + QStringLiteral("\n") + projektCim_;
    }
    // Setting a text makes the button ask for a new layout, which may resize it and lead back
    // here. Skipping an unchanged text lets that settle.
    if (projectButton_->text() != text) projectButton_->setText(text);
}

bool ConnectForm::eventFilter(QObject *watched, QEvent *event) {
    // The project button's text is laid out for its width: on one line, else on two. Only its
    // text follows a resize; the rest of the form is left alone.
    if (watched == projectButton_ && projectButton_ && event->type() == QEvent::Resize) layOutProjectText();
    // The event is passed on, so the button still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// Only the mode changes: typed values and the current error stay.
void ConnectForm::setMode(const QString &mode) {
    mode_ = mode;
    refresh();
}

// An empty text hides the error label, since refresh() shows it only when there is something to
// read.
void ConnectForm::setError(const QString &text) {
    error_ = text;
    refresh();
}

void ConnectForm::setBusy(bool busy) {
    busy_ = busy;
    refresh();
}

// Fills all four server fields from the provider that matches the address, replacing what was
// there. Without a match the fields stay as they are and the settings open so that they can be
// filled by hand; they are not closed again when a later address matches.
void ConnectForm::applyPreset() {
    const std::optional<MailPreset> preset = MailPreset::forEmail(email_->text());
    if (preset) {
        imapHost_->setText(preset->imapHost);
        imapPort_->setText(QString::number(preset->imapPort));
        smtpHost_->setText(preset->smtpHost);
        smtpPort_->setText(QString::number(preset->smtpPort));
    } else if (!settingsShown_) {
        settingsShown_ = true;
        refresh();
    }
}

// Checks the fields for the current mode and hands a complete account to attempt(). Each failed
// check shows its message and returns before anything is sent, and the busy test stops a second
// start while one is running.
QCoro::Task<> ConnectForm::submit() {
    if (busy_) co_return;
    EmailAccount account;
    account.name = name_->text().trimmed();
    account.password = password_->text();
    if (isOwned()) {
        // This comes back empty when the user name is blank or the mode's domain has no preset;
        // that is reported before a missing password.
        const std::optional<EmailAccount> owned = ownedAccount();
        if (!owned) {
            setError(t("A név kötelező"));
            co_return;
        }
        if (account.password.isEmpty()) {
            setError(t("A jelszó kötelező"));
            co_return;
        }
        // Replaces the whole account, name and password included; ownedAccount() read both from
        // the same fields, so nothing is lost.
        account = *owned;
    } else {
        // One missing host is enough to try the preset again, which then sets both hosts and
        // ports. If no provider matches, the empty host is caught by the check below.
        if (imapHost_->text().trimmed().isEmpty() || smtpHost_->text().trimmed().isEmpty()) applyPreset();
        // In external mode the full address doubles as the login name.
        account.email = account.userName = email_->text().trimmed();
        account.imapHost = imapHost_->text().trimmed();
        account.imapPort = portOr(imapPort_->text(), 993);
        account.smtpHost = smtpHost_->text().trimmed();
        account.smtpPort = portOr(smtpPort_->text(), 465);
        if (account.email.isEmpty() || account.imapHost.isEmpty() || account.smtpHost.isEmpty()) {
            setError(t("A név kötelező"));
            co_return;
        }
        if (account.password.isEmpty()) {
            setError(t("A jelszó kötelező"));
            co_return;
        }
    }
    // No refresh is needed here: attempt() begins with setBusy(true), which redraws the form
    // without the old error.
    error_.clear();
    co_await attempt(std::move(account), t("Nem sikerült csatlakozni: "), QString());
}

// Runs onConnect_ with the form marked busy and shows a failure between the prefix and the suffix.
// The parameters are taken by value, so they live in the coroutine and outlast the caller's
// variables across the wait.
QCoro::Task<> ConnectForm::attempt(EmailAccount account, QString prefix, QString suffix) {
    setBusy(true);
    QPointer<ConnectForm> self(this);
    QString failure;
    try {
        co_await onConnect_(std::move(account));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The callback may have led to the form being closed; past this point members are used, so a
    // destroyed form ends the coroutine here.
    if (!self) co_return;
    // A null string means that nothing was thrown, while an exception with an empty message gives
    // an empty but non-null one and still counts as a failure. error_ is set directly because
    // setBusy(false) redraws anyway.
    if (!failure.isNull()) error_ = prefix + failure + suffix;
    setBusy(false);
}

// Shows three steps in a dialog, waits for it without blocking the event loop, then connects with
// Google's servers and the pasted code. The dialog belongs to the window, not the form, so either
// can disappear first and each has its own QPointer.
QCoro::Task<> ConnectForm::gmailVarazslo() {
    QPointer<ConnectForm> self(this);
    QPointer<QDialog> dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("gmailWizard"));
    dialog->setWindowTitle(t("Gmail bekötése"));
    dialog->setFixedWidth(440);
    auto *v = new QVBoxLayout(dialog);
    const QString accounts = AppConfig::value(QString::fromLatin1(MailConfig::kGoogleAccountsBase));
    // Adds one numbered step to the dialog. An empty button caption leaves the button out, as in
    // step 3, where the user types instead of opening a page.
    auto lepes = [&](const QString &number, const QString &title, const QString &text,
                     const QString &gomb, const QString &path) {
        auto *row = new QHBoxLayout;
        auto *circle = new QLabel(number, dialog);
        circle->setFixedSize(28, 28);
        circle->setAlignment(Qt::AlignCenter);
        circle->setStyleSheet(QStringLiteral("border-radius: 14px; background: #%1; color: #063636; font-weight: bold;")
                                  .arg(Kvo::accent & 0xFFFFFF, 6, 16, QLatin1Char('0')));
        row->addWidget(circle, 0, Qt::AlignTop);
        auto *col = new QVBoxLayout;
        auto *head = new QLabel(title, dialog);
        QFont bold = head->font();
        bold.setBold(true);
        head->setFont(bold);
        col->addWidget(head);
        auto *body = new QLabel(text, dialog);
        body->setWordWrap(true);
        col->addWidget(body);
        if (!gomb.isEmpty()) {
            auto *button = new QPushButton(gomb, dialog);
            button->setObjectName(QStringLiteral("wizardStep") + number);
            // The address is copied into the handler, because the click comes after this lambda's
            // parameters are gone.
            connect(button, &QPushButton::clicked, dialog,
                    [url = accounts + path] { QDesktopServices::openUrl(QUrl(url)); });
            col->addWidget(button, 0, Qt::AlignLeft);
        }
        row->addLayout(col, 1);
        v->addLayout(row);
    };
    lepes(QStringLiteral("1"), t("Kétlépcsős azonosítás"),
          t("A Google csak így engedi a levelező-appokat. Ha már be van kapcsolva a fiókodon, ugorj a 2. lépésre."),
          t("Bekapcsolás a Google-fiókban →"), QStringLiteral("/signinoptions/two-step-verification"));
    lepes(QStringLiteral("2"), t("Alkalmazásjelszó létrehozása"),
          t("A megnyíló oldalon adj egy nevet (pl. Kestrova) és nyomd meg a Létrehozást. A Google mutat egy 16 betűs kódot — azt másold ki."),
          t("Alkalmazásjelszó-oldal megnyitása →"), QStringLiteral("/apppasswords"));
    lepes(QStringLiteral("3"), t("Bekötés"), t("Írd be a Gmail-címed és illeszd be a 16 betűs kódot:"), QString(), QString());
    // Starts with whatever is already in the form's address field, so it need not be typed twice.
    auto *address = new QLineEdit(email_->text().trimmed(), dialog);
    address->setObjectName(QStringLiteral("wizardEmail"));
    address->setPlaceholderText(t("Gmail-cím"));
    address->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    v->addWidget(address);
    auto *code = new QLineEdit(dialog);
    code->setObjectName(QStringLiteral("wizardCode"));
    code->setPlaceholderText(t("16 betűs alkalmazásjelszó"));
    code->setToolTip(QStringLiteral("pl. abcd efgh ijkl mnop"));
    v->addWidget(code);
    v->addWidget(helpLine(QStringLiteral("pl. abcd efgh ijkl mnop"), dialog));
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(t("Mégse"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("wizardCancel"));
    QPushButton *ok = buttons->addButton(t("Bekötés"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("wizardConnect"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    v->addWidget(buttons);
    // open() returns at once; the wait is the co_await below, which resumes when the dialog
    // finishes.
    dialog->open();
    const int result = co_await DialogFinished(dialog);
    QString mail, key;
    // The fields belong to the dialog, so they are read only while it still exists and before its
    // deletion is scheduled. This happens ahead of the form check, so the dialog is cleaned up
    // even when the form is gone or the user cancelled.
    if (dialog) {
        mail = address->text().trimmed();
        key = code->text();
        // The code is displayed in groups, so all white space is removed: "abcd efgh ijkl mnop"
        // becomes the 16 characters "abcdefghijklmnop".
        key.remove(QRegularExpression(QStringLiteral("\\s")));
        // The typed code stays in the dialog's fields a moment longer, then goes with them.
        QTimer::singleShot(400, dialog.data(), &QObject::deleteLater);
    }
    if (!self || result != QDialog::Accepted) co_return;
    if (mail.isEmpty() || key.isEmpty()) {
        setError(t("Add meg a Gmail-címet és a 16 betűs kódot."));
        co_return;
    }
    const MailPreset google = MailPreset::google();
    EmailAccount account;
    // Without a typed name the address serves as the name.
    account.name = name_->text().trimmed().isEmpty() ? mail : name_->text().trimmed();
    account.email = account.userName = mail;
    account.password = key;
    account.imapHost = google.imapHost;
    account.imapPort = 993;
    account.smtpHost = google.smtpHost;
    account.smtpPort = 465;
    co_await attempt(std::move(account),
                     t("Nem sikerült a belépés — ellenőrizd a kódot (a 16 betűt szóközök nélkül). ("),
                     QStringLiteral(")"));
}

// Builds the team account from the fields, or nothing when the user name is blank or the mode has
// no preset. The password is not checked here; submit() and createAddress() each apply their own
// rule to it.
std::optional<EmailAccount> ConnectForm::ownedAccount() const {
    // Spaces around the name and a typed at sign are dropped, so " @anna " gives "anna" and the
    // address gets exactly one at sign, from the line that joins it to the domain.
    const QString user = user_->text().trimmed().remove(QLatin1Char('@'));
    const std::optional<MailPreset> preset = MailPreset::forDomain(mode_);
    if (user.isEmpty() || !preset) return std::nullopt;
    EmailAccount account;
    account.name = name_->text().trimmed();
    account.email = account.userName = user + QLatin1Char('@') + mode_;
    account.password = password_->text();
    account.imapHost = preset->imapHost;
    account.imapPort = 993;
    account.smtpHost = preset->smtpHost;
    account.smtpPort = preset->smtpPort;
    return account;
}

// Signs in with Google and connects the account with a refresh token instead of a password. Both
// waits share one try block, so a failed sign-in and a failed connection end the same way, in a
// snack bar rather than the form's error label.
QCoro::Task<> ConnectForm::googleSignIn() {
    if (busy_) co_return;
    QPointer<ConnectForm> self(this);
    setBusy(true);
    QString failure;
    try {
        const GmailOAuthResult result = co_await GmailOAuthService::signIn();
        // The name field is read next, so the form has to be checked between the two waits as well
        // as after them.
        if (!self) co_return;
        const MailPreset google = MailPreset::google();
        EmailAccount account;
        account.name = name_->text().trimmed().isEmpty() ? result.email : name_->text().trimmed();
        account.email = account.userName = result.email;
        account.imapHost = google.imapHost;
        account.imapPort = 993;
        account.smtpHost = google.smtpHost;
        account.smtpPort = 465;
        // Marks the account as one that authenticates with the token below; its password is left
        // unset.
        account.authType = QStringLiteral("gmail_oauth");
        account.refreshToken = result.refreshToken;
        co_await onConnect_(std::move(account));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (!failure.isNull()) showSnackBar(window(), failure);
    setBusy(false);
}

// Creates the address at the mail host first and connects it second, so a failed creation never
// reaches onConnect_. If the connection then fails, the address already exists and the other team
// button can connect it.
QCoro::Task<> ConnectForm::createAddress() {
    if (busy_ || creating_) co_return;
    // Cleaned in the same way as in ownedAccount(), so the address that is created and the account
    // that is connected have the same user name.
    const QString user = user_->text().trimmed().remove(QLatin1Char('@'));
    if (user.isEmpty() || password_->text().size() < 8) {
        setError(t("Gmail vagy iCloud esetén készíts app-jelszót."));
        co_return;
    }
    // Taken before the first wait: the chips and fields stay usable meanwhile, and later changes
    // must not alter the account that gets connected.
    const std::optional<EmailAccount> account = ownedAccount();
    if (!account) {
        setError(t("A név kötelező"));
        co_return;
    }
    QPointer<ConnectForm> self(this);
    // Uses its own flag instead of busy_, so that the create button shows the progress text while
    // the connect button keeps its normal one.
    creating_ = true;
    error_.clear();
    refresh();
    QString failure;
    try {
        // A local copy keeps the function alive across the wait even if the form and its member
        // are destroyed. When none was set, the real service is used, and it lives inside the
        // lambda's own coroutine until the call is done.
        Provision provision = provision_;
        if (!provision)
            provision = [](QString domain, QString localPart, QString name, QString password) -> QCoro::Task<QString> {
                MailProvisionService service;
                co_return co_await service.createAddress(domain, localPart, name, password);
            };
        // Copied for the same reason as the account: the domain and the fields might change during
        // the wait.
        const QString domain = mode_, ownerName = name_->text().trimmed(), password = password_->text();
        co_await provision(domain, user, ownerName, password);
        if (!self) co_return;
        // The account is the one typed in the form, not the address the host gave back.
        co_await onConnect_(*account);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (!failure.isNull()) error_ = failure;
    creating_ = false;
    refresh();
}

// The callback does the whole connection and may return a text to show; no text leaves the error
// cleared. The form supplies no account data here.
QCoro::Task<> ConnectForm::useProjectMailbox() {
    if (busy_ || creating_ || !onUseProjectMailbox_) co_return;
    QPointer<ConnectForm> self(this);
    error_.clear();
    setBusy(true);
    std::optional<QString> text;
    QString failure;
    try {
        text = co_await onUseProjectMailbox_();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (text) error_ = *text;
    // An exception is applied last, so its message is the one shown.
    if (!failure.isNull()) error_ = failure;
    setBusy(false);
}
