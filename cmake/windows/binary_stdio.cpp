// Linked into the Windows test programs: standard output and error in binary
// mode, so that what a test prints reaches ctest (through Wine) with the same
// "\n" line ends as on Linux. Test discovery reads the test list from it.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

[[maybe_unused]] const bool binary_stdio = [] {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();

}  // namespace
