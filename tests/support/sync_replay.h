#pragma once

// Replays a sync queue's waiting operations once and waits for the replay to end.
//
// The queue starts replays of its own: after each offline write, after loading its file, when
// a user signs in or the connection comes back. process() returns at once while such a replay
// is under way (one replay at a time), so a test that calls it then would read the queue before
// anything was sent. This waits for the running replay to end first, then runs one.
//
//     relay.cut = false;
//     testing_support::replayQueue(queue);
//     EXPECT_TRUE(queue.operations().isEmpty());

#include <gtest/gtest.h>

#include "services/offline/sync_queue.h"
#include "support/task_runner.h"

namespace testing_support {

inline void replayQueue(SyncQueue &queue) {
    EXPECT_TRUE(spinUntil([&] { return !queue.isProcessing(); }, std::chrono::seconds(30)))
        << "the queue's own replay did not end";
    runTask(queue.process());
}

}  // namespace testing_support
