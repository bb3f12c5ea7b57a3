import QtQuick
import QtQuick.Templates as T
import OrvaleTamrik.Theme

// Every other action: an outlined button 42 points high, with a faint fill at rest when
// `isFilled`.
T.Button {
    id: control
    property bool isFilled: false
    // An optional symbol drawn before the title.
    property string symbol
    property color labelColor: TamrikTheme.primaryText

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: 42
    leftPadding: 16
    rightPadding: 16
    topPadding: 0
    bottomPadding: 0
    font: TamrikTheme.buttonLabelFont
    opacity: enabled ? 1 : 0.42

    contentItem: Row {
        spacing: 6
        TamrikSymbol {
            visible: control.symbol.length > 0
            name: control.symbol
            size: control.font.pixelSize + 3
            color: control.labelColor
            height: parent.height
        }
        Text {
            text: control.text
            font: control.font
            color: control.labelColor
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
    background: Rectangle {
        radius: TamrikTheme.cornerRadius
        color: control.down ? TamrikTheme.controlFill : (control.isFilled ? TamrikTheme.controlFillResting : "transparent")
        border.width: 1
        border.color: TamrikTheme.hairline
        antialiasing: true
    }
    TamrikHoverEffect {
        isEnabled: control.enabled
        isProminent: false
        cornerRadius: TamrikTheme.cornerRadius
    }
}
