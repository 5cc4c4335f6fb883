/*
 * Builds the sign-in card and runs the password and OAuth sign-ins as coroutines on the backend
 * client. Each attempt sets the busy state, clears the old error, awaits the client, and turns a
 * failure into either a key of a known failure or plain text. That stored value, not the displayed
 * sentence, is the state: it is worded when shown, so the language pill can change the wording of
 * an error already on screen. A change of locale, palette or parent leads to one method that sets
 * the texts, colours and icons again.
 */
#include "screens/session/login_screen.h"

#include <QDebug>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "screens/session/gate_pages.h"
#include "shell/single_instance.h"
#include "theme/theme.h"
#include "services/frame/run_reported.h"
#include "theme/text_size.h"

namespace {

// The small progress ring the sign-in button shows in place of its label while busy.
class BusyRing : public QWidget {
public:
    // One turn takes 900 ms and a loop count of -1 repeats it without end; each new value only
    // asks for a repaint, and the angle is read back in paintEvent.
    explicit BusyRing(QWidget *parent) : QWidget(parent) {
        setFixedSize(20, 20);
        // Clicks pass through the ring to the button beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        spin_ = new QVariantAnimation(this);
        spin_->setStartValue(0.0);
        spin_->setEndValue(360.0);
        spin_->setDuration(900);
        spin_->setLoopCount(-1);
        connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    // The animation is tied to visibility, so a hidden ring causes no timer ticks or repaints.
    // Showing or hiding the widget is all a caller has to do.
    void showEvent(QShowEvent *) override { spin_->start(); }
    void hideEvent(QHideEvent *) override { spin_->stop(); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::ButtonText), 2.2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // The pen is 2.2 wide and reaches 1.1 px outside the arc's path; the inset of 2 px keeps
        // the stroke from being cut at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        // drawArc counts in sixteenths of a degree and positive angles run counter-clockwise, so
        // the minus sign turns the ring clockwise. At a value of 90 the start is -1440; the span
        // of 270 * 16 = 4320 leaves a quarter of the circle open.
        const int start = -int(spin_->currentValue().toDouble() * 16);
        p.drawArc(r, start, 270 * 16);
    }

private:
    QVariantAnimation *spin_;
};

// A letter-G mark for the Google button.
QIcon googleIcon(const QColor &color) {
    // 36 device pixels at a ratio of 2 make a logical area of 18 x 18, the icon size set on the
    // button. The drawing below uses logical coordinates.
    QPixmap pm(36, 36);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = KvoFonts::font(KvoFonts::body(), 15, 800);
    p.setFont(f);
    p.setPen(color);
    p.drawText(QRectF(0, 0, 18, 18), Qt::AlignCenter, QStringLiteral("G"));
    return QIcon(pm);
}

// The apple mark for the Apple button: a body of two lobes with a bite, and a leaf.
QIcon appleIcon(const QColor &color) {
    QPixmap pm(36, 36);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addEllipse(QRectF(2.5, 5.5, 8, 11));
    body.addEllipse(QRectF(7.5, 5.5, 8, 11));
    // The two lobes overlap between x = 7.5 and 10.5. The default odd-even rule would leave that
    // strip empty; winding fill keeps it solid, and simplified() then merges the lobes into one
    // outline before the cuts are made.
    body.setFillRule(Qt::WindingFill);
    QPainterPath bite;
    // This circle runs from x = 12.6 to 17.6 while the body ends at 15.5, so it cuts into the
    // right edge. The notch below it dents the top, where the lobes meet.
    bite.addEllipse(QRectF(12.6, 7.5, 5, 5));
    QPainterPath notch;
    notch.addEllipse(QRectF(7.2, 3.6, 3.6, 3.2));
    QPainterPath apple = body.simplified().subtracted(bite).subtracted(notch);
    p.fillPath(apple, color);
    QPainterPath leaf;
    leaf.moveTo(9.2, 4.6);
    leaf.cubicTo(9.0, 2.4, 10.6, 0.9, 12.4, 0.8);
    leaf.cubicTo(12.6, 2.9, 11.0, 4.5, 9.2, 4.6);
    p.fillPath(leaf, color);
    return QIcon(pm);
}

// The colour is not set here: retranslate() finds both lines by their shared object name and
// styles them, so that name must stay the same in both places.
QFrame *hairline(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setObjectName(QStringLiteral("loginDividerLine"));
    return line;
}

// The sign-in failures the screen words itself, in both of its languages; the service's own
// texts are English whatever the user reads. A failure is held by its key and worded when shown,
// so switching the language rewords it.
struct KnownFailure {
    // Compared with the code of an authentication error, or with a key textOf() chooses itself. It
    // must be plain ASCII, as it is read as Latin-1, while the two wordings are read as UTF-8.
    const char *key;
    const char *hu;
    const char *en;
};
constexpr KnownFailure kKnownFailures[] = {
    {"invalid_credentials", "hibás e-mail-cím vagy jelszó", "wrong e-mail address or password"},
    {"email_not_confirmed", "az e-mail-cím még nincs megerősítve",
     "the e-mail address is not confirmed yet"},
    {"user_banned", "a fiók le van tiltva", "the account is blocked"},
    {"over_request_rate_limit", "túl sok próbálkozás, próbáld újra később",
     "too many attempts, try again later"},
    {"network", "nincs kapcsolat a szerverrel", "no connection to the server"},
};
// Marks a stored error as a key rather than a text to show. The leading control character keeps it
// apart from ordinary messages, which share the same string.
constexpr char kKnownPrefix[] = "\x01known:";

// Gives the marked key for a failure in the table, else the failure's own text. `error` must not
// be null, because it is rethrown to find its type; both callers test it first.
QString textOf(const std::exception_ptr &error) {
    // The raw text goes to the log; the screen shows its own words for the failures it knows.
    qInfo().noquote() << "sign-in failed:" << failureText(error);
    QString key;
    try {
        std::rethrow_exception(error);
    } catch (const backend::AuthError &e) {
        key = e.code();
        // Status 429 wins over whatever code came with it, so each such reply gets the "too many
        // attempts" wording.
        if (e.status() == 429) key = QStringLiteral("over_request_rate_limit");
    } catch (const backend::NetworkError &) {
        key = QStringLiteral("network");
    } catch (...) {
    }
    // For an exception of another type the key is still empty and matches no entry, so the raw
    // text is returned.
    for (const KnownFailure &known : kKnownFailures)
        if (key == QLatin1String(known.key)) return QLatin1String(kKnownPrefix) + key;
    return failureText(error);
}

}  // namespace

// A click only hands the chosen locale to the callback. The highlight does not move until the
// widget's own locale changes and changeEvent() calls refresh(), so the pill shows the language in
// effect rather than the last one clicked.
LoginLangToggle::LoginLangToggle(LocaleCallback onLocale, QWidget *parent)
    : QWidget(parent), onLocale_(std::move(onLocale)) {
    setObjectName(QStringLiteral("loginLangToggle"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute, and
    // the pill's shape comes from its sheet.
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(2);
    auto make = [this, layout](const QString &label, const QString &code) {
        auto *b = new QToolButton(this);
        b->setObjectName(QStringLiteral("lang") + label);
        b->setText(label);
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoRaise(true);
        connect(b, &QToolButton::clicked, this, [this, code] {
            if (onLocale_) onLocale_(QLocale(code));
        });
        layout->addWidget(b);
        return b;
    };
    en_ = make(QStringLiteral("EN"), QStringLiteral("en"));
    hu_ = make(QStringLiteral("HU"), QStringLiteral("hu"));
    refresh();
}

void LoginLangToggle::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::PaletteChange) refresh();
}

// Each language other than Hungarian marks EN as the chosen one, in line with the English fallback
// of the texts. The pill's sheet selects by object name so that its border and background do not
// pass on to the two buttons.
void LoginLangToggle::refresh() {
    const KvoTokens &t = Kvo::t(this);
    const bool hu = locale().language() == QLocale::Hungarian;
    const QString pill =
        QStringLiteral(
            "#loginLangToggle { background: %1; border: 1px solid %2; "
            "border-radius: 15px; }")
            .arg(QColor::fromRgba(t.surface2).name(), QColor::fromRgba(t.border).name());
    const QString on =
        QStringLiteral(
            "QToolButton { background: %1; color: #ffffff; border: none; border-radius: 12px; "
            "padding: 4px 12px; font-weight: 600; }")
            .arg(QColor::fromRgba(Kvo::isDarkAt(this) ? t.selected : 0xFF1A1C20).name());
    const QString off =
        QStringLiteral(
            "QToolButton { background: transparent; color: %1; border: none; border-radius: 12px; "
            "padding: 4px 12px; font-weight: 600; }")
            .arg(QColor::fromRgba(t.text2).name());
    // Style sheets are set only when they change: setting one sends a palette change, which
    // lands here again.
    auto apply = [](QWidget *w, const QString &sheet) {
        // The comparison ends the loop: the second pass builds the same strings, finds nothing to
        // change and sends no further event.
        if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
    };
    apply(this, pill);
    apply(en_, hu ? off : on);
    apply(hu_, hu ? on : off);
    en_->setProperty("selected", !hu);
    hu_->setProperty("selected", hu);
}

// Creates the widgets without most of their wording and colours, which the closing call of
// retranslate() fills in. That call touches nearly every member, so a new widget it uses has to be
// created before it.
LoginScreen::LoginScreen(backend::BackendClient &client, LocaleCallback onLocale, QWidget *parent)
    : QWidget(parent), client_(&client) {
    setObjectName(QStringLiteral("loginScreen"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the page grow to the size of the view, so the stretches above and below the card can
    // centre it. When the window is shorter than the card, the page keeps its minimum height and
    // scrolls.
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);

    auto *page = new QWidget(scroll);
    auto *pageLayout = new QVBoxLayout(page);
    // The larger top margin leaves space for the language pill, which floats outside the layout.
    pageLayout->setContentsMargins(16, 56, 16, 24);
    pageLayout->addStretch();
    auto *card = new QFrame(page);
    card->setObjectName(QStringLiteral("loginCard"));
    card->setProperty(kvoRoleProperty, "card");
    card->setFixedWidth(380);
    pageLayout->addWidget(card, 0, Qt::AlignHCenter);
    pageLayout->addStretch();
    scroll->setWidget(page);

    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(28, 28, 28, 24);
    v->setSpacing(0);

    auto *wordmark = new QLabel(QStringLiteral("Kestrova"), card);
    wordmark->setObjectName(QStringLiteral("loginWordmark"));
    wordmark->setFont(KvoFonts::font(KvoFonts::condensed(), 26, 700, 1));
    v->addWidget(wordmark);
    v->addSpacing(6);

    subtitle_ = new QLabel(card);
    subtitle_->setObjectName(QStringLiteral("loginSubtitle"));
    subtitle_->setWordWrap(true);
    v->addWidget(subtitle_);
    v->addSpacing(20);

    emailLabel_ = new QLabel(card);
    v->addWidget(emailLabel_);
    v->addSpacing(4);
    email_ = new QLineEdit(card);
    email_->setObjectName(QStringLiteral("loginEmail"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    email_->setMinimumHeight(40);
    v->addWidget(email_);
    v->addSpacing(12);

    passwordLabel_ = new QLabel(card);
    v->addWidget(passwordLabel_);
    v->addSpacing(4);
    password_ = new QLineEdit(card);
    password_->setObjectName(QStringLiteral("loginPassword"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                   Qt::ImhNoPredictiveText);
    password_->setMinimumHeight(40);
    // 8226 is the code point U+2022, the bullet, used as the mask in place of the style's own
    // character.
    password_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    v->addWidget(password_);
    v->addSpacing(12);

    errorLabel_ = new QLabel(card);
    errorLabel_->setObjectName(QStringLiteral("loginError"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont errFont = errorLabel_->font();
    text_size::apply(errFont, 13);
    errorLabel_->setFont(errFont);
    QPalette errPal = errorLabel_->palette();
    errPal.setColor(QPalette::WindowText, QColor::fromRgba(Kvo::error));
    errorLabel_->setPalette(errPal);
    errorLabel_->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor::fromRgba(Kvo::error).name()));
    errorLabel_->hide();
    v->addWidget(errorLabel_);
    v->addSpacing(6);

    signIn_ = new QPushButton(card);
    signIn_->setObjectName(QStringLiteral("loginSignIn"));
    signIn_->setProperty(kvoButtonProperty, KvoButton::filled);
    signIn_->setMinimumHeight(46);
    signIn_->setCursor(Qt::PointingHandCursor);
    // The ring lies inside the button in a layout of its own. setBusy() empties the label while
    // the ring is visible, so the two do not overlap.
    auto *ringLayout = new QHBoxLayout(signIn_);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    ring_ = new BusyRing(signIn_);
    ring_->setObjectName(QStringLiteral("loginBusyRing"));
    ring_->hide();
    ringLayout->addWidget(ring_, 0, Qt::AlignCenter);
    v->addWidget(signIn_);
    v->addSpacing(16);

    auto *divider = new QHBoxLayout;
    divider->setSpacing(10);
    divider->addWidget(hairline(card), 1);
    or_ = new QLabel(card);
    or_->setObjectName(QStringLiteral("loginOr"));
    divider->addWidget(or_);
    divider->addWidget(hairline(card), 1);
    v->addLayout(divider);
    v->addSpacing(16);

    google_ = new QPushButton(card);
    google_->setObjectName(QStringLiteral("loginGoogle"));
    google_->setProperty(kvoButtonProperty, KvoButton::outlined);
    google_->setMinimumHeight(44);
    google_->setIconSize(QSize(18, 18));
    google_->setCursor(Qt::PointingHandCursor);
    v->addWidget(google_);
    v->addSpacing(10);

    apple_ = new QPushButton(card);
    apple_->setObjectName(QStringLiteral("loginApple"));
    apple_->setProperty(kvoButtonProperty, KvoButton::outlined);
    apple_->setMinimumHeight(44);
    apple_->setIconSize(QSize(18, 18));
    apple_->setCursor(Qt::PointingHandCursor);
    v->addWidget(apple_);
    v->addSpacing(18);

    register_ = new QLabel(card);
    register_->setObjectName(QStringLiteral("loginRegister"));
    register_->setAlignment(Qt::AlignCenter);
    register_->setWordWrap(true);
    QFont small = register_->font();
    text_size::apply(small, 12);
    register_->setFont(small);
    v->addWidget(register_);

    // The language pill floats over the page's top right corner, 16 px from the edges.
    toggle_ = new LoginLangToggle(std::move(onLocale), this);
    // The scroll area fills the whole screen and is a sibling of the pill, which has to be on top
    // to be seen and clicked.
    toggle_->raise();

    connect(signIn_, &QPushButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("sign-in"), [this] { return signIn(); }); });
    // The text fields stay enabled during an attempt, so Enter has to check busy_ itself;
    // otherwise a second sign-in could start beside the first. The buttons need no such test
    // because setBusy() disables them.
    connect(email_, &QLineEdit::returnPressed, this, [this] {
        if (!busy_) launchBound(this, QStringLiteral("sign-in"), [this] { return signIn(); });
    });
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (!busy_) launchBound(this, QStringLiteral("sign-in"), [this] { return signIn(); });
    });
    connect(google_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("sign-in"),
                    [this] { return oauth(QStringLiteral("google")); });
    });
    connect(apple_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("sign-in"),
                    [this] { return oauth(QStringLiteral("apple")); });
    });
    // A failure reported from outside is shown only when no attempt is running; during one it is
    // dropped, and the attempt sets the error line from its own result.
    connect(&LoginCallbacks::instance(), &LoginCallbacks::failed, this,
            [this](const QString &message) {
                if (!busy_) setError(message);
            });

    retranslate();
}

// The pill belongs to no layout, so its place is worked out here. adjustSize() comes first because
// the position depends on the width: in a window 800 wide, a pill of 110 goes to x = 800 - 110 -
// 16 = 674.
void LoginScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    toggle_->adjustSize();
    toggle_->move(width() - toggle_->width() - 16, 16);
}

void LoginScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    toggle_->adjustSize();
    toggle_->move(width() - toggle_->width() - 16, 16);
    // A show event comes again each time the screen reappears; the flag limits the focus change to
    // the first, so later ones leave the user's field alone.
    if (!focusedOnce_) {
        focusedOnce_ = true;
        email_->setFocus(Qt::OtherFocusReason);
    }
}

void LoginScreen::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::ParentChange) {
        retranslate();
    }
}

QString LoginScreen::errorLine() const {
    // isHidden() is about the label's own state. isVisible() would also be false whenever the
    // screen around it is not shown, and a set error would then read as empty.
    return errorLabel_->isHidden() ? QString() : errorLabel_->text();
}

// Safe to repeat at any time: it derives everything from the present localisation, the theme
// tokens, busy_ and error_.
void LoginScreen::retranslate() {
    // Setting style sheets below can send change events that lead back here; the flag turns such a
    // nested call into a no-op.
    if (retranslating_) return;
    retranslating_ = true;
    const KvoTokens &t = Kvo::t(this);
    subtitle_->setText(huOrEn(this, QStringLiteral("Lépj be a Kestrova webes fiókoddal."),
                              QStringLiteral("Sign in with your Kestrova web account.")));
    subtitle_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(t.muted).name()));
    emailLabel_->setText(QStringLiteral("Email"));
    passwordLabel_->setText(huOrEn(this, QStringLiteral("Jelszó"), QStringLiteral("Password")));
    for (QLabel *l : {emailLabel_, passwordLabel_}) {
        l->setStyleSheet(
            QStringLiteral("color: %1; %2").arg(QColor::fromRgba(t.muted).name(), text_size::css(12)));
    }
    email_->setAccessibleName(QStringLiteral("Email"));
    password_->setAccessibleName(passwordLabel_->text());
    // During an attempt the label has to stay empty, or a language switch would put text under the
    // ring.
    signIn_->setText(busy_ ? QString()
                           : huOrEn(this, QStringLiteral("Belépés"), QStringLiteral("Sign in")));
    or_->setText(huOrEn(this, QStringLiteral("vagy"), QStringLiteral("or")));
    or_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(t.muted).name()));
    google_->setText(
        huOrEn(this, QStringLiteral("Belépés Google-lel"), QStringLiteral("Continue with Google")));
    apple_->setText(
        huOrEn(this, QStringLiteral("Belépés Apple-lel"), QStringLiteral("Continue with Apple")));
    google_->setIcon(googleIcon(QColor::fromRgba(t.text)));
    apple_->setIcon(appleIcon(QColor::fromRgba(t.text)));
    register_->setText(huOrEn(
        this, QStringLiteral("Regisztrálni a weboldalon lehet — az appban nem lehet regisztrálni."),
        QStringLiteral("Registration is on the website — you can't sign up in the app.")));
    register_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(t.muted).name()));
    for (QFrame *line : findChildren<QFrame *>(QStringLiteral("loginDividerLine"))) {
        line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                                .arg(QColor::fromRgba(t.hairline).name()));
    }
    // Passes a copy of the stored error back in, which words a known failure in the language now
    // in effect and keeps an empty one hidden.
    setError(error_);
    retranslating_ = false;
}

// The single place where busy_ changes, so the flag, the disabled buttons, the ring and the label
// stay in step. The e-mail and password fields are not disabled.
void LoginScreen::setBusy(bool busy) {
    busy_ = busy;
    signIn_->setEnabled(!busy);
    google_->setEnabled(!busy);
    apple_->setEnabled(!busy);
    ring_->setVisible(busy);
    signIn_->setText(busy ? QString()
                          : huOrEn(this, QStringLiteral("Belépés"), QStringLiteral("Sign in")));
}

// Takes a marked key, a text to show as it is, or nothing, which clears and hides the line. The
// value is stored unworded so that retranslate() can apply it again.
void LoginScreen::setError(std::optional<QString> error) {
    error_ = std::move(error);
    if (!error_) {
        errorLabel_->clear();
        errorLabel_->hide();
        return;
    }
    QString text = *error_;
    if (text.startsWith(QLatin1String(kKnownPrefix))) {
        // The marker is 7 characters long, so the key starts at index 7. With the key "network"
        // the English line becomes "Sign in failed: no connection to the server".
        const QString key = text.mid(int(qstrlen(kKnownPrefix)));
        for (const KnownFailure &known : kKnownFailures)
            if (key == QLatin1String(known.key))
                text = huOrEn(this, QString::fromUtf8(known.hu), QString::fromUtf8(known.en));
    }
    errorLabel_->setText(
        huOrEn(this, QStringLiteral("Belépés sikertelen: "), QStringLiteral("Sign in failed: ")) +
        text);
    errorLabel_->show();
}

QCoro::Task<> LoginScreen::signIn() {
    // The screen can be destroyed while the coroutine waits. The guarded pointer becomes null
    // then, and it has to be tested after the co_await before any member is touched.
    QPointer<LoginScreen> self(this);
    if (!client_) co_return;
    setBusy(true);
    setError(std::nullopt);
    // Spaces around the address are dropped, but the password is sent exactly as typed, since a
    // space may belong to it.
    const QString email = email_->text().trimmed();
    const QString password = password_->text();
    std::exception_ptr failure;
    try {
        co_await client_->auth().signInWithPassword(email, password);
    } catch (...) {
        // Kept for later instead of being handled in the catch block, so that the test of `self`
        // comes before any use of the screen on both paths.
        failure = std::current_exception();
    }
    // After a success the busy state is left on, which keeps the buttons disabled until the screen
    // goes away.
    if (!self || !failure) co_return;  // success: the gate replaces the screen
    setBusy(false);
    setError(textOf(failure));
}

// `provider` is taken by value so that the coroutine owns it across the wait; a reference could
// outlive the caller's string.
QCoro::Task<> LoginScreen::oauth(QString provider) {
    QPointer<LoginScreen> self(this);
    if (!client_) co_return;
    setBusy(true);
    setError(std::nullopt);
    std::exception_ptr failure;
    try {
        co_await client_->auth().signInWithOAuth(provider, QString::fromLatin1(kRedirect));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) setError(textOf(failure));
    // Unlike signIn(), this ends the busy state after a success too. The buttons can then be used
    // again, and a failure arriving later through LoginCallbacks is shown instead of being
    // dropped.
    setBusy(false);
}
