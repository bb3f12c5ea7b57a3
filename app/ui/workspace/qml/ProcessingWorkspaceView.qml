import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// The reconstruct stage: the reconstruction's result preview, and under it the progress panel
// while a run is active or before a run has produced output. It lists the project's images
// itself (see ProcessingStageModel); everything else comes from the workspace.
Item {
    id: stage
    property var model
    objectName: "processingWorkspaceView"

    ProcessingStageModel {
        id: stageModel
        objectName: "processingStageModel"
        workspace: stage.model
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 16
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 420
            clip: true
            HostedStageView {
                objectName: "resultPreviewHost"
                anchors.fill: parent
                typeName: "ReconstructionResultPreviewView"
                // Its inputs live on its model, set once the view is there.
                inputsAtCreation: false
                typePath: "OrvaleTamrik/Health/qml/ReconstructionResultPreviewView.qml"
                inputs: ({
                    projectPath: stage.model.projectPath,
                    outputPath: stage.model.processOutputPath,
                    progress: stage.model.processProgress,
                    detail: stage.model.processDetail,
                    mediaNotice: stage.model.mediaNotice,
                    // A failed run's track stops at the stage it failed at.
                    subprocessStage: stage.model.processState === "failed" ? stage.model.processFailedStage
                                                                           : stage.model.processSubprocessStage,
                    isRunning: stage.model.processState === "running",
                    isFailed: stage.model.processState === "failed",
                    mediaItems: stageModel.sourceImageItemMaps,
                    excludedImageNames: stageModel.excludedImageNames
                })
                actions: ({
                    reconstructRequested: () => stage.model.startReconstruction()
                })
                onViewChanged: if (view && view.model) stageModel.bindResultPreview(view.model)
            }
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.12)
            }
        }
        HostedStageView {
            objectName: "progressPanelHost"
            // Media that give a run nothing are told above, with no run to start: a "Ready" bar
            // beside that would say otherwise.
            visible: stageModel.showsProgressPanel
                     && !(stage.model.mediaNotice !== "" && stage.model.processState === "idle")
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            typeName: "ReconstructionProgressPanel"
            inputsAtCreation: false
            typePath: "OrvaleTamrik/Training/qml/ReconstructionProgressPanel.qml"
            inputs: ({
                progress: stage.model.processProgress,
                detail: stage.model.processDetail,
                subprocessStage: stage.model.processSubprocessStage,
                isFailed: stage.model.processState === "failed",
                isRunning: stage.model.processState === "running",
                startedAt: stage.model.processStartedAt,
                finishedAt: stage.model.processFinishedAt,
                imageCount: stageModel.imageCount,
                isStopping: stage.model.isStoppingProcess,
                canExportCOLMAPDataset: stage.model.canExportCOLMAPDataset,
                canStartReconstruction: stage.model.canStartReconstruction,
                isFullAutoRunning: stage.model.isFullAutoActive
            })
            actions: ({
                startReconstruction: () => stage.model.startReconstruction(),
                stop: () => stage.model.stopReconstruction()
            })
        }
    }
}
