// The X server that programs of real windows run themselves under (cmake/test_main/test_main.cpp).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <thread>

namespace {

// Fault: the server started over each time its last client left, and refused whoever connected
// meanwhile: the application that a test started while it polled its windows with xdotool (a
// client that comes and goes) failed now and then with "could not connect to display".
// A client comes and goes beside each connection, many times over: every connection is served.
TEST(TestXServer, AConnectionWhileTheLastOtherClientLeavesIsServed) {
  int refused = 0;
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::thread comesAndGoes([] { xcb_disconnect(xcb_connect(nullptr, nullptr)); });
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) ++refused;
    xcb_disconnect(connection);
    comesAndGoes.join();
  }
  EXPECT_EQ(refused, 0) << "connections refused of 200";
}

}  // namespace
