import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// The workflow bar across the top of the workspace: the track of the four steps, a separator
// and one action (the primary action, or the export control on the Inspect stage). It builds
// its row in the three densities and shows the first that fits. It decides nothing: clicks go
// out through its signals.
TamrikPanel {
    id: bar
    // One state number per step (media, reconstruct, train, preview); missing or -1: waiting.
    property var states: []
    // title, systemImage, isEnabled, allowsDuringProcessing, help, and for a confirmation
    // confirmationTitle, confirmationActionTitle, confirmationMessage.
    property var primaryAction: ({})
    property bool isProcessing: false
    property int selectedStep: 0
    property bool showsExportControl: false
    property bool isExportMenuPresented: false
    property bool isConfirmingPrimaryAction: false
    signal selectStep(int step)
    signal runPrimaryAction()
    signal toggleExportMenu()

    readonly property bool hasConfirmation: (primaryAction.confirmationTitle || "").length > 0
    readonly property bool primaryEnabled: !!primaryAction.isEnabled
                                           && (!isProcessing || !!primaryAction.allowsDuringProcessing)
    // The rows are measured by their implicit widths; `rows.count` re-reads them once built.
    readonly property int density: rows.count < 3 ? 0
        : WorkspaceLook.chooseTrackDensity(availableWidth, rows.itemAt(0).implicitWidth, rows.itemAt(1).implicitWidth)
    // The action of the shown row, for focus after a dialog.
    readonly property Item actionItem: rows.itemAt(density) ? rows.itemAt(density).action : null

    objectName: "workflowBar"
    padding: 8
    implicitHeight: 42 + 16

    function stateOf(step) {
        const value = bar.states && bar.states.length > step ? bar.states[step] : -1
        return value === undefined || value === null ? -1 : value
    }
    function clickPrimary() {
        if (!bar.primaryEnabled) return
        if (bar.hasConfirmation) bar.isConfirmingPrimaryAction = true
        else bar.runPrimaryAction()
    }
    function focusAction() { if (bar.actionItem) bar.actionItem.forceActiveFocus(Qt.TabFocusReason) }

    Item {
        anchors.fill: parent
        Repeater {
            id: rows
            model: 3
            RowLayout {
                id: row
                required property int index
                readonly property var metrics: WorkspaceLook.densityMetrics(index)
                readonly property Item action: bar.showsExportControl ? exportControl : primaryButton
                objectName: "barRow" + index
                visible: index === bar.density
                width: parent.width
                height: parent.height
                spacing: 12
                RowLayout {
                    objectName: "workflowTrack"
                    spacing: row.metrics.trackSpacing
                    Layout.fillWidth: true
                    Repeater {
                        model: 4
                        WorkflowMilestoneItem {
                            required property int index
                            step: index
                            stepState: bar.stateOf(index)
                            density: row.index
                            isSelected: bar.selectedStep === index
                            isInteractionEnabled: !bar.isProcessing
                            Layout.fillWidth: true
                            Layout.minimumWidth: row.metrics.milestoneMinimumWidth
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            onClicked: bar.selectStep(index)
                        }
                    }
                }
                Rectangle {
                    objectName: "actionSeparator"
                    implicitWidth: 1
                    implicitHeight: 28
                    color: WorkspaceLook.hairline
                    Accessible.ignored: true
                }
                WorkflowProcessButton {
                    id: primaryButton
                    objectName: "primaryAction"
                    visible: !bar.showsExportControl
                    text: bar.primaryAction.title || ""
                    symbol: bar.primaryAction.systemImage || ""
                    iconOnly: row.index === 2
                    enabled: bar.primaryEnabled
                    Layout.preferredWidth: row.metrics.actionWidth
                    ToolTip.visible: hovered && (bar.primaryAction.help || "").length > 0
                    ToolTip.delay: 600
                    ToolTip.text: bar.primaryAction.help || ""
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: bar.clickPrimary()
                }
                WorkflowProcessButton {
                    id: exportControl
                    objectName: "exportControl"
                    visible: bar.showsExportControl
                    enabled: !bar.isProcessing
                    text: "Export"
                    iconOnly: row.index === 2
                    symbol: "square.and.arrow.up"
                    Layout.preferredWidth: row.metrics.actionWidth
                    Accessible.name: "Export options"
                    Accessible.description: bar.isExportMenuPresented ? "Expanded" : "Collapsed"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Export the current splat or upload it to Tamrik"
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: bar.toggleExportMenu()
                    contentItem: Item {
                        implicitHeight: 42
                        TamrikSymbol {
                            visible: exportControl.iconOnly
                            anchors.centerIn: parent
                            width: 24
                            name: "square.and.arrow.up"
                            size: 15
                            color: exportControl.labelColor
                        }
                        Row {
                            visible: !exportControl.iconOnly
                            anchors.fill: parent
                            TamrikSymbol {
                                width: parent.width / 3
                                height: parent.height
                                horizontalAlignment: Text.AlignLeft
                                name: "square.and.arrow.up"
                                size: 15
                                color: exportControl.labelColor
                            }
                            Text {
                                textFormat: Text.PlainText
                                width: parent.width / 3
                                height: parent.height
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                text: "Export"
                                font: exportControl.font
                                color: exportControl.labelColor
                            }
                            TamrikSymbol {
                                objectName: "exportChevron"
                                width: parent.width / 3
                                height: parent.height
                                horizontalAlignment: Text.AlignRight
                                name: "chevron.down"
                                size: 13
                                color: exportControl.labelColor
                                rotation: bar.isExportMenuPresented ? 180 : 0
                                Behavior on rotation { NumberAnimation { duration: 140; easing.type: Easing.OutCubic } }
                            }
                        }
                    }
                }
            }
        }
    }

    WorkspaceConfirmationDialog {
        id: confirmation
        objectName: "primaryConfirmation"
        shown: bar.isConfirmingPrimaryAction
        title: bar.hasConfirmation ? bar.primaryAction.confirmationTitle : "Confirm Action"
        message: bar.primaryAction.confirmationMessage || ""
        actionTitle: bar.primaryAction.confirmationActionTitle || ""
        showsAction: bar.hasConfirmation
        onConfirmed: bar.runPrimaryAction()
        onDismissed: {
            bar.isConfirmingPrimaryAction = false
            bar.focusAction()
        }
    }
}
