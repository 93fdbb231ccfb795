#include <windows.h>

#include <QCryptographicHash>
#include <QDir>

#include "installer_hold.h"

std::unique_ptr<InstallerHold> InstallerHold::open(const QString& path) {
  // FILE_SHARE_READ alone: others may read (and so start) the file, but no one may open it for
  // writing or deletion, which also refuses a rename over it, until the handle closes.
  const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
  const HANDLE file = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  std::unique_ptr<InstallerHold> hold(new InstallerHold(path));
  hold->handle_ = reinterpret_cast<qintptr>(file);
  return hold;
}

InstallerHold::~InstallerHold() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

QByteArray InstallerHold::sha256Hex() {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return {};
  QCryptographicHash digest(QCryptographicHash::Sha256);
  char buffer[64 * 1024];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) return {};
    if (read == 0) break;
    digest.addData(QByteArrayView(buffer, qsizetype(read)));
  }
  return digest.result().toHex();
}
