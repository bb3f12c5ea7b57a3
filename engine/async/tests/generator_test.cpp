/*
 * Checks that a generator's body advances only when the consumer pulls, and that its locals are
 * destroyed on completion and on an early drop. The counting generator writes its steps into a log
 * owned by the test, so the order of the entries shows when the body ran.
 */
#include "engine/async/generator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vrenna::async {
namespace {

// Lives in the generator's frame and logs its own destruction, so "dropped" marks the moment the
// body's locals go.
struct Probe {
  std::vector<std::string>* log;
  ~Probe() { log->push_back("dropped"); }
};

Generator<int> counting(std::vector<std::string>& log, int n) {
  Probe probe{&log};
  for (int i = 0; i < n; ++i) {
    log.push_back("make " + std::to_string(i));
    co_yield i;
    log.push_back("resumed after " + std::to_string(i));
  }
  log.push_back("end");
}

TEST(GeneratorTest, RunsOnlyWhenTheConsumerPulls) {
  std::vector<std::string> log;
  auto g = counting(log, 3);
  EXPECT_TRUE(log.empty()) << "nothing runs before the first pull";
  EXPECT_EQ(g.next(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"make 0"}));
  EXPECT_EQ(g.next(), 1);
  EXPECT_EQ(log.back(), "make 1") << "a yield resumes only on the next pull";
  EXPECT_EQ(g.next(), 2);
  EXPECT_EQ(g.next(), std::nullopt);
  // The fourth pull logs "resumed after 2", "end" and, as the body's locals are destroyed,
  // "dropped".
  EXPECT_EQ(log.back(), "dropped");
  EXPECT_TRUE(g.done());
  EXPECT_EQ(g.next(), std::nullopt);
}

TEST(GeneratorTest, DroppingCancelsTheSuspendedBody) {
  std::vector<std::string> log;
  {
    auto g = counting(log, 100);
    EXPECT_EQ(g.next(), 0);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"make 0", "dropped"}));
}

TEST(GeneratorTest, RangeForAndExceptions) {
  std::vector<std::string> log;
  std::vector<int> seen;
  for (int v : counting(log, 4)) seen.push_back(v);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));

  auto failing = []() -> Generator<std::string> {
    co_yield "first";
    throw std::runtime_error("dataset vanished");
  }();
  EXPECT_EQ(failing.next(), "first");
  EXPECT_THROW(
      {
        try {
          failing.next();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "dataset vanished");
          // Rethrown so that the text and the type are both checked.
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(failing.next(), std::nullopt);
}

}  // namespace
}  // namespace vrenna::async
