#pragma once
// The X server that a test of real windows runs under, as xvfb-run's server arguments. Without
// -noreset the server starts over each time its last client leaves, and a client that connects
// meanwhile is refused: a test that polls its windows with xdotool (each run a client that comes
// and goes) while the application starts saw the application fail with "could not connect to
// display" (15 connections of 300 on a busy machine).
namespace ot::testing {
inline constexpr char kXServerArguments[] = "-screen 0 1920x1200x24 -noreset";
}
