/*
 * Builds the signed-in user's profile page and runs the server reads and writes behind it as
 * coroutines. The constructor lays out a loader page and a scrolling page of blocks, then starts
 * load(), which fills the members and has the refresh functions redraw the lists from them. The
 * inputs save themselves through ment(); templates, invitations, the settings snapshot and the
 * project archive have actions of their own. Coroutines that await a service member work on a copy
 * of it and test a QPointer to the screen before they touch members again, because the screen may
 * go during a wait. loadGen_, saving_, tplBusy_ and archiveBusy_ keep overlapping runs apart.
 */
#include "screens/profile/profile_screen.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "core/decimal_input.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/auth_recovery.h"
#include "platform/backend/backend_client.h"
#include "screens/frame/hiba_jelentes_dialog.h"
#include "screens/settings/access_dialog.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/session/membership_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "services/session/project_service.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"
#include "widgets/elided_line.h"
#include "widgets/retire_widget.h"
#include "widgets/snack_bar.h"

namespace {

// Writes a colour for a Qt style sheet, with alpha on Qt's 0 to 255 scale and not the 0 to 1 of
// web CSS: opaque red becomes "rgba(255,0,0,255)".
QString colourCss(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QColor errorInk() {
    return QColor::fromRgba(Kvo::error);
}

backend::BackendClient *appClient() {
    return backend::BackendClient::hasInstance() ? &backend::BackendClient::instance() : nullptr;
}

// A window-modal question with a cancel and an action button; true when the action was chosen.
QCoro::Task<bool> ask(QWidget *parent, QString title, QString text, QString action, bool danger,
                      QString objectName) {
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    // The dialog deletes itself on closing, so after the wait at the end neither `dialog` nor its
    // labels and buttons may be used.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    auto *label = new QLabel(text, dialog);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("askText"));
    layout->addWidget(label);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(kestrova::tr(QStringLiteral("Mégse")), QDialogButtonBox::RejectRole);
    QPushButton *ok = buttons->addButton(action, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("askAction"));
    if (danger) kvoDangerButton(ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The height comes from the size hint, so this has to follow the adding of the label and the
    // buttons.
    dialog->resize(420, dialog->sizeHint().height());
    // open() returns at once and blocks just the parent window; the coroutine then sleeps in
    // DialogFinished while the normal event loop goes on, so the screen can be destroyed in the
    // meantime. Callers therefore check their own QPointer after awaiting this.
    dialog->open();
    // Escape and the window's close button end a QDialog as rejected, so they count as a cancel
    // and give false.
    co_return co_await DialogFinished(dialog) == QDialog::Accepted;
}

QLabel *hint(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1; %2").arg(colourCss(KvoInk::muted()), text_size::css(12.5)));
    return l;
}

QToolButton *iconButton(KvoGlyph glyph, const QString &tip, QWidget *parent, const QString &name) {
    auto *b = new QToolButton(parent);
    b->setIcon(KvoIcons::icon(glyph, KvoInk::text2(), 18));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

// The profile columns that have an input, which are also the keys of fields_. columnsToSave()
// walks this list and uses each looked-up input without a null check, so a column added here also
// needs a mezo() call in build(), and an entry in fillFields() if the stored value is to be shown.
const QStringList &ProfileScreen::mezoOszlopok() {
    static const QStringList columns{
        QStringLiteral("teljes_nev"),       QStringLiteral("telefon"),
        QStringLiteral("titulus"),          QStringLiteral("cegnev"),
        QStringLiteral("default_position"), QStringLiteral("default_daily_rate"),
        QStringLiteral("cim"),              QStringLiteral("adoszam"),
        QStringLiteral("bankszamla")};
    return columns;
}

// Passes no reporter, so reporter() falls back to the shared instance.
ProfileScreen::ProfileScreen(QWidget *parent) : ProfileScreen(appClient(), nullptr, parent) {}

ProfileScreen::ProfileScreen(backend::BackendClient &client, ErrorReporter *reporter, QWidget *parent)
    : ProfileScreen(&client, reporter, parent) {}

// The other two constructors end here. A null `reporter` is allowed and is resolved on each use by
// reporter().
ProfileScreen::ProfileScreen(backend::BackendClient *client, ErrorReporter *reporter, QWidget *parent)
    : QWidget(parent),
      client_(client),
      reporter_(reporter),
      profile_(*client),
      library_(*client),
      invites_(*client) {
    setObjectName(QStringLiteral("profileScreen"));
    // The widgets must exist before load() starts: a QCoro task runs at once up to its first real
    // wait, and without a signed-in user load() reaches showState() without waiting at all.
    build();
    runReported(load(), QStringLiteral("profile load"), &this->reporter());
}

ProfileScreen::~ProfileScreen() = default;

// Error reports of this screen go to the reporter that was passed in, or else to the shared one.
ErrorReporter &ProfileScreen::reporter() const {
    return reporter_ ? *reporter_ : ErrorReporter::instance();
}

// Shown on the top-level window rather than on this widget, so the bar belongs to the whole
// window.
void ProfileScreen::snack(const QString &text, int ms) {
    showSnackBar(window(), text, ms);
}

QString ProfileScreen::email() const {
    return profile_.email();
}

// ---- The frame

QVBoxLayout *ProfileScreen::blokk(QVBoxLayout *column, KvoGlyph icon, const QString &heading,
                                  const QString &objectName) {
    // `column` must already be installed on a widget, since the new frame takes its parent from
    // there. The returned layout sits directly on the frame, so its parentWidget() is the frame;
    // teamBlock_ and the refresh functions depend on that.
    auto *frame = new QFrame(column->parentWidget());
    frame->setObjectName(objectName);
    // The selector names this one frame, for example "QFrame#teamBlock". A bare QFrame rule would
    // also reach the labels inside, because QLabel is a QFrame, and would draw a border round each
    // of them.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: palette(base); border: 1px solid %2; "
                                        "border-radius: 12px; }")
                             .arg(objectName, colourCss(KvoInk::line())));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(8);
    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    auto *glyph = new QLabel(frame);
    glyph->setPixmap(KvoIcons::pixmap(icon, KvoInk::text2(), 16));
    head->addWidget(glyph);
    // Callers pass the heading untranslated, because the translation happens here; translating it
    // at the call as well would look up an already translated text.
    auto *title = new QLabel(kestrova::tr(heading), frame);
    title->setObjectName(QStringLiteral("blockHeading"));
    QFont f = title->font();
    f.setBold(true);
    // 108 percent widens the gaps between the letters by 8 percent of the normal advance.
    f.setLetterSpacing(QFont::PercentageSpacing, 108);
    title->setFont(f);
    title->setStyleSheet(QStringLiteral("color: %1; border: none; %2").arg(colourCss(KvoInk::text2()), text_size::css(12)));
    head->addWidget(title, 1);
    layout->addLayout(head);
    column->addWidget(frame);
    return layout;
}

// Makes a caption with an input below it and files the input in fields_ under `column`, where
// loading, saving and the header find it. As with blokk(), the label comes in untranslated.
QWidget *ProfileScreen::mezo(const QString &column, const QString &label, KvoGlyph icon, bool number) {
    auto *box = new QWidget(this);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto *caption = new QLabel(kestrova::tr(label), box);
    caption->setStyleSheet(QStringLiteral("color: %1; border: none; %2").arg(colourCss(KvoInk::muted()), text_size::css(11.5)));
    layout->addWidget(caption);
    auto *edit = new QLineEdit(box);
    // The name is built from the column, so the phone input is "field_telefon".
    edit->setObjectName(QStringLiteral("field_") + column);
    edit->addAction(KvoIcons::icon(icon, KvoInk::muted(), 16), QLineEdit::LeadingPosition);
    edit->setMinimumWidth(120);
    // The hint merely suggests a keyboard layout to input methods and refuses no characters;
    // whether the text is a number is decided in napidij() when saving.
    if (number) edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Left after a change (or Enter): save.
    connect(edit, &QLineEdit::editingFinished, this,
            [this] { runReported(ment(), QStringLiteral("profile save"), &reporter()); });
    // Saving reads the inputs by this key, so one column can have one input only: a second insert
    // under the same key would replace the first.
    fields_.insert(column, edit);
    layout->addWidget(edit);
    return box;
}

void ProfileScreen::build() {
    // The order in which pages are added is their index: the loader is 0 and the scrolling page 1,
    // and showState() switches by these numbers.
    pages_ = new QStackedLayout(this);
    auto *loaderPage = new QWidget(this);
    auto *loaderLayout = new QVBoxLayout(loaderPage);
    loaderLayout->addStretch();
    loaderLayout->addWidget(new KvoLoader(loaderPage), 0, Qt::AlignCenter);
    loaderLayout->addStretch();
    pages_->addWidget(loaderPage);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("profileScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *outer = new QWidget(scroll);
    auto *outerLayout = new QHBoxLayout(outer);
    outerLayout->setContentsMargins(16, 16, 16, 24);
    auto *page = new QWidget(outer);
    // The content stops growing at 760 pixels, while the scroll area around it follows the window.
    page->setMaximumWidth(760);
    outerLayout->addWidget(page);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    scroll->setWidget(outer);
    pages_->addWidget(scroll);

    // Header: badge, name, address.
    auto *header = new QHBoxLayout;
    header->setSpacing(14);
    badge_ = new QLabel(page);
    badge_->setObjectName(QStringLiteral("profileBadge"));
    // A 56 pixel square with the 28 pixel corner radius set below comes out as a full circle; the
    // two numbers have to change together.
    badge_->setFixedSize(56, 56);
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setStyleSheet(QStringLiteral("background: %1; color: #063636; border-radius: 28px; "
                                         "font-weight: 700; %2")
                              .arg(colourCss(QColor::fromRgba(Kvo::accent)), text_size::css(24)));
    header->addWidget(badge_);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    name_ = new QLabel(page);
    name_->setObjectName(QStringLiteral("profileName"));
    name_->setWordWrap(true);
    name_->setStyleSheet(QStringLiteral("font-weight: 700; %1").arg(text_size::css(22)));
    mail_ = new QLabel(page);
    mail_->setObjectName(QStringLiteral("profileMail"));
    mail_->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(KvoInk::muted())));
    mail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(name_);
    names->addWidget(mail_);
    header->addLayout(names, 1);
    column->addLayout(header);

    errorRow_ = new QWidget(page);
    auto *errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorText_ = new QLabel(errorRow_);
    errorText_->setObjectName(QStringLiteral("profileError"));
    errorText_->setWordWrap(true);
    errorText_->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(errorInk())));
    errorLayout->addWidget(errorText_, 1);
    auto *retry = new QPushButton(kestrova::tr(QStringLiteral("Újra")), errorRow_);
    // showState() finds the button by this name and uses the result unchecked, so the two strings
    // must stay equal.
    retry->setObjectName(QStringLiteral("profileRetry"));
    connect(retry, &QPushButton::clicked, this,
            [this] { runReported(load(), QStringLiteral("profile load"), &reporter()); });
    errorLayout->addWidget(retry, 0, Qt::AlignTop);
    // Hidden until showState() finds a text in error_.
    errorRow_->hide();
    column->addWidget(errorRow_);

    // Puts two fields side by side with equal stretch, so they share the width half and half. The
    // layout is still without a parent when returned; the addLayout() call of the block takes it
    // over.
    const auto pair = [this](QWidget *a, QWidget *b) {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(a, 1);
        row->addWidget(b, 1);
        return row;
    };

    QVBoxLayout *personal = blokk(column, KvoGlyph::person, QStringLiteral("SZEMÉLYES ADATOK"),
                                  QStringLiteral("personalBlock"));
    personal->addWidget(mezo(QStringLiteral("teljes_nev"), QStringLiteral("Teljes név"), KvoGlyph::person));
    personal->addLayout(pair(mezo(QStringLiteral("telefon"), QStringLiteral("Telefon"), KvoGlyph::phone),
                             mezo(QStringLiteral("titulus"), QStringLiteral("Beosztás"), KvoGlyph::badge)));
    personal->addWidget(mezo(QStringLiteral("cegnev"), QStringLiteral("Cégnév"), KvoGlyph::film));

    QVBoxLayout *work = blokk(column, KvoGlyph::clock, QStringLiteral("MUNKA-ALAPÉRTÉKEK"),
                              QStringLiteral("workBlock"));
    work->addWidget(hint(kestrova::tr(QStringLiteral("Ezekkel tölt elő a stáb-terv és a timesheet, amikor "
                                           "felvesznek egy projektre.")),
                         this));
    work->addLayout(pair(mezo(QStringLiteral("default_position"), QStringLiteral("Alap pozíció"), KvoGlyph::label),
                         mezo(QStringLiteral("default_daily_rate"), QStringLiteral("Alap napidíj (HUF)"),
                              KvoGlyph::payments, true)));

    QVBoxLayout *billing = blokk(column, KvoGlyph::receipt, QStringLiteral("SZÁMLÁZÁSI ADATOK"),
                                 QStringLiteral("billingBlock"));
    billing->addWidget(hint(kestrova::tr(QStringLiteral("A szerződésekhez/számlákhoz — a sablonjaid kitöltéséhez "
                                              "is innen jönnek majd az adataid.")),
                            this));
    billing->addWidget(mezo(QStringLiteral("cim"), QStringLiteral("Cím"), KvoGlyph::place));
    billing->addLayout(pair(mezo(QStringLiteral("adoszam"), QStringLiteral("Adószám"), KvoGlyph::receipt),
                            mezo(QStringLiteral("bankszamla"), QStringLiteral("Bankszámlaszám"), KvoGlyph::wallet)));

    // The hint added here is permanent. refreshTemplates() replaces just the list widget below it,
    // which is why the block's layout is kept in a member.
    templatesBody_ = blokk(column, KvoGlyph::folder, QStringLiteral("SABLONJAIM"),
                           QStringLiteral("templatesBlock"));
    templatesBody_->addWidget(hint(kestrova::tr(QStringLiteral(
        "A fiókodhoz tartozó fájlok (pl. szerződés-sablonok) — MINDEN projektedből eléred, és egy "
        "kattintással bemásolhatod az aktuális projekt Docs/Templates mappájába.")), this));

    teamBody_ = blokk(column, KvoGlyph::person, QStringLiteral("CSAPAT-KEZELÉS"), QStringLiteral("teamBlock"));
    // The frame is kept as well as its layout, so that refreshTeamBlock() can hide the block
    // together with its heading.
    teamBlock_ = teamBody_->parentWidget();

    defaultsBody_ = blokk(column, KvoGlyph::gear, QStringLiteral("ALAPÉRTELMEZÉSEIM"),
                          QStringLiteral("defaultsBlock"));
    defaultsBody_->addWidget(hint(kestrova::tr(QStringLiteral(
        "A beállításaid (téma, méretek, kapcsolók) a profilodba menthetők, és bármelyik gépen/projektben "
        "visszatölthetők. A sablonjaid egy mozdulattal az aktuális projektbe másolhatók.")), this));
    auto *snapshotButtons = new QHBoxLayout;
    auto *snapshotSave = new QPushButton(KvoIcons::icon(KvoGlyph::contentSave, KvoInk::text2(), 16),
                                         kestrova::tr(QStringLiteral("Beállításaim mentése a profilba")), this);
    snapshotSave->setObjectName(QStringLiteral("snapshotSave"));
    connect(snapshotSave, &QPushButton::clicked, this,
            [this] { runReported(beallitasMent(), QStringLiteral("settings snapshot"), &reporter()); });
    snapshotLoad_ = new QPushButton(KvoIcons::icon(KvoGlyph::cloudDownload, KvoInk::text2(), 16),
                                    kestrova::tr(QStringLiteral("Beállításaim betöltése")), this);
    snapshotLoad_->setObjectName(QStringLiteral("snapshotLoad"));
    // Stays off until there is a snapshot to load: load() enables it when the profile row carries
    // one, and beallitasMent() after a successful save.
    snapshotLoad_->setEnabled(false);
    // Called directly and not through runReported(), because loading the snapshot works from
    // memory and has nothing to await.
    connect(snapshotLoad_, &QPushButton::clicked, this, [this] { beallitasBetolt(); });
    snapshotButtons->addWidget(snapshotSave);
    snapshotButtons->addWidget(snapshotLoad_);
    snapshotButtons->addStretch(1);
    defaultsBody_->addLayout(snapshotButtons);
    archiveBody_ = blokk(column, KvoGlyph::archive, QStringLiteral("PROJEKT-ARCHIVÁLÁS"),
                         QStringLiteral("archiveBlock"));

    archiveBody_->addWidget(hint(kestrova::tr(QStringLiteral(
        "A teljes projekt egy ZIP-be menthető (adatok + Docs), és később új projektként visszatölthető — "
        "produkció végén ez a lezárás.")), this));
    auto *archiveRow = new QHBoxLayout;
    archiveButton_ = new QPushButton(KvoIcons::icon(KvoGlyph::zipBox, KvoInk::text2(), 16),
                                     kestrova::tr(QStringLiteral("Projekt archiválása (ZIP)")), this);
    archiveButton_->setObjectName(QStringLiteral("archiveButton"));
    connect(archiveButton_, &QPushButton::clicked, this,
            [this] { runReported(archival(), QStringLiteral("project archive"), &reporter()); });
    archiveRow->addWidget(archiveButton_);
    restoreButton_ = new QPushButton(KvoIcons::icon(KvoGlyph::cloudDownload, KvoInk::text2(), 16),
                                     kestrova::tr(QStringLiteral("Régi projekt betöltése")), this);
    restoreButton_->setObjectName(QStringLiteral("restoreButton"));
    connect(restoreButton_, &QPushButton::clicked, this,
            [this] { runReported(visszatolt(), QStringLiteral("project restore"), &reporter()); });
    archiveRow->addWidget(restoreButton_);
    archiveSpinner_ = new KvoLoader(this, 18);
    archiveSpinner_->setObjectName(QStringLiteral("archiveSpinner"));
    archiveRow->addWidget(archiveSpinner_);
    archiveStatus_ = new QLabel(this);
    archiveStatus_->setObjectName(QStringLiteral("archiveProgress"));
    archiveStatus_->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(KvoInk::muted())));
    archiveRow->addWidget(archiveStatus_, 1);
    // The buttons keep their own width while no progress shows, as in the other blocks.
    archiveRow->addStretch(1);
    archiveBody_->addLayout(archiveRow);
    // The archive button depends on a current project, so it is set again whenever that changes.
    // With `this` as the context the connection ends together with the screen.
    connect(&currentProject(), &ObservableBase::changed, this, [this] { refreshArchive(); });
    // Brings the buttons, the spinner and the status label to their starting state at once instead
    // of at the first change of project.
    refreshArchive();

    teamsBody_ = blokk(column, KvoGlyph::person, QStringLiteral("CSAPATOK"), QStringLiteral("teamsBlock"));

    QVBoxLayout *account = blokk(column, KvoGlyph::lock, QStringLiteral("FIÓK"), QStringLiteral("accountBlock"));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto *password = new QPushButton(KvoIcons::icon(KvoGlyph::lock, KvoInk::text2(), 16),
                                     kestrova::tr(QStringLiteral("Jelszó módosítása")), this);
    password->setObjectName(QStringLiteral("passwordButton"));
    connect(password, &QPushButton::clicked, this,
            [this] { runReported(jelszoCsere(), QStringLiteral("password mail"), &reporter()); });
    auto *report = new QPushButton(KvoIcons::icon(KvoGlyph::send, KvoInk::text2(), 16),
                                   kestrova::tr(QStringLiteral("Hiba jelentése")), this);
    report->setObjectName(QStringLiteral("reportButton"));
    connect(report, &QPushButton::clicked, this, [this] {
        runReported(hibaJelentesDialog(this, reporter_), QStringLiteral("error report"), &reporter());
    });
    auto *signOut = new QPushButton(KvoIcons::icon(KvoGlyph::logout, errorInk(), 16),
                                    kestrova::tr(QStringLiteral("Kijelentkezés")), this);
    signOut->setObjectName(QStringLiteral("signOutButton"));
    signOut->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(errorInk())));
    connect(signOut, &QPushButton::clicked, this,
            [this] { runReported(kijelentkezes(), QStringLiteral("sign out"), &reporter()); });
    buttons->addWidget(password);
    buttons->addWidget(report);
    buttons->addWidget(signOut);
    buttons->addStretch(1);
    account->addLayout(buttons);
    column->addStretch(1);

    // The owner's block follows the current team.
    connect(&currentTeam(), &ObservableBase::changed, this, [this] {
        refreshTeamBlock();
        refreshTeams();
    });
    // First drawing of the lists, from members that no load has filled yet. This comes after the
    // blocks are built, since the functions add their content to the layouts made above.
    refreshTemplates();
    refreshTeamBlock();
    refreshTeams();
    showState();
}

// Brings the visible page, the error row and the header in line with loading_ and error_. It draws
// none of the lists; those have their own refresh functions, which load() calls first.
void ProfileScreen::showState() {
    pages_->setCurrentIndex(loading_ ? 0 : 1);
    // The error row stands above the blocks on the same page, so a failed load still shows the
    // fields and lists under the message.
    errorRow_->setVisible(error_.has_value());
    if (error_) errorText_->setText(*error_);
    // The retry is for a failed read; without a user there is nothing to read again.
    errorRow_->findChild<QPushButton *>(QStringLiteral("profileRetry"))
        ->setVisible(!profile_.userId().isEmpty());
    refreshHeader();
}

// Takes the name from the input and not from the stored row, so the header follows what was typed
// as soon as ment() runs. "  réka " shows as "réka" with the badge "R"; an empty name falls back
// to the mail address, and if that is empty too the badge is "?".
void ProfileScreen::refreshHeader() {
    const QString fullName = fields_.value(QStringLiteral("teljes_nev"))->text().trimmed();
    const QString address = email();
    const QString shown = fullName.isEmpty() ? address : fullName;
    badge_->setText(shown.isEmpty() ? QStringLiteral("?") : shown.left(1).toUpper());
    name_->setText(shown);
    mail_->setText(address);
}

// ---- Load and save

QCoro::Task<> ProfileScreen::load() {
    // Becomes null when the screen is destroyed, which can happen at each co_await below.
    QPointer<ProfileScreen> self(this);
    // Numbers the runs so that the newest wins. If a retry starts while run 1 is still waiting,
    // loadGen_ becomes 2; run 1 then finds 1 != 2 after its reads and leaves without changing the
    // screen or emitting loadFinished.
    const int gen = ++loadGen_;
    // Without a user nothing is read: the page opens with the message, and loadFinished is still
    // emitted so that a listener is not left waiting.
    if (profile_.userId().isEmpty()) {
        loading_ = false;
        error_ = kestrova::tr(QStringLiteral("Nincs bejelentkezett felhasználó."));
        showState();
        emit loadFinished();
        co_return;
    }
    // Copies: the reads do not touch the screen, which may go while they run.
    ProfileService profile = profile_;
    UserLibraryService library = library_;
    InviteService invites = invites_;
    std::optional<ProfileRow> row;
    std::optional<QString> failure;
    try {
        QCoro::Task<std::optional<ProfileRow>> reading = profile.fetch();
        row = co_await reading;
    } catch (...) {
        // Errors are turned into text here and shown after the last read, so the remaining reads
        // are not cut short by an exception.
        failure = reportText(std::current_exception());
    }
    QList<StorageItem> templates;
    // A failure to list the templates, or the invitations below, does not fail the load: the list
    // stays empty and no message is set. The profile row and the memberships are the two reads
    // that count as the load's success.
    try {
        QCoro::Task<QList<StorageItem>> listing = library.list();
        templates = co_await listing;
    } catch (...) {
    }
    QList<TeamInvite> pending;
    const std::optional<Team> team = currentTeam().value();
    // Pending invitations are asked for just when the user owns the current team, as the block
    // that shows them is visible to the owner alone. For others the list becomes empty.
    if (team && team->isOwner()) {
        try {
            QCoro::Task<QList<TeamInvite>> reading = invites.pending(team->id);
            pending = co_await reading;
        } catch (...) {
        }
    }
    QList<ProfileMembership> members;
    // Skipped once the profile row has failed, so the first error text is the one shown.
    if (!failure) {
        try {
            QCoro::Task<QList<ProfileMembership>> reading = profile.memberships();
            members = co_await reading;
        } catch (...) {
            failure = reportText(std::current_exception());
        }
    }
    // The one gate between the reads and the members: `self` must be tested first, since loadGen_
    // cannot be read once the screen is gone.
    if (!self || gen != loadGen_) co_return;
    // Templates and invitations are taken over even when the profile read failed, because they
    // were read on their own.
    templates_ = templates;
    invitations_ = pending;
    loading_ = false;
    if (failure) {
        // loadedOk_ is left alone here, so after one good load a failed reload does not block
        // saving; the memberships shown before stay too.
        error_ = failure;
    } else {
        error_.reset();
        // From here on ment() may write. Until then the inputs do not reflect the stored profile,
        // and saving them would replace it with blanks.
        loadedOk_ = true;
        // What is typed stays: the inputs are filled by the first load that succeeds only.
        if (!filled_) fillFields(row);
        // Set even when there was no row, so a later load does not overwrite what was typed into
        // the empty inputs.
        filled_ = true;
        szerep_ = row ? row->szerep : QString();
        // A row without saved settings leaves an earlier snapshot in place, for example one just
        // stored by beallitasMent().
        if (row && row->appSettings) snapshot_ = row->appSettings;
        snapshotLoad_->setEnabled(snapshot_.has_value());
        memberships_ = members;
    }
    // The refresh functions draw from the members, so they run after the assignments above.
    refreshTemplates();
    refreshTeamBlock();
    refreshTeams();
    showState();
    emit loadFinished();
}

// Fills the inputs from the profile row. Without a row a default-made one is used, so a new user
// starts with blank fields.
void ProfileScreen::fillFields(const std::optional<ProfileRow> &row) {
    const ProfileRow p = row.value_or(ProfileRow{});
    // The daily rate is shown as a whole number, rounded to the nearest: 45000.4 appears as
    // "45000". A missing rate gives an empty input and not "0", which keeps "not set" and "zero"
    // apart.
    const QHash<QString, QString> values{
        {QStringLiteral("teljes_nev"), p.teljesNev},
        {QStringLiteral("telefon"), p.telefon},
        {QStringLiteral("titulus"), p.titulus},
        {QStringLiteral("cegnev"), p.cegnev},
        {QStringLiteral("default_position"), p.defaultPosition},
        {QStringLiteral("default_daily_rate"),
         p.defaultDailyRate ? QString::number(std::llround(*p.defaultDailyRate)) : QString()},
        {QStringLiteral("cim"), p.cim},
        {QStringLiteral("adoszam"), p.adoszam},
        {QStringLiteral("bankszamla"), p.bankszamla},
    };
    for (auto it = values.begin(); it != values.end(); ++it) {
        QLineEdit *edit = fields_.value(it.key());
        // setText() does not emit editingFinished, so filling the inputs starts no save. The key
        // must have an input, as the pointer is used unchecked.
        edit->setText(it.value());
        edit->setModified(false);
    }
}

// Reads the daily rate. An empty result has two meanings that `ok` tells apart: a blank text gives
// no value with ok true, meaning the rate is to be cleared, while an unreadable text gives no
// value with ok false, meaning the stored rate is to be left alone. `ok` is written
// unconditionally and must not be null.
std::optional<double> ProfileScreen::napidij(const QString &text, bool *ok) {
    const QString t = text.trimmed();
    *ok = true;
    if (t.isEmpty()) return std::nullopt;
    const std::optional<double> v = parseDecimalInput(t);
    if (!v) *ok = false;
    return v;
}

// Collects the trimmed inputs for one write and, on the way, marks the rate input as valid or
// invalid. That side effect makes it more than a getter: it touches widgets and has to run while
// the screen exists.
QJsonObject ProfileScreen::columnsToSave() {
    QJsonObject c;
    for (const QString &column : mezoOszlopok()) {
        const QString text = fields_.value(column)->text().trimmed();
        // A blank position is stored as null, whereas the plain text columns in the last branch
        // are stored as an empty string.
        if (column == QLatin1String("default_position")) {
            c.insert(column, text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text));
        } else if (column == QLatin1String("default_daily_rate")) {
            bool ok = false;
            const std::optional<double> rate = napidij(text, &ok);
            QLineEdit *edit = fields_.value(column);
            // The mark is set on both outcomes, so a corrected number also removes the red border
            // and the tooltip of the earlier attempt.
            edit->setProperty("invalid", !ok);
            edit->setStyleSheet(ok ? QString()
                                   : QStringLiteral("QLineEdit { border: 1.5px solid %1; border-radius: 4px; }")
                                         .arg(colourCss(errorInk())));
            edit->setToolTip(ok ? QString() : kestrova::tr(QStringLiteral("Nem szám — nincs elmentve.")));
            // A text that does not read keeps the stored rate.
            if (ok) c.insert(column, rate ? QJsonValue(*rate) : QJsonValue(QJsonValue::Null));
        } else {
            c.insert(column, text);
        }
    }
    return c;
}

// Saves the inputs, one write at a time. A call during a running write just sets saveAgain_ and
// returns; the running call then goes round once more with fresh inputs. If three fields are left
// while a write is under way, one further write carries all three changes, and an older text
// cannot arrive after a newer one.
QCoro::Task<> ProfileScreen::ment() {
    // Nothing is written over a profile that could not be read.
    if (!loadedOk_ || profile_.userId().isEmpty()) co_return;
    if (saving_) {
        saveAgain_ = true;
        co_return;
    }
    QPointer<ProfileScreen> self(this);
    ProfileService profile = profile_;
    saving_ = true;
    do {
        // Cleared before the inputs are read: a change made during the write below sets it again
        // and brings another round. Cleared after the write, that change would be lost.
        saveAgain_ = false;
        // Read anew in each round, so the last write carries what the inputs hold then.
        const QJsonObject columns = columnsToSave();
        refreshHeader();
        std::optional<QString> failure;
        try {
            QCoro::Task<> writing = profile.save(columns);
            co_await writing;
        } catch (...) {
            // A failed write does not leave the loop, so a change that came in meanwhile still
            // gets its own attempt, and saving_ is reset at the end.
            failure = reportText(std::current_exception());
        }
        // saving_ is not reset on this path, because it went with the screen.
        if (!self) co_return;
        if (failure) snack(kestrova::tr(QStringLiteral("Mentés nem sikerült")) + QStringLiteral(": ") + *failure);
    } while (saveAgain_);
    saving_ = false;
}

// ---- Account

QCoro::Task<> ProfileScreen::jelszoCsere() {
    // Without an address there is nowhere to send the mail, so the question is not asked either.
    const QString address = email();
    if (address.isEmpty()) co_return;
    QPointer<ProfileScreen> self(this);
    QCoro::Task<bool> asking =
        ask(this, kestrova::tr(QStringLiteral("Jelszó módosítása")),
            kestrova::tr(QStringLiteral("Küldünk egy jelszó-visszaállító levelet ide:")) + QLatin1Char(' ') + address,
            kestrova::tr(QStringLiteral("Küldés")), false, QStringLiteral("passwordDialog"));
    const bool send = co_await asking;
    // `self` is tested before the answer is acted on, since jelszoLevel() runs on this object.
    if (!self || !send) co_return;
    co_await jelszoLevel();
}

// Sends the reset mail without asking; jelszoCsere() asks first and then comes here. The outcome,
// good or bad, ends in a snack bar, so no exception leaves this function for a failed send.
QCoro::Task<> ProfileScreen::jelszoLevel() {
    const QString address = email();
    if (address.isEmpty() || !client_) co_return;
    QPointer<ProfileScreen> self(this);
    std::optional<QString> failure;
    try {
        QCoro::Task<> sending = backend::resetPasswordForEmail(*client_, address);
        co_await sending;
    } catch (...) {
        failure = reportText(std::current_exception());
    }
    if (!self) co_return;
    snack(failure ? *failure : kestrova::tr(QStringLiteral("Elküldtük a levelet.")));
}

// Signs out. The service and the client pointer are locals of the coroutine and no member is used
// after the first wait, so the sign-out is carried through even if the screen closes on the way.
QCoro::Task<> ProfileScreen::kijelentkezes() {
    if (!client_) co_return;
    QPointer<backend::BackendClient> client = client_;
    MembershipService memberships(*client);
    QCoro::Task<> stopping = memberships.abbahagyFigyeles();
    // Awaited before signOut(), so it finishes while the session still exists. If it throws,
    // signOut() is not reached and the error goes to the caller's runReported().
    co_await stopping;
    // The client may have been destroyed during the wait, so it is tested again before its auth()
    // is used.
    if (!client) co_return;
    QCoro::Task<> signing = client->auth().signOut();
    co_await signing;
}

// ---- Team management

void ProfileScreen::refreshTeamBlock() {
    // Draws the owner's block from the current team and invitations_. It rebuilds the content from
    // nothing each time, so widgets inside teamContent_ must not be kept across calls.
    const std::optional<Team> team = currentTeam().value();
    const bool owner = team && team->isOwner();
    teamBlock_->setVisible(owner);
    delete teamContent_;
    // Cleared because a user who is not the owner leaves on the next line; the next call would
    // otherwise delete the same widget twice.
    teamContent_ = nullptr;
    if (!owner) return;
    teamContent_ = new QWidget(teamBlock_);
    teamContent_->setObjectName(QStringLiteral("teamContent"));
    auto *layout = new QVBoxLayout(teamContent_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *line = new QLabel(teamContent_);
    line->setWordWrap(true);
    // The line is rich text because of the bold tags, so the team name has to be escaped: "A & B"
    // goes in as "A &amp;amp; B" and a "<" in a name cannot start a tag.
    line->setText(QStringLiteral("<b>%1</b> — %2")
                      .arg(team->nev.toHtmlEscaped(), kestrova::tr(QStringLiteral("te vagy a csapat vezetője.")).toHtmlEscaped()));
    layout->addWidget(line);
    auto *buttons = new QHBoxLayout;
    auto *invite = new QPushButton(KvoIcons::icon(KvoGlyph::envelope, KvoInk::text2(), 16),
                                   kestrova::tr(QStringLiteral("Meghívás a csapatba")), teamContent_);
    invite->setObjectName(QStringLiteral("inviteButton"));
    connect(invite, &QPushButton::clicked, this,
            [this] { runReported(meghivas(), QStringLiteral("invite"), &reporter()); });
    auto *access = new QPushButton(KvoIcons::icon(KvoGlyph::lock, KvoInk::text2(), 16),
                                   kestrova::tr(QStringLiteral("Hozzáférések (fül-jogok)")), teamContent_);
    access->setObjectName(QStringLiteral("accessButton"));
    connect(access, &QPushButton::clicked, this,
            [this] { runReported(AccessDialog::openModal(this), QStringLiteral("access dialog"), &reporter()); });
    buttons->addWidget(invite);
    buttons->addWidget(access);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    if (!invitations_.isEmpty()) {
        auto *heading = new QLabel(kestrova::tr(QStringLiteral("FÜGGŐ MEGHÍVÓK")), teamContent_);
        heading->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; %2")
                                   .arg(colourCss(KvoInk::muted()), text_size::css(11)));
        layout->addWidget(heading);
        for (const TeamInvite &inv : invitations_) {
            auto *row = new QWidget(teamContent_);
            row->setObjectName(QStringLiteral("inviteRow"));
            // The rows and their buttons share object names, so the id on the row is what tells
            // one invitation from another.
            row->setProperty("inviteId", inv.id);
            auto *r = new QHBoxLayout(row);
            r->setContentsMargins(0, 0, 0, 0);
            r->setSpacing(8);
            auto *icon = new QLabel(row);
            icon->setPixmap(KvoIcons::pixmap(KvoGlyph::envelope, KvoInk::muted(), 16));
            r->addWidget(icon);
            auto *address = new ElidedLine(row, 60);
            address->setObjectName(QStringLiteral("inviteEmail"));
            address->setFull(inv.email);
            r->addWidget(address, 1);
            if (inv.expiresAt) {
                // The moment is converted to local time before the date is cut off, as late
                // evening in UTC may already be the next day here. The format is month, then day,
                // without padding: 5 March reads "3.5.".
                const QDate d = inv.expiresAt->toLocalTime().date();
                auto *expiry = new QLabel(kestrova::tr(QStringLiteral("lejár")) + QStringLiteral(": %1.%2.")
                                                                            .arg(d.month())
                                                                            .arg(d.day()),
                                          row);
                expiry->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(KvoInk::muted())));
                r->addWidget(expiry);
            }
            QToolButton *copy = iconButton(KvoGlyph::link, kestrova::tr(QStringLiteral("Link másolása")), row,
                                           QStringLiteral("inviteCopy"));
            // The handler keeps its own copy of the invitation, because invitations_ is replaced
            // by the next load and a reference into it would dangle.
            connect(copy, &QToolButton::clicked, this, [this, inv] { meghivoLinkMasol(inv); });
            QToolButton *revoke = iconButton(KvoGlyph::close, kestrova::tr(QStringLiteral("Visszavonás")), row,
                                             QStringLiteral("inviteRevoke"));
            connect(revoke, &QToolButton::clicked, this, [this, inv] {
                runReported(meghivoVisszavon(inv), QStringLiteral("revoke invitation"), &reporter());
            });
            r->addWidget(copy);
            r->addWidget(revoke);
            layout->addWidget(row);
        }
    }
    teamBody_->addWidget(teamContent_);
    // Shown now, not at the layout's next turn: what was drawn is there to use at once.
    teamContent_->show();
}

// Asks for the address in a window-modal dialog and hands it to meghivoLetrehoz(), which does the
// checking. Without a current team nothing opens.
QCoro::Task<> ProfileScreen::meghivas() {
    if (!currentTeam().value()) co_return;
    QPointer<ProfileScreen> self(this);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("inviteDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Meghívás a csapatba")));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("E-mail"), dialog));
    auto *input = new QLineEdit(dialog);
    input->setObjectName(QStringLiteral("inviteEmailInput"));
    input->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    layout->addWidget(input);
    layout->addWidget(hint(kestrova::tr(QStringLiteral("A meghívó-linket a mentés után kimásolhatod és elküldheted.")), dialog));
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(kestrova::tr(QStringLiteral("Mégse")), QDialogButtonBox::RejectRole);
    QPushButton *create = buttons->addButton(kestrova::tr(QStringLiteral("Meghívó létrehozása")), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("inviteCreate"));
    // Makes Enter in the address field create the invitation.
    create->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->resize(420, dialog->sizeHint().height());
    dialog->open();
    input->setFocus();
    // The address lives outside the dialog, since the dialog deletes itself on closing and takes
    // the input with it. The handler below copies the text while the input still exists, and the
    // shared pointer keeps it for the code after the wait.
    auto address = std::make_shared<QString>();
    connect(dialog, &QDialog::accepted, dialog, [input, address] { *address = input->text(); });
    const int code = co_await DialogFinished(dialog);
    // A cancel ends here; the address has not been filled in that case.
    if (!self || code != QDialog::Accepted) co_return;
    co_await meghivoLetrehoz(*address);
}

// Creates an invitation and puts its link on the clipboard; true means it was created. The address
// is trimmed and put in lower case first. The check is just for an "@"; an address without one, or
// no current team, returns false with no message and no request.
QCoro::Task<bool> ProfileScreen::meghivoLetrehoz(QString address) {
    const QString cleaned = address.trimmed().toLower();
    const std::optional<Team> team = currentTeam().value();
    if (cleaned.isEmpty() || !cleaned.contains(QLatin1Char('@')) || !team) co_return false;
    QPointer<ProfileScreen> self(this);
    InviteService invites = invites_;
    std::optional<QString> failure;
    QString link;
    try {
        QCoro::Task<QString> creating = invites.create(team->id, cleaned);
        link = co_await creating;
    } catch (...) {
        failure = reportText(std::current_exception());
    }
    // With the screen gone there is no message and the clipboard is left alone, but the result
    // still tells whether the invitation was made.
    if (!self) co_return !failure;
    if (failure) {
        snack(*failure);
        co_return false;
    }
    QGuiApplication::clipboard()->setText(link);
    snack(kestrova::tr(QStringLiteral("Meghívó kész — a link a vágólapon van")) + QStringLiteral(": ") + link, 6000);
    // Reloads so that the new invitation appears among the pending ones; the caller gets its true
    // after the list has been redrawn.
    co_await load();
    co_return true;
}

void ProfileScreen::meghivoLinkMasol(const TeamInvite &invite) {
    QGuiApplication::clipboard()->setText(InviteService::linkFor(invite));
    snack(kestrova::tr(QStringLiteral("Link a vágólapon.")));
}

// Takes the invitation by value so that the copy lives in the coroutine. The clicked button, whose
// handler holds the original, can be deleted by a redraw of the block during the wait.
QCoro::Task<> ProfileScreen::meghivoVisszavon(TeamInvite invite) {
    QPointer<ProfileScreen> self(this);
    InviteService invites = invites_;
    std::optional<QString> failure;
    try {
        QCoro::Task<> revoking = invites.revoke(invite.id);
        co_await revoking;
    } catch (...) {
        failure = reportText(std::current_exception());
    }
    if (!self) co_return;
    if (failure) {
        // The list stays as it is: the invitation is still open.
        snack(kestrova::tr(QStringLiteral("A meghívó visszavonása nem sikerült")) + QStringLiteral(": ") + *failure);
        co_return;
    }
    // The row disappears through the reload and is not removed from invitations_ by hand.
    co_await load();
}

// ---- Teams

void ProfileScreen::refreshTeams() {
    // Rebuilds the list of memberships. The content holds labels and no buttons, so no click
    // handler of its own can be running when it is deleted on the spot.
    delete teamsContent_;
    teamsContent_ = new QWidget(teamsBody_->parentWidget());
    teamsContent_->setObjectName(QStringLiteral("teamsContent"));
    auto *layout = new QVBoxLayout(teamsContent_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const std::optional<Team> current = currentTeam().value();
    if (memberships_.isEmpty()) {
        auto *none = new QLabel(kestrova::tr(QStringLiteral("Még nem vagy egyetlen csapat tagja sem.")), teamsContent_);
        none->setObjectName(QStringLiteral("noTeams"));
        none->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(KvoInk::muted())));
        layout->addWidget(none);
    }
    for (const ProfileMembership &m : memberships_) {
        auto *row = new QWidget(teamsContent_);
        row->setObjectName(QStringLiteral("teamRow"));
        auto *r = new QHBoxLayout(row);
        r->setContentsMargins(0, 0, 0, 0);
        r->setSpacing(8);
        // The membership is matched to the current team by name. Without a current team the test
        // ends at the first operand, and each row gets the faint dot.
        const bool isCurrent = current && m.teamName == current->nev;
        auto *dot = new QLabel(row);
        dot->setObjectName(QStringLiteral("teamDot"));
        dot->setProperty("current", isCurrent);
        dot->setFixedSize(8, 8);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                               .arg(isCurrent ? QStringLiteral("#2E7D4F") : colourCss(KvoInk::faint())));
        r->addWidget(dot);
        auto *name = new ElidedLine(row, 60);
        name->setObjectName(QStringLiteral("teamName"));
        // A team without a name shows a dash, so the row does not look empty.
        name->setFull(m.teamName.isEmpty() ? QStringLiteral("—") : m.teamName);
        r->addWidget(name, 1);
        auto *chip = new QLabel(m.szerep, row);
        chip->setObjectName(QStringLiteral("teamRole"));
        chip->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 1px 8px; %2")
                                .arg(colourCss(KvoInk::line()), text_size::css(11)));
        r->addWidget(chip);
        layout->addWidget(row);
    }
    // The account role comes from the profile row and not from a team, so it is shown even below
    // the "no teams" text.
    if (!szerep_.isEmpty()) {
        auto *role = new QLabel(kestrova::tr(QStringLiteral("Fiók-szerep")) + QStringLiteral(": ") + szerep_, teamsContent_);
        role->setObjectName(QStringLiteral("accountRole"));
        role->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(KvoInk::muted())));
        layout->addWidget(role);
    }
    teamsBody_->addWidget(teamsContent_);
    // A child added to a parent that is already visible stays hidden until it is shown, so this
    // makes the rows available at once.
    teamsContent_->show();
}

// ---- Templates

KvoGlyph ProfileScreen::fajlIkon(const QString &name) {
    // Picks the icon by the text after the last dot, ignoring case: "Minta.DOCX" gives "docx" and
    // the document icon, "a.tar.pdf" gives "pdf". A name without a dot has an empty extension and,
    // like an unlisted one, falls through to the plain outline.
    const QString lower = name.toLower();
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : lower.mid(dot + 1);
    static const QStringList docs{"doc", "docx", "odt", "pages"};
    static const QStringList tables{"xls", "xlsx", "csv", "numbers"};
    static const QStringList images{"png", "jpg", "jpeg", "heic", "webp"};
    if (docs.contains(ext)) return KvoGlyph::fileDocument;
    if (ext == QLatin1String("pdf")) return KvoGlyph::filePdf;
    if (tables.contains(ext)) return KvoGlyph::table;
    if (images.contains(ext)) return KvoGlyph::image;
    return KvoGlyph::fileOutline;
}

// Size in words for a template row. Below 1 the text is empty, and refreshTemplates() then leaves
// the size label out. Kilobytes are rounded to whole numbers and megabytes to one decimal: 1000
// gives "1000 B", 1536 gives "2 KB" (1.5 rounded up) and 1572864 gives "1.5 MB".
QString ProfileScreen::meret(qint64 bytes) {
    if (bytes < 1) return {};
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576) return QString::number(std::llround(double(bytes) / 1024.0)) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

// Draws the template rows and the two buttons below them from templates_ and tplBusy_. The busy
// flag is read just while drawing, so code that changes it has to call this afterwards for the
// buttons to follow.
void ProfileScreen::refreshTemplates() {
    // A template's copy button draws the list anew (busy) from inside its own click, so the old
    // list leaves the block now and is deleted from the event loop.
    retireWidget(templatesList_);
    templatesList_ = new QWidget(templatesBody_->parentWidget());
    templatesList_->setObjectName(QStringLiteral("templatesList"));
    auto *layout = new QVBoxLayout(templatesList_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (templates_.isEmpty()) {
        auto *none = new QLabel(kestrova::tr(QStringLiteral("Még nincs sablonod. Tölts fel szerződés-mintát, céges "
                                                  "dokumentumot, bármit.")),
                                templatesList_);
        none->setObjectName(QStringLiteral("noTemplates"));
        none->setWordWrap(true);
        none->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(KvoInk::muted())));
        layout->addWidget(none);
    }
    for (const StorageItem &item : templates_) {
        auto *row = new QWidget(templatesList_);
        row->setObjectName(QStringLiteral("templateRow"));
        row->setProperty("name", item.name);
        auto *r = new QHBoxLayout(row);
        r->setContentsMargins(0, 2, 0, 2);
        r->setSpacing(8);
        auto *icon = new QLabel(row);
        icon->setPixmap(KvoIcons::pixmap(fajlIkon(item.name), KvoInk::text2(), 20));
        r->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *name = new ElidedLine(row, 60);
        name->setObjectName(QStringLiteral("templateName"));
        name->setFull(item.name);
        texts->addWidget(name);
        const QString size = meret(item.size);
        if (!size.isEmpty()) {
            auto *sizeLabel = new QLabel(size, row);
            sizeLabel->setObjectName(QStringLiteral("templateSize"));
            sizeLabel->setStyleSheet(QStringLiteral("color: %1; %2").arg(colourCss(KvoInk::muted()), text_size::css(11)));
            texts->addWidget(sizeLabel);
        }
        r->addLayout(texts, 1);
        // The handlers capture a copy of the name, because templates_ may be replaced while the
        // row is still on screen.
        const QString n = item.name;
        QToolButton *open = iconButton(KvoGlyph::eye, kestrova::tr(QStringLiteral("Megnyitás")), row, QStringLiteral("templateOpen"));
        connect(open, &QToolButton::clicked, this,
                [this, n] { runReported(sablonMegnyit(n), QStringLiteral("open template"), &reporter()); });
        QToolButton *copy = iconButton(KvoGlyph::copy, kestrova::tr(QStringLiteral("Bemásolás a projekt Docs-ába")), row,
                                       QStringLiteral("templateCopy"));
        // Copying is off while an upload or another copy runs. Opening and deleting stay
        // available, as they do not use tplBusy_.
        copy->setEnabled(!tplBusy_);
        connect(copy, &QToolButton::clicked, this,
                [this, n] { runReported(sablonMasol(n), QStringLiteral("copy template"), &reporter()); });
        QToolButton *remove = iconButton(KvoGlyph::bin, kestrova::tr(QStringLiteral("Törlés")), row, QStringLiteral("templateDelete"));
        connect(remove, &QToolButton::clicked, this,
                [this, n] { runReported(sablonTorol(n), QStringLiteral("delete template"), &reporter()); });
        r->addWidget(open);
        r->addWidget(copy);
        r->addWidget(remove);
        layout->addWidget(row);
    }
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Made anew with each drawing, so uploadButton_ points to the button of the latest list. The
    // icon changes to the refresh sign while something is running.
    uploadButton_ = new QPushButton(KvoIcons::icon(tplBusy_ ? KvoGlyph::refresh : KvoGlyph::upload, KvoInk::text2(), 16),
                                    kestrova::tr(QStringLiteral("Sablon feltöltése")), templatesList_);
    uploadButton_->setObjectName(QStringLiteral("templateUpload"));
    uploadButton_->setEnabled(!tplBusy_);
    connect(uploadButton_, &QPushButton::clicked, this,
            [this] { runReported(sablonFeltoltes(), QStringLiteral("upload templates"), &reporter()); });
    auto *copyAll = new QPushButton(KvoIcons::icon(KvoGlyph::copy, KvoInk::text2(), 16),
                                    kestrova::tr(QStringLiteral("Összes sablon a projektbe")), templatesList_);
    copyAll->setObjectName(QStringLiteral("templatesCopyAll"));
    copyAll->setEnabled(!tplBusy_ && !templates_.isEmpty());
    connect(copyAll, &QPushButton::clicked, this,
            [this] { runReported(osszesSablonMasol(), QStringLiteral("copy templates"), &reporter()); });
    buttons->addWidget(uploadButton_);
    buttons->addWidget(copyAll);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    templatesBody_->addWidget(templatesList_);
    templatesList_->show();
}

QCoro::Task<> ProfileScreen::sablonFeltoltes() {
    // The flag is not set while the picker is open, so sablonokFeltoltese() tests it again before
    // it starts.
    if (tplBusy_) co_return;
    QPointer<ProfileScreen> self(this);
    auto *picker = new QFileDialog(this, kestrova::tr(QStringLiteral("Sablon feltöltése")));
    picker->setObjectName(QStringLiteral("templatePicker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::ExistingFiles);
    // Outlives the picker, which deletes itself on closing. The chosen paths are copied in by the
    // handler below; after a cancel the list stays empty, which is why the result code of the wait
    // is not needed.
    auto files = std::make_shared<QStringList>();
    connect(picker, &QFileDialog::filesSelected, picker, [files](const QStringList &f) { *files = f; });
    picker->open();
    co_await DialogFinished(picker);
    if (!self || files->isEmpty()) co_return;
    co_await sablonokFeltoltese(*files);
}

// Uploads the files one after the other and stops at the first failure. Of five files with the
// third failing, two are sent, the last two are not tried, and the message reports 2 with the
// error. `paths` is taken by value, so the loop's references stay valid across the waits.
QCoro::Task<> ProfileScreen::sablonokFeltoltese(QStringList paths) {
    if (tplBusy_ || paths.isEmpty()) co_return;
    QPointer<ProfileScreen> self(this);
    UserLibraryService library = library_;
    tplBusy_ = true;
    // Drawn right after setting the flag, so the buttons are off before the first wait.
    refreshTemplates();
    int sent = 0;
    std::optional<QString> failure;
    for (const QString &path : paths) {
        try {
            QFile file(path);
            // Thrown so that an unreadable file takes the same way as a failed upload: it ends the
            // loop and its text reaches the snack bar.
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error((kestrova::tr(QStringLiteral("A fájl nem olvasható")) + QStringLiteral(": ") +
                                          UserLibraryService::baseName(path))
                                             .toStdString());
            // The whole file is held in memory for the upload, one file at a time.
            const QByteArray bytes = file.readAll();
            QCoro::Task<> uploading = library.upload(UserLibraryService::baseName(path), bytes);
            co_await uploading;
            // Reached after a successful upload only, so `sent` counts files that are stored.
            ++sent;
        } catch (...) {
            failure = reportText(std::current_exception());
        }
        // A closed screen ends the loop as well; the upload already under way is finished, but the
        // next file is not started.
        if (failure || !self) break;
    }
    // The list shows what did land, also after a failure.
    QList<StorageItem> listed;
    // Separates a failed listing from an empty one: on a failure the rows shown before stay,
    // instead of the block claiming there are no templates.
    bool listedOk = true;
    try {
        QCoro::Task<QList<StorageItem>> listing = library.list();
        listed = co_await listing;
    } catch (...) {
        listedOk = false;
    }
    if (!self) co_return;
    if (listedOk) templates_ = listed;
    // Reset before the redraw, which reads the flag to enable the buttons again.
    tplBusy_ = false;
    refreshTemplates();
    if (failure)
        snack(kestrova::tr(QStringLiteral("%1 sablon feltöltve, a következő nem sikerült: %2")).arg(sent).arg(*failure), 6000);
    else
        snack(QString::number(sent) + QLatin1Char(' ') + kestrova::tr(QStringLiteral("sablon feltöltve.")));
}

QCoro::Task<> ProfileScreen::sablonMegnyit(QString name) {
    QPointer<ProfileScreen> self(this);
    UserLibraryService library = library_;
    try {
        QCoro::Task<QUrl> signing = library.signedUrl(name);
        const QUrl url = co_await signing;
        // Needs nothing from the screen, so the template opens even if the page was left while the
        // link was being made. The screen is needed just for the error message.
        QDesktopServices::openUrl(url);
    } catch (...) {
        if (self) snack(reportText(std::current_exception()));
    }
}

// Copies one template into the project's Docs. `name` is taken by value because the redraw below
// retires the row whose handler holds the original, and that row is deleted while the copy is
// running.
QCoro::Task<> ProfileScreen::sablonMasol(QString name) {
    if (tplBusy_) co_return;
    QPointer<ProfileScreen> self(this);
    UserLibraryService library = library_;
    tplBusy_ = true;
    refreshTemplates();
    std::optional<QString> failure;
    try {
        QCoro::Task<> copying = library.copyToProjectDocs(name);
        co_await copying;
    } catch (...) {
        failure = reportText(std::current_exception());
    }
    // tplBusy_ belongs to the screen, so with the screen gone there is nothing to reset.
    if (!self) co_return;
    tplBusy_ = false;
    refreshTemplates();
    snack(failure ? *failure
                  : QStringLiteral("„%1\" — ").arg(name) + kestrova::tr(QStringLiteral("bemásolva ide: Docs/Templates")));
}

QCoro::Task<> ProfileScreen::osszesSablonMasol() {
    if (tplBusy_ || templates_.isEmpty()) co_return;
    QPointer<ProfileScreen> self(this);
    UserLibraryService library = library_;
    // Works on its own copy of the list, as a load finishing in between may replace templates_
    // while the loop is going through it.
    const QList<StorageItem> items = templates_;
    tplBusy_ = true;
    refreshTemplates();
    int copied = 0;
    std::optional<QString> failure;
    for (const StorageItem &item : items) {
        try {
            QCoro::Task<> copying = library.copyToProjectDocs(item.name);
            co_await copying;
            ++copied;
        } catch (...) {
            failure = reportText(std::current_exception());
        }
        // Stops at the first failure; the templates copied before it stay in the project. The
        // message is then the error text alone, without the count.
        if (failure || !self) break;
    }
    if (!self) co_return;
    tplBusy_ = false;
    refreshTemplates();
    snack(failure ? *failure
                  : QString::number(copied) + QLatin1Char(' ') + kestrova::tr(QStringLiteral("sablon bemásolva ide: Docs/Templates")));
}

// Asks before deleting, with the action button in its danger style; the deletion itself is in
// sablonTorlese().
QCoro::Task<> ProfileScreen::sablonTorol(QString name) {
    QPointer<ProfileScreen> self(this);
    QCoro::Task<bool> asking =
        ask(this, kestrova::tr(QStringLiteral("Sablon törlése?")),
            QStringLiteral("„%1\" ").arg(name) + kestrova::tr(QStringLiteral("véglegesen törlődik a profilodból.")),
            kestrova::tr(QStringLiteral("Törlés")), true, QStringLiteral("templateDeleteDialog"));
    const bool yes = co_await asking;
    if (!self || !yes) co_return;
    co_await sablonTorlese(name);
}

// Deletes a template without asking and draws the list as the server then has it. A success shows
// no message, as the missing row tells it.
QCoro::Task<> ProfileScreen::sablonTorlese(QString name) {
    QPointer<ProfileScreen> self(this);
    UserLibraryService library = library_;
    // Fetched before the first wait, because the handler below may run when the screen is gone and
    // reporter() could no longer be called.
    ErrorReporter *target = &reporter();
    try {
        QCoro::Task<> removing = library.deleteRow(name);
        co_await removing;
        // The list is read back instead of removing the row locally. It shares the try block with
        // the deletion, so an error in either is reported and leaves the shown rows as they are.
        QCoro::Task<QList<StorageItem>> listing = library.list();
        const QList<StorageItem> listed = co_await listing;
        if (!self) co_return;
        templates_ = listed;
        refreshTemplates();
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the report is started as a task
        // of its own and not awaited.
        runReported(target->jelent(std::current_exception()), QStringLiteral("delete template"), target);
    }
}

// ---- The settings snapshot

QCoro::Task<> ProfileScreen::beallitasMent() {
    if (profile_.userId().isEmpty()) co_return;
    QPointer<ProfileScreen> self(this);
    ProfileService profile = profile_;
    // Taken before the write, so the stored settings are those at the moment of the click, and the
    // same object is remembered afterwards even if a setting changes during the wait.
    const QJsonObject snapshot = uiPrefsToMap();
    QCoro::Task<> writing = profile.saveAppSettings(snapshot);
    co_await writing;  // a failure reaches the error reporter through the caller
    if (!self) co_return;
    // Reached when the write succeeded; after a failure the earlier snapshot remains the one to
    // load.
    snapshot_ = snapshot;
    snapshotLoad_->setEnabled(true);
    snack(kestrova::tr(QStringLiteral("Beállítások elmentve a profilba.")));
}

// Applies the snapshot held in memory, from the last load or save; the server is not asked again.
// With no snapshot or an empty one nothing happens and no message is shown.
void ProfileScreen::beallitasBetolt() {
    if (!snapshot_ || snapshot_->isEmpty()) return;
    applyUiPrefsFromMap(*snapshot_);
    snack(kestrova::tr(QStringLiteral("Beállítások betöltve.")));
}

// ---- The project archive

void ProfileScreen::refreshArchive() {
    // Archiving needs a current project, while restoring makes a new one and works without. Both
    // are off while either runs, since they share archiveBusy_ and the progress line.
    archiveButton_->setEnabled(!archiveBusy_ && currentProject().value().has_value());
    restoreButton_->setEnabled(!archiveBusy_);
    archiveSpinner_->setVisible(archiveBusy_);
    archiveStatus_->setVisible(archiveBusy_);
    archiveStatus_->setText(archiveProgress_);
}

// Asks what goes into the ZIP and passes the choice to archiveWith(). archiveBusy_ is not set
// while the dialog is open, so archiveWith() tests it again.
QCoro::Task<> ProfileScreen::archival() {
    if (archiveBusy_) co_return;
    QPointer<ProfileScreen> self(this);
    // Shared with the check box handlers, which write into it while the dialog is open; the
    // dialog's own widgets are gone when the options are read.
    auto options = std::make_shared<ArchiveOptions>();
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("archiveDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Projekt archiválása (ZIP)")));
    auto *layout = new QVBoxLayout(dialog);
    auto *intro = new QLabel(kestrova::tr(QStringLiteral("Minden adat JSON-ban kerül a zipbe; a képek a tárolóból "
                                                         "linkelve maradnak. Válaszd ki, mi kerüljön bele:")),
                             dialog);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    // The first string is a key of the options and not a text to show; it also forms the box's
    // object name, for example "archive_pool".
    const QList<std::pair<QString, QString>> boxes{
        {QStringLiteral("pool"), kestrova::tr(QStringLiteral("Location Pool (helyszínek, mappák, kiegészítők)"))},
        {QStringLiteral("budget"), kestrova::tr(QStringLiteral("Budget (tételek, team plan, fázisok, verziók)"))},
        {QStringLiteral("secu"), QStringLiteral("Security")},
        {QStringLiteral("timesheet"), QStringLiteral("Timesheet")},
        {QStringLiteral("recce"), kestrova::tr(QStringLiteral("Recce-tervek"))},
        {QStringLiteral("maps"), kestrova::tr(QStringLiteral("Térképek (Map + Map Planner)"))},
        {QStringLiteral("todo"), QStringLiteral("Todo + Notes")},
        {QStringLiteral("petty"), QStringLiteral("Petty cash")},
        {QStringLiteral("documents"), kestrova::tr(QStringLiteral("Docs fájlok (a zipbe másolva)"))},
    };
    for (const auto &[key, label] : boxes) {
        auto *box = new QCheckBox(label, dialog);
        box->setObjectName(QStringLiteral("archive_") + key);
        // Ticked before the handler is connected, so this reaches no option. The options hold just
        // what the user toggles, which means a default-made ArchiveOptions has to have the groups
        // listed above switched on, or the ticks would not match it.
        box->setChecked(true);
        // The documents have their own flag in the options, while the other keys go to setGroup().
        // The capture `key = key` gives the handler its own copy of the key.
        connect(box, &QCheckBox::toggled, dialog, [options, key = key](bool on) {
            if (key == QLatin1String("documents")) options->documents = on;
            else options->setGroup(key, on);
        });
        layout->addWidget(box);
    }
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(kestrova::tr(QStringLiteral("Mégse")), QDialogButtonBox::RejectRole);
    buttons->addButton(kestrova::tr(QStringLiteral("Archiválás")), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("archiveStart"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted) co_return;
    co_await archiveWith(*options);
}

QCoro::Task<> ProfileScreen::archiveWith(ArchiveOptions options) {
    if (archiveBusy_ || !client_) co_return;
    QPointer<ProfileScreen> self(this);
    // Lives in the coroutine and not in the screen, so it lasts until the archive is written even
    // if the screen is closed.
    ProjectArchiveService service(*client_);
    archiveBusy_ = true;
    // A placeholder for the time until the service reports its first progress text.
    archiveProgress_ = QStringLiteral("…");
    refreshArchive();
    QString path;
    std::optional<QString> failure;
    try {
        // The service may report progress after the screen is gone, so the callback holds the
        // QPointer and tests it on each call.
        QCoro::Task<QString> writing = service.archive(options, [self](const QString &text) {
            if (!self) return;
            self->archiveProgress_ = text;
            self->refreshArchive();
        });
        path = co_await writing;
    } catch (...) {
        failure = reportText(std::current_exception());
    }
    if (!self) co_return;
    archiveBusy_ = false;
    // Flag and text are cleared together before the redraw, so the next run does not begin with
    // the last progress text of this one.
    archiveProgress_.clear();
    refreshArchive();
    if (failure) {
        snack(*failure, 8000);
        co_return;
    }
    lastArchive_ = path;
    // The folder opens in the platform's file manager (the launcher knows which one).
    showSnackBar(window(), kestrova::tr(QStringLiteral("Archívum kész")) + QStringLiteral(": ") + path, 0,
                 kestrova::tr(QStringLiteral("Megnyitás")),
                 [folder = QFileInfo(path).absolutePath()] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
}

// Lets the user choose a ZIP and hands it to visszatoltFajl(), which asks for confirmation before
// restoreFrom() does the work. Each of the three steps tests archiveBusy_ anew, as another run may
// start while a dialog is open.
QCoro::Task<> ProfileScreen::visszatolt() {
    if (archiveBusy_) co_return;
    QPointer<ProfileScreen> self(this);
    auto *picker = new QFileDialog(this, kestrova::tr(QStringLiteral("Régi projekt betöltése")));
    picker->setObjectName(QStringLiteral("restorePicker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setNameFilter(QStringLiteral("ZIP (*.zip)"));
    // Filled by the handler below while the picker exists; it stays empty after a cancel and the
    // function ends there.
    auto file = std::make_shared<QString>();
    connect(picker, &QFileDialog::fileSelected, picker, [file](const QString &f) { *file = f; });
    picker->open();
    co_await DialogFinished(picker);
    if (!self || file->isEmpty()) co_return;
    co_await visszatoltFajl(*file);
}

QCoro::Task<> ProfileScreen::visszatoltFajl(QString path) {
    if (archiveBusy_) co_return;
    QPointer<ProfileScreen> self(this);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("restoreDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Régi projekt betöltése")));
    auto *layout = new QVBoxLayout(dialog);
    // Shows the file name without its folder, so the user can check the choice before a new
    // project is made.
    auto *text = new QLabel(UserLibraryService::baseName(path) + QStringLiteral("\n\n") +
                                kestrova::tr(QStringLiteral(
                                    "ÚJ projektként töltődik vissza (a meglévőket nem írja felül). A térkép-rajzok "
                                    "visszatöltése később jön — az adatuk az archívumban megvan.")),
                            dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(kestrova::tr(QStringLiteral("Mégse")), QDialogButtonBox::RejectRole);
    buttons->addButton(kestrova::tr(QStringLiteral("Betöltés")), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("restoreStart"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->setMinimumWidth(420);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted) co_return;
    co_await restoreFrom(path);
}

// Restores the archive as a new project and then opens that project. Opening it can remove this
// screen, so what follows uses locals and pointers that are tested first, and the members are
// touched only if the screen is still there.
QCoro::Task<> ProfileScreen::restoreFrom(QString path) {
    if (archiveBusy_ || !client_) co_return;
    QPointer<ProfileScreen> self(this);
    QPointer<backend::BackendClient> client = client_;
    // The window is noted at the start, because window() cannot be asked once the screen is gone,
    // and the closing message should appear in either case.
    QPointer<QWidget> host = window();
    ProjectArchiveService service(*client_);
    archiveBusy_ = true;
    archiveProgress_ = QStringLiteral("…");
    refreshArchive();
    std::optional<QString> failure;
    RestoreResult result;
    try {
        QCoro::Task<RestoreResult> restoring = service.restore(path, [self](const QString &text) {
            if (!self) return;
            self->archiveProgress_ = text;
            self->refreshArchive();
        });
        result = co_await restoring;
        // A closed screen does not stop the work here: the members are skipped, but the new
        // project is still looked up and opened.
        if (self) lastRestore_ = result;
        // The new project opens when the user's list holds it (a list answered from the cache
        // may not yet); the shell then rebuilds its tabs for it, this screen among them.
        if (!client) throw backend::NoClientError();
        QCoro::Task<QList<Project>> listing = ProjectService(*client).myProjects();
        const QList<Project> projects = co_await listing;
        for (const Project &p : projects) {
            // Passes over the other projects. If the list does not hold the new id, the loop runs
            // out and the current project stays as it was.
            if (p.id != result.projectId) continue;
            // Announces the change to the listeners, among them the handler that refreshes the
            // archive buttons. `p` refers into the local list, so it stays valid even if the
            // screen is removed here.
            currentProject().set(p);
            // Tested again because the client may have gone during the listing or the change of
            // project.
            if (client) {
                QCoro::Task<> aligning = alignTeamToProject(*client, p);
                co_await aligning;
            }
            break;
        }
    } catch (...) {
        failure = reportText(std::current_exception());
    }
    // The flag is reset after the new project has been opened, so the archive buttons stay off
    // through that step too.
    if (self) {
        archiveBusy_ = false;
        archiveProgress_.clear();
        refreshArchive();
    }
    if (!host) co_return;
    QString text;
    if (failure) {
        text = *failure;
    } else {
        text = kestrova::tr(QStringLiteral("Visszatöltve")) + QStringLiteral(": ") + result.munkacim;
        // Parts of the archive that were not restored are named after the project's title,
        // separated by commas; with nothing skipped the message ends at the title.
        if (!result.skipped.isEmpty())
            text += QStringLiteral(" — ") + kestrova::tr(QStringLiteral("később jön")) + QStringLiteral(": ") +
                    result.skipped.join(QStringLiteral(", "));
    }
    showSnackBar(host, text, 8000);
}
