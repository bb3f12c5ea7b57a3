import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme
import OrvaleTamrik.Review

// Orbit or fly for the 3D view's secondary drag, and the reset of its camera.
Rectangle {
    id: controls
    required property ReconstructionReviewModel review
    implicitWidth: row.implicitWidth + 6
    implicitHeight: row.implicitHeight + 6
    radius: 8
    color: TamrikTheme.reviewWell

    Row {
        id: row
        x: 3
        y: 3
        spacing: 2
        Repeater {
            model: [ { mode: "orbit", title: "Orbit" }, { mode: "fly", title: "Fly" } ]
            delegate: Item {
                id: modeButton
                required property var modelData
                readonly property bool selected: controls.review.navigationMode === modelData.mode
                objectName: "navigation_" + modelData.mode
                width: 66
                height: 32
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title + " controls"
                Accessible.description: selected ? "Selected" : "Not selected"
                Accessible.selected: selected
                Accessible.onPressAction: controls.review.navigationMode = modelData.mode
                Rectangle {
                    anchors.fill: parent
                    radius: 7
                    color: modeButton.selected ? TamrikTheme.accent : "transparent"
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: modeButton.modelData.title
                    font.pixelSize: TamrikTheme.captionSize
                    font.weight: Font.DemiBold
                    color: modeButton.selected ? "white" : TamrikTheme.primaryText
                }
                HoverHandler { id: modeHover }
                TapHandler { onTapped: controls.review.navigationMode = modeButton.modelData.mode }
                TamrikHoverEffect { cornerRadius: 7 }
                ToolTip.visible: modeHover.hovered
                ToolTip.delay: 700
                ToolTip.text: "Use " + modelData.title.toLowerCase() + " controls"
            }
        }
        Rectangle {
            width: 1
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            color: TamrikTheme.hairline
        }
        Item {
            objectName: "resetView"
            width: 32
            height: 32
            Accessible.role: Accessible.Button
            Accessible.name: "Reset View"
            Accessible.onPressAction: controls.review.resetScene()
            TamrikSymbol {
                anchors.centerIn: parent
                name: "arrow.counterclockwise"
                size: 14
                font.weight: Font.DemiBold
            }
            HoverHandler { id: resetHover }
            TapHandler { onTapped: controls.review.resetScene() }
            TamrikHoverEffect { cornerRadius: 7 }
            ToolTip.visible: resetHover.hovered
            ToolTip.delay: 700
            ToolTip.text: "Reset View"
        }
    }
}
