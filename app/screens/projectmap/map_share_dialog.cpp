/*
 * Builds and drives the dialog that shares the project map through a view-only link. run() is the
 * way in: it obtains the share from the service, opens the dialog on it and waits for it to close.
 * The constructor lays out the widgets once, and sync() then puts info_ onto the switches, labels
 * and permission icons. A click on a switch goes through launchBound to a coroutine that awaits
 * the service and then calls sync(), on success and failure alike. Those coroutines hold a
 * QPointer to the dialog, since it can be closed while a write is under way.
 */
#include "screens/projectmap/map_share_dialog.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "screens/locations/picker_texts.h"
#include "screens/projectmap/map_markers.h"
#include "services/frame/run_reported.h"
#include "services/session/project_context.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"
#include "widgets/kvo_switch.h"
#include "widgets/snack_bar.h"

using PickerTexts::pick;

namespace {

constexpr QRgb kAccent = 0xFF0E7C7B;
QColor liveColour() {
    return QColor::fromRgba(KvoInk::isDark() ? 0xFF81C784 : 0xFF2E7D32);
}
QColor offColour() {
    return QColor::fromRgba(KvoInk::isDark() ? 0xFFEF9A9A : 0xFFC62828);
}

// The literals are UTF-8, so they are decoded explicitly. The Hungarian text itself is what the
// translation gets, so rewording a literal changes the lookup as well.
QString trText(const char *hu) {
    return kestrova::tr(QString::fromUtf8(hu));
}

// key is what the service reads and writes the permission under, so it must match the service's
// own key. title and subtitle are untranslated UTF-8 and go through trText() when the row is
// built.
struct PermRow {
    const char *key;
    char16_t glyph;
    const char *title;
    const char *subtitle;
};

// The order here is the order on screen. The constructor makes a row, an icon and a switch from
// each entry, so within this dialog a further permission needs no more than an entry here.
const PermRow kPerms[] = {
    {"fotok", 0xF2F9, "Fotók", "A helyszínek képei és galériája látszik"},
    {"cimek", 0xF34E, "Címek", "Pontos cím és w3w a kártyákon"},
    {"rajzok", 0xF561, "Rétegek és rajzok", "A térképre rajzolt pinek, vonalak, területek"},
    {"utvonal", 0xF1D0, "Útvonaltervezés", "A nézők útvonalat tervezhetnek a térképen"},
    {"rejtettek", 0xF209, "Kikapcsolt elemek",
     "Bekapcsolva a nézők a kikapcsolt rétegeket és al-pontokat is látják (maguk "
     "kapcsolgathatják). Kikapcsolva ezek ki sem mennek a linken."},
};

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    // name() writes the colour as #rrggbb, so an alpha value would be lost here.
    line->setStyleSheet(QStringLiteral("background: %1;").arg(KvoInk::line().name()));
    return line;
}

}  // namespace

MapShareDialog::MapShareDialog(MapShareInfo info, std::shared_ptr<MapFeaturesService> service,
                               QWidget *parent)
    : QDialog(parent), info_(std::move(info)), service_(std::move(service)) {
    // info has already been moved into info_ at this point, so the body reads info_ and must not
    // go back to the parameter.
    setObjectName(QStringLiteral("mapShareDialog"));
    setWindowTitle(trText("Nézőképes megosztás"));
    setFixedWidth(430);
    const QColor ink = map_markers::inkColor();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::share, ink, 22));
    auto *title = new QLabel(trText("Nézőképes megosztás"), this);
    Kvo::cim(ink, 19).applyTo(title);
    head->addWidget(icon);
    head->addWidget(title, 1);
    layout->addLayout(head);

    auto *intro = new QLabel(
        trText("Ezt a linket bárki megnyithatja böngészőben — a rétegeket, rajzokat és a "
               "koordinátás helyszíneket látja, szerkeszteni nem tud."),
        this);
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::text2().name()));
    layout->addWidget(intro);

    // Read-only and selectable; a long link scrolls instead of being cut.
    auto *link = new QLineEdit(info_.url, this);
    link->setObjectName(QStringLiteral("shareLink"));
    link->setReadOnly(true);
    // Setting the text leaves the cursor at its end, which would scroll a long link to its tail;
    // position 0 shows the beginning.
    link->setCursorPosition(0);
    link->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: "
                                       "8px; padding: 8px 10px; font-family: monospace; font-size: "
                                       "12px; color: %2; }")
                            .arg(KvoInk::line().name(), ink.name()));
    layout->addWidget(link);

    auto *linkRow = new QHBoxLayout;
    linkSwitch_ = new KvoSwitch(this);
    linkSwitch_->setObjectName(QStringLiteral("linkSwitch"));
    linkState_ = new QLabel(this);
    linkState_->setObjectName(QStringLiteral("linkState"));
    auto *copy = new QPushButton(KvoIcons::icon(static_cast<KvoGlyph>(0xF18F), Qt::white, 16),
                                 trText("Link másolása"), this);
    copy->setObjectName(QStringLiteral("copyLink"));
    copy->setProperty(kvoButtonProperty, KvoButton::filled);
    linkRow->addWidget(linkSwitch_);
    linkRow->addWidget(linkState_, 1);
    linkRow->addWidget(copy);
    layout->addLayout(linkRow);
    // This calls the dialog's own setEnabled(), which hides the QWidget function of the same name:
    // it writes the link's state and does not grey out the widget.
    connect(linkSwitch_, &KvoSwitch::clicked, this, [this](bool on) {
        launchBound(this, QStringLiteral("map share"), [this, on] { return setEnabled(on); });
    });
    connect(copy, &QPushButton::clicked, this, &MapShareDialog::copyLink);

    layout->addWidget(divider(this));
    auto *permHead = new QLabel(trText("A LINK JOGOSULTSÁGAI"), this);
    permHead->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 700; "
                                           "letter-spacing: 1px;")
                                .arg(KvoInk::muted().name()));
    layout->addWidget(permHead);
    for (const PermRow &p : kPerms) {
        const QString key = QString::fromLatin1(p.key);
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        auto *glyph = new QLabel(this);
        glyph->setFixedWidth(24);
        glyph->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        // The icon's colour depends on the permission, so no pixmap is set yet. The label carries
        // its code point, and sync() reads it back to draw the icon in the right colour.
        glyph->setProperty("glyph", int(p.glyph));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *t = new QLabel(trText(p.title), this);
        t->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(ink.name()));
        auto *sub = new QLabel(trText(p.subtitle), this);
        sub->setWordWrap(true);
        sub->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(KvoInk::muted().name()));
        texts->addWidget(t);
        texts->addWidget(sub);
        auto *sw = new KvoSwitch(this);
        sw->setObjectName(QStringLiteral("perm_") + key);
        row->addWidget(glyph, 0, Qt::AlignTop);
        row->addLayout(texts, 1);
        row->addWidget(sw, 0, Qt::AlignTop);
        layout->addLayout(row);
        // sync() reaches the row's widgets through these two lists; a row missing from them would
        // not follow info_.
        permSwitches_.append({key, sw});
        permIcons_.append({key, glyph});
        // key is captured by value, because the loop's copy is gone by the time a click arrives.
        connect(sw, &KvoSwitch::clicked, this, [this, key](bool on) {
            launchBound(this, QStringLiteral("map share"), [this, key, on] { return setPerm(key, on); });
        });
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *done = new QPushButton(trText("Kész"), this);
    done->setObjectName(QStringLiteral("done"));
    done->setProperty(kvoButtonProperty, KvoButton::text);
    buttons->addWidget(done);
    layout->addLayout(buttons);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // Runs before the size is measured, because the state text and the icons set here count
    // towards the height.
    sync();
    // The wrapped texts take the height they need at the dialog's width.
    setFixedSize(430, std::max(sizeHint().height(), layout->heightForWidth(430)));
}

// Reads from info_ and changes nothing in it, so after a failed write it puts a flipped switch
// back to the last stored value.
void MapShareDialog::sync() {
    linkSwitch_->setChecked(info_.enabled);
    linkState_->setText(info_.enabled ? trText("A link él") : trText("A link kikapcsolva"));
    linkState_->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;")
                                  .arg((info_.enabled ? liveColour() : offColour()).name()));
    for (const auto &[key, sw] : permSwitches_)
        sw->setChecked(MapFeaturesService::sharePermOn(info_.perms, key));
    for (const auto &[key, label] : permIcons_) {
        const bool on = MapFeaturesService::sharePermOn(info_.perms, key);
        label->setPixmap(KvoIcons::pixmap(static_cast<KvoGlyph>(label->property("glyph").toInt()),
                                          on ? QColor::fromRgba(kAccent) : KvoInk::faint(), 20));
    }
}

QCoro::Task<> MapShareDialog::setEnabled(bool value) {
    // A dialog opened by run() deletes itself on close, and the write may finish after that. self
    // is null then, and no member may be touched.
    QPointer<MapShareDialog> self(this);
    // The copy in the coroutine's frame keeps the service alive through the write, even if the
    // dialog and its service_ are gone.
    const std::shared_ptr<MapFeaturesService> svc = service_;
    try {
        co_await svc->setShareEnabled(value);
    } catch (...) {
        // The switch shows the stored state again; the failure is reported.
        if (self) sync();
        // Without the rethrow the code below would run and show a value that was not stored.
        throw;
    }
    if (!self) co_return;
    info_.enabled = value;
    sync();
}

// key is taken by value so that the coroutine's frame owns it across the wait; a reference could
// dangle by then.
QCoro::Task<> MapShareDialog::setPerm(QString key, bool value) {
    QPointer<MapShareDialog> self(this);
    const std::shared_ptr<MapFeaturesService> svc = service_;
    try {
        co_await svc->setSharePerm(key, value);
    } catch (...) {
        if (self) sync();
        throw;
    }
    if (!self) co_return;
    // Replaces the entry for key, or adds one if there was none; the other permissions stay as
    // they are.
    info_.perms.insert(key, value);
    sync();
}

// Copies the link whether it is switched on or off. The clipboard is filled even when the dialog
// is not on screen; just the message is skipped then.
void MapShareDialog::copyLink() {
    QGuiApplication::clipboard()->setText(info_.url);
    if (isVisible()) showSnackBar(window(), trText("Link a vágólapon."));
}

QCoro::Task<> MapShareDialog::run(QWidget *context, std::shared_ptr<MapFeaturesService> service) {
    QPointer<QWidget> guard(context);
    // Tested before ensureShare(), because that call may create a share.
    if (!currentProjectId()) {
        if (context) {
            showSnackBar(context->window(),
                         pick(PickerTexts::hungarianAt(context),
                              "Nincs megnyitott projekt — nincs mit megosztani.",
                              "No project is open — there is nothing to share."));
        }
        co_return;
    }
    const std::optional<MapShareInfo> info = co_await service->ensureShare();
    // guard is empty if the context was destroyed during the wait, and also if it was null from
    // the start, so the window() call below has a live widget.
    if (!guard || !info) co_return;
    auto *dialog = new MapShareDialog(*info, service, context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once. The wait below makes run() last until the dialog is closed.
    dialog->open();
    co_await DialogFinished(dialog);
}
