/*
 * Orders two UTF-8 names with a per-thread ICU collator for the root locale, so the result does
 * not depend on the user's language. A thread's first comparison builds the collator and throws if
 * that fails; later ones reuse it.
 */
#include "app/common/natural_compare.h"

#include <memory>
#include <stdexcept>

#include <unicode/coll.h>
#include <unicode/stringpiece.h>

namespace ot {
namespace {

// ICU collators are expensive to open and not thread-safe for configuration; one per thread.
icu::Collator& threadCollator() {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !c) throw std::runtime_error("cannot open the ICU root collator");
    // Secondary strength ignores the tertiary level, where case and width differ: "A" equals "a",
    // but "a" and "á" stay apart.
    c->setStrength(icu::Collator::SECONDARY);
    c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) throw std::runtime_error("cannot enable numeric collation");
    return c;
  }();
  return *collator;
}

}  // namespace

int naturalCompare(std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const auto result = threadCollator().compareUTF8(
      icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
      icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  // Falls back to plain byte order, so the caller still gets a usable sign.
  if (U_FAILURE(status)) return a.compare(b);
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

}  // namespace ot
