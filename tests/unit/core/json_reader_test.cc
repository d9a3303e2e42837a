/*
 * Tests the JSON reader. It covers syntax faults with their messages and line and column; typed
 * reads of strings, numbers, booleans, nulls, lists, unit variants, maps and raw text; the nesting
 * limit; and records read through read_record. Most cases run a callback over a whole document
 * with read_document, and the outcome is compared as text. Records are described by a RecordShape
 * of Field entries. read_record calls back with the field's index and a reader on its value, and
 * accepts both the object form and the positional array form.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::json {
namespace {

// Runs `read` over `text` as a whole document; "ok" or the error's text.
std::string outcome(std::string_view text, const std::function<Result<void>(Reader&)>& read) {
  // read_document also fails on anything but white space after the value, so each case checks the
  // whole text.
  auto result = read_document(text, read);
  return result ? "ok" : result.error().text();
}

// Adapts a typed Reader method into a callback that drops the value but passes the error through,
// so u32, f64 and the others fit one case table.
template <class T>
std::function<Result<void>(Reader&)> discard(Result<T> (Reader::*method)()) {
  return [method](Reader& r) -> Result<void> {
    auto value = (r.*method)();
    if (!value) return std::unexpected(value.error());
    return {};
  };
}

Result<void> read_string(Reader& r) {
  auto value = r.string();
  if (!value) return std::unexpected(value.error());
  return {};
}

// skip checks the value's form only and makes no typed conversion.
Result<void> skip_value(Reader& r) { return r.skip(); }

TEST(JsonReaderSyntax, MessagesAndPositions) {
  struct Case {
    std::string_view text;
    std::function<Result<void>(Reader&)> read;
    std::string expected;
  };
  const auto u32 = discard(&Reader::u32);
  const auto f64 = discard(&Reader::f64);
  const auto list = discard(&Reader::string_list);
  // Columns count bytes from 1 on each line and point where the reader stands when it fails: 0 for
  // an empty document, 1 after the first byte. A byte-order mark is not white space. Surrogate
  // escapes must come as a high escape followed by a low one, and every other arrangement fails. A
  // leading zero fails at the second digit, and a fraction or an exponent needs at least one
  // digit.
  const Case cases[] = {
      {"", read_string, "EOF while parsing a value at line 1 column 0"},
      {"  \n ", skip_value, "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF\"a\"", read_string, "expected value at line 1 column 1"},
      {"\"a\" x", read_string, "trailing characters at line 1 column 5"},
      {"\"abc", read_string, "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", read_string,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", read_string, "invalid escape at line 1 column 3"},
      {"\"\\u12\"", read_string, "EOF while parsing a string at line 1 column 6"},
      {"\"\\uZZZZ\"", read_string, "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", read_string, "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", read_string, "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", read_string,
       "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800", read_string, "EOF while parsing a string at line 1 column 7"},
      {"\"\xC3\x28\"", read_string, "invalid unicode code point at line 1 column 4"},
      {"nul", u32, "EOF while parsing a value at line 1 column 3"},
      {"nulx", u32, "expected ident at line 1 column 4"},
      {"01", u32, "invalid number at line 1 column 2"},
      {"1.", f64, "EOF while parsing a value at line 1 column 2"},
      {"1.x", f64, "invalid number at line 1 column 3"},
      {"1e", f64, "EOF while parsing a value at line 1 column 2"},
      {"1ex", f64, "invalid number at line 1 column 3"},
      {"-", f64, "EOF while parsing a value at line 1 column 1"},
      {"-a", f64, "invalid number at line 1 column 2"},
      {"1e400", f64, "number out of range at line 1 column 5"},
      {"[\"a\",]", list, "trailing comma at line 1 column 6"},
      {"[\"a\" \"b\"]", list, "expected `,` or `]` at line 1 column 6"},
      {"[\"a\"", list, "EOF while parsing a list at line 1 column 4"},
      {"[1,]", skip_value, "expected value at line 1 column 4"},
      {"{\"a\" 1}", skip_value, "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", skip_value, "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", skip_value, "key must be a string at line 1 column 2"},
      {"{\"a\":1", skip_value, "EOF while parsing an object at line 1 column 6"},
      {"[1,\n  {\"a\":tru}]", skip_value, "expected ident at line 2 column 11"},
      {"{\"a\":\"\\x\"}", skip_value, "invalid escape at line 1 column 8"},
      {"{\"a\":\"\x01\"}", skip_value,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 6"},
      {"1e999", skip_value, "ok"},  // skipped numbers are checked for form only
  };
  // The text is printed on failure to show which case broke.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text, c.read), c.expected) << c.text;
}

TEST(JsonReaderValues, StringsDecodeEscapesAndPairs) {
  Reader r("\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00\u00fc\"");
  auto value = r.string();
  ASSERT_TRUE(value) << value.error().text();
  // The pair D83D DE00 becomes one four-byte character.
  EXPECT_EQ(*value, "a\"\\/\b\f\n\r\t\u00e9\U0001F600\u00fc");
  // end() is true once the whole input has been consumed.
  EXPECT_TRUE(r.end());
}

TEST(JsonReaderValues, NumbersByKindAndRange) {
  struct Case {
    std::string_view text;
    std::function<Result<void>(Reader&)> read;
    std::string expected;
  };
  const auto u32 = discard(&Reader::u32);
  const auto u64 = discard(&Reader::u64);
  const auto i32 = discard(&Reader::i32);
  const auto i64 = discard(&Reader::i64);
  // Typed integer reads refuse negative or out-of-range integers as invalid values. They refuse
  // any number with a fraction or exponent as a floating point type, echoed in shortest form, so
  // -15e-8 prints as -1.5e-7. An integer past the u64 range is read as a double, and -0 counts as
  // floating point.
  const Case cases[] = {
      {"4294967295", u32, "ok"},
      {"-1", u32, "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"5.0", u32, "invalid type: floating point `5.0`, expected u32 at line 1 column 3"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"1e16", u32, "invalid type: floating point `1e16`, expected u32 at line 1 column 4"},
      {"0.00001", u32, "invalid type: floating point `0.00001`, expected u32 at line 1 column 7"},
      {"-15e-8", u32, "invalid type: floating point `-1.5e-7`, expected u32 at line 1 column 6"},
      {"\"5\"", u32, "invalid type: string \"5\", expected u32 at line 1 column 3"},
      {"null", u32, "invalid type: null, expected u32 at line 1 column 4"},
      {"18446744073709551615", u64, "ok"},
      {"18446744073709551616", u64,
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"-0", u64, "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"-2147483648", i32, "ok"},
      {"-2147483649", i32,
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"2147483648", i32, "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"-9223372036854775808", i64, "ok"},
      {"9223372036854775808", i64,
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"true", i64, "invalid type: boolean `true`, expected i64 at line 1 column 4"},
      {" [1]", i64, "invalid type: sequence, expected i64 at line 1 column 1"},
      {"{}", i64, "invalid type: map, expected i64 at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text, c.read), c.expected) << c.text;

  const std::pair<std::string_view, double> floats[] = {
      {"2.5", 2.5}, {"-3", -3.0}, {"1e2", 100.0}, {"0.1", 0.1}, {"1e-400", 0.0}};
  for (const auto& [text, value] : floats) {
    Reader r(text);
    auto read = r.f64();
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, value) << text;
  }
}

TEST(JsonReaderValues, KindsNamedInMismatches) {
  struct Case {
    std::string_view text;
    std::function<Result<void>(Reader&)> read;
    std::string expected;
  };
  const auto boolean = discard(&Reader::boolean);
  const Case cases[] = {
      {"5", read_string, "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"-2.5", read_string,
       "invalid type: floating point `-2.5`, expected a string at line 1 column 4"},
      {"false", read_string, "invalid type: boolean `false`, expected a string at line 1 column 5"},
      {"{\"a\":1}", read_string, "invalid type: map, expected a string at line 1 column 0"},
      {"\"a\\\"b\\n\\u00e9\\u200b\\u0000\\u001b\"", boolean,
       "invalid type: string \"a\\\"b\\n\u00e9\\u{200b}\\0\\u{1b}\", expected a boolean at line 1 "
       "column 32"},
      {"nope", boolean, "expected ident at line 1 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text, c.read), c.expected) << c.text;
}

TEST(JsonReaderValues, NullsListsVariantsMapsAndRawText) {
  Reader optional("null");
  // optional_string turns null into an empty optional, not an error.
  auto absent = optional.optional_string();
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  Reader list(" [ \"a\" , \"b\" ] ");
  auto items = list.string_list();
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(list.end());

  // unit_variant returns the index of the matching name. It accepts a bare string, or a one-key
  // object whose value is null.
  const std::array<std::string_view, 2> channels = {"stable", "beta"};
  const auto variant = [&](std::string_view text) -> std::string {
    Reader r(text);
    auto index = r.unit_variant(channels);
    return index ? std::to_string(*index) : index.error().text();
  };
  EXPECT_EQ(variant("\"beta\""), "1");
  EXPECT_EQ(variant("{\"stable\": null}"), "0");
  EXPECT_EQ(variant("\"nightly\""),
            "unknown variant `nightly`, expected `stable` or `beta` at line 1 column 9");
  // A number is neither form, so it fails before any name is looked up.
  EXPECT_EQ(variant("5"), "expected value at line 1 column 1");
  EXPECT_EQ(variant("{}"), "expected value at line 1 column 2");
  EXPECT_EQ(variant("{\"stable\": 1}"),
            "invalid type: integer `1`, expected unit at line 1 column 12");
  // The object form takes exactly one key, so a trailing comma fails.
  EXPECT_EQ(variant("{\"stable\": null,}"), "expected value at line 1 column 15");

  std::vector<std::pair<std::string, std::uint32_t>> entries;
  // read_map calls back once per key in document order and keeps duplicates, so three entries come
  // out and the last is a with 3. Records, by contrast, refuse duplicate keys.
  auto map = read_document("{\"a\":1,\"b\":2,\"a\":3}", [&](Reader& r) {
    return read_map(r, [&](std::string key, Reader& value) -> Result<void> {
      auto n = value.u32();
      if (!n) return std::unexpected(n.error());
      entries.emplace_back(std::move(key), *n);
      return {};
    });
  });
  ASSERT_TRUE(map);
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2], (std::pair<std::string, std::uint32_t>{"a", 3}));

  // raw_value returns the value's exact source text, with escapes and number spelling untouched
  // and the surrounding white space left out.
  Reader raw("  {\"a\":[1, 2.5e3, \"\\u00e9\"]} ");
  auto text = raw.raw_value();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"a\":[1, 2.5e3, \"\\u00e9\"]}");
  EXPECT_TRUE(raw.end());
}

// Typed reads allow 127 levels of nesting, and the 128th opening bracket fails at its own column,
// 128. skip has no limit, so 1000 levels pass.
TEST(JsonReaderNesting, LimitOf128ForTypedReadsNoneForSkipped) {
  // The callback calls read_list with itself, so each bracket adds one level.
  std::function<Result<void>(Reader&)> nested = [&](Reader& r) {
    return read_list(r, "a sequence", nested);
  };
  const auto brackets = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(outcome(brackets(127), nested), "ok");
  EXPECT_EQ(outcome(brackets(128), nested), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(outcome(brackets(1000), skip_value), "ok");
}

// A record with a nested optional record, as the program's files have them.
struct Inner {
  std::string name;
  std::optional<std::uint64_t> size;
};
struct Outer {
  std::uint32_t id = 0;
  std::optional<Inner> inner;
  std::vector<std::string> tags;
};

// A Field marked false may be absent in the object form, while name and id, given alone, are
// required. In the array form fields are positional. A trailing field whose third flag is true may
// be left out: tags can be omitted, but [1] and an Inner with one element fail.
constexpr Field kInnerFields[] = {{"name"}, {"size", false}};
constexpr RecordShape kInnerShape{"Inner", kInnerFields};
constexpr Field kOuterFields[] = {{"id"}, {"inner", false}, {"tags", false, true}};
// The true flag on Outer makes unknown keys fail. Inner has no such flag and skips unknown keys,
// as the x key in the first record test shows.
constexpr RecordShape kOuterShape{"Outer", kOuterFields, true};
constexpr Field kSingleFields[] = {{"v"}};
constexpr RecordShape kSingleShape{"Single", kSingleFields};

// read_record passes the field's index in kInnerFields order, so 0 is name and any other index is
// size.
Result<void> read_inner(Reader& r, Inner& inner) {
  return read_record(r, kInnerShape, [&](std::size_t field, Reader& fr) -> Result<void> {
    if (field == 0) {
      auto name = fr.string();
      if (!name) return std::unexpected(name.error());
      inner.name = *name;
      return {};
    }
    // null leaves size empty instead of failing the u64 read.
    auto is_null = fr.null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) return {};
    auto size = fr.u64();
    if (!size) return std::unexpected(size.error());
    inner.size = *size;
    return {};
  });
}

Result<void> read_outer(Reader& r, Outer& outer) {
  return read_record(r, kOuterShape, [&](std::size_t field, Reader& fr) -> Result<void> {
    switch (field) {
      case 0: {
        auto id = fr.u32();
        if (!id) return std::unexpected(id.error());
        outer.id = *id;
        return {};
      }
      case 1: {
        auto is_null = fr.null();
        if (!is_null) return std::unexpected(is_null.error());
        if (*is_null) return {};
        // The Inner is created in place and then filled by the nested record read.
        return read_inner(fr, outer.inner.emplace());
      }
      default: {
        auto tags = fr.string_list();
        if (!tags) return std::unexpected(tags.error());
        outer.tags = *tags;
        return {};
      }
    }
  });
}

// A fresh Outer is made on every call and copied out even on failure, so fields from an earlier
// call never carry over.
std::string outer_outcome(std::string_view text, Outer* out = nullptr) {
  Outer outer;
  auto result = read_document(text, [&](Reader& r) { return read_outer(r, outer); });
  if (out) *out = outer;
  return result ? "ok" : result.error().text();
}

TEST(JsonReaderRecords, ObjectAndArrayForms) {
  Outer outer;
  ASSERT_EQ(
      outer_outcome("{\"id\":1,\"inner\":{\"name\":\"a\",\"x\":[{}]},\"tags\":[\"t\"]}", &outer),
      "ok");
  EXPECT_EQ(outer.id, 1u);
  ASSERT_TRUE(outer.inner);
  EXPECT_EQ(outer.inner->name, "a");
  EXPECT_FALSE(outer.inner->size);
  EXPECT_EQ(outer.tags, std::vector<std::string>{"t"});

  // The array form lists fields by position; tags is left out and stays empty.
  ASSERT_EQ(outer_outcome("[7, [\"b\", 9]]", &outer), "ok");
  EXPECT_EQ(outer.id, 7u);
  ASSERT_TRUE(outer.inner);
  EXPECT_EQ(outer.inner->size, 9u);
  EXPECT_TRUE(outer.tags.empty());

  ASSERT_EQ(outer_outcome("{\"id\":2,\"inner\":null}", &outer), "ok");
  EXPECT_FALSE(outer.inner);
}

TEST(JsonReaderRecords, MismatchesReportedWhereTheReaderStands) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"{\"id\":1,\"inner\":{\"size\":3}}", "missing field `name` at line 1 column 26"},
      {"{\n}", "missing field `id` at line 2 column 1"},
      {"{\"id\":1,\"extra\":2}",
       "unknown field `extra`, expected one of `id`, `inner`, `tags` at line 1 column 15"},
      {"{\n  \"id\": 1,\n  \"bogus\" : 2\n}",
       "unknown field `bogus`, expected one of `id`, `inner`, `tags` at line 3 column 10"},
      {"{\"id\":1, \"id\" :2}", "duplicate field `id` at line 1 column 14"},
      {"[1]", "invalid length 1, expected struct Outer with 3 elements at line 1 column 3"},
      {"[1,[\"a\"]]", "invalid length 1, expected struct Inner with 2 elements at line 1 column 8"},
      {"[1,null,[],4]", "trailing characters at line 1 column 12"},
      {"[1,null,[],]", "trailing comma at line 1 column 12"},
      {"{\"id\":1,}", "trailing comma at line 1 column 9"},
      {"5", "invalid type: integer `5`, expected struct Outer at line 1 column 1"},
      {"{\"id\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
      {"{\"id\":1,\"inner\":\"x\"}",
       "invalid type: string \"x\", expected struct Inner at line 1 column 19"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outer_outcome(text), expected) << text;

  // A one-field shape words its length message in the singular.
  auto single = read_document("[]", [](Reader& r) {
    return read_record(r, kSingleShape, [](std::size_t, Reader&) { return Result<void>{}; });
  });
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().text(),
            "invalid length 0, expected struct Single with 1 element at line 1 column 2");
}

}  // namespace
}  // namespace kelvara::json
