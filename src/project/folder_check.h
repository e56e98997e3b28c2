// Whether a folder the registry records is still there, for the operations that would otherwise
// hand a deleted folder to git or to an agent and pass on whatever they make of it ("git failed
// to run: No such file or directory", "cannot determine base branch"). The sentence names the
// folder, so the person knows which one went.
//
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace project {

// What the folder is to the person: the sentence starts with it.
enum class FolderRole { Workspace, Project };

// "workspace folder no longer exists: <folder>" or "project folder no longer exists: <folder>"
// when nothing stands at `folder`, or something that is no folder. A folder that cannot be
// examined (no permission on a parent) may well be there, and passes: the operation's own error
// then says what is wrong.
[[nodiscard]] support::Status check_folder(FolderRole role, const std::string& folder);

}  // namespace project
