import QtQuick
import OrvaleTamrik.Theme

// A symbol by name, drawn as its glyph of the icon font. Screen readers skip it: the control that
// holds it carries the label.
Text {
    textFormat: Text.PlainText
    property string name
    property real size: TamrikTheme.bodySize
    text: name.length > 0 ? TamrikTheme.glyph(name) : ""
    font.family: TamrikTheme.symbolFontFamily
    font.pixelSize: size
    color: TamrikTheme.primaryText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
