// The inbox automation over a 500-message page with 200 blocked entries and 50 rules, none of
// which moves a message (so no server is asked): the whole run, and the decisions alone, beside a
// loop that only reads each message's sender and subject (the floor). Target: the run under 10 ms, a
// small part of the page's own fetch.
#include <benchmark/benchmark.h>

#include "services/mail/mail_automation.h"
#include "services/mail/mail_service.h"
#include "support/bench_support.h"

namespace {

QList<MailMessage> page() {
    QList<MailMessage> out;
    for (int i = 0; i < 500; ++i) {
        MailMessage m;
        m.uid = quint32(i + 1);
        m.envelope.messageId = QStringLiteral("<a%1@example.org>").arg(i);
        m.envelope.from = {{QStringLiteral("Feladó %1").arg(i), QStringLiteral("user%1@mail%2.helyszin.example").arg(i).arg(i % 40)}};
        m.envelope.subject = QStringLiteral("Forgatási nap %1 — helyszín egyeztetés").arg(i);
        out << m;
    }
    return out;
}

MailAutomationInputs inputs() {
    MailAutomationInputs in;
    in.junkOn = true;
    for (int i = 0; i < 200; ++i)
        in.blocked << (i % 3 == 0 ? QStringLiteral("spam%1.example").arg(i)
                       : i % 3 == 1 ? QStringLiteral("hirlevel%1@bolt.example").arg(i)
                                    : QStringLiteral("promo%1@").arg(i));
    for (int i = 0; i < 50; ++i) {
        MailRule r;
        r.mezo = i % 2 ? QStringLiteral("from") : QStringLiteral("subject");
        r.szoveg = QStringLiteral("nincs-ilyen-%1").arg(i);
        r.akcio = QStringLiteral("read");
        in.rules << r;
    }
    in.mutedKeys = {QStringLiteral("egy nemitott szal")};
    return in;
}

void BM_AutomationRun(benchmark::State &state) {
    const QList<MailMessage> messages = page();
    const MailAutomationInputs in = inputs();
    for (auto _ : state) {
        const MailAutomation::Result r = bench_support::await(MailAutomation::run(messages, true, nullptr, in));
        if (r.messages.size() != 500) state.SkipWithError("the automation did not keep every message");
    }
}

void BM_AutomationPlan(benchmark::State &state) {
    const QList<MailMessage> messages = page();
    const MailAutomationInputs in = inputs();
    for (auto _ : state) benchmark::DoNotOptimize(MailAutomation::plan(messages, in));
}

// The floor: reading each message's sender address and subject, lower-cased.
void BM_ReadSenderAndSubject(benchmark::State &state) {
    const QList<MailMessage> messages = page();
    for (auto _ : state) {
        qsizetype total = 0;
        for (const MailMessage &m : messages)
            total += m.envelope.from.first().address.toLower().size() + m.decodedSubject().value_or(QString()).toLower().size();
        benchmark::DoNotOptimize(total);
    }
}

BENCHMARK(BM_AutomationRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AutomationPlan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadSenderAndSubject)->Unit(benchmark::kMicrosecond);

}  // namespace
