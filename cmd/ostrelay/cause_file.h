// The hand-over of a run's class of outcome to the launcher (base/cause.h).
#pragma once

#include "base/cause.h"

namespace ostrelay {

// When the variable kCauseFileVariable names a file, writes CauseName(cause)
// and a line feed to it, replacing what it held; without the variable, does
// nothing. A file that cannot be written is left as it is and nothing is
// said: the run's own output and exit status never depend on the channel.
void HandOverCause(Cause cause);

}  // namespace ostrelay
