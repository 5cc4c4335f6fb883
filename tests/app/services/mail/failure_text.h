#pragma once

#include <QCoroTask>
#include <exception>
#include <string>

#include "support/task_runner.h"

// The text of the failure a coroutine ends with ("no failure" when it succeeds).
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
    try {
        testing_support::runTask(std::move(task));
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no failure";
}
