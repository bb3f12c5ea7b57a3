import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme

// One format of the export sheet: its symbol, title and summary, and its file type's tag. A
// format that cannot be exported here is shown dimmed, its reason in place of its summary.
AbstractButton {
    id: row
    property string format
    property string title
    property string summary
    property string tag
    property string symbol
    property bool isSelected: false
    property string unavailableReason
    readonly property bool dark: TamrikTheme.dark
    readonly property color secondary: dark ? Qt.rgba(1, 1, 1, 0.58) : Qt.rgba(0, 0, 0, 0.55)
    readonly property color fieldBackground: dark ? Qt.rgba(1, 1, 1, 0.055) : Qt.rgba(0, 0, 0, 0.035)

    implicitHeight: 58
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.role: Accessible.Button
    Accessible.name: title + ", " + (unavailableReason || summary)
    opacity: unavailableReason.length > 0 ? 0.55 : 1
    Accessible.checkable: true
    Accessible.checked: isSelected

    background: Rectangle {
        radius: 8
        color: row.isSelected ? (row.dark ? Qt.rgba(0.11, 0.11, 0.115, 1) : Qt.rgba(0.985, 0.98, 0.965, 1)) : row.fieldBackground
        border.width: 1
        border.color: row.dark ? Qt.rgba(1, 1, 1, row.isSelected ? 0.42 : 0.12) : Qt.rgba(0, 0, 0, row.isSelected ? 0.42 : 0.12)
        antialiasing: true
    }
    contentItem: Item {
        TamrikSymbol {
            id: icon
            x: 12
            width: 22
            height: 22
            anchors.verticalCenter: parent.verticalCenter
            name: row.isSelected ? "checkmark.circle.fill" : row.symbol
            size: 16
            font.weight: Font.DemiBold
            color: row.isSelected ? (row.dark ? "white" : "black") : row.secondary
        }
        Column {
            anchors.left: icon.right
            anchors.leftMargin: 12
            anchors.right: tagBox.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: row.title
                color: TamrikTheme.primaryText
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.calloutSize
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                objectName: "formatSummary"
                text: row.unavailableReason || row.summary
                color: row.secondary
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.captionSize
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }
        Rectangle {
            id: tagBox
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: tagText.implicitWidth + 16
            height: 24
            radius: 6
            color: row.fieldBackground
            Text {
                id: tagText
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: row.tag
                color: row.secondary
                font.family: "monospace"
                font.pixelSize: TamrikTheme.captionSize
                font.weight: Font.DemiBold
                Accessible.ignored: true
            }
        }
    }
    TamrikHoverEffect {
        isEnabled: row.enabled
        cornerRadius: 8
    }
}
