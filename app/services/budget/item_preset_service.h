#pragma once

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

namespace backend {
class BackendClient;
}

// The current team's catalogue of names for additional cost lines (`item_presets`). Without a
// team nothing is listed or written. Failures reach the caller.
class ItemPresetService {
public:
    explicit ItemPresetService(backend::BackendClient &client);

    // (id, name): names added by hand (position 999) first, then newest first.
    QCoro::Task<QList<QPair<qint64, QString>>> fetchAll();
    // Adds the trimmed name at position 999 (again when it is there); a blank name is ignored.
    QCoro::Task<> add(QString nev);
    QCoro::Task<> deletePreset(qint64 id);

private:
    QPointer<backend::BackendClient> client_;
};
