#pragma once

// The request time-out of the tests' backend clients: the program's own, so a request that a
// loaded machine answers slowly never fails a test for taking long. A test of what a time-out
// does sets a short one of its own.
namespace testing_support {
inline constexpr int kClientTimeoutMs = 30'000;
// The time-out of a client whose test waits for a stalled answer to end in a time-out.
inline constexpr int kStallTimeoutMs = 5000;
}
