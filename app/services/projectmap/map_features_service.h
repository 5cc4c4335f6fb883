#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>

#include "models/map_annex_state.h"
#include "models/map_feature.h"
#include "models/map_layer_row.h"

class LocalDataCache;

namespace backend {
class BackendClient;
}

// The values MapFeaturesService::updateLayer may change; each is written only when given.
struct MapLayerUpdate {
    std::optional<QString> nev = std::nullopt;  // sent trimmed
    std::optional<QString> szin = std::nullopt;
    std::optional<bool> lathato = std::nullopt;
};

// The values MapFeaturesService::updateFeature may change; each is written only when given, and
// none can be set to null through it.
struct MapFeatureUpdate {
    std::optional<QString> nev = std::nullopt;     // sent trimmed
    std::optional<QString> leiras = std::nullopt;  // sent trimmed
    std::optional<QString> szin = std::nullopt;
    std::optional<QString> ikon = std::nullopt;
    std::optional<qint64> layerId = std::nullopt;
    std::optional<QList<MapPoint>> coords = std::nullopt;
};

// A change of an annex's state on the project's map. `layerTorles` returns the annex to having no
// layer and wins over a given `layerId`; what is not given keeps its stored value.
struct MapAnnexChange {
    std::optional<bool> lathato = std::nullopt;
    std::optional<qint64> layerId = std::nullopt;
    bool layerTorles = false;
};

// The public share of the project's map: whether its link is live, what the link may show, and
// the link itself.
struct MapShareInfo {
    bool enabled = true;  // only a stored false turns the link off
    QJsonObject perms;    // permission key -> flag
    QString url;
    QString token;
};

// The project map's own rows in the backend: the user layers (`map_layers`), the pins, lines and
// areas drawn on them (`map_features`) and whether each annex place is shown on the project's map
// and on which layer (`map_annex_state`). Layers and drawings are read through the disk cache's
// network race, so the last map fetched stays visible offline; the annex state is read directly.
// Writes go straight to the backend and are never queued or mirrored into the cache: a failure
// reaches the caller, and the next successful read brings the cache up to date.
//
//     MapFeaturesService svc;
//     QList<MapLayerRow> layers = co_await svc.fetchLayers();
//     MapFeature pin = co_await svc.addFeature({{47.5, 19.04}}, layers.first().id, "pin");
//     co_await svc.setAnnexState(annexId, {.lathato = false});
//
// "The project" is the current project (currentProject) at the time of each call. Without one
// the layers and drawings are the user's own map without a project (rows whose project is
// null), and the annex state is empty and never written. Which rows a user may see and change
// is the backend's row security: those of the projects of the user's teams.
class MapFeaturesService {
public:
    // The application's backend client and disk cache.
    MapFeaturesService();
    // Tests give their own client; the cache defaults to the application's one.
    explicit MapFeaturesService(backend::BackendClient &client, LocalDataCache *cache = nullptr);

    // "map_layers_<project>" and "map_features_<project>", "np" standing for no project.
    static QString layersCacheKey(const std::optional<QString> &projectId);
    static QString featuresCacheKey(const std::optional<QString> &projectId);
    static const QString kLayerColumns;
    static const QString kFeatureColumns;
    // The name of a new layer.
    static const QString kNewLayerName;

    // ---- Reads, ordered by `sorrend` descending (numbered rows first), then newest first. A row
    // that cannot be read is logged and left out; the rest are read. Offline the cached rows come
    // back; with nothing cached the read fails with NoCachedDataError.
    QCoro::Task<QList<MapLayerRow>> fetchLayers();
    QCoro::Task<QList<MapFeature>> fetchFeatures();

    // ---- Layers.
    // A new layer named "Új réteg" of the project, as stored (its colour and visibility are the
    // backend's defaults). Fails when the backend returns no row.
    QCoro::Task<MapLayerRow> addLayer();
    QCoro::Task<> updateLayer(qint64 layerId, MapLayerUpdate values);
    // The backend deletes the layer's drawings with it.
    QCoro::Task<> deleteLayer(qint64 layerId);

    // ---- Drawings.
    // A new drawing of the project with an empty name, as stored. Fails when the backend returns
    // no row.
    QCoro::Task<MapFeature> addFeature(QList<MapPoint> coords, qint64 layerId, QString tipus);
    QCoro::Task<> updateFeature(qint64 featureId, MapFeatureUpdate values);
    QCoro::Task<> deleteFeature(qint64 featureId);

    // ---- Annex state of the project's map.
    // Annex id -> state; a later row of the same annex replaces an earlier one. Empty (and no
    // request) without a project. A row that cannot be read is logged and left out.
    QCoro::Task<MapAnnexStates> fetchAnnexState();
    // Writes the given values of the annex's row, creating it when missing (shown, no layer);
    // the database keeps the values that are not given, so two quick changes of one annex never
    // lose each other. Does nothing without a project.
    QCoro::Task<> setAnnexState(qint64 annexId, MapAnnexChange change);

    // ---- The public share of the project's map (one row of `map_share` per project).
    // The permission keys in the order of the share dialog.
    static const QStringList &sharePermKeys();
    // Whether a permission is on: "rejtettek" only when stored true, the others unless false.
    static bool sharePermOn(const QJsonObject &perms, const QString &key);
    // The public base address, "/share/map.html", "?t=" and the token.
    static QString shareUrl(const QString &token);
    // 32 lower-case hexadecimal digits from the platform's secure random source.
    static QString newShareToken();
    // The project's share, or none (also without a project).
    QCoro::Task<std::optional<MapShareInfo>> shareInfo();
    // The project's share, made first when there is none (one row per project, also when two
    // opens race); none without a project.
    QCoro::Task<std::optional<MapShareInfo>> ensureShare();
    // Sets one permission key of the project's share on the server, leaving the other keys as
    // they are; nothing without a project or a share.
    QCoro::Task<> setSharePerm(QString key, bool value);
    QCoro::Task<> setShareEnabled(bool value);

private:
    backend::BackendClient &client() const;
    QCoro::Task<> mergeAnnexState(QString projectId, qint64 annexId, MapAnnexChange change);

    QPointer<backend::BackendClient> client_;
    LocalDataCache *cache_;
};
