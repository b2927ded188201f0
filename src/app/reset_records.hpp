// The one list of the program's records: every record back to its defaults, as at start-up
// before the configuration is read.
#pragma once

namespace trelk {

// Resets every record of every floor. The process layer (process count, rank, the stop mode
// and the kinds of the console streams) is what the entry set up for this process and stays.
void RESET_ALL_RECORDS();

}  // namespace trelk
