// The downloaded installer, held open from its check until it has been started, so that the file
// that was verified is the file that runs. On Windows the handle shares reading only: while it is
// open nobody can write, replace, rename or delete the file. Elsewhere the file lies in the
// user's own data folder, which no other user can write.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class InstallerHold {
 public:
  // Opens `path` for reading under the hold; null when it cannot be opened.
  static std::unique_ptr<InstallerHold> open(const QString& path);
  ~InstallerHold();
  InstallerHold(const InstallerHold&) = delete;
  InstallerHold& operator=(const InstallerHold&) = delete;

  QString path() const { return path_; }
  // SHA-256 of the file's whole content read through the held handle, as 64 lower-case
  // hexadecimal digits; empty when reading fails.
  QByteArray sha256Hex();

 private:
  explicit InstallerHold(const QString& path) : path_(path) {}
  QString path_;
  // The platform's handle (HANDLE or file descriptor), kept as an integer so that this header
  // needs no system header.
  qintptr handle_ = -1;
};
