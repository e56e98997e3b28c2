// Channels between threads, with the semantics of Tokio's mpsc (unbounded), oneshot and
// broadcast channels. Receiving blocks the calling thread (optionally with a time limit); sending
// never blocks. Results are std::variant of the value and small outcome structs, visited by the
// caller.
//
// Threads: every sender and receiver handle may be used from any thread; a single handle is meant
// for one thread at a time (senders of Unbounded and Broadcast are copied, one copy per producer).
// Values are moved in and out under the channel's own mutex (an Unbounded receiver takes all that
// is queued at once and hands it out from its own handle); no user code runs under it except T's
// move/copy constructors and destructors.
//
// Each kind is a file of channel/: Unbounded, Oneshot and Broadcast, and the outcomes their
// receives answer.
#pragma once

#include "support/channel/broadcast.h"
#include "support/channel/oneshot.h"
#include "support/channel/outcomes.h"
#include "support/channel/unbounded.h"
