/*
 * Describes two small records to the JSON codec and checks the text they become, the way back, and
 * the errors for damaged input. The specializations supply what the codec works from: names for an
 * enum, a custom coding for one value type, and a field list for each record. The tests start from
 * one sample tree, whose fields cover an enum, optionals, nested records, a map, a date and the
 * custom type.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json_record_codec.h"

namespace ot {

enum class Fruit { apple, pearTree };

// The names stand in the enumerators' order, so pearTree, with value 1, is the second. The type
// name appears in errors such as "is not a fruit".
template <>
struct EnumNames<Fruit> {
  static constexpr std::string_view typeName = "fruit";
  static constexpr std::array<std::string_view, 2> names{"apple", "pearTree"};
};

// A value with a rule of its own: stored as a text of stars.
struct Stars {
  int count = 0;
  bool operator==(const Stars&) const = default;
};

template <>
struct JsonValueCoding<Stars> {
  // A count of 3 is stored as "***"; 0 gives an empty text.
  static Json encode(const Stars& stars) { return std::string(static_cast<std::size_t>(stars.count), '*'); }
  // Reading the value as a string comes first, so another JSON type fails there. The location
  // leads the message, which is how the error for "**x" names its key.
  static Stars decode(const Json& value, std::string_view where) {
    const auto text = decodeValue<std::string>(value, where);
    if (text.find_first_not_of('*') != std::string::npos) throw JsonError(std::string(where) + ": not stars");
    return {static_cast<int>(text.size())};
  }
};

struct Leaf {
  std::string name;
  float weight = 0;
  bool operator==(const Leaf&) const = default;
};

// Pairs each stored key with its member. A member left out of the list would be neither written
// nor read.
template <>
struct JsonFields<Leaf> {
  static constexpr std::string_view what = "leaf";
  static constexpr std::tuple list{JsonField{"name", &Leaf::name}, JsonField{"weight", &Leaf::weight}};
};

struct Tree {
  Fruit fruit = Fruit::apple;
  std::optional<Fruit> secondFruit;
  std::vector<Leaf> leaves;
  std::optional<std::vector<Leaf>> spareLeaves;
  std::map<std::string, std::int64_t> countsByBranch;
  Timestamp planted{};
  Stars rating;
  bool operator==(const Tree&) const = default;
};

template <>
struct JsonFields<Tree> {
  static constexpr std::string_view what = "tree";
  static constexpr std::tuple list{
      JsonField{"fruit", &Tree::fruit},         JsonField{"secondFruit", &Tree::secondFruit},
      JsonField{"leaves", &Tree::leaves},       JsonField{"spareLeaves", &Tree::spareLeaves},
      JsonField{"countsByBranch", &Tree::countsByBranch}, JsonField{"planted", &Tree::planted},
      JsonField{"rating", &Tree::rating}};
};

namespace {

// Holds both an optional without a value and an optional with an empty list, which must stay
// distinct. The weights 0.5 and 2.25 are exact in binary, so they survive text and compare equal.
Tree sampleTree() {
  return {.fruit = Fruit::pearTree,
          .secondFruit = std::nullopt,
          .leaves = {{"first", 0.5f}, {"second", 2.25f}},
          .spareLeaves = std::vector<Leaf>{},
          .countsByBranch = {{"north", 3}, {"south", 12}},
          .planted = *parseIsoDate("2026-12-17T19:20:13Z"),
          .rating = {3}};
}

TEST(JsonRecordCodec, WritesEveryKindOfFieldAsStoredJsonDoes) {
  // Keys come out in alphabetical order, not in that of the field list. The empty secondFruit is
  // left out altogether, while the empty spareLeaves is written as [].
  const auto text = encodeJson(encodeByFields(sampleTree()), JsonStyle::compact);
  EXPECT_EQ(text,
            R"({"countsByBranch":{"north":3,"south":12},"fruit":"pearTree","leaves":[{"name":"first","weight":0.5},)"
            R"({"name":"second","weight":2.25}],"planted":"2026-12-17T19:20:13Z","rating":"***","spareLeaves":[]})");
  EXPECT_EQ(decodeByFields<Tree>(parseJson(text)), sampleTree());
}

TEST(JsonRecordCodec, AbsentAndNullOptionalsReadAsNone) {
  // Covers both spellings of nothing: spareLeaves loses its key, and secondFruit, absent from the
  // encoded sample, is added as an explicit null.
  auto json = encodeByFields(sampleTree());
  json.erase("spareLeaves");
  json["secondFruit"] = nullptr;
  const auto tree = decodeByFields<Tree>(json);
  EXPECT_FALSE(tree.spareLeaves);
  EXPECT_FALSE(tree.secondFruit);
}

TEST(JsonRecordCodec, FailuresNameTheFieldAndTheCause) {
  struct Case {
    const char* name;
    std::function<void(Json&)> damage;
    const char* message;
  };
  // Each damage breaks one thing in a valid tree. "Apple" shows that enum names are matched with
  // their case, and the nested case removes a key from the second leaf only.
  const std::vector<Case> cases = {
      {"unknown case", [](Json& j) { j["fruit"] = "Apple"; }, R"(key "fruit": "Apple" is not a fruit)"},
      {"missing key", [](Json& j) { j.erase("leaves"); }, R"(missing key "leaves")"},
      {"nested missing key", [](Json& j) { j["leaves"][1].erase("weight"); }, R"(missing key "weight")"},
      {"list is no list", [](Json& j) { j["leaves"] = Json::object(); }, R"(key "leaves")"},
      {"map value of another type", [](Json& j) { j["countsByBranch"]["north"] = "three"; },
       R"(key "countsByBranch".north)"},
      {"own rule", [](Json& j) { j["rating"] = "**x"; }, R"(key "rating": not stars)"},
      {"bad date", [](Json& j) { j["planted"] = "yesterday"; }, R"(key "planted")"},
      {"not an object", [](Json& j) { j = Json::array(); }, "tree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Encoded anew for each case, so that one case's damage does not carry over into the next.
    Json damaged = encodeByFields(sampleTree());
    c.damage(damaged);
    try {
      (void)decodeByFields<Tree>(damaged);
      ADD_FAILURE() << "decoded";
    } catch (const JsonError& error) {
      // The expected text need only occur somewhere in the message, which may say more around it.
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace ot
