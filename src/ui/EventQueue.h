#pragma once
// The queue of a transfer's executor: events handled one at a time, in the
// order they come. An event that comes while one is being handled (queued by
// one of its actions, or fed from inside one) waits until that one is done,
// so the transfer's step is never entered from inside itself.

#include <deque>
#include <utility>

template <class TEvent> class TEventQueue {
public:
    // Queues ev. Unless an event is being handled already, handles it and
    // every event queued meanwhile, each with handle(event). An exception
    // from handle drops what is queued and goes on to the caller.
    template <class THandle> void Run(TEvent ev, THandle&& handle) {
        queue_.push_back(std::move(ev));
        if (running_)
            return;
        running_ = true;
        const TDone done{*this};
        while (!queue_.empty()) {
            const TEvent next = std::move(queue_.front());
            queue_.pop_front();
            handle(next);
        }
    }
    // Queues ev, to be handled after the event being handled.
    void Then(TEvent ev) { queue_.push_back(std::move(ev)); }

private:
    struct TDone {
        TEventQueue& queue;
        ~TDone() {
            queue.running_ = false;
            queue.queue_.clear();
        }
    };

    std::deque<TEvent> queue_;
    bool running_ = false;
};
