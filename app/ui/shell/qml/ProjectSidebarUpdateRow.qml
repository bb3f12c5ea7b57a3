import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme

// The notice that a newer version is available: an accent-tinted strip 54 points high.
Item {
    id: row
    property string version
    signal activated()

    readonly property bool isHovering: tracker.hovered
    readonly property color foreground: TamrikTheme.dark ? "white" : "black"
    function accentAt(opacity) {
        return Qt.rgba(TamrikTheme.accent.r, TamrikTheme.accent.g, TamrikTheme.accent.b, opacity)
    }

    implicitHeight: 54
    Accessible.role: Accessible.Button
    Accessible.name: "Update available, version " + version
    Accessible.description: "Opens the software update window"
    Accessible.onPressAction: row.activated()

    Rectangle {
        objectName: "updateRowFill"
        anchors.fill: parent
        radius: 8
        antialiasing: true
        color: row.accentAt(row.isHovering ? 0.26 : 0.18)
        border.width: 1
        border.color: row.accentAt(TamrikTheme.dark ? 0.72 : 0.42)
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 11
        TamrikSymbol {
            name: "arrow.down.circle.fill"
            size: 16
            color: row.foreground
            Layout.preferredWidth: 20
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                textFormat: Text.PlainText
                text: "Update available"
                font.pixelSize: TamrikTheme.calloutSize
                font.weight: Font.DemiBold
                color: row.foreground
            }
            Text {
                textFormat: Text.PlainText
                text: "Version " + row.version
                font.pixelSize: TamrikTheme.captionSize
                color: row.foreground
                opacity: 0.78
            }
        }
    }
    HoverHandler { id: tracker }
    TapHandler { onTapped: row.activated() }
    TamrikHoverEffect { isProminent: true; cornerRadius: 8 }
}
