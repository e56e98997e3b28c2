// The one-line summary that folds an assistant turn: counts of steps, edited files and commands,
// and a headline such as "Edited 2 files · ran 3 commands". Pure; callable from any thread.
#pragma once

#include <vector>

#include "chat/model.h"

namespace chat::model {

// `collapsed` is copied into the result unchanged; everything else follows from the blocks.
CollapseSummary compute_collapse(const std::vector<Block>& blocks, bool collapsed);

}  // namespace chat::model
