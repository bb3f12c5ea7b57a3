#pragma once
// Waiting for a condition in GoogleTest programs that run a Qt event loop. Qt's own QTRY_ macros
// report to QtTest's log, which GoogleTest never reads: a timeout there would pass unseen.
#include <QTest>
#include <gtest/gtest.h>

namespace ot::testing {

// How long a wait for a condition may last before the test fails: thirty seconds. The wait ends
// as soon as the condition holds, so the long limit costs nothing when all is well; it is there
// for a machine busy with many test programs at once, where what takes milliseconds on an idle
// one can take seconds. A shorter limit makes the verdict depend on the machine's load.
inline constexpr int kConditionWaitMilliseconds = 30000;

// Processes events until `condition` holds, for up to kConditionWaitMilliseconds; whether it did.
template <class Condition>
bool waitFor(Condition condition) {
  return QTest::qWaitFor(condition, kConditionWaitMilliseconds);
}

}  // namespace ot::testing

// Processes events until `condition` holds, for up to kConditionWaitMilliseconds; fails the test
// otherwise.
#define OT_WAIT_FOR(condition) ASSERT_TRUE(ot::testing::waitFor([&] { return bool(condition); })) << #condition
