import QtQuick
import QtQuick.Templates as T
import OrvaleTamrik.Theme

// The main action of a screen: a solid, high-contrast button 42 points high.
T.Button {
    id: control
    // An optional symbol drawn before the title.
    property string symbol
    // A small spinning indicator in the symbol's place, for an action that is running.
    property bool showsProgress: false
    property real labelSpacing: 6
    // An action that destroys or removes something: white on the theme's destructive red.
    property bool isDestructive: false
    readonly property color labelColor: isDestructive ? "white" : TamrikTheme.primaryLabel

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
        color: control.isDestructive ? (control.down ? Qt.darker(TamrikTheme.destructiveFill, 1.25) : TamrikTheme.destructiveFill)
                                     : (control.down ? TamrikTheme.primaryFillPressed : TamrikTheme.primaryFill)
        antialiasing: true
    }
    TamrikHoverEffect {
        isEnabled: control.enabled
        isProminent: true
        cornerRadius: TamrikTheme.cornerRadius
    }
}
