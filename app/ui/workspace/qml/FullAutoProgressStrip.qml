import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// The strip under the bar while full auto runs: "Full Auto", the current status line and the
// overall percentage, over a thin bar that fills with the overall progress.
Rectangle {
    id: strip
    property string detail
    property real progress: 0
    readonly property int percent: WorkspaceLook.stripPercent(progress)

    objectName: "fullAutoStrip"
    implicitHeight: column.implicitHeight + 18
    radius: 8
    antialiasing: true
    color: WorkspaceLook.quietFill
    border.width: 1
    border.color: WorkspaceLook.hairline
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Full Auto overall progress"
    Accessible.description: percent + " percent, " + detail

    ColumnLayout {
        id: column
        x: 12
        y: 9
        width: parent.width - 24
        spacing: 8
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            TamrikSymbol {
                name: "forward.end.fill"
                size: 12
                color: TamrikTheme.primaryText
            }
            Text {
                textFormat: Text.PlainText
                text: "Full Auto"
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.captionSize
                font.weight: Font.DemiBold
                color: TamrikTheme.primaryText
                Layout.leftMargin: -6
            }
            Text {
                objectName: "fullAutoDetail"
                text: strip.detail
                textFormat: Text.PlainText
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.captionSize
                color: WorkspaceLook.secondary
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
            Text {
                textFormat: Text.PlainText
                objectName: "fullAutoPercent"
                text: strip.percent + "%"
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.captionSize
                font.weight: Font.DemiBold
                color: WorkspaceLook.secondary
            }
        }
        Rectangle {
            objectName: "fullAutoTrack"
            Layout.fillWidth: true
            implicitHeight: 7
            radius: 3.5
            color: WorkspaceLook.hairline
            Rectangle {
                objectName: "fullAutoFill"
                height: parent.height
                width: Math.max(0, parent.width * WorkspaceLook.stripBarFraction(strip.progress))
                radius: 3.5
                color: WorkspaceLook.ink
            }
        }
    }
}
