// The strict JSON reader. It reads typed records straight from the bytes, the
// way a derived struct reader does, and reports failures with the reader's own
// texts and position ("missing field `x` at line 3 column 1"):
//  - a byte-order mark is refused ("expected value");
//  - a record may be written as an object or, where allowed, as an array of
//    its fields in order ("invalid length 1, expected struct X with 2 elements");
//  - duplicate keys are refused ("duplicate field `x`"); unknown keys are
//    refused or skipped as the record says;
//  - nesting deeper than 128 levels fails ("recursion limit exceeded").
// Positions follow one rule throughout: line from 1, column in bytes within
// the line, where the reader stood when it found the fault; a fault found by
// looking at the next byte without taking it lies just past that byte.
//
// Typical use:
//   auto record = json::read_document(bytes, [&](json::Reader& r) {
//     return json::read_record(r, kShape, [&](std::size_t field, json::Reader& r) ...);
//   });
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvara::json {

template <class T>
using Result = std::expected<T, JsonError>;

class Reader {
 public:
  explicit Reader(std::string_view text);

  // One value at the cursor (leading whitespace skipped). `expecting` is the
  // expectation named in "invalid type: ..., expected <expecting>".
  Result<std::string> string(std::string_view expecting = "a string");
  Result<std::optional<std::string>> optional_string(std::string_view expecting = "a string");
  Result<bool> boolean();
  Result<std::uint64_t> u64();
  Result<std::uint32_t> u32();
  Result<std::int64_t> i64();
  Result<std::int32_t> i32();
  Result<double> f64();
  Result<std::vector<std::string>> string_list();

  // A string naming one of `variants` (a field-less enumeration): returns the
  // variant's index. Also accepts the object form {"variant": null}.
  // Failure: "unknown variant `x`, expected `a` or `b`".
  Result<std::size_t> unit_variant(std::span<const std::string_view> variants);

  // True (and the null consumed) when the next value is null; use before an
  // optional nested record or an optional number.
  Result<bool> null();

  // Reads and discards one value of any kind (an ignored field). Checks the
  // syntax only; nesting is not limited here.
  Result<void> skip();

  // Reads one value of any kind and returns its exact source text.
  Result<std::string_view> raw_value();

  // Whitespace only may follow: otherwise "trailing characters".
  Result<void> end();

  // An error at the reader's current position.
  JsonError error(std::string message) const;
  // An error at the position just past the next byte (where a peeked fault lies).
  JsonError peek_error(std::string message) const;

  // How many arrays and objects enclose the cursor.
  std::size_t depth() const { return depth_; }

 private:
  friend class Scanner;
  std::string_view text_;
  std::size_t index_ = 0;
  std::size_t depth_ = 0;
};

struct Field {
  std::string_view name;
  // An optional field may be missing in the object form; in the array form it
  // still takes its place (like an absent optional value).
  bool required = true;
  // A defaulted field may also be left off the end of the array form.
  bool defaulted = false;
};

struct RecordShape {
  std::string_view name;  // "ServiceConfig": expectations read "struct ServiceConfig"
  std::span<const Field> fields;
  bool deny_unknown_fields = false;
  bool allow_array_form = true;
};

// Reads field `index` of the record at the reader's cursor into the caller's
// record. Called once per field present, in the order the text gives them.
// An error returned without a position is placed where the record ends.
using FieldReader = std::function<Result<void>(std::size_t index, Reader& reader)>;

// Reads one record (object or array form) at the cursor: keys checked,
// duplicates refused, missing required fields reported after the closing
// brace in field order. Does not call end().
Result<void> read_record(Reader& reader, const RecordShape& shape, const FieldReader& read_field);

// Reads a list: "[" element, ... "]". `expecting` names the list in
// "invalid type" ("a sequence" for a plain list).
Result<void> read_list(Reader& reader, std::string_view expecting,
                       const std::function<Result<void>(Reader&)>& read_element);

// Reads an object with free keys (a string map): each key, unescaped, and its
// value, in text order. A repeated key is passed again (the later one wins).
Result<void> read_map(Reader& reader,
                      const std::function<Result<void>(std::string key, Reader&)>& read_entry);

// Reads a whole document: `read_value` at the start, then end().
Result<void> read_document(std::string_view text,
                           const std::function<Result<void>(Reader&)>& read_value);

// The texts of mismatches, for readers that check values themselves.
// Each returns the bare message; give it a position with Reader::error().
std::string invalid_value_message(std::string_view unexpected, std::string_view expecting);
std::string string_unexpected(std::string_view text);  // `string "x"` with escapes
std::string float_unexpected(double value);            // `floating point `2.5``

}  // namespace kelvara::json
