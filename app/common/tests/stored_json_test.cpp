/*
 * Checks the rules for stored JSON: sorted keys, finite numbers, strict parsing with a bound on
 * nesting, and dates in whole UTC seconds. parseJson() turns text into a Json, requireMember() and
 * optionalMember() take typed values out of it, and encodeJson() goes the other way. Bad JSON or a
 * wrong member raises a JsonError, and several tests read its message because it has to name the
 * place at fault. parseIsoDate() differs: it returns an empty result for text it cannot read.
 */
#include "app/common/stored_json.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace ot {
namespace {

TEST(StoredJson, EncodesSortedKeysInBothStyles) {
  // The keys are given out of order on purpose, so the output shows that encoding sorts them.
  Json value = {{"updatedAt", "x"}, {"id", 1}, {"createdAt", true}};
  EXPECT_EQ(encodeJson(value, JsonStyle::compact), R"({"createdAt":true,"id":1,"updatedAt":"x"})");
  EXPECT_EQ(encodeJson(value), "{\n  \"createdAt\": true,\n  \"id\": 1,\n  \"updatedAt\": \"x\"\n}");
}

TEST(StoredJson, RefusesNonFiniteNumbersNamingWhere) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    // The bad number is the second element of the array at b inside a, so the message must contain
    // ".a.b[1]".
    Json value = {{"a", {{"b", Json::array({1.0, bad})}}}};
    try {
      encodeJson(value);
      FAIL() << "encoded a non-finite number";
    } catch (const JsonError& error) {
      EXPECT_NE(std::string(error.what()).find(".a.b[1]"), std::string::npos) << error.what();
    }
  }
}

TEST(StoredJson, DatesRoundTripWithWholeSeconds) {
  const auto time = parseIsoDate("2026-12-17T19:20:13.789Z");
  ASSERT_TRUE(time);
  // The fraction is cut off, not rounded: 13.789 seconds become 13, not 14.
  EXPECT_EQ(formatIsoDate(*time), "2026-12-17T19:20:13Z");
  EXPECT_EQ(formatIsoDate(*parseIsoDate("2026-12-17T20:20:13+01:00")), "2026-12-17T19:20:13Z");
  // A negative offset is added to reach UTC: 23:59:59 plus 30 minutes is 00:29:59 on the next day,
  // which here carries over into a new year.
  EXPECT_EQ(formatIsoDate(*parseIsoDate("1999-12-31T23:59:59-00:30")), "2000-01-01T00:29:59Z");
  // The defects are a missing time, a missing zone, month 13, a 30 February, a point without
  // digits, a space instead of the T, trailing text and hour 25.
  for (const char* bad : {"2026-12-17", "2026-12-17T19:20:13", "2026-13-01T00:00:00Z",
                          "2026-02-30T00:00:00Z", "2026-12-17T19:20:13.Z", "2026-12-17 19:20:13Z",
                          "2026-12-17T19:20:13Zjunk", "2026-12-17T25:00:00Z"})
    EXPECT_FALSE(parseIsoDate(bad)) << bad;
}

TEST(StoredJson, DatesBeyondWhatATimePointHoldsAreClampedToItsLimits) {
  // A time point counts nanoseconds in 64 bits: it holds whole seconds from 1677-09-21T00:12:44Z
  // to 2262-04-11T23:47:16Z. "Never expires" answers use dates far beyond.
  const struct {
    const char* text;
    const char* read;
  } cases[] = {
      {"2262-04-11T23:47:16Z", "2262-04-11T23:47:16Z"},
      {"2262-04-11T23:47:17Z", "2262-04-11T23:47:16Z"},
      {"2262-04-12T00:47:17+01:00", "2262-04-11T23:47:16Z"},
      {"2262-04-12T00:47:16+01:00", "2262-04-11T23:47:16Z"},
      {"9999-12-31T23:59:59Z", "2262-04-11T23:47:16Z"},
      {"1677-09-21T00:12:44Z", "1677-09-21T00:12:44Z"},
      {"1677-09-21T00:12:43Z", "1677-09-21T00:12:44Z"},
      {"0000-01-01T00:00:00Z", "1677-09-21T00:12:44Z"},
  };
  // The limit applies after the offset. 00:47:17+01:00 is 23:47:17Z, one second too late, and is
  // clamped to 23:47:16Z; 00:47:16+01:00 is exactly the limit and stays as it is.
  for (const auto& c : cases) {
    const auto time = parseIsoDate(c.text);
    ASSERT_TRUE(time) << c.text;
    EXPECT_EQ(formatIsoDate(*time), c.read) << c.text;
  }
  // Clamped dates must still sort correctly: a count that wrapped around could put the year 9999
  // before 2026.
  EXPECT_GT(*parseIsoDate("9999-12-31T23:59:59Z"), *parseIsoDate("2026-12-17T19:20:13Z"));
  EXPECT_LT(*parseIsoDate("0001-01-01T00:00:00Z"), *parseIsoDate("1970-01-01T00:00:00Z"));
}

TEST(StoredJson, StrictDecodingNamesTheProblem) {
  const Json record = parseJson(R"({"name":"Scan","count":3,"ratio":0.5,"when":"2026-01-02T03:04:05Z","n":null})");
  EXPECT_EQ(requireMember<std::string>(record, "name"), "Scan");
  EXPECT_EQ(requireMember<int>(record, "count"), 3);
  // A whole number may be read as a double, but not the reverse: "ratio" with 0.5 is refused as an
  // int below.
  EXPECT_DOUBLE_EQ(requireMember<double>(record, "count"), 3.0);
  EXPECT_EQ(formatIsoDate(requireMember<Timestamp>(record, "when")), "2026-01-02T03:04:05Z");
  // For an optional member, null and a missing key mean the same, while requireMember() rejects
  // both.
  EXPECT_FALSE(optionalMember<std::string>(record, "n"));
  EXPECT_FALSE(optionalMember<std::string>(record, "absent"));

  struct Failure {
    std::string_view key;
    // Held as a function so that the decoding, and its exception, happens inside the try block of
    // the loop.
    std::function<void()> decode;
    std::string_view message;
  };
  const Failure failures[] = {
      {"missing", [&] { requireMember<std::string>(record, "missing"); }, "missing key \"missing\""},
      {"wrong type", [&] { requireMember<std::string>(record, "count"); }, "key \"count\": expected a string, found number"},
      {"float as int", [&] { requireMember<int>(record, "ratio"); }, "key \"ratio\": expected an integer"},
      {"bad date", [&] { requireMember<Timestamp>(record, "name"); }, "is not an ISO-8601 date-time"},
      {"null required", [&] { requireMember<int>(record, "n"); }, "expected an integer, found null"},
  };
  for (const auto& failure : failures) {
    try {
      failure.decode();
      ADD_FAILURE() << failure.key << " decoded";
    } catch (const JsonError& error) {
      EXPECT_NE(std::string(error.what()).find(failure.message), std::string::npos)
          << failure.key << ": " << error.what();
    }
  }
}

TEST(StoredJson, ParseRefusesNonStandardInput) {
  for (const char* bad : {"{\"a\": NaN}", "{\"a\": 1,}", "// c\n{}", "{\"a\": Infinity}", ""})
    EXPECT_THROW(parseJson(bad, "test"), JsonError) << bad;
  const auto big = parseJson(R"({"v": 4294967296})");
  // 4294967296 is 2 to the power 32, whose low 32 bits are all zero. A plain narrowing to a 32-bit
  // int would quietly give 0, so the range has to be checked.
  EXPECT_THROW(requireMember<int>(big, "v"), JsonError);
  EXPECT_EQ(requireMember<std::int64_t>(big, "v"), 4294967296);
}

TEST(StoredJson, RefusesDeepNestingClearlyAndAcceptsTheBound) {
  // 200,000 nested arrays: a 400 KB file that used to overflow the stack when copied.
  const std::string deep = R"({"sources": )" + std::string(200000, '[') + std::string(200000, ']') + "}";
  try {
    parseJson(deep, "project.json");
    FAIL() << "parsed a document nested 200,000 deep";
  } catch (const JsonError& error) {
    EXPECT_NE(std::string(error.what()).find("project.json is nested more than"), std::string::npos) << error.what();
  }
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The bound itself is allowed; one level more is refused.
  EXPECT_NO_THROW(parseJson(nested(kMaxJsonNesting)));
  EXPECT_THROW(parseJson(nested(kMaxJsonNesting + 1)), JsonError);
  // Brackets inside strings, escaped quotes included, are text, not nesting.
  const std::string quoted = "[\"\\\"" + std::string(kMaxJsonNesting + 5, '[') + "\"]";
  // The escaped quote decodes to one character and the brackets add kMaxJsonNesting + 5. A scan
  // that took that quote for the end of the string would count the brackets as nesting and refuse
  // the text.
  EXPECT_EQ(parseJson(quoted).at(0).get<std::string>().size(), kMaxJsonNesting + 6);
}

TEST(StoredJson, JsonMembersAreReferencesIntoTheRecord) {
  const Json record = parseJson(R"({"sources": [1, 2], "n": null})");
  const Json& sources = requireMember<Json>(record, "sources");
  // Equal addresses prove that nothing was copied, so `record` has to outlive the reference. The
  // optional form returns a pointer, with nullptr for null or absent.
  EXPECT_EQ(&sources, &record.at("sources"));
  EXPECT_EQ(optionalMember<Json>(record, "sources"), &record.at("sources"));
  EXPECT_EQ(optionalMember<Json>(record, "n"), nullptr);
  EXPECT_EQ(optionalMember<Json>(record, "absent"), nullptr);
  EXPECT_EQ(&decodeValue<Json>(record, "record"), &record);
}

TEST(StoredJson, TextThatIsNotUtf8IsAJsonError) {
  // The byte E9 opens a multi-byte sequence in UTF-8, but a plain '.' follows, so the text is
  // invalid and must not be written.
  EXPECT_THROW(encodeJson(Json{{"name", "caf\xE9.jpg"}}), JsonError);
}

}  // namespace
}  // namespace ot
