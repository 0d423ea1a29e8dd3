#pragma once
// The URL session the application's files are sent on, the one place both
// upload roads (the manual manager, which the command runs too, and the
// watched folders' manager) get theirs from.
//
// Its connections close abortively: a transfer cut off mid-body, by a
// cancel, a pause, the program's end or a kill, resets its connection, so
// what the connection's buffers still held never reaches the service as a
// copy behind the program's back. A killed process's sockets are closed by
// the system, which then resets them too, since the option is set on each
// socket before it connects.
//
// It has a network thread for each upload the scheduler runs at once: the
// next upload's request goes out as soon as its check is answered, instead
// of waiting for a turn of the thread that encrypts the other bodies, and
// each thread keeps its own connection for the uploads after it. Replies
// are handled on the network thread where they arrive: an upload holds one
// of the scheduler's four places until its handler has run, and a hand-over
// to another thread would cost it that place for a thread's wake-up on a
// busy machine.

#include <memory>

#include "client/session_manager.h"

namespace tolvane {

// The default configuration, closing abortively, with a network thread per
// upload under way.
URLSessionConfiguration uploadSessionConfiguration();

// A session of that configuration, its handlers on its network threads.
std::shared_ptr<TNSDKSessionManager> makeUploadSession();

}  // namespace tolvane
