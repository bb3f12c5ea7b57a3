#pragma once
// Test helper: a compact trace of a process run, one word per message, steps appended.

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "engine/process/messages.h"

namespace vrenna::process::test_support {

// A compact trace: one letter per message kind, steps appended; ticks, which report nothing, are left out.
inline std::string message_trace(const std::vector<ProcessMessage>& messages) {
  std::string s;
  for (const auto& m : messages) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, ProcessStarted>) s += "P ";
          else if constexpr (std::is_same_v<V, LoadingStarted>) s += "L ";
          else if constexpr (std::is_same_v<V, SplatsUpdated>) s += "S ";
          else if constexpr (std::is_same_v<V, Warning>) s += "W ";
          else if constexpr (std::is_same_v<V, LoadingDone>) s += "D ";
          else if constexpr (std::is_same_v<V, Tick>) return;
          else {
            std::visit(
                [&](const auto& t) {
                  using M = std::decay_t<decltype(t)>;
                  if constexpr (std::is_same_v<M, Config>) s += "config ";
                  else if constexpr (std::is_same_v<M, DatasetLoaded>) s += "dataset ";
                  else if constexpr (std::is_same_v<M, TrainStep>) s += fmt::format("step{} ", t.step);
                  else if constexpr (std::is_same_v<M, RefineDone>) s += fmt::format("refine{} ", t.step);
                  else if constexpr (std::is_same_v<M, EvalResult>) s += fmt::format("eval{} ", t.step);
                  else if constexpr (std::is_same_v<M, ExportDone>) s += fmt::format("export{} ", t.step);
                  else if constexpr (std::is_same_v<M, TrainingDone>) s += "done ";
                  else s += "other ";
                },
                v.message);
          }
        },
        m);
  }
  return s;
}

}  // namespace vrenna::process::test_support
