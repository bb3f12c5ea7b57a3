import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Health

// The top-down map: the point cloud, the camera path coloured by health, bad stretches as red
// bands and a marker per camera to click.
HealthMapItem {
    id: map
    objectName: "healthMap"
    Rectangle {
        x: 12
        y: 12
        height: 34
        width: Math.min(legend.implicitWidth + 20, map.width - 24)
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.56)
        clip: true
        Row {
            id: legend
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Row {
                spacing: 5
                TamrikSymbol { name: "point.topleft.down.curvedto.point.bottomright.up"; color: "white"; size: TamrikTheme.calloutSize + 2 }
                Text { textFormat: Text.PlainText; text: "Camera path"; font.pixelSize: TamrikTheme.calloutSize; font.bold: true; color: "white" }
            }
            Repeater {
                model: [{ c: TamrikTheme.systemGreen, t: "Good" }, { c: TamrikTheme.systemOrange, t: "Check" },
                        { c: TamrikTheme.systemRed, t: "Problem" }, { c: TamrikTheme.systemBlue, t: "Key photo" }]
                delegate: Row {
                    required property var modelData
                    spacing: 5
                    anchors.verticalCenter: parent.verticalCenter
                    Rectangle { width: 8; height: 8; radius: 4; color: modelData.c; anchors.verticalCenter: parent.verticalCenter }
                    Text { textFormat: Text.PlainText; text: modelData.t; font.pixelSize: TamrikTheme.captionSize; color: Qt.rgba(1, 1, 1, 0.74) }
                }
            }
        }
    }
    Rectangle {
        objectName: "mapStatus"
        visible: !map.hasScene
        anchors.centerIn: parent
        width: Math.min(statusColumn.implicitWidth + 28, map.width - 40)
        height: statusColumn.implicitHeight + 28
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.62)
        ColumnLayout {
            id: statusColumn
            anchors.centerIn: parent
            width: Math.min(implicitWidth, map.width - 68)
            spacing: 10
            TamrikSpinner { Layout.alignment: Qt.AlignHCenter }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: map.host && map.host.loadError.length > 0 ? map.host.loadError : "Loading sparse map"
                wrapMode: Text.WordWrap
                maximumLineCount: 3
                font.pixelSize: TamrikTheme.calloutSize
                color: Qt.rgba(1, 1, 1, 0.72)
            }
        }
    }
}
