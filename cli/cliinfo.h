#pragma once
// molvar_bsl_cli info FILE: what an image file holds, without a port.

#include "cliargs.h"

// Loads Args.Files[0] as 'program' would and prints its format, blocks (address
// ranges and sizes), byte count, reset vector, SHA-256, and the overlaps and
// gaps between blocks to standard output. Status: 0, or 3 when the file does
// not load (the reason on standard error).
int RunInfo(const TCliArgs &Args);
