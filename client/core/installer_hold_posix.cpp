/*
 * Ties an installer's checksum to one open descriptor. open() gives null when the file can't be
 * opened; otherwise the object owns the descriptor until its destructor closes it, and sha256Hex()
 * reads through it, so the path is not looked up a second time.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <cerrno>

#include "installer_hold.h"

std::unique_ptr<InstallerHold> InstallerHold::open(const QString& path) {
  // Not through a link: the file checked must be the file named.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  std::unique_ptr<InstallerHold> hold(new InstallerHold(path));
  hold->handle_ = fd;
  return hold;
}

InstallerHold::~InstallerHold() {
  if (handle_ >= 0) ::close(int(handle_));
}

QByteArray InstallerHold::sha256Hex() {
  const int fd = int(handle_);
  // Rewinds first, so that a repeated call hashes the whole file instead of starting where the
  // last one stopped.
  if (::lseek(fd, 0, SEEK_SET) != 0) return {};
  QCryptographicHash digest(QCryptographicHash::Sha256);
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    digest.addData(QByteArrayView(buffer, n));
  }
  return digest.result().toHex();
}
