#pragma once
// User defaults: small values the application keeps between runs. The application stores them
// with QSettings (organisation "Orvale", application "Orvale Tamrik"); tests use a temporary
// file or the in-memory store.

#include <QMap>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>

namespace ot {

class Settings {
 public:
  virtual ~Settings() = default;
  virtual QVariant value(const QString& key) const = 0;  // invalid QVariant when absent
  virtual void setValue(const QString& key, const QVariant& value) = 0;
  virtual void remove(const QString& key) = 0;
  virtual bool contains(const QString& key) const = 0;
};

class QSettingsStore final : public Settings {
 public:
  QSettingsStore();                                  // the user's defaults
  explicit QSettingsStore(const QString& iniFile);   // a file of its own (tests, tools)
  QVariant value(const QString& key) const override { return settings_->value(key); }
  void setValue(const QString& key, const QVariant& value) override { settings_->setValue(key, value); }
  void remove(const QString& key) override { settings_->remove(key); }
  bool contains(const QString& key) const override { return settings_->contains(key); }
  void sync() { settings_->sync(); }

 private:
  std::unique_ptr<QSettings> settings_;
};

class MemorySettings final : public Settings {
 public:
  QVariant value(const QString& key) const override { return values_.value(key); }
  void setValue(const QString& key, const QVariant& value) override { values_.insert(key, value); }
  void remove(const QString& key) override { values_.remove(key); }
  bool contains(const QString& key) const override { return values_.contains(key); }

 private:
  QMap<QString, QVariant> values_;
};

// The process-wide user defaults (a QSettingsStore), created on first use on the main thread.
Settings& userDefaults();

}  // namespace ot
