#pragma once

namespace veld {

// Keeps large freed blocks in the process for reuse instead of handing them
// back to the system. The forward calculation allocates and frees blocks of
// the same sizes on every call (factors and workspaces of every thread), and
// pages fresh from the system cost a fault each: half the time of a forward
// calculation went there. Called once at program start; does nothing where
// the C library has no such settings.
void keepFreedMemory();

}  // namespace veld
