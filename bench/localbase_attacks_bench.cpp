// Another user's simple read while the stand-in is under attack: the median and 99th-percentile
// time of 1,000 reads made one after another (a location page of the reader's team), idle and
// under each attack, which runs from before the first read to after the last:
//   joins    ten anonymous sockets each joining ten channels of 100 bindings (10,000 bindings:
//            half of them filtered on a team none of them is in, half without a table, which
//            every change of the schema reaches), a membership change every 50 ms fanning out to
//            all of them, and one more anonymous socket joining again and again (one topic of 100
//            bindings, joined anew as each reply comes, on a new socket once refused);
//   slow     another user's eight slow reads at once (each asleep in the database for 2 s), sent
//            again as each ends;
//   uploads  ten parallel 12 MiB uploads, sent again as each ends;
//   maps     twenty parallel 1280x1280@2x static maps with 120 pins, asked again as each ends.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using testing_support::LocalBackend;

void waitFor(const std::function<bool()> &done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(1);
    if (!done()) loop.exec();
}

struct Users {
    QString readerToken, readerTeam, attackerToken, attacker, memberTeam, member;
};

const Users &users() {
    static const Users u = [] {
        auto &lb = LocalBackend::shared();
        Users out;
        const QString reader = lb.createUser(lb.uniqueEmail(QStringLiteral("bench-reader")), "bench-pw-1");
        out.readerTeam = lb.createTeam(QStringLiteral("Bench reader"), reader);
        bench_support::insertLocations(lb, out.readerTeam, 50,
                                       lb.createProject(out.readerTeam, QStringLiteral("Bench")));
        out.readerToken = lb.accessToken(reader, 24 * 3600);
        out.attacker = lb.createUser(lb.uniqueEmail(QStringLiteral("bench-attacker")), "bench-pw-1");
        out.attackerToken = lb.accessToken(out.attacker, 24 * 3600);
        out.memberTeam = lb.createTeam(QStringLiteral("Bench members"), out.attacker);
        out.member = lb.createUser(lb.uniqueEmail(QStringLiteral("bench-member")), "bench-pw-1");
        lb.addMember(out.memberTeam, out.member);
        lb.sql(QStringLiteral("create or replace function public.bench_sleep(seconds double precision) "
                              "returns integer language sql as $$ select 1 from pg_sleep(seconds) $$"));
        lb.sql(QStringLiteral("grant execute on function public.bench_sleep(double precision) to authenticated"));
        return out;
    }();
    return u;
}

QNetworkRequest request(const QString &path, const QString &token) {
    const auto &lb = LocalBackend::shared();
    QNetworkRequest r(QUrl(lb.url() + path));
    r.setRawHeader("apikey", lb.anonKey().toUtf8());
    if (!token.isEmpty()) r.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return r;
}

// Requests sent again as each ends, `parallel` at a time, until stopped.
class Repeater {
public:
    Repeater(int parallel, std::function<QNetworkReply *(QNetworkAccessManager &)> send)
        : send_(std::move(send)) {
        for (int i = 0; i < parallel; ++i) managers_.push_back(std::make_unique<QNetworkAccessManager>());
        for (auto &nam : managers_) next(*nam);
    }
    ~Repeater() { stop(); }
    // Sends no more and waits for those under way; the attack's requests answered 2xx (that the
    // attack really ran).
    int stop() {
        running_ = false;
        waitFor([&] { return open_ == 0; });
        return answered_;
    }

private:
    void next(QNetworkAccessManager &nam) {
        if (!running_) return;
        QNetworkReply *reply = send_(nam);
        ++open_;
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, &nam] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status >= 200 && status < 300) ++answered_;
            reply->deleteLater();
            --open_;
            next(nam);
        });
    }
    std::function<QNetworkReply *(QNetworkAccessManager &)> send_;
    std::vector<std::unique_ptr<QNetworkAccessManager>> managers_;
    bool running_ = true;
    int open_ = 0;
    int answered_ = 0;
};

QString joinMessage(const QString &topic, int j, const QString &ref) {
    QJsonArray bindings;
    for (int b = 0; b < 100; ++b)
        bindings.append(j % 2 ? QJsonObject{{"event", "*"}, {"schema", "public"}}
                              : QJsonObject{{"event", "*"}, {"schema", "public"}, {"table", "team_members"},
                                            {"filter", QStringLiteral("team_id=eq.") +
                                                           QUuid::createUuid().toString(QUuid::WithoutBraces)}});
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"topic", topic},
                                  {"event", "phx_join"},
                                  {"ref", ref},
                                  {"payload", QJsonObject{{"config", QJsonObject{{"postgres_changes", bindings}}}}}})
            .toJson(QJsonDocument::Compact));
}

// Ten anonymous sockets holding 10,000 bindings, a change that reaches all of them, and a socket
// that keeps joining.
struct JoinFlood {
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    QTimer changes;
    bool flag = false;
    int replies = 0;
    QString url;
    QWebSocket *joiner = nullptr;
    int joins = 0;  // the joiner's joins answered
    void openJoiner() {
        if (joiner) joiner->deleteLater();
        joiner = new QWebSocket;
        QObject::connect(joiner, &QWebSocket::connected, joiner, [this, ws = joiner] {
            ws->sendTextMessage(joinMessage(QStringLiteral("realtime:rejoin"), 0, QString::number(joins)));
        });
        QObject::connect(joiner, &QWebSocket::textMessageReceived, joiner, [this, ws = joiner](const QString &t) {
            if (!t.contains(QLatin1String("phx_reply"))) return;
            ++joins;
            if (t.contains(QLatin1String("\"status\":\"error\"")))
                QTimer::singleShot(0, &changes, [this] { openJoiner(); });
            else
                ws->sendTextMessage(joinMessage(QStringLiteral("realtime:rejoin"), 0, QString::number(joins)));
        });
        joiner->open(QUrl(url));
    }
    ~JoinFlood() { delete joiner; }
    JoinFlood() {
        auto &lb = LocalBackend::shared();
        url = lb.url().replace(QStringLiteral("http"), QStringLiteral("ws")) +
              QStringLiteral("/realtime/v1/websocket?vsn=1.0.0&apikey=") + lb.anonKey();
        for (int s = 0; s < 10; ++s) {
            auto ws = std::make_unique<QWebSocket>();
            QObject::connect(ws.get(), &QWebSocket::textMessageReceived, [this](const QString &t) {
                if (t.contains(QLatin1String("phx_reply"))) ++replies;
            });
            ws->open(QUrl(url));
            waitFor([&] { return ws->state() == QAbstractSocket::ConnectedState; });
            for (int j = 0; j < 10; ++j)
                ws->sendTextMessage(
                    joinMessage(QStringLiteral("realtime:flood-%1-%2").arg(s).arg(j), j, QString::number(j)));
            sockets.push_back(std::move(ws));
        }
        waitFor([&] { return replies >= 100; });
        QObject::connect(&changes, &QTimer::timeout, [this] {
            flag = !flag;
            LocalBackend::shared().sql(
                QStringLiteral("update public.team_members set szerep = $3 where team_id = $1::uuid and user_id = $2::uuid"),
                {users().memberTeam, users().member, flag ? QStringLiteral("admin") : QStringLiteral("member")});
        });
        changes.start(50);
        openJoiner();
    }
};

// A thread with an event loop of its own, on which `run` calls a function and waits for it.
class AttackThread {
public:
    AttackThread() {
        thread_.start();
        context_ = new QObject;
        context_->moveToThread(&thread_);
    }
    ~AttackThread() {
        QObject *context = context_;
        run([context] { delete context; });
        thread_.quit();
        thread_.wait();
    }
    void run(const std::function<void()> &f) {
        QMetaObject::invokeMethod(context_, f, Qt::BlockingQueuedConnection);
    }

private:
    QThread thread_;
    QObject *context_ = nullptr;
};

double percentile(QList<double> values, double p) {
    if (values.isEmpty()) return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size()))));
}

void BM_AnotherUsersRead(benchmark::State &state) {
    const Users &u = users();
    auto &lb = LocalBackend::shared();
    const int attack = int(state.range(0));
    static const char *names[] = {"idle", "joins", "slow", "uploads", "maps"};
    const int reads = bench_support::smokeRun() ? 5 : 1000;
    QString pins;
    for (int i = 0; i < 120; ++i)
        pins += QStringLiteral("pin-s+0E7C7B(%1,%2),").arg(19.0 + i * 0.001).arg(47.5 + (i % 10) * 0.001);
    pins.chop(1);
    const QByteArray upload(12 * 1024 * 1024, 'u');
    for (auto _ : state) {
        // The attack's clients run on a thread of their own, as another program would: the
        // reader's thread waits only for the server.
        AttackThread attacker;
        std::unique_ptr<JoinFlood> flood;
        std::unique_ptr<Repeater> load;
        int n = 0;
        attacker.run([&] {
            if (attack == 1) flood = std::make_unique<JoinFlood>();
            if (attack == 2)
                load = std::make_unique<Repeater>(8, [&](QNetworkAccessManager &nam) {
                    return nam.post(request(QStringLiteral("/rest/v1/rpc/bench_sleep"), u.attackerToken),
                                    QByteArray(R"({"seconds":2})"));
                });
            if (attack == 3)
                load = std::make_unique<Repeater>(10, [&](QNetworkAccessManager &nam) {
                    QNetworkRequest r = request(QStringLiteral("/storage/v1/object/user-files/%1/bench%2.bin")
                                                    .arg(u.attacker).arg(++n % 10),
                                                u.attackerToken);
                    r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
                    return nam.put(r, upload);
                });
            if (attack == 4)
                load = std::make_unique<Repeater>(20, [&](QNetworkAccessManager &nam) {
                    return nam.get(QNetworkRequest(QUrl(
                        lb.url() + QStringLiteral("/outside/mapbox/styles/v1/mapbox/streets-v12/static/") + pins +
                        QStringLiteral("/19.05,47.5,%1,0/1280x1280@2x?access_token=pk.test").arg(10 + (++n % 5)))));
                });
        });
        QNetworkAccessManager nam;
        QList<double> latencies;
        for (int i = 0; i < reads; ++i) {
            QElapsedTimer t;
            t.start();
            std::unique_ptr<QNetworkReply> r(nam.get(request(
                QStringLiteral("/rest/v1/locations?select=id,nev&team_id=eq.%1&order=id&limit=20").arg(u.readerTeam),
                u.readerToken)));
            waitFor([&] { return r->isFinished(); });
            if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                throw std::runtime_error("the read failed: " + r->readAll().left(200).toStdString());
            latencies.append(double(t.nsecsElapsed()) / 1e6);
        }
        state.counters["p50_ms"] = percentile(latencies, 0.50);
        state.counters["p99_ms"] = percentile(latencies, 0.99);
        attacker.run([&] {
            if (load) state.counters["attack_2xx"] = load->stop();
            if (flood) state.counters["attack_joins"] = flood->joins;
            load.reset();
            flood.reset();
        });
    }
    state.SetLabel(names[attack]);
}

}  // namespace

BENCHMARK(BM_AnotherUsersRead)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
