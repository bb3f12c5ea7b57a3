import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Review

// The map of the capture path: the route coloured by verdict with up to 72 clickable markers, and
// a summary of the photos that need another look.
Rectangle {
    id: panel
    required property ReconstructionReviewModel review
    radius: 10
    color: TamrikTheme.reviewPanel
    border.width: 1
    border.color: TamrikTheme.reviewPanelBorder

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12

        Row {
            spacing: 6
            TamrikSymbol {
                name: "point.topleft.down.curvedto.point.bottomright.up"
                size: TamrikTheme.calloutSize + 3
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                textFormat: Text.PlainText
                text: "Capture path"
                font.pixelSize: TamrikTheme.calloutSize
                font.bold: true
                color: TamrikTheme.primaryText
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        Item {
            id: area
            objectName: "routeArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            RouteCanvasItem {
                objectName: "routeCanvas"
                anchors.fill: parent
                review: panel.review
            }
            Repeater {
                model: panel.review.routeMarkers(area.width, area.height, panel.review.revision)
                delegate: Item {
                    id: marker
                    required property var modelData
                    objectName: "routeMarker_" + modelData.id
                    readonly property real diameter: modelData.isSelected ? 14 : 9
                    x: modelData.x - 12
                    y: modelData.y - 12
                    width: 24
                    height: 24
                    z: modelData.isSelected ? 2 : 1
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.photoName
                    Accessible.onPressAction: panel.review.selectFrame(modelData.id)
                    Rectangle {
                        anchors.centerIn: parent
                        width: marker.diameter
                        height: marker.diameter
                        radius: width / 2
                        color: marker.modelData.isSelected ? TamrikTheme.accent : TamrikTheme.reviewStateColor(marker.modelData.state)
                        border.width: 2
                        border.color: TamrikTheme.dark ? Qt.rgba(0.075, 0.078, 0.084, 0.9) : Qt.rgba(1, 1, 1, 0.9)
                        antialiasing: true
                    }
                    HoverHandler { id: markerHover }
                    TapHandler { onTapped: panel.review.selectFrame(marker.modelData.id) }
                    TamrikHoverEffect { cornerRadius: 12 }
                    PlainToolTip {
                        visible: markerHover.hovered
                        delay: 500
                        text: marker.modelData.photoName
                    }
                }
            }
        }

        // The attention strip.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 34
            radius: 8
            color: TamrikTheme.reviewWell
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 10
                TamrikSymbol {
                    name: panel.review.flaggedCount > 0 ? "eye" : "checkmark"
                    size: TamrikTheme.captionSize + 2
                    color: TamrikTheme.reviewSecondary
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "attentionTitle"
                    Layout.fillWidth: panel.review.flaggedCount === 0
                    text: panel.review.flaggedCount > 0 ? "Needs another look" : "No obvious gaps"
                    font.pixelSize: TamrikTheme.captionSize
                    font.bold: true
                    color: TamrikTheme.reviewSecondary
                }
                Item { visible: panel.review.flaggedCount > 0; Layout.fillWidth: true; Layout.minimumWidth: 8 }
                Text {
                    textFormat: Text.PlainText
                    objectName: "attentionCount"
                    visible: panel.review.flaggedCount > 0
                    text: Number(panel.review.flaggedCount).toLocaleString(Qt.locale(), "f", 0)
                    font.pixelSize: TamrikTheme.captionSize
                    font.weight: Font.DemiBold
                    color: TamrikTheme.reviewSecondary
                }
                Rectangle {
                    objectName: "jumpToFlagged"
                    visible: panel.review.flaggedCount > 0
                    implicitWidth: 26
                    implicitHeight: 24
                    radius: 6
                    color: TamrikTheme.reviewWell
                    Accessible.role: Accessible.Button
                    Accessible.name: "Jump to the first flagged photo"
                    Accessible.onPressAction: panel.review.jumpToFirstFlagged()
                    TamrikSymbol { anchors.centerIn: parent; name: "arrow.right"; size: 11; font.bold: true }
                    HoverHandler { id: jumpHover }
                    TapHandler { onTapped: panel.review.jumpToFirstFlagged() }
                    TamrikHoverEffect { cornerRadius: 6 }
                    ToolTip.visible: jumpHover.hovered
                    ToolTip.delay: 500
                    ToolTip.text: "Jump to the first flagged photo"
                }
            }
        }
    }
}
