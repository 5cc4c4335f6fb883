// The to-do's sheet on a to-do with 200 subtasks: opening it and typing one character into the
// title (what a keystroke costs: the title's height, the save's pause restarted), beside the
// floor of building the same 200 subtask rows once as plain widgets.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "screens/todos/todo_detail_panel.h"
#include "services/frame/autosave.h"
#include "services/frame/error_reporter.h"
#include "support/bench_support.h"

namespace {

constexpr int kSubtasks = 200;

// Nothing is sent: the pause is never waited out.
backend::BackendClient &deadClient() {
    backend::ClientOptions options;
    options.useKeychain = false;
    options.autoRefresh = false;
    options.requestTimeoutMs = 200;
    static backend::BackendClient client(QStringLiteral("http://127.0.0.1:9"),
                                         QStringLiteral("anon"), options);
    return client;
}

Todo withSubtasks() {
    Todo t;
    t.id = 1;
    t.cim = QStringLiteral("Engedély a Gozsdu-udvarra");
    t.status = QStringLiteral("doing");
    t.kategoria = QStringLiteral("hivas");
    for (int i = 0; i < kSubtasks; ++i)
        t.reszfeladatok.append(Reszfeladat{QStringLiteral("Részfeladat %1").arg(i), i % 3 == 0});
    return t;
}

void BM_OpenAndTypeOneCharacter(benchmark::State &state) {
    const Todo todo = withSubtasks();
    QWidget host;
    host.resize(1000, 800);
    host.show();
    ErrorReporter reporter;
    Autosave autosave;
    DetailPanel::saveDelayMs = 3'600'000;
    for (auto _ : state) {
        auto panel = std::make_unique<DetailPanel>(
            todo, QList<TeamPerson>{}, QStringLiteral("me"), std::nullopt,
            TodoService(deadClient()), QStringLiteral("team"), QStringList{QStringLiteral("hivas")},
            &host, &reporter, &autosave);
        panel->show();
        auto *title = panel->findChild<QPlainTextEdit *>(QStringLiteral("todoTitleField"));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(title, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(title, &release);
        QApplication::processEvents();
        benchmark::DoNotOptimize(panel->pending());
        // Closing would save the typed character: an empty title saves nothing.
        state.PauseTiming();
        title->clear();
        panel.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenAndTypeOneCharacter)->Unit(benchmark::kMillisecond);

// The floor: the 200 rows alone, each a check, a text and a remove button.
void BM_TwoHundredRowsOnce(benchmark::State &state) {
    const Todo todo = withSubtasks();
    QWidget host;
    host.resize(440, 800);
    host.show();
    for (auto _ : state) {
        QWidget list(&host);
        auto *col = new QVBoxLayout(&list);
        for (const Reszfeladat &r : todo.reszfeladatok) {
            auto *row = new QWidget(&list);
            auto *box = new QHBoxLayout(row);
            box->addWidget(new QToolButton(row));
            box->addWidget(new QLabel(r.s, row), 1);
            box->addWidget(new QToolButton(row));
            col->addWidget(row);
        }
        list.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(list.sizeHint());
    }
}
BENCHMARK(BM_TwoHundredRowsOnce)->Unit(benchmark::kMillisecond);

}  // namespace
