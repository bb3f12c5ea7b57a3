/*
 * Reads a required list of strings by key: a missing key throws, an empty array gives an empty
 * list, and order and duplicates are kept.
 */
#include "app/reconstruction/evaluation/enum_coding.h"

namespace ot {

std::vector<std::string> requireStringList(const Json& object, std::string_view key) {
  requireObject(object, "value");
  const auto it = object.find(key);
  if (it == object.end()) throw JsonError(fmt::format("missing key \"{}\"", key));
  const auto what = fmt::format("key \"{}\"", key);
  requireArray(*it, what);
  std::vector<std::string> list;
  list.reserve(it->size());
  for (const auto& element : *it) list.push_back(decodeValue<std::string>(element, what));
  return list;
}

}  // namespace ot
