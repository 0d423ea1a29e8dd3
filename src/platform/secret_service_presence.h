#pragma once
// Whether the Secret Service runs on the session bus now, asked without
// starting it. The bus starts one on the first call to its name, and a
// keyring started so (not unlocked with the desktop session, or with other
// folders) holds nothing the person's own keeps: a program that finds no
// sign-in in it must not take that for "nobody is signed in".

namespace tolvane {

// False also when the session bus cannot be reached. Waits on the bus (at
// most a few seconds): never on the main thread of a window.
bool secretServiceIsRunning();

}  // namespace tolvane
