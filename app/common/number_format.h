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
// General notation with `significantDigits` significant digits, as "%.6g" writes it ("0.166667",
// "0.5", "1e-05").
std::string formatGeneral(double value, int significantDigits = 6);
// The integer as the user's locale writes it for people, with digit grouping ("150,000" in
// English). Only for texts shown to the user, never for stored files.
std::string formatGroupedInteger(std::int64_t value);

// Decimal units in the style of a file browser: "Zero KB", "1 byte", "532 bytes", "12 KB",
// "1.5 MB", "2.35 GB".
std::string byteCountText(std::uint64_t bytes);

}  // namespace ot
