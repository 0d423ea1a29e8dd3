#pragma once
// How many processors this process may run on: its CPU affinity (what
// taskset, a container's cpuset or a systemd unit's CPUAffinity leave it),
// not the machine's count. Pools sized by the machine's count put eight
// threads on two permitted cores, where they only take turns with the
// window's thread and the uploads.

namespace tolvane {

// The processors in this process's affinity mask, at least one; the
// machine's count when the mask cannot be read.
unsigned usableProcessorCount();

}  // namespace tolvane
