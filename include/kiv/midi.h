/* The MIDI system: port and driver records, the input queue that drivers
 * write, and the calls between drivers, MIDI objects and the program.
 *
 * A MIDI driver is an external object class found at start-up in the
 * "mididrivers" folder (or "midi") on the search path. Its object begins
 * with t_mididriver; its port records are arrays of t_midiport that the
 * driver allocates and owns and the program reads and writes. The program
 * sends it the messages `mididriverinfo`, `queueinfo`, `portinfo`,
 * `openports`, `sendbytes`, `bytesreceived`, `portenable`, `setupdialog`,
 * `saveprefs`, `stop` and (when it has it) `portname`.
 *
 * Input packets, as the driver writes them into the queue (packed, little
 * endian): byte 0 bit 7 "no timestamp", bits 0-6 the port index bits 8-14;
 * byte 1 the port index bits 0-7; bytes 2-5 the byte count n (int32); then,
 * unless bit 7 of byte 0 is set, the timestamp (a double, logical
 * milliseconds); then the n MIDI bytes. */
#ifndef KIV_MIDI_H
#define KIV_MIDI_H

#include "kiv/classes.h"
#include "kiv/outlets.h"

KIV_BEGIN_DECLS

/* One input or output port. */
typedef struct kiv_midiport {
    t_symbol* p_name;     /* the port's name */
    intptr_t p_driver;    /* the driver's own value (device number or handle) */
    int16_t p_driver2;    /* the driver's own second value */
    int16_t p_abbrev;     /* 1..26 for the letters a..z, 0 for none */
    int16_t p_offset;     /* channel offset, a multiple of 16 */
    uint8_t p_enabled;    /* 0 or 1 */
    uint8_t p_pad;
} t_midiport;
KIV_STATIC_ASSERT(offsetof(t_midiport, p_driver) == 8, "midi port: driver value");
KIV_STATIC_ASSERT(offsetof(t_midiport, p_driver2) == 16, "midi port: second driver value");
KIV_STATIC_ASSERT(offsetof(t_midiport, p_abbrev) == 18, "midi port: abbreviation");
KIV_STATIC_ASSERT(offsetof(t_midiport, p_offset) == 20, "midi port: offset");
KIV_STATIC_ASSERT(offsetof(t_midiport, p_enabled) == 22, "midi port: enabled");
KIV_STATIC_ASSERT(sizeof(t_midiport) == 24, "midi port size");

/* The input queue inside the driver object. Positions are byte offsets
 * into q_buffer (q_size + KIV_MIDIQUEUE_SPARE bytes, owned by the program);
 * a packet is written whole and a position that reaches q_size after a
 * packet goes back to 0. Equal positions: empty. q_busy is raised by a
 * writer around its whole update (atomic byte). */
#define KIV_MIDIQUEUE_SPARE 300
typedef struct kiv_midiqueue {
    int32_t q_read;
    int32_t q_write;
    int32_t q_reserved1;
    int32_t q_size;
    int32_t q_reserved2[2];
    char* q_buffer;
    uint8_t q_busy;
    uint8_t q_reserved3;
} t_midiqueue;
KIV_STATIC_ASSERT(offsetof(t_midiqueue, q_size) == 12, "midi queue: size");
KIV_STATIC_ASSERT(offsetof(t_midiqueue, q_buffer) == 24, "midi queue: buffer");
KIV_STATIC_ASSERT(offsetof(t_midiqueue, q_busy) == 32, "midi queue: busy flag");
KIV_STATIC_ASSERT(sizeof(t_midiqueue) == 40, "midi queue size");

/* The first part of every driver object. */
typedef struct kiv_mididriver {
    t_object d_ob;
    t_symbol* d_name;        /* display name, set by mididriverinfo */
    uint8_t d_isdriver;      /* set to 1 by mididriverinfo */
    uint8_t d_flag;          /* the driver's flag, kept in the driver list */
    t_midiport* d_inports;   /* input port records */
    t_midiport* d_outports;  /* output port records */
    t_midiqueue d_queue;     /* set up by the program after queueinfo */
} t_mididriver;
KIV_STATIC_ASSERT(offsetof(t_mididriver, d_name) == sizeof(t_object), "midi driver: name");
KIV_STATIC_ASSERT(offsetof(t_mididriver, d_isdriver) == sizeof(t_object) + 8, "midi driver: flag");
KIV_STATIC_ASSERT(offsetof(t_mididriver, d_inports) == sizeof(t_object) + 16, "midi driver: input ports");
KIV_STATIC_ASSERT(offsetof(t_mididriver, d_outports) == sizeof(t_object) + 24, "midi driver: output ports");
KIV_STATIC_ASSERT(offsetof(t_mididriver, d_queue) == sizeof(t_object) + 32, "midi driver: queue");
KIV_STATIC_ASSERT(sizeof(t_mididriver) == sizeof(t_object) + 72, "midi driver size");

/* The driver's `sendbytes` method: (driver, port index, byte count, status,
 * data 1, data 2). */
typedef void* (*t_midisendbytes)(t_mididriver* d, long port, long count, long status, long d1, long d2);

/* Appends one packet (port's low 15 bits, count bytes of data, stamped with
 * time unless notime is nonzero) to the queue q of the open driver, inside
 * the MIDI critical section; copies data. Returns 0, or -1 when the packet
 * was dropped (queue full, packet larger than the queue, bad arguments;
 * counted and reported by the program). Any thread; never waits on the
 * reader beyond the short critical section. */
KIV_API short sysmidi_enqbigpacket(t_midiqueue* q, long port, const unsigned char* data, double time,
                                   int32_t count, short notime);
/* The same with a 16-bit byte count (a negative count is refused). Any
 * thread. */
KIV_API short sysmidi_enqpacket(t_midiqueue* q, long port, const unsigned char* data, double time,
                                short count, short notime);
/* The open driver's port arrays and counts (counts 0 and arrays NULL when
 * no driver is open). The arrays belong to the driver. Main thread. */
KIV_API void sysmidi_info(t_midiport** in, long* incount, t_midiport** out, long* outcount);

/* For MIDI objects. Main thread. */

/* The receiver entry (an outlet owned by the MIDI system, made on first
 * use) of kind for index: the channel kinds "note", "poly", "control",
 * "program", "pressure", "bend" take a global channel from 1 (0: all
 * channels); the port kinds "midiin", "sysexin", "rtin", "tcin" take an
 * input port index from 0. Connect to it with outlet_add and leave with
 * outlet_rm. NULL for an unknown kind or index out of range. */
KIV_API t_outlet* sysmidi_receiver(t_symbol* kind, long index);
/* Sends one message (count 1 to 3 bytes) to output port through the
 * driver's sendbytes at once, on the calling thread; 0, or -1 when no
 * driver is open or the port is out of range. Allocates nothing. */
KIV_API short sysmidi_sendbytes(long port, long count, long status, long d1, long d2);
/* Finds a port by name or by letter (output ports when output is nonzero):
 * its index in *index (-1 when none), the letter's number (1 for "a", 0
 * when the name is no single letter) in *letter. 1 when found. */
KIV_API short sysmidi_portfind(t_symbol* name, short output, long* index, short* letter);
/* Sends `openports` to the driver, once per run (called when a MIDI object
 * is made). */
KIV_API void sysmidi_openports(void);
/* The global channel of the message being dispatched (from 1), and the
 * input port it came from. Scheduler thread (during dispatch). */
KIV_API long sysmidi_curchannel(void);
KIV_API long sysmidi_curport(void);

KIV_END_DECLS

#endif
