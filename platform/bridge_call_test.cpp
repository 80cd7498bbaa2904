#include "platform/bridge_call.h"

#include <gtest/gtest.h>

#include <string>

namespace bn {
namespace {

// `levels` nested arrays around 0: "[[0]]" for 2.
std::string nested(int levels) { return std::string(levels, '[') + "0" + std::string(levels, ']'); }

// A call whose arguments are nested `levels` deep, the argument object counting as the first.
std::string call_nested(int levels) { return R"({"cmd":"search_notes","args":{"query":)" + nested(levels - 1) + "}}"; }

TEST(DecodeCall, ReadsNameArgumentsAndFrameKey) {
  auto call = decode_call(R"({"args":{"id":"n1"},"cmd":"load_note","frame":"k1"})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->cmd, "load_note");
  EXPECT_EQ(call->frame, "k1");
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
  }
}

TEST(DecodeCall, ArgumentsMayUseEveryLevelOfTheReader) {
  auto deepest = decode_call(call_nested(json::kMaxDepth));
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(deepest->cmd, "search_notes");

  auto deeper = decode_call(call_nested(json::kMaxDepth + 1));
  ASSERT_FALSE(deeper);
  EXPECT_TRUE(deeper.error().starts_with("the call could not be read: recursion limit exceeded at line 1 column "))
      << deeper.error();
}

TEST(DecodeCall, UnreadableEnvelopesGetAClearText) {
  struct Case {
    const char* message;
    const char* error;
  };
  const Case cases[] = {
      {R"({"args":{}})", "the call names no command"},
      {R"({"cmd":"","args":{}})", "the call names no command"},
      {R"({"cmd":7,"args":{}})", "the call names no command"},
      {R"({"cmd":null})", "the call names no command"},
      {R"({"cmd":"load_note","args":"id"})", "the call's arguments are not an object"},
      {R"({"cmd":"load_note","args":[1]})", "the call's arguments are not an object"},
      {R"("load_note")", "the call could not be read: it is not an object"},
      {"", "the call could not be read: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto call = decode_call(c.message);
    ASSERT_FALSE(call) << c.message;
    EXPECT_EQ(call.error(), c.error) << c.message;
  }
}

}  // namespace
}  // namespace bn
