/*
 * Checks JSON reading and writing from raw text up to whole records, mostly through tables of
 * input and expected output. Syntax cases go through two routes, a node tree turned into a generic
 * value and the direct compact writer, and both must give the same text or the same error. Errors
 * are compared as complete messages, so wording, line and column are all part of what is fixed
 * here. The later tests build on the parsed nodes: descriptions of values, typed readers, and
 * records whose field callbacks store into local variables. Nodes made from generic values run
 * through the same readers to show that their messages carry no position.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

namespace bn::json {
namespace {

// Parses and returns either the compact text of the generic value or the error text.
std::string outcome(std::string_view text) {
  auto node = parse(text);
  if (!node) return "error: " + node.error().text();
  // The generic value sorts object keys and keeps the last of equal ones, so expected texts are in
  // that form and not in the order of the input.
  return dump(to_value(*node));
}

// The same written straight from the text, without a tree.
std::string compact_outcome(std::string_view text) {
  auto written = compact(text);
  if (!written) return "error: " + written.error().text();
  return *written;
}

// The strings are owned because some rows are built by joining repeated brackets or zeros, and
// views of those temporaries would dangle.
struct ParseCase {
  std::string input;
  std::string expected;  // compact value, or "error: ..." with position
};

TEST(JsonParse, ValuesAndErrorsWithPositions) {
  // 127 open containers are accepted and the 128th is refused at its own bracket. Objects count
  // too: {"a": takes one level and five columns, so the 127th bracket after it fails at column
  // 132.
  const std::string deep127 = std::string(127, '[') + std::string(127, ']');
  const std::string deep128 = std::string(128, '[') + std::string(128, ']');
  // Integers stay exact up to 18446744073709551615 and down to -9223372036854775808; one step
  // further they become floating point. -0 does as well, since an integer would lose the sign.
  // Numbers too small for a double become zero and keep their sign, while those too large are
  // errors at their last digit. In objects the last of equal names wins, even if the kinds differ:
  // {"k":{"x":1},"k":[]} leaves {"k":[]}.
  const ParseCase cases[] = {
      // Documents and white space.
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {" \n ", "error: EOF while parsing a value at line 2 column 1"},
      {" \t\r\n{}\n\t ", "{}"},
      {"\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
      {"\f{}", "error: expected value at line 1 column 1"},
      {"{} x", "error: trailing characters at line 1 column 4"},
      {"1 2", "error: trailing characters at line 1 column 3"},
      {"[1]\n]", "error: trailing characters at line 2 column 1"},
      // Literals.
      {"null", "null"},
      {"[true,false]", "[true,false]"},
      {"tru", "error: EOF while parsing a value at line 1 column 3"},
      {"trux", "error: expected ident at line 1 column 4"},
      {"{\n  \"a\": tru\n}", "error: expected ident at line 3 column 0"},
      {"NaN", "error: expected value at line 1 column 1"},
      // Numbers.
      {"0", "0"},
      {"-5", "-5"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"-0", "-0.0"},
      {"0.1", "0.1"},
      {"1E2", "100.0"},
      {"1e16", "1e16"},
      {"2.5e-3", "0.0025"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0e999999999999", "0.0"},
      {"1e400", "error: number out of range at line 1 column 5"},
      {"-1e400", "error: number out of range at line 1 column 6"},
      {"[1e400]", "error: number out of range at line 1 column 6"},
      {"1" + std::string(400, '0'), "error: number out of range at line 1 column 401"},
      {"1e99999999999", "error: number out of range at line 1 column 12"},
      {"01", "error: invalid number at line 1 column 2"},
      {"1.", "error: EOF while parsing a value at line 1 column 2"},
      {"1.e3", "error: invalid number at line 1 column 3"},
      {"1e", "error: EOF while parsing a value at line 1 column 2"},
      {"1e+x", "error: invalid number at line 1 column 4"},
      {"-", "error: EOF while parsing a value at line 1 column 1"},
      {"-x", "error: invalid number at line 1 column 2"},
      {"+1", "error: expected value at line 1 column 1"},
      {".5", "error: expected value at line 1 column 1"},
      // Arrays and objects.
      {"[", "error: EOF while parsing a list at line 1 column 1"},
      {"[1,", "error: EOF while parsing a value at line 1 column 3"},
      {"[1,]", "error: trailing comma at line 1 column 4"},
      {"[1,\n2,\n]", "error: trailing comma at line 3 column 1"},
      {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
      {"[,1]", "error: expected value at line 1 column 2"},
      {"{", "error: EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "error: EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "error: EOF while parsing a value at line 1 column 5"},
      {"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "error: expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "error: trailing comma at line 1 column 8"},
      {"{\"a\":1,", "error: EOF while parsing a value at line 1 column 7"},
      {"{1:2}", "error: key must be a string at line 1 column 2"},
      {"{,}", "error: key must be a string at line 1 column 2"},
      {"{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"},
      {"{\"k\":{\"x\":1},\"k\":[]}", "{\"k\":[]}"},
      {deep127, std::string(127, '[') + std::string(127, ']')},
      {deep128, "error: recursion limit exceeded at line 1 column 128"},
      {"{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}",
       "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}"},
      {"{\"a\":" + std::string(127, '['), "error: recursion limit exceeded at line 1 column 132"},
      // Strings.
      {"\"abc", "error: EOF while parsing a string at line 1 column 4"},
      {"\"\\/\\\"\\\\\\b\\f\\n\\r\\t\"", "\"/\\\"\\\\\\b\\f\\n\\r\\t\""},
      {"\"\\x\"", "error: invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "error: invalid escape at line 1 column 7"},
      {"\"\\u12\"", "error: EOF while parsing a string at line 1 column 6"},
      {"\"\\u00e9\\u0000\"", "\"\xC3\xA9\\u0000\""},
      {"\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\""},
      {"\"\\uDE00\"", "error: lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD83D\\u0041\"", "error: lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD83Dx\"", "error: unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD83D\\n\"", "error: unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD83D", "error: EOF while parsing a string at line 1 column 7"},
      {"\"a\tb\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xC3\xA9\"", "\"\xC3\xA9\""},
      {"[\"\xFF\"]", "error: invalid unicode code point at line 1 column 4"},
      {"\"\xED\xA0\x80\"", "error: invalid unicode code point at line 1 column 5"},
      {"\"\xC3\"", "error: invalid unicode code point at line 1 column 3"},
      {"{\"\xFF\":1}", "error: invalid unicode code point at line 1 column 4"},
      {"\xC3\xA9", "error: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
    // The same expected text serves for the direct route, so a change to the parser's messages or
    // positions has to show in both.
    EXPECT_EQ(compact_outcome(c.input), c.expected) << "compact, input: " << c.input;
  }
}

// compact() puts the members of every object in order only where they are not already; the result
// is the generic value's text wherever the disorder is.
TEST(JsonCompact, WritesTheGenericFormWithoutATree) {
  // The rows put the disorder in different places: at the top, inside nested values, and in
  // repeated keys whose values differ in length and kind. The third, for example, must drop two
  // values of k, move a to the front and reduce the last k to its final z, giving
  // {"a":0,"k":{"z":[]}}. The number row checks that spellings are normalised too, such as 1E+2 to
  // 100.0.
  const std::string_view cases[] = {
      R"({"b":1,"a":2})",
      R"({"a":{"z":[{"y":1,"x":{"q":0,"p":null}},3],"c":2},"B":true,"_":"x"})",
      R"({"k":1,"k":2,"a":0,"k":{"z":1,"z":[]}})",
      R"({"a":1,"a":2,"a":3})",
      R"([{"b":{"d":1,"c":2},"a":[{"f":0,"e":1}]},{"y":"\u00e9\n","x":"\/"}])",
      // Keys compare decoded: an escape and the character it stands for are one key.
      R"({"\u00e9":1,"é":2,"e":3,"\u0041":4,"B":5,"\"":6,"\\":7,"\u0001":8,"":9})",
      R"({"\ud83d\ude00":1,"\uffff":2,"z":3})",
      R"({"ab":1,"a":2,"abc":3,"a\u0000":4})",
      R"([1.50,1E+2,-0,0e-5,123456789012345678901234,-9223372036854775809,18446744073709551615,2.5e-3])",
      " [ { \"b\" : 1 ,\n \"a\" : [ ] } , { } , [ ] , \"\" ] ",
      R"("only a string with \"quotes\" and \\ and \u0007")",
      "null",
  };
  for (std::string_view text : cases) {
    auto written = compact(text);
    ASSERT_TRUE(written) << text;
    // The expected text comes from the tree route, which sorts by itself, so new rows need no
    // output written by hand.
    EXPECT_EQ(*written, outcome(text)) << text;
    // The second pass gets keys that are sorted and free of repeats, so it covers the case where
    // nothing has to move.
    EXPECT_EQ(*compact(*written), *written) << "compact text compacts to itself: " << text;
  }
  // These two outputs are spelled out, because comparing the routes alone would miss a mistake
  // they share. The escaped and the plain é are one key, and the later value 2 stays.
  EXPECT_EQ(*compact(R"({"\u00e9":1,"é":2})"), "{\"\xC3\xA9\":2}");
  EXPECT_EQ(*compact(R"({"b":{"y":1,"x":2},"a":0})"), R"({"a":0,"b":{"x":2,"y":1}})");
}

TEST(JsonCompact, ReportsHowDeepTheDocumentGoes) {
  struct Case {
    std::string text;
    // Scalars count as a level of their own: [] is 1 but [1] is 2, and {"a":{"b":[0]}} is 4, for
    // two objects, one array and the number.
    int levels;
    // The start of a container on level 127, or an empty Pos if there is none. 126 brackets around
    // a 7 also reach 127 levels, but the deepest one is a scalar, so the position stays empty.
    Pos at_limit;
  };
  const Case cases[] = {
      {"1", 1, {}},
      {"[]", 1, {}},
      {"[1]", 2, {}},
      {R"({"a":{"b":[0]}})", 4, {}},
      {std::string(127, '[') + std::string(127, ']'), 127, {1, 126}},
      {std::string(126, '[') + "7" + std::string(126, ']'), 127, {}},
      {std::string(126, '[') + "{\"a\":7}" + std::string(126, ']'), 128, {1, 126}},
      {"[\n" + std::string(125, '[') + std::string(125, ']') + ",\n " + std::string(126, '[') + std::string(126, ']') + "]",
       127, {3, 126}},
  };
  for (const auto& c : cases) {
    // A new object for each case, so a position left by an earlier row cannot make a later one
    // pass.
    Nesting nesting;
    ASSERT_TRUE(compact(c.text, &nesting)) << c.text;
    EXPECT_EQ(nesting.levels, c.levels) << c.text;
    EXPECT_EQ(nesting.at_limit.line, c.at_limit.line) << c.text;
    EXPECT_EQ(nesting.at_limit.column, c.at_limit.column) << c.text;
  }
}

// Values kept as text are checked like the rest: the same errors at the same places, the same
// positions around them, and their text is exactly theirs.
TEST(JsonParse, KeepsChosenValuesAsText) {
  // The first test picks object members by name, the second array items by index. Both apply to
  // the outermost value's own children: the item at index 1 inside `tree` is still read in full,
  // as checked below.
  const KeepAsText keep{[](std::string_view name) { return name != "tree"; }, [](std::size_t index) { return index == 1; }};
  // `big` sits on the second line, with a blank before its colon and an escape inside, so a slip
  // in line counting, key_end or the copied text would show.
  const std::string text = "{\"tree\": [1, {\"a\": 2}],\n \"big\" : {\"z\": [true], \"y\": \"\\u00e9\"}, \"s\": \"x\"}";
  auto kept = parse(text, keep);
  auto whole = parse(text);
  ASSERT_TRUE(kept && whole);
  ASSERT_EQ(kept->members.size(), 3u);
  const Node& tree = kept->members[0].second;
  EXPECT_TRUE(tree.raw.empty());
  ASSERT_EQ(tree.items.size(), 2u);
  EXPECT_EQ(tree.items[1].members.size(), 1u);
  const Node& big = kept->members[1].second;
  // The text is the exact slice of the source, with its blanks and with the escape not yet
  // decoded.
  EXPECT_EQ(big.raw, "{\"z\": [true], \"y\": \"\\u00e9\"}");
  EXPECT_TRUE(big.is_object());
  // A value kept as text has its type but no children. Code that walks members without looking at
  // raw would take it for an empty object.
  EXPECT_TRUE(big.members.empty());
  EXPECT_EQ(kept->members[2].second.str, "x");  // scalars are read either way
  // Skipping over a value must move line and column just as reading it does, or later errors would
  // point to the wrong place.
  for (std::size_t k = 0; k < 3; ++k) {
    const Node& a = kept->members[k].second;
    const Node& b = whole->members[k].second;
    EXPECT_EQ(std::tie(a.start.line, a.start.column, a.end.line, a.end.column, a.key_end.line, a.key_end.column),
              std::tie(b.start.line, b.start.column, b.end.line, b.end.column, b.key_end.line, b.key_end.column));
  }
  // Conversion has to read the kept text as well, otherwise `big` would come out as an empty
  // object.
  EXPECT_EQ(to_value(*kept), to_value(*whole));
  // Compacting a kept node sorts its keys and decodes its escapes, so the result differs from raw
  // although it stands for the same value.
  EXPECT_EQ(compact(big), R"({"y":"é","z":[true]})");
  EXPECT_EQ(compact(kept->members[2].second), "\"x\"");

  auto array = parse("[[1],[2,{}],[3]]", keep);
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->items[0].raw.empty());
  EXPECT_EQ(array->items[1].raw, "[2,{}]");
  EXPECT_TRUE(array->items[2].raw.empty());

  // Each text has its fault inside the part kept as text: a trailing comma, a missing comma, a bad
  // escape, invalid UTF-8 two lines down and a number out of range. Keeping text must not put
  // these errors off until the value is used.
  for (std::string_view bad : {"{\"big\": {\"a\": 1,}}", "{\"big\": [1, 2 3]}", "{\"big\": {\"a\": \"\\x\"}}",
                               "{\"big\": [\n\n \"\xFF\"]}", "{\"big\": [1e999]}"}) {
    auto a = parse(bad, keep);
    auto b = parse(bad);
    ASSERT_FALSE(a) << bad;
    ASSERT_FALSE(b) << bad;
    EXPECT_EQ(a.error().text(), b.error().text()) << bad;
  }
  // The outer object is level 1, so the 127th bracket is level 128. It stands after the seven
  // bytes of {"big": and so at column 134. Depth has to carry over into the kept value for both
  // calls to agree.
  const std::string too_deep = "{\"big\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(parse(too_deep, keep).error().text(), "recursion limit exceeded at line 1 column 134");
  EXPECT_EQ(parse(too_deep).error().text(), "recursion limit exceeded at line 1 column 134");
}

TEST(JsonParse, NumberKindsAndPositions) {
  auto node = parse("{\"a\": [1, -2, 3.5],\n \"b\" : \"x\"}");
  ASSERT_TRUE(node) << node.error().text();
  ASSERT_EQ(node->members.size(), 2u);
  const Node& a = node->members[0].second;
  ASSERT_EQ(a.items.size(), 3u);
  // The sign decides the integer kind: 1 is UInt and -2 is Int. A reader of signed numbers
  // therefore has to accept both, as read_i64 does.
  EXPECT_EQ(a.items[0].type, Node::Type::UInt);
  EXPECT_EQ(a.items[0].u, 1u);
  EXPECT_EQ(a.items[1].type, Node::Type::Int);
  EXPECT_EQ(a.items[1].i, -2);
  EXPECT_EQ(a.items[2].type, Node::Type::Float);
  EXPECT_EQ(a.items[2].f, 3.5);
  // Start is the count of bytes before the value and end the count up to its last byte. The
  // bracket is the seventh byte, so start is 6, and the closing one is the eighteenth, so end is
  // 18.
  EXPECT_EQ(a.start.column, 6u);
  EXPECT_EQ(a.end.column, 18u);
  const Node& b = node->members[1].second;
  EXPECT_EQ(b.end.line, 2u);
  EXPECT_EQ(b.end.column, 10u);
  EXPECT_EQ(b.key_end.column, 5u);  // after the key and the blank before ':'
  EXPECT_EQ(node->end.column, 11u);
}

TEST(JsonParse, FloatsAreCorrectlyRounded) {
  // The inputs sit where rounding is hard: just under the smallest normal double, at the smallest
  // and largest doubles, and at 9007199254740993, which lies halfway between two doubles.
  const char* inputs[] = {"0.1", "2.2250738585072011e-308", "9007199254740993", "1.7976931348623157e308",
                          "4.9e-324", "123456789012345678901234567890"};
  for (const char* text : inputs) {
    auto node = parse(text);
    ASSERT_TRUE(node) << text;
    // 9007199254740993 fits in 64 bits and is stored as an integer, so it is rounded by this cast.
    // The 30-digit integer does not fit and is already a Float.
    double value = node->type == Node::Type::Float ? node->f : static_cast<double>(node->u);
    EXPECT_EQ(value, std::strtod(text, nullptr)) << text;
  }
}

TEST(JsonParse, ParseTextCarriesThePosition) {
  auto result = parse_text("{\"a\":1,}");
  ASSERT_FALSE(result);
  // Here the error is a finished string and not an Error, so the position has to be in the text
  // itself.
  EXPECT_EQ(result.error(), "trailing comma at line 1 column 8");
}

TEST(JsonValue, RoundTripsThroughNodes) {
  Value v = Value::parse(R"({"z":[1,-2,2.5,"s",null,true],"a":{"b":{}}})");
  Node node = from_value(v);
  EXPECT_EQ(node.end.line, 0u);
  EXPECT_EQ(node.members[0].first, "a");  // sorted
  EXPECT_EQ(to_value(node), v);
  Node nan = from_value(Value(std::numeric_limits<double>::quiet_NaN()));
  // JSON has no spelling for NaN, so it becomes null here, and a number reader would report null.
  EXPECT_TRUE(nan.is_null());
  Node positive = from_value(Value(std::int64_t{7}));
  // A signed 7 changes kind on the way, so that nodes from values look like parsed ones.
  EXPECT_EQ(positive.type, Node::Type::UInt);
}

TEST(JsonWrite, EscapesOnlyWhatJsonRequires) {
  // The slash and the byte 7F go out as they are. Invalid UTF-8 is replaced by U+FFFD: a sequence
  // cut short, such as E2 82, gives one, while ED A0 80, an encoded surrogate, gives one per byte.
  // The explicit length 4 keeps the leading zero byte, and literals are split where a following
  // letter would be taken into the hex escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
      {"\xF0\x9F\x98x", "\"\xEF\xBF\xBDx\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(quote(text), expected) << text;
    EXPECT_EQ(dump(Value(text)), expected) << text;
  }
}

TEST(JsonWrite, NumbersInShortestForm) {
  // Plain notation holds from 0.00001 up to 1e15, and the rows at 0.000001 and 1e16 show the
  // change to an exponent. Whole doubles keep a .0 so that they read back as floating point, and
  // infinity is written as null.
  const std::pair<Value, std::string> cases[] = {
      {Value(std::int64_t{-5}), "-5"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(30.0), "30.0"},
      {Value(30.5), "30.5"},
      {Value(-2.5), "-2.5"},
      {Value(0.1), "0.1"},
      {Value(1e15), "1000000000000000.0"},
      {Value(1e16), "1e16"},
      {Value(1.5e300), "1.5e300"},
      {Value(0.0001), "0.0001"},
      {Value(0.00001), "0.00001"},
      {Value(0.000001), "1e-6"},
      {Value(1.5e-7), "1.5e-7"},
      {Value(0.0), "0.0"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(dump(value), expected);
  // Shortest form must still give back the identical double, so the comparison is exact. Reading f
  // relies on the written point or exponent: without the .0, 123456.789e10 would parse as an
  // integer.
  for (double d : {0.1, 1.0 / 3, 2.2250738585072014e-308, 5e-324, 1.7976931348623157e308, 123456.789e10}) {
    auto node = parse(dump(Value(d)));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->f, d);
  }
}

TEST(JsonWrite, ObjectsSortedOrInDeclaredOrder) {
  Value sorted = {{"b", 1}, {"a", Value::array({nullptr, true})}};
  EXPECT_EQ(dump(sorted), "{\"a\":[null,true],\"b\":1}");
  // Ordered keeps the order of insertion, so b stays first here, while the Value above sorts it
  // behind a.
  Ordered ordered;
  ordered["b"] = 1;
  ordered["a"] = "x";
  EXPECT_EQ(dump(ordered), "{\"b\":1,\"a\":\"x\"}");
}

// Floats are shown in the shortest form that reads back, always with a decimal point or an
// exponent: 30.0 stays "30.0", 1e300 is "1e300".
TEST(JsonUnexpected, DescribesEachKind) {
  // Numbers are described by value and not by spelling, so 30e0 and 30.0 look alike. In the last
  // string row é is shown as it is, but the no-break space and the combining accent are escaped,
  // as they could not be made out in a message.
  const std::pair<std::string, std::string> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"-5", "integer `-5`"},
      {"5", "integer `5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"30.5", "floating point `30.5`"},
      {"30.0", "floating point `30.0`"},
      {"30e0", "floating point `30.0`"},
      {"1e300", "floating point `1e300`"},
      {"-0", "floating point `-0.0`"},
      {"\"abc\"", "string \"abc\""},
      {"\"a\\\"b\\\\c\\nd\\te\\u0001\\u0000\"", "string \"a\\\"b\\\\c\\nd\\te\\u{1}\\0\""},
      {"\"\xC3\xA9\xC2\xA0" "e\xCC\x81\"", "string \"\xC3\xA9\\u{a0}e\\u{301}\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, expected] : cases) {
    auto node = parse(text);
    ASSERT_TRUE(node) << text;
    EXPECT_EQ(unexpected(*node), expected) << text;
  }
}

// Reads the member `m` of `text`'s top-level object with `reader`, returning the error text or "".
template <class Reader>
std::string member_error(std::string_view text, Reader reader) {
  auto node = parse(text);
  // The prefix keeps a mistake in a test's own JSON from being taken for an error of the reader.
  if (!node) return "parse: " + node.error().text();
  auto r = reader(node->members.at(0).second);
  return r ? "" : r.error().text();
}

TEST(JsonReaders, TypedMembers) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The limits of i64 pass, and one more is an invalid value, not an invalid type. 1e2 is refused
  // although it is whole, since it was parsed as floating point. Scalars are reported at their
  // last byte; the array in {"m": [1]} is reported at column 6, just before its bracket.
  const Case i64_cases[] = {
      {R"({"m":5})", ""},
      {R"({"m":-9223372036854775808})", ""},
      {R"({"m":9223372036854775807})", ""},
      {R"({"m":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
      {R"({"m":30.5})", "invalid type: floating point `30.5`, expected i64 at line 1 column 9"},
      {R"({"m":1e2})", "invalid type: floating point `100.0`, expected i64 at line 1 column 8"},
      {R"({"m":"5"})", "invalid type: string \"5\", expected i64 at line 1 column 8"},
      {R"({"m":null})", "invalid type: null, expected i64 at line 1 column 9"},
      {R"({"m": [1]})", "invalid type: sequence, expected i64 at line 1 column 6"},
  };
  for (const auto& c : i64_cases) EXPECT_EQ(member_error(c.text, read_i64), c.expected) << c.text;

  const Case string_cases[] = {
      {R"({"m":"x"})", ""},
      {R"({"m":null})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"m":{"a":1}})", "invalid type: map, expected a string at line 1 column 5"},
      {R"({"m":true})", "invalid type: boolean `true`, expected a string at line 1 column 9"},
  };
  for (const auto& c : string_cases) EXPECT_EQ(member_error(c.text, read_string), c.expected) << c.text;

  // Numbers do not stand in for booleans, not even 1.
  const Case bool_cases[] = {
      {R"({"m":false})", ""},
      {R"({"m":1})", "invalid type: integer `1`, expected a boolean at line 1 column 6"},
  };
  for (const auto& c : bool_cases) EXPECT_EQ(member_error(c.text, read_bool), c.expected) << c.text;

  // An item of the wrong kind is reported at its own place and not at the array's: the inner [] in
  // {"m":["a",[]]} starts after ten bytes, so the column is 10.
  const Case strings_cases[] = {
      {R"({"m":["a","b"]})", ""},
      {R"({"m":[]})", ""},
      {R"({"m":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 8"},
      {R"({"m":null})", "invalid type: null, expected a sequence at line 1 column 9"},
      {R"({"m":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"({"m":["a",[]]})", "invalid type: sequence, expected a string at line 1 column 10"},
  };
  for (const auto& c : strings_cases) EXPECT_EQ(member_error(c.text, read_strings), c.expected) << c.text;

  auto values = parse(R"(["a","b\n"])");
  ASSERT_TRUE(values);
  // The raw literal holds a backslash and an n, so equality with a real newline shows that the
  // strings come back decoded.
  EXPECT_EQ(*read_strings(*values), (std::vector<std::string>{"a", "b\n"}));
  auto big = parse("-9223372036854775808");
  // The lowest i64 is parsed as a negative integer and comes back through the Int branch, which
  // has no range check.
  EXPECT_EQ(*read_i64(*big), std::numeric_limits<std::int64_t>::min());
}

TEST(JsonReaders, WithoutPositionsFromValues) {
  Node node = from_value(Value(30.5));
  EXPECT_EQ(read_i64(node).error().text(), "invalid type: floating point `30.5`, expected i64");
  EXPECT_EQ(read_string(from_value(Value::array())).error().text(), "invalid type: sequence, expected a string");
}

// A record shaped like a note file: two required members among eight.
struct Note {
  std::string id, title;
  std::int64_t created = 0, updated = 0;
  // Unset means that the member was not met; a null in the input is stored as a null Value. This
  // lets a required member be present and still null.
  std::optional<Value> blocks;
  std::optional<std::string> space;
  std::vector<std::string> entities;
  bool custom_title = false;
  std::vector<std::string> order;  // names of members read, in reading order
};

std::expected<void, Error> read_note(const Node& node, Note& note) {
  // Wraps a field's reader so that the name is logged before the value is read, which means a
  // failing member is logged too. The inner functions refer to the caller's note, so they must not
  // outlive it.
  auto set = [&note](std::string_view name, auto fn) {
    return [&note, name, fn](const Node& v) -> std::expected<void, Error> {
      note.order.emplace_back(name);
      return fn(v);
    };
  };
  // The order is part of the format: in array form item 0 is id and item 4 is blocks. Moving a
  // line here changes which item goes where and the lengths in the expected errors.
  const Field fields[] = {
      {"id", true, set("id", [&](const Node& v) { return store(read_string(v), note.id); })},
      {"title", false, set("title", [&](const Node& v) { return store(read_string(v), note.title); })},
      {"created", false, set("created", [&](const Node& v) { return store(read_i64(v), note.created); })},
      {"updated", false, set("updated", [&](const Node& v) { return store(read_i64(v), note.updated); })},
      {"blocks", true, set("blocks", [&](const Node& v) -> std::expected<void, Error> { note.blocks = to_value(v); return {}; })},
      {"space", false, set("space", [&](const Node& v) -> std::expected<void, Error> {
         // A null counts as absent for this member. entities has no such exception and reports a
         // null as the wrong type.
         if (v.is_null()) return {};
         return store(read_string(v), note.space);
       })},
      {"entities", false, set("entities", [&](const Node& v) { return store(read_strings(v), note.entities); })},
      {"custom_title", false, set("custom_title", [&](const Node& v) { return store(read_bool(v), note.custom_title); })},
  };
  // The empty third value asks for the standard length message, built from the name and the field
  // count: "struct NoteFile with 8 elements".
  return read_record(node, RecordShape{"struct NoteFile", fields, {}, true});
}

std::string note_error(std::string_view text) {
  auto node = parse(text);
  if (!node) return "parse: " + node.error().text();
  Note note;
  auto r = read_note(*node, note);
  return r ? "" : r.error().text();
}

TEST(JsonRecord, ObjectForm) {
  // Unknown names may repeat and hold anything, and names are compared exactly, so "Id" is
  // skipped. A duplicate is reported just before its colon, blanks included, hence column 14
  // without a blank and 16 with two. If both required members are missing, id is named, as it is
  // declared first.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":"a","blocks":null})", ""},
      {R"({"blocks":[],"zzz":{"deep":[1,{"x":null}]},"zzz":0,"id":"a","Id":5})", ""},
      {R"({"id":"a","id":"b","blocks":1})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a", "id" :"b","blocks":1})", "duplicate field `id` at line 1 column 16"},
      {R"({"id":1,"id":"a"})", "invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"({"title":"t"})", "missing field `id` at line 1 column 13"},
      {R"({"blocks":1})", "missing field `id` at line 1 column 12"},
      {"{\"id\":\"a\"\n}", "missing field `blocks` at line 2 column 1"},
      {R"({"id":"a","blocks":1,"created":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 34"},
      {R"({"id":{},"blocks":1})", "invalid type: map, expected a string at line 1 column 6"},
      {R"({"id":"a","blocks":1,"space":null,"entities":null})", "invalid type: null, expected a sequence at line 1 column 49"},
      {R"({"id":"a","blocks":1,"custom_title":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 41"},
      {R"("x")", "invalid type: string \"x\", expected struct NoteFile at line 1 column 3"},
      {R"(null)", "invalid type: null, expected struct NoteFile at line 1 column 4"},
      {R"(5)", "invalid type: integer `5`, expected struct NoteFile at line 1 column 1"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(note_error(text), expected) << text;

  auto node = parse(R"({"space":"s1","blocks":{"b":2,"a":1},"id":"n","created":-4,"custom_title":true})");
  Note note;
  ASSERT_TRUE(read_note(*node, note));
  // Callbacks follow the input and not the field list: id comes third although it is declared
  // first. Absent members get no call.
  EXPECT_EQ(note.order, (std::vector<std::string>{"space", "blocks", "id", "created", "custom_title"}));
  EXPECT_EQ(note.id, "n");
  EXPECT_EQ(note.space, "s1");
  EXPECT_EQ(note.created, -4);
  EXPECT_TRUE(note.custom_title);
  EXPECT_EQ(dump(*note.blocks), "{\"a\":1,\"b\":2}");
}

TEST(JsonRecord, ArrayForm) {
  // Five items are enough, since blocks at index 4 is the last required field and takes a null.
  // ["a"] reports length 4 because title, created and updated may be absent and blocks is the
  // first that may not. In the last row the ninth item, the 9, is byte 32 of the text.
  const std::pair<std::string, std::string> cases[] = {
      {R"(["a","t",1,2,null])", ""},
      {R"(["a","t",1,2,null,"s",["e"],true])", ""},
      {R"([])", "invalid length 0, expected struct NoteFile with 8 elements at line 1 column 2"},
      {R"(["a"])", "invalid length 4, expected struct NoteFile with 8 elements at line 1 column 5"},
      {R"(["a","t",1,2])", "invalid length 4, expected struct NoteFile with 8 elements at line 1 column 13"},
      {R"(["a","t",1.5,2,null])", "invalid type: floating point `1.5`, expected i64 at line 1 column 12"},
      // Read from text, the reader stops at the first element beyond the record's members.
      {R"(["a","t",1,2,null,"s",[],true, 9])", "trailing characters at line 1 column 32"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(note_error(text), expected) << text;

  auto node = parse(R"(["a","t",1,2,{"x":1},null,["e","f"]])");
  Note note;
  ASSERT_TRUE(read_note(*node, note));
  // With seven items the eighth field, custom_title, is not called. space is in the list because
  // it was read, yet stays unset below because its item is null.
  EXPECT_EQ(note.order, (std::vector<std::string>{"id", "title", "created", "updated", "blocks", "space", "entities"}));
  EXPECT_EQ(note.entities, (std::vector<std::string>{"e", "f"}));
  EXPECT_FALSE(note.space);
}

// A record of optional text members, read from a generic value as command arguments and replies are.
std::string task_error(const Value& value, bool allow_array = true, std::string_view length_expectation = {}) {
  std::vector<std::string> got;
  auto text = [&](const Node& v) -> std::expected<void, Error> {
    // A new slot is added for each call, since the three fields share this callback. The reference
    // to it is used at once, before another call can make the vector grow and move its strings.
    got.emplace_back();
    return store(read_string(v), got.back());
  };
  const Field fields[] = {{"title", false, text}, {"owner", false, text}, {"due", false, text}};
  auto r = read_record(from_value(value), RecordShape{"struct ExtractedTask", fields, length_expectation, allow_array});
  return r ? "" : r.error().text();
}

TEST(JsonRecord, FromValues) {
  EXPECT_EQ(task_error(Value::array()), "");
  EXPECT_EQ(task_error(Value::object()), "");
  EXPECT_EQ(task_error(Value::array({"t", "o"})), "");
  // A value has no text position to point at, so the surplus is reported as the full count of
  // items, here 4 for three fields.
  EXPECT_EQ(task_error(Value::array({"t", "o", "d", "x"})), "invalid length 4, expected fewer elements in array");
  // This array has both a wrong type and a surplus item. Fields are read before the surplus is
  // checked, so the type is reported.
  EXPECT_EQ(task_error(Value::array({"t", 1, "d", "x"})), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(task_error(Value(nullptr)), "invalid type: null, expected struct ExtractedTask");
  // With the array form switched off even an empty array, accepted above, is a wrong type.
  EXPECT_EQ(task_error(Value::array(), false), "invalid type: sequence, expected struct ExtractedTask");
  // "Title" differs in case from the field and is skipped along with its number. The error comes
  // from due: optional means that a member may be absent, not that it may be null.
  EXPECT_EQ(task_error(Value{{"Title", 1}, {"due", nullptr}}), "invalid type: null, expected a string");
}

TEST(JsonRecord, LengthExpectation) {
  std::string got;
  auto text = [&](const Node& v) { return store(read_string(v), got); };
  // With a single field the standard message must say "1 element", without the plural s.
  const Field one[] = {{"only", true, text}};
  auto node = parse("[]");
  EXPECT_EQ(read_record(*node, RecordShape{"struct One", one, {}, true}).error().text(),
            "invalid length 0, expected struct One with 1 element at line 1 column 2");
  // A given expectation replaces the whole standard phrase, the record's name and the count
  // included.
  EXPECT_EQ(read_record(*node, RecordShape{"struct One", one, "a custom form", true}).error().text(),
            "invalid length 0, expected a custom form at line 1 column 2");
}

}  // namespace
}  // namespace bn::json
