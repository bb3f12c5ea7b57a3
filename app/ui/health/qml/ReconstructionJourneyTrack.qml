import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Health

// Prepare, Connect, Build, Check: a rail filled up to the calm stage's step, one dot per step. A
// failed run draws its reached steps in red, the last with a cross; before a run nothing is filled.
Item {
    id: track
    required property ReconstructionResultPreviewModel model
    property var labels: ["Prepare", "Connect", "Build", "Check"]
    readonly property var geometry: model.journeyTrack(width, model.calmStage)
    implicitHeight: 36
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Reconstruction progress"
    Accessible.description: model.calmTitle

    Rectangle {
        x: track.geometry.railX; y: track.geometry.railY
        width: track.geometry.railLength; height: 2; radius: 1
        color: TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
    }
    Rectangle {
        objectName: "journeyFill"
        x: track.geometry.railX; y: track.geometry.railY
        width: track.geometry.fillLength; height: 2; radius: 1
        color: track.geometry.failed ? TamrikTheme.systemRed : TamrikTheme.accent
    }
    Row {
        Repeater {
            model: track.labels
            delegate: Column {
                required property int index
                required property string modelData
                readonly property var dot: track.geometry.dots[index] || ({})
                width: track.geometry.stepWidth
                spacing: 6
                Rectangle {
                    objectName: "journeyDot"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 10; height: 10; radius: 5
                    readonly property bool failed: dot.failed === true
                    color: dot.filled ? (track.geometry.failed ? TamrikTheme.systemRed : TamrikTheme.accent)
                                      : (TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.055) : Qt.rgba(0, 0, 0, 0.035))
                    // An unfilled dot gets a faint ring, so the steps read on either page colour.
                    border.width: dot.filled ? 0 : 1
                    border.color: TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.14)
                    TamrikSymbol {
                        objectName: "journeyMark"
                        anchors.centerIn: parent
                        visible: dot.checked === true || parent.failed
                        name: parent.failed ? "xmark" : "checkmark"
                        size: 7
                        font.bold: true
                        color: "white"
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: modelData
                    font.pixelSize: TamrikTheme.captionSize
                    color: dot.current ? TamrikTheme.primaryText : TamrikTheme.secondaryText
                }
            }
        }
    }
}
