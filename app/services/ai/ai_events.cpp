/*
 * Keeps one process-wide change counter, created on first use, and raises it.
 */
#include "services/ai/ai_events.h"

Observable<int> &recceChanged() {
    static Observable<int> counter(0);
    return counter;
}

void notifyRecceChanged() {
    Observable<int> &counter = recceChanged();
    counter.set(counter.value() + 1);
}
