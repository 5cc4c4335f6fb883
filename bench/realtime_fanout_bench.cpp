// One change of a row of the membership table (the table realtime publishes) with many subscribed
// channels, most of them of users of another team who may not read the row: the time until the one
// allowed subscriber has it, beside the same change with that subscriber's channel alone (the
// floor).
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/local_backend.h"

namespace {

constexpr int kChannelsPerSocket = 100;  // the stand-in's limit per socket
constexpr int kStrangers = 20;           // distinct users behind the refused channels

// Waits inside an event loop, since the sockets deliver their messages only while events are
// processed. The condition is looked at about once a millisecond, so a measured time can include
// up to about that much delay. There is no time limit: the call returns only once the condition
// holds.
void spinUntil(const std::function<bool()> &done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(1);
    // A condition that already holds skips the loop altogether.
    if (!done()) loop.exec();
}

// One connection that can carry many channels. Both counters belong to the whole socket, so a
// caller wanting the count of a single channel must give it a socket of its own.
struct Socket {
    QWebSocket ws;
    int joined = 0;
    int changes = 0;

    // The handler is connected before the socket opens, so no message can slip by uncounted, and
    // the constructor returns only once connected, so join() may send at once.
    Socket() {
        auto &lb = testing_support::LocalBackend::shared();
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [this](const QString &t) {
            const QString event =
                QJsonDocument::fromJson(t.toUtf8()).object().value(u"event").toString();
            if (event == QLatin1String("phx_reply")) ++joined;
            if (event == QLatin1String("postgres_changes")) ++changes;
        });
        ws.open(QUrl(lb.url().replace(QStringLiteral("http"), QStringLiteral("ws")) +
                     QStringLiteral("/realtime/v1/websocket?vsn=1.0.0&apikey=") + lb.anonKey()));
        spinUntil([this] { return ws.state() == QAbstractSocket::ConnectedState; });
    }
    // Sends the request without waiting for the answer; the reply raises the joined counter later,
    // when events run. The token travels with each channel, which lets channels of different users
    // share one socket.
    void join(const QString &topic, const QString &token) {
        const QJsonObject binding{
            {"event", "UPDATE"}, {"schema", "public"}, {"table", "team_members"}};
        ws.sendTextMessage(QString::fromUtf8(
            QJsonDocument(
                QJsonObject{
                    {"topic", topic},
                    {"event", "phx_join"},
                    {"ref", topic},
                    {"payload", QJsonObject{{"access_token", token},
                                            {"config", QJsonObject{{"postgres_changes",
                                                                    QJsonArray{binding}}}}}}})
                .toJson(QJsonDocument::Compact)));
    }
};

void fanOut(benchmark::State &state) {
    auto &lb = testing_support::LocalBackend::shared();
    const int channels = int(state.range(0));
    const QString owner = lb.createUser(lb.uniqueEmail(QStringLiteral("bench-rt")), "bench-pw-1");
    const QString team = lb.createTeam(QStringLiteral("Bench realtime"), owner);
    QStringList strangerTokens;
    // With a single channel no strangers are made and the token list stays empty; the loop that
    // indexes it then has no turns either.
    for (int i = 0; i < kStrangers && channels > 1; ++i) {
        const QString s = lb.createUser(lb.uniqueEmail(QStringLiteral("bench-rt-x")), "bench-pw-1");
        lb.createTeam(QStringLiteral("Bench other"), s);
        strangerTokens << lb.accessToken(s);
    }
    std::vector<std::unique_ptr<Socket>> sockets;
    // The allowed channel sits alone on its socket, so its change counter can't be raised by a
    // stranger's channel.
    auto allowed = std::make_unique<Socket>();
    allowed->join(QStringLiteral("realtime:allowed"), lb.accessToken(owner));
    // For 1000 channels i runs from 1 to 999 and a socket is added at 1, 101, up to 901: ten
    // sockets, the last with 99 channels. The 20 tokens are handed out in turn.
    for (int i = 1; i < channels; ++i) {
        if ((i - 1) % kChannelsPerSocket == 0) sockets.push_back(std::make_unique<Socket>());
        sockets.back()->join(QStringLiteral("realtime:x%1").arg(i),
                             strangerTokens[i % strangerTokens.size()]);
    }
    // Timing starts only after as many replies as channels have come in, so joining is not part of
    // the result.
    spinUntil([&] {
        int joined = allowed->joined;
        for (const auto &s : sockets) joined += s->joined;
        return joined >= channels;
    });
    for (auto _ : state) {
        // Read before the update is sent, so a notice that arrives while the statement is still
        // running counts too. The random value makes every iteration a real change of the row.
        const int before = allowed->changes;
        // The owner's own membership row changes: only the owner may read it.
        lb.sql(QStringLiteral("update public.team_members set jogok = array[md5(random()::text)] "
                              "where team_id = $1::uuid and user_id = $2::uuid"),
               {team, owner});
        spinUntil([&] { return allowed->changes > before; });
    }
    state.SetLabel(QStringLiteral("%1 channels").arg(channels).toStdString());
}

}  // namespace

// Wall-clock time is used because the thread mostly waits, which CPU time would hardly show.
BENCHMARK(fanOut)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
