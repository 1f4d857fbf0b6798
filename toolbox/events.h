// The toolbox's event queue: event records posted by the display layer (or
// by tests, which inject events exactly where the display would) and taken
// by the window layer's dispatch. Records keep the toolbox's layout: kind,
// message, tick time, global point (frame coordinates), modifier bits.
//
// The queue holds at most kEventQueueMax records; a record posted to a full
// queue is dropped and counted (EventsDropped), except that consecutive
// mouse-moved records are merged into the newest one, so a flood of motion
// never pushes out clicks or keys. Main thread.
#pragma once

#include "toolbox/quickdraw.h"

#include <cstddef>
#include <cstdint>

namespace tb {

enum EventKind : uint16_t {
    nullEvent = 0,
    mouseDown = 1,
    mouseUp = 2,
    keyDown = 3,
    keyUp = 4,
    autoKey = 5,
    updateEvt = 6,
    activateEvt = 8,
    app1Evt = 12, // the frame changed size: message = (width << 16) | height
    app2Evt = 13, // mouse wheel: message = (dh << 16) | (dv & 0xFFFF), signed steps
    app3Evt = 14, // the frame's close box: the program is asked to quit
    osEvt = 15,   // message >> 24: suspendResumeMessage or mouseMovedMessage
};

// osEvt messages (high byte) and the resume flag (bit 0 of the message).
enum : uint32_t {
    mouseMovedMessage = 0xFA,
    suspendResumeMessage = 0x01,
    resumeFlag = 0x01,
};

// mouseDown/mouseUp message: the button (0 the main one).
enum : uint32_t {
    secondaryButton = 0x02, // the right button
};

// Modifier bits.
enum : uint16_t {
    activeFlag = 0x0001, // activateEvt: activating
    btnState = 0x0080,   // set while the button is up
    cmdKey = 0x0100,     // Ctrl on this keyboard
    shiftKey = 0x0200,
    alphaLock = 0x0400,
    optionKey = 0x0800, // Alt
    controlKey = 0x1000,
};

// keyDown/keyUp/autoKey message: character in the low byte (Mac Roman),
// key code (platform keys::Code) in the next.
constexpr uint32_t charCodeMask = 0x000000FF;
constexpr uint32_t keyCodeMask = 0x0000FF00;

struct EventRecord {
    uint16_t what;
    uint32_t message;
    uint32_t when; // ticks (60 per second)
    Point where;   // global (frame) coordinates
    uint16_t modifiers;
};

constexpr size_t kEventQueueMax = 1024;

// Appends a record (see the merging rule above). False when it was dropped.
bool PostEvent(const EventRecord& e);
// Takes the oldest record whose kind bit (1 << what) is in mask; false (and
// a null event in *e) when there is none.
bool GetNextEvent(uint16_t mask, EventRecord* e);
// Looks at the oldest such record without taking it.
bool EventAvail(uint16_t mask, EventRecord* e);
// Removes the records whose kind bit is in mask.
void FlushEvents(uint16_t mask);
size_t EventCount();
size_t EventsDropped();
constexpr uint16_t everyEvent = 0xFFFF;

} // namespace tb
