#include "kick_hub.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "ring_stream.h"



namespace {

// The hubs by main loop. Taken inside the main loop's lock, by attach and
// detach only; nothing is taken inside it.
std::mutex HUBS_LOCK;
KickHub* HUBS = nullptr;

// A hub's descriptor, its watch and itself; owns a hub from its
// allocation until it is listed, and frees it after the last ring left.
struct HubFree {
    void operator()(KickHub* h) const {
        if (h->io) pa_threaded_mainloop_get_api(h->m)->io_free(h->io);
        if (h->fd >= 0) close(h->fd);
        delete h;
    }
};

}  // namespace

void hub_push(void* ctx) {
    RingStream* rs = static_cast<RingStream*>(ctx);
    KickHub* h = rs->hub;
    bool wake;
    {
        std::lock_guard<std::mutex> hold(h->lock);
        if (!rs->listed) {
            rs->listed = true;
            rs->nextKicked = h->kicked;
            h->kicked = rs;
        }
        wake = !h->armed;
        h->armed = true;
    }
    if (!wake) return;
    uint64_t one = 1;
    // EAGAIN means the counter is full of kicks not yet read: woken already.
    ssize_t w = write(h->fd, &one, sizeof one);
    (void)w;
}

namespace {

// The event thread, with the lock held: every ring kicked since it last
// ran, in the order they were kicked.
void hub_cb(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* userdata) {
    KickHub* h = static_cast<KickHub*>(userdata);
    uint64_t count;
    ssize_t n = read(h->fd, &count, sizeof count);
    (void)n;
    RingStream* list;
    {
        std::lock_guard<std::mutex> hold(h->lock);
        list = h->kicked;
        h->kicked = nullptr;
        h->armed = false;
        for (RingStream* rs = list; rs; rs = rs->nextKicked) rs->listed = false;
    }
    RingStream* order = nullptr;
    while (list) {
        RingStream* rs = list;
        list = rs->nextKicked;
        rs->nextKicked = order;
        order = rs;
    }
    // Rings detach only with the lock held, which this callback holds: the
    // list taken above stays valid while it runs.
    while (order) {
        RingStream* rs = order;
        order = rs->nextKicked;
        rs->nextKicked = nullptr;
        ring_kicked(rs->ring);
        if (rs->direction == PA_STREAM_RECORD) rs->ring->stalled.store(false);
        ring_stream_move(rs);
    }
}

}  // namespace

KickHub* hub_join(pa_threaded_mainloop* m) {
    std::lock_guard<std::mutex> hold(HUBS_LOCK);
    for (KickHub* h = HUBS; h; h = h->next)
        if (h->m == m) {
            h->rings++;
            return h;
        }
    std::unique_ptr<KickHub, HubFree> h(new (std::nothrow) KickHub());
    if (!h) return nullptr;
    h->m = m;
    h->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (h->fd < 0) return nullptr;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m);
    h->io = api->io_new(api, h->fd, PA_IO_EVENT_INPUT, hub_cb, h.get());
    if (!h->io) return nullptr;
    h->rings = 1;
    h->next = HUBS;
    HUBS = h.get();
    return h.release();
}

void hub_leave(RingStream* rs) {
    KickHub* h = rs->hub;
    {
        std::lock_guard<std::mutex> hold(h->lock);
        for (RingStream** p = &h->kicked; *p; p = &(*p)->nextKicked)
            if (*p == rs) {
                *p = rs->nextKicked;
                break;
            }
        rs->listed = false;
    }
    std::lock_guard<std::mutex> hold(HUBS_LOCK);
    if (--h->rings > 0) return;
    for (KickHub** p = &HUBS; *p; p = &(*p)->next)
        if (*p == h) {
            *p = h->next;
            break;
        }
    HubFree()(h);
}
