#pragma once
// A UUID in a stored record: its hyphenated upper-case text; any other text is refused with the
// field named.

#include <string>
#include <string_view>

#include "app/common/json_record_codec.h"
#include "app/projects/uuid.h"

namespace ot {

template <>
struct JsonValueCoding<Uuid> {
  static Json encode(const Uuid& id) { return id.toString(); }
  static Uuid decode(const Json& value, std::string_view where) {
    const auto text = decodeValue<std::string>(value, where);
    const auto id = Uuid::parse(text);
    if (!id) throw JsonError(std::string(where) + ": \"" + text + "\" is not a UUID");
    return *id;
  }
};

}  // namespace ot
