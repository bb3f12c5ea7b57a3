import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// One step of the workflow track: a plain button showing the step's symbol tile, title and
// status mark (the symbol alone in iconOnly) on a rounded card whose fill, outline and opacity
// follow the step's state and selection; the opacity fades the card, its tile and mark, never the
// title, whose colour the look chooses to read. Clicking reports the step; the workspace decides.
Button {
    id: milestone
    property int step: 0
    // -1: no state given, shown as waiting.
    property int stepState: -1
    property int density: 0
    property bool isSelected: false
    property bool isInteractionEnabled: true
    readonly property var look: WorkspaceLook.milestoneLook(step, stepState, isSelected, isInteractionEnabled,
                                                            WorkspaceLook.dark)
    readonly property bool iconOnly: density === 2

    objectName: "milestone" + step
    enabled: isInteractionEnabled
    hoverEnabled: true
    padding: 0
    leftPadding: iconOnly ? 9 : 12
    rightPadding: iconOnly ? 9 : 12
    implicitHeight: 42
    implicitWidth: Math.max(WorkspaceLook.densityMetrics(density).milestoneMinimumWidth,
                            leftPadding + rightPadding + implicitContentWidth)
    focusPolicy: Qt.StrongFocus

    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: look.tooltip
    Accessible.role: Accessible.Button
    Accessible.name: look.accessibleName
    Accessible.description: look.accessibleValue
    Accessible.selected: isSelected
    Accessible.selectable: true

    contentItem: RowLayout {
        id: content
        spacing: milestone.iconOnly ? 0 : 8
        Rectangle {
            objectName: "milestoneSymbolTile"
            opacity: milestone.look.opacity
            implicitWidth: 24
            implicitHeight: 24
            radius: 6
            antialiasing: true
            color: milestone.look.symbolFill
            Layout.alignment: milestone.iconOnly ? Qt.AlignCenter : Qt.AlignLeft | Qt.AlignVCenter
            Layout.fillWidth: milestone.iconOnly
            Layout.maximumWidth: 24
            TamrikSymbol {
                anchors.centerIn: parent
                name: WorkspaceLook.stepSymbol(milestone.step)
                size: milestone.iconOnly ? 15 : 16
                color: milestone.look.symbolColor
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "milestoneTitle"
            visible: !milestone.iconOnly
            text: WorkspaceLook.stepTitle(milestone.step)
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.calloutSize
            font.weight: Font.DemiBold
            color: milestone.look.titleColor
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        }
        WorkflowStatusMark {
            visible: !milestone.iconOnly
            opacity: milestone.look.opacity
            kind: milestone.look.mark
        }
    }
    background: Rectangle {
        objectName: "milestoneCard"
        opacity: milestone.look.opacity
        radius: 8
        antialiasing: true
        color: milestone.look.fill
        border.width: milestone.visualFocus ? 2 : 1
        border.color: milestone.visualFocus ? WorkspaceLook.accent : milestone.look.outline
    }
    TamrikHoverEffect {
        isEnabled: milestone.isInteractionEnabled
        isProminent: false
        cornerRadius: 8
    }
}
