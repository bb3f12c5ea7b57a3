import QtQuick
import QtQuick.Templates as T
import OrvaleTamrik.Theme

// The main action of a screen: a solid, high-contrast button 42 points high.
T.Button {
    id: control
    // An optional symbol drawn before the title.
    property string symbol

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
            color: TamrikTheme.primaryLabel
            height: parent.height
        }
        Text {
            text: control.text
            font: control.font
            color: TamrikTheme.primaryLabel
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
    background: Rectangle {
        radius: TamrikTheme.cornerRadius
        color: control.down ? TamrikTheme.primaryFillPressed : TamrikTheme.primaryFill
        antialiasing: true
    }
    TamrikHoverEffect {
        isEnabled: control.enabled
        isProminent: true
        cornerRadius: TamrikTheme.cornerRadius
    }
}
