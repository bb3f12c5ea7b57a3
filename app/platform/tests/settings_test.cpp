/*
 * Runs the same checks on the in-memory and the file store, then reopens the file to see what was
 * kept.
 */
#include "app/platform/settings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ot {
namespace {

// Expects a store without these keys, and leaves the two bookmarks in it for the file test to read
// back.
void exercise(Settings& settings) {
  EXPECT_FALSE(settings.contains("TamrikAppearanceMode"));
  EXPECT_FALSE(settings.value("TamrikAppearanceMode").isValid());
  settings.setValue("TamrikAppearanceMode", "dark");
  // The explicit length keeps the bytes after the embedded zero.
  settings.setValue("RecentProjectBookmarks", QVariantList{QByteArray("a\0b", 3), QByteArray("c")});
  EXPECT_EQ(settings.value("TamrikAppearanceMode").toString(), "dark");
  const auto list = settings.value("RecentProjectBookmarks").toList();
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].toByteArray(), QByteArray("a\0b", 3));
  settings.remove("TamrikAppearanceMode");
  EXPECT_FALSE(settings.contains("TamrikAppearanceMode"));
}

TEST(Settings, MemoryStore) {
  MemorySettings settings;
  exercise(settings);
}

TEST(Settings, FileStoreKeepsValuesAcrossInstances) {
  QTemporaryDir folder;
  const QString file = folder.filePath("defaults.ini");
  {
    // The inner scope destroys this store before the file is opened again.
    QSettingsStore settings(file);
    exercise(settings);
    settings.setValue("LocalProcessingLargeDatasetAdvisoryVersion", 2);
  }
  QSettingsStore reopened(file);
  EXPECT_EQ(reopened.value("LocalProcessingLargeDatasetAdvisoryVersion").toInt(), 2);
  EXPECT_EQ(reopened.value("RecentProjectBookmarks").toList().size(), 2);
}

}  // namespace
}  // namespace ot
