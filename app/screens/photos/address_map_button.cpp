/*
 * Runs the map picker for an address field and carries the choice back. A click starts
 * pickFromMap, which seeds a LocationAddressPicker with the field's trimmed text and the stored
 * point, waits for it to finish, then updates field and point and emits picked.
 */
#include "screens/photos/address_map_button.h"

#include <QLineEdit>

#include "l10n/app_localizations.h"
#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"
#include "screens/locations/location_address_picker.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"

AddressMapButton::AddressMapButton(QLineEdit *addressField, QWidget *parent)
    : QToolButton(parent), field_(addressField) {
    setObjectName(QStringLiteral("addressMapButton"));
    setIcon(KvoIcons::icon(KvoGlyph::map, palette().color(QPalette::ButtonText), 20));
    // The inline pair of the address field's map button.
    bool hu = kestrova::appLang().value() == QLatin1String("hu");
    // When the lookup throws std::logic_error, hu keeps the value taken from the app language
    // above.
    try {
        hu = dynamic_cast<const AppLocalizationsHu *>(&AppLocalizations::of(parent)) != nullptr;
    } catch (const std::logic_error &) {
    }
    setToolTip(hu ? QStringLiteral("Cím a térképről") : QStringLiteral("Address from map"));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, [this] {
        // One picker at a time; the QPointer turns null once the dialog is destroyed, so clicks
        // work again.
        if (picker_) return;
        launchBound(this, QStringLiteral("address from map"), [this] { return pickFromMap(); });
    });
}

void AddressMapButton::setCoordinates(std::optional<double> lat, std::optional<double> lng) {
    lat_ = lat;
    lng_ = lng;
}

QCoro::Task<> AddressMapButton::pickFromMap() {
    QPointer<AddressMapButton> self(this);
    const QString text = field_ ? field_->text().trimmed() : QString();
    std::optional<LatLng> start;
    // A starting point needs both coordinates; with only one set, the picker gets none.
    if (lat_ && lng_) start = LatLng{*lat_, *lng_};
    auto *picker = new LocationAddressPicker(text, start, window());
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker_ = picker;
    QPointer<LocationAddressPicker> guard(picker);
    picker->open();
    co_await DialogFinished(picker);
    // Button and picker can both be destroyed during the wait, so neither is touched before this
    // check.
    if (!self || !guard) co_return;
    const std::optional<LocationAddressPicker::Result> result = guard->result();
    if (!result) co_return;
    if (field_) field_->setText(result->address);
    lat_ = result->pos.lat;
    lng_ = result->pos.lng;
    emit picked();
}
