// The local stand-in serving a whole team at once: 50 clients, each sending its next request as
// soon as the last one is answered, for 20 seconds; four in five requests read a page of the
// team's locations, one in five writes (a to-do added, a location's note changed). The figures:
// the median and 99th-percentile time of a request and the requests answered per second, with the
// default pool of 8 database connections beside the same run with one (the server then serves one
// request at a time, the floor of a design without a pool).
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

constexpr int kClients = 50;
constexpr int kLocations = 300;

struct Team {
    QString token;
    QString team;
    QString project;
    QList<qint64> locations;
};

// The lambda runs once, on the first call, so both pool runs read and write the same user, project
// and 300 locations. Rows written in the first run are still there in the second.
const Team &team() {
    static const Team t = [] {
        auto &lb = testing_support::LocalBackend::shared();
        Team out;
        const QString owner = lb.createUser(lb.uniqueEmail(QStringLiteral("bench-clients")), "bench-pw-1");
        out.team = lb.createTeam(QStringLiteral("Bench clients"), owner);
        out.project = lb.createProject(out.team, QStringLiteral("Bench film"));
        bench_support::insertLocations(lb, out.team, kLocations, out.project);
        const auto rows = lb.sql(QStringLiteral("select id from public.locations where team_id = $1::uuid"), {out.team});
        // The ids come from the database instead of being counted up from 1, because the PATCH
        // requests address rows by these ids.
        for (size_t i = 0; i < rows.rows.size(); ++i) out.locations << rows.text(int(i), 0).toLongLong();
        // A token that outlives the runs.
        out.token = lb.accessToken(owner, 24 * 3600);
        return out;
    }();
    return t;
}

// One client: a request at a time, the next as soon as the last is answered.
class Client : public QObject {
public:
    // Both pointers are borrowed and shared by the clients, so the list and the flag must outlive
    // each client that can still get a reply.
    Client(int index, QList<double> *latencies, const bool *running)
        : index_(index), latencies_(latencies), running_(running) {}
    // Sends one request and returns; the finished handler calls it again, which makes the chain.
    // When the flag is down it sends nothing and marks the client done, so a client stops only
    // between requests. Over ten requests, numbers 1-4 and 6-9 read, number 5 patches a location
    // and number 10 posts a to-do.
    void next() {
        if (!*running_) {
            done_ = true;
            return;
        }
        const auto &lb = testing_support::LocalBackend::shared();
        const Team &t = team();
        ++count_;
        const bool write = count_ % 5 == 0;
        QNetworkRequest request;
        request.setRawHeader("apikey", lb.anonKey().toUtf8());
        request.setRawHeader("Authorization", "Bearer " + t.token.toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = nullptr;
        // One timer per client is enough because a client never has two requests open. It starts
        // before the URL and body are built, so that work is part of the measured time.
        timer_.start();
        if (!write) {
            // The remainder is taken by 250, so the offset is at most 249 and a page of 50 always
            // fits in the 300 rows. Client 49 at its first request asks for (343 + 1) % 250 = 94.
            const int offset = (index_ * 7 + count_) % (kLocations - 50);
            request.setUrl(QUrl(lb.url() + QStringLiteral("/rest/v1/locations?select=id,nev,set_nev,pontos_cim"
                                                           "&team_id=eq.%1&order=id&limit=50&offset=%2")
                                               .arg(t.team)
                                               .arg(offset)));
            reply = nam_.get(request);
        } else if (count_ % 10 == 0) {
            request.setUrl(QUrl(lb.url() + QStringLiteral("/rest/v1/todos")));
            reply = nam_.post(request, QJsonDocument(QJsonObject{{"team_id", t.team},
                                                                 {"project_id", t.project},
                                                                 {"cim", QStringLiteral("Teendő %1").arg(count_)}})
                                           .toJson(QJsonDocument::Compact));
        } else {
            // The factor 13 spreads the clients over different rows: client 2 at request 5 takes
            // index 26 + 5 = 31, client 3 takes 44.
            const qint64 id = t.locations.at((index_ * 13 + count_) % t.locations.size());
            request.setUrl(QUrl(lb.url() + QStringLiteral("/rest/v1/locations?id=eq.%1").arg(id)));
            reply = nam_.sendCustomRequest(request, "PATCH",
                                           QJsonDocument(QJsonObject{{"leiras", QStringLiteral("Jegyzet %1").arg(count_)}})
                                               .toJson(QJsonDocument::Compact));
        }
        // The client is the context object, so the connection ends with it and the captured
        // pointer is not used after its deletion.
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            // A request that got no HTTP answer has no status attribute; toInt() then gives 0,
            // which counts as a failure below.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Deletion is put off to the event loop because this runs inside the reply's own
            // signal, and the reply is still read below.
            reply->deleteLater();
            if (status < 200 || status >= 300) {
                ++failed_;
                if (failed_ == 1)
                    lastFailure_ = QStringLiteral("%1 %2 %3").arg(status).arg(reply->url().path(),
                                                                             QString::fromUtf8(reply->readAll().left(200)));
            }
            // Failed requests are timed too, but one failure makes the benchmark throw before the
            // figures are set. Nanoseconds become milliseconds here.
            latencies_->append(double(timer_.nsecsElapsed()) / 1e6);
            next();
        });
    }
    bool done() const { return done_; }
    int failed() const { return failed_; }
    QString lastFailure() const { return lastFailure_; }

private:
    int index_;
    QList<double> *latencies_;
    const bool *running_;
    QNetworkAccessManager nam_;
    QElapsedTimer timer_;
    int count_ = 0;
    int failed_ = 0;
    QString lastFailure_;
    bool done_ = false;
};

// Takes the list by value because it sorts it. The index is p times the size, rounded down and
// held to the last element: with 10 values, 0.99 gives 9.9, so index 9, the largest. An empty list
// gives 0.
double percentile(QList<double> values, double p) {
    if (values.isEmpty()) return 0;
    std::sort(values.begin(), values.end());
    const qsizetype at = std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size())));
    return values.at(at);
}

void BM_FiftyClients(benchmark::State &state) {
    auto &lb = testing_support::LocalBackend::shared();
    // Builds the team's data now, so that its cost doesn't fall into the first client's request.
    team();
    const int pool = int(state.range(0));
    lb.setPoolSize(pool);
    const int seconds = bench_support::smokeRun() ? 1 : 20;
    for (auto _ : state) {
        QList<double> latencies;
        // The list and the flag are declared before the clients, so they are destroyed after them.
        bool running = true;
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(i, &latencies, &running));
        QElapsedTimer wall;
        wall.start();
        // This only starts the 50 requests; their answers are handled once the loop below runs,
        // all on this thread, so the shared list needs no lock.
        for (auto &c : clients) c->next();
        QEventLoop loop;
        // The end of the time only lowers the flag. Requests still open are left to finish and are
        // counted.
        QTimer::singleShot(seconds * 1000, &loop, [&] { running = false; });
        QTimer poll;
        // Every 5 ms this checks whether the last open request has been answered, and only then
        // leaves the loop. The elapsed time below includes this tail, as the request count does.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (running) return;
            for (auto &c : clients)
                if (!c->done()) return;
            loop.quit();
        });
        poll.start(5);
        loop.exec();
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        int failed = 0;
        QString why;
        for (auto &c : clients) {
            failed += c->failed();
            if (why.isEmpty()) why = c->lastFailure();
        }
        if (failed > 0) throw std::runtime_error(("requests failed: " + why).toStdString());
        state.counters["p50_ms"] = percentile(latencies, 0.50);
        state.counters["p99_ms"] = percentile(latencies, 0.99);
        state.counters["per_s"] = double(latencies.size()) / elapsed;
        state.counters["requests"] = double(latencies.size());
    }
    // Puts back the default size, so a benchmark that runs later on the shared backend doesn't
    // inherit a pool of one.
    lb.setPoolSize(8);
    state.SetLabel(QStringLiteral("db/pool_size=%1").arg(pool).toStdString());
}

}  // namespace

// One iteration is already the whole timed run. Real time is used because the thread mostly waits
// for answers, which CPU time would not show.
BENCHMARK(BM_FiftyClients)->Arg(8)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
