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
    // A small spinning indicator in the symbol's place, for an action that is running.
    property bool showsProgress: false
    property real labelSpacing: 6
    property color labelColor: TamrikTheme.primaryText

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: 42
    leftPadding: 16
    rightPadding: 16
    topPadding: 0
    bottomPadding: 0
    font: TamrikTheme.buttonLabelFont
    opacity: enabled ? 1 : 0.42
    // Clicks in the rounded-off corners miss the button.
    containmentMask: TamrikRoundedMask { target: control }

    // The label row (symbol, or the progress indicator while `showsProgress`, then the title)
    // stays centred when a layout makes the button wider than its label.
    contentItem: Item {
        implicitWidth: label.implicitWidth
        Row {
            id: label
            anchors.centerIn: parent
            height: parent.height
            spacing: control.labelSpacing
            TamrikSymbol {
                visible: !control.showsProgress && control.symbol.length > 0
                name: control.symbol
                size: control.font.pixelSize + 3
                color: control.labelColor
                height: parent.height
            }
            TamrikSpinner {
                objectName: "buttonProgress"
                visible: control.showsProgress
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                color: control.labelColor
            }
            Text {
                textFormat: Text.PlainText
                visible: text.length > 0
                text: control.text
                font: control.font
                color: control.labelColor
                height: parent.height
                verticalAlignment: Text.AlignVCenter
            }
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
