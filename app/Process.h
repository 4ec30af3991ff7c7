// Sets up the process before anything else runs: standard streams, umask, SIGPIPE.
#pragma once

// Settles what the installer inherits from whoever started it, before anything
// else runs: the standard streams, the file mode mask and the reaction to a
// reader that went away.
void PrepareProcess();
