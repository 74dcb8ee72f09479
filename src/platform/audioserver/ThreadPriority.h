#pragma once

namespace qm {

// Raises the calling thread's scheduling for audio work. The audio threads ask for real-time
// scheduling (first in, first out) where the system allows it, and otherwise for the highest
// ordinary priority they may have; without either they run on as they are. Levels order the
// threads among themselves: the IO cycle waits on what the desktop's stream delivers, and the
// queue's thread on what the IO cycle delivers, so each producer stands above its consumer.
class ThreadPriority {
public:
    enum class Level { Queue = 1, Desktop = 2, IOCycle = 3 };

    // Returns true when real-time scheduling was granted.
    static bool raise(Level level);
};

} // namespace qm
