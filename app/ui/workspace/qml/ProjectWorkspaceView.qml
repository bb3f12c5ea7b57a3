import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Media
import OrvaleTamrik.Shell
import OrvaleTamrik.Workspace

// The project workspace beside the sidebar: the workflow bar, the full-auto strip and the
// selected stage (rebuilt for every project, so stage views start fresh), the switching view
// until the project is restored, the splat output menu over its backdrop, and the project's
// alert, advisory and confirmations. Its creation restores the project; its destruction tears
// the work down (the window keeps it alive, unseen, under the settings).
FocusScope {
    id: root
    property var model
    property bool reduceMotion: false
    readonly property bool restored: !!model && model.isRestoredForCurrentProject
    // The stage is rebuilt when the project, the routed content or the shown export changes.
    readonly property string stageKey: !model ? "" : model.projectId + "|" + model.stageContent + "|"
                                                     + (model.stageContent === "splatView" ? model.splatViewIdentity : "")
    objectName: "projectWorkspace"
    focus: true

    Component.onCompleted: if (model) model.restoreOnAppear()
    onStageKeyChanged: stageLoader.rebuild()
    onRestoredChanged: stageLoader.rebuild()
    Component.onDestruction: if (model) model.tearDownWorkspace()
    // Escape closes the output menu, the keyboard's click on its backdrop.
    Keys.onEscapePressed: (event) => {
        if (root.model && root.model.isShowingSplatExportMenu) {
            root.model.closeSplatExportMenu()
            bar.focusAction()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }

    Rectangle {
        anchors.fill: parent
        color: WorkspaceLook.background
    }

    ColumnLayout {
        id: content
        objectName: "workspaceContent"
        visible: root.restored
        x: 24
        y: 10
        width: parent.width - 48
        height: parent.height - 30
        spacing: 10

        WorkflowMilestoneBar {
            id: bar
            Layout.fillWidth: true
            states: root.model ? root.model.stepStates : []
            primaryAction: root.model ? root.model.primaryAction : ({})
            isProcessing: !!root.model && root.model.isProcessing
            selectedStep: root.model ? root.model.selectedStep : 0
            showsExportControl: !!root.model && root.model.showsExportControl
            isExportMenuPresented: !!root.model && root.model.isShowingSplatExportMenu
            onSelectStep: (step) => root.model.selectWorkflowStep(step)
            onRunPrimaryAction: root.model.runPrimaryAction()
            onToggleExportMenu: {
                root.model.toggleSplatExportMenu()
                if (root.model.isShowingSplatExportMenu) menu.focusFirstRow()
            }
        }
        FullAutoProgressStrip {
            visible: !!root.model && root.model.showsFullAutoStrip
            Layout.fillWidth: true
            detail: root.model ? root.model.fullAutoStatusText : ""
            progress: root.model ? root.model.fullAutoOverallProgress : 0
        }
        Item {
            id: stageArea
            objectName: "stageArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // One stage at a time. A new key drops the old stage first, which ends its bindings
            // at once (its items go later), so the stage of the project left never works on the
            // values of the project shown next.
            Loader {
                id: stageLoader
                objectName: "stageContent"
                property string builtKey: ""
                anchors.fill: parent
                focus: true
                function rebuild() {
                    // Read from the model, not the bindings: they may not have caught up yet.
                    const m = root.model
                    const key = !m || !m.isRestoredForCurrentProject ? ""
                              : m.projectId + "|" + m.stageContent + "|" + (m.stageContent === "splatView" ? m.splatViewIdentity : "")
                    if (key === builtKey) return
                    builtKey = key
                    sourceComponent = undefined
                    if (key.length === 0) return
                    switch (root.model.stageContent) {
                    case "media": sourceComponent = mediaStage; break
                    case "processing": sourceComponent = processingStage; break
                    case "training": sourceComponent = trainingStage; break
                    case "splatView": sourceComponent = splatStage; break
                    default: sourceComponent = placeholderStage
                    }
                }
                Component.onCompleted: rebuild()
            }
        }
    }

    ProjectWorkspaceSwitchingView {
        anchors.fill: parent
        visible: !root.restored
        projectName: root.model ? root.model.projectName : ""
    }

    // ---- Stages ----------------------------------------------------------------------------------
    Component {
        id: mediaStage
        MediaStageView {
            objectName: "mediaStage"
            hasMedia: root.model.hasMedia
            notice: root.model.mediaNotice
            addEnabled: root.model.addEnabled
            onAddPhotos: root.model.addPhotos()
            onAddFolder: root.model.addMediaFolder()
            onAddVideo: root.model.addVideo()
            browser: Component {
                CaptureMediaGridView {
                    objectName: "mediaGrid"
                    sources: root.model.captureSources
                    snapshot: root.model.mediaSnapshot
                    projectPath: root.model.projectPath
                    selectedItem: root.model.selectedMediaItem
                    refreshToken: root.model.mediaRefreshToken
                    onSelectedItemChanged: if (root.model.selectedMediaItem !== selectedItem) root.model.selectedMediaItem = selectedItem
                    onAddPhotos: root.model.addPhotos()
                    onAddPhotoFolder: root.model.addMediaFolder()
                    onAddVideo: root.model.addVideo()
                    onClear: root.model.requestClearMedia()
                    onRemoveItem: (item) => root.model.requestRemoveMediaItem(item)
                    onRemoveSource: (source) => root.model.requestRemoveSource(source)
                    onPictureChecked: (itemID, isPicture) => root.model.notePictureCheck(itemID, isPicture)
                }
            }
            inspector: Component {
                MediaInspectorView {
                    objectName: "mediaInspector"
                    item: root.model.selectedMediaItem
                    projectPath: root.model.projectPath
                    snapshot: root.model.mediaSnapshot
                    refreshToken: root.model.mediaRefreshToken
                    isExtractingFrames: root.model.isExtractingFramesForSelection
                    frameExtractionMessage: root.model.frameExtractionMessageForSelection
                    frameExtractionProgress: root.model.frameExtractionProgressForSelection
                    onExtractFrames: (item, preset, maxFrameCount) => root.model.extractFrames(item, preset, maxFrameCount)
                    onCancelFrameExtraction: root.model.cancelSelectedFrameExtraction()
                }
            }
        }
    }
    Component {
        id: processingStage
        ProcessingWorkspaceView { model: root.model }
    }
    Component {
        id: trainingStage
        HostedStageView {
            id: trainingHost
            objectName: "trainingStage"
            typeName: "TrainingWorkspaceView"
            // Its inputs live on its model, set once the view is there.
            inputsAtCreation: false
            typePath: "OrvaleTamrik/Training/qml/TrainingWorkspaceView.qml"
            inputs: ({
                projectPath: root.model.projectPath,
                trainingState: root.model.trainingStateIdentity,
                trainingProgress: root.model.trainingProgress,
                trainingDetail: root.model.trainingDetail,
                trainingStep: root.model.trainingStep,
                trainingTotalSteps: root.model.trainingTotalSteps,
                trainingTimeRemaining: root.model.trainingTimeRemaining,
                trainingViewCount: root.model.trainingViewCount,
                trainingSplatCount: root.model.trainingSplatCount,
                trainingStartedAt: root.model.trainingStartedAt,
                trainingFinishedAt: root.model.trainingFinishedAt,
                latestCheckpointPath: root.model.latestCheckpointPath,
                outputPath: root.model.trainingOutputPath,
                canStartTraining: root.model.canStartTraining,
                startTrainingTitle: root.model.startTrainingTitle,
                isTrainingPaused: root.model.isTrainingPaused,
                isStoppingTraining: root.model.isStoppingTraining,
                isRestartingTraining: root.model.isRestartingTraining,
                isFullAutoRunning: root.model.isFullAutoActive,
                pendingTrainingPrompt: root.model.pendingTrainingPrompt,
                preview: root.model.trainingPreview,
                checkpoints: root.model.trainingCheckpoints,
                trainingCanRecover: root.model.trainingCanRecover,
                selectedTrainingQuality: root.model.selectedTrainingQuality,
                selectedTrainingPowerMode: root.model.selectedTrainingPowerMode,
                usesQualityBoost: root.model.usesQualityBoost,
                showsAdvancedOptions: root.model.showsTrainingAdvancedOptions,
                usesAdvancedSettings: root.model.usesAdvancedTrainingSettings,
                advancedMaxSplatCount: root.model.advancedMaxSplatCount,
                advancedTrainingIterations: root.model.advancedTrainingIterations
            })
            // The training view's choices come back to the workspace (two-way bindings).
            function choice(name) {
                const target = trainingHost.targetOf(name)
                return target ? target[name] : undefined
            }
            actions: ({
                startTraining: () => root.model.startTraining(),
                continueTraining: (prompt) => root.model.continueTraining(prompt),
                reviewReconstruction: (prompt) => root.model.reviewReconstruction(prompt),
                togglePause: () => root.model.togglePause(),
                stop: () => root.model.stopTraining(),
                restartTraining: () => root.model.requestTrainingRestart(),
                previewCameraChange: (name) => root.model.setPreviewImageName(name || ""),
                selectedTrainingQualityChanged: () => root.model.selectedTrainingQuality = trainingHost.choice("selectedTrainingQuality"),
                selectedTrainingPowerModeChanged: () => root.model.selectedTrainingPowerMode = trainingHost.choice("selectedTrainingPowerMode"),
                usesQualityBoostChanged: () => root.model.usesQualityBoost = trainingHost.choice("usesQualityBoost"),
                showsAdvancedOptionsChanged: () => root.model.showsTrainingAdvancedOptions = trainingHost.choice("showsAdvancedOptions"),
                usesAdvancedSettingsChanged: () => root.model.usesAdvancedTrainingSettings = trainingHost.choice("usesAdvancedSettings"),
                advancedMaxSplatCountChanged: () => root.model.advancedMaxSplatCount = trainingHost.choice("advancedMaxSplatCount"),
                advancedTrainingIterationsChanged: () => root.model.advancedTrainingIterations = trainingHost.choice("advancedTrainingIterations"),
                pendingTrainingPromptChanged: () => root.model.pendingTrainingPrompt = trainingHost.choice("pendingTrainingPrompt")
            })
        }
    }
    Component {
        id: splatStage
        HostedStageView {
            objectName: "splatStage"
            typeName: "SplatViewWorkspaceView"
            typePath: "OrvaleTamrik/Viewer/qml/SplatViewWorkspaceView.qml"
            inputs: ({
                accountController: root.model.accountController,
                userDefaults: root.model.userDefaults,
                projectPath: root.model.projectPath,
                checkpointPath: root.model.savedTrainingExportPath,
                trainingStep: root.model.trainingStep,
                exportRequestID: root.model.splatExportRequestID,
                uploadRequestID: root.model.splatUploadRequestID,
                reduceMotion: root.reduceMotion
            })
        }
    }
    Component {
        id: placeholderStage
        StagePlaceholderView {
            step: root.model.selectedStep
            title: root.model.placeholderTitle
            detail: root.model.placeholderDetail
        }
    }

    // ---- The output menu over its backdrop ---------------------------------------------------------
    MouseArea {
        objectName: "menuBackdrop"
        anchors.fill: parent
        z: 49
        visible: !!root.model && root.model.isShowingSplatExportMenu
        Accessible.ignored: true
        onClicked: root.model.closeSplatExportMenu()
    }
    SplatOutputMenuPanel {
        id: menu
        readonly property bool shown: !!root.model && root.model.isShowingSplatExportMenu
        z: 50
        width: 316
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 76
        anchors.rightMargin: 24
        transformOrigin: Item.TopRight
        visible: opacity > 0
        opacity: shown ? 1 : 0
        scale: shown ? 1 : 0.98
        Behavior on opacity {
            enabled: !root.reduceMotion
            NumberAnimation { duration: menu.shown ? 140 : 100; easing.type: Easing.OutCubic }
        }
        Behavior on scale {
            enabled: !root.reduceMotion
            NumberAnimation { duration: menu.shown ? 140 : 100; easing.type: Easing.OutCubic }
        }
        // The viewer opens its sheet for the request and takes the focus.
        onExportToFile: root.model.requestSplatExport()
        onUploadToTamrik: root.model.requestSplatUpload()
        Keys.onEscapePressed: { root.model.closeSplatExportMenu(); bar.focusAction() }
    }

    // ---- Alert, advisory and confirmations -----------------------------------------------------------
    TamrikAlert {
        id: errorAlert
        objectName: "projectErrorAlert"
        width: 400
        shown: !!root.model && root.model.isShowingError
        title: root.model ? root.model.errorTitle : ""
        message: root.model ? root.model.errorMessage : ""
        titleName: "projectErrorTitle"
        messageName: "projectErrorMessage"
        buttonName: "projectErrorOK"
        onDismissed: if (root.model) root.model.dismissError()
    }
    LocalProcessingAdvisorySheet {
        id: advisory
        objectName: "advisorySheet"
        readonly property bool shown: !!root.model && root.model.hasPendingAdvisory
        onShownChanged: shown ? open() : close()
        parent: Overlay.overlay
        workloadSummary: root.model ? root.model.advisorySummary : ""
        onCancelRequested: root.model.dismissLocalProcessingAdvisory()
        onContinueLocallyRequested: root.model.continueLocalProcessing()
        onUseCloudRequested: root.model.openCloudProcessing()
    }
    WorkspaceConfirmationDialog {
        objectName: "clearMediaDialog"
        shown: !!root.model && root.model.isConfirmingClearMedia
        title: "Clear Media?"
        actionTitle: "Clear Media"
        message: "This removes linked media from the project. The original files stay where they are."
        onConfirmed: root.model.clearMedia()
        onDismissed: { root.model.dialogClosed("clearMedia"); bar.focusAction() }
    }
    WorkspaceConfirmationDialog {
        objectName: "resetTrainingDialog"
        shown: !!root.model && root.model.isConfirmingTrainingRestart
        title: "Reset Training?"
        actionTitle: "Reset Training"
        message: "This stops the current training run and deletes local Vrenna training outputs for this project. You can start training again when you are ready."
        onConfirmed: root.model.resetTraining()
        onDismissed: { root.model.dialogClosed("trainingRestart"); bar.focusAction() }
    }
    WorkspaceConfirmationDialog {
        objectName: "replaceFramesDialog"
        shown: !!root.model && root.model.isConfirmingFrameReplacement
        title: "Replace Frames?"
        actionTitle: "Replace Frames"
        message: root.model ? root.model.replaceFramesMessage : ""
        onConfirmed: root.model.replaceFrames()
        onCancelled: root.model.cancelFrameReplacement()
        onDismissed: bar.focusAction()
    }
    WorkspaceConfirmationDialog {
        objectName: "removeMediaDialog"
        shown: !!root.model && root.model.isConfirmingMediaItemRemoval
        title: "Remove Media?"
        actionTitle: "Remove Media"
        showsAction: !!root.model && root.model.hasMediaItemToRemove
        message: root.model ? root.model.removeMediaMessage : ""
        onConfirmed: root.model.removeHeldMediaItem()
        onCancelled: root.model.cancelMediaItemRemoval()
        onDismissed: { root.model.dialogClosed("mediaItemRemoval"); bar.focusAction() }
    }
    WorkspaceConfirmationDialog {
        objectName: "replaceReconstructionDialog"
        shown: !!root.model && root.model.isConfirmingReconstructionReplacement
        title: root.model ? root.model.reconstructionReplacementTitle : ""
        actionTitle: "Reconstruct Again"
        message: root.model ? root.model.reconstructionReplacementMessage : ""
        onConfirmed: root.model.replaceReconstruction()
        onDismissed: root.model.dialogClosed("reconstructionReplacement")
    }
    WorkspaceConfirmationDialog {
        objectName: "removeSourceDialog"
        shown: !!root.model && root.model.isConfirmingSourceRemoval
        title: "Remove Source?"
        actionTitle: "Remove Source"
        showsAction: !!root.model && root.model.hasSourceToRemove
        message: root.model ? root.model.removeSourceMessage : ""
        onConfirmed: root.model.removeHeldSource()
        onCancelled: root.model.cancelSourceRemoval()
        onDismissed: { root.model.dialogClosed("sourceRemoval"); bar.focusAction() }
    }
}
