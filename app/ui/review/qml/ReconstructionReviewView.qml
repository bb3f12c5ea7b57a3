import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Review
import OrvaleTamrik.Diagnostics

// The review of a finished reconstruction: the toolbar, then the photos along the path, the
// diagnostic report, the 3D view of the sparse model or the health views.
Rectangle {
    id: screen
    required property ReconstructionReviewModel review
    color: TamrikTheme.reviewBackground

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        ReconstructionReviewToolbar {
            Layout.fillWidth: true
            review: screen.review
        }
        Loader {
            id: content
            objectName: "reviewContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Each mode's view starts afresh when its mode is chosen again.
            sourceComponent: screen.review.mode === "report" ? reportView
                           : screen.review.mode === "threeD" ? sceneView
                           : screen.review.mode === "health" ? healthView : pathView
        }
    }
    Component { id: pathView; ReconstructionPathReviewView { review: screen.review } }
    Component { id: reportView; ReconstructionDiagnosticReportContainerView { projectPath: screen.review.projectPath; contentTopPadding: 18 } }
    Component { id: sceneView; SparseReconstructionView { review: screen.review } }
    // The health views of the same report, model and image folder. Loaded by address: the health
    // module builds on the review, so the review cannot import it.
    Component {
        id: healthView
        Loader {
            objectName: "reviewHealthMode"
            Component.onCompleted: setSource("qrc:/qt/qml/OrvaleTamrik/Health/qml/ReconstructionHealthHostView.qml",
                                             { review: screen.review })
        }
    }
}
