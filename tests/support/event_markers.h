#pragma once

// Markers for "nothing happens": a test that must show a step did not come lets the event loop
// run until a marker sent after that step's cause comes round, then checks. A marker that comes
// after the non-event proves it on a loaded machine too, where a fixed pause may end first.
//
//     QTest::mouseClick(cancel, Qt::LeftButton);
//     ASSERT_TRUE(spinPosted());                      // what the click posted has run
//     ASSERT_TRUE(spinPastTimers(kSaveDebounce));     // a save timer it started has fired
//     runTask(service.fetch(...));                    // a request after any it sent
#include <chrono>

namespace testing_support {

// Spins the event loop until markers sent now have come round: whatever was posted before them
// (queued calls, deleteLater, zero single shots) and the zero timers started before them have
// run by then.
bool spinPosted(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Spins the event loop until a marker timer of `interval` started now has fired: every timer of
// that interval or shorter started before it has fired by then, however slow the machine (the
// two are late alike).
bool spinPastTimers(std::chrono::milliseconds interval,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace testing_support
