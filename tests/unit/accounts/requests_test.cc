// The small pure pieces: the API base rule, trimming, base64 and ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/base64.h"
#include "accounts/drasl_requests.h"
#include "accounts/skin_profile.h"

namespace kelvara::accounts {
namespace {

// Only an exact, case-sensitive trailing "/authlib-injector" is cut. An extra slash before it
// stays, and a bare suffix leaves an empty base. A slash after it, or a different case, is
// refused.
TEST(DraslApiBase, CutsExactlyTheSuffix) {
  EXPECT_EQ(drasl_api_base("https://d.example/authlib-injector"), "https://d.example");
  EXPECT_EQ(drasl_api_base("https://d.example//authlib-injector"), "https://d.example/");
  EXPECT_EQ(drasl_api_base("/authlib-injector"), "");
  EXPECT_EQ(drasl_api_base("https://d.example/authlib-injector/").error(),
            "Адрес API Drasl не настроен");
  EXPECT_FALSE(drasl_api_base("https://d.example/Authlib-Injector"));
}

// No-break, ideographic and em spaces, U+2028 and U+0085 are trimmed as White_Space; a byte that
// is not valid UTF-8 stays, while the space after it goes.
TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\nSteve\u00A0\u3000"), "Steve");
  EXPECT_EQ(trim_white_space("\u2003 St eve \u2028"), "St eve");
  EXPECT_EQ(trim_white_space("\u200BSteve"), "\u200BSteve");  // zero width space is not White_Space
  EXPECT_EQ(trim_white_space(" \u0085 "), "");
  EXPECT_EQ(trim_white_space("\xff "), "\xff");
}

TEST(Base64, DecodesOnlyCanonicalStandardText) {
  EXPECT_EQ(decode_base64("SGVsbG8="), "Hello");
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_EQ(encode_base64("Hello"), "SGVsbG8=");
  // These two bytes encode to symbols 62 and 63, checking the standard '+' and '/' rather than the
  // URL-safe '-' and '_'.
  EXPECT_EQ(encode_base64("\xfb\xff"), "+/8=");
  // Refused: missing padding, a newline, URL-safe symbols, unused bits set in the last symbol,
  // text after padding, a leading space, extra padding and padding alone.
  for (const std::string text : {"SGVsbG8", "SGVs\nbG8=", "-_8=", "SGVsbG9=", "SGVsbG8=A===",
                                 " SGVsbG8=", "SGVsbG8==", "===="}) {
    EXPECT_FALSE(decode_base64(text)) << text;
  }
}

TEST(PlayerIds, MatchWithoutHyphensAndCase) {
  EXPECT_EQ(normalize_uuid("0123ABCD-EF01-2345-6789-ABCDEF012345"),
            "0123abcdef0123456789abcdef012345");
  EXPECT_EQ(normalize_uuid("\u0130X"), "i\u0307x");  // full lower-case mapping
  const std::vector<DraslApiPlayer> players = {
      {"aaaa-bbbb", "first", {}, {}}, {"AAAABBBB", "second", {}, {}}, {"cc", "third", {}, {}}};
  // The first two records normalize to the same id, and the earlier one is returned.
  EXPECT_EQ(find_player_by_uuid(players, normalize_uuid("AAAA-BBBB"))->name, "first");
  EXPECT_EQ(find_player_by_uuid(players, "dd"), nullptr);
}

// A trailing CRLF and unknown nested fields are accepted, and a null skinModel reads as absent.
// The array form needs four items; trailing text or a missing name is refused.
TEST(PlayerRecords, ReadObjectAndArrayForms) {
  auto player =
      parse_drasl_api_player(R"({"uuid":"u","name":"n","skinModel":null,"extra":{"a":[1]}})"
                             "\r\n");
  ASSERT_TRUE(player);
  EXPECT_FALSE(player->skinModel);
  EXPECT_FALSE(player->skinUrl);
  auto array = parse_drasl_api_player(R"(["u","n","slim",null])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->skinModel, "slim");
  EXPECT_FALSE(parse_drasl_api_player(R"(["u","n"])"));
  EXPECT_FALSE(parse_drasl_api_player(R"({"uuid":"u","name":"n"} x)"));
  EXPECT_FALSE(parse_drasl_api_player(R"({"uuid":"u"})"));

  // A duplicate key, or an incomplete player inside the user, is refused.
  auto user = parse_drasl_api_user(R"([[["u","n",null,null]]])");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->size(), 1u);
  EXPECT_FALSE(parse_drasl_api_user(R"({"players":[],"players":[]})"));
  EXPECT_FALSE(parse_drasl_api_user(R"({"players":[{"uuid":"u"}]})"));
}

}  // namespace
}  // namespace kelvara::accounts
