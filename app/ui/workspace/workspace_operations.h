#pragma once
// The workspace's media confirmations: "Clear Media?", "Remove Media?" and "Remove Source?",
// their presenters, the values they hold from the request to the answer, and the operations
// their confirming buttons run on the project store. The workflow effects these operations
// need (the reset after a media change, the frames of a video, the selection, the media
// reload and the alert) come through a small interface, so tests can record them.

#include <exception>
#include <optional>
#include <string>

#include "app/media/capture/capture_media.h"
#include "app/projects/project_store.h"

namespace ot {

class WorkspaceEffects {
 public:
  virtual ~WorkspaceEffects() = default;
  // The store's copy of the shown project, else the shown value.
  virtual OrvaleProject currentProject() const = 0;
  // Full auto off, the project's tasks dropped, its downstream state reset.
  virtual void resetPipelineAfterMediaChange() = 0;
  // Deletes the frames folder of the shown project's video source at that path; throws.
  virtual void removeExtractedFrames(const std::string& sourcePath) = 0;
  virtual std::optional<CapturePreviewItem> selectedMediaItem() const = 0;
  virtual void setSelectedMediaItem(const std::optional<CapturePreviewItem>& item) = 0;
  // The window takes up the store's new copy of the project.
  virtual void selectProject(const Uuid& id) = 0;
  virtual void renewMediaRefreshToken() = 0;
  virtual void showError(const std::string& message) = 0;
};

class WorkspaceMediaConfirmations {
 public:
  WorkspaceMediaConfirmations(ProjectStore& store, WorkspaceEffects& effects) : store_(store), effects_(effects) {}

  // Presenters: the media grid's clear, item removal and source removal requests.
  void requestClearMedia() { isConfirmingClearMedia_ = true; }
  void requestRemoveMediaItem(const CapturePreviewItem& item);
  void requestRemoveSource(const CaptureSource& source);

  // The confirming buttons. Each does nothing while any processing activity is recorded; a
  // failing step shows the store's text or a sentence naming the file and stops there (what was
  // done stays done, the held value stays held).
  void clearMedia();
  void removeMediaItem(const CapturePreviewItem& item);
  void removeCaptureSource(const CaptureSource& source);
  void cancelMediaItemRemoval() { mediaItemToRemove_.reset(); }
  void cancelSourceRemoval() { sourceToRemove_.reset(); }

  // The dialogs closed (any button or dismissal).
  void dismissClearMedia() { isConfirmingClearMedia_ = false; }
  void dismissMediaItemRemoval() { isConfirmingMediaItemRemoval_ = false; }
  void dismissSourceRemoval() { isConfirmingSourceRemoval_ = false; }

  bool isConfirmingClearMedia() const { return isConfirmingClearMedia_; }
  bool isConfirmingMediaItemRemoval() const { return isConfirmingMediaItemRemoval_; }
  bool isConfirmingSourceRemoval() const { return isConfirmingSourceRemoval_; }
  const std::optional<CapturePreviewItem>& mediaItemToRemove() const { return mediaItemToRemove_; }
  const std::optional<CaptureSource>& sourceToRemove() const { return sourceToRemove_; }

 private:
  enum class Clears { always, sameItem, sameSource };
  // After a successful change: reselect, clear the selection as asked, reload, reset.
  void mediaEpilogue(const OrvaleProject& updated, Clears clears, const std::string& key);
  void showFailure(const std::exception& error);

  ProjectStore& store_;
  WorkspaceEffects& effects_;
  bool isConfirmingClearMedia_ = false;
  bool isConfirmingMediaItemRemoval_ = false;
  bool isConfirmingSourceRemoval_ = false;
  std::optional<CapturePreviewItem> mediaItemToRemove_;
  std::optional<CaptureSource> sourceToRemove_;
};

}  // namespace ot
