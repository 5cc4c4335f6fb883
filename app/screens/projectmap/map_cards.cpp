/*
 * Builds two fixed-width dialogs entirely in their constructors, one for a pool location and one
 * for an annex of a location. What they show is copied into labels, buttons and the photo list at
 * that point, so neither card keeps the Location or LocationAnnex it was given. Empty values leave
 * no row behind. The cards change no data: a button ends the dialog through done() with a code of
 * the card's Result enum, and acting on that code is left to the caller. The gallery differs,
 * since opening it does not end the card.
 */
#include "screens/projectmap/map_cards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "screens/locations/location_annex_section.h"
#include "screens/locations/picker_texts.h"
#include "screens/photos/location_gallery_viewer.h"
#include "screens/projectmap/map_markers.h"
#include "screens/projectmap/map_sidebar_panel.h"
#include "services/frame/run_reported.h"
#include "services/projectmap/map_colours.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/net_picture.h"

using PickerTexts::pick;

namespace {

QLabel *iconLabel(QWidget *parent, KvoGlyph glyph, const QColor &colour, int px) {
    auto *l = new QLabel(parent);
    l->setPixmap(KvoIcons::pixmap(glyph, colour, px));
    // Keeps the icon beside the first line when the text next to it wraps.
    l->setAlignment(Qt::AlignTop);
    return l;
}

// A line of selectable text after an icon.
QHBoxLayout *iconLine(QWidget *parent, KvoGlyph glyph, const QString &text, const char *name) {
    // The row starts without a parent and is taken over by the caller's addLayout(), while its
    // labels already belong to the given widget.
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(iconLabel(parent, glyph, KvoInk::text2(), 16), 0, Qt::AlignTop);
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(map_markers::inkColor().name()));
    row->addWidget(label, 1);
    return row;
}

// A picture that opens the gallery when clicked.
class CardPhoto : public NetPicture {
public:
    // Needs at least one photo, because first() is read without a check; the pin card builds this
    // only when its list is not empty.
    CardPhoto(QStringList photos, QWidget *parent) : NetPicture(parent), photos_(std::move(photos)) {
        setObjectName(QStringLiteral("cardPhoto"));
        setFixedSize(320, 180);
        setCursor(Qt::PointingHandCursor);
        setUrl(photos_.first(), 640);
    }

protected:
    // The event is not looked at, so a press of any mouse button opens the gallery. The base
    // handler is not called, and the press stays accepted instead of going on to the dialog.
    void mousePressEvent(QMouseEvent *) override {
        runReported(LocationGalleryViewer::open(window(), photos_), QStringLiteral("map card"));
    }

private:
    QStringList photos_;
};

}  // namespace

QStringList MapPinCard::photos(const Location &location) {
    QStringList out;
    const QString main = location.kep_url.value_or(QString());
    if (!main.isEmpty()) out.append(main);
    // The check runs against the list built so far, main photo included, so a main photo "a" with
    // a gallery of "b", "a", "", "b" gives "a", "b".
    for (const QString &p : location.kepek)
        if (!p.isEmpty() && !out.contains(p)) out.append(p);
    return out;
}

// Falls back step by step so that the window title and the heading are not empty. The last name is
// tested untrimmed, so one made only of spaces still counts as present and is shown instead of the
// dash.
QString MapPinCard::title(const Location &location) {
    const QString shown = location.displayNev();
    if (!shown.isEmpty()) return shown;
    const QString nev = location.nev.value_or(QString());
    return nev.isEmpty() ? QStringLiteral("—") : nev;
}

MapPinCard::MapPinCard(const Location &location, QWidget *parent)
    : QDialog(parent), photos_(photos(location)) {
    setObjectName(QStringLiteral("pinCard"));
    const bool hu = PickerTexts::hungarianAt(parent);
    setWindowTitle(title(location));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    auto *heading = new QLabel(title(location), this);
    heading->setObjectName(QStringLiteral("cardTitle"));
    Kvo::cim(map_markers::inkColor(), 19).applyTo(heading);
    layout->addWidget(heading);
    // The same emptiness check guards the picture here and the gallery button below, so a location
    // without photos gets neither.
    if (!photos_.isEmpty()) layout->addWidget(new CardPhoto(photos_, this));
    const QString jelleg = location.jelleg.value_or(QString());
    if (!jelleg.isEmpty()) {
        auto *kind = new QLabel(jelleg, this);
        kind->setObjectName(QStringLiteral("cardKind"));
        kind->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::text2().name()));
        layout->addWidget(kind);
    }
    const QString address = location.cimKijelzo();
    if (!address.isEmpty()) layout->addLayout(iconLine(this, KvoGlyph::place, address, "cardAddress"));
    auto *actions = new QHBoxLayout;
    if (!photos_.isEmpty()) {
        auto *gallery = new QPushButton(KvoIcons::icon(KvoGlyph::photoLibrary, map_markers::inkColor(), 16),
                                        kestrova::tr(QStringLiteral("Galéria")) +
                                            QStringLiteral(" (%1)").arg(photos_.size()),
                                        this);
        gallery->setObjectName(QStringLiteral("cardGallery"));
        gallery->setProperty(kvoButtonProperty, KvoButton::text);
        // The click handler holds its own copy of the list, which is cheap because QStringList
        // shares its data until one side changes it.
        const QStringList list = photos_;
        connect(gallery, &QPushButton::clicked, this, [this, list] {
            runReported(LocationGalleryViewer::open(window(), list), QStringLiteral("map card"));
        });
        actions->addWidget(gallery);
    }
    // The stretch keeps the gallery button at the left edge and pushes the two closing buttons to
    // the right.
    actions->addStretch();
    auto *back = new QPushButton(pick(hu, "Vissza", "Back"), this);
    back->setObjectName(QStringLiteral("cardBack"));
    back->setProperty(kvoButtonProperty, KvoButton::text);
    auto *recce = new QPushButton(KvoIcons::icon(KvoGlyph::pinPlus, Qt::white, 16),
                                  pick(hu, "Recce-hez ad", "Add to a recce"), this);
    recce->setObjectName(QStringLiteral("cardAddToRecce"));
    recce->setProperty(kvoButtonProperty, KvoButton::filled);
    actions->addWidget(back);
    actions->addWidget(recce);
    layout->addLayout(actions);
    // Back is 0, the same value as QDialog::Rejected, so Escape or closing the window reads as
    // Back. AddToRecce is 2 and therefore differs from QDialog::Accepted, which is 1.
    connect(back, &QPushButton::clicked, this, [this] { done(Back); });
    connect(recce, &QPushButton::clicked, this, [this] { done(AddToRecce); });
    setFixedWidth(360);
}

MapAnnexCard::MapAnnexCard(const LocationAnnex &annex, const Location &location, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("annexCard"));
    const bool hu = PickerTexts::hungarianAt(parent);
    // The name comes from the sidebar's own helper, so the card and the sidebar call an annex the
    // same.
    const QString name = MapSidebarPanel::annexNev(annex);
    setWindowTitle(name);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    auto *head = new QHBoxLayout;
    head->addWidget(iconLabel(this, annexIkon(annex.tipus), QColor::fromRgba(map_colours::kAnnex), 22));
    auto *heading = new QLabel(name, this);
    heading->setObjectName(QStringLiteral("cardTitle"));
    Kvo::cim(map_markers::inkColor(), 19).applyTo(heading);
    head->addWidget(heading, 1);
    layout->addLayout(head);
    auto *kind = new QLabel(annexTipusCimke(annex.tipus) + QStringLiteral(" · ") + location.displayNev(),
                            this);
    kind->setObjectName(QStringLiteral("cardKind"));
    kind->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::muted().name()));
    layout->addWidget(kind);
    // Trimmed before the test, so an address of spaces only adds no row.
    const QString address = annex.cim.value_or(QString()).trimmed();
    if (!address.isEmpty()) layout->addLayout(iconLine(this, KvoGlyph::place, address, "cardAddress"));
    QStringList contact;
    // Blank parts are dropped before the join, so no separator is left hanging: "Anna" and "123"
    // give "Anna · 123", while "Anna" with a blank phone gives just "Anna".
    for (const std::optional<QString> &part : {annex.kontaktNev, annex.kontaktTel}) {
        const QString t = part.value_or(QString()).trimmed();
        if (!t.isEmpty()) contact << t;
    }
    if (!contact.isEmpty())
        layout->addLayout(iconLine(this, KvoGlyph::person, contact.join(QStringLiteral(" · ")), "cardContact"));
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *back = new QPushButton(pick(hu, "Vissza", "Back"), this);
    back->setObjectName(QStringLiteral("cardBack"));
    back->setProperty(kvoButtonProperty, KvoButton::text);
    auto *main = new QPushButton(KvoIcons::icon(KvoGlyph::place, Qt::white, 16),
                                 kestrova::tr(QStringLiteral("Fő helyszín")), this);
    main->setObjectName(QStringLiteral("cardMainLocation"));
    main->setProperty(kvoButtonProperty, KvoButton::filled);
    actions->addWidget(back);
    actions->addWidget(main);
    layout->addLayout(actions);
    connect(back, &QPushButton::clicked, this, [this] { done(Back); });
    // Only reports the choice; the location's card is opened by the code that reads the result,
    // not from here.
    connect(main, &QPushButton::clicked, this, [this] { done(MainLocation); });
    setFixedWidth(356);
}
