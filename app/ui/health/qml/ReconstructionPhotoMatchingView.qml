import QtQuick
import QtQuick.Window
import OrvaleTamrik.Theme
import OrvaleTamrik.Photos
import OrvaleTamrik.Health

// Two of the capture's photos side by side; every 2.4 s the strip slides by one photo, back and
// forth (still with reduce motion).
Item {
    id: view
    property alias items: matching.items
    readonly property alias model: matching
    readonly property var geometry: matching.geometry(width, height, matching.frames.length, matching.activePairIndex)
    Accessible.role: Accessible.Animation
    Accessible.name: "Connecting source photos"
    Accessible.description: "Moving through nearby source photo pairs"

    ReconstructionPhotoMatchingModel {
        id: matching
        reduceMotion: TamrikTheme.reduceMotion
        pixelScale: view.Window.window && view.Window.window.screen ? view.Window.window.screen.devicePixelRatio : 2
    }
    TamrikSpinner { anchors.centerIn: parent; visible: matching.frames.length === 0 }
    Item {
        id: window
        objectName: "matchingWindow"
        visible: matching.frames.length > 0
        x: view.geometry.windowX
        y: view.geometry.windowY
        width: view.geometry.windowWidth
        height: view.geometry.tileHeight
        clip: true
        Row {
            id: row
            objectName: "matchingRow"
            x: -view.geometry.rowShift
            spacing: 14
            // A critically damped spring of period 0.72 s in Qt's 16 ms steps (spring = w^2 * dt,
            // damping = 2 w dt, w = 2 pi / 0.72): the row comes to rest on its pair in about 1.6 s,
            // before the next slide, without overshoot. A weaker spring crept on for longer than a
            // slide lasts, so a cut-off edge of the last photo always stood at the strip's side.
            Behavior on x { SpringAnimation { spring: 1.22; damping: 0.28; epsilon: 0.25 } }
            Repeater {
                model: matching.frames
                delegate: Item {
                    required property var modelData
                    width: view.geometry.tileWidth
                    height: view.geometry.tileHeight
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: "black"
                        clip: true
                        PhotoThumbnail {
                            objectName: "matchingPhoto"
                            anchors.fill: parent
                            source: modelData.path
                            requestSize: Qt.size(640, 360)
                            pixelScale: matching.pixelScale
                            fill: true
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: "transparent"
                        border.width: 1
                        border.color: TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
                    }
                }
            }
        }
    }
}
