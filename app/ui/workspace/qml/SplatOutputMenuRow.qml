import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// One destination of the splat output menu: an icon tile, its title and detail, and a chevron;
// hovering turns all of them to the accent look at once. A click runs the row's action once.
Button {
    id: row
    property string detail
    property string symbol
    property string help
    readonly property bool isHovering: hovered || visualFocus

    implicitHeight: 54
    leftPadding: 9
    rightPadding: 9
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: help
    Accessible.name: text
    Accessible.description: detail
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: RowLayout {
        spacing: 10
        Rectangle {
            implicitWidth: 28
            implicitHeight: 28
            radius: 7
            color: row.isHovering ? WorkspaceLook.faded(WorkspaceLook.accent, WorkspaceLook.dark ? 0.16 : 0.10)
                                  : WorkspaceLook.quietFill
            TamrikSymbol {
                objectName: "menuRowSymbol"
                anchors.centerIn: parent
                name: row.symbol
                size: 16
                color: row.isHovering ? WorkspaceLook.accent : WorkspaceLook.secondary
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                textFormat: Text.PlainText
                text: row.text
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.calloutSize
                font.weight: Font.DemiBold
                color: TamrikTheme.primaryText
                maximumLineCount: 1
            }
            Text {
                textFormat: Text.PlainText
                text: row.detail
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.captionSize
                color: WorkspaceLook.secondary
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
        }
        TamrikSymbol {
            objectName: "menuRowChevron"
            name: "chevron.right"
            size: 13
            Layout.leftMargin: 8
            color: row.isHovering ? WorkspaceLook.accent : WorkspaceLook.secondary
            opacity: row.isHovering ? 1 : 0.45
        }
    }
    background: Rectangle {
        objectName: "menuRowBackground"
        radius: 8
        antialiasing: true
        color: row.isHovering ? (WorkspaceLook.dark ? WorkspaceLook.faded(WorkspaceLook.quietFill, 0.95)
                                                    : WorkspaceLook.quietFill)
                              : "transparent"
        border.width: 1
        border.color: row.isHovering ? WorkspaceLook.faded(WorkspaceLook.accent, 0.38) : "transparent"
    }
    TamrikHoverEffect {
        isEnabled: true
        isProminent: false
        cornerRadius: 8
    }
}
