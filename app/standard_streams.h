// Standard input, output and error for a program started without them.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Call it
// before anything else opens a descriptor.
void open_missing_standard_streams();
