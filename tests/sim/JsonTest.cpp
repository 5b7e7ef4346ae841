// Tests of the ordered JSON value: construction helpers, member order and
// replacement, escaping, and the strict parser that the command-line tests use
// to read the tools' output.
#include "sim/util/Json.h"

#include <gtest/gtest.h>

#include <string>

namespace errlog {
namespace {

TEST(JsonBuild, HexAndBytesHelpers) {
  // Hex writes lowercase digits without padding, so zero is a single digit after the prefix.
  // Bytes, below, always gives two digits per byte: 0x0A becomes "0a", and four bytes make eight
  // characters. A null pointer with length 0 is accepted and gives an empty string.
  EXPECT_EQ(Json::Hex(0).AsString(), "0x0");
  EXPECT_EQ(Json::Hex(0x1F).AsString(), "0x1f");
  EXPECT_EQ(Json::Hex(0xFFFFFFFFFFFFFFFFull).AsString(), "0xffffffffffffffff");
  const uint8_t bytes[] = {0x00, 0x0A, 0xFF, 0x10};
  EXPECT_EQ(Json::Bytes(bytes, 4).AsString(), "000aff10");
  EXPECT_EQ(Json::Bytes(nullptr, 0).AsString(), "");
}

TEST(JsonBuild, ObjectsKeepInsertionOrderAndReplaceInPlace) {
  Json o = Json::Object();
  o.Set("zeta", Json::Number(1)).Set("alpha", Json::Number(2)).Set("mid", Json::Null());
  // Setting an existing key swaps the value and keeps its slot: "alpha" stays at index 1 and the
  // size stays 3 rather than growing to 4.
  o.Set("alpha", Json::String("replaced"));
  ASSERT_EQ(o.Size(), 3u);
  EXPECT_EQ(o.KeyAt(0), "zeta");
  EXPECT_EQ(o.KeyAt(1), "alpha");
  EXPECT_EQ(o.KeyAt(2), "mid");
  EXPECT_EQ(o.Find("alpha")->AsString(), "replaced");
  // A member holding null is still found, while an absent key gives a null pointer, so callers can
  // tell the two apart.
  EXPECT_TRUE(o.Find("mid")->IsNull());
  EXPECT_EQ(o.Find("absent"), nullptr);
  EXPECT_EQ(o.Dump(0), R"({"zeta":1,"alpha":"replaced","mid":null})");
}

TEST(JsonBuild, MisuseIsRefused) {
  Json a = Json::Array();
  EXPECT_THROW(a.Set("k", Json::Null()), std::logic_error);
  Json o = Json::Object();
  EXPECT_THROW(o.Push(Json::Null()), std::logic_error);
  // The object is empty here, so index 0 is already past the end.
  EXPECT_THROW(o.At(0), std::out_of_range);
  EXPECT_THROW(Json::String("x").KeyAt(0), std::out_of_range);
  // Find on a value that is not an object reports "not found" instead of throwing, unlike Set,
  // Push and KeyAt above.
  EXPECT_EQ(Json::String("x").Find("x"), nullptr);
}

TEST(JsonDump, PrettyAndCompactForms) {
  Json inner = Json::Array();
  inner.Push(Json::Bool(true)).Push(Json::Unsigned(18446744073709551615ull));
  Json o = Json::Object();
  o.Set("a", Json::Number(-5)).Set("b", std::move(inner)).Set("c", Json::Object());
  o.Set("d", Json::Array());
  // The default indent is two spaces per level, and empty containers stay on one line. Dump(0)
  // drops the line breaks and also the space after each colon.
  EXPECT_EQ(o.Dump(), "{\n"
                      "  \"a\": -5,\n"
                      "  \"b\": [\n"
                      "    true,\n"
                      "    18446744073709551615\n"
                      "  ],\n"
                      "  \"c\": {},\n"
                      "  \"d\": []\n"
                      "}");
  EXPECT_EQ(o.Dump(0), R"({"a":-5,"b":[true,18446744073709551615],"c":{},"d":[]})");
  EXPECT_EQ(Json::Number(INT64_MIN).Dump(), "-9223372036854775808");
  EXPECT_EQ(Json::Double(1.5).Dump(), "1.5");
  // The ".0" keeps a whole double distinguishable from the integer 2 in the text. Infinity, next,
  // has no JSON spelling and is written as null.
  EXPECT_EQ(Json::Double(2.0).Dump(), "2.0");
  EXPECT_EQ(Json::Double(1.0 / 0.0).Dump(), "null");
}

TEST(JsonDump, StringsAreEscaped) {
  const struct {
    // A std::string, not a char pointer, so that the case with an embedded NUL keeps all 5 of its
    // bytes.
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
      // Bytes that are not UTF-8 still yield valid JSON.
      {"bad \xff \xc3", R"("bad \u00ff \u00c3")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \u00ed\u00a0\u0080")"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Json::String(c.in).Dump(), c.out);
    EXPECT_TRUE(Json::Parse(Json::String(c.in).Dump()).has_value()) << c.out;
  }
  // Member names are escaped the same way.
  Json o = Json::Object();
  o.Set("a\"b\n", Json::Null());
  EXPECT_EQ(o.Dump(0), R"({"a\"b\n":null})");
}

TEST(JsonParse, RoundTrip) {
  Json o = Json::Object();
  Json list = Json::Array();
  list.Push(Json::Number(-1))
      .Push(Json::Unsigned(0))
      .Push(Json::Double(0.25))
      .Push(Json::Null())
      .Push(Json::Bool(false));
  o.Set("list", std::move(list));
  o.Set("text", Json::String(std::string("tab\t nul\0 \xe2\x82\xac \"q\"", 16)));
  o.Set("nested", Json::Object().Set("deep", Json::Array().Push(Json::Object())));
  o.Set("max", Json::Unsigned(UINT64_MAX));
  o.Set("min", Json::Number(INT64_MIN));
  for (int indent : {0, 2, 4}) {
    const std::optional<Json> back = Json::Parse(o.Dump(indent));
    ASSERT_TRUE(back.has_value()) << o.Dump(indent);
    // The text does not say whether a non-negative integer was built signed or unsigned, so
    // equality has to hold for Unsigned(0) here as it does for Number(5) in ValuesAndEscapes.
    EXPECT_TRUE(*back == o) << back->Dump();
    // Comparing the dumps also pins the member order after parsing.
    EXPECT_EQ(back->Dump(), o.Dump());
  }
}

TEST(JsonParse, ValuesAndEscapes) {
  const std::optional<Json> j =
      Json::Parse(" {\"n\": -12, \"u\": 12345678901234567890, \"d\": -1.5e2, \"big\": "
                  "123456789012345678901234, \"s\": \"\\u00e9\\ud83d\\ude00\\/\", "
                  "\"t\": true, \"a\": [ ] } \r\n");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(j->Find("n")->AsInt64(), -12);
  // Above INT64_MAX but below 2^64, so it must stay an exact unsigned integer. The 24-digit "big"
  // fits no 64-bit type and falls back to Double.
  EXPECT_EQ(j->Find("u")->AsUint64(), 12345678901234567890ull);
  EXPECT_EQ(j->Find("d")->AsDouble(), -150.0);
  EXPECT_EQ(j->Find("big")->GetType(), Json::Type::Double);
  // The surrogate pair d83d de00 joins into one code point, 0x10000 + (0x3d << 10) + 0x200 =
  // 0x1F600, stored as four UTF-8 bytes.
  EXPECT_EQ(j->Find("s")->AsString(), "\xc3\xa9\xf0\x9f\x98\x80/");
  EXPECT_TRUE(j->Find("t")->AsBool());
  EXPECT_TRUE(j->Find("a")->IsArray());
  EXPECT_EQ(j->Find("a")->Size(), 0u);
  EXPECT_EQ(Json::Parse("-9223372036854775808")->AsInt64(), INT64_MIN);
  // One below INT64_MIN, so it becomes a Double instead of wrapping round.
  EXPECT_EQ(Json::Parse("-9223372036854775809")->GetType(), Json::Type::Double);
  EXPECT_TRUE(*Json::Parse("5") == Json::Number(5));
  EXPECT_FALSE(*Json::Parse("-5") == Json::Unsigned(5));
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
      "{\"a\":1,\"a\":2}", // duplicate member name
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
  };
  for (const char *text : bad) {
    // Failure shows as an empty optional, not an exception. Text left over after a complete value
    // counts as failure too, as in "nulls" and "[] []".
    EXPECT_FALSE(Json::Parse(text).has_value()) << text;
  }
}

TEST(JsonParse, DeepNestingIsBounded) {
  // Both texts are balanced, so depth alone decides the result. The limit lies somewhere from 500
  // up to below 100000; the test does not fix it more closely.
  const std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(Json::Parse(ok).has_value());
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(Json::Parse(deep).has_value());
}

} // namespace
} // namespace errlog
