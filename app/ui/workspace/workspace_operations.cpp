/*
 * Runs the media removals once the user has confirmed them. Each operation leaves at once while
 * the store is processing, then takes the current project from the effects interface and does its
 * file and store changes inside one try block. A throw there goes to showFailure and ends the
 * operation. Success hands the store's updated project to mediaEpilogue, which brings the
 * selection, the media view and the pipeline in line with it.
 */
#include "app/ui/workspace/workspace_operations.h"

#include "app/common/logger.h"
#include "app/media/extraction/frame_extraction.h"
#include "app/projects/project_store_error.h"

namespace ot {

void WorkspaceMediaConfirmations::showFailure(const std::exception& error) {
  // The alert speaks to the user; the log keeps the system's own account with the full path.
  static const Logger log("workspace", "media");
  log.error(std::string("A media change failed: ") + error.what());
  effects_.showError(userFacingDescription(error));
}

// The item and the flag are kept apart: closing the dialog lowers only the flag, so the item is
// still held for the confirming button, whichever comes first.
void WorkspaceMediaConfirmations::requestRemoveMediaItem(const CapturePreviewItem& item) {
  mediaItemToRemove_ = item;
  isConfirmingMediaItemRemoval_ = true;
}

void WorkspaceMediaConfirmations::requestRemoveSource(const CaptureSource& source) {
  sourceToRemove_ = source;
  isConfirmingSourceRemoval_ = true;
}

void WorkspaceMediaConfirmations::mediaEpilogue(const OrvaleProject& updated, Clears clears, const std::string& key) {
  effects_.selectProject(updated.id);
  const auto selected = effects_.selectedMediaItem();
  // The key is an item id for sameItem and a source path for sameSource. Removing one photo of
  // folder /shoot keeps a selected sibling, whose id differs; removing the source /shoot clears
  // either, as both carry that sourcePath.
  const bool clear = selected && (clears == Clears::always || (clears == Clears::sameItem && selected->id == key) ||
                                  (clears == Clears::sameSource && selected->sourcePath == key));
  if (clear) effects_.setSelectedMediaItem(std::nullopt);
  effects_.renewMediaRefreshToken();
  effects_.resetPipelineAfterMediaChange();
}

void WorkspaceMediaConfirmations::clearMedia() {
  if (store_.isProcessing()) return;
  const OrvaleProject project = effects_.currentProject();
  OrvaleProject updated;
  try {
    // The frames go first: a failure to save the empty list leaves the linked sources, and
    // frames can be extracted again.
    removeAllExtractedFrames(project.url);
    updated = store_.saveSources(project.id, {});
  } catch (const std::exception& error) {
    showFailure(error);
    return;
  }
  mediaEpilogue(updated, Clears::always, "");
}

void WorkspaceMediaConfirmations::removeMediaItem(const CapturePreviewItem& item) {
  if (store_.isProcessing()) return;
  const OrvaleProject project = effects_.currentProject();
  OrvaleProject updated;
  try {
    if (item.isFromFolder) {
      // The file stays on disk and leaves the project through its folder's exclusions.
      updated = store_.excludePath(project.id, item.sourcePath, item.url.string());
    } else {
      // Frames go before the source, so a throw here leaves the source in the project.
      effects_.removeExtractedFrames(item.sourcePath);
      updated = store_.removeSource(project.id, item.sourcePath);
    }
  } catch (const std::exception& error) {
    showFailure(error);
    return;
  }
  mediaEpilogue(updated, Clears::sameItem, item.id);
  // Released last because the argument is a reference and may be the held item itself; an earlier
  // reset would destroy the id the epilogue reads.
  mediaItemToRemove_.reset();
}

void WorkspaceMediaConfirmations::removeCaptureSource(const CaptureSource& source) {
  if (store_.isProcessing()) return;
  const OrvaleProject project = effects_.currentProject();
  OrvaleProject updated;
  try {
    if (source.kind == CaptureSourceKind::video) {
      // Runs first for the same reason as in removeMediaItem; other kinds skip straight to the
      // store.
      removeScopedItemIfExists(videoFramesFolderPath(source.resolvedURL(), project.url), project.url);
    }
    updated = store_.removeSource(project.id, source.path);
  } catch (const std::exception& error) {
    showFailure(error);
    return;
  }
  mediaEpilogue(updated, Clears::sameSource, source.path);
  sourceToRemove_.reset();
}

}  // namespace ot
