import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import OrvaleTamrik.Theme

// Three segments, System, Light and Dark, on a translucent capsule 270 points wide.
Item {
    id: selector
    property string selection: "system"
    signal chosen(string mode)

    implicitWidth: 270
    implicitHeight: 36

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        antialiasing: true
        // The translucent "material": the panel colour let through at half strength.
        color: TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.045)
        border.width: 1
        border.color: TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
    }
    RowLayout {
        anchors.fill: parent
        anchors.margins: 3
        spacing: 3
        Repeater {
            model: [
                { mode: "system", title: "System", symbol: "circle.lefthalf.filled" },
                { mode: "light", title: "Light", symbol: "sun.max.fill" },
                { mode: "dark", title: "Dark", symbol: "moon.fill" }
            ]
            delegate: Item {
                id: segment
                required property var modelData
                readonly property bool selected: selector.selection === modelData.mode
                objectName: "appearance_" + modelData.mode
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: 30
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.title
                Accessible.checkable: true
                Accessible.checked: selected
                Accessible.selected: selected
                Accessible.onPressAction: selector.chosen(modelData.mode)

                RectangularGlow {
                    visible: segment.selected
                    anchors.fill: capsule
                    anchors.topMargin: 2
                    anchors.bottomMargin: -2
                    glowRadius: 3.5
                    spread: 0
                    cornerRadius: capsule.radius + glowRadius
                    color: TamrikTheme.dark ? Qt.rgba(0, 0, 0, 0.24) : Qt.rgba(0, 0, 0, 0.1)
                }
                Rectangle {
                    id: capsule
                    anchors.fill: parent
                    radius: height / 2
                    antialiasing: true
                    visible: segment.selected
                    color: TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(1, 1, 1, 0.82)
                    border.width: 1
                    border.color: TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(1, 1, 1, 0.7)
                }
                Row {
                    anchors.centerIn: parent
                    spacing: 5
                    TamrikSymbol {
                        name: segment.modelData.symbol
                        size: TamrikTheme.captionSize + 2
                        color: label.color
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        id: label
                        textFormat: Text.PlainText
                        text: segment.modelData.title
                        font.pixelSize: TamrikTheme.captionSize
                        font.weight: Font.DemiBold
                        color: segment.selected ? TamrikTheme.primaryText : TamrikTheme.secondaryText
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                TapHandler { onTapped: selector.chosen(segment.modelData.mode) }
                TamrikHoverEffect { cornerRadius: 15 }
            }
        }
    }
}
