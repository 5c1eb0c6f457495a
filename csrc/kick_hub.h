// The kicks of the rings of one main loop: one eventfd the event thread
// polls, and the list of the rings kicked since it last ran. A ring is on
// the list at most once (its kickPending mark gates the push), so the
// writer's side takes the hub's lock once a kick, never while it waits.
// The hub also lists the main loop's playback rings, for the crowded-sink
// rule of ring_stream.
#ifndef QOR_KICK_HUB_H
#define QOR_KICK_HUB_H

#include <pulse/thread-mainloop.h>

#include <mutex>

struct RingStream;

struct KickHub {
    pa_threaded_mainloop* m;
    int fd;
    pa_io_event* io;
    unsigned rings;          // attached rings; the hub goes with the last
    std::mutex lock;         // the list and armed; nothing is taken inside it
    RingStream* kicked;      // the rings kicked, newest first
    bool armed;              // the eventfd has been written since the event thread took the list
    KickHub* next;           // the hubs of the process (HUBS_LOCK)
    RingStream* players;     // the playback rings (the main loop's lock; ring_stream's)
};

// The hub of the main loop, made with its first ring (one more ring on it
// otherwise); with the lock held. Null without memory or a descriptor.
KickHub* hub_join(pa_threaded_mainloop* m);

// A ring's kick (LineRing::kick, its context the RingStream): the ring
// goes on its hub's list, and the event thread is woken unless it was
// already. Any thread; never waits.
void hub_push(void* ctx);

// The ring leaves its hub, and the hub goes with the last ring; with the
// lock held, so the event thread is not inside the hub's callback.
void hub_leave(RingStream* rs);

#endif
