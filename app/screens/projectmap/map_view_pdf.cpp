// The project map's "Térkép PDF": the points on screen as a numbered map PDF.
#include <QPointer>

#include "l10n/i18n_runtime.h"
#include "screens/locations/location_annex_section.h"
#include "screens/projectmap/map_settings_dialog.h"
#include "screens/projectmap/map_view.h"
#include "screens/recce/recce_share.h"
#include "services/session/project_context.h"
#include "widgets/snack_bar.h"

QList<MapPdfPoint> MapView::pdfPoints() const {
    QList<MapPdfPoint> out;
    for (const MapPlacedLocation &p : state_.visible()) {
        MapPdfPoint point;
        point.nev = p.loc.displayNev();
        point.cim = p.loc.pontos_cim ? p.loc.pontos_cim : p.loc.hely;
        point.lat = p.pos.lat;
        point.lng = p.pos.lng;
        out << point;
    }
    for (const MapPlacedAnnex &a : state_.visibleAnnex()) {
        const QString own = a.annex.nev.trimmed();
        MapPdfPoint point;
        point.nev = (own.isEmpty() ? annexTipusCimke(a.annex.tipus) : own) + QStringLiteral(" · ") +
                    a.loc.displayNev();
        point.cim = a.annex.cim;
        point.lat = a.pos.lat;
        point.lng = a.pos.lng;
        out << point;
    }
    return out;
}

QCoro::Task<> MapView::mapPdf() {
    QPointer<MapView> self(this);
    const bool hu = hungarian();
    // A stored style that is none of the map's (an older or edited settings file) gives way
    // to the map's own.
    const QString style = MapSettingsDialog::pdfStyle(state_.style);
    const std::optional<Project> project = currentProject().value();
    const QString title = project ? project->nev : QString();
    QCoro::Task<MapPdfResult> run = MapPdf::exportPool(pdfPoints(), title, style, client_);
    const MapPdfResult result = co_await std::move(run);
    if (!self) co_return;
    // Only the recce editor's message says where the copy went; this one names the file.
    MapPdfResult shown = result;
    shown.uploaded = false;
    showSnackBar(window(),
                 RecceShare::mapPdfText(
                     shown, hu, kestrova::tr(QStringLiteral("Nincs koordinátás helyszín a szűrésben."))));
}
