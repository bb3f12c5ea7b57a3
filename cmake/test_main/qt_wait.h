#pragma once
// Waiting for a condition in GoogleTest programs that run a Qt event loop. Qt's own QTRY_ macros
// report to QtTest's log, which GoogleTest never reads: a timeout there would pass unseen.
#include <QTest>
#include <gtest/gtest.h>

// Processes events until `condition` holds, for up to thirty seconds; fails the test otherwise.
// The wait ends as soon as the condition holds, so the long limit costs nothing when all is well;
// it is there for a machine busy with many test programs at once.
#define OT_WAIT_FOR(condition) ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, 30000)) << #condition
