/*
 * Checks how a call from the page is decoded and how its answer is turned into text. The
 * decode_call tests feed JSON envelopes, some of them built by the nesting helpers, and look at
 * the resulting fields or at the error text. The answer_text test goes the other way, from a Reply
 * to the flag and the string the page gets. Each test builds its own input and shares no state
 * with the others, so their order does not matter.
 */
#include "platform/bridge_call.h"

#include <gtest/gtest.h>

#include <string>

namespace bn {
namespace {

// `levels` nested arrays around 0: "[[0]]" for 2.
std::string nested(int levels) { return std::string(levels, '[') + "0" + std::string(levels, ']'); }

// A call whose arguments are nested `levels` deep, the argument object counting as the first.
std::string call_nested(int levels) { return R"({"cmd":"search_notes","args":{"query":)" + nested(levels - 1) + "}}"; }

TEST(DecodeCall, ReadsNameArgumentsFrameKeyAndId) {
  // "args" stands before "cmd" here, so decoding must not depend on the order of the keys.
  auto call = decode_call(R"({"args":{"id":"n1"},"cmd":"load_note","frame":"k1","id":"p3x-1_A"})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->cmd, "load_note");
  EXPECT_EQ(call->frame, "k1");
  EXPECT_EQ(call->id, "p3x-1_A");
  // Asserted, not just expected: the lines below index into members, and a failure has to end the
  // test before that.
  ASSERT_TRUE(call->args.object && call->args.object->is_object());
  ASSERT_EQ(call->args.object->members.size(), 1u);
  EXPECT_EQ(call->args.object->members[0].second.str, "n1");
}

TEST(DecodeCall, MissingOrNullArgumentsReadAsAnEmptyObject) {
  for (const char* text : {R"({"cmd":"list_notes"})", R"({"cmd":"list_notes","args":null})"}) {
    auto call = decode_call(text);
    ASSERT_TRUE(call) << text;
    EXPECT_TRUE(call->args.object->is_object() && call->args.object->members.empty()) << text;
    EXPECT_EQ(call->frame, "");
    EXPECT_EQ(call->id, "");
  }
}

// With the envelope's own braces the first call is kMaxDepth + 1 levels deep and must still
// decode, so the envelope is not charged to the arguments.
TEST(DecodeCall, ArgumentsMayUseEveryLevelOfTheReader) {
  auto deepest = decode_call(call_nested(json::kMaxDepth));
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(deepest->cmd, "search_notes");

  auto deeper = decode_call(call_nested(json::kMaxDepth + 1));
  ASSERT_FALSE(deeper);
  // Only the start is compared, because the column depends on kMaxDepth.
  EXPECT_TRUE(deeper.error().starts_with("the call could not be read: recursion limit exceeded at line 1 column "))
      << deeper.error();
}

TEST(DecodeCall, UnreadableEnvelopesGetAClearText) {
  struct Case {
    const char* message;
    const char* error;
  };
  // An id that is present but empty or null is refused, while a missing one is accepted and reads
  // as "". For args, null counts as missing. The reader's own message follows a fixed prefix, as
  // the empty message shows.
  const Case cases[] = {
      {R"({"args":{}})", "the call names no command"},
      {R"({"cmd":"","args":{}})", "the call names no command"},
      {R"({"cmd":7,"args":{}})", "the call names no command"},
      {R"({"cmd":null})", "the call names no command"},
      {R"({"cmd":"load_note","args":"id"})", "the call's arguments are not an object"},
      {R"({"cmd":"load_note","args":[1]})", "the call's arguments are not an object"},
      // The id comes back to the page in its answer: plain characters only, and not too many.
      {R"({"cmd":"get_hotkey","id":""})", "the call's id is not valid"},
      {R"({"cmd":"get_hotkey","id":7})", "the call's id is not valid"},
      {R"({"cmd":"get_hotkey","id":null})", "the call's id is not valid"},
      {R"({"cmd":"get_hotkey","id":"a b"})", "the call's id is not valid"},
      {R"({"cmd":"get_hotkey","id":"a'); alert(1); ('"})", "the call's id is not valid"},
      {R"({"cmd":"get_hotkey","id":"\u00e9t\u00e9"})", "the call's id is not valid"},
      {R"("load_note")", "the call could not be read: it is not an object"},
      {"", "the call could not be read: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto call = decode_call(c.message);
    ASSERT_FALSE(call) << c.message;
    EXPECT_EQ(call.error(), c.error) << c.message;
  }
}

TEST(DecodeCall, IdsUpToTheLimitAreKept) {
  const std::string longest(kMaxCallIdLength, 'z');
  auto call = decode_call(R"({"cmd":"get_hotkey","id":")" + longest + R"("})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->id, longest);
  // The added z makes the id one character longer than kMaxCallIdLength, so the limit itself is
  // the last length accepted.
  EXPECT_FALSE(decode_call(R"({"cmd":"get_hotkey","id":")" + longest + R"(z"})"));
}

// What the page reads back from an answer: the result text itself, or the error text after
// JSON.parse of the literal.
TEST(AnswerText, ResultsTravelAsTheyAreAndErrorsAsJsonLiterals) {
  struct Case {
    Reply reply;
    bool ok;
    std::string text;
  };
  const std::string big(3u << 20, 'x');
  const Case cases[] = {
      {Reply("\"ok \u00e9 \U0001F469\u200D\U0001F4BB\""), true, "\"ok \u00e9 \U0001F469\u200D\U0001F4BB\""},
      {Reply("[" + big + "]"), true, "[" + big + "]"},
      // Invalid UTF-8 and NUL never reach a GVariant string.
      {Reply(std::string("\"a\xff\xfe b\"")), true, "\"a\uFFFD\uFFFD b\""},
      {Reply(std::string("\"a\0b\"", 5)), true, "\"a\uFFFDb\""},
      {fail("500 Internal Server Error"), false, "\"500 Internal Server Error\""},
      {fail(std::string("nul \0 \"quoted\" \\ \n end", 22)), false, "\"nul \\u0000 \\\"quoted\\\" \\\\ \\n end\""},
      {fail("bad \xc3 byte"), false, "\"bad \uFFFD byte\""},
      {fail(""), false, "\"\""},
  };
  for (const auto& c : cases) {
    const AnswerText answer = answer_text(c.reply);
    EXPECT_EQ(answer.ok, c.ok) << c.text.substr(0, 60);
    EXPECT_EQ(answer.text, c.text);
  }
}

}  // namespace
}  // namespace bn
