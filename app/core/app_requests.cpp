/*
 * Each function hands out one process-wide observable, a function-local static built on the first
 * call, so all callers share its value and listeners.
 */
#include "core/app_requests.h"

Observable<std::optional<QString>> &shellTabRequest() {
    static Observable<std::optional<QString>> value;
    return value;
}

Observable<std::optional<QString>> &docsPathRequest() {
    static Observable<std::optional<QString>> value;
    return value;
}

Observable<QString> &aktivFulKulcs() {
    static Observable<QString> value;
    return value;
}

Observable<int> &tourInditKeres() {
    static Observable<int> value{0};
    return value;
}
