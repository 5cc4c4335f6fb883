#pragma once

// Turns the requests to end the process that arrive as signals (SIGTERM from the desktop session
// or a service manager, SIGINT, SIGHUP) into an ordinary quit of the application, so that open
// work is saved on the way out as when the window is closed. Call once, after the application
// object exists.
void quitOnTerminationSignals();
