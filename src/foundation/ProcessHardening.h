#pragma once

namespace telvar {

// Turns core dumps off for the rest of the process: RLIMIT_CORE to 0 (soft and hard) and the
// process marked not dumpable (prctl PR_SET_DUMPABLE 0, which also keeps other processes of the
// same user from attaching to it or reading its memory). A killed run would otherwise leave its
// PIN, password, OTP or access token in a core file, often in the document's folder. Called first
// thing by the window program and the command line. False when either step was refused.
bool DisableCoreDumps();

} // namespace telvar
