#pragma once
// Symbol names (the names the views use for their icons) drawn as glyphs of the Material Design
// icon font. This is the one table: a view that needs a new symbol adds its name here.

#include <QString>
#include <string_view>
#include <vector>

namespace ot::theme {

struct SymbolGlyph {
  std::string_view symbol;    // the name the views use, for example "photo.on.rectangle"
  std::string_view material;  // the icon's name in the font, for the reader of this table
  char32_t codePoint;
};

// Every entry of the table, in table order.
const std::vector<SymbolGlyph>& symbolGlyphs();

// The glyph text of a symbol; empty for a name the table does not hold (logged once per name).
QString symbolGlyph(std::string_view symbol);

// The family of the icon font, loading the font file on first use; empty when the font file is
// missing (then every symbol draws nothing, which is logged once).
QString symbolFontFamily();

// Where the icon font is read from.
QString symbolFontPath();

}  // namespace ot::theme
