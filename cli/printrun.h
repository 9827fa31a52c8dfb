#pragma once

#include "options.h"
#include "services.h"

namespace cli {

// Runs Print under a QCoreApplication already made: one command per address,
// in order, to `services`. Returns the exit status: 0 when every address got
// its short link (and the picture when asked), 1 when any failed or an output
// was lost, 2 when an argument is no web address (then nothing is sent).
int runPrint(const Options &options, const ServiceConfiguration &services);

} // namespace cli
