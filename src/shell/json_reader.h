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
// the line, where the reader stood when it found the fault.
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

#include "shell/error.h"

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

  // True (and the null consumed) when the next value is null; use before an
  // optional nested record.
  Result<bool> null();

  // Reads and discards one value of any kind (an ignored field).
  Result<void> skip();

  // Reads one value of any kind and returns its exact source text.
  Result<std::string_view> raw_value();

  // Whitespace only may follow: otherwise "trailing characters".
  Result<void> end();

  // An error at the reader's current position.
  JsonError error(std::string message) const;
  // An error at the position just past the next byte (where a peeked fault lies).
  JsonError peek_error(std::string message) const;

  // Low-level access for record reading; see read_record.
  std::size_t depth() const { return depth_; }

 private:
  friend class RecordAccess;
  std::string_view text_;
  std::size_t index_ = 0;
  std::size_t depth_ = 0;
};

struct Field {
  std::string_view name;
  bool required = true;  // an optional field may be missing in the object form
};

struct RecordShape {
  std::string_view name;  // "ServiceConfig": expectations read "struct ServiceConfig"
  std::span<const Field> fields;
  bool deny_unknown_fields = false;
  bool allow_array_form = true;
};

// Reads field `index` of the record at the reader's cursor into the caller's
// record. Called once per field present, in the order the text gives them.
using FieldReader = std::function<Result<void>(std::size_t index, Reader& reader)>;

// Reads one record (object or array form) at the cursor: keys checked,
// duplicates refused, missing required fields reported after the closing
// brace in field order. Does not call end().
Result<void> read_record(Reader& reader, const RecordShape& shape, const FieldReader& read_field);

// Reads a list of records: "[" record, ... "]".
Result<void> read_list(Reader& reader, std::string_view expecting,
                       const std::function<Result<void>(Reader&)>& read_element);

}  // namespace kelvara::json
