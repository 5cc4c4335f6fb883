#pragma once

// The request time-out of the tests' backend clients: the program's own, so a request that a
// loaded machine answers slowly never fails a test for taking long. A test of what a time-out
// does sets a short one of its own.
namespace testing_support {
inline constexpr int kClientTimeoutMs = 30'000;
}
