// pairsmith keypair: prints one fresh WireGuard key pair as JSON on standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "keypair.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // The document ends in a bare line feed: keep the C runtime from adding a carriage return.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  quorvane::pairsmith::SystemRandomSource random;
  return quorvane::pairsmith::Run(args, random, stdout, stderr);
}
