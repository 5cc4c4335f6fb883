#pragma once

#include "core/observable.h"

// Whether new-mail notices also go to the system's notification area: the mail screen sets it
// from its own key "email_notify_system" (true when missing), the mail settings dialog shows it.
// Not one of the shared UI preferences (it is neither in their snapshot nor in their key list).
Observable<bool> &emailNotifySystem();
