#pragma once
// Waiting for a condition in GoogleTest programs that run a Qt event loop. Qt's own QTRY_ macros
// report to QtTest's log, which GoogleTest never reads: a timeout there would pass unseen.
#include <QTest>
#include <gtest/gtest.h>

// Processes events until `condition` holds, for up to five seconds; fails the test otherwise.
#define OT_WAIT_FOR(condition) ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, 5000)) << #condition
