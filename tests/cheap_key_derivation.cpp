// Linked into the test copy of the command-line tool only: its strong hides and reads derive their keys
// at a cheap cost. The product itself has no way to lower the cost.
#include "morva/strong_seal.h"

namespace {
[[maybe_unused]] const bool gCheap = (quillmark::SetStrongCostForTesting(1, 8192), true);
} // namespace
