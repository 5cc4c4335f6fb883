#pragma once

// A signed-in member of a team with a project, the team current, and the AI model's stand-in
// with its request log: the set-up of the assistant's tests. Replies of the model are lined up
// per turn with scriptReply (the stand-in's own answer otherwise); modelRequests() gives the
// bodies the model service was sent, oldest first.
#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QJsonObject>
#include <QList>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "models/project.h"
#include "models/team.h"
#include "services/ai/ai_chat_controller.h"
#include "services/offline/local_data_cache.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/outside_services.h"
#include "support/project_fixture.h"

namespace ai_test {

using testing_support::LocalBackend;
using testing_support::OutsideRequest;
using testing_support::OutsideServices;
using testing_support::runTask;

inline QJsonObject textReply(const QString &text) {
    return QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}},
                       {"stop_reason", "end_turn"},
                       {"usage", QJsonObject{{"input_tokens", 10}, {"output_tokens", 5}}}};
}

// A reply asking for tools: each pair is (tool_use id, tool name) with the given input.
inline QJsonObject toolReply(const QList<QPair<QString, QString>> &calls,
                             const QJsonValue &input = QJsonObject(),
                             const QString &text = {}) {
    QJsonArray content;
    if (!text.isEmpty()) content.append(QJsonObject{{"type", "text"}, {"text", text}});
    for (const auto &[id, name] : calls)
        content.append(QJsonObject{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}});
    return QJsonObject{{"content", content}, {"stop_reason", "tool_use"}};
}

inline Team teamNamed(const QString &id, const QString &nev) {
    Team t;
    t.id = id;
    t.nev = nev;
    return t;
}

class AiTest : public project_fixture::SignedInProject {
protected:
    void SetUp() override {
        // A stalled model answer ends in the client's time-out, which several tests wait for.
        clientTimeoutMs = testing_support::kStallTimeoutMs;
        SignedInProject::SetUp();
        kestrova::appLang().set(QStringLiteral("hu"));
        currentTeam().set(teamNamed(team, QStringLiteral("Helyszín csapat")));
        Project p;
        p.id = project;
        p.nev = QStringLiteral("Tavaszi forgatás");
        currentProject().set(p);
        AiChatController::resetAiPrefsForTest();
        outside.clearScripts();
        outside.clearLog();
    }
    void TearDown() override {
        outside.clearScripts();
        currentTeam().set(std::nullopt);
        currentProject().set(std::nullopt);
        LocalDataCache::instance().waitForIdle();
        SignedInProject::TearDown();
    }

    // Lines up the model service's reply for the next `times` requests.
    void scriptReply(const QJsonObject &json, int times = 1, int status = 200) {
        outside.script(QStringLiteral("assistant"), {{"path_prefix", "/v1/messages"},
                                                     {"json", json},
                                                     {"status", status},
                                                     {"times", times}});
    }
    void scriptEntry(QJsonObject entry) {
        entry.insert("path_prefix", "/v1/messages");
        outside.script(QStringLiteral("assistant"), entry);
    }
    // The bodies the model service was sent since the log was last cleared, oldest first.
    static QList<QJsonObject> modelRequests() {
        const QByteArray log = runTask([]() -> QCoro::Task<QByteArray> {
            QNetworkAccessManager nam;
            QNetworkRequest request{QUrl(LocalBackend::shared().url() + "/outside/log")};
            request.setRawHeader("apikey", LocalBackend::shared().serviceKey().toUtf8());
            QNetworkReply *reply = nam.get(request);
            co_await qCoro(reply).waitForFinished();
            const QByteArray body = reply->readAll();
            reply->deleteLater();
            co_return body;
        }());
        QList<QJsonObject> out;
        for (const QJsonValue &v : QJsonDocument::fromJson(log).object().value("requests").toArray())
            if (v.toObject().value("service") == "assistant")
                out.append(v.toObject().value("body").toObject());
        return out;
    }

    OutsideServices outside;
};

}  // namespace ai_test
