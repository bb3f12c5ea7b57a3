import QtQuick
import QtQuick.Window
import OrvaleTamrik.Theme
import OrvaleTamrik.Photos
import OrvaleTamrik.Diagnostics

// The photos around one issue as a small fanned stack: the active photo in front, the next two
// behind it, a badge on the photo to check, arrows to step through them and a counter.
Item {
    id: preview
    property alias items: motionModel.items
    property alias accessPath: motionModel.accessPath
    property string accessibilityLabelLocation
    property alias accessibilityLocation: preview.accessibilityLabelLocation
    readonly property alias model: motionModel
    clip: true

    DiagnosticMotionPreviewModel {
        id: motionModel
        pixelScale: preview.Window.window && preview.Window.window.screen
                    ? preview.Window.window.screen.devicePixelRatio : 2
    }

    Rectangle { anchors.fill: parent; color: Qt.rgba(0, 0, 0, 0.92) }
    HoverHandler { id: hover }

    TamrikSpinner {
        anchors.centerIn: parent
        visible: motionModel.frameCount === 0
        opacity: 0.72
    }

    Item {
        id: stage
        objectName: "motionStage"
        anchors.fill: parent
        visible: motionModel.frameCount > 0
        Accessible.role: Accessible.Grouping
        Accessible.name: "Photos around " + preview.accessibilityLabelLocation
        Accessible.description: motionModel.accessibilityValue
        readonly property real cardWidth: Math.max(1, width - 56)
        readonly property real cardHeight: Math.max(1, height - 32)

        // Up to three card slots that persist by their place in the stack: a step changes the
        // photos they show, never the slots, so nothing is built again or flickers.
        Repeater {
            model: Math.min(motionModel.frameCount, 3)
            delegate: Item {
                id: card
                required property int index
                readonly property var modelData: motionModel.stack[index] || ({})
                readonly property int depth: modelData.depth === undefined ? 0 : modelData.depth
                objectName: "motionCard"
                width: stage.cardWidth
                height: stage.cardHeight
                x: (stage.width - width) / 2 + (depth === 1 ? 18 : depth === 2 ? -18 : 0)
                y: (stage.height - height) / 2 + (depth === 1 ? -8 : depth === 2 ? -11 : 0)
                z: index
                scale: 1 - 0.035 * depth
                rotation: depth === 1 ? 2 : depth === 2 ? -2 : 0
                opacity: depth === 0 ? 1 : 0.88
                Behavior on x { enabled: !TamrikTheme.reduceMotion; NumberAnimation { duration: 240; easing.type: Easing.InOutQuad } }
                Rectangle {
                    anchors.fill: parent
                    anchors.topMargin: 3
                    anchors.bottomMargin: -3
                    radius: 10
                    color: Qt.rgba(0, 0, 0, depth === 0 ? 0.3 : 0.22)
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: "black"
                    clip: true
                    PhotoThumbnail {
                        objectName: "motionPhoto"
                        anchors.fill: parent
                        source: card.modelData.path || ""
                        accessPath: preview.accessPath
                        requestSize: Qt.size(720, 420)
                        pixelScale: motionModel.pixelScale
                        fill: false
                        logCategory: "diagnostics"
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, depth === 0 ? 0.24 : 0.18)
                }
            }
        }

        Rectangle {
            objectName: "focusBadge"
            visible: motionModel.activeIsFocus
            z: 10
            x: 30
            y: 22
            height: 26
            width: badgeText.implicitWidth + 16
            radius: 13
            color: Qt.rgba(0, 0, 0, 0.66)
            Accessible.ignored: true
            Text {
                id: badgeText
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: "Photo to check"
                font.pixelSize: TamrikTheme.captionSize
                font.bold: true
                color: "white"
            }
        }

        Item {
            z: 10
            visible: motionModel.frameCount >= 2
            anchors.fill: parent
            anchors.leftMargin: 30
            anchors.rightMargin: 30
            component Arrow: Rectangle {
                id: arrow
                property string symbol
                property string label
                signal pressed()
                width: 32
                height: 32
                radius: 16
                color: Qt.rgba(0, 0, 0, hover.hovered ? 0.68 : 0.52)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, hover.hovered ? 0.24 : 0.14)
                scale: area.pressed ? 0.94 : 1
                Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                Accessible.role: Accessible.Button
                Accessible.name: label
                TamrikSymbol { anchors.centerIn: parent; name: arrow.symbol; color: "white"; size: TamrikTheme.calloutSize + 4 }
                MouseArea { id: area; anchors.fill: parent; onClicked: arrow.pressed() }
            }
            Arrow {
                objectName: "previousPhoto"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                symbol: "chevron.left"
                label: "Previous photo"
                onPressed: motionModel.step(-1)
            }
            Arrow {
                objectName: "nextPhoto"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                symbol: "chevron.right"
                label: "Next photo"
                onPressed: motionModel.step(1)
            }
            Rectangle {
                objectName: "photoCounter"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 20
                height: 24
                width: counterText.implicitWidth + 18
                radius: 12
                color: Qt.rgba(0, 0, 0, 0.6)
                Accessible.ignored: true
                Text {
                    id: counterText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: motionModel.counterText
                    font.pixelSize: TamrikTheme.captionSize
                    font.bold: true
                    color: "white"
                }
            }
        }
    }
}
