#pragma once
// Natural ("Finder") order of file and folder names: digits compare by numeric value
// ("frame_2" < "frame_10"), case and width are folded, accents still count.

#include <string_view>

namespace ot {

// Negative, zero or positive like strcmp. Strings are UTF-8.
int naturalCompare(std::string_view a, std::string_view b);

inline bool naturalLess(std::string_view a, std::string_view b) { return naturalCompare(a, b) < 0; }

}  // namespace ot
