#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

// A small HTTP server on the loopback address that answers "/<z>/<x>/<y>.png" with a generated
// 512 x 512 tile (@2x), and counts what it was asked. Tiles show a grid, their coordinates and a
// chequer of two tones, unless a solid colour is set (for pixel checks).
class TileServer : public QObject {
    Q_OBJECT
public:
    TileServer();
    ~TileServer() override;

    QString urlTemplate() const;
    // Paths in the order they were asked for (repeats included).
    const QList<QString> &requests() const { return requests_; }
    int count(const QString &path) const { return int(requests_.count(path)); }
    QSet<QString> distinctRequests() const { return {requests_.begin(), requests_.end()}; }
    int responses() const { return responses_; }
    // Connections the client closed while a held request was still unanswered.
    int abandoned() const { return abandoned_; }

    // The first `n` requests of each path are answered with 503.
    void setFailFirst(int n) { failFirst_ = n; }
    // Requests are read but never answered.
    void setHold(bool hold) { hold_ = hold; }
    void setSolidColor(const QColor &c) { solid_ = c; }

    static QString path(int z, int x, int y);

private:
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QString &path);
    QByteArray tilePng(const QString &path) const;

    QTcpServer server_;
    QHash<QTcpSocket *, QByteArray> buffers_;
    QSet<QTcpSocket *> held_;
    QList<QString> requests_;
    int responses_ = 0;
    int abandoned_ = 0;
    int failFirst_ = 0;
    bool hold_ = false;
    QColor solid_;
};
