#pragma once

#include "core/observable.h"

// A counter that the assistant's tools bump after every change they make to a recce, so that the
// recce list and an open recce editor reload. 0 at start; its value means nothing beyond its
// change.
Observable<int> &recceChanged();

// Adds 1 to recceChanged, which runs its listeners once, at once, on the calling thread.
void notifyRecceChanged();
