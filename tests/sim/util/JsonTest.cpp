// Tests of what the host's JSON layer adds to the library and what the tools'
// output relies on: the "0x..." and byte-string forms, member order, the exact
// layout of the writer's output, strings that are not UTF-8, and the strict
// parser that the command-line tests use to read the tools' output.
#include "sim/util/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace errlog {
namespace {

TEST(JsonBuild, HexAndBytesForms) {
  EXPECT_EQ(HexText(0), "0x0");
  EXPECT_EQ(HexText(0x1F), "0x1f");
  EXPECT_EQ(HexText(0xFFFFFFFFFFFFFFFFull), "0xffffffffffffffff");
  const uint8_t bytes[] = {0x00, 0x0A, 0xFF, 0x10};
  EXPECT_EQ(BytesText(bytes, 4), "000aff10");
  EXPECT_EQ(BytesText(nullptr, 0), "");
}

TEST(JsonBuild, ObjectsKeepInsertionOrderAndReplaceInPlace) {
  Json o = Json::object();
  o["zeta"] = 1;
  o["alpha"] = 2;
  o["mid"] = nullptr;
  o["alpha"] = "replaced";
  EXPECT_EQ(JsonText(o, -1), R"({"zeta":1,"alpha":"replaced","mid":null})");
}

TEST(JsonDump, PrettyAndCompactForms) {
  Json o = Json::object();
  o["a"] = -5;
  o["b"] = Json::array({true, UINT64_MAX});
  o["c"] = Json::object();
  o["d"] = Json::array();
  o["e"] = Json::array({Json::object({{"k", INT64_MIN}})});
  EXPECT_EQ(JsonText(o), "{\n"
                         "  \"a\": -5,\n"
                         "  \"b\": [\n"
                         "    true,\n"
                         "    18446744073709551615\n"
                         "  ],\n"
                         "  \"c\": {},\n"
                         "  \"d\": [],\n"
                         "  \"e\": [\n"
                         "    {\n"
                         "      \"k\": -9223372036854775808\n"
                         "    }\n"
                         "  ]\n"
                         "}");
  EXPECT_EQ(
      JsonText(o, -1),
      R"({"a":-5,"b":[true,18446744073709551615],"c":{},"d":[],"e":[{"k":-9223372036854775808}]})");
  EXPECT_EQ(JsonText(o, 0), JsonText(o, -1));
}

TEST(JsonDump, StringsAreEscapedAndAlwaysValid) {
  const struct {
    std::string in;
    const char *out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"quote \" and backslash \\", R"("quote \" and backslash \\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Bytes that are not UTF-8 become the Latin-1 character of their value.
      {"bad \xff \xc3", "\"bad \xc3\xbf \xc3\x83\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \xc3\xad\xc2\xa0\xc2\x80\""},
      {"overlong \xc0\xaf", "\"overlong \xc3\x80\xc2\xaf\""},
  };
  for (const auto &c : cases) {
    const std::string text = JsonText(Json(c.in));
    EXPECT_EQ(text, c.out);
    EXPECT_TRUE(ParseJson(text).has_value()) << c.out;
  }
  // Member names, and strings deep inside a value, are treated the same way.
  Json o = Json::object();
  o["a\"b\n"] = nullptr;
  o["\xfe"] = Json::array({"\x80"});
  EXPECT_EQ(JsonText(o, -1), "{\"a\\\"b\\n\":null,\"\xc3\xbe\":[\"\xc2\x80\"]}");
}

TEST(JsonParse, RoundTrip) {
  Json o = Json::object();
  o["list"] = Json::array({-1, 0u, 0.25, nullptr, false});
  o["text"] = std::string("tab\t nul\0 \xe2\x82\xac \"q\"", 16);
  o["nested"] = Json::object({{"deep", Json::array({Json::object()})}});
  o["max"] = UINT64_MAX;
  o["min"] = INT64_MIN;
  for (int indent : {-1, 2, 4}) {
    const std::optional<Json> back = ParseJson(JsonText(o, indent));
    ASSERT_TRUE(back.has_value()) << JsonText(o, indent);
    EXPECT_EQ(*back, o) << JsonText(*back);
    EXPECT_EQ(JsonText(*back), JsonText(o));
  }
}

TEST(JsonParse, ValuesAndEscapes) {
  const std::optional<Json> j =
      ParseJson(" {\"n\": -12, \"u\": 12345678901234567890, \"d\": -1.5e2, \"big\": "
                "123456789012345678901234, \"s\": \"\\u00e9\\ud83d\\ude00\\/\", "
                "\"t\": true, \"a\": [ ] } \r\n");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(j->at("n").get<int64_t>(), -12);
  EXPECT_EQ(j->at("u").get<uint64_t>(), 12345678901234567890ull);
  EXPECT_EQ(j->at("d").get<double>(), -150.0);
  EXPECT_TRUE(j->at("big").is_number_float());
  EXPECT_EQ(j->at("s").get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80/");
  EXPECT_TRUE(j->at("t").get<bool>());
  EXPECT_TRUE(j->at("a").is_array());
  EXPECT_TRUE(j->at("a").empty());
  // Member order is the text's.
  std::string keys;
  for (const auto &[key, value] : j->items()) {
    keys += key;
  }
  EXPECT_EQ(keys, "nudbigsta");
  EXPECT_EQ(ParseJson("-9223372036854775808")->get<int64_t>(), INT64_MIN);
  EXPECT_TRUE(ParseJson("-9223372036854775809")->is_number_float());
  EXPECT_EQ(*ParseJson("5"), Json(5));
  EXPECT_NE(*ParseJson("-5"), Json(5u));
}

TEST(JsonParse, RejectsWhatIsNotStrictJson) {
  const char *const bad[] = {
      "",
      "   ",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":1,\"a\":2}",           // duplicate member name
      "[{\"a\":{\"b\":1,\"b\":1}}]", // ... at any depth
      "[1 2]",
      "01",
      "1.",
      ".5",
      "1e",
      "+1",
      "-",
      "0x10",
      "tru",
      "nulls",
      "[] []",
      "'single'",
      "\"unterminated",
      "\"raw\ncontrol\"",
      "\"bad escape \\x41\"",
      "\"short \\u12\"",
      "\"lone high \\ud800\"",
      "\"lone low \\udc00\"",
      "\"high then not low \\ud800\\u0041\"",
      "\"invalid utf-8 \xff\"",
      "\"overlong \xc0\xaf\"",
      "NaN",
      "Infinity",
      "// comment\n1",
      "/* comment */ 1",
  };
  for (const char *text : bad) {
    EXPECT_FALSE(ParseJson(text).has_value()) << text;
  }
  // The same member name in different objects is no duplicate.
  EXPECT_TRUE(ParseJson(R"([{"a":1},{"a":2,"b":{"a":3}}])").has_value());
  // A raw NUL byte is not JSON, nor does it end the text early.
  EXPECT_FALSE(ParseJson(std::string_view("1\0 2", 4)).has_value());
  EXPECT_FALSE(ParseJson(std::string_view("\"a\0b\"", 5)).has_value());
  EXPECT_FALSE(ParseJson(std::string_view("[1]\0", 4)).has_value());
}

TEST(JsonParse, DuplicateNamesAreFoundInLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 300; ++i) {
    text += "\"m" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
  }
  const std::optional<Json> distinct = ParseJson(text + "\"last\":{}}");
  ASSERT_TRUE(distinct.has_value());
  EXPECT_EQ(distinct->size(), 301u);
  EXPECT_EQ(distinct->at("m299"), Json::array({299}));
  EXPECT_FALSE(ParseJson(text + "\"m0\":{}}").has_value());
  EXPECT_FALSE(ParseJson(text + "\"m299\":null}").has_value());
}

TEST(JsonParse, DeepNestingIsBounded) {
  const auto nested = [](size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  EXPECT_TRUE(ParseJson(nested(kMaxJsonDepth)).has_value());
  EXPECT_FALSE(ParseJson(nested(kMaxJsonDepth + 1)).has_value());
  EXPECT_FALSE(ParseJson(nested(100000)).has_value());
  EXPECT_FALSE(ParseJson(std::string(100000, '[')).has_value());
}

// JsonTextEquals answers what ParseJson followed by == would; each case is
// checked against that, so a difference in either direction shows.
TEST(JsonTextEquals, AgreesWithParseThenCompare) {
  Json nested = Json::object();
  nested["a"] = Json::array({1, "two", nullptr, true, Json::object()});
  nested["b"] = Json::object({{"c", -3}, {"d", Json::array()}});
  const auto deep = [](size_t levels) {
    Json value = Json::array();
    for (size_t i = 1; i < levels; ++i) {
      value = Json::array({std::move(value)});
    }
    return value;
  };
  const struct {
    std::string text;
    Json expected;
    bool equal;
  } cases[] = {
      {R"({"a":[1,"two",null,true,{}],"b":{"c":-3,"d":[]}})", nested, true},
      {" {\"a\" : [1, \"two\", null, true, {}],\n \"b\": {\"c\": -3, \"d\": []}} ", nested, true},
      // Member order counts, as it does for operator== on ordered values.
      {R"({"b":{"c":-3,"d":[]},"a":[1,"two",null,true,{}]})", nested, false},
      {R"({"a":[1,"two",null,true,{}]})", nested, false},
      {R"({"a":[1,"two",null,true,{}],"b":{"c":-3,"d":[]},"e":0})", nested, false},
      {R"({"a":[1,"two",null,true],"b":{"c":-3,"d":[]}})", nested, false},
      {R"({"a":[1,"two",null,true,{},2],"b":{"c":-3,"d":[]}})", nested, false},
      {R"({"a":[1,"two",null,true,[]],"b":{"c":-3,"d":[]}})", nested, false},
      {R"({"a":[1,"two",null,false,{}],"b":{"c":-3,"d":[]}})", nested, false},
      {R"({"a":[1,"tw",null,true,{}],"b":{"c":-3,"d":[]}})", nested, false},
      {R"({"a":[1,"two",false,true,{}],"b":{"c":-3,"d":[]}})", nested, false},
      {R"({"a":[1,"two",null,true,{}],"b":{"C":-3,"d":[]}})", nested, false},
      // Numbers compare by value across their kinds.
      {"5", Json(5u), true},
      {"5", Json(5), true},
      {"5.0", Json(5u), true},
      {"5", Json(5.0), true},
      {"-5", Json(5u), false},
      {"-0", Json(0u), true},
      {"1e2", Json(100), true},
      {"18446744073709551615", Json(UINT64_MAX), true},
      {"-9223372036854775808", Json(INT64_MIN), true},
      {"0.1", Json(0.1), true},
      {"0.1", Json(0.10000000000000002), false},
      {"\"5\"", Json(5), false},
      {"null", Json(), true},
      {"null", Json(false), false},
      {"false", Json(false), true},
      {"[]", Json::object(), false},
      {"{}", Json::array(), false},
      {"\"caf\\u00e9\"", Json("caf\xc3\xa9"), true},
      {R"("a\u0000b")", Json(std::string("a\0b", 3)), true},
      // What ParseJson refuses equals nothing, not even the value it spells.
      {R"({"a":1,"a":1})", Json::object({{"a", 1}}), false},
      {"[1,]", Json::array({1}), false},
      {"[1] [1]", Json::array({1}), false},
      {std::string("[1]\0", 4), Json::array({1}), false},
      {"", Json(), false},
      {std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), deep(kMaxJsonDepth),
       true},
      {std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
       deep(kMaxJsonDepth + 1), false},
  };
  for (const auto &c : cases) {
    const std::optional<Json> parsed = ParseJson(c.text);
    EXPECT_EQ(parsed.has_value() && *parsed == c.expected, c.equal) << c.text;
    EXPECT_EQ(JsonTextEquals(c.text, c.expected), c.equal) << c.text;
  }
  // Every text against every value of the table, most of them unequal in
  // some way of their own.
  for (const auto &text : cases) {
    const std::optional<Json> parsed = ParseJson(text.text);
    for (const auto &value : cases) {
      EXPECT_EQ(JsonTextEquals(text.text, value.expected),
                parsed.has_value() && *parsed == value.expected)
          << text.text << " against " << JsonText(value.expected, -1);
    }
  }
}

TEST(JsonTextEquals, ReadsBackWhatTheWriterWrites) {
  Json o = Json::object();
  o["text"] = std::string("tab\t nul\0 \xe2\x82\xac \"q\" \\", 19);
  o["list"] = Json::array({-1, 0u, 0.25, nullptr, false, Json::array({Json::object()})});
  o["max"] = UINT64_MAX;
  o["bytes"] = "latin-1 \xc3\xbf";
  for (int indent : {-1, 2}) {
    EXPECT_TRUE(JsonTextEquals(JsonText(o, indent), o)) << JsonText(o, indent);
  }
  // The writer turns a byte that is not UTF-8 into the Latin-1 character of
  // its value, so such a string reads back changed.
  o["bytes"] = "latin-1 \xff";
  EXPECT_FALSE(JsonTextEquals(JsonText(o, -1), o));
}

} // namespace
} // namespace errlog
