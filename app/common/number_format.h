#pragma once
// Locale-free number texts. Qt sets the C locale from the user's settings, after which printf
// would write "0,75"; stored files and reports always use "0.75".

#include <cstdint>
#include <string>

namespace ot {

// Fixed notation with exactly `fractionDigits` digits after the point ("%.6f").
std::string formatFixed(double value, int fractionDigits);
// The shortest text that reads back as the same double.
std::string formatShortest(double value);
std::string formatInteger(std::int64_t value);

}  // namespace ot
