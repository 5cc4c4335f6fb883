/*
 * Lets a team's owner switch the modules and budget parts that each member may use. load() reads
 * the members into members_, buildList() makes a row for each and keeps the controls of the
 * non-owner rows in ui_ by user id, and refreshMember() sets those controls from members_. A click
 * computes a new rights value and passes it to setJogok(), which changes members_ and the controls
 * first and then writes to the backend, one write after the other. A failed write shows a message
 * and loads everything again. A rights value without a list means every right, which is not the
 * same as a list naming every key.
 */
#include "screens/settings/access_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QCoroTimer>
#include <algorithm>

#include "l10n/i18n_runtime.h"
#include "models/team_rights.h"
#include "shell/module_tabs.h"
#include "platform/backend/backend_client.h"
#include "services/session/membership_service.h"
#include "services/session/team_context.h"
#include "theme/theme.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_loader.h"
#include "widgets/kvo_switch.h"
#include "widgets/snack_bar.h"
#include "services/frame/run_reported.h"
#include "widgets/dialog_wait.h"

namespace {

using team_rights::kBudget;

// The key has two uses: it is the right stored in a member's list, and the name under which the
// row's switch and label are found again in MemberUi.
struct ModuleInfo {
    QString key;
    QString label;
    KvoGlyph icon;
};

// The tabs whose right the dialog switches: every module tab but the timesheet (a budget part
// here) and the profile (always open).
const QList<ModuleInfo> &modules() {
    // Built at the first call and then kept, so later changes in the tabs are not picked up.
    // modulKulcsok() is derived from this same list, which keeps the rows that are built and the
    // keys that refreshMember() looks up in step.
    static const QList<ModuleInfo> list = [] {
        QList<ModuleInfo> out;
        for (const ShellTab &tab : moduleTabs()) {
            if (tab.kulcs == QLatin1String("timesheet") || tab.kulcs == QLatin1String("profile"))
                continue;
            out.append({tab.kulcs, tab.felirat, tab.ikon});
        }
        return out;
    }();
    return list;
}

// The budget parts' labels, in the order of team_rights::budgetPartKeys().
const QList<std::pair<QString, QString>> &budgetParts() {
    static const QList<std::pair<QString, QString>> list = [] {
        const QStringList labels{
            QStringLiteral("Location budget"), QStringLiteral("Security budget"),
            QStringLiteral("Team plan"),       QStringLiteral("Timesheet"),
            QStringLiteral("Petty Cash"),      QStringLiteral("Topsheet")};
        // Keys and labels are paired by position. A key added to or moved in budgetPartKeys()
        // needs its label at the same place here, because labels.at(i) must stay within the six
        // entries. The labels are translated later, when a row is built.
        QList<std::pair<QString, QString>> out;
        const QStringList &keys = team_rights::budgetPartKeys();
        for (int i = 0; i < keys.size(); ++i) out.append({keys.at(i), labels.at(i)});
        return out;
    }();
    return list;
}

// Sets three text roles at once so that the same helper works for widgets that draw with different
// ones. The rest of the widget's palette is kept.
void setInk(QWidget *widget, QRgb color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(color));
    palette.setColor(QPalette::Text, QColor::fromRgba(color));
    palette.setColor(QPalette::ButtonText, QColor::fromRgba(color));
    widget->setPalette(palette);
}

QString memberName(const MemberRecord &m) {
    return m.nev.isEmpty() ? kestrova::tr(QStringLiteral("(névtelen)")) : m.nev;
}

}  // namespace

// ---- the rights rules ----

const QStringList &AccessDialog::modulKulcsok() {
    static const QStringList keys = [] {
        QStringList k;
        for (const ModuleInfo &m : modules()) k << m.key;
        return k;
    }();
    return keys;
}

const QStringList &AccessDialog::budgetAlKulcsok() {
    return team_rights::budgetPartKeys();
}

const QStringList &AccessDialog::mindenkiKulcsok() {
    return team_rights::viewAllKeys();
}

// The full key set. It is handed to the team_rights functions next to the optional list, and
// mindenJog() uses it as the explicit list when full access is turned off.
QStringList AccessDialog::osszesKulcs() {
    return modulKulcsok() + budgetAlKulcsok() + mindenkiKulcsok();
}

// The controls read single rights through here, so what a missing list grants is decided in
// team_rights and nowhere in the dialog.
bool AccessDialog::has(const std::optional<QStringList> &jogok, const QString &key) {
    return team_rights::grants(jogok, key);
}

QStringList AccessDialog::kibont(const std::optional<QStringList> &jogok) {
    return team_rights::expanded(jogok, osszesKulcs());
}

// Returns the new list and changes no member; setJogok() does that. The result is always a list,
// so after one module is switched the "Minden jog" switch shows off, even if the list happens to
// hold every key.
QStringList AccessDialog::modulKapcsolva(const std::optional<QStringList> &jogok,
                                         const QString &key, bool on) {
    return team_rights::withModule(jogok, osszesKulcs(), key, on);
}

QStringList AccessDialog::alValtva(const std::optional<QStringList> &jogok, const QString &key,
                                   bool on) {
    return team_rights::withPart(jogok, osszesKulcs(), key, on);
}

// Counts what is neither a budget part nor a view-all key, so a list of five keys with two budget
// parts and one view-all key reads as 2 modules. A key that no module has would be counted as
// well.
QString AccessDialog::alcim(const std::optional<QStringList> &jogok) {
    if (!jogok) return kestrova::tr(QStringLiteral("minden jog"));
    const auto count = std::count_if(jogok->cbegin(), jogok->cend(), [](const QString &k) {
        return !budgetAlKulcsok().contains(k) && !mindenkiKulcsok().contains(k);
    });
    return QString::number(count) + QLatin1Char(' ') +
           kestrova::tr(QStringLiteral("modul engedélyezve"));
}

// ---- life ----

QCoro::Task<> AccessDialog::openModal(QWidget *parent) {
    // Without a team, without ownership or without a backend instance nothing opens and the
    // caller's await ends at once.
    const auto &team = currentTeam().value();
    if (!team || !team->isOwner() || !backend::BackendClient::hasInstance()) co_return;
    auto *dialog = new AccessDialog(backend::BackendClient::instance(), parent);
    // The dialog deletes itself on closing, so the pointer must not be used after the await below.
    // open() returns immediately; it is the await that holds the caller until the dialog is
    // finished.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    co_await DialogFinished(dialog);
}

AccessDialog::AccessDialog(QWidget *parent) : QDialog(parent) {
    if (backend::BackendClient::hasInstance()) client_ = &backend::BackendClient::instance();
    // build() has to run before load(), which switches between the pages made there.
    build();
    launchBound(this, QStringLiteral("access"), [this] { return load(); });
}

AccessDialog::AccessDialog(backend::BackendClient &client, QWidget *parent)
    : QDialog(parent), client_(&client) {
    build();
    launchBound(this, QStringLiteral("access"), [this] { return load(); });
}

AccessDialog::~AccessDialog() = default;

// Asks the current team each time and keeps no copy, so a role change takes effect at the next
// refreshMember().
bool AccessDialog::isEditable() const {
    const auto &team = currentTeam().value();
    return team && team->isOwner();
}

void AccessDialog::build() {
    setObjectName(QStringLiteral("accessDialog"));
    // A role changed meanwhile (the rights watch) enables or disables the controls at once.
    currentTeam().listen(this, [this] {
        for (const MemberRecord &m : std::as_const(members_)) refreshMember(m.userId);
    });
    const QString title = kestrova::tr(QStringLiteral("Hozzáférések"));
    setWindowTitle(title);
    // Chosen once from the parent, so the texts styled in build() keep this theme while the dialog
    // is open. The member rows choose theirs again each time the list is built.
    const KvoTheme theme = Kvo::isDarkAt(parentWidget()) ? Kvo::dark() : Kvo::light();

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(14);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("title"));
    theme.text.dialogTitle.applyTo(heading);
    root->addWidget(heading);

    // The pages are addressed by the order in which they are added: showLoader() uses 0,
    // showFailure() 1 and load() 2. The fixed size keeps the dialog from jumping when the page
    // changes.
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("accessPages"));
    pages_->setFixedSize(520, 560);

    // Page 0: the loader.
    auto *loaderPage = new QWidget(pages_);
    auto *loaderLayout = new QVBoxLayout(loaderPage);
    auto *loader = new KvoLoader(loaderPage, 82);
    loader->setObjectName(QStringLiteral("loader"));
    loaderLayout->addStretch();
    loaderLayout->addWidget(loader, 0, Qt::AlignCenter);
    loaderLayout->addStretch();
    pages_->addWidget(loaderPage);

    // Page 1: a failed load with its retry.
    auto *failPage = new QWidget(pages_);
    failPage->setObjectName(QStringLiteral("loadFailure"));
    auto *failLayout = new QVBoxLayout(failPage);
    failLayout->addStretch();
    auto *failTitle =
        new QLabel(kestrova::tr(QStringLiteral("Nem sikerült betölteni a tagokat.")), failPage);
    failTitle->setObjectName(QStringLiteral("loadFailureTitle"));
    failTitle->setAlignment(Qt::AlignCenter);
    theme.text.titleSmall.applyTo(failTitle);
    errorText_ = new QLabel(failPage);
    errorText_->setObjectName(QStringLiteral("loadFailureText"));
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    theme.text.bodySmall.applyTo(errorText_);
    setInk(errorText_, theme.tokens.muted);
    auto *retry = new QPushButton(kestrova::tr(QStringLiteral("Újra")), failPage);
    retry->setObjectName(QStringLiteral("retry"));
    retry->setProperty(kvoButtonProperty, KvoButton::outlined);
    // A retry is an ordinary load(). If an earlier one were still running, the generation counter
    // there would make it drop its result.
    connect(retry, &QPushButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("access"), [this] { return load(); }); });
    failLayout->addWidget(failTitle);
    failLayout->addWidget(errorText_);
    failLayout->addSpacing(8);
    failLayout->addWidget(retry, 0, Qt::AlignCenter);
    failLayout->addStretch();
    pages_->addWidget(failPage);

    // Page 2: the members.
    auto *scroll = new QScrollArea(pages_);
    scroll->setObjectName(QStringLiteral("memberScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listPage_ = new QWidget(scroll);
    listPage_->setObjectName(QStringLiteral("memberList"));
    list_ = new QVBoxLayout(listPage_);
    list_->setContentsMargins(0, 0, 10, 0);
    list_->setSpacing(8);
    scroll->setWidget(listPage_);
    // The list sits on the dialog's own surface.
    scroll->viewport()->setAutoFillBackground(false);
    // setWidget() turns on autoFillBackground for the widget it takes, so this must come after it.
    listPage_->setAutoFillBackground(false);
    pages_->addWidget(scroll);
    root->addWidget(pages_);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *done = new QPushButton(kestrova::tr(QStringLiteral("Kész")), this);
    done->setObjectName(QStringLiteral("done"));
    done->setProperty(kvoButtonProperty, KvoButton::filled);
    done->setDefault(true);
    // Each change starts its own write at the click, so this button has nothing to save and only
    // closes the dialog.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    root->addLayout(buttons);
    showLoader();
}

void AccessDialog::showLoader() {
    pages_->setCurrentIndex(0);
}

void AccessDialog::showFailure(const QString &error) {
    errorText_->setText(error);
    pages_->setCurrentIndex(1);
}

// ---- loading ----

QCoro::Task<> AccessDialog::load() {
    const auto &team = currentTeam().value();
    if (!team || !client_) co_return;
    // Copied before the first await: team refers to shared state that may have changed by the time
    // the backend answers.
    const QString teamId = team->id;
    // Marks this run as the newest. If load 1 is waiting when load 2 starts, the counter becomes
    // 2; load 1 then finds 1 against 2 and leaves members_, the page and the flags to load 2.
    const int generation = ++loadGeneration_;
    loading_ = true;
    failed_ = false;
    showLoader();
    // The dialog can be deleted during the await. After it, self has to be tested before any
    // member is read, which is why it stands first in the condition below.
    QPointer<AccessDialog> self(this);
    QList<MemberRecord> loaded;
    QString error;
    try {
        // The temporary service object lives until the end of the full expression, so it outlasts
        // the await.
        loaded = co_await MembershipService(*client_).teamMembers(teamId);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        // An empty error means success further down, so an exception without a text needs some
        // visible character here.
        if (error.isEmpty()) error = QStringLiteral("?");
    }
    // Closed meanwhile, or a newer load started: this one's result is not wanted.
    if (!self || generation != loadGeneration_) co_return;
    loading_ = false;
    if (!error.isEmpty()) {
        failed_ = true;
        showFailure(error);
        co_return;
    }
    members_ = loaded;
    buildList();
    pages_->setCurrentIndex(2);
}

void AccessDialog::buildList() {
    // The entries point to controls that are about to go, so they are dropped first; a
    // refreshMember() for an old row then finds nothing and returns.
    ui_.clear();
    while (QLayoutItem *item = list_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of the dialog at once; deleted later, in case one of its controls is still
            // delivering the click that led here.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands over the layout item but the item does not own its widget, so both are
        // disposed of separately. The trailing stretch has no widget and ends here directly.
        delete item;
    }
    const KvoTokens &t = Kvo::t(this);
    auto *help = new QLabel(
        kestrova::tr(QStringLiteral("Tagonként állítható, ki melyik modulhoz fér hozzá. A "
                                    "kapcsoló a teljes modult adja; alatta pipával a részei.")),
        listPage_);
    help->setObjectName(QStringLiteral("help"));
    help->setWordWrap(true);
    (Kvo::isDarkAt(this) ? Kvo::dark() : Kvo::light()).text.bodySmall.applyTo(help);
    setInk(help, t.muted);
    list_->addWidget(help);
    for (const MemberRecord &m : std::as_const(members_)) {
        // An owner's row has no controls and gets no entry in ui_, so refreshMember() passes over
        // it.
        list_->addWidget(m.szerep == QStringLiteral("owner") ? ownerRow(m, listPage_)
                                                             : memberRow(m, listPage_));
    }
    list_->addStretch();
    // The rows are created without their states. This gives each its subtitle, arrow, checks and
    // enabled controls, and has to follow the creation of the rows.
    for (const MemberRecord &m : std::as_const(members_)) refreshMember(m.userId);
}

// ---- rows ----

QWidget *AccessDialog::ownerRow(const MemberRecord &member, QWidget *parent) {
    const KvoTheme theme = Kvo::isDarkAt(this) ? Kvo::dark() : Kvo::light();
    auto *row = new QFrame(parent);
    row->setObjectName(QStringLiteral("member_") + member.userId);
    row->setProperty("szerep", member.szerep);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    auto *icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("ownerIcon"));
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::verified, QColor::fromRgba(Kvo::accent), 22));
    layout->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(memberName(member), row);
    name->setObjectName(QStringLiteral("memberName"));
    theme.text.titleSmall.applyTo(name);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    auto *subtitle =
        new QLabel(kestrova::tr(QStringLiteral("Csapatvezető — mindenhez hozzáfér")), row);
    subtitle->setObjectName(QStringLiteral("memberSubtitle"));
    theme.text.bodySmall.applyTo(subtitle);
    setInk(subtitle, theme.tokens.muted);
    texts->addWidget(name);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    return row;
}

QWidget *AccessDialog::memberRow(const MemberRecord &member, QWidget *parent) {
    const KvoTheme theme = Kvo::isDarkAt(this) ? Kvo::dark() : Kvo::light();
    const QString userId = member.userId;
    // Creates the member's entry. moduleRow() and alPipa() fill the same reference, so nothing may
    // add to or clear ui_ until the row is finished.
    MemberUi &ui = ui_[userId];

    auto *row = new QFrame(parent);
    row->setObjectName(QStringLiteral("member_") + userId);
    row->setProperty("szerep", member.szerep);
    row->setProperty(kvoRoleProperty, "card");
    row->setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The header: name and subtitle, a click opens or closes the row.
    ui.header = new QPushButton(row);
    ui.header->setObjectName(QStringLiteral("memberHeader"));
    ui.header->setFlat(true);
    ui.header->setCursor(Qt::PointingHandCursor);
    ui.header->setProperty(kvoButtonProperty, KvoButton::text);
    auto *head = new QHBoxLayout(ui.header);
    head->setContentsMargins(12, 8, 12, 8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(memberName(member), ui.header);
    name->setObjectName(QStringLiteral("memberName"));
    theme.text.titleSmall.applyTo(name);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    ui.subtitle = new QLabel(ui.header);
    ui.subtitle->setObjectName(QStringLiteral("memberSubtitle"));
    theme.text.bodySmall.applyTo(ui.subtitle);
    setInk(ui.subtitle, theme.tokens.muted);
    texts->addWidget(name);
    texts->addWidget(ui.subtitle);
    head->addLayout(texts, 1);
    ui.chevron = new QLabel(ui.header);
    head->addWidget(ui.chevron);
    // The labels lie on top of the button and would take the mouse events; made transparent, they
    // let a click anywhere on the header reach it.
    for (QLabel *label : {name, ui.subtitle, ui.chevron})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A push button's size hint comes from its own text and icon and ignores a layout inside it,
    // so the height is taken from the layout.
    ui.header->setMinimumHeight(head->sizeHint().height());
    // Captures the id and not a pointer to the member, because load() replaces members_. The
    // present state is read at the click and reversed.
    connect(ui.header, &QPushButton::clicked, this,
            [this, userId] { setExpanded(userId, !expanded_.contains(userId)); });
    layout->addWidget(ui.header);

    // The body.
    ui.body = new QWidget(row);
    ui.body->setObjectName(QStringLiteral("memberBody"));
    auto *body = new QVBoxLayout(ui.body);
    body->setContentsMargins(12, 0, 12, 12);
    body->setSpacing(4);

    auto *allRow = new QHBoxLayout;
    auto *allTexts = new QVBoxLayout;
    allTexts->setSpacing(1);
    auto *allLabel = new QLabel(kestrova::tr(QStringLiteral("Minden jog")), ui.body);
    theme.text.bodyMedium.applyTo(allLabel);
    QFont allFont = allLabel->font();
    allFont.setBold(true);
    allLabel->setFont(allFont);
    auto *allSub =
        new QLabel(kestrova::tr(QStringLiteral("Teljes hozzáférés egy mozdulattal.")), ui.body);
    theme.text.bodySmall.applyTo(allSub);
    setInk(allSub, theme.tokens.muted);
    allTexts->addWidget(allLabel);
    allTexts->addWidget(allSub);
    allRow->addLayout(allTexts, 1);
    ui.minden = new KvoSwitch(ui.body);
    ui.minden->setObjectName(QStringLiteral("mindenJog"));
    connect(ui.minden, &KvoSwitch::clicked, this,
            [this, userId](bool on) { mindenJog(userId, on); });
    allRow->addWidget(ui.minden);
    body->addLayout(allRow);

    auto *heading = new QLabel(kestrova::tr(QStringLiteral("MODULOK")), ui.body);
    heading->setObjectName(QStringLiteral("modulokHeading"));
    QFont headFont = theme.text.labelSmall.font;
    headFont.setBold(true);
    headFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    heading->setFont(headFont);
    setInk(heading, theme.tokens.muted);
    body->addSpacing(8);
    body->addWidget(heading);

    // refreshMember() looks up each module switch and check box by key and uses it unchecked, so
    // each key it reads must get its control here. That includes the three view-all keys, which
    // are placed straight after the part or module they depend on.
    for (const ModuleInfo &m : modules()) {
        body->addWidget(moduleRow(userId, m.key, ui.body, ui));
        if (m.key == kBudget) {
            for (const auto &[key, label] : budgetParts()) {
                body->addWidget(alPipa(userId, key, kestrova::tr(label), false, ui.body, ui));
                if (key == QStringLiteral("budget_team"))
                    body->addWidget(alPipa(userId, QStringLiteral("rates_all"),
                                           kestrova::tr(QStringLiteral("Mindenki napidíját látja")),
                                           true, ui.body, ui));
                if (key == QStringLiteral("budget_timesheet"))
                    body->addWidget(alPipa(userId, QStringLiteral("timesheet_all"),
                                           kestrova::tr(QStringLiteral("Mindenki adatát látja")),
                                           true, ui.body, ui));
            }
        }
        if (m.key == QStringLiteral("todo"))
            body->addWidget(alPipa(userId, QStringLiteral("todo_all"),
                                   kestrova::tr(QStringLiteral("Mindenki feladatát látja")), true,
                                   ui.body, ui));
    }
    layout->addWidget(ui.body);
    // expanded_ is not cleared by a reload, so a row that was open is open again after the list is
    // rebuilt.
    ui.body->setVisible(expanded_.contains(userId));
    return row;
}

QWidget *AccessDialog::moduleRow(const QString &userId, const QString &key, QWidget *parent,
                                 MemberUi &ui) {
    // The result is used without a test for the end, so the key must come from modules(), as it
    // does in memberRow().
    const auto info = std::find_if(modules().cbegin(), modules().cend(),
                                   [&](const ModuleInfo &m) { return m.key == key; });
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("modulRow_") + key);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(10);
    auto *icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("modulIcon"));
    icon->setPixmap(KvoIcons::pixmap(info->icon, QColor::fromRgba(Kvo::t(this).muted), 18));
    auto *label = new QLabel(info->label, row);
    label->setObjectName(QStringLiteral("modulLabel_") + key);
    auto *toggle = new KvoSwitch(row);
    toggle->setObjectName(QStringLiteral("modul_") + key);
    connect(toggle, &KvoSwitch::clicked, this,
            [this, userId, key](bool on) { modulKapcsol(userId, key, on); });
    layout->addWidget(icon);
    layout->addWidget(label, 1);
    layout->addWidget(toggle);
    // Registered under the key so that refreshMember() can set the switch and fade the label of a
    // module that is off.
    ui.modul.insert(key, toggle);
    ui.modulLabel.insert(key, label);
    return row;
}

QWidget *AccessDialog::alPipa(const QString &userId, const QString &key, const QString &label,
                              bool halkabb, QWidget *parent, MemberUi &ui) {
    // Budget parts sit one step in under their module, the view-all keys one more.
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(halkabb ? 56 : 28, 0, 0, 0);
    auto *box = new QCheckBox(label, row);
    box->setObjectName(QStringLiteral("pipa_") + key);
    if (halkabb) {
        QFont small = box->font();
        // A font sized in points reports a pixel size of -1, hence the two branches. In pixels, 13
        // becomes 11 (11.44 rounded) and 9 stays 9, because 8 would fall below the minimum; 10
        // points become 8.8.
        if (small.pixelSize() > 0)
            small.setPixelSize(qMax(9, qRound(small.pixelSize() * 0.88)));
        else
            small.setPointSizeF(small.pointSizeF() * 0.88);
        box->setFont(small);
    }
    // clicked comes from the user's action and not from setChecked(), so refreshMember() can set
    // the boxes without starting a write.
    connect(box, &QCheckBox::clicked, this,
            [this, userId, key](bool on) { alToggle(userId, key, on); });
    layout->addWidget(box, 1);
    ui.pipa.insert(key, box);
    return row;
}

void AccessDialog::setExpanded(const QString &userId, bool expanded) {
    if (expanded)
        expanded_.insert(userId);
    else
        expanded_.remove(userId);
    refreshMember(userId);
}

// Sets the controls from members_ alone, whatever they show at the moment. That also corrects a
// control that has already flipped under the user's click. An unknown id or a member without
// controls is ignored.
void AccessDialog::refreshMember(const QString &userId) {
    const MemberRecord *m = member(userId);
    const auto it = ui_.find(userId);
    if (!m || it == ui_.end()) return;
    MemberUi &ui = *it;
    const KvoTokens &t = Kvo::t(this);
    const bool editable = isEditable();
    const bool open = expanded_.contains(userId);
    ui.body->setVisible(open);
    ui.chevron->setPixmap(KvoIcons::pixmap(open ? KvoGlyph::chevronUp : KvoGlyph::chevronDown,
                                           QColor::fromRgba(t.muted), 20));
    ui.subtitle->setText(alcim(m->jogok));

    const auto &jogok = m->jogok;
    // On only when there is no list at all; a list with every key in it still shows off.
    ui.minden->setChecked(!jogok.has_value());
    ui.minden->setEnabled(editable);
    for (const QString &key : modulKulcsok()) {
        const bool on = has(jogok, key);
        ui.modul[key]->setChecked(on);
        ui.modul[key]->setEnabled(editable);
        setInk(ui.modulLabel[key], on ? t.text : t.faint);
    }
    const bool budgetOn = has(jogok, kBudget);
    for (const QString &key : budgetAlKulcsok()) {
        ui.pipa[key]->setChecked(has(jogok, key));
        // With the budget module off, its parts keep showing their stored state but cannot be
        // changed.
        ui.pipa[key]->setEnabled(editable && budgetOn);
    }
    const auto view = [&](const QString &key, bool enabled) {
        ui.pipa[key]->setChecked(has(jogok, key));
        ui.pipa[key]->setEnabled(editable && enabled);
    };
    view(QStringLiteral("rates_all"), budgetOn && has(jogok, QStringLiteral("budget_team")));
    view(QStringLiteral("timesheet_all"),
         budgetOn && has(jogok, QStringLiteral("budget_timesheet")));
    view(QStringLiteral("todo_all"), has(jogok, QStringLiteral("todo")));
}

// The pointer leads into members_ and is valid only until that list changes, so callers use it at
// once and do not keep it across an await.
const MemberRecord *AccessDialog::member(const QString &userId) const {
    for (const MemberRecord &m : members_)
        if (m.userId == userId) return &m;
    return nullptr;
}

// ---- changes ----

void AccessDialog::modulKapcsol(const QString &userId, const QString &key, bool on) {
    // Starts from the rights in members_, which already include earlier clicks whose writes are
    // still waiting. Quick clicks therefore add up and do not undo each other.
    const MemberRecord *m = member(userId);
    if (!m) return;
    startSetJogok(userId, modulKapcsolva(m->jogok, key, on));
}

void AccessDialog::alToggle(const QString &userId, const QString &key, bool on) {
    const MemberRecord *m = member(userId);
    if (!m) return;
    startSetJogok(userId, alValtva(m->jogok, key, on));
}

void AccessDialog::mindenJog(const QString &userId, bool on) {
    if (!member(userId)) return;
    // Turning full access off takes no key away: the member gets an explicit list of all keys,
    // from which single ones can then be removed. Turning it on drops the list, and with it the
    // earlier selection.
    startSetJogok(userId, on ? std::nullopt : std::optional<QStringList>(osszesKulcs()));
}

void AccessDialog::startSetJogok(QString userId, std::optional<QStringList> jogok) {
    launchBound(this, QStringLiteral("access"),
                [this, userId, jogok] { return setJogok(userId, jogok); });
}

// The parameters are taken by value because the coroutine still needs them after it has been
// suspended, when a caller's references might be gone.
QCoro::Task<> AccessDialog::setJogok(QString userId, std::optional<QStringList> jogok) {
    const auto &team = currentTeam().value();
    if (!team || !client_) co_return;
    // Ownership is checked again here, since the role may have changed after the dialog opened.
    // These early returns must stay ahead of the ticket below: a ticket taken but never marked
    // done would hold up every later write.
    if (!team->isOwner()) {
        refreshMember(userId);  // puts back what a refused control showed
        co_return;
    }
    const QString teamId = team->id;
    // The choice is shown before the backend has answered, so dependent boxes become available at
    // once and the next click builds on it.
    for (MemberRecord &m : members_)
        if (m.userId == userId) m.jogok = jogok;
    refreshMember(userId);

    QPointer<AccessDialog> self(this);
    // A click can change several keys at once and the next click may come before the write is
    // answered; the backend may serve two requests side by side, so each write waits for the
    // one asked before it and the latest choice is the one stored.
    const quint64 ticket = ++jogokAsked_;
    while (self && jogokDone_ + 1 < ticket) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    // Counting from 0, three quick clicks get tickets 1, 2 and 3. The first goes on at once, as 0
    // + 1 is not below 1; the second waits until jogokDone_ is 1, the third until it is 2. The
    // loop also ends when the dialog is gone, so self is tested before client_ is used.
    if (!self) co_return;
    QString error;
    try {
        co_await MembershipService(*client_).setJogok(teamId, userId, jogok);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        if (error.isEmpty()) error = QStringLiteral("?");
    }
    // Set after a failed write as well, or the writes queued behind it would wait for ever.
    if (self) jogokDone_ = ticket;
    if (error.isEmpty() || !self) co_return;
    showSnack(kestrova::tr(QStringLiteral("A jogosultság mentése nem sikerült")) +
              QStringLiteral(": ") + error);
    // members_ still holds the choice that was not stored. Loading again replaces it with what the
    // backend has.
    co_await load();
}

void AccessDialog::showSnack(const QString &text) {
    showSnackBar(this, text);
}
